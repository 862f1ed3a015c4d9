#pragma once

// A plain model of the replacement rules, for the fuzzers to compare the core
// with: it decodes UTF-8 by the textbook bit layout, folds each character with
// the C library, tries every start one by one and edits a std::string.

#include <locale.h>
#include <wctype.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace model {

inline locale_t utf8Locale()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

struct Char {
    long value;  // a code point, or -1 - byte for a byte outside valid UTF-8
    std::size_t length;
};

inline Char decode(const std::string& s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    const Char invalid{-1 - static_cast<long>(b), 1};
    std::size_t length;
    long cp;
    if (b < 0x80)
        return {b, 1};
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        cp = b & 0x07;
    } else {
        return invalid;
    }
    if (i + length > s.size())
        return invalid;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return invalid;
        cp = (cp << 6) | (c & 0x3F);
    }
    const long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return invalid;
    return {cp, length};
}

inline long fold(long c)
{
    if (c < 0)
        return c;
    return static_cast<long>(towlower_l(towupper_l(static_cast<wint_t>(c), utf8Locale()), utf8Locale()));
}

// The first occurrence (start, length) at or after `from`, which counts as
// the start of a character.
inline std::optional<std::pair<std::size_t, std::size_t>> find(const std::string& text, std::size_t from,
                                                               const std::string& needle, bool matchCase)
{
    if (needle.empty())
        return std::nullopt;
    if (matchCase) {
        for (std::size_t p = from; p + needle.size() <= text.size(); ++p)
            if (text.compare(p, needle.size(), needle) == 0)
                return std::make_pair(p, needle.size());
        return std::nullopt;
    }
    std::vector<long> want;
    for (std::size_t i = 0; i < needle.size();) {
        const Char c = decode(needle, i);
        want.push_back(fold(c.value));
        i += c.length;
    }
    for (std::size_t p = from; p < text.size(); p += decode(text, p).length) {
        std::size_t q = p;
        std::size_t k = 0;
        while (k < want.size() && q < text.size()) {
            const Char c = decode(text, q);
            if (fold(c.value) != want[k])
                break;
            q += c.length;
            ++k;
        }
        if (k == want.size())
            return std::make_pair(p, q - p);
    }
    return std::nullopt;
}

struct Outcome {
    std::string text;
    std::uint64_t count = 0;
    std::size_t caret = 0;
};

// Replaces front to back from `from`, at most `limit` times; each search
// starts right after the text just inserted.
inline Outcome replace(std::string text, std::size_t from, const std::string& needle, const std::string& replacement,
                       bool matchCase, std::uint64_t limit)
{
    Outcome o;
    o.caret = from;
    while (o.count < limit) {
        const auto m = find(text, o.caret, needle, matchCase);
        if (!m)
            break;
        text = text.substr(0, m->first) + replacement + text.substr(m->first + m->second);
        o.caret = m->first + replacement.size();
        ++o.count;
    }
    o.text = std::move(text);
    return o;
}

}  // namespace model
