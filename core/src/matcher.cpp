#include "tressel/matcher.h"

#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TRESSEL_HAVE_SSE2 1
#endif

// How a search runs: a filter looks at two bytes at fixed distances from
// each possible start (chosen as the needle's rarest), 32 starts at a time
// with SSE2, and only starts that pass both are checked in full. With case
// ignored, the filter bytes are those that any case variant of the needle's
// characters can have at that distance (a variant of a different length
// shifts the later bytes, so such variants form their own group of
// filters). If checking costs much more than scanning, as in texts built to
// defeat the filter, the search finishes with Knuth-Morris-Pratt, so a
// search always costs about the length of the text it covers.

namespace tressel {

namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------
// Characters and case

// The LC_CTYPE locale used for case mapping: the user's when it is UTF-8,
// otherwise C.UTF-8. Made once per process.
locale_t caseLocale()
{
    static const locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (l != static_cast<locale_t>(0)) {
            const char* cs = nl_langinfo_l(CODESET, l);
            if (cs != nullptr && strcmp(cs, "UTF-8") == 0)
                return l;
            freelocale(l);
        }
        return newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    }();
    return loc;
}

// A character of the text: a code point, or a byte outside valid UTF-8 as
// kInvalidBase + byte, which equals no code point.
constexpr std::int32_t kInvalidBase = 0x110000;
constexpr std::int32_t kMaxCodePoint = 0x10FFFF;

struct Unit {
    std::int32_t value;
    std::uint32_t length;
};

bool isContinuation(Byte b)
{
    return (b & 0xC0) == 0x80;
}

// Decodes the character at s (n > 0 bytes available): strict UTF-8 (no
// overlong forms, surrogates or values past U+10FFFF); anything else is one
// invalid byte.
inline Unit decodeAt(const Byte* s, std::size_t n)
{
    const Byte b0 = s[0];
    if (b0 < 0x80)
        return {b0, 1};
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

std::string encode(std::int32_t c)
{
    std::string s;
    if (c >= kInvalidBase) {
        s += static_cast<char>(c - kInvalidBase);
    } else if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// Whether position p of s (which starts at a character boundary) starts a
// character, rather than continuing a valid sequence that began before it.
bool isBoundary(const Byte* s, std::size_t n, std::size_t p)
{
    if (!isContinuation(s[p]))
        return true;
    for (std::size_t k = p; k > 0 && p - k < 3;) {
        --k;
        if (!isContinuation(s[k])) {
            const Unit u = decodeAt(s + k, n - k);
            return u.value >= kInvalidBase || k + u.length <= p;
        }
    }
    return true;
}

// Case folding under caseLocale(): fold(c) = lower(upper(c)); two characters
// match when their folds agree. Invalid bytes fold to themselves.
std::int32_t fold(std::int32_t c)
{
    const locale_t loc = caseLocale();
    if (c >= kInvalidBase || loc == static_cast<locale_t>(0))
        return c;
    return static_cast<std::int32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), loc), loc));
}

// Every code point whose fold differs from itself, as (fold, code point),
// sorted; built once per process by asking the C library about each code
// point (about 15 ms).
const std::vector<std::pair<std::int32_t, std::int32_t>>& foldedPairs()
{
    static const auto pairs = [] {
        std::vector<std::pair<std::int32_t, std::int32_t>> v;
        for (std::int32_t c = 0; c <= kMaxCodePoint; ++c) {
            if (c == 0xD800)
                c = 0xE000;
            const std::int32_t f = fold(c);
            if (f != c)
                v.emplace_back(f, c);
        }
        std::sort(v.begin(), v.end());
        return v;
    }();
    return pairs;
}

// Every character c with fold(c) == fold(u).
std::vector<std::int32_t> caseVariants(std::int32_t u)
{
    if (u >= kInvalidBase)
        return {u};
    const std::int32_t f = fold(u);
    std::vector<std::int32_t> v;
    if (fold(f) == f)
        v.push_back(f);
    const auto& pairs = foldedPairs();
    auto it = std::lower_bound(pairs.begin(), pairs.end(), std::pair<std::int32_t, std::int32_t>(f, -1));
    for (; it != pairs.end() && it->first == f; ++it)
        v.push_back(it->second);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// ---------------------------------------------------------------------------
// Filters

// A rough rank of how common a byte is in text files (higher: more common),
// used to pick the filter bytes that let fewest false starts through.
int byteFrequency(Byte b)
{
    static constexpr char kCommonLower[] = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
    if (b == ' ')
        return 255;
    if (b >= 'a' && b <= 'z')
        return 250 - 4 * static_cast<int>(std::strchr(kCommonLower, b) - kCommonLower);
    if (b >= 'A' && b <= 'Z')
        return 120;
    if (b >= '0' && b <= '9')
        return 110;
    if (b == '\n' || b == '.' || b == ',' || b == '\r' || b == '\t')
        return 170;
    if (b < 0x20 || b == 0x7F)
        return 40;
    if (b < 0x80)
        return 90;
    if (b < 0xC0)
        return 130;  // continuation bytes: every non-ASCII character has some
    if (b == 0xC3 || b == 0xCE || b == 0xCF || b == 0xD0 || b == 0xD1 || b == 0xE2 || (b >= 0xE3 && b <= 0xE9))
        return 140;  // leads of accented Latin, Greek, Cyrillic, punctuation, CJK
    return 30;
}

// A set of bytes, tested as up to four terms: b matches a term when
// (b | mask) == value, so a pair of bytes that differ only in bit 0x20 (a
// letter's two cases) costs one term.
struct ByteSet {
    static constexpr int kMaxTerms = 4;
    std::array<bool, 256> member{};
    int termCount = 0;
    std::array<Byte, kMaxTerms> masks{};
    std::array<Byte, kMaxTerms> values{};
    int score = 0;

    bool usable() const { return termCount >= 1 && termCount <= kMaxTerms; }

    void finish()
    {
        termCount = 0;
        score = 0;
        std::array<bool, 256> left = member;
        for (int b = 0; b < 256; ++b) {
            if (!left[b])
                continue;
            score += byteFrequency(static_cast<Byte>(b));
            left[b] = false;
            Byte mask = 0;
            if (left[b ^ 0x20]) {
                left[b ^ 0x20] = false;
                score += byteFrequency(static_cast<Byte>(b ^ 0x20));
                mask = 0x20;
            }
            if (termCount < kMaxTerms) {
                masks[termCount] = mask;
                values[termCount] = static_cast<Byte>(b | mask);
            }
            ++termCount;
        }
    }
};

// A byte that every occurrence (of one group) has at a fixed distance from
// its start.
struct Probe {
    std::size_t offset = 0;
    ByteSet set;
};

// The filter for the occurrences whose first character has one particular
// encoded length: one or two probes.
struct FilterGroup {
    Probe a;
    Probe b;
    bool hasB = false;
};

// ---------------------------------------------------------------------------
// Checking a start in full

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

}  // namespace

struct Matcher::Impl {
    std::string needle;
    bool matchCase = true;

    // Case ignored: per needle character, its case variants (code points, or
    // one invalid byte), flattened; classStart has one entry more than there
    // are characters.
    std::vector<std::int32_t> classes;
    std::vector<std::uint32_t> classStart;
    std::size_t units = 0;     // needle characters (bytes when case matters)
    std::size_t minLength = 0;  // shortest possible occurrence, in bytes

    // Knuth-Morris-Pratt failure table over the needle's bytes (case
    // matters) or characters' folds (case ignored).
    std::vector<std::uint32_t> failure;

    std::vector<FilterGroup> groups;
    bool simdFilter = false;
    std::array<bool, 256> firstBytes{};  // bytes an occurrence can start with

    // Full check of a start; returns the occurrence's length, or 0. Adds the
    // bytes or characters it compared to work.
    std::size_t check(const Byte* s, std::size_t n, std::size_t p, std::size_t& work) const
    {
        if (matchCase) {
            const std::size_t m = needle.size();
            if (n - p < m)
                return 0;
            const std::size_t same = commonPrefix(s + p, reinterpret_cast<const Byte*>(needle.data()), m);
            work += same + 1;
            return same == m ? m : 0;
        }
        if (n - p < minLength || !firstBytes[s[p]] || !isBoundary(s, n, p))
            return 0;
        std::size_t q = p;
        for (std::size_t j = 0; j < units; ++j) {
            ++work;
            if (q >= n)
                return 0;
            const Unit u = decodeAt(s + q, n - q);
            if (!inClass(j, u.value))
                return 0;
            q += u.length;
        }
        return q - p;
    }

    bool inClass(std::size_t j, std::int32_t c) const
    {
        for (std::uint32_t k = classStart[j]; k < classStart[j + 1]; ++k)
            if (classes[k] == c)
                return true;
        return false;
    }

    std::optional<Match> search(const Byte* s, std::size_t n) const;
    std::optional<Match> searchScalar(const Byte* s, std::size_t n, std::size_t from, std::size_t& work) const;
    std::optional<Match> searchKmp(const Byte* s, std::size_t n, std::size_t from) const;
#if TRESSEL_HAVE_SSE2
    template <int TA, int TB>
    std::optional<Match> searchSimd(const Byte* s, std::size_t n) const;
    std::optional<Match> searchSimdGroups(const Byte* s, std::size_t n) const;
#endif
    using SearchFn = std::optional<Match> (Impl::*)(const Byte*, std::size_t) const;
    SearchFn searchFn = nullptr;

    void buildClasses();
    void buildFailure();
    void buildFilters();
    void chooseSearch();

    // Whether verifying has cost so much more than scanning that the rest
    // should go to Knuth-Morris-Pratt (linear whatever the text).
    bool overBudget(std::size_t work, std::size_t scanned) const
    {
        return work > 2 * scanned + 4 * needle.size() + 256;
    }
};

// ---------------------------------------------------------------------------
// Construction

void Matcher::Impl::buildClasses()
{
    const auto* s = reinterpret_cast<const Byte*>(needle.data());
    classStart.push_back(0);
    for (std::size_t i = 0; i < needle.size();) {
        const Unit u = decodeAt(s + i, needle.size() - i);
        const std::vector<std::int32_t> variants = caseVariants(u.value);
        classes.insert(classes.end(), variants.begin(), variants.end());
        classStart.push_back(static_cast<std::uint32_t>(classes.size()));
        std::size_t shortest = 4;
        for (std::int32_t c : variants)
            shortest = std::min(shortest, encode(c).size());
        minLength += shortest;
        i += u.length;
    }
    units = classStart.size() - 1;
}

void Matcher::Impl::buildFailure()
{
    // Characters compare by fold, which is the same as comparing their
    // classes' first members.
    const std::size_t m = matchCase ? needle.size() : units;
    auto key = [&](std::size_t j) -> std::int32_t {
        return matchCase ? static_cast<Byte>(needle[j]) : classes[classStart[j]];
    };
    failure.assign(m, 0);
    std::uint32_t k = 0;
    for (std::size_t j = 1; j < m; ++j) {
        while (k > 0 && key(j) != key(k))
            k = failure[k - 1];
        if (key(j) == key(k))
            ++k;
        failure[j] = k;
    }
}

void Matcher::Impl::buildFilters()
{
    // Each group: the probes possible at fixed distances, then the two
    // rarest of them.
    std::vector<std::vector<Probe>> candidates;
    if (matchCase) {
        std::vector<Probe> probes(needle.size());
        for (std::size_t i = 0; i < needle.size(); ++i) {
            probes[i].offset = i;
            probes[i].set.member[static_cast<Byte>(needle[i])] = true;
        }
        candidates.push_back(std::move(probes));
        firstBytes[static_cast<Byte>(needle[0])] = true;
    } else {
        // Variants of each needle character, encoded.
        std::vector<std::vector<std::string>> enc(units);
        for (std::size_t j = 0; j < units; ++j)
            for (std::uint32_t k = classStart[j]; k < classStart[j + 1]; ++k)
                enc[j].push_back(encode(classes[k]));
        for (const std::string& e : enc[0])
            firstBytes[static_cast<Byte>(e[0])] = true;
        for (std::size_t len = 1; len <= 4; ++len) {
            std::vector<Probe> probes;
            for (std::size_t r = 0; r < len; ++r) {
                Probe p;
                p.offset = r;
                for (const std::string& e : enc[0])
                    if (e.size() == len)
                        p.set.member[static_cast<Byte>(e[r])] = true;
                probes.push_back(p);
            }
            if (std::none_of(probes[0].set.member.begin(), probes[0].set.member.end(), [](bool b) { return b; }))
                continue;
            std::size_t offset = len;
            for (std::size_t j = 1; j < units; ++j) {
                std::size_t lo = 4;
                std::size_t hi = 1;
                for (const std::string& e : enc[j]) {
                    lo = std::min(lo, e.size());
                    hi = std::max(hi, e.size());
                }
                for (std::size_t r = 0; r < lo; ++r) {
                    Probe p;
                    p.offset = offset + r;
                    for (const std::string& e : enc[j])
                        p.set.member[static_cast<Byte>(e[r])] = true;
                    probes.push_back(p);
                }
                if (lo != hi)
                    break;  // later characters have no fixed distance
                offset += lo;
            }
            candidates.push_back(std::move(probes));
        }
    }

    simdFilter = true;
    for (std::vector<Probe>& probes : candidates) {
        for (Probe& p : probes)
            p.set.finish();
        std::erase_if(probes, [](const Probe& p) { return !p.set.usable(); });
        // Rarest first; among equals the farther one, whose byte says more
        // independently of the others.
        std::stable_sort(probes.begin(), probes.end(), [](const Probe& x, const Probe& y) {
            return x.set.score != y.set.score ? x.set.score < y.set.score : x.offset > y.offset;
        });
        if (probes.empty()) {
            simdFilter = false;
            continue;
        }
        FilterGroup g;
        g.a = probes[0];
        for (std::size_t i = 1; i < probes.size(); ++i) {
            if (probes[i].offset != g.a.offset) {
                g.b = probes[i];
                g.hasB = true;
                break;
            }
        }
        groups.push_back(g);
    }
}

void Matcher::Impl::chooseSearch()
{
    searchFn = nullptr;
#if TRESSEL_HAVE_SSE2
    if (!simdFilter)
        return;
    if (groups.size() > 1) {
        searchFn = &Impl::searchSimdGroups;
        return;
    }
    const FilterGroup& g = groups[0];
    const int ta = g.a.set.termCount;
    const int tb = g.hasB ? g.b.set.termCount : 0;
    // One instantiation per pair of term counts keeps the loop's constants in
    // registers.
    static constexpr SearchFn table[4][5] = {
        {&Impl::searchSimd<1, 0>, &Impl::searchSimd<1, 1>, &Impl::searchSimd<1, 2>, &Impl::searchSimd<1, 3>,
         &Impl::searchSimd<1, 4>},
        {&Impl::searchSimd<2, 0>, &Impl::searchSimd<2, 1>, &Impl::searchSimd<2, 2>, &Impl::searchSimd<2, 3>,
         &Impl::searchSimd<2, 4>},
        {&Impl::searchSimd<3, 0>, &Impl::searchSimd<3, 1>, &Impl::searchSimd<3, 2>, &Impl::searchSimd<3, 3>,
         &Impl::searchSimd<3, 4>},
        {&Impl::searchSimd<4, 0>, &Impl::searchSimd<4, 1>, &Impl::searchSimd<4, 2>, &Impl::searchSimd<4, 3>,
         &Impl::searchSimd<4, 4>},
    };
    searchFn = table[ta - 1][tb];
#endif
}

// ---------------------------------------------------------------------------
// Searching

// Starts from `from` on, one by one against the first-byte table: for short
// texts, the last few starts after a SIMD loop, and filters SIMD cannot do.
std::optional<Match> Matcher::Impl::searchScalar(const Byte* s, std::size_t n, std::size_t from,
                                                 std::size_t& work) const
{
    if (n < minLength)
        return std::nullopt;
    const std::size_t last = n - minLength;
    const std::size_t scanStart = from;
    for (std::size_t p = from; p <= last; ++p) {
        if (!firstBytes[s[p]])
            continue;
        if (const std::size_t len = check(s, n, p, work))
            return Match{p, len};
        if (overBudget(work, p - scanStart))
            return searchKmp(s, n, p + 1);
    }
    return std::nullopt;
}

std::optional<Match> Matcher::Impl::searchKmp(const Byte* s, std::size_t n, std::size_t from) const
{
    if (matchCase) {
        const std::size_t m = needle.size();
        const auto* t = reinterpret_cast<const Byte*>(needle.data());
        std::size_t j = 0;
        for (std::size_t i = from; i < n; ++i) {
            while (j > 0 && s[i] != t[j])
                j = failure[j - 1];
            if (s[i] == t[j] && ++j == m)
                return Match{i + 1 - m, m};
        }
        return std::nullopt;
    }
    // Resume at the start of the character that holds `from`; no occurrence
    // starts before `from`, so nothing earlier can be reported.
    while (from < n && !isBoundary(s, n, from))
        --from;
    std::vector<std::size_t> starts(units);  // start of each of the last `units` characters
    std::size_t seen = 0;
    std::size_t j = 0;
    for (std::size_t q = from; q < n;) {
        const Unit u = decodeAt(s + q, n - q);
        starts[seen % units] = q;
        ++seen;
        while (j > 0 && !inClass(j, u.value))
            j = failure[j - 1];
        if (inClass(j, u.value))
            ++j;
        q += u.length;
        if (j == units) {
            const std::size_t start = starts[(seen - units) % units];
            return Match{start, q - start};
        }
    }
    return std::nullopt;
}

#if TRESSEL_HAVE_SSE2

namespace {

struct SimdSet {
    __m128i masks[ByteSet::kMaxTerms];
    __m128i values[ByteSet::kMaxTerms];

    explicit SimdSet(const ByteSet& set)
    {
        for (int k = 0; k < ByteSet::kMaxTerms; ++k) {
            const int t = k < set.termCount ? k : 0;
            masks[k] = _mm_set1_epi8(static_cast<char>(set.masks[t]));
            values[k] = _mm_set1_epi8(static_cast<char>(set.values[t]));
        }
    }
};

template <int T>
inline __m128i matchSet(__m128i v, const SimdSet& set)
{
    __m128i r = _mm_cmpeq_epi8(_mm_or_si128(v, set.masks[0]), set.values[0]);
    for (int k = 1; k < T; ++k)
        r = _mm_or_si128(r, _mm_cmpeq_epi8(_mm_or_si128(v, set.masks[k]), set.values[k]));
    return r;
}

inline __m128i load(const Byte* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline std::uint32_t groupMask(const Byte* s, std::size_t i, std::size_t oa, const SimdSet& a, int ta,
                               std::size_t ob, const SimdSet& b, int tb)
{
    auto match = [](__m128i v, const SimdSet& set, int t) {
        __m128i r = _mm_cmpeq_epi8(_mm_or_si128(v, set.masks[0]), set.values[0]);
        for (int k = 1; k < t; ++k)
            r = _mm_or_si128(r, _mm_cmpeq_epi8(_mm_or_si128(v, set.masks[k]), set.values[k]));
        return r;
    };
    __m128i lo = match(load(s + i + oa), a, ta);
    __m128i hi = match(load(s + i + 16 + oa), a, ta);
    if (tb > 0) {
        lo = _mm_and_si128(lo, match(load(s + i + ob), b, tb));
        hi = _mm_and_si128(hi, match(load(s + i + 16 + ob), b, tb));
    }
    return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
           (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
}

}  // namespace

// The filter of a single group, 32 starts per step.
template <int TA, int TB>
std::optional<Match> Matcher::Impl::searchSimd(const Byte* s, std::size_t n) const
{
    const FilterGroup& g = groups[0];
    const std::size_t oa = g.a.offset;
    const std::size_t ob = g.hasB ? g.b.offset : oa;
    const std::size_t reach = std::max(oa, ob) + 32;
    const SimdSet a(g.a.set);
    const SimdSet b(g.b.set);
    std::size_t work = 0;
    std::size_t i = 0;
    for (; i + reach <= n; i += 32) {
        __m128i lo = matchSet<TA>(load(s + i + oa), a);
        __m128i hi = matchSet<TA>(load(s + i + 16 + oa), a);
        if constexpr (TB > 0) {
            lo = _mm_and_si128(lo, matchSet<TB>(load(s + i + ob), b));
            hi = _mm_and_si128(hi, matchSet<TB>(load(s + i + 16 + ob), b));
        }
        std::uint32_t mask = static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
                             (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
        while (mask != 0) {
            const std::size_t p = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (const std::size_t len = check(s, n, p, work))
                return Match{p, len};
            if (overBudget(work, p))
                return searchKmp(s, n, p + 1);
            mask &= mask - 1;
        }
    }
    return searchScalar(s, n, i, work);
}

// Several groups (a first character whose case variants differ in length):
// a start passes when it passes any group's filter.
std::optional<Match> Matcher::Impl::searchSimdGroups(const Byte* s, std::size_t n) const
{
    struct Prepared {
        std::size_t oa, ob;
        SimdSet a, b;
        int ta, tb;
    };
    std::vector<Prepared> prepared;
    std::size_t reach = 32;
    for (const FilterGroup& g : groups) {
        prepared.push_back({g.a.offset, g.hasB ? g.b.offset : g.a.offset, SimdSet(g.a.set), SimdSet(g.b.set),
                            g.a.set.termCount, g.hasB ? g.b.set.termCount : 0});
        reach = std::max(reach, std::max(g.a.offset, g.b.offset) + 32);
    }
    std::size_t work = 0;
    std::size_t i = 0;
    for (; i + reach <= n; i += 32) {
        std::uint32_t mask = 0;
        for (const Prepared& g : prepared)
            mask |= groupMask(s, i, g.oa, g.a, g.ta, g.ob, g.b, g.tb);
        while (mask != 0) {
            const std::size_t p = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (const std::size_t len = check(s, n, p, work))
                return Match{p, len};
            if (overBudget(work, p))
                return searchKmp(s, n, p + 1);
            mask &= mask - 1;
        }
    }
    return searchScalar(s, n, i, work);
}

#endif  // TRESSEL_HAVE_SSE2

std::optional<Match> Matcher::Impl::search(const Byte* s, std::size_t n) const
{
    if (matchCase && needle.size() == 1) {
        const void* p = std::memchr(s, static_cast<Byte>(needle[0]), n);
        if (p == nullptr)
            return std::nullopt;
        return Match{static_cast<std::size_t>(static_cast<const Byte*>(p) - s), 1};
    }
    if (searchFn != nullptr)
        return (this->*searchFn)(s, n);
    std::size_t work = 0;
    return searchScalar(s, n, 0, work);
}

// ---------------------------------------------------------------------------

Matcher::Matcher(std::string_view needle, bool matchCase) : impl_(std::make_unique<Impl>())
{
    impl_->needle = std::string(needle);
    impl_->matchCase = matchCase;
    if (needle.empty())
        return;
    if (matchCase) {
        impl_->units = needle.size();
        impl_->minLength = needle.size();
    } else {
        impl_->buildClasses();
    }
    impl_->buildFailure();
    impl_->buildFilters();
    impl_->chooseSearch();
}

Matcher::~Matcher() = default;
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;

const std::string& Matcher::needle() const
{
    return impl_->needle;
}

bool Matcher::matchCase() const
{
    return impl_->matchCase;
}

std::optional<Match> Matcher::find(std::string_view hay) const
{
    if (impl_->needle.empty() || hay.empty())
        return std::nullopt;
    return impl_->search(reinterpret_cast<const Byte*>(hay.data()), hay.size());
}

}  // namespace tressel
