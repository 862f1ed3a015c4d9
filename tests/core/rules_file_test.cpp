// SPDX-License-Identifier: Apache-2.0
#include "tressel/rules.h"

#include <gtest/gtest.h>

namespace {

using tressel::Rule;

// Checks how tressel's rules text becomes Rule values and back: a table of accepted inputs, the
// modes a row takes from defaults, the exact messages for refused lines, and a round trip through
// formatRules. Expected rules come from this helper, which leaves the modes at Rule's own
// defaults; the tests then change only the modes they are about.
Rule rule(std::string find, std::string replacement, std::size_t line) {
    Rule r;
    r.findText = std::move(find);
    r.replacement = std::move(replacement);
    r.sourceLine = line;
    return r;
}

struct ReadCase {
    const char* what;
    std::string text;
    std::vector<Rule> want;
};

TEST(RulesFileTest, ReadsRules) {
    Rule ignoring = rule("Cat", "dog", 1);
    ignoring.matchCase = false;
    Rule wordsRegex = rule("c\\w+", "x", 1);
    wordsRegex.wholeWords = wordsRegex.regex = true;
    Rule preserve = rule("a", "b", 1);
    preserve.matchCase = false;
    preserve.preserveCase = true;
    const ReadCase cases[] = {
        {"two fields", "cat\tdog\n", {rule("cat", "dog", 1)}},
        {"no final LF", "cat\tdog", {rule("cat", "dog", 1)}},
        {"empty replacement", "cat\t\n", {rule("cat", "", 1)}},
        {"CR LF line ends", "a\tb\r\nc\td\r\n", {rule("a", "b", 1), rule("c", "d", 2)}},
        {"comments and blank lines keep line numbers", "# swap\n\n \t\na\tb\n", {rule("a", "b", 4)}},
        {"escapes", "a\\tb\\n\tc\\r\\\\d\n", {rule("a\tb\n", "c\r\\d", 1)}},
        {"other backslashes stay", "\\d+\t\\1\\q\n", {rule("\\d+", "\\1\\q", 1)}},
        {"flag i", "Cat\tdog\ti\n", {ignoring}},
        {"flags w and r", "c\\w+\tx\twr\n", {wordsRegex}},
        {"flags i and p", "a\tb\tip\n", {preserve}},
        {"spaces are text", " a \t b \n", {rule(" a ", " b ", 1)}},
    };
    for (const ReadCase& c : cases) {
        auto got = tressel::parseRules(c.text, Rule{}, "rules.txt");
        // Stops the whole test on a failure, because got is dereferenced next.
        ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message;
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

// Rows without flags take the defaults' modes; an empty flags field is the plain mode.
TEST(RulesFileTest, RowsWithoutFlagsTakeTheDefaults) {
    Rule defaults;
    defaults.matchCase = false;
    defaults.wholeWords = true;
    // The second row ends in a tab, so its flags field is present but empty.
    auto got = tressel::parseRules("a\tb\nc\td\t\n", defaults, "r");
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 2u);
    EXPECT_FALSE((*got)[0].matchCase);
    EXPECT_TRUE((*got)[0].wholeWords);
    EXPECT_TRUE((*got)[1].matchCase);
    EXPECT_FALSE((*got)[1].wholeWords);
}

TEST(RulesFileTest, RefusesBadLinesNamingThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\tb\nno tab here\n", "my.rules:2: no tab between the find text and the replacement"},
        {"\tb\n", "my.rules:1: the find text is empty"},
        {"a\tb\tx\n", "my.rules:1: unknown flag 'x' (the flags are i, w, p and r)"},
        {"a\tb\ti\textra\n", "my.rules:1: more than three tab-separated fields"},
    };
    for (const auto& [text, message] : cases) {
        auto got = tressel::parseRules(text, Rule{}, "my.rules");
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_EQ(got.error().message, message);
    }
}

// What formatRules writes reads back as the same rules; disabled ones become comments.
TEST(RulesFileTest, WrittenRulesReadBackExactly) {
    // The find text ends in a backslash right before the field separator, and the replacement
    // holds a literal backslash and t that must not return as a tab.
    Rule odd = rule("tab\there\\", "line\r\nend\\t", 0);
    odd.matchCase = false;
    odd.preserveCase = true;
    Rule regex = rule("(\\w+)\\\\", "${1}", 0);
    regex.regex = regex.wholeWords = true;
    Rule off = rule("gone", "x", 0);
    off.enabled = false;
    std::string text = tressel::formatRules({odd, off, regex});
    auto got = tressel::parseRules(text, Rule{}, "r");
    ASSERT_TRUE(got.ok()) << got.error().message;
    ASSERT_EQ(got->size(), 2u);
    odd.sourceLine = 1;
    regex.sourceLine = 3;
    EXPECT_EQ((*got)[0], odd);
    EXPECT_EQ((*got)[1], regex);
}

}  // namespace
