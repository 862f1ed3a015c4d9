// SPDX-License-Identifier: Apache-2.0
#include "preview_runner.h"

#include <atomic>
#include <exception>
#include <new>
#include <utility>

#include "refusal_text.h"
#include "tressel/edit_buffer.h"
#include "tressel/journal.h"

// Both callbacks run no logic of their own: what work() puts in the outbox leaves through
// entriesReady(), and what it returns leaves through finished(). The entries go out by non-const
// reference, so a directly connected slot can move them out.
PreviewRunner::PreviewRunner(QObject* parent)
    : QObject(parent),
      job_([this](std::vector<Entry>& entries) { emit entriesReady(entries); },
           [this](Outcome& outcome) { emit finished(outcome); }) {}

bool PreviewRunner::start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                          const tressel::PreviewOptions& limits, std::vector<tressel::WalkedTargets> walked) {
    if (job_.isRunning())
        return false;
    // The counters still hold the last preview's position; they are reset while no worker exists
    // to write them.
    progress_.entry.store(0);
    progress_.fileBytes.store(0);
    tressel::PreviewOptions options = limits;
    options.progress = &progress_;
    options.checksum = true;  // the checked matches become a plan
    return job_.start([targets = std::move(targets), settings, options,
                       walked = std::move(walked)](std::stop_token stop, Job::Outbox& outbox) mutable {
        // Taken here, not outside the lambda: walked is a captured member, and its address changes
        // when the lambda is moved into the job.
        options.walked = &walked;
        return work(std::move(stop), targets, settings, options, outbox);
    });
}

// Relaxed order is enough, since each counter is only shown. Entry and file size are read
// separately and may briefly belong to different files.
std::size_t PreviewRunner::currentEntry() const {
    return progress_.entry.load(std::memory_order_relaxed);
}

std::uint64_t PreviewRunner::currentFileBytes() const {
    return progress_.fileBytes.load(std::memory_order_relaxed);
}

int PreviewRunner::percentOfFile() const {
    return progress_.percentOfFileRead();
}

PreviewRunner::Outcome PreviewRunner::work(std::stop_token stop, const std::vector<std::string>& targets,
                                           const tressel::ReplaceSettings& settings, tressel::PreviewOptions limits,
                                           Job::Outbox& outbox) {
    // The preview watches a flag; the thread's stop request sets it.
    std::atomic<bool> stopFlag{false};
    // Declared after stopFlag and so destroyed before it: the callback cannot write to a flag that
    // is gone. If the stop was requested earlier, it runs at once.
    const std::stop_callback onStop(stop, [&stopFlag] { stopFlag.store(true); });
    limits.stop = &stopFlag;
    limits.ownFolders = tressel::defaultOwnFolders(tressel::Journal::defaultDir());
    limits.onFile = [&outbox](std::size_t index, tressel::FilePreview&& file) {
        outbox.put(Entry{index, std::move(file)});
    };
    Outcome outcome;
    tressel::EditBuffer buffer;
    try {
        const auto report = tressel::runPreview(targets, settings, buffer, limits);
        if (!report) {
            outcome.error = refusalText(report.error());
        } else {
            outcome.totals = report->totals;
            outcome.matchesCapped = report->matchesCapped;
            outcome.stopped = report->stopped;
        }
    } catch (const std::bad_alloc&) {
        // The totals keep their defaults here, as they are copied only from a returned report.
        outcome.error = tr("The preview stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The preview stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    buffer.clear();
    return outcome;
}
