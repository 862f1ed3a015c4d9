// SPDX-License-Identifier: Apache-2.0
#include "tressel/matcher.h"

#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/fork_join.h"
#include "base/thread_budget.h"
#include "text/matcher_impl.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tressel {

using namespace matcher_detail;

// ---------------------------------------------------------------------------
// Case

locale_t matcher_detail::caseLocale()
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

namespace {

// fold(c) = lower(upper(c)) under caseLocale(); two characters match when
// their folds agree. Invalid bytes fold to themselves. Without any UTF-8
// locale (not on a usual system) only ASCII letters fold.
std::int32_t fold(std::int32_t c)
{
    if (c >= kInvalidBase)
        return c;
    const locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0))
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return static_cast<std::int32_t>(towlower_l(towupper_l(static_cast<wint_t>(c), loc), loc));
}

// Every code point whose fold differs from itself, as (fold, code point),
// sorted. Built once per process by asking the C library about every code
// point, since only that tells which characters fold to a given one: about
// 15 ms on one thread, which a case-ignored search would wait for, so the
// code points are asked about in parts on a few threads.
const std::vector<std::pair<std::int32_t, std::int32_t>>& foldedPairs()
{
    static const auto pairs = [] {
        constexpr std::size_t kParts = 16;
        constexpr std::int32_t kPart = (kMaxCodePoint + 1) / static_cast<std::int32_t>(kParts);
        static_assert(kPart * static_cast<std::int32_t>(kParts) == kMaxCodePoint + 1);
        std::array<std::vector<std::pair<std::int32_t, std::int32_t>>, kParts> parts;
        caseLocale();  // made before the threads ask for it
        threading::forkJoin(std::min<std::size_t>(threading::usableProcessors(), 8), kParts, [&](std::size_t k) {
            const std::int32_t from = static_cast<std::int32_t>(k) * kPart;
            for (std::int32_t c = from; c < from + kPart; ++c) {
                if (c == 0xD800)
                    c = 0xE000;  // surrogates are not characters
                const std::int32_t f = fold(c);
                if (f != c)
                    parts[k].emplace_back(f, c);
            }
        });
        std::vector<std::pair<std::int32_t, std::int32_t>> v;
        for (const auto& part : parts)
            v.insert(v.end(), part.begin(), part.end());
        std::sort(v.begin(), v.end());
        return v;
    }();
    return pairs;
}

// Every character c with fold(c) == fold(u), in increasing order.
std::vector<std::int32_t> caseVariants(std::int32_t u)
{
    if (u >= kInvalidBase)
        return {u};
    const std::int32_t f = fold(u);
    std::vector<std::int32_t> v;
    if (fold(f) == f)
        v.push_back(f);
    const auto& pairs = foldedPairs();
    for (auto it = std::lower_bound(pairs.begin(), pairs.end(), std::pair<std::int32_t, std::int32_t>(f, -1));
         it != pairs.end() && it->first == f; ++it)
        v.push_back(it->second);
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

// ---------------------------------------------------------------------------
// Choosing the filter

// A rough share of each byte in text files (prose, code, markup, in several
// scripts), to pick the filter bytes that let the fewest false anchors pass.
// In text of a non-Latin script nearly every character starts with one of a
// few lead bytes (0xD0 and 0xD1 for Cyrillic, 0xCE and 0xCF for Greek, 0xE3
// to 0xE9 for CJK), so those are common; the continuation bytes that follow
// spread over 64 values and tell the letters apart. So a needle in such a
// script is filtered on continuation bytes, whatever its case variants.
double byteFrequency(Byte b)
{
    static constexpr double kLower[26] = {
        0.060, 0.011, 0.025, 0.030, 0.090, 0.017, 0.015, 0.040, 0.055, 0.001, 0.006, 0.035, 0.020,
        0.055, 0.060, 0.015, 0.0008, 0.050, 0.050, 0.065, 0.020, 0.008, 0.015, 0.0015, 0.013, 0.0006,
    };
    if (b == ' ')
        return 0.15;
    if (b >= 'a' && b <= 'z')
        return kLower[b - 'a'];
    if (b >= 'A' && b <= 'Z')
        return 0.003;
    if (b >= '0' && b <= '9')
        return 0.004;
    if (b == '\n' || b == '.' || b == ',' || b == '\t' || b == '"' || b == '(' || b == ')' || b == '_' ||
        b == '-' || b == '=' || b == ';' || b == '/')
        return 0.01;
    if (b == '\r')
        return 0.005;
    if (b < 0x20 || b == 0x7F)
        return 0.0003;
    if (b < 0x80)
        return 0.002;
    if (b < 0xC0) {
        // Continuation bytes. Small Cyrillic and Greek letters end in 0x80 to
        // 0x8F or 0xB0 to 0xBF (most often the vowels below); capitals and
        // CJK spread over the rest.
        if (b == 0xB0 || b == 0xB1 || b == 0xB5 || b == 0xB8 || b == 0xB9 || b == 0xBE || b == 0xBF)
            return 0.035;
        if (b >= 0xB0)
            return 0.022;
        if (b < 0x90)
            return 0.016;
        return 0.006;
    }
    if (b == 0xCE || b == 0xCF || b == 0xD0 || b == 0xD1 || b == 0xD7 || (b >= 0xD8 && b <= 0xDB) || b == 0xE0 ||
        (b >= 0xE3 && b <= 0xED))
        return 0.2;  // leads of Greek, Cyrillic, Hebrew, Arabic, Indic, CJK, Hangul
    if (b >= 0xC2 && b <= 0xEF)
        return 0.03;  // other two- and three-byte leads: Latin letters with marks, punctuation
    if (b == 0xF0)
        return 0.01;  // four-byte characters: emoji, rare CJK
    return 0.0005;  // never in valid UTF-8
}

}  // namespace

void matcher_detail::ByteSet::finish()
{
    termCount = 0;
    frequency = 0;
    std::array<bool, 256> left = member;
    for (int b = 0; b < 256; ++b) {
        if (!left[b])
            continue;
        frequency += byteFrequency(static_cast<Byte>(b));
        left[b] = false;
        Byte mask = 0;
        if (left[b ^ 0x20]) {
            left[b ^ 0x20] = false;
            frequency += byteFrequency(static_cast<Byte>(b ^ 0x20));
            mask = 0x20;
        }
        if (termCount < kMaxTerms) {
            masks[termCount] = mask;
            values[termCount] = static_cast<Byte>(b | mask);
        }
        ++termCount;
    }
}

void Matcher::Impl::buildClasses()
{
    const auto* s = reinterpret_cast<const Byte*>(needle.data());
    classStart.push_back(0);
    for (std::size_t i = 0; i < needle.size();) {
        const Unit u = decodeAt(s + i, needle.size() - i);
        for (std::int32_t c : caseVariants(u.value))
            classes.push_back(c);
        classStart.push_back(static_cast<std::uint32_t>(classes.size()));
        i += u.length;
    }
    units = classStart.size() - 1;
}

void Matcher::Impl::buildFailure()
{
    // Characters compare by fold, which is the same as comparing their
    // classes' first members.
    auto key = [&](std::size_t j) -> std::int32_t {
        return exactBytes ? static_cast<Byte>(needle[j]) : classes[classStart[j]];
    };
    failure.assign(units, 0);
    std::uint32_t k = 0;
    for (std::size_t j = 1; j < units; ++j) {
        while (k > 0 && key(j) != key(k))
            k = failure[k - 1];
        if (key(j) == key(k))
            ++k;
        failure[j] = k;
    }
}

void Matcher::Impl::chooseProbes()
{
    // Lengths of each character's variants.
    std::vector<std::size_t> shortest(units);
    std::vector<std::size_t> longest(units);
    for (std::size_t j = 0; j < units; ++j) {
        if (exactBytes) {
            shortest[j] = longest[j] = 1;
            continue;
        }
        shortest[j] = 4;
        longest[j] = 1;
        for (std::uint32_t k = classStart[j]; k < classStart[j + 1]; ++k) {
            shortest[j] = std::min<std::size_t>(shortest[j], encode(classes[k]).length);
            longest[j] = std::max<std::size_t>(longest[j], encode(classes[k]).length);
        }
    }
    // The byte at r of character j, over all its variants: each set made
    // once, with equal sets given one id.
    constexpr std::size_t kMaxAnchors = 64;
    constexpr std::size_t kMaxReach = 32;
    std::vector<ByteSet> sets;
    std::vector<std::size_t> setIds;
    std::vector<std::array<int, 4>> setAt(std::min(units, kMaxAnchors + kMaxReach), {-1, -1, -1, -1});
    auto bytesAt = [&](std::size_t j, std::size_t r) -> std::size_t {
        if (setAt[j][r] >= 0)
            return static_cast<std::size_t>(setAt[j][r]);
        ByteSet set;
        if (exactBytes) {
            set.member[static_cast<Byte>(needle[j])] = true;
        } else {
            for (std::uint32_t k = classStart[j]; k < classStart[j + 1]; ++k)
                set.member[encode(classes[k]).bytes[r]] = true;
        }
        set.finish();
        std::size_t id = sets.size();
        for (std::size_t i = 0; i < sets.size(); ++i) {
            if (sets[i].member == set.member) {
                id = setIds[i];
                break;
            }
        }
        sets.push_back(set);
        setIds.push_back(id);
        setAt[j][r] = static_cast<int>(sets.size() - 1);
        return sets.size() - 1;
    };

    // For each candidate anchor, the probes at fixed distances after it and
    // their best pair. Pairs of equal sets or within one character are
    // discounted, since their bytes tend to come together.
    struct Candidate {
        std::size_t offset = 0;
        std::size_t unit = 0;
        std::size_t set = 0;
    };
    double best = 2.0;
    Candidate bestA;
    Candidate bestB;
    const std::size_t anchors = exactBytes ? 1 : std::min(units, kMaxAnchors);
    std::vector<Candidate> probes;
    for (std::size_t a = 0; a < anchors; ++a) {
        probes.clear();
        std::size_t offset = 0;
        for (std::size_t j = a; j < units && offset < kMaxReach; ++j) {
            for (std::size_t r = 0; r < shortest[j] && offset + r < kMaxReach; ++r) {
                const std::size_t set = bytesAt(j, r);
                if (sets[set].usable())
                    probes.push_back({offset + r, j, set});
            }
            if (shortest[j] != longest[j])
                break;  // later characters have no fixed distance
            offset += shortest[j];
        }
        if (probes.size() == 1 && sets[probes[0].set].frequency < best) {
            best = sets[probes[0].set].frequency;
            anchor = a;
            bestA = probes[0];
            hasA = true;
            hasB = false;
        }
        for (std::size_t x = 0; x < probes.size(); ++x) {
            for (std::size_t y = x + 1; y < probes.size(); ++y) {
                double score = sets[probes[x].set].frequency * sets[probes[y].set].frequency;
                if (setIds[probes[x].set] == setIds[probes[y].set] || probes[x].unit == probes[y].unit)
                    score *= 8;
                // Letters close together come together in words more often
                // than their shares multiplied say.
                score *= 1.0 + 2.0 / static_cast<double>(probes[y].offset - probes[x].offset);
                if (score < best) {
                    best = score;
                    anchor = a;
                    bestA = probes[x];
                    bestB = probes[y];
                    hasA = hasB = true;
                }
            }
        }
    }
    if (hasA)
        probeA = {bestA.offset, bestA.unit, sets[bestA.set]};
    if (hasB)
        probeB = {bestB.offset, bestB.unit, sets[bestB.set]};

    for (std::size_t j = 0; j < units; ++j) {
        (j < anchor ? minBefore : minAfter) += shortest[j];
        if (j < anchor)
            maxBefore += longest[j];
    }
    if (exactBytes) {
        anchorBytes[static_cast<Byte>(needle[0])] = true;
    } else {
        for (std::uint32_t k = classStart[anchor]; k < classStart[anchor + 1]; ++k)
            anchorBytes[encode(classes[k]).bytes[0]] = true;
        filterDecides = units == 1 && hasA && !hasB && std::all_of(classes.begin(), classes.end(), [](std::int32_t c) {
                            return c < 0x80;
                        });
    }
}

void Matcher::Impl::chooseSearch()
{
    if ((exactBytes && needle.size() == 1) || filterDecides) {
        std::vector<Byte> bytes;
        for (int b = 0; b < 256; ++b)
            if (anchorBytes[static_cast<std::size_t>(b)])
                bytes.push_back(static_cast<Byte>(b));
        oneByte = !bytes.empty() && bytes.size() <= 2;
        if (oneByte) {
            oneByteA = bytes.front();
            oneByteB = bytes.back();
        }
    }
    vectorChain = allowedSearches() != Searches::PlainOnly;
    if (exactBytes && needle.size() == 1) {
        searchFn = &Impl::searchByte;
        return;
    }
    eagerFallback = allowedSearches() == Searches::EagerFallback;
    searchFn = simdSearch();
    if (searchFn == nullptr)
        searchFn = &Impl::searchPlain;
}

// ---------------------------------------------------------------------------
// Searching

bool Matcher::Impl::settle(const Byte* s, std::size_t n, std::size_t base, std::uint64_t mask,
                           std::size_t& work, std::optional<Match>& out) const
{
    if (filterDecides) {
        out = Match{base + static_cast<std::size_t>(__builtin_ctzll(mask)), 1};
        return true;
    }
    while (mask != 0) {
        const std::size_t q = base + static_cast<std::size_t>(__builtin_ctzll(mask));
        if (const Match m = check(s, n, q, work); m.length != 0) {
            out = m;
            return true;
        }
        if (overBudget(work, q)) {
            // Occurrences anchored after q start at q + 1 - maxBefore or later.
            out = searchKmp(s, n, q + 1 > maxBefore ? q + 1 - maxBefore : 0);
            return true;
        }
        mask &= mask - 1;
    }
    return false;
}

std::optional<Match> Matcher::Impl::searchByte(const Byte* s, std::size_t n) const
{
    const void* p = std::memchr(s, static_cast<Byte>(needle[0]), n);
    if (p == nullptr)
        return std::nullopt;
    return Match{static_cast<std::size_t>(static_cast<const Byte*>(p) - s), 1};
}

std::optional<Match> Matcher::Impl::searchPlain(const Byte* s, std::size_t n) const
{
    std::size_t work = 0;
    return searchScalar(s, n, 0, work);
}

// Anchors from `from` on, one by one against anchorBytes: the whole search
// where no vector filter applies, and the last few anchors after one.
std::optional<Match> Matcher::Impl::searchScalar(const Byte* s, std::size_t n, std::size_t from,
                                                 std::size_t& work) const
{
    if (n < minBefore + minAfter)
        return std::nullopt;
    const std::size_t last = n - minAfter;
    for (std::size_t q = std::max(from, minBefore); q <= last; ++q) {
        if (!anchorBytes[s[q]])
            continue;
        std::optional<Match> out;
        if (settle(s, n, q, 1, work, out))
            return out;
    }
    return std::nullopt;
}

std::optional<Match> Matcher::Impl::searchKmp(const Byte* s, std::size_t n, std::size_t from) const
{
    if (exactBytes) {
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
    while (from > 0 && from < n && !isBoundary(s, n, from))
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

// ---------------------------------------------------------------------------

Matcher::Matcher(std::string_view needle, bool matchCase, LineEnds lineEnds) : impl_(std::make_unique<Impl>())
{
    impl_->needle = std::string(needle);
    impl_->matchCase = matchCase;
    if (needle.empty())
        return;
    if (lineEnds == LineEnds::Any && line_ends::hasBreak(needle)) {
        impl_->lines = std::make_unique<line_ends::LineSearch>(needle, matchCase);
        return;
    }
    if (!matchCase) {
        impl_->buildClasses();
        // A needle of valid characters that each fold with themselves alone
        // (digits, CJK, most punctuation) matches its own bytes only, and a
        // match of those bytes starts at a lead byte and decodes to the same
        // characters: then search bytes as they are.
        impl_->exactBytes = true;
        for (std::size_t j = 0; j < impl_->units; ++j) {
            const std::uint32_t k = impl_->classStart[j];
            if (impl_->classStart[j + 1] - k != 1 || impl_->classes[k] >= kInvalidBase)
                impl_->exactBytes = false;
        }
        if (impl_->exactBytes) {
            impl_->classes.clear();
            impl_->classStart.clear();
        }
    }
    if (impl_->exactBytes)
        impl_->units = needle.size();
    impl_->buildFailure();
    impl_->chooseProbes();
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

std::size_t Matcher::longestMatch() const
{
    if (impl_->lines)
        return impl_->lines->longest();
    return impl_->exactBytes ? impl_->needle.size() : 4 * impl_->needle.size();
}

std::optional<Match> Matcher::find(std::string_view hay) const
{
    const Impl& m = *impl_;
    if (m.lines)
        return m.lines->find(hay);
    if (m.searchFn == nullptr || hay.empty())
        return std::nullopt;
    const auto* s = reinterpret_cast<const Byte*>(hay.data());
    if (!m.oneByte)
        return (m.*m.searchFn)(s, hay.size());
#if defined(__x86_64__) && defined(__SSE2__)
    constexpr std::size_t kFirst = 16;
    if (hay.size() > kFirst) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(m.oneByteA))),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(m.oneByteB))));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask != 0)
            return Match{static_cast<std::size_t>(__builtin_ctz(mask)), 1};
        std::optional<Match> found = (m.*m.searchFn)(s + kFirst, hay.size() - kFirst);
        if (found)
            found->pos += kFirst;
        return found;
    }
#endif
    return (m.*m.searchFn)(s, hay.size());
}

std::size_t Matcher::findChain(std::string_view hay, Match* out, std::size_t most) const
{
    const Impl& m = *impl_;
    std::size_t count = 0;
    if (!m.oneByte) {
        for (std::size_t at = 0; count < most;) {
            const std::optional<Match> found = find(hay.substr(at));
            if (!found)
                break;
            out[count++] = Match{at + found->pos, found->length};
            at += found->pos + found->length;
        }
        return count;
    }
    // Every byte that is one of the two is an occurrence, a character
    // start or not (one needle byte, or ASCII variants).
    const auto* s = reinterpret_cast<const Byte*>(hay.data());
    const std::size_t n = hay.size();
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__SSE2__)
    if (m.vectorChain) {
        const __m128i a = _mm_set1_epi8(static_cast<char>(m.oneByteA));
        const __m128i b = _mm_set1_epi8(static_cast<char>(m.oneByteB));
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b))));
            for (; mask != 0; mask &= mask - 1) {
                if (count == most)
                    return count;
                out[count++] = Match{i + static_cast<std::size_t>(__builtin_ctz(mask)), 1};
            }
        }
    }
#endif
    for (; i < n && count < most; ++i)
        if (s[i] == m.oneByteA || s[i] == m.oneByteB)
            out[count++] = Match{i, 1};
    return count;
}

}  // namespace tressel
