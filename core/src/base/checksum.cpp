// SPDX-License-Identifier: Apache-2.0
#include "base/checksum.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "base/posix_io.h"

namespace tressel::checksum {

namespace {

// Both polynomials reflected.
constexpr std::uint32_t kCastagnoli = 0x82F63B78u;
constexpr std::uint32_t kIeee = 0xEDB88320u;

// The byte-at-a-time table of a reflected CRC-32 with `poly`.
constexpr std::array<std::uint32_t, 256> tableFor(std::uint32_t poly) {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t v = i;
        // Each step drops the low bit and folds in the polynomial if that bit was 1. For i = 128,
        // seven shifts bring v to 1 and the eighth makes it `poly`, so t[128] is the polynomial
        // itself.
        for (int k = 0; k < 8; ++k) v = (v & 1) ? poly ^ (v >> 1) : v >> 1;
        t[i] = v;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> kCastagnoliTable = tableFor(kCastagnoli);
constexpr std::array<std::uint32_t, 256> kIeeeTable = tableFor(kIeee);

// The CRC register `c` (already inverted) run over p[0, n) with `table`.
std::uint32_t byTable(const std::array<std::uint32_t, 256>& table, std::uint32_t c, const unsigned char* p,
                      std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
// Call only where haveInstruction() is true: the attribute lets the compiler use SSE4.2 here
// whatever the rest of the build targets. The instruction has the Castagnoli polynomial built in,
// so crc32 cannot use it.
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::uint32_t c, const unsigned char* p,
                                                              std::size_t n) {
    std::uint64_t c64 = c;
    while (n >= 8) {
        // Copied because `p` may not be aligned for a 64-bit load.
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
        p += 8;
        n -= 8;
    }
    c = static_cast<std::uint32_t>(c64);
    while (n > 0) {
        c = __builtin_ia32_crc32qi(c, *p++);
        --n;
    }
    return c;
}

bool haveInstruction() {
    static const bool have = __builtin_cpu_supports("sse4.2");
    return have;
}
#endif

}  // namespace

std::uint32_t crc32c(std::uint32_t crc, std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // The inversions on leaving one call and entering the next cancel out, which is what lets a
    // checksum be continued: crc32c(crc32c(0, a), b) equals crc32c(0, ab).
    std::uint32_t c = ~crc;
#if defined(__x86_64__)
    if (haveInstruction()) return ~byInstruction(c, p, data.size());
#endif
    return ~byTable(kCastagnoliTable, c, p, data.size());
}

std::uint32_t crc32(std::string_view data) {
    return ~byTable(kIeeeTable, 0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

int crc32cOfFile(int fd, std::uint64_t size, std::uint32_t& crc) {
    constexpr std::size_t kStep = std::size_t{1} << 20;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kStep]);
    if (!buf) return ENOMEM;
    std::uint32_t c = 0;
    std::uint64_t done = 0;
    while (done < size) {
        // The minimum is taken in 64 bits, before narrowing. A size of 1.5 MiB asks for 1 MiB,
        // then 512 KiB.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, size - done));
        const std::int64_t n = posix::readInto(fd, buf.get(), static_cast<std::int64_t>(want), static_cast<std::int64_t>(done));
        if (n < 0) return static_cast<int>(-n);
        // End of file before `size` bytes; without this the loop would never end.
        if (n == 0) return EIO;
        c = crc32c(c, std::string_view(buf.get(), static_cast<std::size_t>(n)));
        // Advances by what was read, not by `want`, so a short read just goes on from where it
        // stopped.
        done += static_cast<std::uint64_t>(n);
    }
    // Set only on success; on an error the caller's value is left as it was. A size of 0 gives 0
    // without reading.
    crc = c;
    return 0;
}

}  // namespace tressel::checksum
