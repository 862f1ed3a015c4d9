// SPDX-License-Identifier: Apache-2.0
#include "tressel/preview.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "run/driver.h"
#include "run/entry.h"
#include "run/excerpts.h"
#include "run/own_folders.h"
#include "tressel/encoding.h"

namespace tressel {

EntryOutcome FilePreview::outcome() const {
    if (sameFileAs) return EntryOutcome::SameFile;
    if (!error.empty()) return EntryOutcome::Failed;
    return replacements > 0 ? EntryOutcome::Rewritten : EntryOutcome::NoMatch;
}

namespace {

using excerpts::ExcerptCollector;

// One entry as a thread previewed it, for the calling thread to take up in
// list order.
struct PreviewedEntry {
    FilePreview file;
    FileReport report;
    entry::FoundFile found;
    BatchProgress progress;  // this entry's, when a worker does it
};

// Reads and searches entry `i` into `out`, keeping up to `keep` matches.
void previewEntry(std::size_t i, const std::string& path, const ReplacePlan& plan, std::size_t keep,
                  entry::Workers& workers, std::size_t worker, const PreviewOptions& options,
                  const entry::OwnFolders& own, PreviewedEntry& out) {
    FilePreview& f = out.file;
    FileReport& r = out.report;
    f.path = path;
    if (entry::stopRequested(options.stop)) {
        r.stopped = true;
        return;
    }
    DecidedEncoding decided;
    ExcerptCollector collector(f.matches, keep, decided);
    entry::EntryHooks hooks;
    hooks.progress = workers.progress(options.progress, out.progress);
    hooks.own = &own;
    hooks.decided = &decided;
    hooks.notValidUtf8 = &f.notValidUtf8;
    hooks.observer = keep > 0 ? &collector : nullptr;
    hooks.streamObserver = keep > 0 ? &collector : nullptr;
    hooks.streamLookAfter = ExcerptCollector::kLookAfter;
    hooks.stop = options.stop;  // a large file's search is not waited for
    hooks.walkedRoot = entry::walkedRootOf(options.walked, i);
    hooks.checksum = options.checksum;
    const entry::Workers::Room room(workers, worker, hooks);
    EditBuffer& buffer = workers.buffer(worker);
    const auto edited = entry::readAndEdit(path, plan, buffer, r, workers.resolver(worker), out.found, hooks);
    if (edited) {
        f.identity = fileio::identityOf(edited->st);
        f.checksum = edited->checksum;
        f.replacements = edited->replacements;
        f.remaining = edited->remaining;
        f.limitReached = edited->remaining > 0;
        if (edited->streamed)
            collector.finishStream();
        else
            collector.finish(buffer);
    } else {
        f.matches.clear();  // the passes did not end as the run's would
    }
    f.encoding = std::move(r.encoding);
    f.error = std::move(r.error);
}

}  // namespace

Result<PreviewReport> runPreview(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                                 EditBuffer& buffer, const PreviewOptions& options) {
    const std::size_t n = targets.size();
    driver::Driver<PreviewedEntry> drive(settings, n,
                                         {&buffer, options.progress, options.stop, &options.onProgress,
                                          ProgressEvent::Task::Preview});
    if (const Error* refused = drive.refused()) return *refused;

    const entry::OwnFolders own(options.ownFolders);
    PreviewReport report;
    PreviewTotals& totals = report.totals;
    // The errors of the entries that failed, for the entries repeating them.
    std::unordered_map<std::size_t, std::string> errors;
    // Workers keep a whole file's share of matches; once the total is
    // reached they keep none, and what they kept beyond it is dropped here.
    std::atomic<bool> totalReached{false};
    const auto prepare = [&](std::size_t i, std::size_t w, PreviewedEntry& out) {
        const std::size_t keep = totalReached.load(std::memory_order_relaxed) ? 0 : options.matchesPerFile;
        previewEntry(i, targets[i], drive.plan(), keep, drive.workers(), w, options, own, out);
    };
    const auto takeUp = [&](std::size_t i, PreviewedEntry& e) {
        if (e.report.stopped) return false;
        const std::size_t keep =
            std::min(options.matchesPerFile, options.matchesInTotal - std::min(options.matchesInTotal, totals.matchesKept));
        FilePreview f;
        if (const std::optional<std::size_t> first = drive.seen().repeats(i, e.found)) {
            f.path = targets[i];
            f.sameFileAs = first;
            if (const auto firstError = errors.find(*first); firstError != errors.end())
                f.error = entry::sameFileError(*first, firstError->second);
        } else {
            f = std::move(e.file);
            if (f.matches.size() > keep) f.matches.erase(f.matches.begin() + static_cast<std::ptrdiff_t>(keep), f.matches.end());
        }
        if (!f.sameFileAs && !f.error.empty()) errors.emplace(i, f.error);
        // The run renames a new file over it: other names of the old one are
        // files of their own after it.
        if (f.wouldWrite() && e.found.id) drive.seen().replaced(i, *e.found.id);

        ++totals.entries;
        totals.failed += f.error.empty() ? 0 : 1;
        if (f.wouldWrite()) {
            ++totals.filesToWrite;
            totals.replacements += f.replacements;
        }
        totals.matchesKept += f.matches.size();
        if (totals.matchesKept >= options.matchesInTotal) totalReached.store(true, std::memory_order_relaxed);
        if (f.matchesCut() && keep < options.matchesPerFile) report.matchesCapped = true;

        const EntryOutcome outcome = f.outcome();
        if (options.onFile)
            options.onFile(i, std::move(f));
        else
            report.files.push_back(std::move(f));
        drive.doneUpTo(i + 1, [outcome](std::size_t) { return outcome; });
        return true;
    };
    report.stopped = drive.run(prepare, takeUp) < n;
    drive.end(report.stopped, totals.failed, totals.entries);
    return report;
}

}  // namespace tressel
