// SPDX-License-Identifier: Apache-2.0
#include "io/commit_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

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

// Runs work(i) for every i below n on up to kSyncThreads threads, the
// calling one among them; where no thread can be started it does the rest.
template <class Work>
void onSyncThreads(std::size_t n, const Work& work) {
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) work(i);
    };
    std::vector<std::thread> threads;
    const std::size_t extra = std::min(kSyncThreads, n) - 1;
    try {
        threads.reserve(extra);
        for (std::size_t t = 0; t < extra; ++t) threads.emplace_back(drain);
    } catch (const std::exception&) {
        // Fewer threads only make it slower.
    }
    drain();
    for (std::thread& t : threads) t.join();
}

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
    return pending_.size() >= kGroupMaxFiles || bytes_ >= kGroupMaxBytes || dirs_.size() >= kGroupMaxDirs;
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
        s.tempFd.reset();
        fileio::removeName(dir.get(), s.tempName);
        throw;
    }
    const std::size_t d = dirIndex(std::move(dir), dirStat);
    held_ += s.held.valid() ? 1 : 0;
    bytes_ += s.bytes;
    Pending p;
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

std::size_t CommitGroup::dirIndex(UniqueFd dir, const struct stat& dirStat) {
    const FileIdentity id = fileio::identityOf(dirStat);
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
        if (dirs_[i].id.sameFile(id)) return i;
    }
    const bool syncfsWorks = fileio::syncfsReachesStorage(dir.get());
    dirs_.push_back(Dir{std::move(dir), id, syncfsWorks, false, {}});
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
    if (const int err = p.s.tempFd.close(); err != 0 && p.error.empty())
        fail(p, wording_.notDurable + fileio::systemReason(err));
}

void CommitGroup::fail(Pending& p, std::string reason) {
    p.s.tempFd.reset();
    if (!p.tempRemoved && !p.renamed) {
        if (const int err = fileio::removeName(dirs_[p.dir].fd.get(), p.s.tempName); err != 0 && err != ENOENT)
            reason += "; the temporary file " + p.s.tempName + " could not be removed: " + fileio::systemReason(err);
        p.tempRemoved = true;
    }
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
    onSyncThreads(pending_.size(), [&](std::size_t i) {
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
    makeDurable();
    for (Pending& p : pending_) {
        if (!p.error.empty()) continue;
        Dir& d = dirs_[p.dir];
        struct stat now;
        if (::fstatat(d.fd.get(), p.s.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !stillExpected(p.s.expected, fileio::identityOf(now))) {
            p.changed = true;
            fail(p, wording_.changed);
            continue;
        }
        if (::renameat(d.fd.get(), p.s.tempName.c_str(), d.fd.get(), p.s.name.c_str()) != 0) {
            fail(p, wording_.notReplaced + fileio::systemReason(errno));
            continue;
        }
        tempreg::forget(p.s.tempName);
        p.renamed = true;
        d.renamedInto = true;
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
        releaser::close(std::move(p.s.held));
        done.push_back(std::move(c));
    }
    pending_.clear();
    dirs_.clear();
    bytes_ = 0;
    held_ = 0;
    return done;
}

void CommitGroup::discard() noexcept {
    for (Pending& p : pending_) {
        p.s.tempFd.reset();
        if (!p.tempRemoved && !p.renamed) fileio::removeName(dirs_[p.dir].fd.get(), p.s.tempName);
    }
}

}  // namespace tressel::commit
