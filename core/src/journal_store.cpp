/*
 * Keeps a store directory with a "runs" folder of recorded runs and a "trash" folder for discarded
 * ones. Discarding renames a run into the trash before handing it to the releaser, so a slow
 * deletion never leaves a half-removed run in the history. Listing reads the runs folder, while
 * forgetting waits for the releaser and then deletes the whole store.
 */
#include "journal_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "journal_format.h"
#include "releaser.h"
#include "tressel/journal.h"

namespace tressel {

namespace journal {

using fileio::UniqueFd;
using fileio::systemReason;

std::string makeDirs(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::string() : systemReason(ENOTDIR);
    if (errno != ENOENT) return systemReason(errno);
    const auto slash = path.find_last_of('/');
    // For "/a/b" the parent is "/a"; for "/a" it is "/", since the substring before the slash
    // would be empty.
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (slash != std::string::npos && !parent.empty() && parent != path) {
        if (std::string why = makeDirs(parent); !why.empty()) return why;
    }
    // EEXIST counts as success because another process may create the directory after the stat
    // above.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return systemReason(errno);
    if (!parent.empty()) {
        UniqueFd p(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (p.valid()) ::fsync(p.get());
    }
    return {};
}

Result<UniqueFd> openSub(const std::string& store, const char* sub, bool create) {
    const std::string path = store + "/" + sub;
    if (create) {
        if (std::string why = makeDirs(path); !why.empty()) return Error{std::move(why)};
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error{systemReason(errno)};
    return fd;
}

bool moveToTrash(const std::string& store, int fromDir, const std::string& id) {
    auto trash = openSub(store, "trash", true);
    if (!trash) return false;
    // A rename within the store takes the run out in one step; the sync that follows comes before
    // deletion starts, so the move is on disk first.
    if (::renameat(fromDir, id.c_str(), trash->get(), id.c_str()) != 0) return false;
    ::fsync(fromDir);
    releaser::removeTree(store + "/trash/" + id);
    return true;
}

UniqueFd lockRun(int runsDir, const std::string& id) {
    UniqueFd fd(::openat(runsDir, (id + "/run").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fd;
    // LOCK_NB fails at once instead of waiting for the holder. The lock lasts only while the
    // descriptor stays open, so the caller must keep it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}


}  // namespace journal

using fileio::UniqueFd;
using fileio::systemReason;
using journal::readRun;
using journal::runIds;

Journal::Journal(std::string dir, JournalLimits limits) : dir_(std::move(dir)), limits_(limits) {}

std::string Journal::defaultDir() {
    // An empty or relative value is ignored, so the store never depends on the working directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/tressel";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    // With an empty directory, history() lists nothing and forget() succeeds without deleting.
    if (home == nullptr || home[0] != '/') return {};
    return std::string(home) + "/.local/state/tressel";
}

Result<std::vector<RunSummary>> Journal::history() const {
    std::vector<RunSummary> runs;
    if (dir_.empty()) return runs;
    UniqueFd dir(::open((dir_ + "/runs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        // No runs folder means nothing was recorded, which is an empty history and not an error.
        if (errno == ENOENT) return runs;
        return Error{"cannot read the undo journal in " + dir_ + ": " + systemReason(errno)};
    }
    const std::vector<std::string> ids = runIds(dir.get());
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        // A run that cannot be read is left out, and the others are still listed.
        auto data = readRun(dir.get(), *it, false);
        if (data) runs.push_back(std::move(data->summary));
    }
    return runs;
}

Result<void> Journal::forget() {
    if (dir_.empty()) return {};
    // Runs dropped or undone may still be being deleted in the background;
    // removing the same tree at once would trip over the entries it removes.
    releaser::wait();
    std::error_code ec;
    // A store that does not exist sets no error, so forgetting twice succeeds.
    std::filesystem::remove_all(dir_, ec);
    if (ec) return Error{"cannot delete the undo journal in " + dir_ + ": " + ec.message()};
    return {};
}


}  // namespace tressel
