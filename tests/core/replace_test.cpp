// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <wctype.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/matcher.h"
#include "tressel/replace.h"

// For choosing which searches the matcher may use.
#include "text/matcher_impl.h"
#include "../../fuzz/replace_model.h"
#include "core_test_support.h"
#include "utf8_locale.h"

using namespace std::string_literals;

namespace {

using tressel::EditBuffer;
using tressel::kUnlimited;
using tressel::Match;
using tressel::Matcher;
using tressel::ReplacePlan;
using tressel::ReplaceSettings;


// Checks literal and regular-expression replacing, the search beneath it, and the settings that
// drive both. Fixed cases give settings to ReplacePlan, run the passes over an EditBuffer and
// compare text, count and caret, while random tests compare passes and Matcher with a plain model
// kept for the fuzzers. The EverySearch tests are repeated for each search method listed at the
// end, since the methods must give the same results. Passes start at the buffer's caret, so the
// tests place it before running them.
struct Outcome {
    std::string text;
    std::uint64_t count = 0;
};

Outcome replaceIn(const std::string& text, const std::string& find, const std::string& replacement,
                  bool matchCase, const std::string& limit = "99")
{
    EditBuffer b;
    b.setText(text);
    // The caret is where the passes begin, so it is put at the start to cover the whole text.
    b.setCaret(0);
    auto r = tressel::runReplacePasses(b, ReplaceSettings{find, replacement, matchCase, limit});
    // A refusal is recorded as a failure but does not stop the test; the caller then gets the
    // unchanged text with a count of 0.
    EXPECT_TRUE(r.ok()) << r.error().message;
    return {b.getText(), r.ok() ? *r : 0};
}

// Matches past the limit: counted exactly by the rule of each search mode,
// and the new text and count as without counting.
TEST(ReplacePasses, CountsTheMatchesPastTheLimit)
{
    // start comes last and has a default, so only the rows that begin further on need to give it.
    struct Case {
        const char* name;
        ReplaceSettings settings;
        std::string text;
        std::string want;
        std::uint64_t count;
        std::uint64_t remaining;
        EditBuffer::Pos start = 0;  // the caret
    };
    // Fills in only the first four settings, with case matched; the variants below switch on one
    // or two more fields each.
    auto s = [](std::string find, std::string replacement, std::string limit) {
        return ReplaceSettings{std::move(find), std::move(replacement), true, std::move(limit)};
    };
    auto words = s("cat", "dog", "1");
    words.wholeWords = true;
    auto preserve = s("cat", "dog", "2");
    preserve.matchCase = false;
    preserve.preserveCase = true;
    auto regex = s("c(a+)t", "<$1>", "1");
    regex.regex = true;
    auto regexWords = s("[a-z]+", "W", "2");
    regexWords.regex = true;
    regexWords.wholeWords = true;
    auto empty = s("x*", "-", "2");
    empty.regex = true;
    auto emptyAll = empty;
    // Same pattern as empty but with room for every match, so the pair shows the result with and
    // without the limit being reached.
    emptyAll.passLimitText = "100";
    // remaining follows the same rules as replacing. For aa with limit 1 on seven letters, one
    // pair is replaced and five letters are left, which hold two pairs without overlap. For x* on
    // xxaxb, xx is replaced; after it the x and the empty match at the very end count, but the
    // empty places directly behind xx and behind x do not, so 2 remain.
    const Case cases[] = {
        {"literal", s("a", "b", "99"), std::string(150, 'a'), std::string(99, 'b') + std::string(51, 'a'), 99, 51},
        {"literal, no overlap past the limit", s("aa", "b", "1"), "aaaaaaa", "baaaaa", 1, 2},
        {"literal, limit not reached", s("a", "b", "3"), "aaa", "bbb", 3, 0},
        {"literal, found none", s("z", "b", "1"), "aaa", "aaa", 0, 0},
        {"whole words", words, "cat cats cat _cat cat.", "dog cats cat _cat cat.", 1, 2},
        {"preserve case", preserve, "Cat CAT cat cAt", "Dog DOG cat cAt", 2, 2},
        {"regex", regex, "cat caat ct caaat", "<a> caat ct caaat", 1, 2},
        {"regex, whole words", regexWords, "ab cd ef gh", "W W ef gh", 2, 2},
        {"empty matches", empty, "abc", "-a-bc", 2, 2},
        {"empty matches, all", emptyAll, "abc", "-a-b-c-", 4, 0},
        {"empty and not, after a match", [] {
             auto r = ReplaceSettings{"x*", "-", true, "1"};
             r.regex = true;
             return r;
         }(), "xxaxb", "-axb", 1, 2},
        // From a caret further on the regular expression searches a copy.
        {"regex from a caret", regex, "cat cat caat cat", "cat <a> caat cat", 1, 2, 1},
        {"empty matches from a caret", empty, "abcd", "a-b-cd", 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = ReplacePlan::prepare(c.settings);
        ASSERT_TRUE(plan) << plan.error().message;
        EditBuffer counted;
        counted.setText(c.text);
        counted.setCaret(c.start);
        // Starts at a number that no row wants, so the rows expecting 0 also prove that the value
        // was written.
        std::uint64_t remaining = 12345;
        EXPECT_EQ(tressel::runReplacePasses(counted, *plan, nullptr, nullptr, &remaining), c.count);
        EXPECT_EQ(counted.getText(), c.want);
        EXPECT_EQ(remaining, c.remaining);
        // Counting changes nothing of what is replaced.
        EditBuffer plain;
        plain.setText(c.text);
        plain.setCaret(c.start);
        // The same plan runs again without the counter, on a fresh buffer with the same caret,
        // because the first run has already changed its own.
        EXPECT_EQ(tressel::runReplacePasses(plain, *plan), c.count);
        EXPECT_EQ(plain.getText(), counted.getText());
        EXPECT_EQ(plain.caretPosition(), counted.caretPosition());
    }
}

using tressel::matcher_detail::Searches;
using tressel::testing::EverySearch;
using tressel::testing::randomText;
using tressel::testing::searchName;
using namespace tressel::testing::search_texts;

// ---------------------------------------------------------------------------
// The passes

TEST(ReplacePasses, Cases)
{
    struct Case {
        const char* name;
        std::string text, find, replacement;
        bool matchCase;
        std::string limit;
        std::string want;
        std::uint64_t count;
    };
    // Inserted text is not searched again: a to aa on aaaa gives eight letters and a count of 4,
    // where rescanning would never end. Limits with a fraction round up, so 2.5 allows 3
    // replacements and 0.5 allows 1. The rows with NUL need the s suffix, since a plain literal
    // would be cut at its first NUL when turned into a string.
    const Case cases[] = {
        {"first character", "cat cat", "cat", "dog", true, "99", "dog dog", 2},
        {"adjacent", "aaaa", "a", "b", true, "99", "bbbb", 4},
        {"replacement holds the find text", "aaaa", "a", "aa", true, "99", "aaaaaaaa", 4},
        {"deletion", "xaaa", "a", "", true, "99", "x", 3},
        {"no overlap", "ababa", "aba", "x", true, "99", "xba", 1},
        {"case ignored", "Hello HELLO", "hello", "x", false, "99", "x x", 2},
        {"case matters", "Hello HELLO", "hello", "x", true, "99", "Hello HELLO", 0},
        {"middle", "a cat and a cat", "cat", "dog", true, "99", "a dog and a dog", 2},
        {"limit 1", "xcat cat cat", "cat", "dog", true, "1", "xdog cat cat", 1},
        {"needle longer than text", "cat", "cats", "x", true, "99", "cat", 0},
        {"empty text", "", "a", "x", false, "99", "", 0},
        {"replacement case kept", "ABC abc", "abc", "xYz", false, "99", "xYz xYz", 2},
        {"limit 2 of 4", "aaaa", "a", "b", true, "2", "bbaa", 2},
        {"fraction rounds up", "aaaa", "a", "b", true, " 2.5 ", "bbba", 3},
        {"half allows one", "aaaa", "a", "b", true, "0.5", "baaa", 1},
        {"rounded up exactly", "aaaa", "a", "b", true, "2.0000000000000000001", "bbba", 3},
        {"whole number with point", "aaaa", "a", "b", true, "+2.000", "bbaa", 2},
        {"huge limit is all", "aaaa", "a", "b", true, "99999999999999999999999", "bbbb", 4},
        {"limit counts replacements, not passes", "a-a-a", "a", "b", true, "3", "b-b-b", 3},
        // Bytes: line ends, NUL and any other byte are plain text.
        {"span across CR LF", "one\r\ntwo\r\n", "e\r\nt", "E T", true, "99", "onE Two\r\n", 1},
        {"CR LF to LF", "a\r\nb\r\nc", "\r\n", "\n", true, "99", "a\nb\nc", 2},
        {"span across line end, case ignored", "END\r\nSTART", "d\r\ns", "-", false, "99", "EN-TART", 1},
        {"NUL bytes", "a\0\0b\0\0"s, "\0\0"s, "\0"s, true, "99", "a\0b\0"s, 2},
        {"NUL bytes, case ignored", "X\0y\0Y"s, "y\0"s, "-", false, "99", "X\0-Y"s, 1},
        {"NUL in replacement", "abc", "b", "\0"s, false, "99", "a\0c"s, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is compared as well as the text, as a wrong count could go with the right
        // text.
        const Outcome o = replaceIn(c.text, c.find, c.replacement, c.matchCase, c.limit);
        EXPECT_EQ(o.text, c.want);
        EXPECT_EQ(o.count, c.count);
    }
}

TEST_P(EverySearch, CaseIgnoredUtf8)
{
    struct Case {
        const char* name;
        std::string text, find, replacement;
        std::string want;
    };
    const Case cases[] = {
        {"accented", "Café CAFÉ café", "café", "tea", "tea tea tea"},
        {"accented needle in capitals", "un café", "CAFÉ", "thé", "un thé"},
        {"Greek", "ΑΘΗΝΑ and αθηνα", "αθηνα", "Athens", "Athens and Athens"},
        {"final sigma", "ΟΔΟΣ οδος οδοσ", "οδοσ", "x", "x x x"},
        {"Cyrillic", "Москва МОСКВА", "москва", "M", "M M"},
        {"Kelvin sign folds to k", "5 \u212A and 5 k", "5 k", "five", "five and five"},
        {"long s is s", "Mi\u017F\u017Fi", "missi", "M", "M"},
        {"dotless and dotted i", "\u0131 I \u0130 i", "i", "-", "- - - -"},
        {"Adlam, far above the BMP", "\U0001E900 \U0001E922", "\U0001E922", "x", "x x"},
        // The replaced range is the bytes that matched, whatever their number.
        {"match longer than needle", "a\u017Fb", "asb", "X", "X"},
        {"match shorter than needle", "aSb", "a\u017Fb", "X", "X"},
        // Case mapping does not make other characters equal.
        {"different letters", "\u00E9 e E", "\u00C9", "x", "x e E"},
        {"no full folding", "stra\u00DFe STRASSE", "strasse", "x", "stra\u00DFe x"},
        // Bytes outside valid UTF-8 match only themselves.
        {"invalid byte", "a\xFF" "b\xFE", "\xFF", "!", "a!b\xFE"},
        {"lone lead byte", "\xC3x \u00E9", "\xC3", "!", "!x \u00E9"},
        {"no match inside a character", "\u00E9\xA9", "\xA9", "!", "\u00E9!"},
        {"needle cut short is not a prefix", "\u00E9", "\xC3", "!", "\u00E9"},
        {"overlong form is invalid", "\xC1\x81 A", "a", "b", "\xC1\x81 b"},
        {"invalid then letter", "\xE2\x82z Z", "z", "q", "\xE2\x82q q"},
        {"lone byte before a later rare part", "\u00E9sqz \xA9Sqz", "\xA9sqz", "!", "\u00E9sqz !"},
        // Needles of characters without case variants, and mixed with ones
        // that have some.
        {"CJK alone", "\u5854\u5170\u6CF0\u62C9 \u5854\u5170", "\u5854\u5170", "x", "x\u6CF0\u62C9 x"},
        {"CJK after a lone lead byte", "\xE5\u5854\xE5\xA1", "\u5854", "x", "\xE5x\xE5\xA1"},
        {"CJK with Latin letters", "\u6771\u4EACTOWER \u6771\u4EACtower", "\u6771\u4EACTower", "T", "T T"},
        {"CJK with a letter that has case", "\u6E29\u5EA6\u212A \u6E29\u5EA6K", "\u6E29\u5EA6k", "t", "t t"},
        {"CJK with sigma", "\u03C3\u7684 \u03C2\u7684 \u03A3\u7684", "\u03A3\u7684", "s", "s s s"},
        {"CJK with a fullwidth letter", "\u7684\uFF41 \u7684\uFF21", "\u7684\uFF21", "a", "a a"},
        {"CJK with an invalid byte", "\u5854\xFF \u5854\xFE", "\u5854\xFF", "x", "x \u5854\xFE"},
        {"digits match only themselves", "2027 \uFF12\uFF10\uFF12\uFF17", "2027", "y", "y \uFF12\uFF10\uFF12\uFF17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceIn(c.text, c.find, c.replacement, false).text, c.want);
    }
}

// With case matching, bytes are compared exactly, inside characters too.
TEST(ReplacePasses, CaseMattersComparesBytes)
{
    // The counterpart of "no match inside a character" above: with case matched, the same text and
    // needle also give up the A9 inside é, which leaves its C3 behind.
    EXPECT_EQ(replaceIn("\u00E9\xA9", "\xA9", "!", true).text, "\xC3!!");
    EXPECT_EQ(replaceIn("Caf\u00E9 caf\u00C9", "caf\u00C9", "x", true).text, "Caf\u00E9 x");
}

// Far past 16-bit positions and counts.
TEST(ReplacePasses, ManyReplacementsInALongText)
{
    // 50000 times ab is 100000 bytes. Each b grows to cd, so every pair becomes acd and the result
    // is 150000 bytes.
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "ab";
    const Outcome o = replaceIn(text, "b", "cd", true, "99999999");
    EXPECT_EQ(o.count, 50000u);
    ASSERT_EQ(o.text.size(), 150000u);
    EXPECT_EQ(o.text.substr(o.text.size() - 6), "acdacd");

    const Outcome limited = replaceIn(text, "A", "", false, "40000");
    EXPECT_EQ(limited.count, 40000u);
    // 40000 deletions use up the first 40000 pairs, that is 80000 bytes, of which only the letters
    // b remain; the rest must be untouched.
    EXPECT_EQ(limited.text, std::string(40000, 'b') + text.substr(80000));
}

// The passes continue from where the caret stands and leave it after the last
// inserted text.
TEST(ReplacePasses, StartsAtTheCaret)
{
    EditBuffer b;
    b.setText("cat cat cat");
    // Position 1 lies inside the first cat, so that occurrence can no longer match and must stay
    // as it is.
    b.setCaret(1);
    auto plan = ReplacePlan::prepare({"cat", "dog", true, "99"});
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(tressel::runReplacePasses(b, *plan), 2u);
    EXPECT_EQ(b.getText(), "cat dog dog");
    EXPECT_EQ(b.caretPosition(), 11);

    // The second run starts behind the last dog and finds nothing. The cat before the caret is
    // still there, so a count of 0 also shows that the passes do not wrap round to the start.
    EXPECT_EQ(tressel::runReplacePasses(b, *plan), 0u);
    EXPECT_EQ(b.caretPosition(), 11);
}

// The observer sees every replacement before it is made, with the match
// selected at the caret; replaying what it saw on the loaded text gives the
// passes' result, also where a match's length differs from the needle's.
TEST(ReplacePasses, ObserverSeesEachReplacementBeforeItIsMade)
{
    // Keeps copies, not views: the matched text is about to be replaced in the buffer, and a view
    // into it would not survive the edit.
    struct Seen {
        EditBuffer::Pos pos, length;
        std::string matched, replacement;
    };
    struct Recorder : tressel::ReplaceObserver {
        std::vector<Seen> seen;
        void replacing(const EditBuffer& b, EditBuffer::Pos pos, EditBuffer::Pos length,
                       std::string_view replacement) override
        {
            // These checks fix what an observer may rely on while it is called: the caret stands
            // at the match and the selection covers it, so textAfterCaret() begins with the
            // matched bytes.
            EXPECT_EQ(b.caretPosition(), pos);
            EXPECT_EQ(b.selectionLength(), length);
            seen.push_back({pos, length, std::string(b.textAfterCaret().substr(0, length)), std::string(replacement)});
        }
    };
    // The first word holds two long s and takes 9 bytes against the needle's 7. With a limit of 3
    // the last strasse stays.
    const std::string text = "Stra\u017F\u017Fe strasse STRASSE\r\nstrasse";
    EditBuffer b;
    b.setText(text);
    b.setCaret(0);
    auto plan = ReplacePlan::prepare({"strasse", "Weg", false, "3"});
    ASSERT_TRUE(plan.ok());
    Recorder r;
    EXPECT_EQ(tressel::runReplacePasses(b, *plan, nullptr, &r), 3u);
    ASSERT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.seen[0].matched, "Stra\u017F\u017Fe");

    std::string replayed = text;
    // Positions are in the text as edited so far, so the replay edits as it goes.
    for (const Seen& s : r.seen) {
        EXPECT_EQ(s.replacement, "Weg");
        // Must hold before the edit below: it shows that the position is right for the text as it
        // stands now. The second match begins at 10 in the loaded text but is reported at 4,
        // because Weg has replaced 9 bytes by then.
        ASSERT_EQ(replayed.compare(static_cast<std::size_t>(s.pos), s.matched.size(), s.matched), 0);
        replayed.replace(static_cast<std::size_t>(s.pos), s.matched.size(), s.replacement);
    }
    EXPECT_EQ(replayed, b.getText());

    // Without an observer the result is the same.
    EditBuffer plain;
    plain.setText(text);
    plain.setCaret(0);
    EXPECT_EQ(tressel::runReplacePasses(plain, *plan), 3u);
    EXPECT_EQ(plain.getText(), b.getText());
}

// Needles built to make a filter-and-check search slow: still right.
TEST_P(EverySearch, RepetitiveTexts)
{
    // Nearly every start in the long runs matches many letters before it fails at the b, which
    // punishes a search that checks each candidate from the beginning.
    const std::string needle = std::string(40, 'a') + "b";
    const std::string text = std::string(20000, 'a') + "b" + std::string(20000, 'a') + "b";
    Outcome o = replaceIn(text, needle, "X", true, "99");
    EXPECT_EQ(o.count, 2u);
    // Of each run of 20000 letters the last 40 belong to the match, so 19960 are left in front of
    // each X.
    EXPECT_EQ(o.text, std::string(19960, 'a') + "X" + std::string(19960, 'a') + "X");

    // Capitals at every third place make the case-ignoring search do the same kind of work. The
    // needle ends in s and the text in a long s, so the single match covers the last 30 letters
    // and begins at 19970.
    std::string mixed;
    for (int i = 0; i < 20000; ++i)
        mixed += (i % 3 == 0) ? "A" : "a";
    o = replaceIn(mixed + "\u017F", std::string(30, 'a') + "s", "X", false, "99");
    EXPECT_EQ(o.count, 1u);
    EXPECT_EQ(o.text, mixed.substr(0, 19970) + "X");
}

TEST(Matcher, EmptyNeedleFindsNothing)
{
    for (bool matchCase : {true, false}) {
        // An empty needle gives no match at all, rather than an empty one at each position, so a
        // loop that moves on by the match length cannot get stuck on it.
        const Matcher m("", matchCase);
        EXPECT_FALSE(m.find("text").has_value());
        EXPECT_FALSE(m.find("").has_value());
    }
}

// ---------------------------------------------------------------------------
// Settings

TEST(PassLimit, Accepted)
{
    struct Case {
        const char* text;
        std::uint64_t want;
    };
    // The digits have to be judged as text. 2.0000000000000000001 must become 3, yet as a double
    // it would be exactly 2. 18446744073709551614 is still kept as a number; half more, or a
    // longer number, gives kUnlimited instead of wrapping round to something small. Zeros after
    // the point add nothing, so 3.000 stays 3.
    const Case cases[] = {
        {"99", 99},
        {"1", 1},
        {"+3", 3},
        {" 2.5 ", 3},
        {"\t7\t", 7},
        {"0.5", 1},
        {".5", 1},
        {"7.", 7},
        {"007", 7},
        {"2.0000000000000000001", 3},
        {"3.000", 3},
        {"0.0000000000000000000000001", 1},
        {"18446744073709551614", 18446744073709551614u},
        {"18446744073709551614.5", kUnlimited},
        {"99999999999999999999999", kUnlimited},
        {"99999999999999999999999.5", kUnlimited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = tressel::parsePassLimit(c.text);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(*r, c.want);
    }
}

TEST(PassLimit, RefusedWithAMessageNamingTheField)
{
    // Zero is refused in each of its forms, signed or with a fraction, although 0.5 is accepted
    // and allows one. Forms that number parsers often take, such as 1e3, 0x10, inf and nan, are
    // refused as well. Spaces and tabs around a number are allowed, but a vertical tab is not.
    const char* const refused[] = {
        "",   "   ", "ten", "1e3", "0x10", "inf",  "nan",  "1,5", ".",     "+",  "-",    "1 2",
        "--1", "+-1", "1.2.3", "½", "0",   "0.0", "-0",  "-1", "-0.5", "+0", "000", "\v1",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        auto r = tressel::parsePassLimit(text);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find("number of matching items to replace"), std::string::npos)
            << r.error().message;
    }
    // The message also repeats what was typed, in quotes.
    auto r = tressel::parsePassLimit("ten");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("\"ten\""), std::string::npos) << r.error().message;
}

TEST(ReplacePlan, RefusesEmptyFindText)
{
    auto plan = ReplacePlan::prepare({"", "x", true, "99"});
    ASSERT_FALSE(plan.ok());
    EXPECT_NE(plan.error().message.find("Find field"), std::string::npos) << plan.error().message;
}

TEST(ReplacePlan, KeepsTheSettings)
{
    auto plan = ReplacePlan::prepare({"Cat", "dog", false, " 2.5"});
    ASSERT_TRUE(plan.ok());
    // The needle is kept as typed even when case is ignored, so it can be shown or compared later
    // without having been folded.
    EXPECT_EQ(plan->matcher().needle(), "Cat");
    EXPECT_FALSE(plan->matcher().matchCase());
    EXPECT_EQ(plan->replacement(), "dog");
    EXPECT_EQ(plan->limit(), 3u);
}

// Refused settings leave the buffer exactly as it was.
TEST(ReplacePasses, RefusedSettingsChangeNothing)
{
    // One row has no find text and the others have limits that cannot be used, so both kinds of
    // refusal are covered, each with a find text or limit that is otherwise fine.
    const ReplaceSettings refused[] = {
        {"", "x", true, "99"},
        {"a", "x", true, "ten"},
        {"a", "x", true, ""},
        {"a", "x", false, "0"},
    };
    for (const ReplaceSettings& s : refused) {
        SCOPED_TRACE(s.findText + " / " + s.passLimitText);
        EditBuffer b;
        // Three of the rows look for a, which banana contains, so a pass that ran in spite of the
        // refusal would show in the text.
        b.setText("banana");
        b.setCaret(0);
        auto r = tressel::runReplacePasses(b, s);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(b.getText(), "banana");
        EXPECT_EQ(b.caretPosition(), 0);
    }
}

// ---------------------------------------------------------------------------
// The plain model of the rules the fuzzers use (fuzz/replace_model.h), to
// compare with on random inputs.

Outcome modelReplace(const std::string& text, const std::string& needle, const std::string& replacement,
                     bool matchCase, std::uint64_t limit)
{
    // Position 0 matches the caret that replaceIn sets. The limit is already a number here, so the
    // model does not depend on parsePassLimit.
    model::Outcome m = model::replace(text, 0, needle, replacement, matchCase, limit);
    Outcome o;
    o.text = std::move(m.text);
    o.count = m.count;
    return o;
}

TEST_P(EverySearch, PassesAgreeWithAPlainModel)
{
    // The seed is fixed and mt19937 gives the same sequence everywhere, so the round number in a
    // failure is enough to come back to it.
    std::mt19937 rng(20240611);
    const char* const limits[] = {"1", "2", "3", "5.5", "99"};
    // What each entry of limits means once parsed, in the same order; 5.5 stands beside 6 because
    // fractions round up. The two arrays must change together.
    const std::uint64_t limitValues[] = {1, 2, 3, 6, 99};
    for (int round = 0; round < 6000; ++round) {
        const std::vector<std::string> alphabet = randomAlphabet(rng);
        const std::string text = randomText(rng, alphabet, round % 10 == 0 ? 300 : 40);
        std::string needle;
        // A random text may be empty, and an empty needle would be refused, so another is drawn
        // until there is something to find. The replacement below may be empty, which makes the
        // round a deletion.
        while (needle.empty())
            needle = randomText(rng, alphabet, 3);
        const std::string replacement = randomText(rng, alphabet, 3);
        const bool matchCase = rng() % 2 == 0;
        const std::size_t li = rng() % 5;

        const Outcome want = modelReplace(text, needle, replacement, matchCase, limitValues[li]);
        // The real passes get the limit as text and the model got its value, so the comparison
        // covers the parsing as well.
        const Outcome got = replaceIn(text, needle, replacement, matchCase, limits[li]);
        ASSERT_EQ(got.text, want.text) << "round " << round;
        ASSERT_EQ(got.count, want.count) << "round " << round;
    }
}

// The Matcher's first occurrence in text from `from` on is the model's.
void expectAgreesWithModel(const Matcher& m, const std::string& text, std::size_t from, int round)
{
    // The model takes the whole text and a start and answers with a position in the whole text;
    // the Matcher sees only the rest, so from is added back before comparing.
    const auto want = model::find(text, from, m.needle(), m.matchCase());
    const auto got = m.find(std::string_view(text).substr(from));
    // A fatal failure in a helper leaves only the helper, which is why the callers ask
    // HasFatalFailure() after each call.
    ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round << " from " << from;
    if (got) {
        ASSERT_EQ(got->pos + from, want->first) << "round " << round;
        ASSERT_EQ(got->length, want->second) << "round " << round;
    }
}

// The search alone on longer texts, where the vectorised filter does most of
// the work and the check after it runs often.
TEST_P(EverySearch, MatcherAgreesWithAPlainModel)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 1500; ++round) {
        const std::vector<std::string> alphabet = randomAlphabet(rng);
        const std::string text = randomText(rng, alphabet, 1000);
        std::string needle;
        // The length bound is drawn afresh on each try and lies between 1 and 12, so the needles
        // range from a single character to longer ones.
        while (needle.empty())
            needle = randomText(rng, alphabet, 1 + rng() % 12);
        const bool matchCase = rng() % 2 == 0;
        const Matcher m(needle, matchCase);
        // Several starts, some inside a character: the searched bytes count
        // as starting at a character either way.
        for (std::size_t from : {std::size_t(0), text.size() / 3, text.size() / 2}) {
            expectAgreesWithModel(m, text, from, round);
            // Without this the loops would go on through the remaining rounds and report failures
            // that follow the first.
            if (HasFatalFailure()) return;
        }
    }
}

// Periodic texts and needles that repeat the period: nearly every start
// passes any filter on a few bytes and fails late, the case where the search
// must stay linear by switching method part way.
TEST_P(EverySearch, MatcherAgreesWithAPlainModelOnPeriodicTexts)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        const std::vector<std::string> alphabet = randomAlphabet(rng);
        std::string period;
        while (period.empty())
            period = randomText(rng, alphabet, 3);
        std::string text;
        // Between 200 and 1199 copies of the period. About one in 150 is followed by up to a few
        // stray characters, which shift the pattern and create places where a long partial match
        // breaks off.
        const std::size_t repeats = 200 + rng() % 1000;
        for (std::size_t i = 0; i < repeats; ++i) {
            text += period;
            if (rng() % 150 == 0)
                text += randomText(rng, alphabet, 2);
        }
        std::string needle;
        // 20 to 59 copies, so a candidate can agree for a long way before it fails.
        for (std::size_t i = 20 + rng() % 40; i > 0; --i)
            needle += period;
        // The random tail often makes the needle differ from the text only at its end; when it is
        // empty, the needle is purely periodic and matches overlap heavily.
        needle += randomText(rng, alphabet, 2);
        const bool matchCase = rng() % 2 == 0;
        const Matcher m(needle, matchCase);
        for (std::size_t from : {std::size_t(0), text.size() / 2}) {
            expectAgreesWithModel(m, text, from, round);
            if (HasFatalFailure()) return;
        }
    }
}

TEST_P(EverySearch, FindsAtEveryDistanceFromTheEnds)
{
    // Occurrences at each position of texts of many lengths, including right
    // at the start and flush with the end.
    const char* const needles[] = {"xy", "Xyz", "needle", "\u00E9t\u00E9", "s\u00E9", "k1", "e", "Q", "k", "1"};
    // The needles differ in length, in case and in whether they hold characters beyond ASCII, as
    // the search may treat each sort differently.
    for (const char* needle : needles) {
        for (bool matchCase : {true, false}) {
            const Matcher m(needle, matchCase);
            for (std::size_t len = 0; len < 100; ++len) {
                // Written as a sum, not as a comparison with len minus the needle's size, which
                // would wrap round to a huge number for texts shorter than the needle. As len
                // grows by one each time, the steps of 7 still reach the end of many of the texts.
                for (std::size_t at = 0; at + std::string_view(needle).size() <= len; at += 7) {
                    // No needle contains the filler, so the first match can only be the one placed
                    // here, and its length is the needle's own.
                    std::string text(len, '-');
                    text.replace(at, std::string_view(needle).size(), needle);
                    const auto got = m.find(text);
                    ASSERT_TRUE(got.has_value()) << needle << " len " << len << " at " << at;
                    EXPECT_EQ(got->pos, at);
                    EXPECT_EQ(got->length, std::string_view(needle).size());
                }
            }
        }
    }
}

// findChain lists what find() gives from the start and again from the end
// of each occurrence: one-byte needles (case matched, and ASCII letters with
// case ignored, counted 16 bytes at a time) and others, with occurrences
// dense, on the 16-byte edges and in the last bytes, and lists cut short.
TEST_P(EverySearch, ChainEqualsSearchesFromEachEnd)
{
    struct Case {
        const char* needle;
        bool matchCase;
        std::string text;
    };
    // The gaps run from 0 to 18 dots and then start over, so the letters land at changing offsets
    // within 16 bytes, sometimes side by side and sometimes more than a block apart. Every third
    // letter is a capital, which tells the two case modes apart.
    std::string dense;
    for (int i = 0; dense.size() < 300; ++i)
        dense += std::string(static_cast<std::size_t>(i % 19), '.') + (i % 3 == 0 ? "E" : "e");
    // The rows with C3 and A9 look for single bytes that also occur inside é. With case ignored
    // only the stray ones count, with case matched all of them do. In the k row the Kelvin sign
    // matches too and takes three bytes, so the matches of a one-byte needle differ in length.
    const Case cases[] = {
        {"e", true, dense},
        {"e", false, dense},
        {"e", true, std::string(33, 'e')},
        {"\xC3", true, "\xC3\xA9\xC3\xC3" + std::string(20, 'x') + "\xC3"},
        {"\xA9", false, "\u00E9\xA9\u00E9\xA9\xA9" + std::string(17, 'y') + "\xA9"},
        {"k", false, "k\u212AKk" + std::string(15, '-') + "\u212A"},
        {"ee", true, std::string(41, 'e')},
        {"s\u00E9", false, "S\u00C9s\u00E9\u017F\u00E9 s\u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needle);
        const Matcher m(c.needle, c.matchCase);
        // Twenty starts move the text through more than a whole block of 16 bytes, so each
        // occurrence is met at different offsets, and some starts cut a character in two.
        for (std::size_t from = 0; from < 20 && from <= c.text.size(); ++from) {
            const std::string_view hay = std::string_view(c.text).substr(from);
            std::vector<Match> want;
            // Builds the reference list by searching again behind each match. No needle here is
            // empty, so at grows each time and the loop ends.
            for (std::size_t at = 0;;) {
                const std::optional<Match> f = m.find(hay.substr(at));
                if (!f)
                    break;
                want.push_back({at + f->pos, f->length});
                at += f->pos + f->length;
            }
            // A limit of 1 or 3 stops in the middle of a block and 16 can fill one exactly, while
            // 1000 is more than these texts can yield.
            for (std::size_t most : {std::size_t(1), std::size_t(3), std::size_t(16), std::size_t(1000)}) {
                // findChain writes at most this many items into the caller's array and returns how
                // many it wrote; the vector is then cut to that number.
                std::vector<Match> got(most);
                got.resize(m.findChain(hay, got.data(), most));
                // Has to be fatal, since the loop below reads want at the same index as got.
                ASSERT_EQ(got.size(), std::min(most, want.size())) << "from " << from << ", most " << most;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    EXPECT_EQ(got[i].pos, want[i].pos) << "from " << from << ", item " << i;
                    EXPECT_EQ(got[i].length, want[i].length) << "from " << from << ", item " << i;
                }
            }
        }
    }
}

// Cyrillic and Greek letters whose case variants differ in their lead byte
// (т/Т is D1 82/D0 A2, ρ/Ρ is CF 81/CE A1) or in more than one bit of their
// continuation byte (έ/Έ), CJK and Arabic letters, in texts where nearly
// every character starts with the same few lead bytes: the filter tells
// letters apart by their continuation bytes.
TEST_P(EverySearch, NonLatinScriptsCaseIgnored)
{
    struct Case {
        const char* name;
        std::string text, find, want;
    };
    // The near misses differ from the needle in one letter or lack the last one, and must stay.
    // Case is ignored but accents are not: ταραντελα is not ταραντέλα, and ё is not е.
    const Case cases[] = {
        {"Cyrillic, lead bytes differ", "ТАРАНТЕЛЛА тарантелла ТаРаНтЕлЛа тарантелло", "тарантелла",
         "x x x тарантелло"},
        {"Cyrillic, near misses only", "парантелла тарантеяла тарантелл", "ТАРАНТЕЛЛА",
         "парантелла тарантеяла тарантелл"},
        {"Greek, accented capital", "ΤΑΡΑΝΤΈΛΑ ταραντέλα ταραντελα", "Ταραντέλα", "x x ταραντελα"},
        {"Greek, final sigma", "ΟΔΟΣ οδος οδοσ οδον", "οδοσ", "x x x οδον"},
        {"CJK", "塔兰泰拉的塔兰泰 塔兰泰拉", "塔兰泰拉", "x的塔兰泰 x"},
        {"Arabic", "ترانتيلا ترانتيلى ترانتيلا", "ترانتيلا", "x ترانتيلى x"},
        {"one Cyrillic letter", "ОоОо ёЁ", "о", "xxxx ёЁ"},
        {"across the probe distance", "ятрёхъ ЯТРЁХЪ ятрехъ", "ЯтРёХъ", "x x ятрехъ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceIn(c.text, c.find, "x", false).text, c.want);
    }

    // A longer text of the same letters, checked against the plain model.
    static const std::vector<std::string> letters = {
        "т", "Т", "а", "А", "р", "Р", "с", "С", "ё", "Ё", "ρ", "Ρ", "σ", "ς", "Σ", "έ", "Έ",
        "的", "地", "ا", "ى", " ", "\xD0", "\xB0",
    };
    // The last two entries of letters are single bytes, D0 and B0. Side by side they spell the
    // Cyrillic а, apart they are invalid, so random texts get both broken characters and ones put
    // together from pieces.
    std::mt19937 rng(31337);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> alphabet;
        // Only 3 to 7 letters are used in a round, so that needles do turn up in the text and near
        // misses are frequent.
        for (std::size_t i = 3 + rng() % 5; i > 0; --i)
            alphabet.push_back(letters[rng() % letters.size()]);
        const std::string text = randomText(rng, alphabet, 600);
        std::string needle;
        while (needle.empty())
            needle = randomText(rng, alphabet, 1 + rng() % 8);
        const Matcher m(needle, rng() % 4 != 0);
        for (std::size_t from : {std::size_t(0), text.size() / 2}) {
            expectAgreesWithModel(m, text, from, round);
            if (HasFatalFailure())
                return;
        }
    }
}

// Where the passes changed the text, as a writer that keeps the rest needs it.
TEST(ReplacePasses, RecordsWhereTheTextChanged)
{
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const std::string far(std::size_t{100} << 10, '-');  // more than the merging distance
    struct Case {
        const char* name;
        std::string text, find, replacement;
        std::size_t caret;
        Ranges ranges;
        std::uint64_t shiftedFrom;
    };
    // Ranges are given in the changed text as start and end. In the first row the matches at 1 to
    // 4 and 5 to 8 lie close together and become one range, 1 to 8. Once a replacement changes the
    // length, everything behind it moves: shiftedFrom is set to its start and later changes are no
    // longer listed, so cat to mouse at 3 gives only 3 to 8. A deletion leaves an empty range, and
    // kUnlimited means that nothing moved.
    const Case cases[] = {
        {"same length, merged when close", "xcat cat" + far + "cat", "cat", "dog", 0,
         {{1, 8}, {8 + far.size(), 11 + far.size()}}, kUnlimited},
        {"longer replacement shifts the rest", "ab cat" + far + "cat" + far + "cat", "cat", "mouse", 0,
         {{3, 8}}, 3},
        {"same length first, then a longer match", "sat" + far + "SAT" + far + "\u017Fat", "sat", "dog", 0,
         {{0, 3}, {3 + far.size(), 6 + far.size()}, {6 + 2 * far.size(), 9 + 2 * far.size()}},
         6 + 2 * far.size()},
        {"deletion", "a-b", "-", "", 0, {{1, 1}}, 1},
        {"from the caret", "cat cat", "cat", "dog", 2, {{4, 7}}, kUnlimited},
        {"nothing found", "dog", "cat", "x", 0, {}, kUnlimited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBuffer b;
        b.setText(c.text);
        b.setCaret(static_cast<EditBuffer::Pos>(c.caret));
        // Case is ignored, which the third row needs: its last match begins with a long s, takes
        // four bytes and so shifts the text, although sat and dog are equally long.
        auto plan = ReplacePlan::prepare({c.find, c.replacement, false, "99"});
        ASSERT_TRUE(plan.ok());
        // Goes in as the observer, so the ranges are gathered while the passes run and not by
        // comparing the texts afterwards.
        tressel::ChangedRanges changed;
        tressel::runReplacePasses(b, *plan, nullptr, &changed);
        EXPECT_EQ(changed.ranges, c.ranges);
        EXPECT_EQ(changed.shiftedFrom, c.shiftedFrom);
    }
}

// Runs every TEST_P above once for each of these values, with searchName giving the test its
// suffix. A new search method has to be added here to be held to the same results.
INSTANTIATE_TEST_SUITE_P(Matcher, EverySearch,
                         ::testing::Values(Searches::Best, Searches::Sse2Only, Searches::PlainOnly,
                                           Searches::EagerFallback),
                         searchName);

}  // namespace
