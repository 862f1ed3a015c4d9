// SPDX-License-Identifier: Apache-2.0
#pragma once

// Small pieces the benchmarks share: their pseudo-random numbers, and
// failing loudly where a step of setting up a benchmark fails.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace tressel::bench {

// Deterministic, fast pseudo-random numbers (xorshift64*): the same seed
// gives the same texts in every run.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ULL;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

// Throws errno's error, named `what`, unless ok.
inline void check(bool ok, const char* what) {
    if (!ok) throw std::system_error(errno, std::generic_category(), what);
}

// Writes all of s to fd, or throws.
inline void writeAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        check(n > 0, "write");
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tressel::bench
