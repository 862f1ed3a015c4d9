// SPDX-License-Identifier: Apache-2.0
#include "batch_runner.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "status_text.h"
#include "tressel/events.h"
#include "tressel/preview.h"

#include "refusal_text.h"

namespace {

// Runs a replacement batch, an undo or a redo on job_'s worker thread and delivers one
// BatchOutcome on the owner's thread through finished. The start methods move their arguments into
// the job, so that the worker shares little with the caller; work, workUndo or workRedo then fills
// the outcome, turning standard exceptions into its error text, and reads the journal's history
// last. A batch reports its position through the atomics in progress_, which the owner reads,
// while an undo sends events through the outbox to statusChanged. undoing_ records which sort of
// job was started last, because only a batch can be stopped.
std::mutex hookMutex;
// Guarded by hookMutex, as it is set on one thread and read on the worker. It is shared by every
// BatchRunner in the process.
std::function<void(std::size_t)> entryHook;

}  // namespace

BatchRunner::BatchRunner(QObject* parent)
    : QObject(parent),
      job_([this](std::vector<tressel::ProgressEvent>& events) {
               // back() needs at least one event: BackgroundJob calls this only with mail that is
               // not empty.
               emit statusChanged(progressStatus(events.back()).value(0));
           },
           [this](BatchOutcome& outcome) { emit finished(outcome); }) {}

// Waits without asking for a stop, so a job under way runs to its end; job_'s own destructor would
// request a stop first. Waiting here also keeps buffer_ and progress_ alive until the worker is
// done with them.
BatchRunner::~BatchRunner() {
    job_.wait();
}

void BatchRunner::setEntryHookForTesting(std::function<void(std::size_t entry)> hook) {
    std::lock_guard lock(hookMutex);
    entryHook = std::move(hook);
}

// An undo or redo is not interrupted: the request is dropped here, and their jobs ignore the stop
// token as well.
void BatchRunner::requestStop() {
    if (!undoing_)
        job_.requestStop();
}

bool BatchRunner::stopRequested() const {
    return job_.stopRequested();
}

// The relaxed load orders nothing else: an entry read here and file bytes read just after may
// belong to different files.
std::size_t BatchRunner::currentEntry() const {
    return progress_.entry.load(std::memory_order_relaxed);
}

int BatchRunner::percentOfFile() const {
    return progress_.percentOfFile();
}

std::uint64_t BatchRunner::currentFileBytes() const {
    return progress_.fileBytes.load(std::memory_order_relaxed);
}

bool BatchRunner::start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                        std::string journalDir, std::vector<tressel::FileIdentity> previewed,
                        std::vector<tressel::WalkedTargets> walked,
                        std::vector<std::optional<tressel::FilePlan>> plan) {
    // Checked before progress_ is reset, because a running batch is still writing to it.
    if (job_.isRunning())
        return false;
    progress_.entry.store(0);
    progress_.fileBytes.store(0);
    BatchOutcome outcome;
    outcome.kind = BatchOutcome::Kind::Run;
    outcome.settings = settings;
    outcome.startedAt = QDateTime::currentDateTime();
    // The journal limits and keepTimes_ are copied, so changing them later does not touch this
    // run. The lambda is mutable so that outcome can be moved on, which is fine because the job
    // calls its body once.
    const bool started = job_.start([this, targets = std::move(targets), outcome = std::move(outcome),
                                     journalDir = std::move(journalDir), limits = journalLimits_,
                                     keepTimes = keepTimes_,
                                     previewed = std::move(previewed),
                                     walked = std::move(walked),
                                     plan = std::move(plan)](std::stop_token stop, Job::Outbox&) mutable {
        return work(std::move(stop), targets, std::move(outcome), journalDir, limits, previewed, walked, plan,
                    keepTimes);
    });
    if (started)
        undoing_ = false;
    return started;
}

// An empty runId undoes the last run.
bool BatchRunner::startUndo(std::string journalDir, std::string runId) {
    const bool started =
        job_.start([journalDir = std::move(journalDir), runId = std::move(runId)](std::stop_token, Job::Outbox& outbox) {
            return workUndo(journalDir, runId, outbox);
        });
    // Set only after a successful start. A call refused while a batch runs must leave undoing_
    // false, or requestStop would no longer reach that batch.
    if (started)
        undoing_ = true;
    return started;
}

// Sends no progress: the outbox is left unused, so statusChanged is not emitted during a redo.
bool BatchRunner::startRedo(std::string journalDir) {
    const bool started = job_.start(
        [journalDir = std::move(journalDir)](std::stop_token, Job::Outbox&) { return workRedo(journalDir); });
    if (started)
        undoing_ = true;
    return started;
}

// Catches for itself because the callers run it after their own try blocks, and an exception
// leaving the worker's thread function would end the program. An empty journalDir means no journal
// and leaves the history as it is.
void BatchRunner::readHistory(const std::string& journalDir, BatchOutcome& outcome) {
    if (journalDir.empty())
        return;
    try {
        if (auto history = tressel::Journal(journalDir).history())
            outcome.history = std::move(history.value());
    } catch (const std::exception&) {
        outcome.history.clear();  // only the undo actions go by it
    }
}

BatchOutcome BatchRunner::work(std::stop_token stop, const std::vector<std::string>& targets, BatchOutcome outcome,
                               const std::string& journalDir, const tressel::JournalLimits& limits,
                               const std::vector<tressel::FileIdentity>& previewed,
                               const std::vector<tressel::WalkedTargets>& walked,
                               const std::vector<std::optional<tressel::FilePlan>>& plan, bool keepTimes) {
    // The batch watches a flag; the thread's stop request sets it.
    std::atomic<bool> stopFlag{false};
    // If the stop was requested before this line, the callback runs at once, so an early request
    // is not lost. stopFlag is declared first and so outlives the callback that writes to it.
    const std::stop_callback onStop(stop, [&stopFlag] { stopFlag.store(true); });
    const auto onProgress = [](const tressel::ProgressEvent& event) {
        if (event.kind != tressel::ProgressEvent::Kind::EntryStarted)
            return;
        // Copied under the lock and called outside it, so a hook may block or set another hook
        // without holding hookMutex. It gets entries counted from 1: index 0 arrives as 1.
        std::function<void(std::size_t)> hook;
        {
            std::lock_guard lock(hookMutex);
            hook = entryHook;
        }
        if (hook)
            hook(event.index + 1);
    };
    try {
        std::unique_ptr<tressel::Journal> journal;
        tressel::BatchOptions options;
        options.stop = &stopFlag;
        options.progress = &progress_;
        options.keepTimes = keepTimes;
        // Without a journal the default journal folder is still used to work out the program's own
        // folders.
        options.ownFolders = tressel::defaultOwnFolders(journalDir.empty() ? tressel::Journal::defaultDir() : journalDir);
        if (!journalDir.empty()) {
            // options holds a plain pointer; the journal is declared outside this block so that it
            // lives until runBatch has returned.
            journal = std::make_unique<tressel::Journal>(journalDir, limits);
            options.journal = journal.get();
        }
        // An empty list leaves the option at its default instead of pointing to an empty list; the
        // same goes for plan below, while walked is passed either way.
        if (!previewed.empty())
            options.previewed = &previewed;
        options.walked = &walked;
        if (!plan.empty())
            options.plan = &plan;
        // The results window lists the replaced lines, as many as the preview would.
        options.keepReplaced = tressel::PreviewOptions{}.matchesPerFile;
        options.keepReplacedInTotal = tressel::PreviewOptions{}.matchesInTotal;
        tressel::Result<tressel::BatchReport> report =
            tressel::runBatch(targets, outcome.settings, buffer_, onProgress, options);
        if (!report)
            outcome.error = refusalText(report.error());
        else
            outcome.report = std::move(report.value());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is a std::exception too, so its handler has to stand first for this
        // message to be used.
        outcome.error = tr("The run stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The run stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    // The largest file's text is no use once the run has ended.
    buffer_.clear();
    // Read after a failed run too, so the outcome carries the journal's present state.
    readHistory(journalDir, outcome);
    return outcome;
}

BatchOutcome BatchRunner::workUndo(const std::string& journalDir, const std::string& runId, Job::Outbox& outbox) {
    BatchOutcome outcome;
    outcome.kind = BatchOutcome::Kind::Undo;
    outcome.startedAt = QDateTime::currentDateTime();
    try {
        tressel::Journal journal(journalDir);
        // Each event replaces one not yet taken, so a slow owner's thread sees the newest position
        // and no backlog.
        const auto onProgress = [&outbox](const tressel::ProgressEvent& event) { outbox.putLatest(event); };
        tressel::Result<tressel::UndoReport> report =
            runId.empty() ? journal.undoLast(onProgress) : journal.undo(runId, onProgress);
        if (!report) {
            outcome.error = tr("Nothing was undone: %1").arg(QString::fromStdString(report.error().message));
        } else {
            outcome.undo = std::move(report.value());
            // On success the outcome takes the start time and search settings of the run that was
            // undone; after a failure it keeps the time of this attempt and default settings.
            outcome.startedAt = QDateTime::fromSecsSinceEpoch(outcome.undo.run.startedAt);
            outcome.settings.findText = outcome.undo.run.findText;
            outcome.settings.replacement = outcome.undo.run.replacement;
            outcome.settings.matchCase = outcome.undo.run.matchCase;
            outcome.settings.passLimitText = outcome.undo.run.passLimitText;
        }
    } catch (const std::bad_alloc&) {
        outcome.error = tr("The undo stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The undo stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    readHistory(journalDir, outcome);
    return outcome;
}

BatchOutcome BatchRunner::workRedo(const std::string& journalDir) {
    BatchOutcome outcome;
    outcome.kind = BatchOutcome::Kind::Redo;
    outcome.startedAt = QDateTime::currentDateTime();
    try {
        tressel::Result<tressel::RedoReport> report = tressel::Journal(journalDir).redoLast();
        if (!report) {
            // This one refusal is recognised by comparing its message with the journal's constant,
            // which gives it a translated sentence of its own; others are quoted as they come.
            outcome.error = report.error().message == tressel::Journal::kNoRunToRedo
                                ? tr("There is no undone run to redo.")
                                : tr("Nothing was redone: %1").arg(QString::fromStdString(report.error().message));
        } else {
            outcome.redo = std::move(report.value());
            outcome.startedAt = QDateTime::fromSecsSinceEpoch(outcome.redo.run.startedAt);
            outcome.settings.findText = outcome.redo.run.findText;
            outcome.settings.replacement = outcome.redo.run.replacement;
            outcome.settings.matchCase = outcome.redo.run.matchCase;
            outcome.settings.passLimitText = outcome.redo.run.passLimitText;
        }
    } catch (const std::bad_alloc&) {
        outcome.error = tr("The redo stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The redo stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    readHistory(journalDir, outcome);
    return outcome;
}
