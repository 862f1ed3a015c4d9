// SPDX-License-Identifier: Apache-2.0
#pragma once

// Whole reads and writes on a descriptor: short transfers continued and
// interruptions retried, the one loop every layer uses.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tressel::posix {

// Reads into [data, data + n) until it is full or the file ends, from the
// file position, or from `offset` when it is 0 or more (pread); returns the
// bytes read, or -errno. With `progress`, each read's bytes are added to it.
std::int64_t readInto(int fd, char* data, std::int64_t n, std::int64_t offset = -1,
                      std::atomic<std::uint64_t>* progress = nullptr);

// Writes all of `data` to fd at its file position; returns errno or 0 (EIO
// when the system writes nothing).
int writeAll(int fd, std::string_view data);

}  // namespace tressel::posix
