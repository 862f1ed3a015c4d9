// SPDX-License-Identifier: Apache-2.0
#include "journal/journal_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "journal/journal_format.h"
#include "io/releaser.h"
#include "tressel/journal.h"

namespace tressel {

namespace journal {

using fileio::UniqueFd;
using fileio::systemReason;

namespace {

// Whether a folder of the store, open as `fd`, is the effective user's own
// and writable by no one else; the reason it is not used, or empty.
std::string untrusted(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return "cannot look at the undo journal in " + path + ": " + systemReason(errno);
    if (std::string why = notOwnReason(st); !why.empty())
        return "the undo journal in " + path + " " + why + ", so it is not used";
    return {};
}

// Opens `name` in `parent` as a folder, never through a link; with
// `create`, makes it (mode 0700, durable in its parent) when missing. With
// `pathOnly`, the descriptor serves only to reach what is inside (O_PATH:
// a folder the user may search but not list is passed through). Returns an
// invalid descriptor, errno set, when it cannot be opened.
UniqueFd openLevel(int parent, const std::string& name, bool create, bool pathOnly = false) {
    const int flags = (pathOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(parent, name.c_str(), flags));
    if (fd.valid() || errno != ENOENT || !create) return fd;
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return fd;
    if (UniqueFd p(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); p.valid()) ::fsync(p.get());
    return UniqueFd(::openat(parent, name.c_str(), flags));
}

// The reason a level could not be opened, naming a link where there is one.
std::string levelFailure(int parent, const std::string& name, const std::string& upTo, const std::string& store) {
    const int err = errno;
    struct stat st;
    if ((err == ELOOP || err == ENOTDIR) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return "the undo journal in " + store + " is reached through a symbolic link (" + upTo +
               "), so it is not used";
    return "cannot open the undo journal in " + store + ": " + upTo + ": " + systemReason(err);
}

}  // namespace

Result<UniqueFd> openStore(const std::string& path, bool create) {
    if (path.empty() || path.front() != '/')
        return Error{"the undo journal's folder " + path + " is not an absolute path, so it is not used"};
    UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error{"cannot open the undo journal in " + path + ": " + systemReason(errno)};
    std::string upTo;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") return Error{"the undo journal's folder " + path + " holds '..', so it is not used"};
        upTo += "/" + name;
        const bool last = path.find_first_not_of('/', at > path.size() ? path.size() : at) == std::string::npos;
        UniqueFd next = openLevel(fd.get(), name, create, !last);
        if (!next.valid()) {
            if (errno == ENOENT && !create) return UniqueFd();
            return Error{levelFailure(fd.get(), name, upTo, path)};
        }
        fd = std::move(next);
    }
    if (std::string why = untrusted(fd.get(), path); !why.empty()) return Error{std::move(why)};
    return fd;
}

Result<UniqueFd> openStoreSub(int store, const char* sub, bool create) {
    UniqueFd fd = openLevel(store, sub, create);
    if (!fd.valid()) {
        if (errno == ENOENT && !create) return UniqueFd();
        return Error{systemReason(errno)};
    }
    if (std::string why = untrusted(fd.get(), sub); !why.empty()) return Error{std::move(why)};
    return fd;
}

bool moveToTrash(int store, const std::string& storePath, int fromDir, const std::string& id) {
    auto trash = openStoreSub(store, "trash", true);
    if (!trash || !trash->valid()) return false;
    if (::renameat(fromDir, id.c_str(), trash->get(), id.c_str()) != 0) return false;
    ::fsync(fromDir);
    releaser::removeTree(storePath + "/trash/" + id);
    return true;
}

void emptyTrash(int store, const std::string& storePath) {
    // Once per process and store: later runs of this process find in the
    // trash only what its own background thread is deleting.
    static std::mutex mutex;
    static std::set<std::string> emptied;
    {
        std::lock_guard lock(mutex);
        if (!emptied.insert(storePath).second) return;
    }
    auto trash = openStoreSub(store, "trash", false);
    if (!trash || !trash->valid()) return;
    for (const std::string& id : runIds(trash->get())) releaser::removeTree(storePath + "/trash/" + id);
}

UniqueFd lockRun(int runsDir, const std::string& id) {
    UniqueFd fd = openRunFile(runsDir, id);
    if (!fd.valid()) return fd;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

UniqueFd openRunFile(int runsDir, const std::string& id) {
    UniqueFd fd(::openat(runsDir, (id + "/run").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset();
        errno = EINVAL;
    }
    return fd;
}

}  // namespace journal

using fileio::UniqueFd;
using fileio::systemReason;
using journal::readRun;
using journal::runIds;

Journal::Journal(std::string dir, JournalLimits limits) : dir_(std::move(dir)), limits_(limits) {}

std::string Journal::defaultDir() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/tressel";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return {};
    return std::string(home) + "/.local/state/tressel";
}

Result<std::vector<RunSummary>> Journal::history() const {
    std::vector<RunSummary> runs;
    if (dir_.empty()) return runs;
    auto store = journal::openStore(dir_, false);
    if (!store) return store.error();
    if (!store->valid()) return runs;
    auto dir = journal::openStoreSub(store->get(), "runs", false);
    if (!dir) return Error{"cannot read the undo journal in " + dir_ + ": " + dir.error().message};
    if (!dir->valid()) return runs;
    const std::vector<std::string> ids = runIds(dir->get());
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        auto data = readRun(dir->get(), *it, false);
        if (data) runs.push_back(std::move(data->summary));
    }
    return runs;
}

Result<std::vector<RunSummary>> Journal::laterRunsTouching(const std::string& runId) const {
    if (!journal::validId(runId) || dir_.empty()) return Error{"there is no such run in the undo journal"};
    auto store = journal::openStore(dir_, false);
    if (!store) return store.error();
    if (!store->valid()) return Error{"there is no such run in the undo journal"};
    auto dir = journal::openStoreSub(store->get(), "runs", false);
    if (!dir) return Error{"cannot read the undo journal in " + dir_ + ": " + dir.error().message};
    if (!dir->valid()) return Error{"there is no such run in the undo journal"};
    auto run = readRun(dir->get(), runId, true);
    if (!run) return run.error();
    // The paths whose old content the run still holds.
    std::set<std::string> held;
    for (const journal::ReadEntry& e : run->entries) {
        if (!e.damaged && run->released.count(e.entry.slot) == 0) held.insert(e.entry.path);
    }
    std::vector<RunSummary> later;
    const std::vector<std::string> ids = runIds(dir->get());
    for (auto it = ids.rbegin(); it != ids.rend() && *it > runId; ++it) {
        auto data = readRun(dir->get(), *it, true);
        if (!data) continue;
        const bool touches = std::any_of(data->entries.begin(), data->entries.end(), [&](const journal::ReadEntry& e) {
            return !e.damaged && data->released.count(e.entry.slot) == 0 && held.count(e.entry.path) != 0;
        });
        if (touches) later.push_back(std::move(data->summary));
    }
    return later;
}

Result<void> Journal::forget() {
    if (dir_.empty()) return {};
    // Runs dropped or undone may still be being deleted in the background;
    // removing the same tree at once would trip over the entries it removes.
    releaser::wait();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (ec) return Error{"cannot delete the undo journal in " + dir_ + ": " + ec.message()};
    return {};
}


Result<RunSummary> Journal::newestRun() const {
    // The newest run by its id, readable or not: one that cannot be read is
    // refused by name, never passed over for an older one.
    if (dir_.empty()) return Error{Journal::kNoRunToUndo};
    auto store = journal::openStore(dir_, false);
    if (!store) return store.error();
    if (!store->valid()) return Error{Journal::kNoRunToUndo};
    auto runs = journal::openStoreSub(store->get(), "runs", false);
    if (!runs) return Error{"cannot read the undo journal in " + dir_ + ": " + runs.error().message};
    if (!runs->valid()) return Error{Journal::kNoRunToUndo};
    const std::vector<std::string> ids = runIds(runs->get());
    if (ids.empty()) return Error{Journal::kNoRunToUndo};
    auto data = readRun(runs->get(), ids.back(), false);
    if (!data)
        return Error{"the newest run in the undo journal (" + ids.back() + ") cannot be read, so nothing was undone: " +
                     data.error().message};
    return std::move(data->summary);
}

}  // namespace tressel
