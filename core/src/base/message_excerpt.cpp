// SPDX-License-Identifier: Apache-2.0
#include "tressel/message_excerpt.h"

namespace tressel {

std::string messageExcerpt(std::string_view text)
{
    constexpr std::size_t kMax = 40;
    std::size_t cut = text.size();
    if (cut > kMax) {
        cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
    }
    // Appended piece by piece: concatenating temporaries makes g++ 12 at -O3
    // warn (-Wrestrict) about the copy inside std::string.
    std::string s;
    s.reserve(cut + 3);
    s.append(text.data(), cut);
    if (cut < text.size())
        s += "...";
    return s;
}

}  // namespace tressel
