// SPDX-License-Identifier: Apache-2.0
#include "io/commit_group.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/fork_join.h"
#include "io/commit_group_hook.h"
#include "io/releaser.h"
#include "io/temp_registry.h"

namespace tressel::commit {

namespace {

using fileio::UniqueFd;

// A group is made durable together once it holds this many files, bytes or
// directories, so a long run commits as it goes and open descriptors stay few.
constexpr std::size_t kGroupMaxFiles = 1000;
constexpr std::uint64_t kGroupMaxBytes = std::uint64_t{256} << 20;
constexpr std::size_t kGroupMaxDirs = 128;

// A group's files are fsync()ed one by one, on up to this many threads at
// once, when a syncfs() would also wait for this much more dirty data than the
// group's own.
constexpr std::size_t kSyncThreads = 8;
constexpr std::uint64_t kOthersDirtyLimit = std::uint64_t{64} << 20;

// The system's dirty and under-write-back bytes (/proc/meminfo), or nullopt.
std::optional<std::uint64_t> unwrittenBytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (f == nullptr) return std::nullopt;
    std::uint64_t total = 0;
    int found = 0;
    char line[256];
    while (found < 2 && std::fgets(line, sizeof line, f) != nullptr) {
        for (const char* key : {"Dirty:", "Writeback:"}) {
            if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
            total += std::strtoull(line + std::strlen(key), nullptr, 10) << 10;  // given in kB
            ++found;
        }
    }
    std::fclose(f);
    if (found < 2) return std::nullopt;
    return total;
}

// Whether one syncfs() would mostly wait for other programs' data, so the
// group's own files are better synced each by itself.
bool syncfsWaitsForOthers(std::uint64_t ownBytes) {
    if (commithook::syncEachFile) return *commithook::syncEachFile;
    const auto unwritten = unwrittenBytes();
    return unwritten && *unwritten > ownBytes + kOthersDirtyLimit;
}

// Other Tressel processes lock this byte of a target from their last check
// of it to their rename: far past any content, so that locks programs take on
// a file's bytes (a database's) do not meet it, though a lock of the whole file does.
constexpr off_t kLockByte = off_t{1} << 62;

// How long a target's lock is waited for. It is held only from a check to a
// rename, so a holder past this is stopped or hung: the file is left rather
// than the run hanging with it (F_OFD_SETLKW could wait forever, and the
// kernel detects no deadlock between such locks).
constexpr auto kLockWait = std::chrono::seconds(5);

// Sets (F_WRLCK, F_RDLCK) or clears (F_UNLCK) the lock on `fd`'s file
// without waiting; `err` gets why it was not.
bool tryLock(int fd, short type, int& err) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kLockByte;
    l.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
        if (errno != EINTR) break;
    }
    err = errno;
    return false;
}

// Swaps the names `a` and `b` in `dir`: 0, or -1 with errno set.
int exchangeNames(int dir, const char* a, const char* b) {
    if (commithook::exchangeNames) return commithook::exchangeNames(dir, a, b);
    return ::renameat2(dir, a, dir, b, RENAME_EXCHANGE);
}

}  // namespace

CommitGroup::Locking CommitGroup::lockTarget(int dir, const std::string& name, TargetLock& lock) {
    // A write lock needs the file open for writing; where it cannot be
    // (a running program's file, a lease), a read lock still keeps out the
    // runs that take the write lock.
    short type = F_WRLCK;
    lock.fd = UniqueFd(::openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!lock.fd.valid()) {
        type = F_RDLCK;
        lock.fd = UniqueFd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }
    // Without a descriptor, or a lock, the exchange still tells.
    if (!lock.fd.valid()) return Locking::None;
    if (::fstat(lock.fd.get(), &lock.st) != 0) {
        lock.fd.reset();
        return Locking::None;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    auto pause = std::chrono::microseconds(50);
    for (int err = 0;;) {
        if (tryLock(lock.fd.get(), type, err)) {
            lock.held = true;
            return Locking::Held;
        }
        if (err != EAGAIN && err != EACCES) return Locking::None;  // no such locks here
        if (std::chrono::steady_clock::now() >= deadline) return Locking::Busy;
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

void CommitGroup::releaseLock(TargetLock lock, bool notLast) {
    if (!lock.fd.valid()) return;
    // The last reference to the old file frees its blocks when closed, off
    // the run's path; the lock goes at once.
    if (!notLast && lock.st.st_nlink <= 1 && releaser::pendingDescriptors() < releaser::descriptorBudget()) {
        if (int err = 0; lock.held) tryLock(lock.fd.get(), F_UNLCK, err);
        releaser::close(std::move(lock.fd));
    }
}

namespace {

template <class T>
void roomForOneMore(std::vector<T>& v) {
    static_assert(std::is_nothrow_move_constructible_v<T>);
    if (v.size() == v.capacity()) v.reserve(std::max<std::size_t>(16, v.capacity() * 2));
}

}  // namespace

bool stillExpected(const FileIdentity& expected, const FileIdentity& now) {
    if (!expected.sameVersion(now)) return false;
    return expected.changedNs == now.changedNs || expected.links != now.links;
}

CommitGroup::CommitGroup(Wording wording, Companion* companion, bool companionRequired)
    : wording_(std::move(wording)), companion_(companion), companionRequired_(companionRequired) {}

CommitGroup::~CommitGroup() { discard(); }

bool CommitGroup::full() const {
    // Each staged file holds its temporary file open, each folder its own.
    return pending_.size() >= kGroupMaxFiles || bytes_ >= kGroupMaxBytes || dirs_.size() >= kGroupMaxDirs ||
           pending_.size() + dirs_.size() + 2 >= releaser::descriptorShare();
}

bool CommitGroup::mayHoldOpen() const {
    return held_ + releaser::pendingDescriptors() < releaser::descriptorBudget();
}

void CommitGroup::add(Staged s, UniqueFd dir, const struct stat& dirStat) {
    // Once room is made nothing throws until the file is in the group, whose
    // destructor then cleans up.
    try {
        roomForOneMore(pending_);
        roomForOneMore(dirs_);
    } catch (...) {
        int in = dir.get();
        const FileIdentity id = fileio::identityOf(dirStat);
        for (const Dir& d : dirs_) {
            if (in < 0 && d.id.sameFile(id)) in = d.fd.get();
        }
        (void)fileio::TempFile(in, std::move(s.tempName), std::move(s.tempFd)).remove();
        throw;
    }
    const std::size_t d = dirIndex(std::move(dir), dirStat);
    held_ += s.held.valid() ? 1 : 0;
    bytes_ += s.bytes;
    Pending p;
    // To tell it, after an exchange was undone, from a file that took its name.
    if (struct stat ts; s.tempFd.valid() && ::fstat(s.tempFd.get(), &ts) == 0) p.tempId = fileio::identityOf(ts);
    p.s = std::move(s);
    p.dir = d;
    pending_.push_back(std::move(p));
    if (Pending& added = pending_.back(); !dirs_[added.dir].syncfsWorks) syncAlone(added);
    // Only a lone file is synced by its own descriptor; the others are closed
    // at once so that a large group holds few descriptors.
    if (pending_.size() > 1) {
        closeTemp(pending_.front());
        closeTemp(pending_.back());
    }
}

bool CommitGroup::holdsDir(const struct stat& dirStat) const {
    const FileIdentity id = fileio::identityOf(dirStat);
    return std::any_of(dirs_.begin(), dirs_.end(), [&](const Dir& d) { return d.id.sameFile(id); });
}

std::size_t CommitGroup::dirIndex(UniqueFd dir, const struct stat& dirStat) {
    const FileIdentity id = fileio::identityOf(dirStat);
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
        if (dirs_[i].id.sameFile(id)) return i;
    }
    const bool syncfsWorks = fileio::syncfsReachesStorage(dir.get());
    dirs_.push_back(Dir{std::move(dir), id, syncfsWorks, false, {}, false});
    return dirs_.size() - 1;
}

void CommitGroup::syncAlone(Pending& p) {
    if (p.synced || !p.error.empty() || !p.s.tempFd.valid()) return;
    // fsync rather than fdatasync: the mode and owner must last too.
    if (::fsync(p.s.tempFd.get()) != 0) {
        fail(p, wording_.notDurable + fileio::systemReason(errno));
        return;
    }
    p.synced = true;
}

void CommitGroup::closeTemp(Pending& p) {
    if (!p.s.tempFd.valid()) return;
    if (auto closed = p.s.tempFd.close(); !closed && p.error.empty())
        fail(p, wording_.notDurable + closed.error().message);
}

Result<void> CommitGroup::removeTemp(Pending& p) {
    p.s.tempFd.reset();
    // Once renamed, the name is the target's.
    if (p.tempRemoved || p.renamed) return {};
    p.tempRemoved = true;
    auto removed = fileio::removeName(dirs_[p.dir].fd.get(), p.s.tempName);
    if (!removed && removed.error().sysErrno != ENOENT) return removed;
    return {};
}

void CommitGroup::fail(Pending& p, std::string reason) {
    if (auto removed = removeTemp(p); !removed)
        reason += "; the temporary file " + p.s.tempName + " could not be removed: " + removed.error().message;
    p.error = std::move(reason);
}

void CommitGroup::companionFailed(const std::string& why) {
    if (why.empty()) return;
    for (Pending& p : pending_) {
        if (!p.s.needsCompanion || !p.error.empty() || !p.companionError.empty()) continue;
        p.companionError = why;
        if (companionRequired_) fail(p, why);
    }
}

void CommitGroup::makeDurable() {
    const bool withCompanion =
        companion_ != nullptr &&
        std::any_of(pending_.begin(), pending_.end(), [](const Pending& p) { return p.s.needsCompanion; });
    if (withCompanion) companionFailed(companion_->write());
    if (pending_.size() == 1 && pending_.front().s.tempFd.valid()) {
        Pending& p = pending_.front();
        syncAlone(p);
        closeTemp(p);
        if (withCompanion) companionFailed(companion_->syncAlone());
        return;
    }
    if (syncfsWaitsForOthers(bytes_)) {
        syncEach();
        if (withCompanion) companionFailed(companion_->syncAlone());
        return;
    }
    std::unordered_map<dev_t, std::string> syncErrors;
    for (const Dir& d : dirs_) {
        const auto dev = static_cast<dev_t>(d.id.device);
        if (!d.syncfsWorks || syncErrors.contains(dev)) continue;
        syncErrors[dev] = ::syncfs(d.fd.get()) == 0 ? std::string() : fileio::systemReason(errno);
    }
    // The companion shares a sync when it is on one of these file systems;
    // where syncfs may not reach storage it is synced by its own descriptors.
    if (withCompanion && companion_->syncFd() >= 0) {
        const int fd = companion_->syncFd();
        struct stat st;
        if (!fileio::syncfsReachesStorage(fd) || ::fstat(fd, &st) != 0) {
            companionFailed(companion_->syncAlone());
        } else if (const auto it = syncErrors.find(st.st_dev); it == syncErrors.end()) {
            if (::syncfs(fd) != 0) companionFailed(companion_->syncFailed(fileio::systemReason(errno)));
        } else if (!it->second.empty()) {
            companionFailed(companion_->syncFailed(it->second));
        }
    }
    for (Pending& p : pending_) {
        if (p.synced || !p.error.empty()) continue;
        const std::string& err = syncErrors[static_cast<dev_t>(dirs_[p.dir].id.device)];
        if (!err.empty()) fail(p, wording_.notDurable + err);
    }
}

void CommitGroup::syncEach() {
    std::vector<int> errors(pending_.size(), 0);
    threading::forkJoin(kSyncThreads, pending_.size(), [&](std::size_t i) {
        const Pending& p = pending_[i];
        if (p.synced || !p.error.empty()) return;
        int fd = p.s.tempFd.get();
        UniqueFd reopened;
        if (fd < 0) {
            // Closed as it joined; the name is still the group's own file.
            reopened = UniqueFd(::openat(dirs_[p.dir].fd.get(), p.s.tempName.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!reopened.valid()) {
                errors[i] = errno;
                return;
            }
            fd = reopened.get();
        }
        // fsync rather than fdatasync: the mode and owner must last too.
        if ((commithook::fsyncFile ? commithook::fsyncFile(fd) : ::fsync(fd)) != 0) errors[i] = errno;
    });
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        if (errors[i] != 0)
            fail(p, wording_.notDurable + fileio::systemReason(errors[i]));
        else if (p.error.empty())
            p.synced = true;
        closeTemp(p);
    }
}

std::vector<Committed> CommitGroup::commit() {
    std::vector<Committed> done;
    if (pending_.empty()) return done;
    done.reserve(pending_.size());
    // The old files held open are freed together, off the caller's path.
    std::vector<UniqueFd> freed;
    freed.reserve(held_);
    makeDurable();
    for (Pending& p : pending_) {
        if (!p.error.empty()) continue;
        replace(p);
        // Renamed, or left to another program's file: no longer ours to remove.
        if (p.renamed || p.tempRemoved) tempreg::forget(p.s.tempName);
    }
    for (Dir& d : dirs_) {
        if (d.renamedInto && ::fsync(d.fd.get()) != 0) d.syncError = fileio::systemReason(errno);
    }
    for (Pending& p : pending_) {
        Committed c;
        c.tag = p.s.tag;
        c.renamed = p.renamed;
        c.changed = p.changed;
        c.companionError = std::move(p.companionError);
        if (!p.error.empty())
            c.error = std::move(p.error);
        else if (!dirs_[p.dir].syncError.empty())
            c.error = wording_.dirNotSynced + dirs_[p.dir].syncError;
        if (p.s.held.valid()) freed.push_back(std::move(p.s.held));
        done.push_back(std::move(c));
    }
    releaser::closeAll(std::move(freed));
    pending_.clear();
    dirs_.clear();
    bytes_ = 0;
    held_ = 0;
    return done;
}

// Locked against other Tressel processes, the target is checked once more and
// its temporary file exchanged with it; what comes out must be the file that
// was read, else the exchange is undone. The old file's name goes last.
void CommitGroup::replace(Pending& p) {
    Dir& d = dirs_[p.dir];
    const int dir = d.fd.get();
    const char* const name = p.s.name.c_str();
    const char* const temp = p.s.tempName.c_str();
    const auto changed = [&] {
        p.changed = true;
        fail(p, wording_.changed);
    };
    const auto isExpected = [&](const struct stat& st) {
        return S_ISREG(st.st_mode) && stillExpected(p.s.expected, fileio::identityOf(st));
    };
    struct stat now;
    // Looked at first so that a file that is no longer the one read is never opened.
    if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !isExpected(now)) return changed();
    TargetLock lock;
    if (lockTarget(dir, p.s.name, lock) == Locking::Busy) return changed();
    if (lock.fd.valid() && !isExpected(lock.st)) return changed();
    // The last check: another run that held the lock may have replaced it.
    if (lock.held && (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !isExpected(now)))
        return changed();
    if (commithook::beforeRename) commithook::beforeRename(dir, p.s.name);

    bool exchanged = false;
    if (!d.exchangeRefused) {
        if (exchangeNames(dir, temp, name) == 0) {
            exchanged = true;
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            d.exchangeRefused = true;  // e.g. some FUSE and network file systems
        } else {
            return fail(p, wording_.notReplaced + fileio::systemReason(errno));
        }
    }
    if (!exchanged) {
        // Only the lock keeps other Tressel runs out of the gap here.
        if (::renameat(dir, temp, dir, name) != 0) return fail(p, wording_.notReplaced + fileio::systemReason(errno));
        p.renamed = true;
        d.renamedInto = true;
        releaseLock(std::move(lock), p.s.held.valid());
        return;
    }

    // The exchange changed the old file's status-change time, so what came
    // out is compared by what the file is and holds; its status was checked
    // under the lock just before.
    struct stat out;
    int err = ::fstatat(dir, temp, &out, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    const bool wasRead =
        err == 0 && S_ISREG(out.st_mode) && p.s.expected.sameVersion(fileio::identityOf(out));
    if (err == 0 && !wasRead) return undoExchange(p, true, wording_.changed);  // another program saved it after the last check
    if (err == 0 && ::unlinkat(dir, temp, 0) != 0) err = errno;
    if (err != 0) return undoExchange(p, false, wording_.notReplaced + fileio::systemReason(err));
    p.renamed = true;
    d.renamedInto = true;
    releaseLock(std::move(lock), p.s.held.valid() || out.st_nlink > 1);
}

// Exchanges the names back, so that the file is either replaced whole or not
// at all, and fails the file for `reason`.
void CommitGroup::undoExchange(Pending& p, bool changed, std::string reason) {
    const int dir = dirs_[p.dir].fd.get();
    const char* const temp = p.s.tempName.c_str();
    if (exchangeNames(dir, temp, p.s.name.c_str()) != 0) {
        const int err = errno;
        p.renamed = true;
        dirs_[p.dir].renamedInto = true;
        p.error = "the file was replaced, but what it held before is left at " + p.s.tempName +
                  " and could not be put back: " + fileio::systemReason(err);
        return;
    }
    p.changed = changed;
    struct stat back;
    if (::fstatat(dir, temp, &back, AT_SYMLINK_NOFOLLOW) != 0 || !p.tempId.sameFile(fileio::identityOf(back))) {
        // Not known to be the temporary file: another program's file, come
        // in meanwhile, stays under that name.
        p.tempRemoved = true;
        reason += "; what took its place meanwhile was left at " + p.s.tempName;
    }
    fail(p, std::move(reason));
}

void CommitGroup::discard() noexcept {
    for (Pending& p : pending_) (void)removeTemp(p);
}

}  // namespace tressel::commit
