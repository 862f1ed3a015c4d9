// Fuzzes runReplacePasses against the plain model in replace_model.h: random
// texts, needles and replacements (raw bytes, or built from pieces that are
// hard for the search: letters whose case forms differ in length, invalid
// and cut-short UTF-8, NUL, CR LF), both case modes, whole words and
// preserve case on and off, assorted limits, a start at or past the
// beginning, and each search the matcher has in turn.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "replace_model.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"

// For choosing which searches the matcher may use.
#include "../core/src/matcher_impl.h"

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
    const std::string text = build(in.ConsumeRemainingBytesAsString(), fromPieces, table);
    // Mostly from the start, as the batch runs it; otherwise anywhere, also
    // inside a character.
    const std::size_t start = (flags & 16) == 0 ? 0 : startRaw % (text.size() + 1);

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
