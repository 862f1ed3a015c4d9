// SPDX-License-Identifier: Apache-2.0
// Fuzzes the edit in windows (core/src/stream_edit.h) against
// runReplacePasses over the whole text: random texts, needles and
// replacements (raw bytes, or built from pieces that are hard at window
// edges: letters whose case forms differ in length, invalid and cut-short
// UTF-8, stray continuation bytes, CR LF, word edges), both case modes,
// whole words and preserve case on and off, line ends matched as they are
// or in any style, assorted limits, a start after a byte-order mark or
// not, and windows of 1 to 256 bytes (raised by the edit to what the needle
// needs), on one thread and in pieces. Where no text holds a CR, any line
// end must give what bytes as they are give; with the flag 64 the passes
// are compared with the plain model in replace_model.h too. With the flag
// 128 the find text is a regular expression built from pieces (anchors,
// word edges, empty matches, groups, repetitions bounded and not) and the
// replacement a template with groups and case escapes; one the edit
// streams (bounded, or within its lines) is compared with the passes from
// the caret as the run makes them (the bytes before it being no text), the
// matches past the limit too, on one thread and in pieces.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "replace_model.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"

#include "stream/stream_edit.h"

using namespace std::string_literals;

namespace {

const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> p = {
        "a", "A", "s", "S", "k", "K", "i", "I", "\u017F", "\u212A", "\u0130", "\u0131", "\u00E9", "\u00C9",
        "\u03C3", "\u03C2", "\u03A3", "\u023F", "\u2C7E", "\0"s, "\xFF", "\xC3", "\xA9", "\x80", "\xE2\x84",
        "\xF0\x9F", "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xC0\xAF", "\r", "\n", "\r\n", " ", "1", "_",
        "\u0301", "\u732B", ".",
    };
    return p;
}

std::string build(const std::string& raw, bool fromPieces)
{
    if (!fromPieces)
        return raw;
    std::string s;
    for (unsigned char b : raw)
        s += pieces()[b % pieces().size()];
    return s;
}

const std::vector<std::string>& regexPieces()
{
    static const std::vector<std::string> p = {
        "a", "s", "k", "\u00E9", ".", "\\w", "\\W", "\\d", "\\s", "[a\\x{212A}]", "[^a]", "\\b", "\\B", "^", "$",
        "(?m:^)", "(?m:$)", "\\A", "\\z", "\\n", "\\r?\\n", "(", ")", "|", "(?:", "(?i)", "?", "??", "{0,2}",
        "{1,3}", "{2}?", "\\C", "\\xFF", "\\pL", "+", "*", "\\w+", ".*", "[^\\n]*", "(?s).*",
    };
    return p;
}

const std::vector<std::string>& templatePieces()
{
    static const std::vector<std::string> p = {"x", "$0", "${1}", "$2", "\\U", "\\L", "\\E", "\\u", "\\l", "\u00DF", "-"};
    return p;
}

std::string buildFrom(const std::string& raw, const std::vector<std::string>& from)
{
    std::string s;
    for (unsigned char b : raw)
        s += from[b % from.size()];
    return s;
}

const char* const kLimits[] = {"1", "2", "3", "7", "99", "99999999999999999999999"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The matcher reads the case rules from the environment's locale, as the model does from C.UTF-8.
    setenv("LC_ALL", "C.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
    const std::size_t window = 1 + in.ConsumeIntegral<std::uint8_t>();
    const char* limit = kLimits[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLimits) - 1)];
    const bool fromPieces = (flags & 1) != 0;
    tressel::ReplaceSettings settings;
    const bool regex = (flags & 128) != 0;
    settings.regex = regex;
    settings.findText = regex ? buildFrom(in.ConsumeRandomLengthString(8), regexPieces())
                              : build(in.ConsumeRandomLengthString(8), fromPieces);
    settings.replacement = regex ? buildFrom(in.ConsumeRandomLengthString(6), templatePieces())
                                 : build(in.ConsumeRandomLengthString(8), fromPieces);
    settings.matchCase = (flags & 2) != 0;
    settings.wholeWords = (flags & 4) != 0;
    settings.preserveCase = (flags & 8) != 0;
    settings.passLimitText = limit;
    settings.anyLineEnd = (flags & 32) != 0;
    std::string text = (flags & 16) != 0 ? "\xEF\xBB\xBF" : "";
    const std::size_t start = text.size();
    text += build(in.ConsumeRemainingBytesAsString(), fromPieces);

    if (regex)
        settings.preserveCase = false;
    auto plan = tressel::ReplacePlan::prepare(settings);
    if (!plan)
        return 0;
    if (regex) {
        if (!tressel::stream::handles(*plan))
            return 0;
        tressel::EditBuffer whole;
        whole.setText(text);
        whole.setCaret(static_cast<tressel::EditBuffer::Pos>(start));
        std::uint64_t wantRest = 0;
        const std::uint64_t want = tressel::runReplacePasses(whole, *plan, nullptr, nullptr, &wantRest,
                                                             tressel::BeforeCaret::notText);
        std::uint64_t rest = 0;
        const auto [got, edited] = tressel::stream::editText(text, start, *plan, window, &rest);
        if (got != want || rest != wantRest || edited != whole.getText()) {
            std::fprintf(stderr, "stream_fuzz: /%s/ differs (window %zu): %llu replacements and %llu past the limit, want %llu and %llu%s\n",
                         settings.findText.c_str(), window, static_cast<unsigned long long>(got),
                         static_cast<unsigned long long>(rest), static_cast<unsigned long long>(want),
                         static_cast<unsigned long long>(wantRest), edited != whole.getText() ? ", other bytes" : "");
            std::abort();
        }
        // In pieces, on the caller alone or (flag 64) on workers too.
        std::uint64_t restInPieces = 0;
        const auto [inPieces, piecesText] =
            tressel::stream::editText(text, start, *plan, window, &restInPieces, (flags & 64) != 0 ? 3 : 2);
        if (inPieces != want || restInPieces != wantRest || piecesText != whole.getText()) {
            std::fprintf(stderr, "stream_fuzz: /%s/ in pieces differs (window %zu): %llu replacements and %llu past the limit, want %llu and %llu\n",
                         settings.findText.c_str(), window, static_cast<unsigned long long>(inPieces),
                         static_cast<unsigned long long>(restInPieces), static_cast<unsigned long long>(want),
                         static_cast<unsigned long long>(wantRest));
            std::abort();
        }
        return 0;
    }
    tressel::EditBuffer buffer;
    buffer.setText(text);
    buffer.setCaret(static_cast<tressel::EditBuffer::Pos>(start));
    const std::uint64_t want = tressel::runReplacePasses(buffer, *plan);
    std::uint64_t rest = 0;
    const auto [got, edited] = tressel::stream::editText(text, start, *plan, window, &rest);
    if (got != want || edited != buffer.getText()) {
        std::fprintf(stderr, "stream_fuzz: %s differs (window %zu): got %llu replacements, want %llu\n",
                     got != want ? "the count" : "the new text", window, static_cast<unsigned long long>(got),
                     static_cast<unsigned long long>(want));
        std::abort();
    }
    // In pieces of about a window, on the caller alone or (flag 128) on
    // workers too: what one thread gives, with the same count past the limit.
    std::uint64_t restInPieces = 0;
    const auto [inPieces, piecesText] =
        tressel::stream::editText(text, start, *plan, window, &restInPieces, (flags & 128) != 0 ? 3 : 2);
    if (inPieces != got || piecesText != edited || restInPieces != rest) {
        std::fprintf(stderr, "stream_fuzz: the edit in pieces differs (window %zu): %llu replacements, %llu past the limit\n",
                     window, static_cast<unsigned long long>(inPieces), static_cast<unsigned long long>(restInPieces));
        std::abort();
    }
    if ((flags & 64) != 0 && !settings.findText.empty()) {
        const model::Modes modes{settings.wholeWords, settings.preserveCase, settings.anyLineEnd};
        const model::Outcome m = model::replaceModes(text, start, settings.findText, settings.replacement,
                                                     settings.matchCase, modes, plan->limit());
        if (m.count != want || m.text != edited) {
            std::fprintf(stderr, "stream_fuzz: the passes differ from the model: %llu replacements, the model %llu\n",
                         static_cast<unsigned long long>(want), static_cast<unsigned long long>(m.count));
            std::abort();
        }
    }
    const auto noCr = [](const std::string& t) { return t.find('\r') == std::string::npos; };
    if (settings.anyLineEnd && noCr(text) && noCr(settings.findText) && noCr(settings.replacement)) {
        settings.anyLineEnd = false;
        auto exact = tressel::ReplacePlan::prepare(settings);
        if (!exact || tressel::stream::editText(text, start, *exact, window).second != edited) {
            std::fprintf(stderr, "stream_fuzz: any line end differs from bytes as they are without a CR\n");
            std::abort();
        }
    }
    return 0;
}
