// SPDX-License-Identifier: Apache-2.0
#include "tressel/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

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

namespace {

constexpr char32_t kNoChar = 0xFFFFFFFF;

std::string hex(std::uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

// The letters and digits of a name, lower-cased, for comparing names.
std::string squeezed(std::string_view name) {
    std::string s;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            s += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            s += c;
    }
    return s;
}

struct IcuConverter {
    UConverter* c = nullptr;
    ~IcuConverter() {
        if (c != nullptr) ucnv_close(c);
    }
};

std::shared_ptr<const SingleByteTables> tablesFrom(UConverter* c) {
    auto t = std::make_shared<SingleByteTables>();
    t->fromBmp.assign(0x10000, -1);
    UErrorCode e = U_ZERO_ERROR;
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        UChar u[4];
        e = U_ZERO_ERROR;
        ucnv_reset(c);
        const int32_t n = ucnv_toUChars(c, u, 4, &in, 1, &e);
        // One BMP character that is not itself a surrogate.
        if (U_FAILURE(e) || n != 1 || (u[0] >= 0xD800 && u[0] <= 0xDFFF)) continue;
        char back[8];
        e = U_ZERO_ERROR;
        ucnv_reset(c);
        const int32_t m = ucnv_fromUChars(c, back, sizeof back, u, 1, &e);
        if (U_FAILURE(e) || m != 1 || static_cast<unsigned char>(back[0]) != b) continue;
        if (t->fromBmp[u[0]] >= 0) continue;  // a second byte for the same character
        t->toUnicode[static_cast<std::size_t>(b)] = u[0];
        t->defined[static_cast<std::size_t>(b)] = true;
        t->fromBmp[u[0]] = static_cast<std::int16_t>(b);
    }
    for (int b = 0; b < 0x80; ++b)
        if (!t->defined[static_cast<std::size_t>(b)] || t->toUnicode[static_cast<std::size_t>(b)] != char32_t(b))
            t->asciiIdentity = false;
    return t;
}

std::size_t putUtf8(char32_t cp, char* out) {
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
char32_t nextUtf8(std::string_view s, std::size_t i, std::size_t& len) {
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
std::size_t asciiRun(const char* s, std::size_t n) {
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

bool bigEndian(EncodingKind k) {
    return k == EncodingKind::Utf16BE || k == EncodingKind::Utf32BE;
}

std::uint32_t unit16(const unsigned char* p, bool be) {
    return be ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

std::uint32_t unit32(const unsigned char* p, bool be) {
    return be ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
              : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

void put16(unsigned char* p, std::uint32_t u, bool be) {
    p[be ? 0 : 1] = static_cast<unsigned char>(u >> 8);
    p[be ? 1 : 0] = static_cast<unsigned char>(u);
}

void put32(unsigned char* p, std::uint32_t u, bool be) {
    for (int k = 0; k < 4; ++k) p[be ? 3 - k : k] = static_cast<unsigned char>(u >> (8 * k));
}

// Writes the n ASCII bytes of s as UTF-16 units; returns the end.
unsigned char* asciiTo16(const char* s, std::size_t n, unsigned char* out, bool be) {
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

Error invalid(const TextEncoding& e, const std::string& what, std::uint64_t offset) {
    return Error{"not valid " + e.name() + ": " + what + " at byte offset " + std::to_string(offset)};
}

Error outOfMemory(std::size_t bytes) {
    return Error{"not enough memory to convert the file's text (" + std::to_string(bytes) + " bytes)"};
}

}  // namespace

TextEncoding::TextEncoding() : TextEncoding(EncodingKind::Utf8, "UTF-8", nullptr) {}

TextEncoding::TextEncoding(EncodingKind kind, std::string name, std::shared_ptr<const SingleByteTables> tables)
    : kind_(kind), name_(std::move(name)), tables_(std::move(tables)) {}

TextEncoding TextEncoding::unicode(EncodingKind kind) {
    switch (kind) {
    case EncodingKind::Utf16LE: return TextEncoding(kind, "UTF-16LE", nullptr);
    case EncodingKind::Utf16BE: return TextEncoding(kind, "UTF-16BE", nullptr);
    case EncodingKind::Utf32LE: return TextEncoding(kind, "UTF-32LE", nullptr);
    case EncodingKind::Utf32BE: return TextEncoding(kind, "UTF-32BE", nullptr);
    case EncodingKind::Utf8:
    case EncodingKind::SingleByte: break;
    }
    return TextEncoding();
}

Result<TextEncoding> TextEncoding::named(std::string_view name) {
    const std::string key = squeezed(name);
    if (key.empty() && name.find_first_not_of(" \t") == std::string_view::npos) return TextEncoding();
    if (key == "utf8") return TextEncoding();
    if (key == "utf16le") return unicode(EncodingKind::Utf16LE);
    if (key == "utf16be") return unicode(EncodingKind::Utf16BE);
    if (key == "utf32le") return unicode(EncodingKind::Utf32LE);
    if (key == "utf32be") return unicode(EncodingKind::Utf32BE);
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (key == "utf16" || key == "utf32" || key == "ucs2" || key == "ucs4")
        return Error{"For files without a byte-order mark, say which byte order " + quoted +
                     " has: UTF-16LE or UTF-16BE, UTF-32LE or UTF-32BE."};

    const std::string n(name);
    IcuConverter conv;
    UErrorCode e = U_ZERO_ERROR;
    conv.c = ucnv_open(n.c_str(), &e);
    if (U_FAILURE(e) || conv.c == nullptr)
        return Error{"There is no encoding named " + quoted + "; use a name such as UTF-8, windows-1252 or KOI8-R."};
    if (ucnv_getMaxCharSize(conv.c) != 1 || ucnv_getMinCharSize(conv.c) != 1)
        return Error{"The encoding " + quoted +
                     " uses several bytes for one character, which Tressel does not search in; choose UTF-8, "
                     "UTF-16 or an 8-bit encoding."};
    const char* canonical = ucnv_getName(conv.c, &e);
    std::string shown = n;
    if (U_SUCCESS(e) && canonical != nullptr) {
        // The name people know (windows-1252 for cp1252) where there is one.
        for (const char* standard : {"MIME", "IANA"}) {
            UErrorCode se = U_ZERO_ERROR;
            const char* s = ucnv_getStandardName(canonical, standard, &se);
            if (U_SUCCESS(se) && s != nullptr) {
                shown = s;
                break;
            }
        }
    }
    try {
        return TextEncoding(EncodingKind::SingleByte, shown, tablesFrom(conv.c));
    } catch (const std::bad_alloc&) {
        return Error{"There is not enough memory to prepare the encoding " + quoted + "."};
    }
}

const std::vector<std::string>& offeredEncodings() {
    static const std::vector<std::string> names = {
        "UTF-8",      "windows-1250", "windows-1251", "windows-1252", "ISO-8859-1", "ISO-8859-2",
        "ISO-8859-15", "KOI8-R",      "KOI8-U",       "UTF-16LE",     "UTF-16BE"};
    return names;
}

std::string DecidedEncoding::describe() const {
    return bomLength > 0 ? encoding.name() + " with BOM" : encoding.name();
}

std::string_view DecidedEncoding::bom() const {
    if (bomLength == 0) return {};
    switch (encoding.kind()) {
    case EncodingKind::Utf8: return "\xEF\xBB\xBF";
    case EncodingKind::Utf16LE: return "\xFF\xFE";
    case EncodingKind::Utf16BE: return "\xFE\xFF";
    case EncodingKind::Utf32LE: return std::string_view("\xFF\xFE\0\0", 4);
    case EncodingKind::Utf32BE: return std::string_view("\0\0\xFE\xFF", 4);
    case EncodingKind::SingleByte: break;
    }
    return {};
}

DecidedEncoding decideEncoding(std::string_view start, const TextEncoding& chosen) {
    const auto at = [&](std::size_t i) { return i < start.size() ? static_cast<unsigned char>(start[i]) : -1; };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return {TextEncoding(), 3};
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0)
        return {TextEncoding::unicode(EncodingKind::Utf32LE), 4};
    if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
        return {TextEncoding::unicode(EncodingKind::Utf32BE), 4};
    if (at(0) == 0xFF && at(1) == 0xFE) return {TextEncoding::unicode(EncodingKind::Utf16LE), 2};
    if (at(0) == 0xFE && at(1) == 0xFF) return {TextEncoding::unicode(EncodingKind::Utf16BE), 2};
    return {chosen, 0};
}

DecidedEncoding utf16Fallback() {
    return {TextEncoding::unicode(EncodingKind::Utf16LE), 2};
}

bool TextEncoding::canEncode(std::string_view s) const {
    if (isUtf8()) return true;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        const char32_t cp = nextUtf8(s, i, len);
        if (cp == kNoChar) return false;
        if (kind_ == EncodingKind::SingleByte && (cp > 0xFFFF || tables_->fromBmp[cp] < 0)) return false;
        i += len;
    }
    return true;
}

namespace {

// Where a chunk of the file first goes wrong: its offset in the chunk and
// what is there. Plain values: chunks are decoded on threads of their own,
// where nothing may throw.
struct Flaw {
    enum Kind { None, LoneSurrogate, CutShort, NoCharacter, Undefined };
    std::size_t at = SIZE_MAX;
    Kind kind = None;
    std::uint32_t value = 0;  // the unit or byte found there
    bool found() const { return kind != None; }
};

// The UTF-16 decoder takes the common case in vector blocks: runs of ASCII
// units, and with AVX2 blocks of any units that are not surrogates. Each
// block only ever consumes whole units it has checked; whatever it stops at
// (a surrogate, the last few bytes) is left to the exact scalar rules, so
// every path gives the same bytes and the same first flaw. Blocks store
// whole vectors, up to 16 bytes past the text they write: callers leave
// kSlack bytes of room after the decoded text.
constexpr std::size_t kSlack = 64;

#if defined(__SSE2__)
// The 8 UTF-16 units at p as they stand in memory in the file's byte order,
// turned into the machine's.
__m128i load16(const unsigned char* p, bool be) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return be ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
}

// Decodes the ASCII units at the start of in[0, n), 8 at a time, while at
// least 8 units are left; returns the bytes consumed.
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

// For 8 units below 0x800, marked in bit k when unit k is ASCII: which bytes
// of their two-byte forms (lead at 2k, trail at 2k + 1) make their UTF-8,
// in order, and how many that is.
struct TwoByteShuffles {
    alignas(16) std::uint8_t index[256][16];
    std::uint8_t length[256];
};

constexpr TwoByteShuffles makeTwoByteShuffles() {
    TwoByteShuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned o = 0;
        for (unsigned k = 0; k < 8; ++k) {
            t.index[m][o++] = static_cast<std::uint8_t>(2 * k);
            if ((m >> k & 1) == 0) t.index[m][o++] = static_cast<std::uint8_t>(2 * k + 1);
        }
        t.length[m] = static_cast<std::uint8_t>(o);
        for (; o < 16; ++o) t.index[m][o] = 0x80;
    }
    return t;
}

constexpr TwoByteShuffles kTwoByteShuffles = makeTwoByteShuffles();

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
// a 32-bit lane: which bytes make their UTF-8, in order, and how many. The
// index has bit k set when unit k is 0x80 or more and bit 4 + k when it is
// 0x800 or more.
struct ThreeByteShuffles {
    alignas(16) std::uint8_t index[256][16];
    std::uint8_t length[256];
};

constexpr ThreeByteShuffles makeThreeByteShuffles() {
    ThreeByteShuffles t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned o = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned bytes = 1 + (m >> k & 1) + (m >> (4 + k) & 1);
            for (unsigned b = 0; b < bytes && o < 16; ++b) t.index[m][o++] = static_cast<std::uint8_t>(4 * k + b);
        }
        t.length[m] = static_cast<std::uint8_t>(o);
        for (; o < 16; ++o) t.index[m][o] = 0x80;
    }
    return t;
}

constexpr ThreeByteShuffles kThreeByteShuffles = makeThreeByteShuffles();

// Writes the UTF-8 of 8 units that are not surrogates (two stores of 16
// bytes, 8 to 24 of them the text); returns the end of the text.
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

// Decodes blocks of 16 units from the start of in[0, n) while they hold no
// surrogate: ASCII ones packed, ones below 0x800 (Latin, Greek, Cyrillic,
// Hebrew, Arabic) through twoByteBlock, others (CJK, Indic, ...) through
// threeByteBlock. Returns the bytes consumed.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const unsigned char* in, std::size_t n, bool be,
                                                            char*& out) {
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const __m256i v = load16x16(in + i, be);
        const __m128i lo = _mm256_castsi256_si128(v);
        const __m128i hi = _mm256_extracti128_si256(v, 1);
        if (_mm256_testz_si256(v, _mm256_set1_epi16(static_cast<short>(0xFF80))) != 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
            out += 16;
            continue;
        }
        if (_mm256_testz_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800))) != 0) {
            out = twoByteBlock(hi, twoByteBlock(lo, out));
            continue;
        }
        const __m256i high = _mm256_and_si256(v, _mm256_set1_epi16(static_cast<short>(0xF800)));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(high, _mm256_set1_epi16(static_cast<short>(0xD800)))) != 0) break;
        out = threeByteBlock(hi, threeByteBlock(lo, out));
    }
    return i;
}
#endif

std::atomic<bool> avoidAvx2{false};

bool haveAvx2() {
#if defined(__SSE2__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && !avoidAvx2.load(std::memory_order_relaxed);
#else
    return false;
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

// How many bytes the scalar rules take on after a fast step stops: a few
// units, so that the vector blocks resume soon.
constexpr std::size_t kScalarStretch = 32;

// One chunk of a text as its decoder sees it: its own bytes p[0, n), then
// `peek` bytes (at most one unit) that belong to the next chunk, read only
// to finish a pair of surrogates that straddles the edge. `skipFirst`: the
// chunk's first unit is the second half of a pair that the chunk before
// ends with, so it is that chunk's.
struct ChunkInput {
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    std::size_t peek = 0;
    bool skipFirst = false;
};

// Decodes and checks one chunk of UTF-16 into out; returns the end of the
// text written, the first flaw (offset from p) in `flaw`. A unit's reading
// depends only on the unit before and after it, so chunks decoded apart
// give the same text as the whole decoded at once.
char* decodeChunk16(const ChunkInput& c, bool be, bool avx2, char* out, Flaw& flaw) {
    const unsigned char* in = c.p;
    const std::size_t n = c.n;
    const std::size_t total = n + c.peek;
    std::size_t i = c.skipFirst ? 2 : 0;
    while (i + 1 < n) {
        i += decodeBlocks(in + i, n - i, be, out, avx2);
        for (const std::size_t stop = std::min(n, i + kScalarStretch); i + 1 < n && i < stop;) {
            const std::uint32_t u = unit16(in + i, be);
            if (u < 0xD800 || u > 0xDFFF) {
                out += putUtf8(u, out);
                i += 2;
                continue;
            }
            if (u <= 0xDBFF && i + 3 < total) {
                const std::uint32_t low = unit16(in + i + 2, be);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out += putUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                    i += 4;
                    continue;
                }
            }
            flaw = {i, Flaw::LoneSurrogate, u};
            return out;
        }
    }
    if (i < n) flaw = {i, Flaw::CutShort, 0};
    return out;
}

char* decodeChunk32(const ChunkInput& c, bool be, char* out, Flaw& flaw) {
    std::size_t i = 0;
    for (; i + 3 < c.n; i += 4) {
        const std::uint32_t u = unit32(c.p + i, be);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            flaw = {i, Flaw::NoCharacter, u};
            return out;
        }
        out += putUtf8(u, out);
    }
    if (i < c.n) flaw = {i, Flaw::CutShort, 0};
    return out;
}

char* decodeChunk8(const SingleByteTables& t, const ChunkInput& c, char* out, Flaw& flaw) {
    const unsigned char* in = c.p;
    for (std::size_t i = 0; i < c.n;) {
        if (t.asciiIdentity) {
            const std::size_t run = asciiRun(reinterpret_cast<const char*>(in + i), c.n - i);
            std::memcpy(out, in + i, run);
            out += run;
            i += run;
            if (i == c.n) break;
        }
        if (!t.defined[in[i]]) {
            flaw = {i, Flaw::Undefined, in[i]};
            return out;
        }
        out += putUtf8(t.toUnicode[in[i]], out);
        ++i;
    }
    return out;
}

std::size_t unitBytes(EncodingKind kind) {
    switch (kind) {
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return 2;
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return 4;
    case EncodingKind::Utf8:
    case EncodingKind::SingleByte: break;
    }
    return 1;
}

// The most bytes of UTF-8 that n bytes in `kind` can decode to: 3 per
// UTF-16 unit (a pair of 4 bytes gives 4), at most as many as UTF-32 takes,
// 3 per byte of an 8-bit encoding (whose characters are all in the BMP).
std::size_t decodedBound(EncodingKind kind, std::size_t n) {
    switch (kind) {
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return n / 2 * 3;
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return n;
    case EncodingKind::Utf8:
    case EncodingKind::SingleByte: break;
    }
    return 3 * n;
}

Error flawError(const TextEncoding& encoding, const Flaw& f, std::uint64_t at) {
    switch (f.kind) {
    case Flaw::Undefined:
        return Error{"the byte " + hex(f.value, 2) + " at byte offset " + std::to_string(at) +
                     " is not a character in " + encoding.name()};
    case Flaw::LoneSurrogate: return invalid(encoding, "a lone surrogate " + hex(f.value, 4), at);
    case Flaw::NoCharacter: return invalid(encoding, hex(f.value, 8) + ", which is not a character,", at);
    case Flaw::CutShort:
    case Flaw::None: break;
    }
    return invalid(encoding, "the file ends inside a character", at);
}

// Texts are decoded in chunks of this many bytes (a multiple of every unit
// size): small enough that a chunk and its decoded text stay in the core's
// own cache between being read, decoded and copied into place.
constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
// Texts of at least this size are decoded by several threads, one for each
// this many bytes, at most kMaxThreads.
constexpr std::size_t kParallelFrom = std::size_t{4} << 20;
constexpr std::size_t kBytesPerThread = std::size_t{8} << 20;
constexpr unsigned kMaxThreads = 8;

std::atomic<std::size_t> testChunkBytes{0};
std::atomic<unsigned> testThreads{0};

std::size_t chunkBytes() {
    const std::size_t forTest = testChunkBytes.load(std::memory_order_relaxed);
    return forTest != 0 ? forTest : kChunkBytes;
}

unsigned threadsFor(std::size_t n) {
    if (const unsigned forTest = testThreads.load(std::memory_order_relaxed); forTest != 0) return forTest;
    if (n < kParallelFrom) return 1;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::size_t>(n / kBytesPerThread, 1, std::min<std::size_t>(kMaxThreads, cores)));
}

// Runs work(k) for every k below `count`, on threads where it can.
template <class Work>
void forEachPiece(std::size_t count, Work work) {
    std::vector<std::thread> threads;
    threads.reserve(count);  // no allocation once a thread runs
    std::size_t k = 1;
    try {
        for (; k < count; ++k) threads.emplace_back(work, k);
    } catch (const std::system_error&) {
        // No thread to be had: the rest here.
    }
    work(0);
    for (; k < count; ++k) work(k);
    for (std::thread& t : threads) t.join();
}

// Buffers for decoded chunks, kept for the next text: fresh ones would be
// pages the kernel must fault in and clear for every text.
class StagePool {
    struct Buffer {
        std::unique_ptr<char[]> data;
        std::size_t bytes = 0;
    };

public:
    // `count` buffers of at least `bytes` each, given back on destruction.
    class Lease {
    public:
        Lease(std::size_t count, std::size_t bytes) : buffers_(instance().take(count, bytes)) {}
        ~Lease() { instance().giveBack(std::move(buffers_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        char* operator[](std::size_t i) const { return buffers_[i].data.get(); }

    private:
        std::vector<Buffer> buffers_;
    };

private:
    static StagePool& instance() {
        static StagePool pool;
        return pool;
    }
    std::vector<Buffer> take(std::size_t count, std::size_t bytes) {
        std::vector<Buffer> taken;
        taken.reserve(count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (taken.size() < count && !free_.empty()) {
                taken.push_back(std::move(free_.back()));
                free_.pop_back();
            }
        }
        for (Buffer& b : taken)
            if (b.bytes < bytes) b = {};
        while (taken.size() < count) taken.emplace_back();
        for (Buffer& b : taken)
            if (!b.data) b = {std::make_unique_for_overwrite<char[]>(bytes), bytes};
        return taken;
    }
    void giveBack(std::vector<Buffer> buffers) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Buffer& b : buffers)
            if (free_.size() < kMaxThreads) free_.push_back(std::move(b));
    }

    std::mutex mutex_;
    std::vector<Buffer> free_;
};

// A chunk as fetched: its input, or the errno of a failed read; `cut` when
// it has fewer own bytes than asked for (the text ends in it).
struct Fetched {
    ChunkInput in;
    int err = 0;
    bool cut = false;
};

// What decoding the chunks came to: the text's length, or where it first
// goes wrong (its offset from the text's start), or a read's errno.
struct ChunksDone {
    std::size_t length = 0;
    bool flawed = false;
    Flaw flaw;
    std::size_t flawAt = 0;
    int err = 0;
    bool cut = false;  // a chunk came short: the text ended before `limit`
};

// Decodes the chunks of kind's text [0, limit) that fetch(at, own, scratch)
// hands over (own bytes [at, at + own) of the text; it may use `scratch`,
// which has room for scratchBytes) into out[0, ...), which has
// room for decodedBound(limit) + kSlack bytes; stageBytes is the room a
// chunk's decoded text may take. Chunks are decoded on
// `threads` threads, each into a buffer of its own, and copied into place
// in order once the text before them is done; on one thread straight into
// place. Stops at the first chunk that is flawed, fails to read or comes
// short. Never throws once its buffers are made (std::bad_alloc before).
template <class Decode, class Fetch>
ChunksDone decodeChunks(std::size_t limit, std::size_t chunk, unsigned threads, Decode decode, Fetch fetch,
                        std::size_t stageBytes, std::size_t scratchBytes, char* out) {
    const std::size_t chunks = limit == 0 ? 0 : (limit + chunk - 1) / chunk;
    threads = static_cast<unsigned>(std::clamp<std::size_t>(chunks, 1, threads));
    ChunksDone done;
    constexpr std::int64_t kUnknown = -1;
    constexpr std::int64_t kHalted = -2;
    // Where each chunk's text starts once known; kHalted past a stop.
    std::vector<std::atomic<std::int64_t>> starts(chunks + 1);
    for (auto& s : starts) s.store(kUnknown, std::memory_order_relaxed);
    if (chunks > 0) starts[0].store(0, std::memory_order_relaxed);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> halted{false};
    const bool inPlace = threads == 1;
    StagePool::Lease stages(inPlace ? 0 : threads, stageBytes);
    std::vector<std::unique_ptr<unsigned char[]>> scratch(threads);
    if (scratchBytes > 0)
        for (auto& s : scratch) s = std::make_unique_for_overwrite<unsigned char[]>(scratchBytes);

    forEachPiece(threads, [&](std::size_t t) {
        while (!halted.load(std::memory_order_relaxed)) {
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= chunks) return;
            const std::size_t at = k * chunk;
            const Fetched f = fetch(at, std::min(chunk, limit - at), scratch[t].get());
            Flaw flaw;
            std::int64_t start = kUnknown;
            std::size_t length = 0;
            char* text = nullptr;
            if (inPlace) {
                start = starts[k].load(std::memory_order_relaxed);
                text = out + start;
                if (f.err == 0) length = static_cast<std::size_t>(decode(f.in, text, flaw) - text);
            } else {
                // Decoded while the chunks before are still being done.
                text = stages[t];
                if (f.err == 0) length = static_cast<std::size_t>(decode(f.in, text, flaw) - text);
                while ((start = starts[k].load(std::memory_order_acquire)) == kUnknown)
                    starts[k].wait(kUnknown, std::memory_order_acquire);
            }
            // The next chunk's place is told before this one is copied, so
            // that the copies run side by side.
            std::int64_t after = kHalted;
            if (start == kHalted) {
                // Past the chunk where the text stopped.
            } else if (f.err != 0 || flaw.found()) {
                done.err = f.err;
                done.flawed = flaw.found();
                done.flaw = flaw;
                done.flawAt = at + flaw.at;
            } else if (f.cut) {
                done.cut = true;
                done.length = static_cast<std::size_t>(start) + length;
            } else {
                after = start + static_cast<std::int64_t>(length);
            }
            if (after == kHalted) halted.store(true, std::memory_order_relaxed);
            starts[k + 1].store(after, std::memory_order_release);
            starts[k + 1].notify_all();
            if (!inPlace && start != kHalted && f.err == 0 && !flaw.found()) std::memcpy(out + start, text, length);
        }
    });
    if (!done.flawed && done.err == 0 && !done.cut)
        done.length = chunks == 0 ? 0 : static_cast<std::size_t>(starts[chunks].load(std::memory_order_relaxed));
    return done;
}

// The decoder of one chunk in `encoding`.
auto chunkDecoder(const TextEncoding& encoding, const SingleByteTables* tables) {
    const EncodingKind kind = encoding.kind();
    const bool be = bigEndian(kind);
    const bool avx2 = haveAvx2();
    return [kind, be, avx2, tables](const ChunkInput& c, char* out, Flaw& flaw) -> char* {
        switch (kind) {
        case EncodingKind::Utf16LE:
        case EncodingKind::Utf16BE: return decodeChunk16(c, be, avx2, out, flaw);
        case EncodingKind::Utf32LE:
        case EncodingKind::Utf32BE: return decodeChunk32(c, be, out, flaw);
        case EncodingKind::SingleByte: return decodeChunk8(*tables, c, out, flaw);
        case EncodingKind::Utf8: break;
        }
        std::memcpy(out, c.p, c.n);
        return out + c.n;
    };
}

// Whether the UTF-16 unit at p is the second half of a pair with the one before it.
bool secondHalf(const unsigned char* p, bool be) {
    const std::uint32_t before = unit16(p - 2, be);
    const std::uint32_t u = unit16(p, be);
    return before >= 0xD800 && before <= 0xDBFF && u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

Result<void> decodeText(const TextEncoding& encoding, std::string_view bytes, std::uint64_t offset, EditBuffer& out) {
    const EncodingKind kind = encoding.kind();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const bool pairs = unitBytes(kind) == 2;
    const bool be = bigEndian(kind);
    const std::size_t room = decodedBound(kind, n) + kSlack;
    try {
        char* const to = out.resetForFill(static_cast<EditBuffer::Pos>(room)).data();
        const unsigned threads = threadsFor(n);
        // On one thread the whole text is one chunk, decoded in place.
        const bool whole = threads == 1 && testChunkBytes.load(std::memory_order_relaxed) == 0;
        const std::size_t chunk = whole ? std::max<std::size_t>(n, 1) : chunkBytes();
        const auto fetch = [&](std::size_t at, std::size_t own, unsigned char*) {
            Fetched f;
            f.in.p = in + at;
            f.in.n = own;
            f.in.peek = pairs ? std::min<std::size_t>(2, n - at - own) : 0;
            f.in.skipFirst = pairs && at >= 2 && own >= 2 && secondHalf(in + at, be);
            return f;
        };
        const ChunksDone done = decodeChunks(n, chunk, threads, chunkDecoder(encoding, encoding.tables_.get()), fetch,
                                             decodedBound(kind, chunk) + kSlack, 0, to);
        if (done.flawed) return flawError(encoding, done.flaw, offset + done.flawAt);
        out.truncate(static_cast<EditBuffer::Pos>(done.length));
    } catch (const std::bad_alloc&) {
        return outOfMemory(room);
    }
    out.setCaret(0);
    return {};
}

std::string cannotWriteReplacement(const TextEncoding& encoding) {
    return "the replacement cannot be written in " + encoding.name();
}

std::uint64_t encodedLength(const TextEncoding& encoding, std::string_view utf8) {
    const EncodingKind kind = encoding.kind();
    if (kind == EncodingKind::Utf8) return utf8.size();
    std::uint64_t chars = 0;
    std::uint64_t supplementary = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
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

Result<void> encodeText(const TextEncoding& encoding, std::pair<std::string_view, std::string_view> pieces,
                        std::string_view prefix, EditBuffer& out) {
    const EncodingKind kind = encoding.kind();
    const bool be = bigEndian(kind);
    const std::size_t size =
        prefix.size() + encodedLength(encoding, pieces.first) + encodedLength(encoding, pieces.second);
    unsigned char* start = nullptr;
    try {
        start = reinterpret_cast<unsigned char*>(out.resetForFill(static_cast<EditBuffer::Pos>(size)).data());
    } catch (const std::bad_alloc&) {
        return outOfMemory(size);
    }
    if (!prefix.empty()) std::memcpy(start, prefix.data(), prefix.size());
    unsigned char* o = start + prefix.size();
    // A character that the buffer's gap splits is encoded from its bytes
    // joined in a copy.
    std::string_view before = pieces.first;
    std::string_view after = pieces.second;
    std::string joined;
    const auto isContinuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::size_t carried = 0;
    while (carried < after.size() && carried < 3 && isContinuation(after[carried])) ++carried;
    std::size_t lead = before.size();
    while (lead > 0 && before.size() - lead < 3 && isContinuation(before[lead - 1])) --lead;
    if (carried > 0 && lead > 0 && static_cast<unsigned char>(before[lead - 1]) >= 0xC0) {
        --lead;
        joined.assign(before.substr(lead));
        joined.append(after.substr(0, carried));
        before = before.substr(0, lead);
        after = after.substr(carried);
    }
    std::uint64_t done = 0;  // bytes of text before the current piece
    const bool asciiCopies = kind == EncodingKind::SingleByte && encoding.tables_->asciiIdentity;
    for (const std::string_view s : {before, std::string_view(joined), after}) {
        for (std::size_t i = 0; i < s.size();) {
            if (asciiCopies || kind == EncodingKind::Utf16LE || kind == EncodingKind::Utf16BE) {
                const std::size_t run = asciiRun(s.data() + i, s.size() - i);
                if (asciiCopies) {
                    std::memcpy(o, s.data() + i, run);
                    o += run;
                } else {
                    o = asciiTo16(s.data() + i, run, o, be);
                }
                i += run;
                if (i == s.size()) break;
            }
            std::size_t len = 0;
            const char32_t cp = nextUtf8(s, i, len);
            if (cp == kNoChar)
                return Error{"the edited text is not valid UTF-8 at byte " + std::to_string(done + i) +
                             ", so it cannot be written in " + encoding.name()};
            switch (kind) {
            case EncodingKind::SingleByte: {
                const std::int16_t b = cp <= 0xFFFF ? encoding.tables_->fromBmp[cp] : std::int16_t{-1};
                if (b < 0)
                    return Error{cannotWriteReplacement(encoding) + " (it holds U+" + hex(cp, 4).substr(2) + ")"};
                *o++ = static_cast<unsigned char>(b);
                break;
            }
            case EncodingKind::Utf16LE:
            case EncodingKind::Utf16BE:
                if (cp < 0x10000) {
                    put16(o, cp, be);
                    o += 2;
                } else {
                    put16(o, 0xD800 + ((cp - 0x10000) >> 10), be);
                    put16(o + 2, 0xDC00 + ((cp - 0x10000) & 0x3FF), be);
                    o += 4;
                }
                break;
            case EncodingKind::Utf32LE:
            case EncodingKind::Utf32BE:
                put32(o, cp, be);
                o += 4;
                break;
            case EncodingKind::Utf8:
                std::memcpy(o, s.data() + i, len);
                o += len;
                break;
            }
            i += len;
        }
        done += s.size();
    }
    out.setCaret(0);
    return {};
}

void encoding_detail::avoidAvx2ForTesting(bool avoid) {
    avoidAvx2.store(avoid, std::memory_order_relaxed);
}

void encoding_detail::chunksForTesting(std::size_t bytes, unsigned threads) {
    testChunkBytes.store(bytes, std::memory_order_relaxed);
    testThreads.store(threads, std::memory_order_relaxed);
}

}  // namespace tressel
