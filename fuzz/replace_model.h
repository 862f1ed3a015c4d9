// SPDX-License-Identifier: Apache-2.0
#pragma once

// A plain model of the replacement rules, for the fuzzers to compare the core
// with: it decodes UTF-8 by the textbook bit layout, folds each character with
// the C library, tries every start one by one and edits a std::string. Whole
// words ask ICU for each character's general category; Preserve Case sorts
// the letters with the C library.

#include <locale.h>
#include <wctype.h>

#include <unicode/uchar.h>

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

// Whole words, Preserve Case and any line end, on the literal search.
struct Modes {
    bool wholeWords = false;
    bool preserveCase = false;
    bool anyLineEnd = false;
};

// Any line end: a text read as tokens, each line end (CR LF, CR, LF) one
// token that matches any other; otherwise a byte (case matched) or a
// character (case ignored).
constexpr long kLineEnd = -2000;

inline Char token(const std::string& s, std::size_t i, bool matchCase)
{
    if (s[i] == '\r')
        return {kLineEnd, i + 1 < s.size() && s[i + 1] == '\n' ? std::size_t{2} : std::size_t{1}};
    if (s[i] == '\n')
        return {kLineEnd, 1};
    if (matchCase)
        return {static_cast<unsigned char>(s[i]), 1};
    return decode(s, i);
}

inline std::optional<std::pair<std::size_t, std::size_t>> findAnyLineEnd(const std::string& text, std::size_t from,
                                                                         const std::string& needle, bool matchCase)
{
    std::vector<long> want;
    for (std::size_t i = 0; i < needle.size();) {
        const Char c = token(needle, i, matchCase);
        want.push_back(matchCase ? c.value : fold(c.value));
        i += c.length;
    }
    for (std::size_t p = from; p < text.size(); p += token(text, p, matchCase).length) {
        std::size_t q = p;
        std::size_t k = 0;
        while (k < want.size() && q < text.size()) {
            const Char c = token(text, q, matchCase);
            if ((matchCase ? c.value : fold(c.value)) != want[k])
                break;
            q += c.length;
            ++k;
        }
        if (k == want.size())
            return std::make_pair(p, q - p);
    }
    return std::nullopt;
}

inline std::vector<std::string> lineEndsIn(const std::string& s)
{
    std::vector<std::string> ends;
    for (std::size_t i = 0; i < s.size();) {
        const Char t = token(s, i, true);
        if (t.value == kLineEnd)
            ends.push_back(s.substr(i, t.length));
        i += t.length;
    }
    return ends;
}

// The replacement's line ends as the match's k-th (its last past them), or
// the file's first line end (LF without one) for a match without any.
inline std::string withLineEnds(const std::string& replacement, const std::string& match, const std::string& text)
{
    const std::vector<std::string> ends = lineEndsIn(match);
    const std::vector<std::string> fileEnds = lineEndsIn(text);
    const std::string fileEnd = fileEnds.empty() ? std::string("\n") : fileEnds.front();
    std::string out;
    std::size_t k = 0;
    for (std::size_t i = 0; i < replacement.size();) {
        const Char t = token(replacement, i, true);
        if (t.value == kLineEnd)
            out += ends.empty() ? fileEnd : ends[std::min(k++, ends.size() - 1)];
        else
            out += replacement[i];
        i += t.length;
    }
    return out;
}

inline bool isWord(long c)
{
    if (c < 0)
        return false;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

// The character that ends at `end`: the one of the sequences starting up to
// four bytes back that ends exactly there, else the byte before end as an
// invalid one; 'none' (-1000) at the start.
inline long before(const std::string& s, std::size_t end)
{
    if (end == 0)
        return -1000;
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const auto b = static_cast<unsigned char>(s[end - back]);
        if ((b & 0xC0) == 0x80)
            continue;
        const Char c = decode(s.substr(0, end), end - back);
        return c.value >= 0 && c.length == back ? c.value : -1 - static_cast<long>(static_cast<unsigned char>(s[end - 1]));
    }
    return -1 - static_cast<long>(static_cast<unsigned char>(s[end - 1]));
}

inline long after(const std::string& s, std::size_t pos)
{
    return pos < s.size() ? decode(s, pos).value : -1000;
}

inline std::string encodeChar(long c)
{
    std::string out;
    const auto u = static_cast<unsigned long>(c);
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// The replacement in the case form of `match`.
inline std::string caseLike(const std::string& match, const std::string& replacement)
{
    std::vector<bool> letters;  // per letter with case: upper?
    for (std::size_t i = 0; i < match.size(); i += decode(match, i).length) {
        const long c = decode(match, i).value;
        if (c < 0)
            continue;
        const auto w = static_cast<wint_t>(c);
        if (iswupper_l(w, utf8Locale()))
            letters.push_back(true);
        else if (iswlower_l(w, utf8Locale()))
            letters.push_back(false);
    }
    std::size_t uppers = 0;
    for (bool u : letters)
        uppers += u ? 1 : 0;
    enum { AsTyped, Lower, Upper, Capital } form = AsTyped;
    if (!letters.empty() && uppers == 0)
        form = Lower;
    else if (!letters.empty() && uppers == letters.size())
        form = Upper;
    else if (letters.size() >= 2 && letters[0] && uppers == 1)
        form = Capital;
    if (form == AsTyped)
        return replacement;
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < replacement.size();) {
        const Char c = decode(replacement, i);
        if (c.value < 0) {
            out += replacement[i];
            i += 1;
            continue;
        }
        const auto w = static_cast<wint_t>(c.value);
        bool upper = form == Upper;
        if (form == Capital && first && (iswupper_l(w, utf8Locale()) || iswlower_l(w, utf8Locale()))) {
            upper = true;
            first = false;
        }
        out += encodeChar(static_cast<long>(upper ? towupper_l(w, utf8Locale()) : towlower_l(w, utf8Locale())));
        i += c.length;
    }
    return out;
}

// replace() with the modes: word edges are judged on the text as it was.
inline Outcome replaceModes(const std::string& text, std::size_t from, const std::string& needle,
                            const std::string& replacement, bool matchCase, Modes modes, std::uint64_t limit)
{
    Outcome o;
    std::string out = text.substr(0, from);
    std::size_t at = from;   // in text
    std::size_t copied = from;
    const bool wordStart = !needle.empty() && isWord(decode(needle, 0).value);
    const bool wordEnd = !needle.empty() && isWord(before(needle, needle.size()));
    while (o.count < limit) {
        const auto m = modes.anyLineEnd ? findAnyLineEnd(text, at, needle, matchCase) : find(text, at, needle, matchCase);
        if (!m)
            break;
        const std::size_t start = m->first;
        const std::size_t end = m->first + m->second;
        if (modes.wholeWords && ((wordStart && isWord(before(text, start))) || (wordEnd && isWord(after(text, end))))) {
            const bool crLf = modes.anyLineEnd && text.compare(start, 2, "\r\n") == 0;
            at = start + (crLf ? 2 : decode(text, start).length);
            continue;
        }
        out += text.substr(copied, start - copied);
        const std::string cased = modes.preserveCase && !matchCase
                                      ? caseLike(text.substr(start, end - start), replacement)
                                      : replacement;
        out += modes.anyLineEnd ? withLineEnds(cased, text.substr(start, end - start), text) : cased;
        copied = at = end;
        ++o.count;
    }
    o.caret = o.count > 0 ? out.size() : from;
    out += text.substr(copied);
    o.text = std::move(out);
    return o;
}

}  // namespace model
