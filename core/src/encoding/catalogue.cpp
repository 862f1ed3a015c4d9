// SPDX-License-Identifier: Apache-2.0
// The encodings by name, the 8-bit tables taken from ICU, byte-order marks.
#include "tressel/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <memory>
#include <new>

#include "encoding/encoding_impl.h"

namespace tressel {

using namespace encoding_impl;

namespace {

// The letters and digits of a name, lower-cased, for comparing names.
std::string squeezed(std::string_view name) {
    // Spaces, hyphens and other bytes are dropped, so "UTF-16 LE" and "utf_16le" both give
    // "utf16le", and a name of punctuation alone gives an empty key.
    std::string s;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            s += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            s += c;
    }
    return s;
}


// Owns the converter for the length of one call to named, so that each early return and a
// bad_alloc from tablesFrom close it.
struct IcuConverter {
    UConverter* c = nullptr;
    ~IcuConverter() {
        if (c != nullptr) ucnv_close(c);
    }
};

// Probes the converter with each of the 256 bytes and keeps those that come back unchanged. It
// replaces the converter's error callbacks, and its allocations may throw, which named catches.
std::shared_ptr<const SingleByteTables> tablesFrom(UConverter* c) {
    auto t = std::make_shared<SingleByteTables>();
    // One entry for each 16-bit value, so any UChar can index it without a range check.
    t->fromBmp.assign(0x10000, -1);
    UErrorCode e = U_ZERO_ERROR;
    // By default ICU puts a substitute character where it cannot convert. The stop callbacks make
    // it report an error instead, so that a substitute is not taken for a real mapping.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    for (int b = 0; b < 256; ++b) {
        const char in = static_cast<char>(b);
        UChar u[4];
        // ICU functions do nothing when the code passed in already holds a failure, so without
        // this one undefined byte would make all later ones look undefined.
        e = U_ZERO_ERROR;
        ucnv_reset(c);
        const int32_t n = ucnv_toUChars(c, u, 4, &in, 1, &e);
        // One BMP character that is not itself a surrogate.
        if (U_FAILURE(e) || n != 1 || (u[0] >= 0xD800 && u[0] <= 0xDFFF)) continue;
        char back[8];
        e = U_ZERO_ERROR;
        ucnv_reset(c);
        const int32_t m = ucnv_fromUChars(c, back, sizeof back, u, 1, &e);
        // Drops one-way mappings. The cast matters where char is signed: 0xE9 would otherwise
        // compare as -23 with 233.
        if (U_FAILURE(e) || m != 1 || static_cast<unsigned char>(back[0]) != b) continue;
        if (t->fromBmp[u[0]] >= 0) continue;  // a second byte for the same character
        t->toUnicode[static_cast<std::size_t>(b)] = u[0];
        t->defined[static_cast<std::size_t>(b)] = true;
        t->fromBmp[u[0]] = static_cast<std::int16_t>(b);
    }
    // One byte below 0x80 that is undefined or means something else turns off the bulk copying of
    // ASCII runs. In EBCDIC code pages, for example, 0x41 is not "A", so every byte has to go
    // through the tables.
    for (int b = 0; b < 0x80; ++b)
        if (!t->defined[static_cast<std::size_t>(b)] || t->toUnicode[static_cast<std::size_t>(b)] != char32_t(b))
            t->asciiIdentity = false;
    return t;
}

}  // namespace


TextEncoding::TextEncoding() : TextEncoding(EncodingKind::Utf8, "UTF-8", nullptr) {}

// A SingleByte encoding must come with tables, since canEncode reads them unchecked for that kind.
// Copies of the encoding share one set through the pointer, which spares copying the 128 KiB of
// fromBmp.
TextEncoding::TextEncoding(EncodingKind kind, std::string name, std::shared_ptr<const SingleByteTables> tables)
    : kind_(kind), name_(std::move(name)), tables_(std::move(tables)) {}

// SingleByte cannot be made here, having no tables to go with it; it gives UTF-8, as Utf8 does.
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
    // Only a name that is empty or all spaces and tabs means the default. One like "--" also has
    // an empty key, but goes on to ICU to be looked up.
    if (key.empty() && name.find_first_not_of(" \t") == std::string_view::npos) return TextEncoding();
    if (key == "utf8") return TextEncoding();
    if (key == "utf16le") return unicode(EncodingKind::Utf16LE);
    if (key == "utf16be") return unicode(EncodingKind::Utf16BE);
    if (key == "utf32le") return unicode(EncodingKind::Utf32LE);
    if (key == "utf32be") return unicode(EncodingKind::Utf32BE);
    std::string quoted;  // built in place: GCC 12 takes '"' + std::string(...) for an overlapping copy
    quoted.append(1, '"').append(name).append(1, '"');
    // Asked before ICU is, which knows UTF-16 too: the name would otherwise end in the message
    // about several bytes for one character.
    if (key == "utf16" || key == "utf32" || key == "ucs2" || key == "ucs4")
        return Error{.message = "For files without a byte-order mark, say which byte order " + quoted +
                                " has: UTF-16LE or UTF-16BE, UTF-32LE or UTF-32BE.",
                     .code = ErrorCode::EncodingByteOrderNeeded,
                     .field = Field::Encoding,
                     .subject = std::string(name)};

    // ucnv_open needs a terminated string, which a string_view does not promise.
    const std::string n(name);
    IcuConverter conv;
    UErrorCode e = U_ZERO_ERROR;
    conv.c = ucnv_open(n.c_str(), &e);
    if (U_FAILURE(e) || conv.c == nullptr)
        return Error{.message = "There is no encoding named " + quoted +
                                "; use a name such as UTF-8, windows-1252 or KOI8-R.",
                     .code = ErrorCode::EncodingUnknown,
                     .field = Field::Encoding,
                     .subject = n};
    // Both sizes must be 1: Shift_JIS, for example, has a minimum of 1 but a maximum of 2.
    if (ucnv_getMaxCharSize(conv.c) != 1 || ucnv_getMinCharSize(conv.c) != 1)
        return Error{.message = "The encoding " + quoted +
                                " uses several bytes for one character, which Tressel does not search in; choose "
                                "UTF-8, UTF-16 or an 8-bit encoding.",
                     .code = ErrorCode::EncodingMultiByte,
                     .field = Field::Encoding,
                     .subject = n};
    const char* canonical = ucnv_getName(conv.c, &e);
    std::string shown = n;
    if (U_SUCCESS(e) && canonical != nullptr) {
        // The name people know (windows-1252 for cp1252) where there is one.
        for (const char* standard : {"MIME", "IANA"}) {
            // A fresh code for each standard, so that a failure under MIME does not spoil the try
            // under IANA. If neither has a name, the one the caller typed is shown.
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
        return Error{.message = "There is not enough memory to prepare the encoding " + quoted + ".",
                     .code = ErrorCode::EncodingNoMemory,
                     .field = Field::Encoding,
                     .subject = n};
    }
}

// Built once, on the first call, and the reference stays good afterwards. UTF-16 is listed with
// its byte order because named refuses the bare name.
const std::vector<std::string>& offeredEncodings() {
    static const std::vector<std::string> names = {
        "UTF-8",      "windows-1250", "windows-1251", "windows-1252", "ISO-8859-1", "ISO-8859-2",
        "ISO-8859-15", "KOI8-R",      "KOI8-U",       "UTF-16LE",     "UTF-16BE"};
    return names;
}

std::string DecidedEncoding::describe() const {
    return bomLength > 0 ? encoding.name() + " with BOM" : encoding.name();
}

// Skips ASCII in runs and checks the rest one character at a time. Empty input is valid; the test
// for the end after a run is needed because nextUtf8 reads the byte at i without checking.
bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        i += asciiRun(bytes.data() + i, bytes.size() - i);
        if (i == bytes.size()) break;
        std::size_t len = 0;
        if (nextUtf8(bytes, i, len) == kNoChar) return false;
        i += len;
    }
    return true;
}

void Utf8Check::next(std::string_view piece) {
    // Once a flaw is found the answer stays false, whatever follows.
    if (!valid_ || piece.empty()) return;
    if (!carried_.empty()) {
        // Complete the character cut at the last piece's end.
        const std::size_t take = std::min<std::size_t>(piece.size(), 4 - carried_.size());
        // One to three bytes are carried, so this fills up to four, enough for the longest
        // character, and may take bytes of the next one too.
        carried_.append(piece.substr(0, take));
        std::size_t len = 0;
        if (nextUtf8(carried_, 0, len) != kNoChar) {
            // Removes only what the character used of this piece. With E2 82 carried and AC 41 42
            // arriving, two bytes are taken, len is 3, and 3 - (4 - 2) = 1 byte goes.
            piece.remove_prefix(len - (carried_.size() - take));
            carried_.clear();
        } else if (carried_.size() < 4 && take == piece.size()) {
            // A hopeless start such as E2 41 waits here as well, and fails once four bytes are
            // held.
            return;  // still cut: wait for more
        } else {
            valid_ = false;
            return;
        }
    }
    // The last bytes may be a character's start cut by the piece's end.
    std::size_t cut = piece.size();
    // A cut character has at most three bytes here, so looking back three finds its lead. For a
    // piece ending in E2 82 the lead is found at back = 2, needs 3, and the cut falls before it.
    for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
        const auto b = static_cast<unsigned char>(piece[piece.size() - back]);
        if ((b & 0xC0) == 0x80) continue;
        const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (need > back) cut = piece.size() - back;
        break;
    }
    if (!isValidUtf8(piece.substr(0, cut))) {
        valid_ = false;
        return;
    }
    // Copied, because the piece belongs to the caller; empty when the piece ends on a whole
    // character.
    carried_.assign(piece.substr(cut));
}

// A byte-order mark or a choice of UTF-8 stands as it is, with automatic untouched. Otherwise
// valid UTF-8 replaces the chosen encoding, so a pure ASCII file becomes UTF-8 even where
// windows-1252 was chosen; automatic is set in both outcomes.
DecidedEncoding decideAutomatic(DecidedEncoding decided, bool validUtf8) {
    if (decided.bomLength > 0 || decided.encoding.isUtf8()) return decided;
    if (validUtf8) decided.encoding = TextEncoding();
    decided.automatic = true;
    return decided;
}

std::string_view DecidedEncoding::bom() const {
    if (bomLength == 0) return {};
    switch (encoding.kind()) {
    case EncodingKind::Utf8: return "\xEF\xBB\xBF";
    case EncodingKind::Utf16LE: return "\xFF\xFE";
    case EncodingKind::Utf16BE: return "\xFE\xFF";
    // The length is given because a plain literal would end at its first zero: this mark would
    // shrink to that of UTF-16LE, and the next one to nothing.
    case EncodingKind::Utf32LE: return std::string_view("\xFF\xFE\0\0", 4);
    case EncodingKind::Utf32BE: return std::string_view("\0\0\xFE\xFF", 4);
    case EncodingKind::SingleByte: break;
    }
    return {};
}

DecidedEncoding decideEncoding(std::string_view start, const TextEncoding& chosen) {
    // Past the end this gives -1, which equals no byte, not even 0. A file of just FF FE is
    // therefore not taken for UTF-32LE.
    const auto at = [&](std::size_t i) { return i < start.size() ? static_cast<unsigned char>(start[i]) : -1; };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return {TextEncoding(), 3};
    // Must come before the UTF-16LE test, whose mark is the first half of this one.
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0)
        return {TextEncoding::unicode(EncodingKind::Utf32LE), 4};
    if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF)
        return {TextEncoding::unicode(EncodingKind::Utf32BE), 4};
    if (at(0) == 0xFF && at(1) == 0xFE) return {TextEncoding::unicode(EncodingKind::Utf16LE), 2};
    if (at(0) == 0xFE && at(1) == 0xFF) return {TextEncoding::unicode(EncodingKind::Utf16BE), 2};
    // Reached only without a mark: a mark outranks the chosen encoding.
    return {chosen, 0};
}

// Claims a two-byte mark without looking at any bytes, so bom() gives FF FE and describe() says
// "with BOM".
DecidedEncoding utf16Fallback() {
    return {TextEncoding::unicode(EncodingKind::Utf16LE), 2};
}

// For UTF-8 the text is not examined at all. The other Unicode kinds need only valid UTF-8, while
// an 8-bit encoding also needs a byte for each character; the range test comes first because
// fromBmp ends at U+FFFF.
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

}  // namespace tressel
