// SPDX-License-Identifier: Apache-2.0
// Both checksums against their published check values, and the file's
// checksum against the one of its bytes.

#include "base/checksum.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tressel::testing;
namespace checksum = tressel::checksum;

TEST(Checksum, KnownValues) {
    EXPECT_EQ(checksum::crc32(""), 0u);
    EXPECT_EQ(checksum::crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(checksum::crc32c(0, "123456789"), 0xE3069283u);
    // Continued in parts, the same sum.
    EXPECT_EQ(checksum::crc32c(checksum::crc32c(0, "1234"), "56789"), 0xE3069283u);
}

class ChecksumFile : public ScratchDirTest {};

TEST_F(ChecksumFile, OfItsFirstBytesOrEioWhenShorter) {
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
    const std::string p = write("f", content);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::uint32_t sum = 0;
    EXPECT_EQ(checksum::crc32cOfFile(fd, content.size(), sum), 0);
    EXPECT_EQ(sum, checksum::crc32c(0, content));
    EXPECT_EQ(checksum::crc32cOfFile(fd, 1000, sum), 0);
    EXPECT_EQ(sum, checksum::crc32c(0, content.substr(0, 1000)));
    EXPECT_EQ(checksum::crc32cOfFile(fd, content.size() + 1, sum), EIO);
    ::close(fd);
}

}  // namespace
