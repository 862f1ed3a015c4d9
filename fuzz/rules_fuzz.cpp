// SPDX-License-Identifier: Apache-2.0
// Fuzzes rule lists of literal rules (each with its own case, whole-word
// and preserve-case modes) against a plain model of the one pass: each rule
// searched on its own by the model's search from where the pass stands, the
// leftmost match winning, at one start the rule listed first; a match that
// splits a word is passed over by its rule alone. Also checks the edit in
// windows against the passes over the whole text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "replace_model.h"
#include "stream/stream_edit.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"

namespace {

const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> p = {
        "a", "A", "b", "s", "S", "k", "K", "\u017F", "\u212A", "\u00E9", "\u00C9", "\u03C3", "\u03C2", "\u03A3",
        "\xC3", "\xA9", " ", "_", "1", "\r\n", "ab", "ba",
    };
    return p;
}

std::string build(const std::string& raw)
{
    std::string s;
    for (unsigned char b : raw)
        s += pieces()[b % pieces().size()];
    return s;
}

struct ModelOut {
    std::string text;
    std::uint64_t count = 0;
};

ModelOut modelPass(const std::string& text, const std::vector<tressel::Rule>& rules, std::uint64_t limit)
{
    ModelOut o;
    std::vector<std::size_t> skip(rules.size(), 0);  // a rule is not looked for before here
    std::size_t at = 0;
    std::size_t copied = 0;
    while (o.count < limit) {
        std::size_t best = rules.size();
        std::pair<std::size_t, std::size_t> found{};
        for (std::size_t k = 0; k < rules.size(); ++k) {
            const auto m = model::find(text, std::max(at, skip[k]), rules[k].findText, rules[k].matchCase);
            if (m && (best == rules.size() || m->first < found.first)) {
                best = k;
                found = *m;
            }
        }
        if (best == rules.size())
            break;
        const tressel::Rule& r = rules[best];
        const std::size_t start = found.first;
        const std::size_t end = start + found.second;
        const bool wordStart = model::isWord(model::decode(r.findText, 0).value);
        const bool wordEnd = model::isWord(model::before(r.findText, r.findText.size()));
        if (r.wholeWords &&
            ((wordStart && model::isWord(model::before(text, start))) || (wordEnd && model::isWord(model::after(text, end))))) {
            // A rule that matches case may match again one byte on (the
            // rules after it are looked at the same start first).
            skip[best] = start + (r.matchCase ? 1 : model::decode(text, start).length);
            continue;
        }
        o.text += text.substr(copied, start - copied);
        o.text += r.preserveCase && !r.matchCase ? model::caseLike(text.substr(start, end - start), r.replacement)
                                                 : r.replacement;
        copied = at = end;
        ++o.count;
    }
    o.text += text.substr(copied);
    return o;
}

std::string shown(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        char b[8];
        std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        out += b;
    }
    return out;
}

// What differed, for the report of a failing input.
void tell(const std::vector<tressel::Rule>& rules, const std::string& text, const std::string& got,
          const std::string& want)
{
    for (const tressel::Rule& r : rules)
        std::fprintf(stderr, "  rule \"%s\" -> \"%s\"%s%s%s\n", shown(r.findText).c_str(), shown(r.replacement).c_str(),
                     r.matchCase ? "" : " i", r.wholeWords ? " w" : "", r.preserveCase ? " p" : "");
    std::fprintf(stderr, "  text \"%s\"\n  got  \"%s\"\n  want \"%s\"\n", shown(text).c_str(), shown(got).c_str(),
                 shown(want).c_str());
}

const char* const kLimits[] = {"1", "2", "3", "7", "99"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(2, 6);
    const std::size_t window = 1 + in.ConsumeIntegral<std::uint8_t>();
    tressel::ReplaceSettings settings;
    settings.passLimitText = kLimits[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLimits) - 1)];
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t flags = in.ConsumeIntegral<std::uint8_t>();
        tressel::Rule r;
        r.findText = build(in.ConsumeRandomLengthString(4));
        r.replacement = build(in.ConsumeRandomLengthString(4));
        r.matchCase = (flags & 1) != 0;
        r.wholeWords = (flags & 2) != 0;
        r.preserveCase = (flags & 4) != 0;
        if (r.findText.empty())
            return 0;
        settings.rules.push_back(std::move(r));
    }
    const std::string text = build(in.ConsumeRemainingBytesAsString());
    auto plan = tressel::ReplacePlan::prepare(settings);
    if (!plan)
        return 0;
    tressel::EditBuffer buffer;
    buffer.setText(text);
    const std::uint64_t got = tressel::runReplacePasses(buffer, *plan);
    const ModelOut want = modelPass(text, settings.rules, *tressel::parsePassLimit(settings.passLimitText));
    if (got != want.count || buffer.getText() != want.text) {
        std::fprintf(stderr, "rules_fuzz: the passes differ from the model: %llu replacements, want %llu\n",
                     static_cast<unsigned long long>(got), static_cast<unsigned long long>(want.count));
        tell(settings.rules, text, buffer.getText(), want.text);
        std::abort();
    }
    const auto [streamed, edited] = tressel::stream::editText(text, 0, *plan, window);
    if (streamed != got || edited != want.text) {
        std::fprintf(stderr, "rules_fuzz: the windows (%zu) differ from the passes\n", window);
        tell(settings.rules, text, edited, want.text);
        std::abort();
    }
    return 0;
}
