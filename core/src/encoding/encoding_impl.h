// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the parts of the encoding layer share: the 8-bit tables, the small
// conversions between UTF-8 and the other encodings' units, the first flaw
// of a piece, and the vector blocks (simd.cpp) the decoders and encoders call.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/encoding.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tressel {


// An 8-bit encoding as two tables taken from its ICU converter once, so that
// converting is a lookup per byte. Only bytes that ICU converts to one
// character and back to the same byte are defined: those are exactly the
// bytes that survive a round trip.
struct SingleByteTables {
    std::array<char32_t, 256> toUnicode{};
    std::array<bool, 256> defined{};
    std::vector<std::int16_t> fromBmp;  // code point -> byte, -1 where none
    bool asciiIdentity = true;          // bytes 0-0x7F are U+0000-U+007F
};

namespace encoding_impl {

inline constexpr char32_t kNoChar = 0xFFFFFFFF;

inline std::string hex(std::uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}


inline std::size_t putUtf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The character starting at s[i] in strict UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF), its length in `len`; kNoChar when
// the bytes there are not one.
inline char32_t nextUtf8(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k) { return k < left && (b(i + k) & 0xC0) == 0x80; };
    if (c < 0x80) {
        len = 1;
        return c;
    }
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        len = 2;
        return (char32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        const char32_t cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return kNoChar;
        len = 3;
        return cp;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        const char32_t cp = (char32_t(c & 0x07) << 18) | (char32_t(b(i + 1) & 0x3F) << 12) |
                            (char32_t(b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return kNoChar;
        len = 4;
        return cp;
    }
    return kNoChar;
}

// The length of the run of ASCII bytes at the start of s.
inline std::size_t asciiRun(const char* s, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (const int high = _mm_movemask_epi8(v); high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
#endif
    while (i < n && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

inline bool bigEndian(EncodingKind k) {
    return k == EncodingKind::Utf16BE || k == EncodingKind::Utf32BE;
}

inline std::uint32_t unit16(const unsigned char* p, bool be) {
    return be ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

inline std::uint32_t unit32(const unsigned char* p, bool be) {
    return be ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
              : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

inline void put16(unsigned char* p, std::uint32_t u, bool be) {
    p[be ? 0 : 1] = static_cast<unsigned char>(u >> 8);
    p[be ? 1 : 0] = static_cast<unsigned char>(u);
}

inline void put32(unsigned char* p, std::uint32_t u, bool be) {
    for (int k = 0; k < 4; ++k) p[be ? 3 - k : k] = static_cast<unsigned char>(u >> (8 * k));
}

// Writes the n ASCII bytes of s as UTF-16 units; returns the end.
inline unsigned char* asciiTo16(const char* s, std::size_t n, unsigned char* out, bool be) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i z = _mm_setzero_si128();
        const __m128i lo = be ? _mm_unpacklo_epi8(z, v) : _mm_unpacklo_epi8(v, z);
        const __m128i hi = be ? _mm_unpackhi_epi8(z, v) : _mm_unpackhi_epi8(v, z);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), hi);
        out += 32;
    }
#endif
    for (; i < n; ++i, out += 2) put16(out, static_cast<unsigned char>(s[i]), be);
    return out;
}

inline Error invalid(const TextEncoding& e, const std::string& what, std::uint64_t offset) {
    return Error{"not valid " + e.name() + ": " + what + " at byte offset " + std::to_string(offset)};
}

inline Error outOfMemory(std::size_t bytes) {
    return Error{"not enough memory to convert the file's text (" + std::to_string(bytes) + " bytes)"};
}


// Where a piece of the file first goes wrong: its offset in the piece and
// what is there. Plain values: pieces are measured on threads of their own,
// where nothing may throw.
struct Flaw {
    enum Kind { None, LoneSurrogate, CutShort, NoCharacter, Undefined };
    std::size_t at = SIZE_MAX;
    Kind kind = None;
    std::uint32_t value = 0;  // the unit or byte found there
    bool found() const { return kind != None; }
};

inline std::size_t utf8Length(std::uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Whether the AVX2 blocks are taken (the processor has them, and no test
// asked to avoid them).
bool haveAvx2();

// Measures the vector blocks of UTF-16 units free of surrogates from the
// start of in[0, n); returns the bytes consumed and adds their UTF-8 length
// to size. 0 where there are no vector blocks.
std::size_t measureBlocks(const unsigned char* in, std::size_t n, bool be, std::size_t& size, bool avx2);

// Decodes the vector blocks of UTF-16 units at the start of in[0, n)
// (ASCII ones, with AVX2 any that are not surrogates) into out, which it
// moves on; returns the bytes consumed.
std::size_t decodeBlocks(const unsigned char* in, std::size_t n, bool be, char*& out, bool avx2);

// Encodes the vector blocks of UTF-8 characters of three bytes, or of ASCII
// and two bytes, at the start of s[0, n) (with AVX2 only; strict UTF-8,
// whole characters) as UTF-16 into out, which it moves on and may store
// into up to `room`; returns the bytes consumed.
std::size_t encodeBmpBlocks(const char* s, std::size_t n, bool be, unsigned char*& out, const unsigned char* room,
                            bool avx2);

}  // namespace encoding_impl

}  // namespace tressel
