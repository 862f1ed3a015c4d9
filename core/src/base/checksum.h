// SPDX-License-Identifier: Apache-2.0
#pragma once

// The two checksums: CRC-32C (Castagnoli) of file content, on the
// processor's own instruction where it has one, so that checking what is
// kept costs little beside reading it; and CRC-32 (IEEE), the journal's
// record check.

#include <cstdint>
#include <string_view>

namespace tressel::checksum {

// The CRC-32 (IEEE 802.3) of `data`.
std::uint32_t crc32(std::string_view data);

// The CRC-32C of `data` continued from `crc` (0 to start).
std::uint32_t crc32c(std::uint32_t crc, std::string_view data);

// The CRC-32C of the first `size` bytes of the open file `fd` (read from
// offset 0, leaving its position alone). Returns errno (EIO when the file
// holds fewer bytes) or 0.
int crc32cOfFile(int fd, std::uint64_t size, std::uint32_t& crc);

}  // namespace tressel::checksum
