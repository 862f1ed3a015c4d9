// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace tressel {

// Typed text as a message quotes it: the first 40 bytes, never cut inside a
// UTF-8 sequence, with "..." after them when there was more.
std::string messageExcerpt(std::string_view text);

}  // namespace tressel
