// SPDX-License-Identifier: Apache-2.0
#include "run/own_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "io/file_io.h"

namespace tressel {

// Finds the program's own folders and tells whether a given folder lies inside one of them. Paths
// are used only once, to look up each folder's device and inode; after that folders are compared
// by that identity, so a different spelling of a path makes no difference. A query climbs from an
// open folder through its parents until it meets an own folder, a remembered answer or the root.
// Answers are remembered under a mutex for later queries.
std::vector<OwnFolder> defaultOwnFolders(const std::string& journalDir) {
    std::vector<OwnFolder> folders;
    if (!journalDir.empty()) folders.push_back({journalDir, kJournalFolder});
    // Where the window's settings are: Qt's user-scope file under the XDG
    // configuration folder.
    std::string config;
    // A relative or empty value is passed over and HOME is tried; if that is not absolute either,
    // no settings folder is listed.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/')
        config = c;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        config = std::string(home) + "/.config";
    if (!config.empty()) folders.push_back({config + "/tressel", kSettingsFolder});
    return folders;
}

namespace entry {

OwnFolders::OwnFolders(const std::vector<OwnFolder>& folders) {
    for (const OwnFolder& f : folders) {
        struct stat st {};
        if (f.path.empty() || ::stat(f.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const Key k{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        // The size before the push is the index the new text will get. A folder listed twice keeps
        // its first text, and what_ does not grow.
        if (folders_.emplace(k, what_.size()).second) what_.push_back(f.what);
    }
}

std::string OwnFolders::refusal(int dir, const struct stat& st) const {
    if (folders_.empty()) return {};
    const std::optional<std::size_t> in =
        holder(dir, Key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    return in ? "the file is in " + what_[*in] + ", which is never edited" : std::string();
}

std::optional<std::size_t> OwnFolders::holder(int dir, Key k) const {
    std::lock_guard lock(mutex_);
    // The folders from `dir` up, until one whose answer is known.
    std::vector<Key> chain;
    std::optional<std::size_t> in;
    bool settled = false;  // the answer holds for the whole chain
    fileio::UniqueFd up;
    int at = dir;
    for (int depth = 0; depth < 4096; ++depth) {
        if (const auto own = folders_.find(k); own != folders_.end()) {
            in = own->second;
            settled = true;
            break;
        }
        if (const auto seen = known_.find(k); seen != known_.end()) {
            in = seen->second;
            settled = true;
            break;
        }
        chain.push_back(k);
        // Opening ".." from the descriptor climbs the real tree without building a path, and
        // O_PATH needs no read permission on the parent.
        fileio::UniqueFd parent(::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat pst {};
        if (!parent.valid() || ::fstat(parent.get(), &pst) != 0) break;
        const Key pk{static_cast<std::uint64_t>(pst.st_dev), static_cast<std::uint64_t>(pst.st_ino)};
        // The root is its own parent, so an unchanged key ends the climb.
        if (pk == k) {  // the root
            settled = true;
            break;
        }
        // The assignment closes the previous parent, which has just served its last openat; the
        // caller's `dir` is never owned here.
        up = std::move(parent);
        at = up.get();
        k = pk;
    }
    // Only a finished climb is remembered. From /a/b/c with /a an own folder, both c and b are
    // stored with the index of /a.
    if (settled)
        for (const Key& c : chain) known_.emplace(c, in);
    return in;
}

}  // namespace entry

}  // namespace tressel
