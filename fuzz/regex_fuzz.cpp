// SPDX-License-Identifier: Apache-2.0
// Fuzzes the regular-expression passes against RE2 used directly: for random
// patterns (built from pieces of RE2's syntax, or raw bytes), templates and
// texts (with invalid and cut-short UTF-8, CR LF, empty-match traps), the
// passes must give RE2::GlobalReplace's text and count, with the template
// written the way RE2 rewrites; a pattern RE2 refuses, or a template naming
// a group the pattern lacks, must be refused with the text left alone. RE2
// compiles the pattern as the core rewrites it (Unicode classes).

#include <re2/re2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "regex_input.h"
#include "text/regex_translate.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"

using namespace std::string_literals;

namespace {

const std::vector<std::string>& patternPieces()
{
    static const std::vector<std::string> p = {
        "a", "b", "A", "\u00E9", "\u00C9", "\u732B", ".", "*", "+", "?", "*?", "|", "(", ")", "(?:", "(?P<n>",
        "[ab]", "[^a]", "^", "$", "(?m)", "(?s)", "(?i)", "\\n", "\\r", "\\w", "\\W", "\\b", "\\B", "\\d", "\\s",
        "\\pL", "{1,2}", "{0}", "x*", "\\x{FF}", "\\C",
    };
    return p;
}

[[noreturn]] void disagree(const char* what, const std::string& got, const std::string& want)
{
    fuzz_regex::disagree("regex_fuzz", what, got, want);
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

    RE2::Options options;
    options.set_case_sensitive(matchCase);
    options.set_log_errors(false);
    // RE2 is given the pattern as the core rewrites it for RE2 (Unicode
    // classes); what the rewriting refuses, or finds only PCRE2 can run, must
    // be refused.
    const auto translated = tressel::regex_translate::translate(pattern, tressel::RegexEngine::Re2);
    const bool rewritable = translated.ok() && translated->pcre2Only.empty();
    RE2 re(rewritable ? translated->pattern : std::string("("), options);

    // The template and RE2's rewrite for it, side by side.
    std::string templ;
    std::string rewrite;
    bool namesMissingGroup = false;
    for (unsigned char c : templateChoices) {
        const int group = c % 4;
        switch ((c / 4) % 7) {
        case 0:
            templ += "$" + std::to_string(group);
            rewrite += "\\" + std::to_string(group);
            namesMissingGroup = namesMissingGroup || group > re.NumberOfCapturingGroups();
            break;
        case 1:
            templ += "${" + std::to_string(group) + "}";
            rewrite += "\\" + std::to_string(group);
            namesMissingGroup = namesMissingGroup || group > re.NumberOfCapturingGroups();
            break;
        case 2:
            templ += "$$";
            rewrite += "$";
            break;
        case 3:
            // An escaped backslash is one backslash.
            templ += "\\\\";
            rewrite += "\\\\";
            break;
        case 6:
            // A backslash before anything but a letter or a backslash is a byte.
            templ += "\\-";
            rewrite += "\\\\-";
            break;
        case 4:
            templ += "-";
            rewrite += "-";
            break;
        default:
            templ += "\u00E9";
            rewrite += "\u00E9";
        }
    }

    tressel::EditBuffer buffer;
    buffer.setText(text);
    tressel::ReplaceSettings settings{pattern, templ, matchCase, "99999999999999999999999"};
    settings.regex = true;
    const auto got = tressel::runReplacePasses(buffer, settings);

    if (!re.ok() || namesMissingGroup) {
        if (got.ok() || buffer.getText() != text)
            disagree("refusal", buffer.getText(), text);
        return 0;
    }
    if (!got.ok())
        disagree("refusal", got.error().message, "");
    std::string want = text;
    const int count = RE2::GlobalReplace(&want, re, rewrite);
    if (buffer.getText() != want)
        disagree("text", buffer.getText(), want);
    if (*got != static_cast<std::uint64_t>(count))
        disagree("count", std::to_string(*got), std::to_string(count));
    return 0;
}
