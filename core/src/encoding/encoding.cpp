// SPDX-License-Identifier: Apache-2.0
#include "tressel/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "base/fork_join.h"
#include "base/utf8.h"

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
    std::string quoted;  // built in place: GCC 12 takes '"' + std::string(...) for an overlapping copy
    quoted.append(1, '"').append(name).append(1, '"');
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

std::size_t utf8Length(std::uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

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

// How many bytes the scalar rules take on after a fast step stops: a few
// units, so that the vector blocks resume soon.
constexpr std::size_t kScalarStretch = 32;

// The UTF-8 length of the UTF-16 units in[0, n), or the first flaw.
std::size_t measure16(const unsigned char* in, std::size_t n, bool be, Flaw& flaw) {
    std::size_t size = 0;
    std::size_t i = 0;
    const bool avx2 = haveAvx2();
    while (i + 1 < n) {
        i += measureBlocks(in + i, n - i, be, size, avx2);
        for (const std::size_t stop = std::min(n, i + kScalarStretch); i + 1 < n && i < stop;) {
            const std::uint32_t u = unit16(in + i, be);
            if (u < 0xD800 || u > 0xDFFF) {
                size += utf8Length(u);
                i += 2;
                continue;
            }
            if (u <= 0xDBFF && i + 3 < n) {
                const std::uint32_t low = unit16(in + i + 2, be);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    size += 4;
                    i += 4;
                    continue;
                }
            }
            flaw = {i, Flaw::LoneSurrogate, u};
            return size;
        }
    }
    if (i < n) flaw = {i, Flaw::CutShort, 0};
    return size;
}

// Decodes the UTF-16 units in[0, n) into out up to the first flaw; returns the end.
char* decode16(const unsigned char* in, std::size_t n, bool be, char* out, Flaw& flaw) {
    std::size_t i = 0;
    const bool avx2 = haveAvx2();
    while (i + 1 < n) {
        i += decodeBlocks(in + i, n - i, be, out, avx2);
        // One unit or pair at least, then the vector blocks again.
        for (const std::size_t stop = std::min(n, i + 2); i + 1 < n && i < stop;) {
            const std::uint32_t u = unit16(in + i, be);
            if (u >= 0xD800 && u <= 0xDFFF) {
                const std::uint32_t low = u <= 0xDBFF && i + 3 < n ? unit16(in + i + 2, be) : 0;
                if (low < 0xDC00 || low > 0xDFFF) {
                    flaw = {i, Flaw::LoneSurrogate, u};
                    return out;
                }
                out += putUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                i += 4;
            } else {
                out += putUtf8(u, out);
                i += 2;
            }
        }
    }
    if (i < n) flaw = {i, Flaw::CutShort, 0};
    return out;
}

// Calls each(u) for the UTF-32 characters in[0, n), up to the first flaw.
template <class Each>
void forEach32(const unsigned char* in, std::size_t n, bool be, Flaw& flaw, Each each) {
    std::size_t i = 0;
    for (; i + 3 < n; i += 4) {
        const std::uint32_t u = unit32(in + i, be);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            flaw = {i, Flaw::NoCharacter, u};
            return;
        }
        each(u);
    }
    if (i < n) flaw = {i, Flaw::CutShort, 0};
}

std::size_t measure32(const unsigned char* in, std::size_t n, bool be, Flaw& flaw) {
    std::size_t size = 0;
    forEach32(in, n, be, flaw, [&](std::uint32_t u) { size += utf8Length(u); });
    return size;
}

char* decode32(const unsigned char* in, std::size_t n, bool be, char* out, Flaw& flaw) {
    forEach32(in, n, be, flaw, [&](std::uint32_t u) { out += putUtf8(u, out); });
    return out;
}

std::size_t measure8(const SingleByteTables& t, const unsigned char* in, std::size_t n, Flaw& flaw) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < n;) {
        if (t.asciiIdentity) {
            const std::size_t run = asciiRun(reinterpret_cast<const char*>(in + i), n - i);
            size += run;
            i += run;
            if (i == n) break;
        }
        if (!t.defined[in[i]]) {
            flaw = {i, Flaw::Undefined, in[i]};
            return size;
        }
        size += utf8Length(t.toUnicode[in[i]]);
        ++i;
    }
    return size;
}

char* decode8(const SingleByteTables& t, const unsigned char* in, std::size_t n, char* out, Flaw& flaw) {
    for (std::size_t i = 0; i < n;) {
        if (t.asciiIdentity) {
            const std::size_t run = asciiRun(reinterpret_cast<const char*>(in + i), n - i);
            std::memcpy(out, in + i, run);
            out += run;
            i += run;
            if (i == n) break;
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

// What decodeText says of the flaw `f` at byte offset `at` of the file.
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

// The UTF-8 length of the text in[0, n) of `kind` (`tables` for 8-bit
// encodings), or the first flaw.
std::size_t measureAny(EncodingKind kind, const SingleByteTables* tables, const unsigned char* in, std::size_t n,
                       Flaw& flaw) {
    const bool be = bigEndian(kind);
    switch (kind) {
    case EncodingKind::SingleByte: return measure8(*tables, in, n, flaw);
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return measure16(in, n, be, flaw);
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return measure32(in, n, be, flaw);
    case EncodingKind::Utf8: break;
    }
    return n;
}

// Decodes the text in[0, n) of `kind` into `out` up to its first flaw;
// returns the end.
char* decodeAny(EncodingKind kind, const SingleByteTables* tables, const unsigned char* in, std::size_t n, char* out,
                Flaw& flaw) {
    const bool be = bigEndian(kind);
    switch (kind) {
    case EncodingKind::SingleByte: return decode8(*tables, in, n, out, flaw);
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return decode16(in, n, be, out, flaw);
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return decode32(in, n, be, out, flaw);
    case EncodingKind::Utf8: break;
    }
    std::memcpy(out, in, n);
    return out + n;
}

// Decoding of large texts is shared by a few threads, each taking one piece
// of at least this many bytes.
constexpr std::size_t kParallelPiece = std::size_t{16} << 20;
constexpr unsigned kMaxThreads = 8;

std::atomic<std::size_t> testPieceBytes{0};
std::atomic<unsigned> testThreads{0};

// How many pieces n bytes are decoded in, one thread each.
unsigned piecesFor(std::size_t n) {
    const std::size_t forTest = testPieceBytes.load(std::memory_order_relaxed);
    const std::size_t most = forTest != 0 ? testThreads.load(std::memory_order_relaxed)
                                          : std::min<std::size_t>(kMaxThreads, threading::usableProcessors());
    return static_cast<unsigned>(std::clamp<std::size_t>(n / (forTest != 0 ? forTest : kParallelPiece), 1, std::max<std::size_t>(most, 1)));
}

// Whether a cut of UTF-16 text just before `at` (two bytes readable on
// each side) falls between the halves of a pair.
bool splitsPair(const unsigned char* at, bool be) {
    const std::uint32_t u = unit16(at, be);
    const std::uint32_t before = unit16(at - 2, be);
    return u >= 0xDC00 && u <= 0xDFFF && before >= 0xD800 && before <= 0xDBFF;
}

// Splits n bytes into about `count` pieces at character boundaries: on unit
// boundaries, and never between the two halves of a UTF-16 pair.
std::vector<std::size_t> pieceStarts(EncodingKind kind, const unsigned char* in, std::size_t n, unsigned count) {
    const std::size_t unit = kind == EncodingKind::SingleByte ? 1
                             : kind == EncodingKind::Utf32LE || kind == EncodingKind::Utf32BE ? 4
                                                                                              : 2;
    std::vector<std::size_t> starts{0};
    for (unsigned k = 1; k < count; ++k) {
        std::size_t at = n / count * k / unit * unit;
        if (unit == 2 && at + 2 <= n && at >= 2 && splitsPair(in + at, bigEndian(kind))) at += 2;
        if (at > starts.back() && at < n) starts.push_back(at);
    }
    starts.push_back(n);
    return starts;
}

}  // namespace

Result<void> decodeText(const TextEncoding& encoding, std::string_view bytes, std::uint64_t offset, EditBuffer& out) {
    const EncodingKind kind = encoding.kind();
    const SingleByteTables* const tables = encoding.tables_.get();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();

    // The exact size first, so that the text is written once, in place: each
    // piece is measured, then decoded at its place, on its own thread.
    const unsigned threads = piecesFor(n);
    std::vector<std::size_t> starts;
    try {
        starts = pieceStarts(kind, in, n, threads);
        const std::size_t pieces = starts.size() - 1;
        std::vector<std::size_t> sizes(pieces);
        std::vector<Flaw> flaws(pieces);
        threading::forkJoin(pieces, pieces, [&](std::size_t k) {
            sizes[k] = measureAny(kind, tables, in + starts[k], starts[k + 1] - starts[k], flaws[k]);
        });
        for (std::size_t k = 0; k < pieces; ++k)
            if (flaws[k].found()) return flawError(encoding, flaws[k], offset + starts[k] + flaws[k].at);
        std::vector<std::size_t> at(pieces + 1, 0);
        for (std::size_t k = 0; k < pieces; ++k) at[k + 1] = at[k] + sizes[k];
        // Room for as many bytes as were read, so that a buffer that goes on
        // to read the next file of that size has the room already (pages
        // never touched cost nothing).
        char* const start =
            out.resetForFill(static_cast<EditBuffer::Pos>(std::max(at[pieces], n))).data();
        threading::forkJoin(pieces, pieces, [&](std::size_t k) {
            Flaw measured;  // none: every piece was measured whole
            decodeAny(kind, tables, in + starts[k], starts[k + 1] - starts[k], start + at[k], measured);
        });
        out.truncate(static_cast<EditBuffer::Pos>(at[pieces]));
    } catch (const std::bad_alloc&) {
        return outOfMemory(n * 2);
    }
    out.setCaret(0);
    return {};
}

std::size_t TextEncoding::unitSize() const {
    switch (kind_) {
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return 2;
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return 4;
    default: return 1;
    }
}

std::size_t decodedRoom(const TextEncoding& encoding, std::size_t bytes) {
    // An 8-bit byte gives up to three bytes of UTF-8, a UTF-16 unit three and
    // a pair four, a UTF-32 character at most its four.
    switch (encoding.kind()) {
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return bytes / 2 * 3 + 3;
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return bytes + 4;
    default: return bytes * 3;
    }
}

bool mayCutBefore(const TextEncoding& encoding, const char* at) {
    const EncodingKind kind = encoding.kind();
    if (kind != EncodingKind::Utf16LE && kind != EncodingKind::Utf16BE) return true;
    return !splitsPair(reinterpret_cast<const unsigned char*>(at), bigEndian(kind));
}

Result<std::size_t> decodePiece(const TextEncoding& encoding, std::string_view bytes, std::uint64_t offset, char* out) {
    Flaw flaw;
    const char* const end = decodeAny(encoding.kind(), encoding.tables_.get(),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, flaw);
    if (flaw.found()) return flawError(encoding, flaw, offset + flaw.at);
    return static_cast<std::size_t>(end - out);
}

std::string cannotWriteReplacement(const TextEncoding& encoding) {
    return "the replacement cannot be written in " + encoding.name();
}

namespace {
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

namespace {

// Encodes the UTF-8 text `s` into `o`, which has room for it, `done` being
// the bytes of text before it (for the offset of a flaw); returns the end.
Result<unsigned char*> encodeRun(const TextEncoding& encoding, const SingleByteTables* tables, std::string_view s,
                                 std::uint64_t done, unsigned char* o) {
    const EncodingKind kind = encoding.kind();
    const bool be = bigEndian(kind);
    const bool asciiCopies = kind == EncodingKind::SingleByte && tables->asciiIdentity;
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
            const std::int16_t b = cp <= 0xFFFF ? tables->fromBmp[cp] : std::int16_t{-1};
            if (b < 0) return Error{cannotWriteReplacement(encoding) + " (it holds U+" + hex(cp, 4).substr(2) + ")"};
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
    return o;
}

}  // namespace

Result<void> encodeText(const TextEncoding& encoding, std::pair<std::string_view, std::string_view> pieces,
                        std::string_view prefix, EditBuffer& out) {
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
    // joined in a copy; one cut at the end is no character.
    WholeCharacters characters;
    std::uint64_t done = 0;  // bytes of text before the current piece
    const auto put = [&](std::string_view text) -> Result<void> {
        Result<unsigned char*> end = encodeRun(encoding, encoding.tables_.get(), text, done, o);
        if (!end) return end.error();
        o = *end;
        done += text.size();
        return {};
    };
    for (const std::string_view piece : {pieces.first, pieces.second}) {
        const WholeCharacters::Split split = characters.next(piece);
        for (const std::string_view text : {split.joined, split.whole})
            if (Result<void> r = put(text); !r) return r;
    }
    if (Result<void> r = put(characters.carried()); !r) return r;
    out.setCaret(0);
    return {};
}

WholeCharacters::Split WholeCharacters::next(std::string_view utf8) {
    using tressel::utf8::isContinuation;
    const auto sequenceLength = [](char lead) {
        const auto b = static_cast<unsigned char>(lead);
        return b < 0xE0 ? std::size_t{2} : b < 0xF0 ? std::size_t{3} : std::size_t{4};
    };
    Split split;
    joined_.clear();
    if (!carried_.empty()) {
        const std::size_t need = sequenceLength(carried_[0]);
        std::size_t take = 0;
        while (take < utf8.size() && carried_.size() + take < need && isContinuation(utf8[take])) ++take;
        carried_.append(utf8.substr(0, take));
        utf8.remove_prefix(take);
        if (carried_.size() < need && utf8.empty()) return split;  // still cut
        joined_.swap(carried_);
        carried_.clear();
        split.joined = joined_;
    }
    std::size_t lead = utf8.size();
    while (lead > 0 && utf8.size() - lead < 3 && isContinuation(utf8[lead - 1])) --lead;
    if (lead > 0 && static_cast<unsigned char>(utf8[lead - 1]) >= 0xC0 &&
        utf8.size() - (lead - 1) < sequenceLength(utf8[lead - 1])) {
        carried_.assign(utf8.substr(lead - 1));
        utf8 = utf8.substr(0, lead - 1);
    }
    split.whole = utf8;
    return split;
}

PieceEncoder::PieceEncoder(TextEncoding encoding) : encoding_(std::move(encoding)) {}

Result<std::string_view> PieceEncoder::encode(std::string_view utf8) {
    // Wide enough for any encoding: a UTF-8 byte never takes more than four.
    const std::size_t room = 4 * (utf8.size() + 4);
    if (room > capacity_) {
        out_.reset(new (std::nothrow) unsigned char[room]);
        if (!out_) {
            capacity_ = 0;
            return outOfMemory(room);
        }
        capacity_ = room;
    }
    unsigned char* o = out_.get();
    const WholeCharacters::Split split = characters_.next(utf8);
    for (const std::string_view text : {split.joined, split.whole}) {
        Result<unsigned char*> end = encodeRun(encoding_, encoding_.tables_.get(), text, done_, o);
        if (!end) return end.error();
        o = *end;
        done_ += text.size();
    }
    return std::string_view(reinterpret_cast<const char*>(out_.get()), static_cast<std::size_t>(o - out_.get()));
}

Result<void> PieceEncoder::finish() const {
    if (!characters_.cut()) return {};
    return Error{"the edited text is not valid UTF-8 at byte " + std::to_string(done_) + ", so it cannot be written in " +
                 encoding_.name()};
}

void encoding_detail::avoidAvx2ForTesting(bool avoid) {
    avoidAvx2.store(avoid, std::memory_order_relaxed);
}

void encoding_detail::piecesForTesting(std::size_t bytes, unsigned most) {
    testPieceBytes.store(bytes, std::memory_order_relaxed);
    testThreads.store(most, std::memory_order_relaxed);
}

}  // namespace tressel
