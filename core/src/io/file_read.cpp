// SPDX-License-Identifier: Apache-2.0
// Opening and reading a listed file.
#include "io/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "base/fork_join.h"

namespace tressel::fileio {

namespace {

// Files of at least this size are read by kReadThreads threads at once, each
// into its own part of the buffer: most of a read into fresh memory is the
// kernel faulting in and clearing pages, which one thread does at a fraction
// of the memory's speed.
constexpr std::int64_t kParallelReadFrom = std::int64_t{64} << 20;
constexpr int kReadThreads = 4;

// Reads the first n bytes of fd into data with several threads; returns the
// bytes read from the start up to the first gap (the file ended early), or
// -errno of the first failing part. After a whole read the file position is
// at n.
std::int64_t readParallel(int fd, char* data, std::int64_t n, std::atomic<std::uint64_t>* progress) {
    // Parts on 2 MiB boundaries, so that no huge page is shared by two threads.
    const std::int64_t part = (n / kReadThreads + (std::int64_t{2} << 20) - 1) & ~((std::int64_t{2} << 20) - 1);
    std::int64_t got[kReadThreads] = {};
    auto readPart = [&](int i) {
        const std::int64_t from = std::min(n, part * i);
        const std::int64_t length = std::min(n, from + part) - from;
        got[i] = length > 0 ? readInto(fd, data + from, length, from, progress) : 0;
    };
    threading::forkJoin(kReadThreads, kReadThreads, [&](std::size_t i) { readPart(static_cast<int>(i)); });

    for (int i = 0; i < kReadThreads; ++i) {
        if (got[i] < 0) return got[i];
        const std::int64_t from = std::min(n, part * i);
        const std::int64_t length = std::min(n, from + part) - from;
        if (got[i] < length) return from + got[i];
    }
    if (::lseek(fd, static_cast<off_t>(n), SEEK_SET) < 0) return -errno;
    return n;
}

}  // namespace

Result<UniqueFd> openRegular(int dir, const std::string& name, struct stat& st, const struct stat* looked) {
    // Looking first means a device or FIFO is never even opened.
    if (looked != nullptr)
        st = *looked;
    else if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure("cannot open", errno);
    if (S_ISDIR(st.st_mode)) return failure("cannot open", EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};

    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return failure("cannot open", errno);
    if (::fstat(fd.get(), &st) != 0) return failure("cannot open", errno);
    // It may have been swapped since the look above.
    if (S_ISDIR(st.st_mode)) return failure("cannot open", EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    return fd;
}

Result<UniqueFd> openResolved(const ResolvedPath& path, struct stat& st) {
    if (!path.belowWalk) return openRegular(path.dir.get(), path.name, st, path.hasLooked ? &path.looked : nullptr);
    UniqueFd fd(::openat(path.dir.get(), path.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // Looked at only now, for the words a look first would have given.
        const int err = errno;
        if (::fstatat(path.dir.get(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) return Error{kFileBecameLink};
            if (S_ISDIR(st.st_mode)) return failure("cannot open", EISDIR);
            if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
        }
        return failure("cannot open", err);
    }
    if (::fstat(fd.get(), &st) != 0) return failure("cannot open", errno);
    if (S_ISDIR(st.st_mode)) return failure("cannot open", EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    return fd;
}

Result<void> readWhole(int fd, std::int64_t sizeHint, EditBuffer& buffer, std::atomic<std::uint64_t>* progress) {
    std::int64_t got = 0;
    try {
        const std::span<char> whole = buffer.resetForFill(sizeHint);
        const std::int64_t n = sizeHint >= kParallelReadFrom ? readParallel(fd, whole.data(), sizeHint, progress)
                                                             : readInto(fd, whole.data(), sizeHint, -1, progress);
        if (n < 0) return failure("cannot read", static_cast<int>(-n));
        got = n;
        if (got < sizeHint) {
            buffer.truncate(got);
            return {};
        }
        // Longer than fstat said (a file still growing, or one that reports
        // no size): read on in growing steps until the end.
        std::int64_t step = std::max<std::int64_t>(std::int64_t{64} << 10, sizeHint / 4);
        for (;;) {
            const std::span<char> more = buffer.appendForFill(step);
            const std::int64_t m = readInto(fd, more.data(), step, -1, progress);
            if (m < 0) return failure("cannot read", static_cast<int>(-m));
            got += m;
            if (m < step) {
                buffer.truncate(got);
                return {};
            }
            step = std::min<std::int64_t>(step * 2, std::int64_t{64} << 20);
        }
    } catch (const std::bad_alloc&) {
        const std::int64_t size = std::max(got, sizeHint);
        return Error{"not enough memory to hold the file (" + std::to_string(size) + " bytes)"};
    }
}

}  // namespace tressel::fileio
