// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <stdlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "text/regex_translate.h"
#include "tressel/edit_buffer.h"
#include "tressel/matcher.h"
#include "tressel/replace.h"

#include "../../fuzz/replace_model.h"
#include "core_test_support.h"
#include "utf8_locale.h"

using namespace std::string_literals;

namespace {

using tressel::EditBuffer;
using tressel::ReplaceSettings;


// Checks the replace modes on an edit buffer: whole words, preserve case and regular expressions,
// alone and together. Tables of cases give the wanted text by hand, and most of them go through
// run, which fills a buffer, sets the caret, runs the passes and hands back text and count. Random
// texts are then checked against a second implementation: a plain model for the literal modes and
// RE2's own global replace for regular expressions. The last tests set the caret inside the text,
// to pin down what the bytes before it mean for anchors and word edges.
struct Outcome {
    std::string text;
    std::uint64_t count = 0;
};

using tressel::testing::settingsOf;

// Replacing begins at caret, and the returned text is the whole buffer, including what lies before
// it. A refused run fails the test but still returns, with a count of 0, so the caller's own
// comparisons are reported too.
Outcome run(const std::string& text, const ReplaceSettings& settings, std::size_t caret = 0)
{
    EditBuffer b;
    b.setText(text);
    b.setCaret(static_cast<EditBuffer::Pos>(caret));
    auto r = tressel::runReplacePasses(b, settings);
    // The error is read only when the check fails, since gtest evaluates a streamed message on
    // failure alone.
    EXPECT_TRUE(r.ok()) << r.error().message;
    return {b.getText(), r.ok() ? *r : 0};
}

// ---------------------------------------------------------------------------
// Whole words

TEST(WholeWords, Edges)
{
    // Whole Words is on for each row and Preserve Case is off, so the rows vary only the texts and
    // Match Case.
    struct Case {
        const char* name;
        std::string text, find, replacement;
        bool matchCase;
        std::string want;
    };
    // An edge is judged only where the find text itself has a word character: ".x" matches in
    // "a.x" because the dot needs no check, but not in ".xa", where x runs on into a. After a
    // refusal the search moves on by one character, not by the match's length: in "aaa aa" the
    // occurrences of "aa" at 0 and 1 are refused and the one at 4 is taken. Literals such as
    // "\xFF" "cat" are split because c and a are hex digits and would be read into the escape.
    const Case cases[] = {
        {"ASCII", "count counter recount count", "count", "n", true, "n counter recount n"},
        {"digits are word characters", "cat2 2cat cat", "cat", "x", true, "cat2 2cat x"},
        {"underscore is a word character", "_cat cat_ cat", "cat", "x", true, "_cat cat_ x"},
        {"punctuation is not", "(cat),cat.cat", "cat", "x", true, "(x),x.x"},
        {"accented letter before", "\u00E9cat cat", "cat", "x", true, "\u00E9cat x"},
        {"accented letter after", "cat\u00E9 cat", "cat", "x", true, "cat\u00E9 x"},
        {"combining mark after", "cate\u0301 cat", "cat", "x", true, "cate\u0301 x"},
        {"combining mark at the end of the find text", "e\u0301e\u0301 e\u0301", "e\u0301", "x", true,
         "e\u0301e\u0301 x"},
        {"Cyrillic in brackets", "(\u043A\u043E\u0442) \u043A\u043E\u0442\u044B", "\u043A\u043E\u0442", "cat", true,
         "(cat) \u043A\u043E\u0442\u044B"},
        {"CJK letters are word characters", "\u732B\u5B50 \u732B", "\u732B", "cat", true, "\u732B\u5B50 cat"},
        {"Arabic-Indic digit", "\u0661cat cat", "cat", "x", true, "\u0661cat x"},
        {"CJK punctuation is not", "\u3001cat\u3002", "cat", "x", true, "\u3001x\u3002"},
        {"non-breaking space is not", "\u00A0cat\u00A0", "cat", "x", true, "\u00A0x\u00A0"},
        {"find text starting with punctuation", "a.x .xa", ".x", "-", true, "a- .xa"},
        {"find text ending with punctuation", "x. xa.", "x.", "-", true, "- xa."},
        {"find text all punctuation", "a--b", "--", "+", true, "a+b"},
        {"space inside the find text", "a cat dog cat dogs", "cat dog", "X", true, "a X cat dogs"},
        {"start and end of the text", "cat", "cat", "x", true, "x"},
        {"invalid byte is not a word character", "\xFF" "cat\xC3", "cat", "x", true, "\xFF" "x\xC3"},
        {"case ignored", "Cat CATS cAT", "cat", "x", false, "x CATS x"},
        {"case ignored, Cyrillic", "\u041A\u041E\u0422 \u041A\u041E\u0422\u042B", "\u043A\u043E\u0442", "x", false,
         "x \u041A\u041E\u0422\u042B"},
        {"rejected occurrence does not hide an overlapping one", "aaa aa", "aa", "x", true, "aaa x"},
        {"edges judged on the text as it was", "catcat cat", "cat", "", true, "catcat "},
        {"adjacent whole words", "cat cat", "cat", "cat cat", true, "cat cat cat cat"},
        {"CR LF around", "cat\r\ncat\r\n", "cat", "x", true, "x\r\nx\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags after matchCase are whole words, preserve case and regular expression, in that
        // order; an optional limit follows as text.
        const Outcome got = run(c.text, settingsOf(c.find, c.replacement, c.matchCase, true, false, false));
        EXPECT_EQ(got.text, c.want);
        // The model is held to the same hand-written results, which gives its verdict weight in
        // the random test further down. It takes its limit as a number, and 99 is more than any
        // row needs.
        const model::Outcome want =
            model::replaceModes(c.text, 0, c.find, c.replacement, c.matchCase, {true, false}, 99);
        EXPECT_EQ(got.text, want.text) << "the model disagrees";
        EXPECT_EQ(got.count, want.count);
    }
}

TEST(WholeWords, WordCharacters)
{
    // The code point is a signed 32-bit value, so that negative values can be tried as well.
    struct Case {
        std::int32_t c;
        bool word;
    };
    // Letters, decimal digits of other scripts, combining marks and connector punctuation such as
    // U+203F count as word characters. The fraction U+00BD does not, though it has a numeric
    // value, and negative values have to give false.
    const Case cases[] = {
        {'a', true},     {'Z', true},     {'0', true},     {'_', true},    {'-', false},  {' ', false},
        {0x00E9, true},  {0x0301, true},  {0x043A, true},  {0x732B, true}, {0x0661, true}, {0x203F, true},
        {0x3002, false}, {0x00A0, false}, {0x00BD, false}, {-1, false},    {-2, false},   {0x1F600, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tressel::isWordCharacter(c.c), c.word) << std::hex << c.c;
}

// ---------------------------------------------------------------------------
// Preserve case

TEST(PreserveCase, Forms)
{
    // matchCase is a column here because Preserve Case has an effect only while case is ignored:
    // with it on, "FOO" replaced by "bar" gives "bar".
    struct Case {
        const char* name;
        std::string text, find, replacement;
        bool matchCase, wholeWords;
        std::string want;
    };
    // The form is read from the letters of the matched text. All lower or all upper is applied to
    // the whole replacement; a capital followed by lower letters raises the replacement's first
    // letter and lowers the rest, so "Foo" turns "bAR" into "Bar" and "2bar baz" into "2Bar baz".
    // A single capital counts as all upper, so "X" gives "YES". Other mixtures, and matches
    // without letters, leave the replacement as typed. Invalid bytes pass through unchanged.
    const Case cases[] = {
        {"lower", "foo", "FOO", "Bar", false, false, "bar"},
        {"upper", "FOO", "foo", "bar", false, false, "BAR"},
        {"capitalised", "Foo", "foo", "bAR", false, false, "Bar"},
        {"mixed is as typed", "fOo", "foo", "bAR", false, false, "bAR"},
        {"camel case is as typed", "FoO", "foo", "bar", false, false, "bar"},
        {"one upper letter is upper", "X", "x", "yes", false, false, "YES"},
        {"one lower letter is lower", "x", "x", "YES", false, false, "yes"},
        {"no letters is as typed", "123", "123", "aBc", false, false, "aBc"},
        {"digits with upper letters", "A1", "a1", "bc", false, false, "BC"},
        {"each match its own form", "foo Foo FOO fOO", "foo", "bar", false, false, "bar Bar BAR bar"},
        {"accented", "\u00C9T\u00C9 \u00E9t\u00E9", "\u00E9t\u00E9", "hiver", false, false, "HIVER hiver"},
        {"replacement accented", "Foo", "foo", "\u00E9t\u00E9", false, false, "\u00C9t\u00E9"},
        {"Cyrillic", "\u041A\u043E\u0442", "\u043A\u043E\u0442", "\u043F\u0451\u0441", false, false,
         "\u041F\u0451\u0441"},
        {"Greek upper", "\u0391\u0398\u0397\u039D\u0391", "\u03B1\u03B8\u03B7\u03BD\u03B1", "rome", false, false,
         "ROME"},
        {"replacement starting with a digit", "Foo", "foo", "2bar baz", false, false, "2Bar baz"},
        {"replacement with invalid bytes", "FOO", "foo", "b\xFF" "r", false, false, "B\xFF" "R"},
        {"Match Case on: as typed", "FOO", "FOO", "bar", true, false, "bar"},
        {"with whole words", "Foo FOOD foo", "foo", "bar", false, true, "Bar FOOD bar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = run(c.text, settingsOf(c.find, c.replacement, c.matchCase, c.wholeWords, true, false));
        EXPECT_EQ(got.text, c.want);
        // The braces hold whole words first, then preserve case.
        const model::Outcome want =
            model::replaceModes(c.text, 0, c.find, c.replacement, c.matchCase, {c.wholeWords, true}, 99);
        EXPECT_EQ(got.text, want.text) << "the model disagrees";
    }
}

// ---------------------------------------------------------------------------
// The literal modes against the model

using tressel::testing::randomText;
using namespace tressel::testing::mode_texts;

TEST(LiteralModes, AgreeWithAPlainModel)
{
    // A fixed seed, so that a reported round can be run again with the same inputs.
    std::mt19937 rng(20261218);
    // The same limits twice, as text for the settings and as numbers for the model. Both arrays
    // are read with one index, so an entry changed in one has to be changed in the other.
    const char* const limits[] = {"1", "2", "3", "99"};
    const std::uint64_t limitValues[] = {1, 2, 3, 99};
    for (int round = 0; round < 8000; ++round) {
        // Each round draws its own alphabet of 2 to 6 pieces, repeats allowed. With so few pieces
        // the find text turns up often, overlapping itself or next to another occurrence, which is
        // where the modes are easiest to get wrong.
        std::vector<std::string> alphabet;
        for (std::size_t i = 0, n = 2 + rng() % 5; i < n; ++i)
            alphabet.push_back(pieces()[rng() % pieces().size()]);
        const std::string text = randomText(rng, alphabet, round % 10 == 0 ? 200 : 30);
        // Drawn again until it holds something, as randomText can give an empty text. The
        // replacement may stay empty, so deletion is covered too.
        std::string needle;
        while (needle.empty())
            needle = randomText(rng, alphabet, 3);
        const std::string replacement = randomText(rng, alphabet, 3);
        const bool matchCase = rng() % 3 == 0;
        const model::Modes modes{rng() % 2 == 0, rng() % 2 == 0};
        const std::size_t li = rng() % 4;
        // About three rounds in four start at 0, the others at any byte offset including the very
        // end. The + 1 allows that last offset and also keeps the modulus from being zero when the
        // text is empty.
        const std::size_t caret = rng() % 4 == 0 ? rng() % (text.size() + 1) : 0;

        EditBuffer b;
        b.setText(text);
        b.setCaret(static_cast<EditBuffer::Pos>(caret));
        const auto got = tressel::runReplacePasses(
            b, settingsOf(needle, replacement, matchCase, modes.wholeWords, modes.preserveCase, false, limits[li]));
        ASSERT_TRUE(got.ok());
        const model::Outcome want =
            model::replaceModes(text, caret, needle, replacement, matchCase, modes, limitValues[li]);
        ASSERT_EQ(b.getText(), want.text) << "round " << round;
        ASSERT_EQ(*got, want.count) << "round " << round;
        // The final caret is compared as well as text and count, so the model also fixes where the
        // caret is left after the last replacement.
        ASSERT_EQ(b.caretPosition(), static_cast<EditBuffer::Pos>(want.caret)) << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// Regular expressions

TEST(Regex, Replaces)
{
    // limit is text, as the settings take it, and count is the number of replacements made.
    struct Case {
        const char* name;
        std::string text, find, replacement;
        bool matchCase;
        std::string limit;
        std::string want;
        std::uint64_t count;
    };
    // "$123" reads two digits at most: with twelve groups it is group 12 and then the digit 3,
    // giving "l3". For "a*" on "baaac", an empty match at 0, "aaa" at 1 and an empty match at 5
    // are replaced; the empty match at 4 is skipped because the last match ended there, so the
    // result is "-b-c-" with a count of 3. Empty matches step over whole characters, and over
    // stray bytes one at a time.
    const Case cases[] = {
        {"numbered groups", "fooBar(x) fooBaz(y)", "foo(\\w+)\\((\\w)\\)", "$1[$2]", true, "99", "Bar[x] Baz[y]", 2},
        {"braced group before a digit", "ab", "(a)(b)", "${1}0$2", true, "99", "a0b", 1},
        {"two-digit group", "abcdefghijkl", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "$12$11$10", true, "99", "lkj",
         1},
        {"digit after a two-digit group", "abcdefghijkl", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "$123", true, "99",
         "l3", 1},
        {"named group", "key=value", "(?P<k>\\w+)=(?P<v>\\w+)", "${v}=${k}", true, "99", "value=key", 1},
        {"whole match", "cat", "c.t", "<$0>", true, "99", "<cat>", 1},
        {"dollar", "5 EUR", "(\\d+) EUR", "$$$1", true, "99", "$5", 1},
        {"group that took no part", "ab b", "(a)?b", "[$1]", true, "99", "[a] []", 2},
        {"replacement without groups", "a1b22", "\\d+", "#", true, "99", "a#b#", 2},
        {"case folding", "Foo FOO foo", "foo", "x", false, "99", "x x x", 3},
        {"case matters", "Foo FOO foo", "foo", "x", true, "99", "Foo FOO x", 1},
        {"case folding, non-ASCII", "\u00C9T\u00C9", "\u00E9t\u00E9", "x", false, "99", "x", 1},
        {"empty matches", "abc", "x*", "-", true, "99", "-a-b-c-", 4},
        {"empty match after a match is skipped", "baaac", "a*", "-", true, "99", "-b-c-", 3},
        {"empty matches over UTF-8 characters", "\u00E9\u732B", "x*", "-", true, "99", "-\u00E9-\u732B-", 3},
        {"empty matches over invalid bytes", "\xFF\xC3", "x*", "-", true, "99", "-\xFF-\xC3-", 3},
        {"empty matches over an encoded surrogate, as RE2 steps", "\xED\xA0\x80", "x*", "-", true, "99",
         "-\xED\xA0\x80-", 2},
        {"empty text, empty match", "", "x*", "-", true, "99", "-", 1},
        {"anchors at the text's ends", "ab\nab", "^a|b$", "-", true, "99", "-b\na-", 2},
        {"multi-line anchors", "ab\nab", "(?m)^a", "-", true, "99", "-b\n-b", 2},
        {"across lines", "a\nb a b", "a\\nb", "ab", true, "99", "ab a b", 1},
        {"dot stops at LF", "a\nb", "a.b", "x", true, "99", "a\nb", 0},
        {"(?s) dot takes LF", "a\nb", "(?s)a.b", "x", true, "99", "x", 1},
        {"multi-line $ stands before LF, not CR", "one\r\ntwo\r\n", "(?m)o$", "0", true, "99", "one\r\ntwo\r\n", 0},
        {"CR LF line ends", "one\r\ntwo\r\n", "(\\w+)\\r\\n", "<$1>\n", true, "99", "<one>\n<two>\n", 2},
        {"limit counts matches", "aaaa", "a", "b", true, "2", "bbaa", 2},
        {"limit counts empty matches", "abc", "x*", "-", true, "2", "-a-bc", 2},
        {"invalid UTF-8 is skipped, not stopped at", "\xFF" "foo\xC3(\xE2\x82 foo", "o+", "0", true, "99",
         "\xFF" "f0\xC3(\xE2\x82 f0", 2},
        {"dot does not take an invalid byte", "a\xFF" "b a\u00E9b", "a.b", "x", true, "99", "a\xFF" "b x", 1},
        {"replacement is not searched again", "aa", "a", "aa", true, "99", "aaaa", 2},
        {"no match", "abc", "z+", "x", true, "99", "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = run(c.text, settingsOf(c.find, c.replacement, c.matchCase, false, false, true, c.limit));
        EXPECT_EQ(got.text, c.want);
        EXPECT_EQ(got.count, c.count);
    }
}

TEST(Regex, WithTheOtherModes)
{
    // Only the text is checked here, not the count, and case is ignored throughout so that
    // Preserve Case can act.
    struct Case {
        const char* name;
        std::string text, find, replacement;
        bool wholeWords, preserveCase;
        std::string want;
    };
    // The template is expanded first and the case form applied to the result: "Hello" with "x$1"
    // becomes "xHello" and then "Xhello". In the last row "Foo" gives "boo" and then "Boo", while
    // the foo in "xfoo" is refused because x stands right before it.
    const Case cases[] = {
        {"whole words, Unicode", "\u00E9cat cats cat", "cat", "x", true, false, "\u00E9cat cats x"},
        {"whole words with a pattern", "foo1 foobar foo", "foo\\w*", "x", true, false, "x x x"},
        {"whole words, rejected match gives way to a later one", "acat cat", "\\w?cat", "x", true, false, "x x"},
        {"preserve case on the expansion", "Hello WORLD", "(\\w+)", "x$1", false, true, "Xhello XWORLD"},
        {"both", "Foo xfoo FOO", "f(o+)", "b$1", true, true, "Boo xfoo BOO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = run(c.text, settingsOf(c.find, c.replacement, false, c.wholeWords, c.preserveCase, true));
        EXPECT_EQ(got.text, c.want);
    }
}

// A match refused (Whole Words, or empty where the last one ended) moves the
// search on by one whole character as RE2 reads them, also from a caret
// inside the text and up to a limit.
TEST(Regex, RefusedMatchesStepOverOneCharacter)
{
    // Whole Words is on for each row and the replacement is "-", so dashes show where a match was
    // accepted.
    struct Case {
        const char* name;
        std::string text, find;
        std::string limit;
        std::size_t caret;
        std::string want;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"an empty match after a refused two-byte match", "x\u00E9", "\u00E9?", "99", 0, "-x\u00E9-", 2},
        {"the same, the limit reached before it", "x\u00E9", "\u00E9?", "1", 0, "-x\u00E9", 1},
        {"the same from a caret inside the text", "x\u00E9", "\u00E9?", "99", 1, "x\u00E9-", 1},
        {"a three-byte character", "x\u732B", "\u732B?", "99", 0, "-x\u732B-", 2},
        {"an empty match at an encoded surrogate", "ba\xED\xA0\x80", "a?", "99", 0, "-ba-\xED\xA0\x80-", 3},
        {"refused, then a match right after", "xaa a", "a", "99", 0, "xaa -", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = run(c.text, settingsOf(c.find, "-", true, true, false, true, c.limit), c.caret);
        EXPECT_EQ(got.text, c.want);
        EXPECT_EQ(got.count, c.count);
    }
}

TEST(Regex, RefusedBeforeAnyFileIsRead)
{
    // message need only occur somewhere in the reported text, so wording around it may change
    // without breaking a row.
    struct Case {
        const char* name;
        std::string find, replacement;
        std::string message;  // a part of it
    };
    // Group references are checked against the pattern's own groups before any matching, so "$3"
    // is refused even if the pattern would never match. Rows reach different messages: a number
    // beyond the groups present, a number beyond 99, a name the pattern lacks, and a dollar sign
    // that begins no valid reference.
    const Case cases[] = {
        {"unknown group", "(a)(b)", "$3", "refers to group 3, but the regular expression has only 2 groups"},
        {"no groups", "ab", "$1", "refers to group 1, but the regular expression has no groups"},
        {"one group", "(a)", "${2}", "has only 1 group"},
        {"unknown name", "(?P<x>a)", "${y}", "a group named \"y\", which the regular expression does not have"},
        {"group past 99", "(a)", "${100}", "groups are numbered from 1 to 99"},
        {"dollar at the end", "a", "x$", "type $$ for a dollar sign"},
        {"dollar and a letter", "a", "$x", "not followed by a group number"},
        {"unclosed brace", "(a)", "${1", "not followed by a group number"},
        {"empty braces", "(a)", "${}", "not followed by a group number"},
        {"bad name", "(a)", "${a-b}", "not followed by a group number"},
        {"invalid pattern", "(a", "x", "The regular expression in the Find field is not valid: missing )"},
        {"invalid UTF-8 in the pattern", "a\xFF", "x", "The regular expression in the Find field is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "ab";
        EditBuffer b;
        b.setText(text);
        // Called directly rather than through run, which would count the refusal as a failure.
        auto r = tressel::runReplacePasses(b, settingsOf(c.find, c.replacement, true, false, false, true));
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
        // A refusal has to leave the buffer exactly as it was.
        EXPECT_EQ(b.getText(), text);
    }
    // A template is only a template for a regular expression.
    EXPECT_EQ(run("a", settingsOf("a", "$1$", true, false, false, false)).text, "$1$");
}

// Linear time whatever the pattern: this would take ages for a backtracking
// engine. (How long it takes is measured in bench/, not here.)
TEST(Regex, PathologicalPatternStillWorks)
{
    // With a "b" at the end no run of a's reaches the end of the text, so nothing matches, and a
    // backtracking engine would try the countless ways to split the run. Without the "b" the whole
    // text is one match and becomes a single "x".
    const std::string text(100000, 'a');
    const Outcome got = run(text + "b", settingsOf("(a+)+$", "x", true, false, false, true));
    EXPECT_EQ(got.count, 0u);
    EXPECT_EQ(run(text, settingsOf("(a+)+$", "x", true, false, false, true)).text, "x");
}

// RE2's own global replace on the same text, with the template written the
// way RE2 rewrites (\1 for $1, \\ for a backslash).
std::string re2GlobalReplace(std::string text, const std::string& pattern, const std::string& rewrite,
                             bool matchCase, int* count)
{
    // Case sensitivity is the one option that varies with the test; logging is switched off so
    // that RE2 writes no messages of its own.
    RE2::Options options;
    options.set_case_sensitive(matchCase);
    options.set_log_errors(false);
    // RE2 given the pattern as the core rewrites it for RE2 (Unicode classes).
    RE2 re(tressel::regex_translate::translate(pattern, tressel::RegexEngine::Re2)->pattern, options);
    *count = RE2::GlobalReplace(&text, re, rewrite);
    // The parameter is a copy that GlobalReplace has edited in place, so the caller's text is
    // untouched and can be given to run afterwards.
    return text;
}

TEST(Regex, AgreesWithRe2GlobalReplace)
{
    std::mt19937 rng(4242);
    // Many of these can match empty or leave a group unset. In "a|ab" the first alternative wins
    // although the second is longer, a preference that both sides have to share.
    const std::vector<std::string> patterns = {
        "a",       "a*",        "a+?",      "(a)(b)?",      "\\w+",         "\\b",           "^",
        "$",       "(?m)^",     "(?m)$",    "[^a]",         ".",            "(?s).",         "\\s*",
        "a|ab",    "(a|ab)(c|bcd)", "\u00E9+", "(?i)\u00C9", "x*",         "\\pL+",         "(\\d)(\\d)?",
        "\\r?\\n", "b*$",       "(a*)*",    "[a\u00E9]{1,2}",
    };
    // Stray bytes, a cut-off sequence and an encoded surrogate are included because a step of the
    // wrong length after an empty match would show up there.
    const std::vector<std::string> alphabet = {"a", "b", "c", "d", "1", "2", " ", "\n", "\r\n", "\u00E9",
                                               "\u00C9", "A", "\xFF", "\xC3", "\xE2\x82", "\u732B",
                                               "\xED\xA0\x80"};
    for (int round = 0; round < 4000; ++round) {
        const std::string pattern = patterns[rng() % patterns.size()];
        const bool matchCase = rng() % 2 == 0;
        const std::string text = randomText(rng, alphabet, round % 10 == 0 ? 100 : 15);
        // Both strings grow together, each step adding one piece in the two notations, so they
        // have to stay equal in meaning.
        std::string templ;
        std::string rewrite;
        for (std::size_t i = 0, n = rng() % 4; i < n; ++i) {
            switch (rng() % 4) {
            case 0:
                templ += "$0";
                rewrite += "\\0";
                break;
            case 1:
                templ += "-";
                rewrite += "-";
                break;
            case 2:
                // Both forms write a dollar sign and a backslash: the template doubles the dollar,
                // and RE2's rewrite string doubles the backslash.
                templ += "$$\\";
                rewrite += "$\\\\";
                break;
            default:
                // Group 1 is used only if the pattern has one, since a template naming a missing
                // group is refused. Otherwise this step adds nothing to either string.
                if (RE2(pattern).NumberOfCapturingGroups() >= 1) {
                    templ += "${1}";
                    rewrite += "\\1";
                }
            }
        }
        int wantCount = 0;
        const std::string want = re2GlobalReplace(text, pattern, rewrite, matchCase, &wantCount);
        // GlobalReplace knows no limit, so the limit here is set far above the matches such short
        // texts can hold.
        const Outcome got = run(text, settingsOf(pattern, templ, matchCase, false, false, true, "99999"));
        ASSERT_EQ(got.text, want) << "round " << round << " pattern " << pattern;
        ASSERT_EQ(got.count, static_cast<std::uint64_t>(wantCount)) << "round " << round;
    }
}

// Patterns that start with literal text are searched by skipping to that
// text first; each must still give RE2's own matches, with and without case.
TEST(Regex, LiteralStartsGiveRe2sMatches)
{
    // Several patterns make the literal start shorter than it looks. In "tes?s", "tess*" and
    // "te{0}ss" the repetition belongs to the last letter before it, so that letter may be
    // missing: "te{0}ss" matches "tss". An alternation such as "abcd|tess" has no common start,
    // and "(?i)" ignores case even when Match Case is on. A skip to text that need not be there
    // would lose matches.
    const std::vector<std::string> patterns = {
        "tess\\w+",   "tess",         "tes?s",        "tess*",       "te{0}ss",     "te+ss",      "abcd|tess",
        "tessa|ab",    "(tess|ab)",    "tess(a|b)",   "(?i)tess",    "TeSS\\w*",    "key\\d",     "Kelvin",
        "sta\\b",      "dog\\b",       "go\\B",        "ab$",         "ab\\C",       "a\\x{FF}",   "a.",
        "a\\pL",       "1, 2",         "x=\\S+",       "\\Qtess\\E",  "^tess",       "cat(?i)DOG", "it\\w",
        "tess(?i)*",   "tes(?s)+x",   "catdo\\w+",   "bear\\w",     "catDOG",      "key1\\d",
    };
    // With case ignored, the Kelvin sign U+212A matches k and the long s U+017F matches s, so a
    // match can be longer in bytes than the letters in the pattern. Stray bytes stand right beside
    // literals to test the skipping there. In the last text b, e and a are written as escapes
    // because, being hex digits, they would otherwise be read into the escape before them.
    const std::vector<std::string> texts = {
        "",
        "tess",
        "tessera tess tes tesss TESS Tessa",
        "xx tessellate abcd",
        "\xC3tessa \xE2\x82tess\xFF \xFF" "ab\xFF ab\xC3",
        "\u212Aey1 key2 KEY3 \u212Aelvin KELVIN kelvin",
        "\u017Fta sta STA \u017FTA st\u0101",
        "dogs dog DOG gone GO go",
        "1, 2 1,2 x=\u00E9\xFF x=",
        "cat dog catDOG CATdog catdog",
        "IT it \u0130t \u0131t it\u00E9 it_",
        "ab\xFF ab\u00E9 a\xFF a\u00E9 a\u732B ab",
        "bear BEAR Bear\xFF bearer \xC3\x62\x65\x61r Be\u0101r bEAR",
    };
    for (const std::string& pattern : patterns)
        for (const bool matchCase : {true, false})
            for (const std::string& text : texts) {
                int wantCount = 0;
                // The brackets mark where each match begins and ends, so a match of the wrong
                // length shows even if the count agrees.
                const std::string want = re2GlobalReplace(text, pattern, "<\\0>", matchCase, &wantCount);
                const Outcome got = run(text, settingsOf(pattern, "<$0>", matchCase, false, false, true, "99999"));
                EXPECT_EQ(got.text, want) << "pattern " << pattern << " case " << matchCase << " text " << text;
                EXPECT_EQ(got.count, static_cast<std::uint64_t>(wantCount)) << "pattern " << pattern;
            }
}

// From a caret inside the text the text before it is context, not subject.
TEST(Regex, StartsAtTheCaret)
{
    // The X before the caret still counts for the word boundary, so the second a is no match;
    // searched as a text of its own from offset 2, it would be one.
    EXPECT_EQ(run("aXa", settingsOf("\\ba", "b", true, false, false, true), 2).text, "aXa");
    // The first a lies before the caret and stays, although it would match.
    EXPECT_EQ(run("a a", settingsOf("\\ba", "b", true, false, false, true), 1).text, "a b");
    // The same holds for literal whole words: the space before offset 4 gives the second word its
    // edge, and the first word is not touched.
    EXPECT_EQ(run("cat cat", settingsOf("cat", "x", true, true, false, false), 4).text, "cat x");
}

// Told that the bytes before the caret are no text (a byte-order mark), a
// regular expression's subject starts at the caret; by default they are its
// context.
TEST(Regex, BytesBeforeTheCaretThatAreNoTextStartNoSubject)
{
    // Two wanted texts for one pattern, one for each meaning of the bytes before the caret.
    struct Case {
        const char* pattern;
        const char* asContext;
        const char* asNoText;
    };
    // The subject is "#x\nx" with the caret at 1. As context, the # is the start of the text, so
    // "^x" finds nothing; as no text, the x at 1 stands at the start and is replaced. The second x
    // matches only with (?m). For "\bx" both results agree, because # is not a word character and
    // so leaves a word boundary before x either way.
    const Case cases[] = {
        {"^x", "#x\nx", "#y\nx"},
        {"\\Ax", "#x\nx", "#y\nx"},
        {"(?m)^x", "#x\ny", "#y\ny"},
        {"\\bx", "#y\ny", "#y\ny"},
        {"(?m)^", "#x\nyx", "#yx\nyx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // The plan is prepared once and serves both runs, so the difference in result comes from
        // the last argument alone.
        auto plan = tressel::ReplacePlan::prepare(settingsOf(c.pattern, "y", true, false, false, true));
        ASSERT_TRUE(plan.ok()) << plan.error().message;
        for (const auto before : {tressel::BeforeCaret::context, tressel::BeforeCaret::notText}) {
            // A new buffer for each run, since the passes edit it in place.
            EditBuffer b;
            b.setText("#x\nx");
            b.setCaret(1);
            tressel::runReplacePasses(b, *plan, nullptr, nullptr, nullptr, before);
            // The # has to survive in both results, as it lies before the caret.
            EXPECT_EQ(b.getText(), before == tressel::BeforeCaret::context ? c.asContext : c.asNoText);
        }
    }
}

}  // namespace
