// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/result.h"

namespace tressel {

// One find/replace rule of a rule list: its texts and its own modes (as in
// ReplaceSettings).
struct Rule {
    std::string findText;
    std::string replacement;
    bool matchCase = true;
    bool wholeWords = false;
    bool preserveCase = false;
    bool regex = false;
    // A rule switched off in the window stays in the list but is not applied.
    bool enabled = true;
    // The line of the rules file it was read from (from 1); 0 when it did
    // not come from a file. For naming a refused rule as FILE:LINE.
    std::size_t sourceLine = 0;

    friend bool operator==(const Rule&, const Rule&) = default;
};

// Reads a rules file: one rule a line, FIND<TAB>REPLACEMENT[<TAB>FLAGS].
//  - Lines end at LF; a CR just before the LF is dropped (write \r for a CR
//    at the end of a replacement). Blank lines (nothing but spaces and
//    tabs) and lines whose first byte is '#' are skipped.
//  - In the find text and the replacement, \t \n \r and \\ stand for a tab,
//    LF, CR and one backslash; any other backslash is kept as it is (so a
//    regular expression's \d stays \d, but its \\ must be written \\\\).
//  - FLAGS, when the third field is there (even empty), sets the rule's
//    modes alone: i ignores case, w whole words, p preserve case, r regular
//    expression; without a third field the rule takes `defaults`' modes.
//  - Refused, with "FILE:LINE: reason" (FILE is `fileName`): a line without
//    a tab, more than three fields, an empty find text, an unknown flag.
// Patterns and templates are not checked here (ReplacePlan::prepare does).
Result<std::vector<Rule>> parseRules(std::string_view text, const Rule& defaults, std::string_view fileName);

// Writes rules in the format parseRules reads, each with its flags field
// (empty for the plain mode), so that parseRules gives them back exactly
// (sourceLine aside). Disabled rules are written as comment lines, "#" then
// the rule's line, and so are not read back.
std::string formatRules(const std::vector<Rule>& rules);

// A rule that can never make a replacement: wherever it would match, an
// earlier enabled rule with the same search modes (match case, whole words,
// regular expression) matches at the same start first, its find text being
// the same or, for a literal rule without Whole Words, the start of this
// one's. `rule` and `shadowedBy` are indexes in the list; `message` says it
// in a sentence naming both by their rules-file lines when they have them
// ("the rule on line 4 never applies: the rule on line 2, listed before it,
// finds the same text first."), else as "rule N" counted from 1.
struct RuleWarning {
    std::size_t rule = 0;
    std::size_t shadowedBy = 0;
    std::string message;
};

// The warnings for a rule list, in list order (at most one per rule;
// disabled rules neither get nor cause one).
std::vector<RuleWarning> ruleWarnings(const std::vector<Rule>& rules);

// A text with a rules file's escapes: tab, LF, CR and backslash written as
// \t \n \r \\ (so that it fits one field of one line); and back, any
// other backslash kept as it is. Presets write their values the same way.
std::string escapeFieldText(std::string_view text);
std::string unescapeFieldText(std::string_view field);

}  // namespace tressel
