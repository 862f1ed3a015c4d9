// SPDX-License-Identifier: Apache-2.0
#pragma once

// Facts about UTF-8 bytes that several layers rely on.

namespace tressel::utf8 {

// Whether `b` continues a character (10xxxxxx) rather than starting one.
constexpr bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }
constexpr bool isContinuation(char c) { return isContinuation(static_cast<unsigned char>(c)); }

}  // namespace tressel::utf8
