// SPDX-License-Identifier: Apache-2.0
// The vector blocks: UTF-16 measured and decoded, UTF-8 counted.
#include "tressel/encoding.h"

#include <algorithm>
#include <atomic>

#include "encoding/encoding_impl.h"

namespace tressel {

using namespace encoding_impl;

namespace {


// The UTF-16 passes take the common case in vector blocks: runs of units
// that are not surrogates when measuring, runs of ASCII units (with AVX2
// also of any units that are not surrogates) when decoding. Each fast step
// only ever consumes whole units it has checked;
// whatever it stops at (a surrogate, a non-ASCII unit, the last few bytes)
// is left to the exact scalar rules, so both paths give the same bytes and
// the same first flaw.

#if defined(__SSE2__)
// The 8 UTF-16 units at p as they stand in memory in the file's byte order,
// turned into the machine's.
__m128i load16(const unsigned char* p, bool be) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return be ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
}

// The sum of the 16-bit lanes, which count (as negative numbers) the units
// below 0x80 and below 0x800; callers add them up before a lane can overflow.
std::size_t sumBelow(__m128i below) {
    const __m128i sums = _mm_madd_epi16(below, _mm_set1_epi16(1));
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
    return static_cast<std::size_t>(-(std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3]));
}

// Measures whole blocks of 8 units free of surrogates from the start of
// in[0, n); returns the bytes consumed and adds their UTF-8 length to size.
std::size_t measureBlocksSse2(const unsigned char* in, std::size_t n, bool be, std::size_t& size) {
    std::size_t i = 0;
    __m128i below = _mm_setzero_si128();
    unsigned rounds = 0;
    const __m128i z = _mm_setzero_si128();
    for (; n - i >= 16; i += 16) {
        const __m128i v = load16(in + i, be);
        const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0) break;
        // 3 bytes a unit, less one below 0x800 and one more below 0x80.
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), z);
        below = _mm_add_epi16(below, _mm_add_epi16(ascii, _mm_cmpeq_epi16(high, z)));
        size += 24;
        if (++rounds == 16000) {
            size -= sumBelow(below);
            below = z;
            rounds = 0;
        }
    }
    size -= sumBelow(below);
    return i;
}

// Decodes the ASCII units at the start of in[0, n), 8 at a time, while at
// least 8 units are left; returns the bytes consumed. It stores 8 bytes at
// out where fewer may be text: the 8 units left give at least that many
// bytes of this piece's own text, so nothing beyond it is touched.
std::size_t decodeAsciiSse2(const unsigned char* in, std::size_t n, bool be, char*& out) {
    std::size_t i = 0;
    for (; n - i >= 16;) {
        const __m128i v = load16(in + i, be);
        const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128())));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
        if (ascii != 0xFFFF) {
            const auto lead = static_cast<std::size_t>(__builtin_ctz(~ascii)) / 2;
            out += lead;
            return i + 2 * lead;
        }
        out += 8;
        i += 16;
    }
    return i;
}

__attribute__((target("avx2"), always_inline)) inline __m256i load16x16(const unsigned char* p, bool be) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return be ? _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)) : v;
}

// measureBlocksSse2 with blocks of 16 units.
__attribute__((target("avx2"))) std::size_t measureBlocksAvx2(const unsigned char* in, std::size_t n, bool be,
                                                              std::size_t& size) {
    std::size_t i = 0;
    const __m256i z = _mm256_setzero_si256();
    __m256i below = z;
    unsigned rounds = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i v = load16x16(in + i, be);
        const __m256i high = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(high, _mm256_set1_epi16(static_cast<short>(0xD800)))) != 0) break;
        const __m256i ascii =
            _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80))), z);
        below = _mm256_add_epi16(below, _mm256_add_epi16(ascii, _mm256_cmpeq_epi16(high, z)));
        size += 48;
        // A lane gains at most 2 a round; the two halves are added before summing.
        if (++rounds == 8000) {
            size -= sumBelow(_mm_add_epi16(_mm256_castsi256_si128(below), _mm256_extracti128_si256(below, 1)));
            below = z;
            rounds = 0;
        }
    }
    size -= sumBelow(_mm_add_epi16(_mm256_castsi256_si128(below), _mm256_extracti128_si256(below, 1)));
    return i;
}

// A shuffle table for a block of units whose UTF-8 forms stand in lanes,
// unit k's from byte lane * k: for each 8-bit mask telling how long the
// forms are, which bytes make the block's UTF-8, in order (0x80 after them,
// which gives 0), and how many that is.
struct Shuffles {
    alignas(16) std::uint8_t index[256][16];
    std::uint8_t length[256];
};

// The table for blocks of `units` units, the UTF-8 of unit k taking
// bytesOf(mask, k) bytes.
template <class BytesOf>
constexpr Shuffles makeShuffles(unsigned units, unsigned lane, BytesOf bytesOf) {
    Shuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned o = 0;
        for (unsigned k = 0; k < units; ++k) {
            const unsigned bytes = bytesOf(m, k);
            for (unsigned b = 0; b < bytes && o < 16; ++b) t.index[m][o++] = static_cast<std::uint8_t>(lane * k + b);
        }
        t.length[m] = static_cast<std::uint8_t>(o);
        for (; o < 16; ++o) t.index[m][o] = 0x80;
    }
    return t;
}

// For 8 units below 0x800, each one's two-byte form (lead, then trail) in a
// 16-bit lane; the mask has bit k set when unit k is ASCII (its lead alone).
constexpr Shuffles kTwoByteShuffles = makeShuffles(8, 2, [](unsigned m, unsigned k) { return 2 - (m >> k & 1); });

// Writes the UTF-8 of 8 units below 0x800 (16 bytes stored, 8 to 16 of them
// the text); returns the end of the text.
__attribute__((target("avx2"), always_inline)) inline char* twoByteBlock(__m128i v, char* out) {
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
    const auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, _mm_setzero_si128()))) & 0xFF;
    const __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
    const __m128i trail = _mm_slli_epi16(_mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80)), 8);
    const __m128i forms = _mm_or_si128(_mm_and_si128(ascii, v), _mm_andnot_si128(ascii, _mm_or_si128(lead, trail)));
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kTwoByteShuffles.index[m]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(forms, order));
    return out + kTwoByteShuffles.length[m];
}

// For 4 units that are not surrogates, each one's UTF-8 in the low bytes of
// a 32-bit lane; the mask has bit k set when unit k is 0x80 or more and bit
// 4 + k when it is 0x800 or more.
constexpr Shuffles kThreeByteShuffles =
    makeShuffles(4, 4, [](unsigned m, unsigned k) { return 1 + (m >> k & 1) + (m >> (4 + k) & 1); });

// Writes the UTF-8 of 8 units that are not surrogates (two stores of 16
// bytes, the second reaching up to 12 bytes past the text, which is 8 to 24
// bytes); returns the end of the text.
__attribute__((target("avx2"), always_inline)) inline char* threeByteBlock(__m128i units, char* out) {
    const __m256i v = _mm256_cvtepu16_epi32(units);
    const __m256i low6 = _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0x3F)), _mm256_set1_epi32(0x80));
    const __m256i mid6 =
        _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(v, 6), _mm256_set1_epi32(0x3F)), _mm256_set1_epi32(0x80));
    // Lead, then the trail bytes, from the lowest byte of the lane up.
    const __m256i two = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(v, 6), _mm256_set1_epi32(0xC0)),
                                        _mm256_slli_epi32(low6, 8));
    const __m256i three =
        _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(v, 12), _mm256_set1_epi32(0xE0)),
                        _mm256_or_si256(_mm256_slli_epi32(mid6, 8), _mm256_slli_epi32(low6, 16)));
    const __m256i atLeast80 = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7F));
    const __m256i atLeast800 = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(0x7FF));
    const __m256i forms = _mm256_blendv_epi8(_mm256_blendv_epi8(v, two, atLeast80), three, atLeast800);
    const auto m80 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(atLeast80)));
    const auto m800 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(atLeast800)));
    const unsigned lo = (m80 & 0xF) | (m800 & 0xF) << 4;
    const unsigned hi = m80 >> 4 | (m800 >> 4) << 4;
    const __m256i order =
        _mm256_set_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(kThreeByteShuffles.index[hi])),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kThreeByteShuffles.index[lo])));
    const __m256i packed = _mm256_shuffle_epi8(forms, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    out += kThreeByteShuffles.length[lo];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed, 1));
    return out + kThreeByteShuffles.length[hi];
}

// decodeAsciiSse2 with blocks of 16 units, which also takes blocks of any
// units that are not surrogates: ones below 0x800 (Latin, Greek, Cyrillic,
// Hebrew, Arabic) through twoByteBlock, others (CJK, Indic, ...) through
// threeByteBlock. Its stores stay within the piece's text the same way: a
// block is taken only while the units after it give at least as many bytes
// as its last store may reach past its text.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in, std::size_t n, bool be,
                                                            char*& out) {
    std::size_t i = 0;
    for (; n - i >= 32;) {
        const __m256i v = load16x16(in + i, be);
        const __m256i z = _mm256_setzero_si256();
        const auto ascii = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80))), z)));
        const __m128i lo = _mm256_castsi256_si128(v);
        const __m128i hi = _mm256_extracti128_si256(v, 1);
        if (ascii == 0xFFFFFFFFu) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
            out += 16;
            i += 32;
            continue;
        }
        // Two stores of 16 from 8 to 16 bytes of text: 8 units after the block.
        if (_mm256_testz_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800))) != 0 && n - i >= 48) {
            out = twoByteBlock(hi, twoByteBlock(lo, out));
            i += 32;
            continue;
        }
        // The last store of 16 may hold only 4 bytes of text: 12 units after.
        const __m256i high = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800)));
        const bool surrogates =
            _mm256_movemask_epi8(_mm256_cmpeq_epi16(high, _mm256_set1_epi16(static_cast<short>(0xD800)))) != 0;
        if (!surrogates && n - i >= 56) {
            out = threeByteBlock(hi, threeByteBlock(lo, out));
            i += 32;
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
        const auto lead = static_cast<std::size_t>(__builtin_ctz(~ascii)) / 2;
        out += lead;
        return i + 2 * lead;
    }
    return i;
}

// For 8 UTF-16 units in 16-bit lanes, of which those whose bit is set in an
// 8-bit mask are kept: the bytes of the kept ones, in order (0x80 after
// them, which gives 0).
struct UnitShuffles {
    alignas(16) std::uint8_t index[256][16];
};

constexpr UnitShuffles makeUnitShuffles() {
    UnitShuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned o = 0;
        for (unsigned k = 0; k < 8; ++k) {
            if ((m >> k & 1) == 0) continue;
            t.index[m][o++] = static_cast<std::uint8_t>(2 * k);
            t.index[m][o++] = static_cast<std::uint8_t>(2 * k + 1);
        }
        for (; o < 16; ++o) t.index[m][o] = 0x80;
    }
    return t;
}

constexpr UnitShuffles kUnitShuffles = makeUnitShuffles();

// Encodes UTF-8 as UTF-16 in vector blocks from the start of s[0, n) while
// 16 bytes are left to load, each block checked to be strict UTF-8:
//  - 4 characters of three bytes (most of the BMP above U+0800: CJK, Indic,
//    ...), 12 bytes giving exactly 8;
//  - 8 bytes of ASCII and characters of two bytes (Latin, Greek, Cyrillic,
//    ...; one more byte when the last character starts at the 8th), which
//    store 16 bytes of 8 to 16 of their own: only while out has room to `room`.
// Leads E0 and ED, whose second byte needs a range check, characters of four
// bytes and anything that is no character are left to the scalar rules.
// Returns the bytes consumed.
__attribute__((target("avx2"))) std::size_t encodeBmpBlocksAvx2(const unsigned char* s, std::size_t n, bool be,
                                                               unsigned char*& out, const unsigned char* room) {
    // Character k of a block of three-byte ones: lead at 3k, then two trail bytes.
    constexpr unsigned kLeads3 = 0x249, kTrails3 = 0xDB6;
    constexpr unsigned kNine = 0x1FF;
    const __m128i leadAndSecond = _mm_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i third = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const auto mask = [](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); };
    const auto eq = [](__m128i v, int b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))); };
    const auto bits = [](__m128i v, int m) { return _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(m))); };
    const auto swapped = [be](__m128i u) { return be ? _mm_or_si128(_mm_slli_epi16(u, 8), _mm_srli_epi16(u, 8)) : u; };
    std::size_t i = 0;
    while (n - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const unsigned trails = mask(eq(bits(v, 0xC0), 0x80));
        const unsigned leads3 = mask(eq(bits(v, 0xF0), 0xE0)) & ~mask(_mm_or_si128(eq(v, 0xE0), eq(v, 0xED)));
        if ((leads3 & kLeads3) == kLeads3 && (trails & kTrails3) == kTrails3) {
            // Lanes of (lead << 8 | second) and of third.
            const __m128i a = _mm_shuffle_epi8(v, leadAndSecond);
            const __m128i c = _mm_shuffle_epi8(v, third);
            const __m128i u = _mm_or_si128(
                _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, _mm_set1_epi16(0x0F00)), 4),
                             _mm_slli_epi16(_mm_and_si128(a, _mm_set1_epi16(0x3F)), 6)),
                _mm_and_si128(c, _mm_set1_epi16(0x3F)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), swapped(u));
            out += 8;
            i += 12;
            continue;
        }
        if (room - out < 16) break;
        // Bytes 0-7 each ASCII, a lead C2-DF (C0 and C1 are overlong) or a
        // trail byte, and the trail bytes among 0-8 exactly those after a lead.
        const unsigned ascii = ~mask(v) & 0xFFFF;
        const unsigned leads2 = mask(eq(bits(v, 0xE0), 0xC0)) & ~mask(eq(bits(v, 0xFE), 0xC0));
        if (((ascii | leads2 | trails) & 0xFF) != 0xFF || (trails & kNine) != ((leads2 << 1) & kNine)) break;
        const unsigned starts = (ascii | leads2) & 0xFF;
        // Lanes of bytes 0-7, and of the byte after each.
        const __m128i here = _mm_cvtepu8_epi16(v);
        const __m128i next = _mm_cvtepu8_epi16(_mm_srli_si128(v, 1));
        const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(here, _mm_set1_epi16(0x1F)), 6),
                                         _mm_and_si128(next, _mm_set1_epi16(0x3F)));
        const __m128i units = _mm_blendv_epi8(here, two, _mm_cmpgt_epi16(here, _mm_set1_epi16(0x7F)));
        const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kUnitShuffles.index[starts]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), swapped(_mm_shuffle_epi8(units, order)));
        out += 2 * static_cast<std::size_t>(__builtin_popcount(starts));
        i += 8 + (leads2 >> 7 & 1);
    }
    return i;
}
#endif

std::atomic<bool> avoidAvx2{false};

#if defined(__SSE2__)
// The sum of the 32 bytes of v.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t sumBytesAvx2(__m256i v) {
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

// Counts the continuation bytes and the lead bytes of four in the whole
// blocks of 32 bytes at the start of `s`; returns the bytes counted.
__attribute__((target("avx2"))) std::size_t countUtf8Avx2(std::string_view s, std::uint64_t& continuations,
                                                         std::uint64_t& fours) {
    const auto* p = reinterpret_cast<const __m256i*>(s.data());
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    while (s.size() - i >= 32) {
        __m256i cont = zero;
        __m256i four = zero;
        const std::size_t rounds = std::min<std::size_t>((s.size() - i) / 32, 255);
        for (std::size_t r = 0; r < rounds; ++r, i += 32) {
            const __m256i v = _mm256_loadu_si256(p + i / 32);
            cont = _mm256_sub_epi8(cont, _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), v));
            four = _mm256_sub_epi8(four, _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-17)),
                                                          _mm256_cmpgt_epi8(zero, v)));
        }
        continuations += sumBytesAvx2(cont);
        fours += sumBytesAvx2(four);
    }
    return i;
}
#endif

}  // namespace

namespace encoding_impl {

bool haveAvx2() {
#if defined(__SSE2__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && !avoidAvx2.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

std::size_t measureBlocks(const unsigned char* in, std::size_t n, bool be, std::size_t& size, bool avx2) {
#if defined(__SSE2__)
    return avx2 ? measureBlocksAvx2(in, n, be, size) : measureBlocksSse2(in, n, be, size);
#else
    (void)in, (void)n, (void)be, (void)size, (void)avx2;
    return 0;
#endif
}

std::size_t decodeBlocks(const unsigned char* in, std::size_t n, bool be, char*& out, bool avx2) {
#if defined(__SSE2__)
    return avx2 ? decodeBlocksAvx2(in, n, be, out) : decodeAsciiSse2(in, n, be, out);
#else
    (void)in, (void)n, (void)be, (void)out, (void)avx2;
    return 0;
#endif
}

std::size_t encodeBmpBlocks(const char* s, std::size_t n, bool be, unsigned char*& out, const unsigned char* room,
                            bool avx2) {
#if defined(__SSE2__)
    return avx2 ? encodeBmpBlocksAvx2(reinterpret_cast<const unsigned char*>(s), n, be, out, room) : 0;
#else
    (void)s, (void)n, (void)be, (void)out, (void)room, (void)avx2;
    return 0;
#endif
}

}  // namespace encoding_impl

std::uint64_t encodedLength(const TextEncoding& encoding, std::string_view utf8) {
    const EncodingKind kind = encoding.kind();
    if (kind == EncodingKind::Utf8) return utf8.size();
    std::uint64_t chars = 0;
    std::uint64_t supplementary = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    if (haveAvx2()) {
        std::uint64_t continuations = 0;
        i = countUtf8Avx2(utf8, continuations, supplementary);
        chars = i - continuations;
    }
    // Per 16 bytes: continuation bytes (0x80-0xBF, as signed bytes those
    // below -64) and lead bytes of 4 (0xF0 and up, those above -17).
    const auto* p = reinterpret_cast<const __m128i*>(utf8.data());
    while (utf8.size() - i >= 16) {
        __m128i cont = _mm_setzero_si128();
        __m128i four = _mm_setzero_si128();
        const std::size_t rounds = std::min<std::size_t>((utf8.size() - i) / 16, 255);
        for (std::size_t r = 0; r < rounds; ++r, i += 16) {
            const __m128i v = _mm_loadu_si128(p + i / 16);
            cont = _mm_sub_epi8(cont, _mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
            four = _mm_sub_epi8(four, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)),
                                                    _mm_cmplt_epi8(v, _mm_setzero_si128())));
        }
        const auto sum = [](__m128i counts) {
            const __m128i s = _mm_sad_epu8(counts, _mm_setzero_si128());
            return static_cast<std::uint64_t>(_mm_cvtsi128_si32(s)) +
                   static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
        };
        chars += 16 * rounds - sum(cont);
        supplementary += sum(four);
    }
#endif
    for (; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        chars += (b & 0xC0) != 0x80 ? 1 : 0;
        supplementary += b >= 0xF0 ? 1 : 0;
    }
    switch (kind) {
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return 2 * (chars + supplementary);
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return 4 * chars;
    default: return chars;
    }
}

void encoding_detail::avoidAvx2ForTesting(bool avoid) {
    avoidAvx2.store(avoid, std::memory_order_relaxed);
}

}  // namespace tressel
