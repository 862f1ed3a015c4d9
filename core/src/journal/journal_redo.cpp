// SPDX-License-Identifier: Apache-2.0
#include "journal/journal_redo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/commit_group.h"
#include "io/file_io.h"
#include "io/file_metadata.h"
#include "io/releaser.h"
#include "journal/journal_delta.h"
#include "journal/journal_format.h"
#include "journal/journal_store.h"
#include "tressel/journal.h"

namespace tressel {

namespace journal {

using fileio::UniqueFd;
using fileio::systemReason;

namespace {

// Names the run's own file for a slot inside kept/: slot 7 gives "7.new", next to "7", which holds
// the old content.
std::string heldName(std::uint64_t slot) { return std::to_string(slot) + ".new"; }

// The bytes a run kept for redo holds: its old content still kept, and
// the run's own files that the undo displaced.
std::uint64_t redoBytes(const RunData& data, int keptDir) {
    // The summary's keptBytes already leaves out what was released, so the loop adds just the
    // displaced files on top.
    std::uint64_t bytes = data.summary.keptBytes;
    for (const ReadEntry& re : data.entries) {
        struct stat st;
        // A slot with no held file, such as one kept as a delta, fails the look-up and adds
        // nothing. With 1000 bytes kept and held files of 300 and 200 bytes, the sum is 1500.
        if (!re.damaged && keptDir >= 0 && ::fstatat(keptDir, heldName(re.entry.slot).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            bytes += static_cast<std::uint64_t>(st.st_size);
    }
    return bytes;
}

// Moves every run in undone/ but `keep` (and those a redo holds locked) to the trash.
void dropOthers(int store, const std::string& storePath, int undone, const std::string& keep) {
    // Runs are tried one at a time, and one whose lock cannot be had stays where it is, since a
    // redo may be working in it.
    for (const std::string& id : runIds(undone)) {
        if (id != keep && lockRun(undone, id).valid()) moveToTrash(store, storePath, undone, id);
    }
}

}  // namespace

// Takes an undone run out of runs/: into undone/ when it can be kept for a redo, otherwise into
// the trash. Each step that fails falls back to the trash, so a true result does not tell which of
// the two happened.
bool keepForRedo(int store, const std::string& storePath, int runsDir, const std::string& id,
                 const JournalLimits& limits) {
    // Without a trash the older run kept for redo could not be let go: none is kept.
    auto trash = openStoreSub(store, "trash", true);
    if (!trash || !trash->valid()) return moveToTrash(store, storePath, runsDir, id);
    auto undone = openStoreSub(store, "undone", true);
    if (!undone || !undone->valid()) return moveToTrash(store, storePath, runsDir, id);
    // Earlier undone runs go first, so that at most the new one and any still locked remain, and
    // none of their bytes weigh in the sum below.
    dropOthers(store, storePath, undone->get(), {});
    std::uint64_t bytes = 0;
    for (const std::string& other : runIds(runsDir)) {
        if (other == id) continue;
        // A run whose settings cannot be read adds nothing to the sum and does not stop the others
        // from being counted.
        if (auto d = readRun(runsDir, other, false)) bytes += d->summary.keptBytes;
    }
    // The entries are needed here, unlike for the other runs, because redoBytes() looks up a held
    // file by each entry's slot.
    auto data = readRun(runsDir, id, true);
    UniqueFd runDir(::openat(runsDir, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_NOFOLLOW makes a symbolic link in place of the run's folder or of kept/ fail to open,
    // which then sends the run to the trash below.
    UniqueFd keptDir(runDir.valid() ? ::openat(runDir.get(), "kept", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                    : -1);
    // The limit covers the history and this run together. With a limit of 1000, others at 600 and
    // this run at 300 plus 150 held, 1050 is too much and the run is dropped; a sum of exactly
    // 1000 is still kept.
    if (!data || !keptDir.valid() || bytes + redoBytes(*data, keptDir.get()) > limits.maxKeptBytes)
        return moveToTrash(store, storePath, runsDir, id);
    // A single rename moves the whole folder, so the run is never half in each place. Both parent
    // folders are synced afterwards, as the rename changes both.
    if (::renameat(runsDir, id.c_str(), undone->get(), id.c_str()) != 0)
        return moveToTrash(store, storePath, runsDir, id);
    ::fsync(runsDir);
    ::fsync(undone->get());
    return true;
}

// Empties undone/ except for runs held locked. When the folder is missing or cannot be opened
// there is nothing to do, and no error is reported.
void dropRedo(int store, const std::string& storePath) {
    auto undone = openStoreSub(store, "undone", false);
    if (undone && undone->valid()) dropOthers(store, storePath, undone->get(), {});
}

}  // namespace journal

namespace {

using fileio::UniqueFd;
using fileio::systemReason;
using namespace journal;

// Shared by the checks made here and by the commit group's wording, so a change reads the same
// whichever of them finds it.
const char* const kChangedSinceUndo = "changed since the undo, left as it is";

commit::Wording redoWording() {
    return {kChangedSinceUndo, "cannot get the run's content to stable storage: ", "cannot put the run's content back: ",
            "the run's content was put back, but its directory could not be synced: "};
}

// The links that keep each old content for the next undo, made in the
// run's folder of kept content, and the undo log's record of each file
// rebuilt from a delta: durable before any file is renamed.
class KeptLinks : public commit::Companion {
public:
    // The three descriptors are borrowed, not owned: they must stay open until the last commit of
    // the group that uses this object.
    KeptLinks(int keptDir, int runDir, int undoLog) : keptDir_(keptDir), runDir_(runDir), undoLog_(undoLog) {}
    // Buffers one kRedone record; nothing reaches the log until write(). The fields follow the
    // order given for kRedone, and `st` must be taken after the last change to the file's size or
    // modification time, since a later undo or redo compares against it.
    void rebuilt(std::uint64_t slot, const struct stat& st) {
        Writer(kRedone)
            .u64(slot)
            .u64(static_cast<std::uint64_t>(st.st_dev))
            .u64(static_cast<std::uint64_t>(st.st_ino))
            .u64(static_cast<std::uint64_t>(st.st_size))
            .time(st.st_mtim)
            .frameInto(pending_);
    }
    // Appends all buffered records with one call. The buffer is emptied even when that fails, so
    // the same records are not appended again by a later group.
    std::string write() override {
        if (pending_.empty()) return {};
        // Set before the write, so that syncAlone() also syncs the log after a write that failed
        // part way.
        logged_ = true;
        const int err = fileio::writeAll(undoLog_, pending_);
        pending_.clear();
        return err == 0 ? std::string() : "cannot record the redo in the undo journal: " + systemReason(err);
    }
    // Syncs the undo log if anything was written to it, then the folder holding the links to old
    // contents. Failing at either step returns a reason; an empty string means both are on disk.
    std::string syncAlone() override {
        if (logged_ && ::fsync(undoLog_) != 0)
            return "cannot record the redo in the undo journal: " + systemReason(errno);
        return ::fsync(keptDir_) == 0 ? std::string()
                                      : "cannot keep the old content in the undo journal: " + systemReason(errno);
    }
    // The run's folder is the parent of both the undo log and kept/.
    int syncFd() const override { return runDir_; }
    std::string syncFailed(const std::string& reason) const override {
        return "cannot keep the old content in the undo journal: " + reason;
    }

private:
    int keptDir_;
    int runDir_;
    int undoLog_;
    std::string pending_;
    // Stays set once a write was tried, so later groups sync the log again even if they add no
    // record.
    bool logged_ = false;
};

// A directory opened once and shared by the files in it. Its status is kept for the device number,
// which tells whether a hard link from the journal can reach it.
struct OpenDir {
    std::string path;
    UniqueFd fd;
    struct stat st {};
};

// Puts the run's files back in batches. redo() checks one file and stages it, either from the held
// file or through fromDelta(); commit() renames what is staged and fills in the report. The caller
// must call commit() once more after the last redo(), or files staged since the last full group
// get no result.
class Redoer {
public:
    Redoer(RedoReport& report, int keptDir, int runDir, int undoLog)
        : links_(keptDir, runDir, undoLog), group_(redoWording(), &links_, true), report_(report), keptDir_(keptDir) {}

    // `redoneAs`: what an earlier redo rebuilt at the path, if any.
    void redo(std::size_t index, const Entry& e, const FileIdentity& undoLeft, const FileIdentity* redoneAs);
    void commit();

private:
    // The run's content rebuilt from the old one at the path and the delta.
    void fromDelta(std::size_t index, const Entry& e, const OpenDir& d, const std::string& name,
                   const FileIdentity& now);
    // Records why a file was not redone and leaves its `redone` flag alone; leftLines() later
    // prints the reason.
    void leave(std::size_t index, std::string reason) { report_.files[index].reason = std::move(reason); }

    // Declared before group_, which holds its address: members are destroyed in reverse order, so
    // the links outlive the group.
    KeptLinks links_;
    commit::CommitGroup group_;
    RedoReport& report_;
    int keptDir_;
    std::vector<OpenDir> dirs_;
    std::unordered_map<std::size_t, std::uint64_t> slots_;  // by report index
};

// Goes from cheap checks to changes: what is at the path now, whether the run's content is still
// held, whether the old content is kept for the next undo, and only then a temporary link staged
// for renaming. A file that fails a check keeps its present content.
void Redoer::redo(std::size_t index, const Entry& e, const FileIdentity& undoLeft, const FileIdentity* redoneAs) {
    // "/a/b.txt" splits into "/a" and "b.txt". For "/b.txt" the slash is at 0 and the part before
    // it would be empty, so "/" is used.
    const auto slash = e.path.find_last_of('/');
    const std::string dirPath = slash == 0 ? std::string("/") : e.path.substr(0, slash);
    const std::string name = e.path.substr(slash + 1);
    OpenDir* d = nullptr;
    for (OpenDir& o : dirs_) {
        if (o.path == dirPath) d = &o;
    }
    if (d == nullptr) {
        UniqueFd fd = fileio::openFolder(dirPath);
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return leave(index, "its directory is gone, left as it is");
            return leave(index, "cannot open its directory: " + systemReason(errno));
        }
        // Adding to the vector may move its elements, so the pointer is taken afterwards and is
        // good for this call only.
        dirs_.push_back({dirPath, std::move(fd), st});
        d = &dirs_.back();
    }
    const int dir = d->fd.get();

    struct stat st;
    // The link itself is looked at, not its target, so a symbolic link now at the path is refused
    // as not a regular file.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return leave(index, "is gone, left as it is");
        return leave(index, "cannot look at the file: " + systemReason(errno));
    }
    if (!S_ISREG(st.st_mode)) return leave(index, "is no longer a regular file, left as it is");
    FileIdentity now = fileio::identityOf(st);
    // A file rebuilt from a delta is a new file with its own inode, so it does not match the
    // entry's identity; the redo log's record is what recognises it.
    if (e.newIdentity().sameVersion(now) || (redoneAs != nullptr && redoneAs->sameVersion(now))) {
        report_.files[index].redone = true;  // redone already, by a redo that was interrupted
        return;
    }
    // Only the very file the undo left may be replaced; anything else holds later changes that
    // would be lost.
    if (!undoLeft.sameVersion(now)) return leave(index, kChangedSinceUndo);

    const std::string held = heldName(e.slot);
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name.
    UniqueFd fresh(::openat(keptDir_, held.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat fs;
    if (!fresh.valid()) {
        // Entries kept as a delta can do without a held file, since the delta leads from the old
        // content to the new one as well.
        if (errno == ENOENT && e.keptAs == KeptAs::Delta) return fromDelta(index, e, *d, name, now);
        if (errno == ENOENT) {
            // The undo keeps the run's file by a hard link, which another file system cannot hold.
            struct stat js;
            if (::fstat(keptDir_, &js) == 0 && js.st_dev != d->st.st_dev)
                return leave(index, "the undo journal is on another file system, so the undo did not keep the run's "
                                    "content; not redone");
            return leave(index, "the run's content was not kept by the undo, so it was not redone");
        }
        return leave(index, "cannot read the run's content in the undo journal: " + systemReason(errno));
    }
    // The held file must still have the device, inode, size and modification time the run recorded
    // for it.
    if (::fstat(fresh.get(), &fs) != 0 || !S_ISREG(fs.st_mode) || !e.newIdentity().sameVersion(fileio::identityOf(fs)))
        return leave(index, "the run's content in the undo journal was changed, so it was not redone");
    // The content goes back by a hard link, which cannot cross file systems.
    if (fs.st_dev != d->st.st_dev)
        return leave(index, "its directory is now on another file system than the undo journal, left as it is");

    // The next undo needs the old content: a link to the file undo put back
    // where the run kept it so (its copy, where it was copied, is still there).
    const std::string slotName = std::to_string(e.slot);
    // An existing kept file is used as it is. When it is missing, only an entry kept as a link can
    // get it back, and only if the file at the path is the very old file; otherwise the next undo
    // would have nothing to restore.
    struct stat ks;
    if (::fstatat(keptDir_, slotName.c_str(), &ks, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return leave(index, "cannot keep its old content in the undo journal: " + systemReason(errno));
        if (e.keptAs != KeptAs::Link || !e.oldIdentity().sameVersion(now) ||
            ::linkat(dir, name.c_str(), keptDir_, slotName.c_str(), 0) != 0)
            return leave(index, "its old content could not be kept for another undo, so it was not redone");
        // The link was made by name, and the name may have come to mean another file since it was
        // checked. The linked file is therefore checked itself, and the link removed if it is the
        // wrong one.
        if (::fstatat(keptDir_, slotName.c_str(), &ks, AT_SYMLINK_NOFOLLOW) != 0 ||
            !e.oldIdentity().sameVersion(fileio::identityOf(ks))) {
            ::unlinkat(keptDir_, slotName.c_str(), 0);
            return leave(index, kChangedSinceUndo);
        }
        // The link changed the file's status: this is what must be there.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) now = fileio::identityOf(st);
    }

    commit::Staged s;
    // The tag comes back with the group's result, where commit() uses it as the index into the
    // report.
    s.tag = index;
    s.name = name;
    s.expected = now;
    s.needsCompanion = true;
    bool made = false;
    // Only a name already taken is worth another try. Any other error ends the loop, and errno
    // still holds it for the message below.
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        s.tempName = fileio::tempName(name);
        if (::linkat(keptDir_, held.c_str(), dir, s.tempName.c_str(), 0) == 0)
            made = true;
        else if (errno != EEXIST)
            break;
    }
    if (!made) return leave(index, "cannot put the run's content back: " + systemReason(errno));
    fileio::TempFile temp(dir, s.tempName,
                          UniqueFd(::openat(dir, s.tempName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
    if (!temp.fd.valid()) {
        // Saved first, because removing the temporary file may change errno.
        const int err = errno;
        (void)temp.remove();
        return leave(index, "cannot put the run's content back: " + systemReason(err));
    }
    // The group gets a descriptor of its own, since commit() closes those in dirs_.
    UniqueFd dirFd(::dup(dir));
    if (!dirFd.valid()) {
        const int err = errno;
        (void)temp.remove();
        return leave(index, "cannot put the run's content back: " + systemReason(err));
    }
    // Lets commit() work out the held file's name from the tag.
    slots_[index] = e.slot;
    s.tempFd = std::move(temp.fd);
    temp.release();  // the group's from here on
    group_.add(std::move(s), std::move(dirFd), d->st);
    // Must stay the last step: commit() empties dirs_, after which `d` points at nothing.
    if (group_.full()) commit();
}

// Rebuilds the run's content in a temporary file from the delta and the file now at the path, then
// stages it as redo() does. The delta stays in kept/ under the slot's plain name, so the next undo
// still has it.
void Redoer::fromDelta(std::size_t index, const Entry& e, const OpenDir& d, const std::string& name,
                       const FileIdentity& now) {
    const char* const changedDelta = "the run's content in the undo journal was changed, so it was not redone";
    const int dir = d.fd.get();
    UniqueFd kept(::openat(keptDir_, std::to_string(e.slot).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!kept.valid()) {
        if (errno == ENOENT) return leave(index, "the run's content was not kept by the undo, so it was not redone");
        return leave(index, "cannot read the run's content in the undo journal: " + systemReason(errno));
    }
    DeltaFile delta;
    // EBADMSG means the delta's bytes do not make sense, which is reported as a changed journal;
    // other codes are reported as read errors.
    if (const int err = readDelta(kept.get(), delta); err != 0) {
        if (err == EBADMSG) return leave(index, changedDelta);
        return leave(index, "cannot read the run's content in the undo journal: " + systemReason(err));
    }
    // A well-formed delta that belongs to other content is refused here, before a temporary file
    // is made.
    if (delta.header.oldSize != e.oldSize || delta.header.newSize != e.newSize || delta.header.oldChecksum != e.checksum)
        return leave(index, changedDelta);
    UniqueFd current(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat cs;
    if (!current.valid() || ::fstat(current.get(), &cs) != 0)
        return leave(index, "cannot read the file: " + systemReason(errno));
    // The file is opened by name after redo() looked at it, so the open file is compared again: it
    // is the base the delta is applied to.
    if (!S_ISREG(cs.st_mode) || !now.sameVersion(fileio::identityOf(cs))) return leave(index, kChangedSinceUndo);
    // Made in the target's own directory, so that it can be renamed over the file.
    auto created = fileio::createTemp(dir, name);
    if (!created) return leave(index, created.error().message);
    fileio::TempFile temp = std::move(created.value());
    Rebuilt got;
    int err = rebuild(delta, kept.get(), current.get(), temp.fd.get(), Toward::New, got);
    // From here a temporary file exists, so each failure goes through this helper, which removes
    // it before noting the reason.
    const auto fail = [&](std::string why) {
        (void)temp.remove();
        leave(index, std::move(why));
    };
    // When the starting content matched but the result did not, the delta is at fault, not the
    // user's file.
    if (err == EBADMSG || (err == 0 && got.fromMatches && !got.resultMatches)) return fail(changedDelta);
    // Here the starting content is at fault: it is not what the delta was made from, even though
    // size and modification time agreed.
    if (err == ENODATA || (err == 0 && !got.fromMatches))
        return fail("changed since the undo (its checksum differs from what the undo put back), left as it is");
    if (err != 0) return fail("cannot put the run's content back: " + systemReason(err));
    // The run's file had the old one's owner, mode, ACL and attributes, and its own modification time.
    (void)fileio::giveOwnerAndMode(temp.fd.get(), cs);
    (void)filemeta::copyFileMetadata(current.get(), temp.fd.get());
    // The access time comes from the file being replaced, the modification time from the run's
    // entry.
    const timespec times[2] = {cs.st_atim, e.newMtime};
    struct stat ts;
    // The status is read after the times are set, so the identity logged below is the one the file
    // will have at its path.
    if (::futimens(temp.fd.get(), times) != 0 || ::fstat(temp.fd.get(), &ts) != 0)
        return fail("cannot put the run's content back: " + systemReason(errno));
    UniqueFd dirFd(::dup(dir));
    if (!dirFd.valid()) return fail("cannot put the run's content back: " + systemReason(errno));
    // Recorded before the file is handed to the group. Were it renamed with no record on disk, the
    // next undo would find an inode it does not know and take the file for someone else's change.
    links_.rebuilt(e.slot, ts);
    commit::Staged s;
    s.tag = index;
    s.name = name;
    s.expected = now;
    s.needsCompanion = true;
    s.tempName = temp.name;
    // Set on this path alone: here new data was written, while redo() just links a file that
    // already exists.
    s.bytes = e.newSize;
    slots_[index] = e.slot;
    s.tempFd = std::move(temp.fd);
    temp.release();  // the group's from here on
    group_.add(std::move(s), std::move(dirFd), d.st);
    if (group_.full()) commit();
}

// Finishes what is staged and turns each result into a report line: redone, or left with the
// group's reason.
void Redoer::commit() {
    for (const commit::Committed& c : group_.commit()) {
        if (c.renamed && c.error.empty()) {
            // Counts as redone only when the rename went through without an error. An entry
            // rebuilt from a delta has no held file, so the removal that follows finds nothing and
            // its result is not looked at.
            report_.files[c.tag].redone = true;
            // The run's file is at its path again; the next undo links it anew.
            ::unlinkat(keptDir_, heldName(slots_[c.tag]).c_str(), 0);
        } else {
            leave(c.tag, c.error);
        }
    }
    // Closes the cached directories, so that they do not pile up over a long run; the next redo()
    // opens what it needs again.
    dirs_.clear();
}

}  // namespace

std::size_t RedoReport::redoneCount() const {
    return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const RedoFileReport& f) { return f.redone; }));
}

// One line for each file not redone, as in "/a/b.txt: is gone, left as it is", in the order of the
// run's entries.
std::vector<std::string> RedoReport::leftLines() const {
    std::vector<std::string> lines;
    for (const RedoFileReport& f : files) {
        if (!f.redone) lines.push_back(f.path + ": " + f.reason);
    }
    return lines;
}

// Finds the run a redo would take, without locking or changing anything. A missing store, a
// missing undone/ or an empty one all give kNoRunToRedo, while a run that is there but unreadable
// gives an error that names it.
Result<RunSummary> Journal::redoCandidate() const {
    if (dir_.empty()) return Error{kNoRunToRedo};
    auto store = openStore(dir_, false);
    if (!store) return store.error();
    if (!store->valid()) return Error{kNoRunToRedo};
    auto undone = openStoreSub(store->get(), "undone", false);
    if (!undone) return Error{"cannot read the undo journal in " + dir_ + ": " + undone.error().message};
    if (!undone->valid()) return Error{kNoRunToRedo};
    const std::vector<std::string> ids = runIds(undone->get());
    if (ids.empty()) return Error{kNoRunToRedo};
    // Ids are sorted oldest first, so the last is the newest. Its entries are not read, as the
    // summary is enough here.
    auto data = readRun(undone->get(), ids.back(), false);
    if (!data)
        return Error{"the undone run in the undo journal (" + ids.back() + ") cannot be read, so nothing was redone: " +
                     data.error().message};
    return std::move(data->summary);
}

// Picks the run, locks it, reads it again, moves it back into runs/, redoes its files, and lastly
// logs the ones left. Errors are returned only before that move; afterwards each file's outcome is
// in the report.
Result<RedoReport> Journal::redoLast() {
    // An undo in this process may still be removing, in the background, the
    // names in the run's folder it let go of; the redo makes those names again.
    releaser::wait();
    auto candidate = redoCandidate();
    if (!candidate) return candidate.error();
    // A reference into `candidate`, which therefore has to live as long as the id is used.
    const std::string& id = candidate->id;
    auto store = openStore(dir_, false);
    if (!store) return store.error();
    auto undoneDir = openStoreSub(store->get(), "undone", false);
    auto runsDir = openStoreSub(store->get(), "runs", true);
    if (!undoneDir || !undoneDir->valid()) return Error{kNoRunToRedo};
    if (!runsDir) return Error{"cannot write to the undo journal: " + runsDir.error().message};
    const UniqueFd undone = std::move(undoneDir.value());
    const UniqueFd runs = std::move(runsDir.value());
    int err = 0;
    // The candidate was chosen without a lock, so another process may have taken it since; ENOENT
    // is then simply no run to redo.
    auto openedRun = openOwn(undone.get(), id.c_str(), true, "the run's folder", &err);
    if (!openedRun) return err == ENOENT ? Error{kNoRunToRedo} : openedRun.error();
    const UniqueFd runDir = std::move(openedRun.value());
    auto openedLock = openOwn(runDir.get(), "run", false, "the run's settings file", &err);
    if (!openedLock) return err == ENOENT ? Error{kNoRunToRedo} : openedLock.error();
    // The lock lasts as long as this descriptor, which is to the end of the function, so it covers
    // the log records and the clean-up too.
    const UniqueFd lock = std::move(openedLock.value());
    // Does not wait: a lock held elsewhere fails at once.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return Error{"the run is being redone or undone in another window or process"};
    // Still the one kept for redo, now that it is ours.
    if (::faccessat(undone.get(), id.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) return Error{kNoRunToRedo};
    // Read anew under the lock and from the folder already open, as what redoCandidate() saw may
    // be out of date and had no entries.
    auto data = readRunIn(runDir.get(), id, true);
    if (!data) return data.error();
    auto kept = openOwn(runDir.get(), "kept", true, "the run's folder of old contents", &err);
    if (!kept) return err == ENOENT ? Error{"the undone run keeps no content to redo"} : kept.error();
    const UniqueFd keptDir = std::move(kept.value());
    // Opened for appending and without O_CREAT: the undo's own records must already be there, and
    // the new ones go after them.
    UniqueFd undoLog(::openat(runDir.get(), "undo", O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat us;
    if (!undoLog.valid() || ::fstat(undoLog.get(), &us) != 0 || !S_ISREG(us.st_mode) || !notOwnReason(us).empty())
        return Error{"cannot write to the undo journal: the run's undo log cannot be written"};

    // Back into the history before any file changes: whatever a crash
    // leaves, the run's undo then takes back.
    if (::renameat(undone.get(), id.c_str(), runs.get(), id.c_str()) != 0)
        return Error{"cannot put the run back into the undo journal's history: " + systemReason(errno)};
    ::fsync(undone.get());
    ::fsync(runs.get());

    RedoReport report;
    report.run = data->summary;
    report.backInHistory = true;
    // One report line per entry, with the same index; that index is also the tag of a staged file.
    report.files.resize(data->entries.size());
    {
        // The inner scope ends the redoer, with its borrowed descriptors and group, before the log
        // is written to directly below.
        Redoer redoer(report, keptDir.get(), runDir.get(), undoLog.get());
        for (std::size_t i = 0; i < data->entries.size(); ++i) {
            const ReadEntry& re = data->entries[i];
            RedoFileReport& r = report.files[i];
            r.path = re.entry.path;
            if (re.damaged) {
                r.reason = "its entry in the undo journal is damaged, so it was not redone";
                continue;
            }
            // The undo's record says which file it put at the path. Without one, or with the slot
            // released, there is nothing to compare against or nothing kept to redo from.
            const auto it = data->restored.find(re.entry.slot);
            if (data->released.count(re.entry.slot) != 0 || it == data->restored.end()) {
                r.reason = "the run's content was not kept by the undo, so it was not redone";
                continue;
            }
            const auto redone = data->redone.find(re.entry.slot);
            redoer.redo(i, re.entry, it->second, redone == data->redone.end() ? nullptr : &redone->second);
        }
        // Handles the last group, which may not be full; the `redone` flags read below are final
        // only after this.
        redoer.commit();
    }
    // Files left stay as the undo put them: recorded so, their old content
    // let go, so that the next undo takes back only what was redone.
    std::string records;
    std::vector<std::uint64_t> slots;
    for (std::size_t i = 0; i < data->entries.size(); ++i) {
        const ReadEntry& re = data->entries[i];
        // Redone files keep their old content for the next undo, a damaged entry's slot cannot be
        // relied on, and a released slot already has its record.
        if (report.files[i].redone || re.damaged || data->released.count(re.entry.slot) != 0) continue;
        Writer(kReleased).u64(re.entry.slot).u64(re.entry.keptSize).u64(re.entry.replacements).frameInto(records);
        slots.push_back(re.entry.slot);
    }
    // The kept content is deleted only once the records are on disk. In the other order, a crash
    // could leave slots with no old content and nothing in the log to say why. If the write or
    // sync fails, the content stays.
    if (!records.empty() && fileio::writeAll(undoLog.get(), records) == 0 && ::fsync(undoLog.get()) == 0) {
        for (const std::uint64_t slot : slots) {
            ::unlinkat(keptDir.get(), std::to_string(slot).c_str(), 0);
            ::unlinkat(keptDir.get(), heldName(slot).c_str(), 0);
        }
    }
    // Nothing redone: there is nothing of the run to undo again.
    if (report.redoneCount() == 0 && moveToTrash(store->get(), dir_, runs.get(), id)) report.backInHistory = false;
    return report;
}

}  // namespace tressel
