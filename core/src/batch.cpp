#include "tressel/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>
#include <string>
#include <unordered_map>
#include <utility>

#include "entry.h"
#include "file_io.h"
#include "journal_run.h"
#include "releaser.h"
#include "tressel/journal.h"

namespace tressel {

std::size_t BatchReport::failedCount() const {
    std::size_t n = 0;
    for (const FileReport& f : files) n += f.ok || f.stopped ? 0 : 1;
    return n;
}

std::size_t BatchReport::stoppedCount() const {
    std::size_t n = 0;
    for (const FileReport& f : files) n += f.stopped ? 1 : 0;
    return n;
}

std::size_t BatchReport::rewrittenCount() const {
    std::size_t n = 0;
    for (const FileReport& f : files) n += f.written ? 1 : 0;
    return n;
}

std::uint64_t BatchReport::replacementCount() const {
    std::uint64_t n = 0;
    for (const FileReport& f : files) n += f.replacements;
    return n;
}

std::size_t BatchReport::notUndoableCount() const {
    std::size_t n = 0;
    for (const FileReport& f : files) n += f.written && !f.undoable ? 1 : 0;
    return n;
}

FileReport::Outcome FileReport::outcome() const {
    if (stopped) return Outcome::Stopped;
    if (sameFileAs) return Outcome::SameFile;
    if (!ok) return Outcome::Failed;
    return written ? Outcome::Rewritten : Outcome::NoMatch;
}

std::string FileReport::describe() const {
    switch (outcome()) {
    case Outcome::Rewritten:
        return std::to_string(replacements) + (replacements == 1 ? " replacement" : " replacements") +
               (metadataWarning.empty() ? std::string() : "; " + metadataWarning);
    case Outcome::NoMatch:
        return "no match";
    case Outcome::SameFile:
        return "same file as entry " + std::to_string(*sameFileAs + 1);
    case Outcome::Stopped:
        return "not processed (stopped)";
    case Outcome::Failed:
        break;
    }
    return error;
}

std::vector<std::string> BatchReport::failureLines() const {
    std::vector<std::string> lines;
    for (const FileReport& f : files) {
        if (!f.ok && !f.stopped) lines.push_back(f.path + ": " + f.error);
    }
    return lines;
}

int BatchProgress::percentOfFile() const {
    const std::uint64_t size = fileBytes.load(std::memory_order_relaxed);
    if (size == 0) return 0;
    const std::uint64_t newSize = newBytes.load(std::memory_order_relaxed);
    const std::uint64_t writeSize = newSize != 0 ? newSize : size;
    const std::uint64_t done = std::min(readBytes.load(std::memory_order_relaxed), size) +
                               std::min(searchedBytes.load(std::memory_order_relaxed), size) +
                               std::min(writtenBytes.load(std::memory_order_relaxed), writeSize);
    // Computed in long double: 3 * size may not fit 64 bits.
    const long double part = static_cast<long double>(done) * 100 / (2.0L * size + writeSize);
    return std::min(99, static_cast<int>(part));
}

namespace {

using entry::SeenFiles;
using fileio::FileId;
using fileio::UniqueFd;

// A group is made durable together once it holds this many files, bytes or
// directories, so a long run commits as it goes and open descriptors stay few.
constexpr std::size_t kGroupMaxFiles = 1000;
constexpr std::uint64_t kGroupMaxBytes = std::uint64_t{256} << 20;
constexpr std::size_t kGroupMaxDirs = 128;

// An old file is held open across its rename, so that freeing its blocks
// (slow on file systems that discard them at once) happens on the releasing
// thread after the commit, as far as the descriptor budget allows.

const char* const kNoJournal = "no undo journal was kept for this run";

// A rewritten file waiting in its temporary file for its group's commit.
struct PendingWrite {
    std::size_t index = 0;  // in the report
    std::size_t dir = 0;    // in Group::dirs_
    std::string name;       // the original, in that directory
    struct stat original {};
    std::string tempName;
    UniqueFd tempFd;  // kept open only while it is the group's only file
    std::uint64_t replacements = 0;
    bool tempRemoved = false;
    bool synced = false;  // its content is on stable storage
    bool renamed = false;
    std::string error;  // set when this file has failed
    bool journaled = false;    // its old content and entry are in the run's journal
    std::string notUndoable;   // why not, when it is not
    UniqueFd held;             // the old file, held open until after the commit
};

struct GroupDir {
    UniqueFd fd;
    FileId id;
    dev_t dev = 0;
    bool syncfsWorks = false;  // see fileio::syncfsReachesStorage
    bool renamedInto = false;
    std::string syncError;
};

// Temporary files written but not yet renamed over their originals.
//
// Commit: every temporary file of the group is brought to stable storage
// with one syncfs() per file system (or one fsync() when the group holds a
// single file), then each is renamed over its original in list order, then
// each directory renamed into is synced once. Until the commit, the
// originals are untouched; a file is reported ok only after it. On a file
// system where syncfs() may not reach storage (FUSE, network), each
// temporary file is fsync()ed as it joins the group instead, so that no
// rename can ever be durable before the content it points to.
class Group {
public:
    Group(BatchReport& report, journal::RunJournal* journal) : report_(report), journal_(journal) {}
    ~Group() { discard(); }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;

    bool full() const {
        return pending_.size() >= kGroupMaxFiles || bytes_ >= kGroupMaxBytes || dirs_.size() >= kGroupMaxDirs;
    }

    // Whether one more old file may be held open until the commit.
    bool mayHoldOpen() const { return held_ + releaser::pendingDescriptors() < releaser::descriptorBudget(); }

    // Takes over a finished temporary file. `dir` is the descriptor of its
    // directory; a directory already in the group is shared.
    void add(PendingWrite w, UniqueFd dir, const struct stat& dirStat, std::uint64_t bytes) {
        // Once room is made nothing throws until the file is in the group,
        // whose destructor then cleans up.
        try {
            roomForOneMore(pending_);
            roomForOneMore(dirs_);
        } catch (...) {
            w.tempFd.reset();
            fileio::removeName(dir.get(), w.tempName);
            throw;
        }
        w.dir = dirIndex(std::move(dir), dirStat);
        held_ += w.held.valid() ? 1 : 0;
        pending_.push_back(std::move(w));
        bytes_ += bytes;
        if (PendingWrite& added = pending_.back(); !dirs_[added.dir].syncfsWorks) syncAlone(added);
        // Only a lone file is synced by its own descriptor; the others are
        // closed at once so that a large group holds few descriptors.
        if (pending_.size() > 1) {
            closeTemp(pending_.front());
            closeTemp(pending_.back());
        }
    }

    void commit() {
        if (pending_.empty()) return;
        makeDurable();
        for (PendingWrite& w : pending_) {
            if (!w.error.empty()) continue;
            GroupDir& d = dirs_[w.dir];
            if (!fileio::unchangedSince(d.fd.get(), w.name, w.original)) {
                fail(w, "the file was changed or removed during the run, so it was left as it is now");
                continue;
            }
            if (::renameat(d.fd.get(), w.tempName.c_str(), d.fd.get(), w.name.c_str()) != 0) {
                fail(w, "cannot replace the file: " + fileio::systemReason(errno));
                continue;
            }
            w.renamed = true;
            d.renamedInto = true;
        }
        for (GroupDir& d : dirs_) {
            if (d.renamedInto && ::fsync(d.fd.get()) != 0) d.syncError = fileio::systemReason(errno);
        }
        for (PendingWrite& w : pending_) {
            FileReport& r = report_.files[w.index];
            r.written = w.renamed;
            if (w.journaled && !w.renamed) journal_->drop(w.index);
            r.undoable = w.renamed && w.journaled;
            if (w.renamed && !w.journaled) r.notUndoableReason = w.notUndoable;
            releaser::close(std::move(w.held));
            if (!w.error.empty()) {
                r.error = w.error;
            } else if (!dirs_[w.dir].syncError.empty()) {
                r.error = "the file was replaced, but its directory could not be synced to stable storage: " +
                          dirs_[w.dir].syncError;
            } else {
                r.ok = true;
                r.replacements = w.replacements;
            }
        }
        pending_.clear();
        dirs_.clear();
        bytes_ = 0;
        held_ = 0;
    }

private:
    template <class T>
    static void roomForOneMore(std::vector<T>& v) {
        static_assert(std::is_nothrow_move_constructible_v<T>);
        if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(16, v.capacity() * 2));
    }

    std::size_t dirIndex(UniqueFd dir, const struct stat& dirStat) {
        const FileId id = fileio::idOf(dirStat);
        for (std::size_t i = 0; i < dirs_.size(); ++i) {
            if (dirs_[i].id == id) return i;
        }
        const bool syncfsWorks = fileio::syncfsReachesStorage(dir.get());
        dirs_.push_back(GroupDir{std::move(dir), id, dirStat.st_dev, syncfsWorks, false, {}});
        return dirs_.size() - 1;
    }

    void closeTemp(PendingWrite& w) {
        if (!w.tempFd.valid()) return;
        if (const int err = w.tempFd.close(); err != 0 && w.error.empty())
            fail(w, "cannot write the new content: " + fileio::systemReason(err));
    }

    // The journal's failure makes its files not undoable; they are still
    // rewritten, as asked.
    void journalFailed(const std::string& why) {
        if (why.empty()) return;
        for (PendingWrite& w : pending_) {
            if (!w.journaled) continue;
            journal_->drop(w.index);
            w.journaled = false;
            w.notUndoable = why;
        }
    }

    bool anyJournaled() const {
        return std::any_of(pending_.begin(), pending_.end(), [](const PendingWrite& w) { return w.journaled; });
    }

    // Brings one temporary file to stable storage through its own descriptor.
    void syncAlone(PendingWrite& w) {
        if (w.synced || !w.error.empty()) return;
        // fsync rather than fdatasync: the mode and owner must last too.
        if (::fsync(w.tempFd.get()) != 0) {
            fail(w, "cannot get the new content to stable storage: " + fileio::systemReason(errno));
            return;
        }
        w.synced = true;
    }

    void makeDurable() {
        const bool journaled = journal_ != nullptr && anyJournaled();
        if (journaled) journalFailed(journal_->writeEntries());
        if (pending_.size() == 1 && pending_.front().tempFd.valid()) {
            PendingWrite& w = pending_.front();
            syncAlone(w);
            closeTemp(w);
            if (w.journaled) journalFailed(journal_->syncAlone());
            return;
        }
        std::unordered_map<dev_t, std::string> syncErrors;
        for (const GroupDir& d : dirs_) {
            if (!d.syncfsWorks || syncErrors.contains(d.dev)) continue;
            syncErrors[d.dev] = ::syncfs(d.fd.get()) == 0 ? std::string() : fileio::systemReason(errno);
        }
        // The journal's entries share the sync when it is on one of these
        // file systems; where syncfs may not reach storage they are synced
        // by their own descriptors.
        if (journaled && anyJournaled() && !fileio::syncfsReachesStorage(journal_->syncFd())) {
            journalFailed(journal_->syncAlone());
        } else if (journaled && anyJournaled() && !syncErrors.contains(journal_->dev())) {
            if (::syncfs(journal_->syncFd()) != 0)
                journalFailed("the undo journal could not be synced to stable storage: " +
                              fileio::systemReason(errno));
        } else if (journaled && anyJournaled() && !syncErrors[journal_->dev()].empty()) {
            journalFailed("the undo journal could not be synced to stable storage: " + syncErrors[journal_->dev()]);
        }
        for (PendingWrite& w : pending_) {
            if (w.synced) continue;
            const std::string& err = syncErrors[dirs_[w.dir].dev];
            if (!err.empty() && w.error.empty())
                fail(w, "cannot get the new content to stable storage: " + err);
        }
    }

    // Records the failure and removes the temporary file; the original is
    // untouched.
    void fail(PendingWrite& w, std::string reason) {
        w.tempFd.reset();
        if (!w.tempRemoved && !w.renamed) {
            if (const int err = fileio::removeName(dirs_[w.dir].fd.get(), w.tempName); err != 0 && err != ENOENT)
                reason += "; the temporary file " + w.tempName + " could not be removed: " + fileio::systemReason(err);
            w.tempRemoved = true;
        }
        w.error = std::move(reason);
    }

    // Leaves no temporary file behind when the run is abandoned (an
    // exception) before the group was committed.
    void discard() noexcept {
        for (PendingWrite& w : pending_) {
            w.tempFd.reset();
            if (!w.tempRemoved && !w.renamed) fileio::removeName(dirs_[w.dir].fd.get(), w.tempName);
        }
    }

    BatchReport& report_;
    journal::RunJournal* journal_;
    std::vector<PendingWrite> pending_;
    std::vector<GroupDir> dirs_;
    std::uint64_t bytes_ = 0;
    std::size_t held_ = 0;
};

constexpr const char* kStoppedReason = "not processed: the run was stopped";

bool stopRequested(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

bool stopRequested(const BatchOptions& options) {
    return stopRequested(options.stop);
}

void markStopped(FileReport& r) {
    r.stopped = true;
    r.error = kStoppedReason;
}

// Reads, edits and (when something was replaced) writes the temporary file
// for entry `i`, handing it to `group`. Failures go into the entry's report.
// A stop seen between reading and writing leaves the file as it was.
void processEntry(std::size_t i, const std::string& path, const ReplacePlan& plan, EditBuffer& buffer,
                  BatchReport& report, Group& group, SeenFiles& seen, journal::RunJournal* journal,
                  const BatchOptions& options) {
    FileReport& r = report.files[i];
    BatchProgress* const progress = options.progress;
    entry::EntryHooks hooks;
    hooks.expected = options.previewed != nullptr ? &(*options.previewed)[i] : nullptr;
    hooks.progress = progress;
    hooks.stop = options.stop;
    ChangedRanges changed;  // so that unchanged blocks can be cloned
    hooks.observer = &changed;
    auto edited = entry::readAndEdit(i, path, plan, buffer, r, seen, hooks);
    if (!edited || !r.error.empty() || edited->replacements == 0) return;
    fileio::ResolvedPath& resolved = edited->file;
    struct stat& st = edited->st;
    const std::uint64_t replacements = edited->replacements;

    const fileio::CloneSource clone{edited->fd.get(), &changed};
    auto temp = fileio::writeTemp(resolved.dir.get(), resolved.name, buffer.pieces(), st,
                                  progress ? &progress->writtenBytes : nullptr, &clone, edited->fd.get());
    if (!temp) {
        r.error = temp.error().message;
        return;
    }
    r.metadataWarning = std::move(temp->metadataWarning);
    PendingWrite w;
    w.notUndoable = kNoJournal;
    if (journal != nullptr) {
        journal::RunJournal::Kept kept;
        try {
            kept = journal->keep(i, resolved.fullPath, edited->fd.get(), st, temp->st, replacements);
        } catch (...) {
            temp->fd.reset();
            fileio::removeName(resolved.dir.get(), temp->name);
            throw;
        }
        if (kept.changed) {
            temp->fd.reset();
            fileio::removeName(resolved.dir.get(), temp->name);
            r.error = "the file was changed or removed during the run, so it was left as it is now";
            return;
        }
        w.journaled = kept.kept;
        w.notUndoable = std::move(kept.reason);
        // The hard link changed the old file's change time.
        if (kept.kept) st = kept.oldNow;
    }
    // Unless the journal keeps the old file linked, the rename frees its
    // blocks; held open, that happens when it is closed after the commit.
    if (!w.journaled && st.st_nlink <= 1 && group.mayHoldOpen())
        w.held = std::move(edited->fd);
    try {
        // After the rename this inode is the file at the path.
        seen.addId(temp->id, i);
        w.index = i;
        w.name = resolved.name;
        w.original = st;
        w.tempName = temp->name;
        w.replacements = replacements;
    } catch (...) {
        temp->fd.reset();
        fileio::removeName(resolved.dir.get(), temp->name);
        throw;
    }
    w.tempFd = std::move(temp->fd);
    edited->fd.reset();
    group.add(std::move(w), std::move(resolved.dir), resolved.dirStat, static_cast<std::uint64_t>(buffer.size()));
}

}  // namespace

namespace entry {

std::string sameFileError(std::size_t first, const std::string& firstError) {
    return "same file as entry " + std::to_string(first + 1) + ": " + firstError;
}

FileIdentity identityOf(const struct stat& st) {
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<EditedEntry> readAndEdit(std::size_t i, const std::string& path, const ReplacePlan& plan,
                                       EditBuffer& buffer, FileReport& r, SeenFiles& seen, const EntryHooks& hooks) {
    BatchProgress* const progress = hooks.progress;
    auto resolved = fileio::resolve(path);
    if (!resolved) {
        r.error = resolved.error().message;
        return std::nullopt;
    }
    if (const auto first = seen.byPath(resolved->fullPath)) {
        r.sameFileAs = *first;
        return std::nullopt;
    }

    EditedEntry e;
    auto file = fileio::openRegular(resolved->dir.get(), resolved->name, e.st);
    if (!file) {
        r.error = file.error().message;
        return std::nullopt;
    }
    if (const auto first = seen.byId(fileio::idOf(e.st))) {
        r.sameFileAs = *first;
        return std::nullopt;
    }
    seen.addPath(resolved->fullPath, i);
    seen.addId(fileio::idOf(e.st), i);

    // Checked on the open file, so what is read is the file that was shown.
    if (hooks.expected != nullptr && identityOf(e.st) != *hooks.expected) {
        r.error = kChangedSincePreview;
        return std::nullopt;
    }

    if (progress != nullptr)
        progress->fileBytes.store(static_cast<std::uint64_t>(e.st.st_size), std::memory_order_relaxed);
    const auto read = fileio::readWhole(file->get(), e.st.st_size, buffer, progress ? &progress->readBytes : nullptr);
    if (!read) {
        r.error = read.error().message;
        return std::nullopt;
    }
    if (stopRequested(hooks.stop)) {
        markStopped(r);
        return std::nullopt;
    }

    try {
        buffer.setCaret(0);
        e.replacements =
            runReplacePasses(buffer, plan, progress ? &progress->searchedBytes : nullptr, hooks.observer);
    } catch (const std::bad_alloc&) {
        r.error = "not enough memory to hold the edited file";
        return std::nullopt;
    }
    e.file = std::move(resolved.value());
    e.fd = std::move(file.value());
    if (e.replacements == 0) {
        r.ok = true;
        return e;
    }
    if (stopRequested(hooks.stop)) {
        markStopped(r);
        return std::nullopt;
    }
    if (progress != nullptr) {
        progress->searchedBytes.store(static_cast<std::uint64_t>(e.st.st_size), std::memory_order_relaxed);
        progress->newBytes.store(static_cast<std::uint64_t>(buffer.size()), std::memory_order_relaxed);
    }

    // The rename would succeed on a file the user may not write (its
    // directory decides that); such a file is refused as a plain write would be.
    if (::faccessat(e.file.dir.get(), e.file.name.c_str(), W_OK, AT_EACCESS) != 0)
        r.error = "no permission to write the file: " + fileio::systemReason(errno);
    return e;
}

}  // namespace entry

Result<BatchReport> runBatch(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                             EditBuffer& buffer, const StatusCallback& onStatus, const BatchOptions& options) {
    auto plan = ReplacePlan::prepare(settings);
    if (!plan) return plan.error();
    if (options.previewed != nullptr && options.previewed->size() != targets.size())
        return Error{"The files to replace in no longer match the preview; preview them again."};

    auto status = [&](const std::string& text) {
        if (onStatus) onStatus(text);
    };

    BatchReport report;
    const std::size_t n = targets.size();
    if (n == 0) return report;
    report.files.resize(n);
    for (std::size_t i = 0; i < n; ++i) report.files[i].path = targets[i];

    SeenFiles seen;
    std::optional<journal::RunJournal> journal;
    if (options.journal != nullptr) journal.emplace(*options.journal, settings);
    journal::RunJournal* const runJournal = journal ? &*journal : nullptr;
    {
        Group group(report, runJournal);
        for (std::size_t i = 0; i < n; ++i) {
            if (stopRequested(options)) {
                // Whatever is written waits in the group, committed below.
                for (std::size_t k = i; k < n; ++k) markStopped(report.files[k]);
                break;
            }
            if (BatchProgress* p = options.progress) {
                p->fileBytes.store(0, std::memory_order_relaxed);
                p->readBytes.store(0, std::memory_order_relaxed);
                p->searchedBytes.store(0, std::memory_order_relaxed);
                p->writtenBytes.store(0, std::memory_order_relaxed);
                p->newBytes.store(0, std::memory_order_relaxed);
                p->entry.store(i + 1, std::memory_order_relaxed);
            }
            status("Working on " + std::to_string(i + 1) + " of " + std::to_string(n));
            processEntry(i, targets[i], *plan, buffer, report, group, seen, runJournal, options);
            if (report.files[i].stopped) {
                for (std::size_t k = i + 1; k < n; ++k) markStopped(report.files[k]);
                break;
            }
            if (group.full()) group.commit();
        }
        group.commit();
    }
    if (journal) report.journalRun = journal->finish();
    report.stopped = report.stoppedCount() > 0;

    // A repeated file shares the outcome of its first entry; its
    // replacements are counted there only.
    for (FileReport& r : report.files) {
        if (!r.sameFileAs || r.stopped) continue;
        const FileReport& first = report.files[*r.sameFileAs];
        r.ok = first.ok;
        r.error = first.ok ? std::string() : entry::sameFileError(*r.sameFileAs, first.error);
    }

    const std::size_t failed = report.failedCount();
    if (report.stopped) {
        status("Stopped: " + std::to_string(n - report.stoppedCount()) + " of " + std::to_string(n) + " files done");
    } else {
        status(failed == 0 ? std::string("Finished")
                           : "Finished: " + std::to_string(failed) + " of " + std::to_string(n) + " files failed");
    }
    return report;
}

}  // namespace tressel
