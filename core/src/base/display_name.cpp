// SPDX-License-Identifier: Apache-2.0
#include "tressel/display_name.h"

#include <cstdint>

namespace tressel {

namespace {

// The length of the valid UTF-8 sequence at s[i] (strict: no overlong forms,
// surrogates or values past U+10FFFF), or 0 when there is none.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp)
{
    // Needs i < s.size(): the first byte is read before any length check.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    char32_t min = 0;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1].
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return 0;
        // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Catches what the lead byte alone does not: E0 80 80 decodes to 0, below 0x800, and ED A0 80
    // to the surrogate D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

bool isControl(char32_t cp)
{
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
}

// Always three digits, so that a digit following in the name cannot be taken as part of the
// escape: FF becomes \377.
void appendOctal(std::string& out, unsigned char byte)
{
    out += '\\';
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

bool needsQuoting(std::string_view name)
{
    // A blank at the end would not be seen.
    if (!name.empty() && name.back() == ' ')
        return true;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8Length(name, i, cp);
        // n is tested first, as cp is not meaningful when decoding failed. Backslash and quote
        // count too, so a name returned unquoted never holds either and cannot be mistaken for a
        // quoted one.
        if (n == 0 || isControl(cp) || cp == '\\' || cp == '"')
            return true;
        i += n;
    }
    return false;
}

}  // namespace

std::string quoteName(std::string_view name)
{
    if (!needsQuoting(name))
        return std::string(name);
    std::string out = "\"";
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8Length(name, i, cp);
        if (n == 0) {
            appendOctal(out, static_cast<unsigned char>(name[i]));
            // Skips just the one bad byte, so that decoding resumes at the very next: FF 41 gives
            // \377A.
            ++i;
            continue;
        }
        switch (cp) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (isControl(cp)) {
                // Escaped by byte, not by code point: U+0085 is stored as C2 85 and gives
                // \302\205.
                for (std::size_t k = 0; k < n; ++k)
                    appendOctal(out, static_cast<unsigned char>(name[i + k]));
            } else {
                out.append(name.substr(i, n));
            }
        }
        i += n;
    }
    out += '"';
    return out;
}

}  // namespace tressel
