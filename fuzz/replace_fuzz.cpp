// SPDX-License-Identifier: Apache-2.0
// Fuzzes runReplacePasses against the plain model in replace_model.h: random
// texts, needles and replacements (raw bytes, or built from pieces that are
// hard for the search: letters whose case forms differ in length, invalid
// and cut-short UTF-8, NUL, CR LF), both case modes, whole words and
// preserve case on and off, assorted limits, a start at or past the
// beginning, and each search the matcher has in turn.
// With the flags' top bit the text is a UTF-16 file instead (raw bytes, or
// units that include lone surrogates): it is decoded, edited and encoded
// back as the batch does, and compared with the model applied to the text
// decoded by the textbook rules (plain literal search only).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "replace_model.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/replace.h"

// For choosing which searches the matcher may use.
#include "text/matcher_impl.h"

using namespace std::string_literals;

namespace {

using tressel::matcher_detail::Searches;

const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> p = {
        "a", "A", "b", "B", "s", "S", "k", "K", "i", "I",
        "\u017F",          // long s: two bytes, folds with one-byte s
        "\u212A",          // Kelvin sign: three bytes, folds with k
        "\u0130", "\u0131",  // dotted capital I, dotless small i
        "\u00E9", "\u00C9", "\u03C3", "\u03C2", "\u03A3", "\u00DF", "\u1E9E",
        "\u023F", "\u2C7E",  // two bytes small, three bytes capital
        "\u2126", "\u03C9",  // Ohm sign and omega
        "\0"s, "\xFF", "\xC3", "\xA9", "\xE2\x84", "\xF0\x9F", "\xED\xA0\x80", "\xC0\xAF",
        "\r", "\n", "\r\n", " ",
    };
    return p;
}

// With whole words or preserve case: the same, and characters at word edges
// (a digit, a connector, a mark, a CJK letter, punctuation).
const std::vector<std::string>& modePieces()
{
    static const std::vector<std::string> p = [] {
        std::vector<std::string> all = pieces();
        for (const char* extra : {"1", "_", "\u0301", "\u732B", ".", "-", "\u00C9T\u00C9"})
            all.emplace_back(extra);
        return all;
    }();
    return p;
}

std::string build(const std::string& raw, bool fromPieces, const std::vector<std::string>& table)
{
    if (!fromPieces)
        return raw;
    std::string s;
    for (unsigned char b : raw)
        s += table[b % table.size()];
    return s;
}

struct Limit {
    const char* text;
    std::uint64_t value;
};
const Limit kLimits[] = {
    {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"7", 7}, {"0.5", 1}, {" 2.5 ", 3}, {"+5.000", 5},
    {"99", 99}, {"99999999999999999999999", tressel::kUnlimited},
};

[[noreturn]] void disagree(const char* what, const std::string& got, const std::string& want)
{
    std::fprintf(stderr, "replace_fuzz: %s differs\n  got  (%zu bytes)\n  want (%zu bytes)\n", what, got.size(),
                 want.size());
    std::abort();
}

// UTF-16 units that are hard for the decoding: case pairs of different
// UTF-8 lengths, a pair's halves apart (lone when not next to each other),
// NUL, CR LF, the byte-order mark's character.
const std::vector<char16_t>& units()
{
    static const std::vector<char16_t> u = {
        u'a', u'A', u's', u'S', u'k', u'K', 0x017F, 0x212A, 0x00E9, 0x00C9, 0x03C3, 0x03C2, 0x03A3,
        0x0130, 0x0131, 0xD83D, 0xDE00, 0xD800, 0xDFFF, 0xFEFF, 0xFFFF, 0, u'\r', u'\n', u' '};
    return u;
}

void putUnit(std::string& s, unsigned u, bool be)
{
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    s += be ? hi : lo;
    s += be ? lo : hi;
}

// UTF-16 to UTF-8 by the textbook rules; the offset of the first unit that
// is not valid (a lone surrogate, a piece of a unit at the end) otherwise.
struct Decoded {
    std::string text;
    std::size_t bad = SIZE_MAX;
};
Decoded decode16(const std::string& bytes, bool be)
{
    Decoded d;
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return be ? (a << 8) | b : (b << 8) | a;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        if (i + 2 > bytes.size()) {
            d.bad = i;
            return d;
        }
        unsigned long cp = static_cast<unsigned long>(unit(i));
        std::size_t len = 2;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            const bool pair = cp < 0xDC00 && i + 4 <= bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF;
            if (!pair) {
                d.bad = i;
                return d;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(unit(i + 2)) - 0xDC00);
            len = 4;
        }
        if (cp < 0x80) {
            d.text += static_cast<char>(cp);
        } else if (cp < 0x800) {
            d.text += static_cast<char>(0xC0 | (cp >> 6));
            d.text += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            d.text += static_cast<char>(0xE0 | (cp >> 12));
            d.text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            d.text += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            d.text += static_cast<char>(0xF0 | (cp >> 18));
            d.text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            d.text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            d.text += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i += len;
    }
    return d;
}

// UTF-8 to UTF-16; false when the text is not valid UTF-8.
bool encode16(const std::string& text, bool be, std::string& out)
{
    for (std::size_t i = 0; i < text.size();) {
        const model::Char c = model::decode(text, i);
        if (c.value < 0)
            return false;
        const auto cp = static_cast<unsigned long>(c.value);
        if (cp < 0x10000) {
            putUnit(out, static_cast<unsigned>(cp), be);
        } else {
            putUnit(out, static_cast<unsigned>(0xD800 + ((cp - 0x10000) >> 10)), be);
            putUnit(out, static_cast<unsigned>(0xDC00 + ((cp - 0x10000) & 0x3FF)), be);
        }
        i += c.length;
    }
    return true;
}

// The file in UTF-16, decoded, edited from its start and encoded back, as
// the batch does it, against the model on the textbook decoding.
void fuzzUtf16(const std::string& raw, bool fromUnits, bool be, const std::string& needle,
               const std::string& replacement, bool matchCase, const Limit& limit)
{
    std::string bytes;
    if (fromUnits) {
        for (unsigned char b : raw) putUnit(bytes, units()[b % units().size()], be);
    } else {
        bytes = raw;
    }
    const tressel::TextEncoding encoding =
        tressel::TextEncoding::unicode(be ? tressel::EncodingKind::Utf16BE : tressel::EncodingKind::Utf16LE);
    const Decoded want = decode16(bytes, be);
    tressel::EditBuffer buffer;
    const auto decoded = tressel::decodeText(encoding, bytes, 0, buffer);
    if (want.bad != SIZE_MAX) {
        const std::string where = "at byte offset " + std::to_string(want.bad);
        if (decoded.ok() || decoded.error().message.find(where) == std::string::npos)
            disagree("refusal of invalid UTF-16", decoded.ok() ? "accepted" : decoded.error().message, where);
        return;
    }
    if (!decoded.ok())
        disagree("decoding", decoded.error().message, "");
    if (buffer.getText() != want.text)
        disagree("decoded text", buffer.getText(), want.text);
    tressel::EditBuffer back;
    if (!tressel::encodeText(encoding, buffer.pieces(), {}, back).ok() || back.getText() != bytes)
        disagree("round trip", back.getText(), bytes);

    tressel::ReplaceSettings settings{needle, replacement, matchCase, limit.text};
    const auto got = tressel::runReplacePasses(buffer, settings);
    if (needle.empty())
        return;
    const model::Outcome edited = model::replace(want.text, 0, needle, replacement, matchCase, limit.value);
    if (!got.ok() || *got != edited.count)
        disagree("count", got.ok() ? std::to_string(*got) : got.error().message, std::to_string(edited.count));
    std::string expected;
    const bool writable = encode16(edited.text, be, expected);
    tressel::EditBuffer written;
    const auto encoded = tressel::encodeText(encoding, buffer.pieces(), {}, written);
    if (encoded.ok() != writable)
        disagree("refusal of text that is not valid UTF-8", encoded.ok() ? "written" : encoded.error().message,
                 writable ? "written" : "refused");
    if (writable && written.getText() != expected)
        disagree("written bytes", written.getText(), expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The matcher reads the case rules from the environment's locale.
    setenv("LC_ALL", "C.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    const bool matchCase = (flags & 1) != 0;
    const Searches searches[] = {Searches::Best, Searches::Sse2Only, Searches::PlainOnly, Searches::EagerFallback};
    const Searches search = searches[(flags >> 1) & 3];
    const bool fromPieces = (flags & 8) == 0;
    const model::Modes modes{(flags & 32) != 0, (flags & 64) != 0};
    const std::vector<std::string>& table = modes.wholeWords || modes.preserveCase ? modePieces() : pieces();
    const Limit limit = kLimits[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLimits) - 1)];
    const std::string needle = build(in.ConsumeRandomLengthString(16), fromPieces, table);
    const std::string replacement = build(in.ConsumeRandomLengthString(16), fromPieces, table);
    const auto startRaw = in.ConsumeIntegral<std::uint8_t>();
    const std::string rest = in.ConsumeRemainingBytesAsString();
    const std::string text = build(rest, fromPieces, table);
    // Mostly from the start, as the batch runs it; otherwise anywhere, also
    // inside a character.
    const std::size_t start = (flags & 16) == 0 ? 0 : startRaw % (text.size() + 1);
    if ((flags & 0x80) != 0) {
        tressel::matcher_detail::useSearchesForTesting(search);
        fuzzUtf16(rest, fromPieces, (flags & 0x40) != 0, needle, replacement, matchCase,
                  limit);
        return 0;
    }

    tressel::matcher_detail::useSearchesForTesting(search);
    tressel::EditBuffer buffer;
    buffer.setText(text);
    buffer.setCaret(static_cast<tressel::EditBuffer::Pos>(start));
    tressel::ReplaceSettings settings{needle, replacement, matchCase, limit.text};
    settings.wholeWords = modes.wholeWords;
    settings.preserveCase = modes.preserveCase;
    const auto got = tressel::runReplacePasses(buffer, settings);

    if (needle.empty()) {
        // Refused: nothing changes.
        if (got.ok() || buffer.getText() != text ||
            buffer.caretPosition() != static_cast<tressel::EditBuffer::Pos>(start))
            disagree("refusal of an empty needle", buffer.getText(), text);
        return 0;
    }
    const model::Outcome want =
        modes.wholeWords || modes.preserveCase
            ? model::replaceModes(text, start, needle, replacement, matchCase, modes, limit.value)
            : model::replace(text, start, needle, replacement, matchCase, limit.value);
    if (!got.ok())
        disagree("refusal", got.error().message, "");
    if (buffer.getText() != want.text)
        disagree("text", buffer.getText(), want.text);
    if (*got != want.count)
        disagree("count", std::to_string(*got), std::to_string(want.count));
    if (buffer.caretPosition() != static_cast<tressel::EditBuffer::Pos>(want.caret))
        disagree("caret", std::to_string(buffer.caretPosition()), std::to_string(want.caret));
    if (buffer.selectionLength() != 0)
        disagree("selection", std::to_string(buffer.selectionLength()), "0");
    return 0;
}
