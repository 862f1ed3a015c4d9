// SPDX-License-Identifier: Apache-2.0
// The vectorised filters of Matcher: SSE2 (every x86-64) and AVX2 (chosen at
// run time when the processor has it). Elsewhere the plain search is used.

#include <algorithm>
#include <atomic>

#include "text/matcher_impl.h"

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
// Narrows a search to a few candidate anchors by comparing one or two probe bytes for 32 or 64
// anchors at a time, and leaves the decision on each candidate to settle. simdSearch picks one
// scan from the probes' term counts, the processor and the test setting, so the probes must be
// filled in before it is called. A scan walks forward in fixed steps, hands each nonzero mask to
// settle, and passes its position and work count to searchScalar for the tail. Without this macro
// only the simdSearch that returns nullptr is built.
#define TRESSEL_MATCHER_X86 1
#endif

namespace tressel {

using namespace matcher_detail;

namespace {
// Read when simdSearch picks a scan, so a later change has no effect on a pointer it has already
// returned.
std::atomic<Searches> allowed{Searches::Best};
}

void matcher_detail::useSearchesForTesting(Searches which)
{
    allowed = which;
}

Searches matcher_detail::allowedSearches()
{
    return allowed;
}

#if TRESSEL_MATCHER_X86

namespace {

// Matches bytes of v against the first T terms of a set.
template <int T>
inline __m128i inSet(__m128i v, const __m128i* masks, const __m128i* values)
{
    // Term 0 is tested unconditionally, so T must be at least 1. With mask 0x20 and value 0x61,
    // the bytes 0x41 and 0x61 both become 0x61 and yield 0xFF; with mask 0 the term is plain
    // equality.
    __m128i r = _mm_cmpeq_epi8(_mm_or_si128(v, masks[0]), values[0]);
    for (int k = 1; k < T; ++k)
        r = _mm_or_si128(r, _mm_cmpeq_epi8(_mm_or_si128(v, masks[k]), values[k]));
    return r;
}

// The target attribute allows AVX2 instructions in this function alone, so it may run only where
// haveAvx2() is true.
template <int T>
__attribute__((target("avx2"))) inline __m256i inSet(__m256i v, const __m256i* masks, const __m256i* values)
{
    __m256i r = _mm256_cmpeq_epi8(_mm256_or_si256(v, masks[0]), values[0]);
    for (int k = 1; k < T; ++k)
        r = _mm256_or_si256(r, _mm256_cmpeq_epi8(_mm256_or_si256(v, masks[k]), values[k]));
    return r;
}

inline __m128i load16(const Byte* p)
{
    // The load is unaligned because q plus a probe offset can be any address; the caller must
    // ensure that 16 bytes are readable.
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("avx2"))) inline __m256i load32(const Byte* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Bit i of the result stands for anchor q + i: lo fills bits 0 to 15, hi bits 16 to 31.
inline std::uint64_t bits(__m128i lo, __m128i hi)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hi))) << 16);
}

__attribute__((target("avx2"))) inline std::uint64_t bits(__m256i lo, __m256i hi)
{
    // The casts to 32 bits unsigned must come before widening. A match in byte 31 makes the int
    // negative, and 0x80000000 would sign-extend to 0xFFFFFFFF80000000, marking 32 anchors in the
    // upper half that never passed.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

bool haveAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

// Each filter tests 2 * W anchors per step: the probe bytes of anchor q lie
// at q + offset. Anchors too close to the end are left to searchScalar.

template <int TA, int TB>
std::optional<Match> Matcher::Impl::scanSse2(const Byte* s, std::size_t n) const
{
    constexpr std::size_t kStep = 32;
    __m128i am[TA];
    __m128i av[TA];
    // With TB == 0 there is no second probe, but an array still needs one element; it is then
    // never read.
    __m128i bm[TB > 0 ? TB : 1];
    __m128i bv[TB > 0 ? TB : 1];
    for (int k = 0; k < TA; ++k) {
        am[k] = _mm_set1_epi8(static_cast<char>(probeA.set.masks[k]));
        av[k] = _mm_set1_epi8(static_cast<char>(probeA.set.values[k]));
    }
    for (int k = 0; k < TB; ++k) {
        bm[k] = _mm_set1_epi8(static_cast<char>(probeB.set.masks[k]));
        bv[k] = _mm_set1_epi8(static_cast<char>(probeB.set.values[k]));
    }
    const std::size_t oa = probeA.offset;
    const std::size_t ob = TB > 0 ? probeB.offset : oa;
    // The furthest load ends at q + reach, so the loop condition keeps every read inside the text.
    // With offsets 0 and 5, reach is 37; for n = 100 the blocks at 0 and 32 run, and searchScalar
    // takes over at 64.
    const std::size_t reach = std::max(oa, ob) + kStep;
    std::size_t work = 0;
    // An earlier anchor could not have the minBefore bytes an occurrence needs in front of it.
    std::size_t q = minBefore;
    std::optional<Match> out;
    for (; q + reach <= n; q += kStep) {
        // The two probes are loaded at different offsets but from the same q, so byte i of each
        // result belongs to the same anchor and the results can be combined with AND.
        __m128i lo = inSet<TA>(load16(s + q + oa), am, av);
        __m128i hi = inSet<TA>(load16(s + q + oa + 16), am, av);
        if constexpr (TB > 0) {
            lo = _mm_and_si128(lo, inSet<TB>(load16(s + q + ob), bm, bv));
            hi = _mm_and_si128(hi, inSet<TB>(load16(s + q + ob + 16), bm, bv));
        }
        const std::uint64_t mask = bits(lo, hi);
        // When settle returns false the scan goes on, with work kept across blocks so that the
        // cost of failed checks adds up over the whole search.
        if (mask != 0 && settle(s, n, q, mask, work, out))
            return out;
    }
    // Here q is the first anchor not yet tested, so none is skipped or repeated.
    return searchScalar(s, n, q, work);
}

std::optional<Match> Matcher::Impl::scanExactSse2(const Byte* s, std::size_t n) const
{
    constexpr std::size_t kStep = 32;
    // simdSearch comes here only when both sets are exact(), a single term with mask 0, so the
    // value can be compared without the OR.
    const __m128i a = _mm_set1_epi8(static_cast<char>(probeA.set.values[0]));
    const __m128i b = _mm_set1_epi8(static_cast<char>(probeB.set.values[0]));
    const std::size_t oa = probeA.offset;
    const std::size_t ob = probeB.offset;
    const std::size_t reach = std::max(oa, ob) + kStep;
    std::size_t work = 0;
    // Starting below minBefore can only add candidates, since check() rejects an anchor with too
    // few bytes before it.
    std::size_t q = 0;
    std::optional<Match> out;
    for (; q + reach <= n; q += kStep) {
        const __m128i lo =
            _mm_and_si128(_mm_cmpeq_epi8(load16(s + q + oa), a), _mm_cmpeq_epi8(load16(s + q + ob), b));
        const __m128i hi = _mm_and_si128(_mm_cmpeq_epi8(load16(s + q + oa + 16), a),
                                         _mm_cmpeq_epi8(load16(s + q + ob + 16), b));
        const std::uint64_t mask = bits(lo, hi);
        if (mask != 0 && settle(s, n, q, mask, work, out))
            return out;
    }
    return searchScalar(s, n, q, work);
}

template <int TA, int TB>
__attribute__((target("avx2"))) std::optional<Match> Matcher::Impl::scanAvx2(const Byte* s, std::size_t n) const
{
    // Two 32-byte halves fill the 64-bit mask completely, one bit per anchor.
    constexpr std::size_t kStep = 64;
    __m256i am[TA];
    __m256i av[TA];
    __m256i bm[TB > 0 ? TB : 1];
    __m256i bv[TB > 0 ? TB : 1];
    for (int k = 0; k < TA; ++k) {
        am[k] = _mm256_set1_epi8(static_cast<char>(probeA.set.masks[k]));
        av[k] = _mm256_set1_epi8(static_cast<char>(probeA.set.values[k]));
    }
    for (int k = 0; k < TB; ++k) {
        bm[k] = _mm256_set1_epi8(static_cast<char>(probeB.set.masks[k]));
        bv[k] = _mm256_set1_epi8(static_cast<char>(probeB.set.values[k]));
    }
    const std::size_t oa = probeA.offset;
    const std::size_t ob = TB > 0 ? probeB.offset : oa;
    const std::size_t reach = std::max(oa, ob) + kStep;
    std::size_t work = 0;
    std::size_t q = minBefore;
    std::optional<Match> out;
    for (; q + reach <= n; q += kStep) {
        __m256i lo = inSet<TA>(load32(s + q + oa), am, av);
        __m256i hi = inSet<TA>(load32(s + q + oa + 32), am, av);
        if constexpr (TB > 0) {
            lo = _mm256_and_si256(lo, inSet<TB>(load32(s + q + ob), bm, bv));
            hi = _mm256_and_si256(hi, inSet<TB>(load32(s + q + ob + 32), bm, bv));
        }
        const std::uint64_t mask = bits(lo, hi);
        if (mask != 0 && settle(s, n, q, mask, work, out))
            return out;
    }
    return searchScalar(s, n, q, work);
}

__attribute__((target("avx2"))) std::optional<Match> Matcher::Impl::scanExactAvx2(const Byte* s,
                                                                                std::size_t n) const
{
    constexpr std::size_t kStep = 64;
    const __m256i a = _mm256_set1_epi8(static_cast<char>(probeA.set.values[0]));
    const __m256i b = _mm256_set1_epi8(static_cast<char>(probeB.set.values[0]));
    const std::size_t oa = probeA.offset;
    const std::size_t ob = probeB.offset;
    const std::size_t reach = std::max(oa, ob) + kStep;
    std::size_t work = 0;
    std::size_t q = 0;
    std::optional<Match> out;
    const Byte* pa = s + oa;
    const Byte* pb = s + ob;
    for (; q + reach <= n; q += kStep) {
        const __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(load32(pa + q), a),
                                            _mm256_cmpeq_epi8(load32(pb + q), b));
        const __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(load32(pa + q + 32), a),
                                            _mm256_cmpeq_epi8(load32(pb + q + 32), b));
        // One test for both halves; the masks only when something passed.
        if (_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi)))
            continue;
        if (settle(s, n, q, bits(lo, hi), work, out))
            return out;
    }
    return searchScalar(s, n, q, work);
}

Matcher::Impl::SearchFn Matcher::Impl::simdSearch() const
{
    const Searches which = allowedSearches();
    // Probe A is required by every scan, and the table lookup below relies on it having at least
    // one term.
    if (!hasA || which == Searches::PlainOnly)
        return nullptr;
    const bool avx2 = which != Searches::Sse2Only && haveAvx2();
    if (hasB && probeA.set.exact() && probeB.set.exact())
        return avx2 ? &Impl::scanExactAvx2 : &Impl::scanExactSse2;
    // One instantiation per pair of term counts keeps each loop's constants
    // in registers.
#define TRESSEL_ROW(scan, ta) \
    {&Impl::scan<ta, 0>, &Impl::scan<ta, 1>, &Impl::scan<ta, 2>, &Impl::scan<ta, 3>, &Impl::scan<ta, 4>}
    // Rows start at one term for probe A, columns at zero for probe B, hence ta - 1 but plain tb
    // below. Two terms and no probe B give [1][0], which is scan<2, 0>.
    static constexpr SearchFn sse2[4][5] = {
        TRESSEL_ROW(scanSse2, 1), TRESSEL_ROW(scanSse2, 2), TRESSEL_ROW(scanSse2, 3), TRESSEL_ROW(scanSse2, 4)};
    static constexpr SearchFn avx2Scans[4][5] = {
        TRESSEL_ROW(scanAvx2, 1), TRESSEL_ROW(scanAvx2, 2), TRESSEL_ROW(scanAvx2, 3), TRESSEL_ROW(scanAvx2, 4)};
#undef TRESSEL_ROW
    // Both probes must hold usable() sets: a termCount above kMaxTerms would index past the table.
    const int ta = probeA.set.termCount;
    const int tb = hasB ? probeB.set.termCount : 0;
    return avx2 ? avx2Scans[ta - 1][tb] : sse2[ta - 1][tb];
}

#else  // no vector filter on this processor

Matcher::Impl::SearchFn Matcher::Impl::simdSearch() const
{
    return nullptr;
}

#endif

}  // namespace tressel
