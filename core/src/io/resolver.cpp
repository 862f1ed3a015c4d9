// SPDX-License-Identifier: Apache-2.0
// Listed paths resolved to their directory and name.
#include "io/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tressel::fileio {

Result<ResolvedPath> resolve(const std::string& path) {
    if (path.empty()) return failure("cannot open", ENOENT);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return failure("cannot open", errno);

    ResolvedPath r;
    r.fullPath = real.get();
    const auto slash = r.fullPath.rfind('/');
    if (slash == std::string::npos || slash + 1 == r.fullPath.size()) return failure("cannot open", EISDIR);
    r.name = r.fullPath.substr(slash + 1);
    const std::string dir = slash == 0 ? std::string("/") : r.fullPath.substr(0, slash);

    r.dir = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!r.dir.valid()) return failure("cannot open its directory", errno);
    if (::fstat(r.dir.get(), &r.dirStat) != 0) return failure("cannot open its directory", errno);
    return r;
}

namespace {
// Folders kept open by a Resolver; past this many it starts over.
constexpr std::size_t kResolverFolders = 64;
}  // namespace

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
    f.fd = UniqueFd(::open(real.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f.fd.valid() || ::fstat(f.fd.get(), &f.st) != 0) return nullptr;
    if (folders_.size() >= kResolverFolders) folders_.clear();
    return &folders_.emplace(listed, std::move(f)).first->second;
}

Result<ResolvedPath> Resolver::resolve(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return fileio::resolve(path);
    const Folder* f = folder(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash));
    struct stat st;
    // A link is followed wherever it leads, and a failure gets resolve()'s words.
    if (f == nullptr || ::fstatat(f->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return fileio::resolve(path);
    ResolvedPath r;
    r.dir = UniqueFd(::fcntl(f->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!r.dir.valid()) return failure("cannot open its directory", errno);
    r.fullPath = f->fullPath == "/" ? "/" + name : f->fullPath + "/" + name;
    r.name = name;
    r.dirStat = f->st;
    r.hasLooked = true;
    r.looked = st;
    return r;
}

}  // namespace tressel::fileio
