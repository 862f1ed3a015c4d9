// SPDX-License-Identifier: Apache-2.0
// Fuzzes the folder walk's pattern functions against plain models of their
// contracts: matchesGlob against a pattern read into elements first and then
// matched by trying every split (memoised), splitPatterns against a plain
// split at separators with the blanks around each piece dropped.

#include <fuzzer/FuzzedDataProvider.h>

#include <unicode/uchar.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressel/folder_walk.h"

namespace {

// A character: a code point, or 0x110000 + b for a byte b outside
// well-formed UTF-8.
using Char = char32_t;
// One past the last code point, so stray bytes take 0x110000 to 0x1100FF: they never equal a real
// character, yet still compare in order inside a set's range.
constexpr Char kStray = 0x110000;

// Reads text into characters: the longest well-formed UTF-8 sequence at each
// place, else one stray byte.
std::vector<Char> decode(std::string_view s)
{
    std::vector<Char> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte, or 0xF8 and up, gives 0 and ends as a stray.
        std::size_t len = b(i) < 0x80 ? 1 : b(i) >> 5 == 6 ? 2 : b(i) >> 4 == 14 ? 3 : b(i) >> 3 == 30 ? 4 : 0;
        // Keeps the lead byte's payload bits; the loop below adds six more per byte. C3 A9 gives
        // 3, then 3 << 6 | 0x29 = 0xE9. With length 0 the value is never used, since ok is already
        // false.
        Char c = len == 1 ? b(i) : len == 2 ? b(i) & 31 : len == 3 ? b(i) & 15 : b(i) & 7;
        bool ok = len > 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (b(i + k) & 0xC0) == 0x80;
            c = c << 6 | (b(i + k) & 0x3F);
        }
        static const Char kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values past
        // U+10FFFF. The test of ok comes first because c is only complete when every continuation
        // byte was there.
        ok = ok && c >= kLowest[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (ok) {
            out.push_back(c);
            i += len;
        } else {
            // Only the lead byte is given up, and decoding resumes at the next one: a cut-short E2
            // 82 before "a" becomes two strays and then "a".
            out.push_back(kStray + b(i));
            ++i;
        }
    }
    return out;
}

bool inClass(const std::string& name, Char c)
{
    // A stray byte is in no class, so "[[:alpha:]]" refuses it and "[![:alpha:]]" takes it.
    // Returning here also keeps values that aren't code points away from ICU.
    if (c >= kStray)
        return false;
    if (c < 0x80) {
        // The C locale's classes (the fuzzer never sets a locale).
        const int a = static_cast<int>(c);
        if (name == "alpha") return std::isalpha(a);
        if (name == "digit") return std::isdigit(a);
        if (name == "alnum") return std::isalnum(a);
        if (name == "upper") return std::isupper(a);
        if (name == "lower") return std::islower(a);
        if (name == "space") return std::isspace(a);
        if (name == "blank") return std::isblank(a);
        if (name == "punct") return std::ispunct(a);
        if (name == "graph") return std::isgraph(a);
        if (name == "print") return std::isprint(a);
        if (name == "cntrl") return std::iscntrl(a);
        if (name == "xdigit") return std::isxdigit(a);
        return false;
    }
    // Beyond ASCII the classes come from Unicode properties, and the two halves can differ in
    // kind: "$" is punct by the C locale, while the euro sign, a currency symbol, isn't by
    // u_ispunct.
    const auto u = static_cast<UChar32>(c);
    if (name == "alpha") return u_hasBinaryProperty(u, UCHAR_ALPHABETIC);
    if (name == "digit") return u_charType(u) == U_DECIMAL_DIGIT_NUMBER;
    if (name == "alnum") return u_hasBinaryProperty(u, UCHAR_POSIX_ALNUM);
    if (name == "upper") return u_hasBinaryProperty(u, UCHAR_UPPERCASE);
    if (name == "lower") return u_hasBinaryProperty(u, UCHAR_LOWERCASE);
    if (name == "space") return u_hasBinaryProperty(u, UCHAR_WHITE_SPACE);
    if (name == "blank") return u_hasBinaryProperty(u, UCHAR_POSIX_BLANK);
    if (name == "punct") return u_ispunct(u);
    if (name == "graph") return u_hasBinaryProperty(u, UCHAR_POSIX_GRAPH);
    if (name == "print") return u_hasBinaryProperty(u, UCHAR_POSIX_PRINT);
    if (name == "cntrl") return u_charType(u) == U_CONTROL_CHAR;
    if (name == "xdigit") return u_hasBinaryProperty(u, UCHAR_POSIX_XDIGIT);
    return false;
}

// One unit of a parsed pattern, taking any run of characters (Star) or exactly one (Any, Set). The
// other fields count only for a Set; a literal is a Set with one range.
struct Element {
    enum Kind { Star, Any, Set } kind = Set;
    bool negated = false;
    std::vector<std::pair<Char, Char>> ranges;  // single characters as c-c
    std::vector<std::string> classes;

    bool matches(Char c) const
    {
        // Membership is the union of ranges and classes, inverted last. A reversed range such as
        // z-a holds nothing, and so does an unknown class name, so a negated set of just those
        // takes every character, strays included.
        bool in = false;
        for (const auto& [lo, hi] : ranges)
            in = in || (lo <= c && c <= hi);
        for (const std::string& name : classes)
            in = in || inClass(name, c);
        return in != negated;
    }
};

// Reads the pattern into elements by the rules in folder_walk.h.
std::vector<Element> parse(std::string_view text)
{
    // Working on characters, not bytes, lets "?" or a set member stand for a whole multi-byte
    // character.
    const std::vector<Char> p = decode(text);
    std::vector<Element> out;
    auto single = [](Char c) {
        Element e;
        e.ranges.emplace_back(c, c);
        return e;
    };
    for (std::size_t i = 0; i < p.size();) {
        const Char c = p[i];
        if (c == '*') {
            out.emplace_back().kind = Element::Star;
            ++i;
        } else if (c == '?') {
            out.emplace_back().kind = Element::Any;
            ++i;
        } else if (c == '\\') {
            // A trailing backslash is itself.
            out.push_back(single(i + 1 < p.size() ? p[i + 1] : '\\'));
            i += i + 1 < p.size() ? 2 : 1;
        } else if (c == '[') {
            // k scans ahead while i stays on the "[", so that a set that never closes can be
            // undone.
            std::size_t k = i + 1;
            Element set;
            if (k < p.size() && (p[k] == '!' || p[k] == '^')) {
                set.negated = true;
                ++k;
            }
            bool closed = false;
            // Reads one member and moves past it, taking a backslash together with what it
            // escapes; "\]" is thus a member and doesn't close the set. The caller must ensure
            // that at is inside the pattern.
            auto item = [&](std::size_t& at) {
                if (p[at] == '\\' && at + 1 < p.size())
                    ++at;
                return p[at++];
            };
            // A "]" in first place, also after "!" or "^", is a member: "[]a]" holds "]" and "a".
            for (bool first = true; k < p.size(); first = false) {
                if (p[k] == ']' && !first) {
                    closed = true;
                    ++k;
                    break;
                }
                // "[:name:]" with a name of ASCII letters is a class.
                if (p[k] == '[' && k + 1 < p.size() && p[k + 1] == ':') {
                    std::size_t e = k + 2;
                    std::string name;
                    while (e < p.size() && p[e] < 0x80 && std::isalpha(static_cast<int>(p[e])))
                        name += static_cast<char>(p[e++]);
                    // If the name doesn't end in ":]", k hasn't moved and the "[" is read as an
                    // ordinary member below.
                    if (!name.empty() && e + 1 < p.size() && p[e] == ':' && p[e + 1] == ']') {
                        set.classes.push_back(name);
                        k = e + 2;
                        continue;
                    }
                }
                const Char lo = item(k);
                Char hi = lo;
                // A "-" just before the closing "]" is a member itself: "[a-]" holds "a" and "-".
                // An escaped one makes no range either, as p[k] is then the backslash.
                if (k + 1 < p.size() && p[k] == '-' && p[k + 1] != ']') {
                    ++k;
                    hi = item(k);
                }
                set.ranges.emplace_back(lo, hi);
            }
            if (closed) {
                out.push_back(set);
                i = k;
            } else {
                // Without a closing "]", the "[" is literal and everything after it is parsed
                // afresh: in "[a*" the star is still a Star.
                out.push_back(single('['));
                ++i;
            }
        } else {
            out.push_back(single(c));
            ++i;
        }
    }
    return out;
}

bool modelMatch(const std::vector<Element>& e, std::string_view text)
{
    const std::vector<Char> name = decode(text);
    // can[t][j]: elements from t on match the name from j on.
    const std::size_t T = e.size();
    const std::size_t N = name.size();
    std::vector<std::vector<char>> can(T + 1, std::vector<char>(N + 1, 0));
    // With no elements left, only the end of the name matches; an empty pattern therefore matches
    // just an empty name.
    can[T][N] = 1;
    // Both loops run backwards because a cell needs row t + 1 and, for a Star, the cell to its
    // right in the same row.
    for (std::size_t t = T; t-- > 0;) {
        for (std::size_t j = N + 1; j-- > 0;) {
            // A Star either takes nothing more or takes one character and stays. For "*a" on "ba",
            // can[1][1] is set by the "a", then can[0][1], then can[0][0].
            if (e[t].kind == Element::Star)
                can[t][j] = can[t + 1][j] || (j < N && can[t][j + 1]);
            else if (j < N)
                can[t][j] = (e[t].kind == Element::Any || e[t].matches(name[j])) && can[t + 1][j + 1];
        }
    }
    return can[0][0] != 0;
}

std::vector<std::string> modelSplit(std::string_view text)
{
    // Pieces between separators, each byte with whether a backslash kept it.
    std::vector<std::vector<std::pair<char, bool>>> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r' || c == ';') {
            // Empty pieces, such as the one between CR and LF, are dropped at the end.
            pieces.emplace_back();
        } else if (c == '\\' && i + 1 < text.size()) {
            // The backslash stays in the piece, since the pattern is unescaped only when matched.
            // Marking both bytes protects them from trimming, and an escaped ";" doesn't split:
            // "a\;b;c" gives "a\;b" and "c".
            pieces.back().push_back({c, true});
            pieces.back().push_back({text[++i], true});
        } else {
            pieces.back().push_back({c, false});
        }
    }
    // Only unescaped blanks are trimmed, so "a\" followed by two spaces keeps the first of them.
    const auto blank = [](const std::pair<char, bool>& b) { return !b.second && (b.first == ' ' || b.first == '\t'); };
    std::vector<std::string> kept;
    for (auto& piece : pieces) {
        while (!piece.empty() && blank(piece.back()))
            piece.pop_back();
        std::size_t from = 0;
        while (from < piece.size() && blank(piece[from]))
            ++from;
        std::string s;
        for (std::size_t k = from; k < piece.size(); ++k)
            s += piece[k].first;
        if (!s.empty())
            kept.push_back(std::move(s));
    }
    return kept;
}

std::string dense(const std::string& raw)
{
    // Mostly what means something in patterns and lists, some classes, and
    // characters of every UTF-8 length and a stray byte.
    static const char* const kPieces[] = {"a", "b", "*", "?", "[", "]", "!", "^", "-", "\\", " ", ";", "\t",
                                          "c", ".", "z", ":", "[:alpha:]", "[:digit:]", "[:upper:]", "[:space:]",
                                          "[:punct:]", "1", "A", "\xc3\xa9", "\xc3\x89", "\xce\xa9",
                                          "\xe2\x80\x83", "\xe2\x82\xac", "\xd9\xa3", "\xf0\x9f\x98\x80",
                                          "\xc3", "\xa9", "\xff"};
    std::string s;
    // The bytes must be unsigned for the index to stay in the table. Neighbouring pieces can join
    // up: "\xc3" followed by "\xa9" decodes as one character.
    for (unsigned char b : raw)
        s += kPieces[b % (sizeof kPieces / sizeof kPieces[0])];
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    // The cap bounds the raw pattern; the name gets all that is left, so it has to be read last.
    std::string pattern = in.ConsumeRandomLengthString(48);
    std::string name = in.ConsumeRemainingBytesAsString();
    // Even flags remap both strings to the dense alphabet, odd ones keep the raw bytes.
    if ((flags & 1) == 0) {
        pattern = dense(pattern);
        name = dense(name);
    }
    const bool got = tressel::matchesGlob(pattern, name);
    const bool want = modelMatch(parse(pattern), name);
    if (got != want) {
        std::fprintf(stderr, "glob_fuzz: pattern \"%s\" and name \"%s\": %d, expected %d\n", pattern.c_str(),
                     name.c_str(), got, want);
        std::abort();
    }
    // The same string serves again as a pattern list, compared piece by piece and in order.
    if (tressel::splitPatterns(pattern) != modelSplit(pattern)) {
        std::fprintf(stderr, "glob_fuzz: splitPatterns(\"%s\") differs\n", pattern.c_str());
        std::abort();
    }
    return 0;
}
