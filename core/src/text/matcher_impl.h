// SPDX-License-Identifier: Apache-2.0
#pragma once

// The inside of Matcher, shared by matcher.cpp (building, checking, the plain
// searches) and matcher_simd.cpp (the vectorised filters); its UTF-8 decoding
// also serves text_units.cpp and the edit in windows.
//
// How a search runs. An occurrence is anchored at the start of one chosen
// needle character (the anchor); from the anchor on, as long as every case
// variant of the characters has the same encoded length, each byte of an
// occurrence lies at a fixed distance and has a known set of possible values.
// The filter tests two such bytes (the rarest pair) for 32 or 64 anchors at a
// time with SSE2 or AVX2, and only anchors that pass both are checked in
// full: the characters before the anchor backwards, the rest forwards. With
// case matching, or with case ignored for a needle none of whose characters
// has a case variant, the needle's bytes are searched as they are: the
// anchor is the first byte and the sets are single bytes.
// If checking costs much more than scanning, as in texts built to defeat the
// filter, the search finishes with Knuth-Morris-Pratt, so that a search
// always costs about the length of the text it covers.

#include <array>
#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "text/line_ends.h"
#include "tressel/matcher.h"

namespace tressel::matcher_detail {

using Byte = unsigned char;

// A character of the text: a code point, or a byte outside valid UTF-8 as
// kInvalidBase + byte, which equals no code point.
inline constexpr std::int32_t kInvalidBase = 0x110000;
inline constexpr std::int32_t kMaxCodePoint = 0x10FFFF;

struct Unit {
    std::int32_t value;
    std::uint32_t length;
};

using utf8::isContinuation;

Unit decodeMultibyte(const Byte* s, std::size_t n);

// Decodes the character at s (n > 0 bytes available): strict UTF-8 (no
// overlong forms, surrogates or values past U+10FFFF); anything else is one
// invalid byte.
__attribute__((always_inline)) inline Unit decodeAt(const Byte* s, std::size_t n)
{
    if (s[0] < 0x80)
        return {s[0], 1};
    return decodeMultibyte(s, n);
}

// decodeAt for a first byte of 0x80 or more.
inline Unit decodeMultibyte(const Byte* s, std::size_t n)
{
    const Byte b0 = s[0];
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n >= 2 && isContinuation(s[1]))
            return {((b0 & 0x1F) << 6) | (s[1] & 0x3F), 2};
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        const Byte lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const Byte hi = b0 == 0xED ? 0x9F : 0xBF;
        if (n >= 3 && s[1] >= lo && s[1] <= hi && isContinuation(s[2]))
            return {((b0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F), 3};
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        const Byte lo = b0 == 0xF0 ? 0x90 : 0x80;
        const Byte hi = b0 == 0xF4 ? 0x8F : 0xBF;
        if (n >= 4 && s[1] >= lo && s[1] <= hi && isContinuation(s[2]) && isContinuation(s[3]))
            return {((b0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F), 4};
    }
    return {kInvalidBase + b0, 1};
}

// A character's bytes: UTF-8 for a code point, the byte itself for an
// invalid one.
struct Encoded {
    Byte bytes[4];
    std::uint32_t length;
};

inline Encoded encode(std::int32_t c)
{
    if (c >= kInvalidBase)
        return {{static_cast<Byte>(c - kInvalidBase)}, 1};
    if (c < 0x80)
        return {{static_cast<Byte>(c)}, 1};
    if (c < 0x800)
        return {{static_cast<Byte>(0xC0 | (c >> 6)), static_cast<Byte>(0x80 | (c & 0x3F))}, 2};
    if (c < 0x10000)
        return {{static_cast<Byte>(0xE0 | (c >> 12)), static_cast<Byte>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<Byte>(0x80 | (c & 0x3F))},
                3};
    return {{static_cast<Byte>(0xF0 | (c >> 18)), static_cast<Byte>(0x80 | ((c >> 12) & 0x3F)),
             static_cast<Byte>(0x80 | ((c >> 6) & 0x3F)), static_cast<Byte>(0x80 | (c & 0x3F))},
            4};
}

// Whether position p of s (n bytes, starting at a character boundary) starts
// a character, rather than continuing a valid sequence that began before it.
inline bool isBoundary(const Byte* s, std::size_t n, std::size_t p)
{
    if (!isContinuation(s[p]))
        return true;
    // A sequence holding p starts at the nearest non-continuation byte, at
    // most three bytes back.
    for (std::size_t k = p; k > 0 && p - k < 3;) {
        --k;
        if (!isContinuation(s[k])) {
            const Unit u = decodeAt(s + k, n - k);
            return u.value >= kInvalidBase || k + u.length <= p;
        }
    }
    return true;
}

// Longest common prefix of two byte ranges of length n.
inline std::size_t commonPrefix(const Byte* x, const Byte* y, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, x + i, 8);
        std::memcpy(&b, y + i, 8);
        if (a != b)
            return i + static_cast<std::size_t>(__builtin_ctzll(a ^ b) / 8);
    }
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

// A set of bytes, tested as up to four terms: b matches a term when
// (b | mask) == value, so a pair of bytes that differ only in bit 0x20 (a
// letter's two cases) costs one term.
struct ByteSet {
    static constexpr int kMaxTerms = 4;
    std::array<bool, 256> member{};
    int termCount = 0;  // may exceed kMaxTerms: then no vector filter can test it
    std::array<Byte, kMaxTerms> masks{};
    std::array<Byte, kMaxTerms> values{};
    double frequency = 0;  // estimated share of text bytes in the set

    void finish();
    bool usable() const { return termCount >= 1 && termCount <= kMaxTerms; }
    bool exact() const { return termCount == 1 && masks[0] == 0; }
};

// A byte that every occurrence has at a fixed distance from its anchor.
struct Probe {
    std::size_t offset = 0;
    std::size_t unit = 0;  // the needle character it belongs to
    ByteSet set;
};

// Which searches new Matchers may use. Best picks the fastest this
// processor has; the others exist so that tests can cover every search on
// any machine: SSE2 filters only, no vector filter, or the best filters
// handing over to Knuth-Morris-Pratt at the first start that fails its check.
// The LC_CTYPE locale used for case mapping: the user's when it is UTF-8,
// otherwise C.UTF-8 (null without any UTF-8 locale). Made once per process.
locale_t caseLocale();

enum class Searches { Best, Sse2Only, PlainOnly, EagerFallback };
void useSearchesForTesting(Searches which);
Searches allowedSearches();

}  // namespace tressel::matcher_detail

namespace tressel {

struct Matcher::Impl {
    using Byte = matcher_detail::Byte;
    using SearchFn = std::optional<Match> (Impl::*)(const Byte*, std::size_t) const;

    std::string needle;
    bool matchCase = true;
    // Occurrences are the needle's bytes exactly: case matters, or no needle
    // character has a case variant (then classes are left empty).
    bool exactBytes = true;

    // Case ignored: per needle character, its case variants (code points, or
    // one invalid byte), flattened; classStart has one entry more than there
    // are characters.
    std::vector<std::int32_t> classes;
    std::vector<std::uint32_t> classStart;
    std::size_t units = 0;  // needle characters (bytes when case matters)

    // The anchor character, and the least and most bytes an occurrence has
    // before it, and the least from it on.
    std::size_t anchor = 0;
    std::size_t minBefore = 0;
    std::size_t maxBefore = 0;
    std::size_t minAfter = 0;
    std::array<bool, 256> anchorBytes{};  // bytes an occurrence can have at its anchor

    // The filter alone decides: a one-character needle whose variants are
    // all single ASCII bytes, tested by probe A.
    bool filterDecides = false;

    matcher_detail::Probe probeA;
    matcher_detail::Probe probeB;
    bool hasA = false;
    bool hasB = false;

    // Knuth-Morris-Pratt failure table over the needle's bytes (case
    // matters) or its characters' folds (case ignored).
    std::vector<std::uint32_t> failure;

    // Every occurrence is one byte, oneByteA or oneByteB (a one-byte needle,
    // or filterDecides with at most two variants): find() tests the first 16
    // bytes itself, since dense occurrences are mostly found there, before a
    // search call pays off.
    bool oneByte = false;
    Byte oneByteA = 0;
    Byte oneByteB = 0;
    bool vectorChain = true;  // findChain tests 16 bytes at a time for oneByte (not under PlainOnly)

    SearchFn searchFn = nullptr;
    bool eagerFallback = false;  // for tests: see Searches

    // LineEnds::Any with a needle holding a line break: the search instead.
    std::unique_ptr<line_ends::LineSearch> lines;

    // Building (matcher.cpp).
    void buildClasses();
    void buildFailure();
    void chooseProbes();
    void chooseSearch();

    bool inClass(std::size_t j, std::int32_t c) const
    {
        for (std::uint32_t k = classStart[j]; k < classStart[j + 1]; ++k)
            if (classes[k] == c)
                return true;
        return false;
    }

    // Whether some variant of needle character j ends at *end (moved back to
    // its start).
    bool endsWith(const Byte* s, std::size_t n, std::size_t& end, std::size_t j) const
    {
        using namespace matcher_detail;
        for (std::uint32_t k = classStart[j]; k < classStart[j + 1]; ++k) {
            const Encoded e = encode(classes[k]);
            if (end < e.length || std::memcmp(s + end - e.length, e.bytes, e.length) != 0)
                continue;
            const std::size_t start = end - e.length;
            // Valid variants decode to themselves; a lone byte must really be
            // one there.
            if (classes[k] >= kInvalidBase &&
                (!isBoundary(s, n, start) || decodeAt(s + start, n - start).value != classes[k]))
                return false;
            end = start;
            return true;  // variants ending at one place exclude each other
        }
        return false;
    }

    // Full check of the anchor position q; returns the occurrence, or one of
    // length 0. Adds the bytes or characters compared to work.
    Match check(const Byte* s, std::size_t n, std::size_t q, std::size_t& work) const
    {
        using namespace matcher_detail;
        if (exactBytes) {
            const std::size_t m = needle.size();
            if (n - q < m)
                return {};
            const std::size_t same = commonPrefix(s + q, reinterpret_cast<const Byte*>(needle.data()), m);
            work += same + 1;
            return same == m ? Match{q, m} : Match{};
        }
        if (q < minBefore || n - q < minAfter || !anchorBytes[s[q]])
            return {};
        if (anchor == 0 && !isBoundary(s, n, q))
            return {};
        std::size_t start = q;
        for (std::size_t j = anchor; j-- > 0;) {
            ++work;
            if (!endsWith(s, n, start, j))
                return {};
        }
        std::size_t end = q;
        for (std::size_t j = anchor; j < units; ++j) {
            ++work;
            if (end >= n)
                return {};
            const Unit u = decodeAt(s + end, n - end);
            if (!inClass(j, u.value))
                return {};
            end += u.length;
        }
        return Match{start, end - start};
    }

    // Whether checking has cost so much more than scanning that the rest
    // should go to Knuth-Morris-Pratt (linear whatever the text).
    bool overBudget(std::size_t work, std::size_t scanned) const
    {
        return eagerFallback || work > 2 * scanned + 4 * needle.size() + 256;
    }

    // Checks the anchors base + i for each bit i of mask, in order; true
    // when that settles the search, with the answer in out.
    bool settle(const Byte* s, std::size_t n, std::size_t base, std::uint64_t mask, std::size_t& work,
                std::optional<Match>& out) const;

    // The plain searches (matcher.cpp).
    std::optional<Match> searchByte(const Byte* s, std::size_t n) const;
    std::optional<Match> searchPlain(const Byte* s, std::size_t n) const;
    std::optional<Match> searchScalar(const Byte* s, std::size_t n, std::size_t from, std::size_t& work) const;
    std::optional<Match> searchKmp(const Byte* s, std::size_t n, std::size_t from) const;

    // The vectorised filters (matcher_simd.cpp): the search for the chosen
    // probes, or nullptr when this machine or these probes have none.
    SearchFn simdSearch() const;
    template <int TA, int TB>
    std::optional<Match> scanSse2(const Byte* s, std::size_t n) const;
    std::optional<Match> scanExactSse2(const Byte* s, std::size_t n) const;
    template <int TA, int TB>
    std::optional<Match> scanAvx2(const Byte* s, std::size_t n) const;
    std::optional<Match> scanExactAvx2(const Byte* s, std::size_t n) const;
};

}  // namespace tressel
