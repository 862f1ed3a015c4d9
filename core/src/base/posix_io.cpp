// SPDX-License-Identifier: Apache-2.0
#include "base/posix_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tressel::posix {

// With `progress`, reads at most kProgressStep bytes at a time.
std::int64_t readInto(int fd, char* data, std::int64_t n, std::int64_t offset, std::atomic<std::uint64_t>* progress) {
    constexpr std::int64_t kProgressStep = std::int64_t{16} << 20;
    std::int64_t got = 0;
    // Smaller reads let the counter move during a long transfer: 40 MiB with `progress` takes at
    // least three reads (16, 16 and 8 MiB).
    const std::int64_t most = progress != nullptr ? kProgressStep : std::int64_t{1} << 30;
    while (got < n) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n - got, most));
        // pread leaves the file position alone, so the bytes already got must be added to
        // `offset`; read advances the position itself.
        const ssize_t r = offset < 0 ? ::read(fd, data + got, want)
                                     : ::pread(fd, data + got, want, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error are not reported, though `progress` has already counted
            // them.
            return -errno;
        }
        // End of file is no error: the caller sees a result below `n`.
        if (r == 0) break;
        got += r;
        if (progress != nullptr) progress->fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
    }
    return got;
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // `data` would not shrink, so going on could loop forever.
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace tressel::posix
