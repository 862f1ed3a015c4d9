// SPDX-License-Identifier: Apache-2.0
#include "tressel/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "io/commit_group.h"
#include "run/driver.h"
#include "run/entry.h"
#include "run/excerpts.h"
#include "run/own_folders.h"
#include "io/file_io.h"
#include "journal/journal_run.h"
#include "io/releaser.h"
#include "tressel/encoding.h"
#include "tressel/events.h"
#include "tressel/journal.h"
#include "tressel/preview.h"

namespace tressel {

namespace {

using entry::SeenFiles;
using fileio::UniqueFd;

const char* const kNoJournal = "no undo journal was kept for this run";

commit::Wording runWording() {
    return {entry::kChangedDuringRun,
            "cannot get the new content to stable storage: ", "cannot replace the file: ",
            "the file was replaced, but its directory could not be synced to stable storage: "};
}

// What the run knows of a file waiting in its group, by report index.
struct Waiting {
    std::uint64_t replacements = 0;
    std::uint64_t remaining = 0;
    bool journaled = false;   // its old content and entry are in the run's journal
    std::string notUndoable;  // why not, when it is not
    FileIdentity was;         // the file its rename replaces
};

// The entries' reports: with keepReports every entry's, as the returned
// report's files; otherwise only those of the entries taken up and not yet
// passed on, and of the others what a later name of their file repeats:
// whether each succeeded and, for one that failed, why.
class Reports {
public:
    Reports(BatchReport& report, const std::vector<std::string>& targets, bool keep)
        : report_(report), targets_(targets), keep_(keep) {
        if (!keep_) {
            report_.streamed.emplace();
            return;
        }
        report_.files.resize(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) report_.files[i].path = targets[i];
    }
    bool keep() const { return keep_; }
    // Entry i's report; i is not below an entry passed on.
    FileReport& operator[](std::size_t i) {
        if (keep_) return report_.files[i];
        while (base_ + pending_.size() <= i) pending_.emplace_back().path = targets_[base_ + pending_.size()];
        return pending_[i - base_];
    }
    // The outcome of entry k, passed on.
    bool ok(std::size_t k) const { return keep_ ? report_.files[k].ok : ok_[k]; }
    std::string error(std::size_t k) const {
        if (keep_) return report_.files[k].error;
        const auto it = errors_.find(k);
        return it == errors_.end() ? std::string() : it->second;
    }
    // Entry i, the first not yet passed on, was passed on: counted and let go.
    void passed(std::size_t i) {
        if (keep_) return;
        FileReport& r = pending_.front();
        report_.streamed->add(r);
        ok_.push_back(r.ok);
        if (!r.ok && !r.sameFileAs && !r.error.empty()) errors_.emplace(i, std::move(r.error));
        pending_.pop_front();
        ++base_;
    }

private:
    BatchReport& report_;
    const std::vector<std::string>& targets_;
    bool keep_;
    std::deque<FileReport> pending_;  // from entry base_ on
    std::size_t base_ = 0;
    std::vector<bool> ok_;
    std::unordered_map<std::size_t, std::string> errors_;
};

// The run's files go through one commit group; this fills their reports
// from what each commit did.
class RunGroup {
public:
    RunGroup(Reports& report, journal::RunJournal* journal, SeenFiles& seen)
        : group_(runWording(), journal, false), report_(report), journal_(journal), seen_(seen) {}

    commit::CommitGroup& group() { return group_; }
    // True when no staged entry waits for the commit.
    bool empty() const { return waiting_.empty(); }
    bool waits(std::size_t index) const { return waiting_.contains(index); }
    void wait(std::size_t index, Waiting w) { waiting_.emplace(index, std::move(w)); }

    void commit() {
        for (commit::Committed& c : group_.commit()) {
            Waiting& w = waiting_[c.tag];
            FileReport& r = report_[c.tag];
            // The journal's failure makes its files not undoable; they are
            // still rewritten, as asked.
            if (w.journaled && !c.companionError.empty()) {
                w.journaled = false;
                w.notUndoable = c.companionError;
                journal_->drop(c.tag);
            } else if (w.journaled && !c.renamed) {
                journal_->drop(c.tag);
            }
            r.written = c.renamed;
            if (c.renamed) seen_.replaced(c.tag, w.was);
            r.undoable = c.renamed && w.journaled;
            if (c.renamed && !w.journaled) r.notUndoableReason = w.notUndoable;
            if (!c.error.empty()) {
                r.error = std::move(c.error);
            } else {
                r.ok = true;
                r.replacements = w.replacements;
                r.remaining = w.remaining;
                r.limitReached = w.remaining > 0;
            }
        }
        waiting_.clear();
        if (journal_ != nullptr) journal_->committed();
    }

private:
    commit::CommitGroup group_;
    Reports& report_;
    journal::RunJournal* journal_;
    SeenFiles& seen_;
    std::unordered_map<std::size_t, Waiting> waiting_;
};

// One entry as a worker left it, for the run's thread to take up in list order.
struct Prepared {
    FileReport report;
    entry::FoundFile found;
    // Read and edited; with `temp`, its new content is written beside it.
    std::optional<entry::EditedEntry> edited;
    std::optional<fileio::TempFile> temp;
    // Where the new content differs from the old, for the journal.
    std::optional<std::vector<journal::DeltaRange>> deltaRanges;
    // How far this entry is, when a worker does it (passed on by the run's thread).
    BatchProgress progress;

    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { discardTemp(); }

    // Removes the temporary file, for an entry that is not to be committed.
    void discardTemp() { temp.reset(); }
};

// Tells the cloning writer's ranges and then the excerpts of each replacement.
struct BothObservers final : ReplaceObserver {
    BothObservers(ReplaceObserver& first, ReplaceObserver& second) : first_(first), second_(second) {}
    void replacing(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
                   std::string_view replacement) override {
        first_.rule = second_.rule = rule;
        first_.replacing(buffer, pos, length, replacement);
        second_.replacing(buffer, pos, length, replacement);
    }

private:
    ReplaceObserver& first_;
    ReplaceObserver& second_;
};

// Reads and edits entry `i` and, when something was replaced, writes its new
// content to a temporary file beside it, all into `out`; a stop seen between
// reading and writing leaves the file as it was. What decides the entry's
// outcome in list order (whether it repeats an earlier entry, the journal,
// the commit) is left to stageEntry.
void prepareEntry(std::size_t i, const std::string& path, const ReplacePlan& plan, entry::Workers& workers,
                  std::size_t worker, const BatchOptions& options, const entry::OwnFolders& own,
                  bool previewedAbove, Prepared& out) {
    EditBuffer& buffer = workers.buffer(worker);
    BatchProgress* const progress = workers.progress(options.progress, out.progress);
    FileReport& r = out.report;
    r.path = path;
    if (entry::stopRequested(options.stop)) {
        entry::markStopped(r);
        return;
    }
    const FilePlan* const planned =
        options.plan != nullptr && (*options.plan)[i] ? &*(*options.plan)[i] : nullptr;
    if (options.plan != nullptr && planned == nullptr) {
        r.ok = true;  // left out of the plan: not touched
        return;
    }
    entry::EntryHooks hooks;
    hooks.expected = options.previewed != nullptr ? &(*options.previewed)[i] : nullptr;
    if (planned != nullptr) hooks.expected = &planned->identity;
    hooks.plan = planned;
    hooks.expectedVersionOnly = previewedAbove;
    hooks.own = &own;
    hooks.progress = progress;
    hooks.stop = options.stop;
    hooks.walkedRoot = entry::walkedRootOf(options.walked, i);
    const entry::Workers::Room room(workers, worker, hooks);
    ChangedRanges changed;  // so that unchanged blocks can be cloned
    hooks.observer = &changed;
    hooks.writeStreamed = true;
    // The replacements kept for the report, made as the preview makes them.
    DecidedEncoding decidedEarly;
    std::vector<PreviewMatch> kept;
    std::optional<excerpts::ExcerptCollector> collector;
    std::optional<BothObservers> both;
    if (options.keepReplaced > 0) {
        collector.emplace(kept, options.keepReplaced, decidedEarly);
        both.emplace(changed, *collector);
        hooks.observer = &*both;
        hooks.decided = &decidedEarly;
        hooks.streamObserver = &*collector;
        hooks.streamLookAfter = excerpts::ExcerptCollector::kLookAfter;
    }
    // The journal keeps the replaced ranges where it cannot link the old file.
    std::optional<journal::DeltaRanges> delta;
    if (options.journal != nullptr) {
        delta.emplace(hooks.observer, hooks.streamObserver);
        hooks.observer = &*delta;
        hooks.streamObserver = &*delta;
    }
    out.edited = entry::readAndEdit(path, plan, buffer, r, workers.resolver(worker), out.found, hooks);
    std::optional<entry::EditedEntry>& edited = out.edited;
    if (!edited || !r.error.empty() || edited->replacements == 0) return;
    if (collector) {
        if (edited->streamed)
            collector->finishStream();
        else
            collector->finish(buffer);
        r.replaced = std::make_shared<const std::vector<PreviewMatch>>(std::move(kept));
    }
    if (edited->streamed && !edited->temp) {
        r.error = "cannot write the new content: it was not kept";  // never from readAndEdit; the buffer is empty
        return;
    }

    // Text decoded from another encoding is written in it again; its bytes
    // are not at the buffer's positions, so none is cloned.
    const DecidedEncoding& decided = edited->decided;
    const EditBuffer* content = &buffer;
    if (!edited->temp && !decided.encoding.isUtf8()) {
        // Into the spare, which holds the file's bytes as read (no longer needed).
        EditBuffer& encoded = buffer.spare();
        if (auto done = encodeText(decided.encoding, buffer.pieces(), decided.bom(), encoded); !done) {
            r.error = done.error().message;
            return;
        }
        if (progress != nullptr)
            progress->newBytes.store(static_cast<std::uint64_t>(encoded.size()), std::memory_order_relaxed);
        content = &encoded;
    }
    const fileio::CloneSource clone{edited->fd.get(), &changed};
    // A file edited in windows comes with its new content written.
    Result<fileio::TempFile> temp =
        edited->temp ? Result<fileio::TempFile>(std::move(*edited->temp))
                     : fileio::writeTemp(edited->file.dir.get(), edited->file.name, content->pieces(), edited->st,
                                         progress ? &progress->writtenBytes : nullptr,
                                         decided.encoding.isUtf8() ? &clone : nullptr, edited->fd.get());
    if (!temp) {
        r.error = temp.error().message;
        return;
    }
    if (options.keepTimes) {
        // Before the journal records the new file: undo must find it as renamed.
        if (auto given = fileio::giveTimes(*temp, edited->st); !given) {
            r.error = given.error().message;
            return;
        }
    }
    r.metadataWarning = std::move(temp->metadataWarning);
    out.temp = std::move(*temp);
    if (delta) out.deltaRanges = delta->finish(static_cast<std::uint64_t>(edited->st.st_size));
}

// Takes up entry `i` as prepared, in list order: an entry that repeats an
// earlier one is not written; one with new content goes to the journal
// (when kept) and waits in the group for its commit.
void stageEntry(std::size_t i, Prepared& p, FileReport& r, RunGroup& group, SeenFiles& seen,
                journal::RunJournal* journal) {
    if (const std::optional<std::size_t> first = seen.repeats(i, p.found)) {
        p.discardTemp();
        r.sameFileAs = *first;
        return;
    }
    r = std::move(p.report);
    if (!p.temp) return;

    entry::EditedEntry& edited = *p.edited;
    // The group's own descriptor of the folder it renames in.
    fileio::UniqueFd dir = edited.file.dir.duplicate();
    if (!dir.valid()) {
        r.error = fileio::failure("cannot open its directory", errno).message;
        p.discardTemp();
        return;
    }
    fileio::TempFile& temp = *p.temp;
    struct stat& st = edited.st;
    if (seen.leftBehind(p.found)) {
        // Another name of a file an earlier entry replaced: that entry's
        // journal link and rename changed its status since it was read, and
        // nothing else may have.
        struct stat now {};
        if (::fstat(edited.fd.get(), &now) != 0 || !fileio::identityOf(now).sameVersion(fileio::identityOf(st))) {
            p.discardTemp();
            r.error = entry::kChangedDuringRun;
            return;
        }
        st = now;
    }
    Waiting w;
    w.replacements = edited.replacements;
    w.remaining = edited.remaining;
    w.was = fileio::identityOf(st);
    w.notUndoable = kNoJournal;
    bool linkedInJournal = false;
    if (journal != nullptr) {
        // Ranges in the file's bytes: those of UTF-8 text only.
        const auto* ranges = p.deltaRanges && edited.decided.encoding.isUtf8() ? &*p.deltaRanges : nullptr;
        const journal::RunJournal::Kept kept =
            journal->keep(i, edited.file.fullPath, edited.fd.get(), st, temp.st, edited.replacements, temp.fd.get(), ranges);
        if (kept.changed) {
            p.discardTemp();
            r.error = entry::kChangedDuringRun;
            return;
        }
        w.journaled = kept.kept;
        w.notUndoable = kept.reason;
        linkedInJournal = kept.kept && kept.linked;
        // The hard link changed the old file's change time.
        if (kept.kept) st = kept.oldNow;
    }
    commit::Staged s;
    // Unless the journal keeps the old file linked, the rename frees its
    // blocks; held open, that happens when it is closed after the commit.
    if (!linkedInJournal && st.st_nlink <= 1 && group.group().mayHoldOpen()) s.held = std::move(edited.fd);
    // After the rename this inode is the file at the path.
    seen.addId(temp.id, i, p.found);
    s.tag = i;
    s.name = edited.file.name;
    s.tempName = temp.name;
    s.expected = fileio::identityOf(st);
    s.bytes = static_cast<std::uint64_t>(temp.st.st_size);
    s.needsCompanion = w.journaled;
    group.wait(i, std::move(w));
    s.tempFd = std::move(temp.fd);
    temp.release();  // the group owns the temporary file from here on
    p.temp.reset();
    edited.fd.reset();
    group.group().add(std::move(s), std::move(dir), edited.file.dirStat);
}

}  // namespace


Result<BatchReport> runBatch(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                             EditBuffer& buffer, const ProgressCallback& onProgress, const BatchOptions& options) {
    const std::size_t n = targets.size();
    // A plan names the matches to replace, whatever the limit.
    ReplaceSettings unlimited;
    if (options.plan != nullptr) {
        unlimited = settings;
        unlimited.passLimitText = std::to_string(kUnlimited);
    }
    driver::Driver<Prepared> drive(options.plan != nullptr ? unlimited : settings, n,
                                   {&buffer, options.progress, options.stop, &onProgress});
    if (const Error* refused = drive.refused()) return *refused;
    if (options.plan != nullptr && options.plan->size() != n)
        return Error{.message = "The files to replace in no longer match the plan; preview them again.",
                     .code = ErrorCode::PreviewOutdated,
                     .field = Field::Files,
                     .number = n,
                     .available = options.plan->size()};
    if (options.previewed != nullptr && options.previewed->size() != n)
        return Error{.message = "The files to replace in no longer match the preview; preview them again.",
                     .code = ErrorCode::PreviewOutdated,
                     .field = Field::Files,
                     .number = n,
                     .available = options.previewed->size()};

    BatchReport report;
    if (n == 0) {
        if (!options.keepReports) report.streamed.emplace();
        return report;
    }
    Reports reports(report, targets, options.keepReports);

    // Names of a file listed above them in the preview: the run may replace
    // that file at the earlier name first, which changes its status.
    std::vector<bool> previewedAbove(n);
    if (options.previewed != nullptr || options.plan != nullptr) {
        std::unordered_set<FileIdentity, FileIdentity::FileHash, FileIdentity::FileEqual> files;
        for (std::size_t i = 0; i < n; ++i) {
            const FileIdentity* id = options.previewed != nullptr ? &(*options.previewed)[i] : nullptr;
            if (options.plan != nullptr) id = (*options.plan)[i] ? &(*options.plan)[i]->identity : nullptr;
            if (id != nullptr && (id->device != 0 || id->inode != 0)) previewedAbove[i] = !files.insert(*id).second;
        }
    }

    std::vector<OwnFolder> ownFolders = options.ownFolders;
    if (options.journal != nullptr) ownFolders.push_back({options.journal->dir(), kJournalFolder});
    const entry::OwnFolders own(ownFolders);

    std::optional<journal::RunJournal> journal;
    if (options.journal != nullptr) journal.emplace(*options.journal, settings);
    journal::RunJournal* const runJournal = journal ? &*journal : nullptr;
    // An entry's outcome is final once it is staged, unless it waits in the
    // group; then it and the entries after it are final once it is committed.
    // A repeated file shares the outcome of its first entry, final before
    // it; its replacements are counted there only.
    std::size_t keptRoom = options.keepReplacedInTotal;
    const auto outcomeOf = [&](std::size_t i) {
        FileReport& r = reports[i];
        if (r.replaced && !r.written) r.replaced.reset();
        if (r.replaced) {
            if (r.replaced->size() > keptRoom)
                r.replaced = std::make_shared<const std::vector<PreviewMatch>>(r.replaced->begin(),
                                                                               r.replaced->begin() + static_cast<std::ptrdiff_t>(keptRoom));
            keptRoom -= r.replaced->size();
        }
        if (r.sameFileAs && !r.stopped) {
            r.ok = reports.ok(*r.sameFileAs);
            r.error = r.ok ? std::string() : entry::sameFileError(*r.sameFileAs, reports.error(*r.sameFileAs));
        }
        if (options.onEntry) options.onEntry(i, r);
        const EntryOutcome outcome = r.outcome();
        reports.passed(i);
        return outcome;
    };
    {
        RunGroup group(reports, runJournal, drive.seen());
        const auto commit = [&](std::size_t staged) {
            group.commit();
            drive.doneUpTo(staged, outcomeOf);
        };
        // Workers read, edit and write ahead; this thread stages each entry
        // in list order and commits the groups.
        const std::size_t end = drive.run(
            [&](std::size_t i, std::size_t w, Prepared& out) {
                prepareEntry(i, targets[i], drive.plan(), drive.workers(), w, options, own, previewedAbove[i], out);
            },
            [&](std::size_t i, Prepared& prepared) {
                // Another name of a file waiting in the group to be replaced
                // is a file of its own once that rename is done, and the same
                // file if it failed: committed first, that is known.
                if (const auto k = drive.seen().otherNameOf(prepared.found); k && group.waits(*k)) commit(i);
                stageEntry(i, prepared, reports[i], group, drive.seen(), runJournal);
                if (reports[i].stopped) return false;
                if (group.group().full())
                    commit(i + 1);
                else if (group.empty())
                    drive.doneUpTo(i + 1, outcomeOf);
                return true;
            });
        // Whatever is written waits in the group, committed here.
        for (std::size_t k = end; k < n; ++k) entry::markStopped(reports[k]);
        commit(end);
        // Passed on, the entries a stop left are told too.
        for (std::size_t k = end; k < n && !reports.keep(); ++k) {
            if (options.onEntry) options.onEntry(k, reports[k]);
            reports.passed(k);
        }
    }
    if (journal) report.journalRun = journal->finish();
    report.stopped = report.stoppedCount() > 0;

    const ProgressEvent last = endEvent(report);
    drive.end(report.stopped, last.failed, last.done);
    return report;
}

void waitForReleases() { releaser::wait(); }

}  // namespace tressel
