// SPDX-License-Identifier: Apache-2.0
// Descriptors, identities and names: what every other part of io/ stands on.
#include "io/file_io.h"
#include "io/temp_registry.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace tressel::fileio {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<void> UniqueFd::close() {
    if (fd_ < 0) return {};
    // On Linux the descriptor is gone even when close() fails, so no retry.
    if (::close(std::exchange(fd_, -1)) != 0) return systemError(errno);
    return {};
}

bool syncfsReachesStorage(int dir) {
    struct statfs fs;
    if (::fstatfs(dir, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

Result<void> removeName(int dir, const std::string& name) {
    const int err = ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    tempreg::forget(name);
    if (err != 0) return systemError(err, name);
    return {};
}

FileIdentity identityOf(const struct stat& st) {
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                        static_cast<std::uint64_t>(st.st_nlink)};
}

}  // namespace tressel::fileio
