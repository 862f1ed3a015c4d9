// SPDX-License-Identifier: Apache-2.0
// Listed paths resolved to their directory and name.
#include "io/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>

namespace tressel::fileio {

namespace {

// Most links met on one path, as the system allows.
constexpr int kMostLinks = 40;

// Splits at slashes and drops empty parts, so "/a//b/" gives "a" and "b", while "" and "/" give
// nothing. Whether the path began with a slash is lost here, so callers test that themselves. "."
// and ".." are kept as ordinary parts.
std::deque<std::string> componentsOf(std::string_view path) {
    std::deque<std::string> parts;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        if (slash > from) parts.emplace_back(path.substr(from, slash - from));
        from = slash + 1;
    }
    return parts;
}

// What realpath() and open() do, one component at a time with openat, for a
// path too long for the system to take whole. Fills `at` with the folder
// the path names (`lastIsName` false) or that holds its last component (then
// `name`), `canonical` with that folder's path without links ("" for "/").
// Returns 0 or an errno.
int walkComponents(const std::string& path, bool lastIsName, UniqueFd& at, std::string& canonical,
                   std::string& name) {
    std::deque<std::string> rest = componentsOf(path);
    canonical.clear();
    if (path.empty() || path[0] != '/') {
        // A relative path starts from the current directory, whose absolute path becomes the
        // prefix of `canonical`. "/" is stored as "" so that appending "/" and a part never
        // doubles the slash.
        std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
        if (!here) return errno;
        canonical = std::strcmp(here.get(), "/") == 0 ? std::string() : std::string(here.get());
    }
    at = UniqueFd(::open(path.empty() || path[0] != '/' ? "." : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at.valid()) return errno;
    int links = 0;
    while (!rest.empty()) {
        std::string part = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        if (part == ".") {
            if (last && lastIsName) return EISDIR;
            continue;
        }
        if (part != "..") {
            struct stat st;
            if (::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            if (S_ISLNK(st.st_mode)) {
                // Counted over the whole path, links met inside other links' targets included, so
                // a loop of links ends at the 41st with ELOOP.
                if (++links > kMostLinks) return ELOOP;
                std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
                const ssize_t got = ::readlinkat(at.get(), part.c_str(), target.data(), target.size());
                if (got < 0) return errno;
                // readlinkat adds no terminator and reports the length, so the string is cut to
                // what was really read.
                target.resize(static_cast<std::size_t>(got));
                std::deque<std::string> spliced = componentsOf(target);
                // The target's parts go in front of what is left, and the walk goes on from the
                // folder holding the link, which is where a relative target starts. With "x/f"
                // left after a link to "../y", the rest becomes "..", "y", "x", "f".
                rest.insert(rest.begin(), spliced.begin(), spliced.end());
                // An absolute target starts again at the root, so both the descriptor and the path
                // built so far are reset together.
                if (!target.empty() && target[0] == '/') {
                    at = UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (!at.valid()) return errno;
                    canonical.clear();
                }
                if (spliced.empty() && last && lastIsName) return EISDIR;
                continue;
            }
            // The last component is known to exist and was no link when looked at, but may still
            // be a folder or a device. It is not opened here: `at` stays on the folder holding it.
            if (last && lastIsName) {
                name = std::move(part);
                return 0;
            }
        } else if (last && lastIsName) {
            return EISDIR;
        }
        // Opened relative to `at`, so the system only ever sees one short component. O_NOFOLLOW
        // makes a link put here after the look above fail instead of being followed without being
        // counted or entered in `canonical`.
        UniqueFd next(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return errno;
        at = std::move(next);
        // Keeps `canonical` in step with `at`: from "/a/b", "c" gives "/a/b/c" and ".." gives
        // "/a". At the root it is "" and has no slash to cut, so ".." leaves it alone, as the
        // system does.
        if (part != "..")
            canonical += "/" + part;
        else if (const auto slash = canonical.rfind('/'); slash != std::string::npos)
            canonical.erase(slash);
    }
    // With a name wanted, the parts can only run out without one being found, as for "/", which is
    // a folder.
    return lastIsName ? EISDIR : 0;
}

// resolve() for a path the system refuses as too long, whole or resolved.
Result<ResolvedPath> resolveByComponents(const std::string& path) {
    ResolvedPath r;
    std::string folder;
    UniqueFd dir;
    if (const int err = walkComponents(path, true, dir, folder, r.name); err != 0) return failure("cannot open", err);
    if (::fstat(dir.get(), &r.dirStat) != 0) return failure("cannot open its directory", errno);
    r.dir = SharedFd(std::move(dir));
    // `folder` is "" for the root, so a file there comes out as "/name".
    r.fullPath = folder + "/" + r.name;
    return r;
}

}  // namespace

UniqueFd openFolder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Any other failure is returned with errno as open left it; only a path too long is worth
    // walking.
    if (fd.valid() || errno != ENAMETOOLONG) return fd;
    std::string canonical, name;
    if (const int err = walkComponents(path, false, fd, canonical, name); err != 0) {
        // The walk returns its error as a value, and a caller of this function looks for it in
        // errno.
        errno = err;
        return UniqueFd();
    }
    return fd;
}

Result<ResolvedPath> resolve(const std::string& path) {
    if (path.empty()) return failure("cannot open", ENOENT);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real && errno == ENAMETOOLONG) return resolveByComponents(path);
    if (!real) {
        // Saved first, since the stat below may overwrite errno.
        const int err = errno;
        // A name that leads to no path, as /dev/stdin does on a pipe, may
        // still lead to something: the system opens it, but it is no file.
        struct stat st;
        if (err == ENOENT && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return S_ISDIR(st.st_mode) ? failure("cannot open", EISDIR) : Error{"not a regular file"};
        return failure("cannot open", err);
    }

    ResolvedPath r;
    r.fullPath = real.get();
    const auto slash = r.fullPath.rfind('/');
    // realpath leaves no trailing slash except on "/" itself, so this case is the root folder.
    if (slash == std::string::npos || slash + 1 == r.fullPath.size()) return failure("cannot open", EISDIR);
    // "/a/b.txt" splits into "b.txt" and "/a"; for "/b.txt" the slash is at 0 and the folder must
    // be "/", not an empty string.
    r.name = r.fullPath.substr(slash + 1);
    const std::string dir = slash == 0 ? std::string("/") : r.fullPath.substr(0, slash);

    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return failure("cannot open its directory", errno);
    if (::fstat(fd.get(), &r.dirStat) != 0) return failure("cannot open its directory", errno);
    r.dir = SharedFd(std::move(fd));
    return r;
}

namespace {
// Folders kept open by a Resolver; past this many it starts over.
constexpr std::size_t kResolverFolders = 64;
}  // namespace

// Finds a folder by the exact spelling listed, and returns null on any failure so that the caller
// can take a slower way that words the error. The pointer leads into `folders_`, which a later
// call may erase from or clear, so use it before calling again.
const Resolver::Folder* Resolver::folder(const std::string& listed) {
    if (const auto it = folders_.find(listed); it != folders_.end()) {
        // The name may lead elsewhere now (a folder moved aside and another made in its place).
        struct stat now;
        if (::stat(listed.c_str(), &now) == 0 && now.st_dev == it->second.st.st_dev &&
            now.st_ino == it->second.st.st_ino)
            return &it->second;
        folders_.erase(it);
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(listed.c_str(), nullptr), &std::free);
    if (!real) return nullptr;
    Folder f;
    f.fullPath = real.get();
    UniqueFd fd(::open(real.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &f.st) != 0) return nullptr;
    f.fd = SharedFd(std::move(fd));
    if (folders_.size() >= kResolverFolders) folders_.clear();
    return &folders_.emplace(listed, std::move(f)).first->second;
}

// Saves a realpath per file: files listed in the same folder share its open descriptor, and only
// the last name is looked up. Whatever this cannot settle goes to fileio::resolve().
Result<ResolvedPath> Resolver::resolve(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // These names give no entry to look up in a parent folder; "a/" has an empty one.
    if (name.empty() || name == "." || name == "..") return fileio::resolve(path);
    // "f" is looked up in ".", "/f" in "/", and "a/f" in "a".
    const Folder* f = folder(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash));
    struct stat st;
    // A link is followed wherever it leads, and a failure gets resolve()'s words.
    if (f == nullptr || ::fstatat(f->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return fileio::resolve(path);
    ResolvedPath r;
    r.dir = f->fd;
    r.fullPath = f->fullPath == "/" ? "/" + name : f->fullPath + "/" + name;
    r.name = name;
    // This is the status taken when the folder was opened; a later hit in the cache checks device
    // and inode but does not refresh the rest.
    r.dirStat = f->st;
    // Lets openResolved() hand this look to openRegular(), which then skips its own first fstatat.
    r.hasLooked = true;
    r.looked = st;
    return r;
}

// Opens `dir`, a path relative to `root`, one level per call: "a/b" needs "a", which needs "", the
// root itself. Each level is cached, so a neighbouring folder costs one openat.
Result<const Resolver::Folder*> Resolver::folderBelow(const std::string& root, std::string_view dir) {
    std::string key;
    key.reserve(root.size() + 1 + dir.size());
    // No path can contain a NUL, so root "a" with "b/c" and root "a/b" with "c" get different
    // keys.
    key.append(root).append(1, '\0').append(dir);
    // Unlike folder(), a hit is not checked against the name again: the folder opened first stays
    // in use until the cache is cleared.
    if (const auto it = below_.find(key); it != below_.end()) return &it->second;

    Folder f;
    if (dir.empty()) {
        // The folder itself is opened as it is named, links and all.
        if (const Folder* named = folder(root)) {
            // Stored as "" for the root so that the children below can add "/" and their name.
            f.fullPath = named->fullPath == "/" ? std::string() : named->fullPath;
            f.fd = named->fd;
            f.st = named->st;
        } else {
            // folder() fails on a path too long for realpath, among other things; the walk either
            // manages it or supplies the error.
            UniqueFd own;
            std::string unused;
            if (const int err = walkComponents(root, false, own, f.fullPath, unused); err != 0)
                return failure("cannot open", err);
            if (::fstat(own.get(), &f.st) != 0) return failure("cannot open its directory", errno);
            f.fd = SharedFd(std::move(own));
        }
    } else {
        // Opened from its parent, itself found the same way, following no link.
        const std::size_t slash = dir.rfind('/');
        const std::string_view parentDir = slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash);
        const std::string part(slash == std::string_view::npos ? dir : dir.substr(slash + 1));
        Result<const Folder*> parent = folderBelow(root, parentDir);
        if (!parent) return parent.error();
        const int at = (*parent)->fd.get();
        UniqueFd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            const int err = errno;
            struct stat st;
            // O_NOFOLLOW with O_DIRECTORY may report a link with either error, and ENOTDIR also
            // means a plain file, so a second look tells the two apart.
            if ((err == ELOOP || err == ENOTDIR) && ::fstatat(at, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return Error{kBecameLinkBelowRoot};
            return failure("cannot open", err);
        }
        if (::fstat(next.get(), &f.st) != 0) return failure("cannot open its directory", errno);
        f.fullPath = (*parent)->fullPath + "/" + part;
        f.fd = SharedFd(std::move(next));
    }
    // A walk's folders come one after another: those passed are not met again.
    if (below_.size() >= kResolverFolders) below_.clear();
    // The cache is cleared only after the last use of `parent`, which points into it. The returned
    // pointer holds until the next call that adds a folder.
    return &below_.emplace(std::move(key), std::move(f)).first->second;
}

// For files found by walking `root`: links are followed in the root's own path but refused in the
// folders below it. A path that does not lie plainly below the root goes to resolve(), which does
// follow links.
Result<ResolvedPath> Resolver::resolveBelow(const std::string& root, const std::string& path) {
    const std::size_t rootLength = !root.empty() && root.back() == '/' ? root.size() - 1 : root.size();
    // The slash test keeps root "/data" from matching "/database/f". A root of "/" has length 0
    // and matches any absolute path with something after the slash.
    if (root.empty() || path.size() <= rootLength + 1 || path.compare(0, rootLength, root, 0, rootLength) != 0 ||
        path[rootLength] != '/')
        return resolve(path);
    std::string_view below = std::string_view(path).substr(rootLength + 1);
    std::string joined;  // `below` without empty parts, where it has some
    if (below.front() == '/' || below.back() == '/' || below.find("//") != std::string_view::npos) {
        for (const std::string& part : componentsOf(below)) joined.append(joined.empty() ? "" : "/").append(part);
        if (joined.empty()) return resolve(path);
        // `below` now views `joined`, which therefore has to live as long as it does. "a//b/" has
        // become "a/b".
        below = joined;
    }
    for (std::size_t at = 0; at <= below.size();) {
        const std::size_t end = std::min(below.find('/', at), below.size());
        const std::string_view part = below.substr(at, end - at);
        if (part == "." || part == "..") return resolve(path);  // never a walk's name
        at = end + 1;
    }
    const std::size_t slash = below.rfind('/');
    // For "a/b/f" this opens "a/b"; a file directly in the root asks for "", the root itself.
    Result<const Folder*> f = folderBelow(root, slash == std::string_view::npos ? std::string_view() : below.substr(0, slash));
    if (!f) return f.error();
    ResolvedPath r;
    r.name = std::string(slash == std::string_view::npos ? below : below.substr(slash + 1));
    r.fullPath.reserve((*f)->fullPath.size() + 1 + r.name.size());
    r.fullPath.append((*f)->fullPath).append(1, '/').append(r.name);
    r.dir = (*f)->fd;
    r.dirStat = (*f)->st;
    // The name itself has not been looked at, so it may be missing or be a link. This flag makes
    // openResolved() open it directly and look only if that fails.
    r.belowWalk = true;
    return r;
}

}  // namespace tressel::fileio
