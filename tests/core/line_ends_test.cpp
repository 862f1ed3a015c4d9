// SPDX-License-Identifier: Apache-2.0
// Texts across lines: find texts and replacements holding line breaks in
// every mode, matched byte for byte or against any line end, in memory and
// in windows.

#include "text/line_ends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "stream/stream_edit.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"
#include "utf8_locale.h"

namespace {

using tressel::EditBuffer;
using tressel::ReplacePlan;
using tressel::ReplaceSettings;

// Runs find-and-replace on texts whose find text or replacement holds line breaks, and checks that
// editing a whole buffer and editing through windows of limited size give the same text. A table
// row or a random round becomes settings, the settings become a prepared plan, and that one plan
// drives both ways of editing. The table carries results written by hand; the repeated and random
// texts have none, so there the in-memory result is the reference for the windows. The last two
// tests call the pattern rewriting and the line-end detection directly.
enum class Mode { Literal, WholeWords, PreserveCase, Regex };

// One row of the table: expected holds for both ways of editing, and name only labels a failure.
struct Case {
    const char* name;
    Mode mode;
    bool matchCase;
    bool anyLineEnd;
    std::string find;
    std::string replacement;
    std::string text;
    std::string expected;
};

// Mode sets at most one of the three flags, so no row combines two modes, and Literal leaves them
// all off. The limit is handed over as text; a million is far beyond the matches these short texts
// can hold, so no row stops early.
ReplaceSettings settingsOf(const Case& c) {
    ReplaceSettings s;
    s.findText = c.find;
    s.replacement = c.replacement;
    s.matchCase = c.matchCase;
    s.passLimitText = "1000000";
    s.wholeWords = c.mode == Mode::WholeWords;
    s.preserveCase = c.mode == Mode::PreserveCase;
    s.regex = c.mode == Mode::Regex;
    s.anyLineEnd = c.anyLineEnd;
    return s;
}

// Takes the plan out of the result, so the settings have to be ones that prepare accepts. A test
// that expects a refusal calls prepare itself, as PatternRewriting does.
ReplacePlan planFor(const ReplaceSettings& settings) {
    auto plan = ReplacePlan::prepare(settings);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().message);
    return std::move(plan.value());
}

// The caret is set before the passes run because replacing starts there: text ahead of start is
// left as it is, yet is still part of the returned string.
std::string inMemory(const std::string& text, const ReplacePlan& plan, std::size_t start = 0) {
    EditBuffer buffer;
    buffer.setText(text);
    buffer.setCaret(static_cast<EditBuffer::Pos>(start));
    tressel::runReplacePasses(buffer, plan);
    return buffer.getText();
}

// Every mode against every line-end style, with and without the option.
const Case kCases[] = {
    // Literal, case matched.
    {"LF find text, any style", Mode::Literal, true, true, "a\nb", "X", "a\nb a\r\nb a\rb a\n\rb", "X X X a\n\rb"},
    {"LF find text, bytes as they are", Mode::Literal, true, false, "a\nb", "X", "a\nb a\r\nb a\rb", "X a\r\nb a\rb"},
    {"CR LF find text on an LF file, any style", Mode::Literal, true, true, "a\r\nb", "X", "a\nb\n", "X\n"},
    {"CR LF find text on an LF file, as they are", Mode::Literal, true, false, "a\r\nb", "X", "a\nb\n", "a\nb\n"},
    {"CR find text on a CR LF file", Mode::Literal, true, true, "x\ry", "Z", "x\r\ny x\ny", "Z Z"},
    {"a trailing break takes a CR LF whole", Mode::Literal, true, true, "x\r", "Z", "x\r\ny x\rx\n", "Zy ZZ"},
    {"a leading break starts at the CR", Mode::Literal, true, true, "\nfoo", "|", "\r\nfoo\rfoo\nfoo", "|||"},
    {"a CR LF is one line end, never two", Mode::Literal, true, true, "a\n\nb", "X", "a\r\nb a\r\n\r\nb a\r\rb a\n\rb",
     "a\r\nb X X X"},
    {"only line breaks", Mode::Literal, true, true, "\n\n", "-", "a\r\nb\r\n\r\nc\n\nd\r\re", "a\r\nb-c-d-e"},
    {"a lone break", Mode::Literal, true, true, "\r\n", "|", "a\nb\r\nc\rd", "a|b|c|d"},
    {"mixed styles", Mode::Literal, true, true, "x\ny", "-", "x\ny x\r\ny x\ry", "- - -"},
    // The replacement's line ends follow the match's.
    {"the replacement's break as the match's", Mode::Literal, true, true, "end\n", "E\n", "end\r\nx end\ry end\n",
     "E\r\nx E\ry E\n"},
    {"more breaks than the match: the last repeated", Mode::Literal, true, true, "a\nb", "1\n2\n3", "a\r\nb",
     "1\r\n2\r\n3"},
    {"the k-th break as the match's k-th", Mode::Literal, true, true, "a\nb\nc", "1\n2\n3", "a\r\nb\rc", "1\r\n2\r3"},
    {"a CR LF replacement written as LF", Mode::Literal, true, true, "a\r\nb", "1\r\n2", "a\nb", "1\n2"},
    {"no break in the match: the file's first", Mode::Literal, true, true, "cat", "dog\nhouse", "x\r\ncat\n",
     "x\r\ndog\r\nhouse\n"},
    {"no break in the match, a CR file", Mode::Literal, true, true, "cat", "dog\nhouse", "cat\rx", "dog\rhouse\rx"},
    {"no break in the file: LF", Mode::Literal, true, true, "cat", "dog\r\nhouse", "cat", "dog\nhouse"},
    {"the file's first line end after the match", Mode::Literal, true, true, "cat", "a\nb", "cat cat\r\n",
     "a\r\nb a\r\nb\r\n"},
    {"without the option the replacement is as typed", Mode::Literal, true, false, "cat", "dog\nhouse", "x\r\ncat",
     "x\r\ndog\nhouse"},
    // Case ignored.
    {"case ignored", Mode::Literal, false, true, "Hello\nWORLD", "x", "hello\r\nworld HELLO\rWorld hello\n\nworld",
     "x x hello\n\nworld"},
    {"case ignored, bytes as they are", Mode::Literal, false, false, "Hello\nWORLD", "x", "hello\nworld HELLO\rWorld",
     "x HELLO\rWorld"},
    // Whole words.
    {"whole words", Mode::WholeWords, true, true, "cat\ndog", "X", "cat\r\ndog cat\r\ndogs bobcat\ndog cat\rdog",
     "X cat\r\ndogs bobcat\ndog X"},
    {"whole words, a break at the edge", Mode::WholeWords, true, true, "\ncat", "|", "\r\ncats\rcat \ncat", "\r\ncats| |"},
    {"whole words, bytes as they are", Mode::WholeWords, true, false, "cat\ndog", "X", "cat\r\ndog cat\ndog", "cat\r\ndog X"},
    // Preserve Case.
    {"preserve case", Mode::PreserveCase, false, true, "cat\ndog", "bird\nfish", "CAT\r\nDOG Cat\rdog cat\ndog",
     "BIRD\r\nFISH Bird\rfish bird\nfish"},
    {"preserve case, bytes as they are", Mode::PreserveCase, false, false, "cat\ndog", "bird\nfish",
     "CAT\r\nDOG Cat\ndog", "CAT\r\nDOG Bird\nfish"},
    // Regular expressions.
    {"regex, a line break as typed", Mode::Regex, true, true, "a\nb", "X", "a\r\nb a\rb a\nb", "X X X"},
    {"regex, \\n", Mode::Regex, true, true, "a\\nb", "X", "a\r\nb a\rb a\nb", "X X X"},
    {"regex, \\r\\n", Mode::Regex, true, true, "a\\r\\nb", "X", "a\r\nb a\rb a\nb", "X X X"},
    {"regex, bytes as they are", Mode::Regex, true, false, "a\\nb", "X", "a\r\nb a\rb a\nb", "a\r\nb a\rb X"},
    {"regex, groups across lines", Mode::Regex, true, true, "(\\w+)\\n(\\w+)", "$2\n$1", "one\r\ntwo three\rfour",
     "two\r\none four\rthree"},
    {"regex, a class without line ends", Mode::Regex, true, true, "[^\\n]+\\n", "L\n", "ab\r\ncd\re", "L\r\nL\re"},
    {"regex, a group's line ends kept", Mode::Regex, true, true, "(a\\nb)", "[$1]\n", "a\r\nb", "[a\r\nb]\r\n"},
    {"regex, case escapes and line ends", Mode::Regex, true, true, "(\\w+)\\n", "\\U$1\\E\n", "ab\rcd\r\n",
     "AB\rCD\r\n"},
    {"regex, no break in the match", Mode::Regex, true, true, "cat", "a\nb", "cat\r\n", "a\r\nb\r\n"},
    {"regex, without the option", Mode::Regex, true, false, "(\\w)\\n", "$1\n", "a\r\nb\n", "a\r\nb\n"},
};

TEST(TextsAcrossLines, EveryModeAndLineEndStyle) {
    const tressel::testing::Utf8Locale locale;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReplacePlan plan = planFor(settingsOf(c));
        EXPECT_EQ(inMemory(c.text, plan), c.expected);
        // Plans that the windowed edit does not take are checked in memory only.
        if (tressel::stream::handles(plan)) {
            // The small windows cut matches and CR LF pairs apart, while 64 is longer than any
            // text in the table. The 0 is the offset at which replacing starts, the same default
            // that inMemory uses.
            for (std::size_t window : {1, 2, 3, 5, 8, 64})
                EXPECT_EQ(tressel::stream::editText(c.text, 0, plan, window).second, c.expected) << window;
        }
    }
}

// The literal cases' texts again and again, so that window edges fall at
// every place in them (in a CR LF, after a CR whose LF is in the next
// window): the edit in windows writes what the passes over the whole text
// write.
TEST(TextsAcrossLines, WindowEdgesAnywhere) {
    const tressel::testing::Utf8Locale locale;
    // Window sizes 1, 2, 3 and so on up to 48.
    std::vector<std::size_t> windows(48);
    std::iota(windows.begin(), windows.end(), std::size_t{1});
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReplacePlan plan = planFor(settingsOf(c));
        if (!tressel::stream::handles(plan)) continue;
        // The row's text and a space are appended until there are at least 400 bytes, so even the
        // largest window needs several steps. The text "cat" adds 4 bytes a time and is repeated
        // 100 times.
        std::string text;
        while (text.size() < 400) text += c.text + " ";
        // Dropping 0 to 4 leading bytes shifts the window edges against the repeated text. It can
        // also break the first match or leave the LF of a CR LF at the very start.
        for (std::size_t cut = 0; cut < 5; ++cut) {
            const std::string t = text.substr(cut);
            // Worked out anew for each cut, since the row's expected text fits neither the
            // repetition nor a text that lost its first bytes.
            const std::string want = inMemory(t, plan);
            for (std::size_t window : windows)
                ASSERT_EQ(tressel::stream::editText(t, 0, plan, window).second, want)
                    << "cut " << cut << ", window " << window;
        }
    }
}

// The file's first line end far ahead of a match without one: the edit in
// windows reads ahead for it.
TEST(TextsAcrossLines, TheFilesStyleFoundAhead) {
    // Only the settings are used from this row, so its name, text and expected result stay empty.
    const ReplacePlan plan = planFor(settingsOf({"", Mode::Literal, true, true, "cat", "a\nb", "", ""}));
    // The empty string stands for a file without a line end, where the replacement's break has to
    // come out as LF.
    for (const std::string& end : {std::string("\r\n"), std::string("\r"), std::string("\n"), std::string()}) {
        // The filler is longer than the largest window, 70000, so the line end cannot be in the
        // same window as the first match. One match stands before the line end and one after it,
        // and both must get the same style.
        const std::string text = "cat" + std::string(300000, 'x') + end + "cat";
        const std::string want = "a" + (end.empty() ? std::string("\n") : end) + "b" + std::string(300000, 'x') + end +
                                 "a" + (end.empty() ? std::string("\n") : end) + "b";
        EXPECT_EQ(inMemory(text, plan), want);
        // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both texts of over
        // 300000 bytes on a failure.
        for (std::size_t window : {16, 4096, 70000})
            EXPECT_TRUE(tressel::stream::editText(text, 0, plan, window).second == want) << window;
    }
}

// Random texts of line ends in every style and find texts across them, in
// every literal mode: the edit in windows and the passes agree, and with
// bytes matched as they are the result is the plain one.
TEST(TextsAcrossLines, RandomTextsInWindowsEqualThePasses) {
    const tressel::testing::Utf8Locale locale;
    // A "\r" drawn just before a "\n" also makes a CR LF, so pairs arise across pieces as well as
    // from the ready-made one. The accented letter comes in both cases for the rounds that ignore
    // or preserve case.
    const std::vector<std::string> pieces = {"a", "b", "A", "\r", "\n", "\r\n", " ", "\u00E9", "\u00C9", "ab"};
    // The fixed seed gives the same rounds on each run, so the round number in a failure message
    // is enough to find the inputs again.
    std::mt19937 rng(32);
    const auto random = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    const std::size_t windows[] = {1, 2, 3, 4, 5, 7, 9, 16, 33};
    for (int round = 0; round < 1500; ++round) {
        ReplaceSettings s;
        // One to four pieces, so the find text is never empty; the replacement takes none to
        // three, and an empty one deletes the match.
        s.findText = random(1 + rng() % 4);
        s.replacement = random(rng() % 4);
        s.matchCase = rng() % 2 == 0;
        s.wholeWords = rng() % 4 == 0;
        // Drawn only when case is ignored.
        s.preserveCase = !s.matchCase && rng() % 2 == 0;
        s.anyLineEnd = rng() % 4 != 0;
        // About one round in five stops after 1 to 4 replacements, which checks that the windowed
        // edit counts across window edges and copies the rest unchanged.
        s.passLimitText = rng() % 5 == 0 ? std::to_string(1 + rng() % 4) : "1000000";
        const ReplacePlan plan = planFor(s);
        std::string text = round % 7 == 0 ? "\xEF\xBB\xBF" : "";
        // In rounds with a byte-order mark this is 3, so both ways of editing begin after the mark
        // and must still write it out.
        const std::size_t start = text.size();
        // Five to 64 steps, about one in three adding the find text itself; random pieces alone
        // would seldom spell a longer find text.
        for (std::size_t i = 0, n = 5 + rng() % 60; i < n; ++i) text += rng() % 3 == 0 ? s.findText : random(1);
        const std::string want = inMemory(text, plan, start);
        for (std::size_t window : windows)
            ASSERT_EQ(tressel::stream::editText(text, start, plan, window).second, want)
                << "round " << round << ", window " << window;
    }
}

// What the rewriting of a pattern does, and that RE2 takes each result.
TEST(TextsAcrossLines, PatternRewriting) {
    // CR LF comes first because RE2 prefers the earlier alternative: a CR LF is then taken whole
    // rather than as a CR alone.
    const std::string any = "(?:\\r\\n|\\n|\\r)";
    // Outside a class a typed or escaped break becomes the group above, and hex escapes stay as
    // they are. In a class, CR and LF are added in front and the old items kept, so a negated
    // class excludes both. A leading ] or - is literal only in first place, so the addition goes
    // after it; where ] opens a range, as in []-a, the class is left alone. A \Q quotation is
    // closed before the group and reopened after it, or the group would be read as literal text.
    const std::pair<std::string, std::string> cases[] = {
        {"a\nb", "a" + any + "b"},
        {"a\r\nb", "a" + any + "b"},
        {"a\rb", "a" + any + "b"},
        {"a\\nb", "a" + any + "b"},
        {"a\\r\\nb", "a" + any + "b"},
        {"a\\rb", "a" + any + "b"},
        {"\\n+", any + "+"},
        {"\\\\n", "\\\\n"},  // a backslash, then n
        {"\\x0A\\x{0d}", "\\x0A\\x{0d}"},
        {"[^\\n]", "[^\\r\\n\\n]"},
        {"[a\n]", "[\\r\\na\n]"},
        {"[]\\n]", "[]\\r\\n\\n]"},
        {"[-\\n]", "[-\\r\\n\\n]"},
        {"[^-\\r]", "[^-\\r\\n\\r]"},
        {"[]-a\\n]", "[]-a\\n]"},
        {"[[:space:]\\n]", "[\\r\\n[:space:]\\n]"},
        {"[\\]\\n]x", "[\\r\\n\\]\\n]x"},
        {"[a-z]\\n", "[a-z]" + any},
        {"\\Qa\nb\\E\n", "\\Qa\\E" + any + "\\Qb\\E" + any},
        {"(?m)^\\w+$", "(?m)^\\w+$"},
    };
    for (const auto& [pattern, expected] : cases) {
        SCOPED_TRACE(pattern);
        const std::string got = tressel::line_ends::anyLineEndPattern(pattern);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(tressel::RegexMatcher::create(got, true));
    }
    // A refused pattern is named as typed.
    ReplaceSettings s;
    // The open parenthesis causes the refusal, and the line break makes the rewritten pattern
    // differ from the typed one, so the subject shows which of the two is reported.
    s.findText = "a\n(";
    s.regex = true;
    s.anyLineEnd = true;
    const auto refused = ReplacePlan::prepare(s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().subject, "a\n(");
}

// The file's first line end, from a text in two parts.
TEST(TextsAcrossLines, FirstLineEnd) {
    using tressel::line_ends::firstLineEnd;
    EXPECT_EQ(firstLineEnd("ab\r\ncd\n"), "\r\n");
    EXPECT_EQ(firstLineEnd("ab\rcd\n"), "\r");
    // LF then CR is two line ends, not a pair, so the LF alone is the first.
    EXPECT_EQ(firstLineEnd("ab\n\r"), "\n");
    // A CR that ends the first part is undecided until the second part is seen: an LF there makes
    // it a CR LF, anything else leaves it a lone CR.
    EXPECT_EQ(firstLineEnd("ab\r", "\ncd"), "\r\n");
    EXPECT_EQ(firstLineEnd("ab\r", "cd"), "\r");
    EXPECT_EQ(firstLineEnd("ab", "c\rd"), "\r");
    // An empty result means that neither part holds a line end.
    EXPECT_EQ(firstLineEnd("ab", "cd"), "");
}

}  // namespace
