// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/checksum.h"
#include "base/ordered_pool.h"
#include "io/commit_group.h"
#include "io/file_io.h"
#include "io/file_metadata.h"
#include "io/releaser.h"
#include "io/temp_registry.h"
#include "journal/journal_delta.h"
#include "journal/journal_format.h"
#include "journal/journal_redo.h"
#include "journal/journal_store.h"
#include "tressel/journal.h"

namespace tressel {

namespace {

using fileio::UniqueFd;
using fileio::systemReason;
using namespace journal;

const char* const kChanged = "changed since the run, left as it is";
// A file the run wrote whose bytes changed, its size and times kept: what
// an undo from a delta finds by the new content's checksum.
const char* const kChangedContent =
    "changed since the run (its checksum differs from what the run wrote), left as it is";

// Entries prepared ahead: a whole group's worth, so that the workers prepare
// the next group while this thread commits the last; each holds its
// temporary file open, so no more than the descriptors allow.
constexpr std::size_t kMostAhead = 1024;

commit::Wording undoWording() {
    return {kChanged, "cannot get the old content to stable storage: ", "cannot put the old content back: ",
            "the old content was put back, but its directory could not be synced: "};
}

// The undo log: what undo put at each path, durable before the rename that
// puts it there, so that an interrupted undo can tell its own work.
class UndoLog : public commit::Companion {
public:
    UndoLog(int fd, int runDir) : fd_(fd), runDir_(runDir) {}
    void add(std::uint64_t slot, const struct stat& back) {
        Writer(kRestored)
            .u64(slot)
            .u64(static_cast<std::uint64_t>(back.st_dev))
            .u64(static_cast<std::uint64_t>(back.st_ino))
            .u64(static_cast<std::uint64_t>(back.st_size))
            .time(back.st_mtim)
            .frameInto(pending_);
    }
    std::string write() override {
        const int err = fileio::writeAll(fd_, pending_);
        pending_.clear();
        return err == 0 ? std::string() : "cannot record the undo in the undo journal: " + systemReason(err);
    }
    std::string syncAlone() override {
        return ::fsync(fd_) == 0 ? std::string()
                                 : "cannot record the undo in the undo journal: " + systemReason(errno);
    }
    int syncFd() const override { return runDir_; }
    std::string syncFailed(const std::string& reason) const override {
        return "cannot get the old content to stable storage: " + reason;
    }

private:
    int fd_;
    int runDir_;
    std::string pending_;
};

// What undo knows of a file waiting in the group, by report index.
struct WaitingRestore {
    std::uint64_t slot = 0;
    bool linkedBack = false;  // the journal's own link to the old file was linked there
    std::string ownerProblem;  // why the owner, group or mode could not be given
    std::string timesProblem;  // why the times could not be given
    std::string restoredBut;   // what of the old file will not be back
};

bool inGroup(gid_t gid) {
    if (gid == ::getegid()) return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The mode to restore: the entry's, less any set-user-ID or set-group-ID
// bit that the journal's owner (the effective user: see openStore) could
// not have given that file itself.
mode_t permittedMode(const Entry& e) {
    mode_t mode = static_cast<mode_t>(e.mode);
    const uid_t me = ::geteuid();
    if (me == 0) return mode;
    if (e.uid != me) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (!inGroup(static_cast<gid_t>(e.gid))) mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

// What of the old file's owner, group and mode the restored file `got` does
// not have, in words; empty when it has them all. `timesProblem`, when set,
// is why its times could not be given: what of them is missing is added.
std::string notPutBack(const Entry& e, const struct stat& got, const std::string& problem,
                       const std::string& timesProblem) {
    std::string missing;
    auto add = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
    if (got.st_uid != e.uid) add("its owner (uid " + std::to_string(e.uid) + ")");
    if (got.st_gid != e.gid) add("its group (gid " + std::to_string(e.gid) + ")");
    if ((got.st_mode & 07777) != (e.mode & 07777)) {
        char octal[16];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(e.mode & 07777));
        add(std::string("its permissions (") + octal + ")");
    }
    std::string text;
    if (!missing.empty()) {
        text = missing + " could not be put back";
        if (!problem.empty()) text += " (" + problem + ")";
    }
    if (!timesProblem.empty()) {
        const bool atime = !sameTime(got.st_atim, e.atime), mtime = !sameTime(got.st_mtim, e.mtime);
        if (atime || mtime) {
            const char* which = atime && mtime ? "its access and modification times"
                                : atime        ? "its access time"
                                               : "its modification time";
            text += (text.empty() ? "" : "; ") + std::string(which) + " could not be put back (" + timesProblem + ")";
        }
    }
    return text;
}

// Setting a file's times is the owner's (or root's) right alone: a user who
// could rewrite another's file, and so undo its rewrite, may lack it.
bool notTheOwnersRight(int err) { return err == EPERM || err == EACCES; }

// Copies the ACL and extended attributes of the run's file `name` in `dir`
// (when it is still `expected`) to `toFd`.
filemeta::MetadataCopy copyMetadataFromRun(int dir, const std::string& name, const FileIdentity& expected, int toFd) {
    const auto unread = [](int err) {
        filemeta::MetadataCopy none;
        none.notKept.push_back({"the access control list and extended attributes", {}, systemReason(err)});
        return none;
    };
    // Looked at before it is opened for reading, so that nothing swapped in
    // (a FIFO, a device) is ever opened.
    UniqueFd where(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!where.valid() || ::fstat(where.get(), &st) != 0) return unread(errno);
    // Another file there now fails the commit anyway.
    if (!S_ISREG(st.st_mode) || !expected.sameVersion(fileio::identityOf(st))) return {};
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", where.get());
    UniqueFd from(::open(proc, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!from.valid()) return unread(errno);
    return filemeta::copyFileMetadata(from.get(), toFd);
}

// Why a file was left as it is, for what becomes of the run.
enum class Left {
    ForGood,  // its kept content is gone or changed: no later undo can do more
    Waiting,  // the path does not hold the run's file now; it may again, so its kept content stays
    Retry,    // the system refused something another attempt might not meet
};

// What the files left mean for the run: it stays while any of them may
// still be put back.
struct LeftFlags {
    bool retryable = false;
    bool waiting = false;
};

// A folder files are put back into, opened by a worker and shared by the
// entries it prepares there until the next group.
struct RestoreDir {
    std::string path;
    UniqueFd fd;
    struct stat st {};
    std::uint64_t generation = 0;  // the group it was opened in
};

// One entry as a worker left it, for the undo's thread to take up in list order.
struct PreparedRestore {
    enum class State { Untouched, Back, Left, Staged };
    State state = State::Untouched;
    std::string reason;  // when Left
    Left why = Left::Retry;
    std::shared_ptr<const RestoreDir> dir;  // before temp: it outlives the temporary file
    fileio::TempFile temp;                  // the old content, when Staged
    commit::Staged s;
    WaitingRestore w;
    struct stat ts {};  // the temporary file's status, for the undo log

    void leave(std::string text, Left reasonWhy) {
        state = State::Left;
        reason = std::move(text);
        why = reasonWhy;
    }
};

// An undo's reports by index: all kept in the report, or, passed on, just
// those not final yet. What releaseRestored needs of each entry stays.
class Reports {
public:
    enum : std::uint8_t { kRestored = 1, kRestoredEarlier = 2 };

    Reports(UndoReport& report, const UndoOptions& options, std::size_t entries)
        : report_(report), options_(options), outcomes_(entries, 0) {
        if (!options_.keepReports) report_.streamed.emplace();
    }
    UndoFileReport& operator[](std::size_t index) {
        if (options_.keepReports) {
            if (report_.files.size() <= index) report_.files.resize(index + 1);
            return report_.files[index];
        }
        while (first_ + pending_.size() <= index) pending_.emplace_back();
        return pending_[index - first_];
    }
    // Every report before `end` is final: each not passed on yet is, in order.
    void passUpTo(std::size_t end) {
        for (; passed_ < end; ++passed_) {
            UndoFileReport& f = (*this)[passed_];
            if (passed_ < outcomes_.size())
                outcomes_[passed_] = static_cast<std::uint8_t>((f.restored ? kRestored : 0) |
                                                               (f.restoredEarlier ? kRestoredEarlier : 0));
            if (options_.onFile) options_.onFile(f);
            if (options_.keepReports) continue;
            UndoCounts& c = *report_.streamed;
            ++c.reports;
            c.files += f.journalPart ? 0 : 1;
            c.restored += f.restored ? 1 : 0;
            c.restoredEarlier += f.restoredEarlier ? 1 : 0;
            c.journalParts += f.journalPart ? 1 : 0;
            pending_.pop_front();
            ++first_;
        }
    }
    // By entry, once passed on: kRestored, kRestoredEarlier.
    const std::vector<std::uint8_t>& outcomes() const { return outcomes_; }

private:
    UndoReport& report_;
    const UndoOptions& options_;
    std::vector<std::uint8_t> outcomes_;
    std::deque<UndoFileReport> pending_;  // from index first_ on
    std::size_t first_ = 0;
    std::size_t passed_ = 0;
};

// Puts a run's files back through one commit group, the way a run writes
// them: the old content goes to a temporary file (or link) beside each path,
// which is made durable together with the undo log's record of it, then
// renamed over the path if the path still holds the run's file. Workers
// prepare the entries ahead (prepare); the undo's thread takes them up in
// list order (stage) and commits the groups.
class Restorer {
public:
    Restorer(Reports& report, int keptDir, int undoLog, int runDir, LeftFlags& left, std::size_t workers)
        : log_(undoLog, runDir), group_(undoWording(), &log_, true), report_(report), keptDir_(keptDir),
          left_(left), lastDir_(std::max<std::size_t>(workers, 1)) {}

    // Everything of entry `index` up to its temporary file with the old
    // content, into `out`; touches nothing of the report. Safe on several
    // workers at once, each with its own `worker`.
    // `redoneAs`: the file a redo rebuilt from the entry's delta, which
    // stands for the run's own.
    void prepare(const Entry& e, const std::optional<FileIdentity>& restoredBefore,
                 const std::optional<FileIdentity>& redoneAs, std::size_t worker, PreparedRestore& out);
    // Takes up entry `index` as prepared, in list order.
    void stage(std::size_t index, std::uint64_t slot, PreparedRestore& p);
    void commit();
    // Nothing waits in the group: every entry taken up is final.
    bool idle() const { return waiting_.empty(); }

private:
    void leave(std::size_t index, std::uint64_t slot, std::string reason, Left why) {
        report_[index].reason = std::move(reason);
        if (why == Left::Retry) left_.retryable = true;
        // A file whose kept content is gone can never be put back: it keeps no run.
        if (why == Left::Waiting && keptExists(slot)) left_.waiting = true;
    }
    bool keptExists(std::uint64_t slot) const {
        struct stat st;
        return ::fstatat(keptDir_, std::to_string(slot).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }
    // The directory `path`, opened at most once per worker and group; null
    // (with `out` left) when it cannot be.
    std::shared_ptr<const RestoreDir> dirFor(const std::string& path, std::size_t worker, PreparedRestore& out);

    UndoLog log_;
    commit::CommitGroup group_;
    Reports& report_;
    int keptDir_;
    LeftFlags& left_;
    std::vector<std::shared_ptr<const RestoreDir>> lastDir_;  // by worker
    std::atomic<std::uint64_t> generation_{0};                // groups committed
    std::unordered_map<std::size_t, WaitingRestore> waiting_;
};

std::shared_ptr<const RestoreDir> Restorer::dirFor(const std::string& path, std::size_t worker,
                                                   PreparedRestore& out) {
    std::shared_ptr<const RestoreDir>& last = lastDir_[worker];
    const std::uint64_t generation = generation_.load(std::memory_order_relaxed);
    if (last && last->path == path && last->generation == generation) return last;
    auto d = std::make_shared<RestoreDir>();
    d->fd = fileio::openFolder(path);
    if (!d->fd.valid()) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            out.leave("its directory is gone, left as it is", Left::Waiting);
        else
            out.leave("cannot open its directory: " + systemReason(err), Left::Retry);
        return nullptr;
    }
    if (::fstat(d->fd.get(), &d->st) != 0) {
        out.leave("cannot open its directory: " + systemReason(errno), Left::Retry);
        return nullptr;
    }
    d->path = path;
    d->generation = generation;
    last = std::move(d);
    return last;
}

void Restorer::prepare(const Entry& e, const std::optional<FileIdentity>& restoredBefore,
                       const std::optional<FileIdentity>& redoneAs, std::size_t worker, PreparedRestore& out) {
    const auto slash = e.path.find_last_of('/');
    const std::string dirPath = slash == 0 ? std::string("/") : e.path.substr(0, slash);
    const std::string name = e.path.substr(slash + 1);
    out.dir = dirFor(dirPath, worker, out);
    if (!out.dir) return;
    const int dir = out.dir->fd.get();
    const struct stat& dirStat = out.dir->st;
    // Why a temporary file could not be removed, said with the reason the file was left.
    std::string tempLeft;
    const auto leave = [&](std::string reason, Left why) { out.leave(std::move(reason) + tempLeft, why); };

    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            leave("is gone, left as it is", Left::Waiting);
        else
            leave("cannot look at the file: " + systemReason(errno), Left::Retry);
        return;
    }
    if (S_ISDIR(st.st_mode)) return leave("is now a directory, left as it is", Left::Waiting);
    if (S_ISLNK(st.st_mode)) return leave("is now a symbolic link, left as it is", Left::Waiting);
    if (!S_ISREG(st.st_mode)) return leave("is no longer a regular file, left as it is", Left::Waiting);
    FileIdentity now = fileio::identityOf(st);
    // Put back by an earlier, interrupted undo, or never replaced (the run
    // was stopped between keeping the old file and its rename).
    const bool backAlready = (restoredBefore && restoredBefore->sameVersion(now)) || e.oldIdentity().sameVersion(now);
    if (backAlready) {
        out.state = PreparedRestore::State::Back;
        return;
    }
    const FileIdentity runFile = redoneAs && redoneAs->sameVersion(now) ? *redoneAs : e.newIdentity();
    if (!runFile.sameVersion(now)) return leave(kChanged, Left::Waiting);

    const std::string slotName = std::to_string(e.slot);
    UniqueFd kept(::openat(keptDir_, slotName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat ks;
    if (!kept.valid()) {
        if (errno == ENOENT)
            return leave("its old content is missing from the undo journal, so it was not restored", Left::ForGood);
        return leave("cannot read its old content in the undo journal: " + systemReason(errno), Left::Retry);
    }
    if (::fstat(kept.get(), &ks) != 0)
        return leave("cannot read its old content in the undo journal: " + systemReason(errno), Left::Retry);
    const bool delta = e.keptAs == KeptAs::Delta;
    if (!S_ISREG(ks.st_mode) || static_cast<std::uint64_t>(ks.st_size) != (delta ? e.keptSize : e.oldSize) ||
        !sameTime(ks.st_mtim, e.mtime) ||
        (e.keptAs == KeptAs::Link && (ks.st_ino != e.oldIno || ks.st_dev != e.oldDev)))
        return leave("its old content in the undo journal was changed, so it was not restored", Left::ForGood);
    // A delta's own checks: its header and table now, its bytes as the old
    // content is rebuilt.
    DeltaFile deltaFile;
    if (delta) {
        const int err = readDelta(kept.get(), deltaFile);
        if (err == EBADMSG || (err == 0 && (deltaFile.header.oldSize != e.oldSize ||
                                            deltaFile.header.newSize != e.newSize ||
                                            deltaFile.header.oldChecksum != e.checksum)))
            return leave("its old content in the undo journal was changed, so it was not restored", Left::ForGood);
        if (err != 0)
            return leave("cannot read its old content in the undo journal: " + systemReason(err), Left::Retry);
    }
    // Size and times can be kept while the bytes change in place.
    if (e.hasChecksum && !delta) {
        std::uint32_t sum = 0;
        if (const int err = checksum::crc32cOfFile(kept.get(), e.oldSize, sum); err != 0)
            return leave("cannot read its old content in the undo journal: " + systemReason(err), Left::Retry);
        if (sum != e.checksum)
            return leave("its old content in the undo journal was changed, so it was not restored", Left::ForGood);
    }

    struct stat want {};
    want.st_mode = permittedMode(e);
    want.st_uid = e.uid;
    want.st_gid = e.gid;
    const timespec times[2] = {e.atime, e.mtime};

    // The run's file is linked into the journal first, so that the rename
    // does not free its blocks while the undo waits; that link is removed in
    // the background once the old content is back. (Held open instead, the
    // file would be freed by its last close, which on ext4 costs far more
    // than an unlink: the file goes on and off the orphan list.)
    const std::string heldName = slotName + ".new";
    // One left by an interrupted undo is replaced; the journal's folder is
    // shared by every worker, so it is not touched when there is none.
    bool held = ::linkat(dir, name.c_str(), keptDir_, heldName.c_str(), 0) == 0;
    if (!held && errno == EEXIST && ::unlinkat(keptDir_, heldName.c_str(), 0) == 0)
        held = ::linkat(dir, name.c_str(), keptDir_, heldName.c_str(), 0) == 0;
    if (held) {
        struct stat hs;
        if (::fstatat(keptDir_, heldName.c_str(), &hs, AT_SYMLINK_NOFOLLOW) != 0 ||
            !runFile.sameVersion(fileio::identityOf(hs))) {
            ::unlinkat(keptDir_, heldName.c_str(), 0);
            return leave(kChanged, Left::Waiting);
        }
        // The link changed the file's status: this is what must be there.
        now = fileio::identityOf(hs);
    }

    commit::Staged& s = out.s;
    s.name = name;
    s.expected = now;
    s.needsCompanion = true;
    WaitingRestore& w = out.w;
    w.slot = e.slot;
    fileio::TempFile& temp = out.temp;
    auto removeTemp = [&] {
        if (auto removed = temp.remove(); !removed)
            tempLeft = "; the temporary file " + removed.error().path + " could not be removed: " +
                       removed.error().message;
    };
    // Times the user may not set (another user's file) are said, not fatal.
    const auto giveTimes = [&](std::string& why) {
        if (::futimens(temp.fd.get(), times) == 0) return;
        if (notTheOwnersRight(errno))
            w.timesProblem = systemReason(errno);
        else
            why = "cannot give the old content its times: " + systemReason(errno);
    };
    filemeta::MetadataCopy meta;
    bool made = false;
    if (e.keptAs == KeptAs::Link && ks.st_dev == dirStat.st_dev) {
        // The old file itself goes back: no copy.
        for (int attempt = 0; attempt < 100 && !made; ++attempt) {
            s.tempName = fileio::tempName(name);
            if (::linkat(keptDir_, slotName.c_str(), dir, s.tempName.c_str(), 0) == 0)
                made = true;
            else if (errno != EEXIST)
                break;
        }
        if (made) {
            w.linkedBack = true;
            UniqueFd opened(::openat(dir, s.tempName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            const int openErr = errno;
            temp = fileio::TempFile(dir, s.tempName, std::move(opened));
            std::string why;
            if (!temp.fd.valid()) {
                why = "cannot put the old content back: " + systemReason(openErr);
            } else if (ks.st_uid != e.uid || ks.st_gid != e.gid || (ks.st_mode & 07777) != (want.st_mode & 07777)) {
                if (auto given = fileio::giveOwnerAndMode(temp.fd.get(), want); !given)
                    w.ownerProblem = given.error().message;
            }
            if (why.empty() && !sameTime(ks.st_atim, e.atime)) giveTimes(why);
            if (!why.empty()) {
                removeTemp();
                return leave(std::move(why), Left::Retry);
            }
        }
    }
    if (!made) {
        auto created = fileio::createTemp(dir, name);
        if (!created) return leave(created.error().message, Left::Retry);
        temp = std::move(created.value());
        s.tempName = temp.name;
        std::string why;
        if (delta) {
            // The old content from the run's file at the path and the delta.
            UniqueFd current(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat cs;
            if (!current.valid() || ::fstat(current.get(), &cs) != 0) {
                const int err = errno;
                removeTemp();
                if (err == ENOENT) return leave("is gone, left as it is", Left::Waiting);
                return leave("cannot read the file: " + systemReason(err), Left::Retry);
            }
            if (!S_ISREG(cs.st_mode) || !now.sameVersion(fileio::identityOf(cs))) {
                removeTemp();
                if (held) ::unlinkat(keptDir_, heldName.c_str(), 0);
                return leave(kChanged, Left::Waiting);
            }
            Rebuilt got;
            const int err = rebuild(deltaFile, kept.get(), current.get(), temp.fd.get(), Toward::Old, got);
            if (err == EBADMSG || (err == 0 && got.fromMatches && !got.resultMatches)) {
                removeTemp();
                return leave("its old content in the undo journal was changed, so it was not restored", Left::ForGood);
            }
            if (err == ENODATA || (err == 0 && !got.fromMatches)) {
                removeTemp();
                if (held) ::unlinkat(keptDir_, heldName.c_str(), 0);
                return leave(kChangedContent, Left::Waiting);
            }
            if (err != 0) why = "cannot write the old content: " + systemReason(err);
        } else if (auto copied = fileio::copyContent(kept.get(), temp.fd.get(), e.oldSize); !copied) {
            why = "cannot write the old content: " + copied.error().message;
        }
        if (why.empty()) {
            if (auto given = fileio::giveOwnerAndMode(temp.fd.get(), want); !given)
                w.ownerProblem = given.error().message;
        }
        // The run gave its file the old one's ACL and attributes; a kept copy has none.
        if (why.empty()) meta = copyMetadataFromRun(dir, name, now, temp.fd.get());
        if (why.empty()) giveTimes(why);
        if (!why.empty()) {
            removeTemp();
            return leave(std::move(why), Left::Retry);
        }
        s.bytes = e.oldSize;
    }
    if (::fstat(temp.fd.get(), &out.ts) != 0) {
        const int err = errno;
        removeTemp();
        return leave("cannot put the old content back: " + systemReason(err), Left::Retry);
    }
    w.restoredBut = notPutBack(e, out.ts, w.ownerProblem, w.timesProblem);
    if (const std::string lacking = meta.text("put back"); !lacking.empty())
        w.restoredBut += (w.restoredBut.empty() ? "" : "; ") + lacking;
    out.state = PreparedRestore::State::Staged;
}

void Restorer::stage(std::size_t index, std::uint64_t slot, PreparedRestore& p) {
    switch (p.state) {
    case PreparedRestore::State::Untouched:
        return;
    case PreparedRestore::State::Back:
        report_[index].restored = true;
        return;
    case PreparedRestore::State::Left:
        return leave(index, slot, std::move(p.reason), p.why);
    case PreparedRestore::State::Staged:
        break;
    }
    // The group keeps one descriptor of each directory in it.
    UniqueFd dirFd;
    if (!group_.holdsDir(p.dir->st)) {
        dirFd = UniqueFd(::dup(p.dir->fd.get()));
        if (!dirFd.valid()) {
            const int err = errno;
            (void)p.temp.remove();
            return leave(index, slot, "cannot put the old content back: " + systemReason(err), Left::Retry);
        }
    }
    log_.add(slot, p.ts);
    waiting_[index] = std::move(p.w);
    p.s.tag = index;
    p.s.tempFd = std::move(p.temp.fd);
    p.temp.release();  // the group's from here on
    group_.add(std::move(p.s), std::move(dirFd), p.dir->st);
    if (group_.full()) commit();
}

void Restorer::commit() {
    std::vector<std::string> unlinked;
    for (const commit::Committed& c : group_.commit()) {
        const WaitingRestore& w = waiting_[c.tag];
        if (c.renamed && c.error.empty()) {
            report_[c.tag].restored = true;
            report_[c.tag].restoredBut = w.restoredBut;
            // The journal lets go of its link to the old file now back in
            // place (in the background, before the run's folder is deleted
            // there), so that deleting the run does not touch the user's
            // file (an unlink changes the file's change time).
            if (w.linkedBack) unlinked.push_back(std::to_string(w.slot));
            // The run's file stays held by the journal until the undo ends:
            // kept for a redo with the run's folder, or let go with the rest
            // (releaseRestored, the trash).
        } else {
            leave(c.tag, w.slot, c.error, c.changed ? Left::Waiting : Left::Retry);
        }
    }
    waiting_.clear();
    // Workers open their directories again for the next group.
    generation_.fetch_add(1, std::memory_order_relaxed);
    if (!unlinked.empty()) {
        if (UniqueFd dir(::dup(keptDir_)); dir.valid()) releaser::removeNames(std::move(dir), std::move(unlinked));
    }
}

}  // namespace

UndoCounts UndoReport::counts() const {
    if (streamed) return *streamed;
    UndoCounts c;
    for (const UndoFileReport& f : files) {
        ++c.reports;
        c.files += f.journalPart ? 0 : 1;
        c.restored += f.restored ? 1 : 0;
        c.restoredEarlier += f.restoredEarlier ? 1 : 0;
        c.journalParts += f.journalPart ? 1 : 0;
    }
    return c;
}

std::size_t UndoReport::restoredCount() const { return counts().restored; }

std::size_t UndoReport::leftCount() const {
    const UndoCounts c = counts();
    return c.reports - c.restored;
}

std::size_t UndoReport::fileCount() const {
    // Entries cut short or lost still count as files of the run: its
    // totals say how many it rewrote.
    return std::max<std::size_t>(counts().files, static_cast<std::size_t>(run.filesRewritten));
}

std::size_t UndoReport::filesLeftCount() const { return fileCount() - restoredCount(); }

bool UndoReport::partlyUndone() const { return !removedFromHistory && restoredCount() > 0 && leftCount() > 0; }

std::vector<std::string> UndoReport::leftLines() const {
    std::vector<std::string> lines;
    for (const UndoFileReport& f : files) {
        if (!f.restored) lines.push_back(f.path + ": " + f.reason);
    }
    return lines;
}

namespace {

// Lets go of the kept content of the files `report` restored now, for a run
// that stays in the history: each one's release is recorded in the undo log
// and made durable first, so that a later undo never looks at the file
// again, nor misses content it still needs. The run's file linked into the
// journal while it waited goes too, and so does that link of a file left.
void releaseRestored(const std::vector<std::uint8_t>& outcomes, const RunData& data, int undoLog, int keptDir) {
    std::string records;
    std::vector<std::uint64_t> slots;
    for (std::size_t i = 0; i < data.entries.size(); ++i) {
        const ReadEntry& re = data.entries[i];
        if (re.damaged || keptDir < 0) continue;
        if ((outcomes[i] & Reports::kRestored) == 0) {
            ::unlinkat(keptDir, (std::to_string(re.entry.slot) + ".new").c_str(), 0);
            continue;
        }
        if ((outcomes[i] & Reports::kRestoredEarlier) != 0) continue;
        Writer(kReleased).u64(re.entry.slot).u64(re.entry.keptSize).u64(re.entry.replacements).frameInto(records);
        slots.push_back(re.entry.slot);
    }
    if (records.empty() || fileio::writeAll(undoLog, records) != 0 || ::fsync(undoLog) != 0) return;
    // Recorded: what they held is freed in the background.
    std::vector<std::string> names;
    for (const std::uint64_t slot : slots) {
        names.push_back(std::to_string(slot));
        names.push_back(std::to_string(slot) + ".new");
    }
    releaser::removeNames(UniqueFd(::dup(keptDir)), std::move(names));
}

}  // namespace

Result<UndoReport> Journal::undo(const std::string& runId, const ProgressCallback& onProgress) {
    UndoOptions options;
    options.onProgress = onProgress;
    return undo(runId, options);
}

Result<UndoReport> Journal::undo(const std::string& runId, const UndoOptions& options) {
    const ProgressCallback& onProgress = options.onProgress;
    if (!validId(runId) || dir_.empty()) return Error{"there is no such run in the undo journal"};
    auto store = openStore(dir_, false);
    if (!store) return store.error();
    if (!store->valid()) return Error{"there is no such run in the undo journal"};
    emptyTrash(store->get(), dir_);
    auto runsDir = openStoreSub(store->get(), "runs", false);
    if (!runsDir) return Error{"cannot read the undo journal in " + dir_ + ": " + runsDir.error().message};
    if (!runsDir->valid()) return Error{"there is no such run in the undo journal"};
    const UniqueFd runs = std::move(runsDir.value());
    // Every part of the run is opened as the store is: the user's own, never
    // through a link, so that no one else can plant or change what is put back.
    int err = 0;
    auto openedRun = openOwn(runs.get(), runId.c_str(), true, "the run's folder", &err);
    if (!openedRun) {
        if (err == ENOENT) return Error{"there is no such run in the undo journal"};
        if (err == kNotOwn) return openedRun.error();
        return Error{"cannot read the run in the undo journal: " + openedRun.error().message};
    }
    const UniqueFd runDir = std::move(openedRun.value());
    auto openedLock = openOwn(runDir.get(), "run", false, "the run's settings file", &err);
    if (!openedLock) {
        if (err == ENOENT) return Error{"there is no such run in the undo journal"};
        if (err == EINVAL) return Error{"the run's settings in the undo journal are not a regular file"};
        if (err == kNotOwn) return openedLock.error();
        return Error{"cannot read the run in the undo journal: " + openedLock.error().message};
    }
    const UniqueFd lock = std::move(openedLock.value());
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return Error{"the run is still going on, or being undone, in another window or process"};
    auto data = readRunIn(runDir.get(), runId, true);
    if (!data) return data.error();

    UniqueFd keptDir;
    if (auto kept = openOwn(runDir.get(), "kept", true, "the run's folder of old contents", &err)) {
        keptDir = std::move(kept.value());
    } else if (err == kNotOwn) {
        return kept.error();
    }
    const bool undoLogExisted = ::faccessat(runDir.get(), "undo", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    // Never blocks on a FIFO (O_NONBLOCK refuses one with no reader), and
    // appends to nothing but a regular file.
    UniqueFd undoLog(
        ::openat(runDir.get(), "undo", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!undoLog.valid()) return Error{"cannot write to the undo journal: " + systemReason(errno)};
    struct stat us;
    if (::fstat(undoLog.get(), &us) != 0 || !S_ISREG(us.st_mode))
        return Error{"cannot write to the undo journal: its undo log is not a regular file"};
    if (const std::string why = notOwnReason(us); !why.empty())
        return Error{"the run's undo log in the undo journal " + why + ", so the run is not used"};
    if (!undoLogExisted && ::fsync(runDir.get()) != 0)
        return Error{"cannot write to the undo journal: " + systemReason(errno)};

    UndoReport report;
    report.run = data->summary;
    // What of the run cannot be accounted for is refused by name; the run
    // then stays, with its kept content, for another try.
    std::string unaccounted = data->accountProblem;
    if (unaccounted.empty() && data->damagedRest)
        unaccounted = "the rest of the run's entries in the undo journal is damaged; the files they name were not restored";
    bool damaged = !unaccounted.empty();
    // The files of the run; a part of its journal refused is no file.
    const std::size_t n = data->entries.size();
    if (options.keepReports) report.files.resize(n + (unaccounted.empty() ? 0 : 1));
    Reports reports(report, options, n);
    LeftFlags left;
    {
        // Entries a worker has something to do for: not damaged, not let go
        // by an earlier undo, with kept content to put back.
        const auto toRestore = [&](const ReadEntry& re) {
            return !re.damaged && data->released.count(re.entry.slot) == 0 && keptDir.valid();
        };
        // An entry prepared ahead holds up to three descriptors (its kept
        // content, its folder, the new file): the window fits the limit.
        const std::size_t slots = std::max<std::size_t>(2, releaser::descriptorShare() / 3);
        const std::size_t workers = std::min(pool::workersFor(n), slots);
        Restorer restorer(reports, keptDir.get(), undoLog.get(), runDir.get(), left, workers);
        // Workers prepare ahead; this thread takes the entries up in list order.
        const std::size_t most = std::min(
            std::clamp<std::size_t>(releaser::descriptorBudget() / 2, 2 * std::max<std::size_t>(workers, 1), kMostAhead),
            slots);
        pool::OrderedPool<PreparedRestore> ahead(
            n, workers, most, [&](std::size_t i, std::size_t worker, PreparedRestore& out) {
                const ReadEntry& re = data->entries[i];
                if (!toRestore(re)) return;
                const auto it = data->restored.find(re.entry.slot);
                const auto redone = data->redone.find(re.entry.slot);
                restorer.prepare(re.entry,
                                 it == data->restored.end() ? std::nullopt : std::optional<FileIdentity>(it->second),
                                 redone == data->redone.end() ? std::nullopt
                                                              : std::optional<FileIdentity>(redone->second),
                                 worker, out);
            });
        for (std::size_t i = 0; i < n; ++i) {
            if (onProgress) {
                ProgressEvent started;
                started.kind = ProgressEvent::Kind::EntryStarted;
                started.task = ProgressEvent::Task::Undo;
                started.index = i;
                started.count = n;
                onProgress(started);
            }
            PreparedRestore& prepared = ahead.take(i);
            ReadEntry& re = data->entries[i];
            UndoFileReport& r = reports[i];
            // Prepared: nothing reads the entry's path again.
            r.path = std::move(re.entry.path);
            if (re.damaged) {
                if (r.path.empty())
                    r.path = dir_ + "/runs/" + runId + "/entries (entry " + std::to_string(i + 1) + ")";
                r.reason = "its entry in the undo journal is damaged, so it was not restored";
                damaged = true;
            } else if (data->released.count(re.entry.slot) != 0) {
                r.restored = true;
                r.restoredEarlier = true;
            } else if (!keptDir.valid()) {
                r.reason = "its old content is missing from the undo journal, so it was not restored";
            } else {
                restorer.stage(i, re.entry.slot, prepared);
            }
            if (restorer.idle()) reports.passUpTo(i + 1);
        }
        ahead.finish();
        restorer.commit();
        reports.passUpTo(n);
    }
    if (!unaccounted.empty()) {
        UndoFileReport& r = reports[n];
        r.path = dir_ + "/runs/" + runId + "/" + (data->accountPart.empty() ? "entries" : data->accountPart);
        r.reason = unaccounted;
        r.journalPart = true;
        reports.passUpTo(n + 1);
    }
    if (!left.retryable && !left.waiting && !damaged) {
        report.removedFromHistory = keepForRedo(store->get(), dir_, runs.get(), runId, limits_);
        if (!report.removedFromHistory)
            report.historyProblem = "the run's folder could not be moved out of the undo journal's history";
    }
    if (!report.removedFromHistory) releaseRestored(reports.outcomes(), *data, undoLog.get(), keptDir.get());
    return report;
}

Result<UndoReport> Journal::undoLast(const ProgressCallback& onProgress) {
    UndoOptions options;
    options.onProgress = onProgress;
    return undoLast(options);
}

Result<UndoReport> Journal::undoLast(const UndoOptions& options) {
    auto newest = newestRun();
    if (!newest) return newest.error();
    return undo(newest->id, options);
}

}  // namespace tressel
