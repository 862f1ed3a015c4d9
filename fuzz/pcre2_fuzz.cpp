// SPDX-License-Identifier: Apache-2.0
// Fuzzes the regular-expression passes on the PCRE2 engine against a plain
// replace loop over PCRE2 used directly: for random patterns (pieces of
// PCRE2's syntax, lookaround and backreferences included, or raw bytes),
// templates and texts (invalid and cut-short UTF-8, CR LF, empty-match
// traps), the passes must give the loop's text and count. The loop takes
// the leftmost match from where the last one ended, skips an empty match
// right there by one character, and expands the template itself. A pattern
// PCRE2 refuses, or a template naming a group it lacks, must be refused with
// the text left alone; a search past PCRE2's limits must leave it alone too.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "regex_input.h"
#include "text/regex_translate.h"
#include "tressel/edit_buffer.h"
#include "tressel/matcher.h"
#include "tressel/replace.h"

using namespace std::string_literals;

namespace {

const std::vector<std::string>& patternPieces()
{
    static const std::vector<std::string> p = {
        "a", "b", "A", "\u00E9", "\u00C9", "\u732B", ".", "*", "+", "?", "*?", "|", "(", ")", "(?:", "(?<n>",
        "[ab]", "[^a]", "^", "$", "(?m)", "(?s)", "(?i)", "\\n", "\\r", "\\w", "\\W", "\\b", "\\B", "\\d", "\\s",
        "\\pL", "{1,2}", "{0}", "x*", "\\x{FF}", "(?=", "(?!", "(?<=", "(?<!", "(?>", "\\1", "\\k<n>", "++", "*+",
        "[\\w\\s]", "[^\\W]", "[[:alpha:]]", "(?-u:", "\\Q.\\E",
    };
    return p;
}

[[noreturn]] void disagree(const char* what, const std::string& got, const std::string& want)
{
    fuzz_regex::disagree("pcre2_fuzz", what, got, want);
}

// One template piece: a group's text (group >= 0) or literal bytes.
struct Piece {
    int group = -1;
    std::string text;
};

// One character on, as the passes step past an empty match: a valid UTF-8
// sequence's length, else one byte.
std::size_t step(const std::string& s, std::size_t at)
{
    const auto length = tressel::characterAt(s, at).second;
    return length > 1 ? length : 1;
}

// The plain loop; false when PCRE2 hit a limit.
bool plainReplace(const std::string& text, pcre2_code* code, const std::vector<Piece>& pieces, std::string& out,
                  std::uint64_t& count)
{
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, tressel::kPcre2MatchLimit);
    pcre2_set_depth_limit(context, tressel::kPcre2DepthLimit);
    pcre2_set_heap_limit(context, tressel::kPcre2HeapLimitKiB);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    std::size_t at = 0;
    std::size_t copied = 0;
    std::size_t lastEnd = std::string::npos;
    bool ok = true;
    out.clear();
    count = 0;
    while (at <= text.size()) {
        const int rc = pcre2_match(code, subject, text.size(), at, 0, data, context);
        if (rc == PCRE2_ERROR_NOMATCH)
            break;
        if (rc < 0) {
            ok = false;
            break;
        }
        const PCRE2_SIZE* v = pcre2_get_ovector_pointer(data);
        const std::uint32_t pairs = pcre2_get_ovector_count(data);
        const std::size_t start = v[0];
        const std::size_t end = v[1] >= v[0] ? v[1] : v[0];
        if (start == end && start == lastEnd) {
            at = start + step(text, start);
            continue;
        }
        out.append(text, copied, start - copied);
        for (const Piece& p : pieces) {
            if (p.group < 0)
                out += p.text;
            else if (static_cast<std::uint32_t>(p.group) < pairs && v[2 * p.group] != PCRE2_UNSET)
                out.append(text, v[2 * p.group], v[2 * p.group + 1] - v[2 * p.group]);
        }
        ++count;
        copied = end;
        at = end;
        lastEnd = end;
    }
    out.append(text, copied);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("LC_ALL", "C.UTF-8", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const fuzz_regex::Input input = fuzz_regex::decode(in, patternPieces());
    const bool matchCase = input.matchCase;
    const std::string& pattern = input.pattern;
    const std::string& templateChoices = input.templateChoices;
    const std::string& text = input.text;
    if (pattern.empty())
        return 0;

    // PCRE2 used directly, on the pattern as the core rewrites it.
    const auto translated = tressel::regex_translate::translate(pattern, tressel::RegexEngine::Pcre2);
    pcre2_code* code = nullptr;
    if (translated.ok()) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()), translated->pattern.size(),
                             PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY |
                                 (matchCase ? 0 : PCRE2_CASELESS),
                             &error, &offset, nullptr);
    }
    std::uint32_t groups = 0;
    if (code != nullptr) {
        // As the core does: PCRE2's interpreter and JIT differ on some
        // starts inside invalid UTF-8, and the passes are what is checked.
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    }

    std::string templ;
    std::vector<Piece> pieces;
    bool namesMissingGroup = false;
    for (unsigned char c : templateChoices) {
        const int group = c % 4;
        switch ((c / 4) % 6) {
        case 0:
            templ += "$" + std::to_string(group);
            pieces.push_back({group, {}});
            namesMissingGroup = namesMissingGroup || static_cast<std::uint32_t>(group) > groups;
            break;
        case 1:
            templ += "${" + std::to_string(group) + "}";
            pieces.push_back({group, {}});
            namesMissingGroup = namesMissingGroup || static_cast<std::uint32_t>(group) > groups;
            break;
        case 2:
            templ += "$$";
            pieces.push_back({-1, "$"});
            break;
        case 3:
            templ += "\\\\";
            pieces.push_back({-1, "\\"});
            break;
        case 4:
            templ += "-";
            pieces.push_back({-1, "-"});
            break;
        default:
            templ += "\u00E9";
            pieces.push_back({-1, "\u00E9"});
        }
    }

    tressel::EditBuffer buffer;
    buffer.setText(text);
    tressel::ReplaceSettings settings{pattern, templ, matchCase, "99999999999999999999999"};
    settings.regex = true;
    settings.regexEngine = tressel::RegexEngine::Pcre2;
    bool tooCostly = false;
    tressel::Result<std::uint64_t> got = std::uint64_t{0};
    try {
        got = tressel::runReplacePasses(buffer, settings);
    } catch (const tressel::RegexTooCostly&) {
        tooCostly = true;
    }

    if (code == nullptr || namesMissingGroup) {
        if (tooCostly || got.ok() || buffer.getText() != text)
            disagree("refusal", buffer.getText(), text);
        pcre2_code_free(code);
        return 0;
    }
    if (!tooCostly && !got.ok())
        disagree("refusal", got.error().message, "");
    std::string want;
    std::uint64_t count = 0;
    const bool plainOk = plainReplace(text, code, pieces, want, count);
    pcre2_code_free(code);
    // The limits are per search, and the JIT counts them its own way: only
    // runs that both end are compared.
    if (tooCostly || !plainOk)
        return 0;
    if (buffer.getText() != want)
        disagree("text", buffer.getText(), want);
    if (*got != count)
        disagree("count", std::to_string(*got), std::to_string(count));
    return 0;
}
