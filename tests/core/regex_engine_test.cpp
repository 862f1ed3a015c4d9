// SPDX-License-Identifier: Apache-2.0
// Both regular-expression engines: Unicode classes and their ASCII opt-out,
// the constructs only PCRE2 runs, RE2's refusal of them, and PCRE2's limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "text/regex_translate.h"
#include "tressel/matcher.h"
#include "tressel/replace.h"

namespace {

using namespace std::string_literals;
using tressel::EditBuffer;
using tressel::RegexEngine;
using tressel::ReplaceSettings;

// Checks searching and replacing by regular expression under RE2 and PCRE2. The table tests go
// through runCases, which turns each row into settings, lets replaced() run the passes over a
// fresh buffer, and compares the resulting text with the row. Where the engines agree one table
// runs under both; where they differ each gets its own rows. Other tests call RegexMatcher
// directly, to see error codes, exceptions and match positions that the replaced text would hide.
ReplaceSettings regexSettings(const std::string& find, const std::string& replacement, RegexEngine engine,
                              bool matchCase = true)
{
    ReplaceSettings s;
    s.findText = find;
    s.replacement = replacement;
    s.matchCase = matchCase;
    s.regex = true;
    s.regexEngine = engine;
    return s;
}

// The text after the passes, or "refused: " and the refusal's message.
std::string replaced(const std::string& text, const ReplaceSettings& settings)
{
    EditBuffer buffer;
    buffer.setText(text);
    const auto n = tressel::runReplacePasses(buffer, settings);
    // A refusal comes back as text, so a row whose pattern is refused by mistake fails with the
    // engine's message in the output instead of stopping the test.
    if (!n)
        return "refused: " + n.error().message;
    return buffer.getText();
}

const char* nameOf(RegexEngine e)
{
    return e == RegexEngine::Re2 ? "RE2" : "PCRE2";
}

constexpr RegexEngine kBoth[] = {RegexEngine::Re2, RegexEngine::Pcre2};

// One row: the text in which each match of find is replaced by the template templ, and the text
// wanted afterwards. The name appears only in failure messages.
struct Case {
    const char* name;
    std::string find;
    std::string templ;
    std::string text;
    std::string want;
};

void runCases(const std::vector<Case>& cases, std::initializer_list<RegexEngine> engines)
{
    for (const RegexEngine engine : engines)
        for (const Case& c : cases) {
            // The same row may run under two engines, so the trace names the engine as well as the
            // row.
            SCOPED_TRACE(std::string(nameOf(engine)) + ": " + c.name);
            EXPECT_EQ(replaced(c.text, regexSettings(c.find, c.templ, engine)), c.want);
        }
}

TEST(UnicodeClasses, MatchByUnicodeProperties)
{
    // The wanted text shows both what matched and where one match ended. In "combining mark", e,
    // U+0301, t and é give a single W, so the mark does not split the run; U+2163, a letter
    // number, comes back unchanged because \w leaves it out. In "not-word in a class with more",
    // the 1 and the space after it form one match, hence one underscore.
    const std::vector<Case> cases = {
        {"word letter", "caf\\w", "X", "caf\u00E9 cafe", "X X"},
        {"word run", "\\w+", "<$0>", "na\u00EFve \u0394\u03B9\u03AC \u0661\u0662 a_b", "<na\u00EFve> <\u0394\u03B9\u03AC> <\u0661\u0662> <a_b>"},
        {"combining mark is a word character", "\\w+", "W", "e\u0301t\u00E9", "W"},
        {"letter number is not", "\\w", "W", "\u2163", "\u2163"},
        {"not word", "\\W", "_", "a\u00E9-\u00A0b", "a\u00E9__b"},
        {"digit", "\\d+", "#", "x\u0663\u0664y12", "x#y#"},
        {"not digit", "\\D", ".", "1\u00E92", "1.2"},
        {"space", "\\s", "_", "a\u00A0b\u3000c\td\u2028e", "a_b_c_d_e"},
        {"not space", "\\S+", "w", "\u00E9t\u00E9 \u2003x", "w \u2003w"},
        {"in a class", "[\\w-]+", "W", "s\u00E9-x y", "W W"},
        {"not-word in a class with more", "[\\W\\d]+", "_", "ab1 \u00E9", "ab_\u00E9"},
        {"negated class of one complement", "[^\\W]+", "W", "\u00E9\u00E9 x", "W W"},
        {"alpha", "[[:alpha:]]+", "A", "\u00E9l\u00E8ve 42", "A 42"},
        {"alnum", "[[:alnum:]]+", "A", "\u00E9l\u00E8ve42 !", "A !"},
        {"upper", "[[:upper:]]", "U", "\u00C9t\u00C9", "UtU"},
        {"lower", "[[:lower:]]+", "l", "\u00C9t\u00E9", "\u00C9l"},
        {"not alpha", "[[:^alpha:]]+", "_", "\u00E9 1\u00E9", "\u00E9_\u00E9"},
        {"punct", "[[:punct:]]", "P", "\u00BFs\u00ED?", "Ps\u00EDP"},
        {"blank stays ASCII", "[[:blank:]]", "_", "a b\u00A0c", "a_b\u00A0c"},
        {"quoted text is literal", "\\Q\\w\\E", "x", "\\w \u00E9", "x \u00E9"},
        {"escaped bracket", "\\[\\w\\]", "x", "[\u00E9]", "x"},
        {"class with a close bracket first", "[]\\w]+", "x", "]\u00E9 ", "x "},
    };
    runCases(cases, {RegexEngine::Re2, RegexEngine::Pcre2});
    // RE2 folds a property class; PCRE2 does not (see RegexMatcher).
    runCases({{"case ignored class", "(?i)[[:upper:]]+", "U", "\u00E9\u00C9", "U"}}, {RegexEngine::Re2});
    // Same pattern and text as the RE2 row above: there é and É are one match and give a single U,
    // here only É matches and é stays.
    runCases({{"case ignored class", "(?i)[[:upper:]]+", "U", "\u00E9\u00C9", "\u00E9U"}}, {RegexEngine::Pcre2});
}

TEST(UnicodeClasses, AsciiOptOut)
{
    // The group (?-u:...) limits the ASCII meaning to itself, while a bare (?-u) lasts until the
    // end or until (?u). In "ascii to the group's end only", aé matches because the second \w is
    // Unicode again, but éé does not, since its first letter would have to be ASCII.
    const std::vector<Case> cases = {
        {"ascii word in a group", "caf(?-u:\\w)", "X", "caf\u00E9 cafe", "caf\u00E9 X"},
        {"ascii to the group's end only", "(?-u:\\w)\\w", "X", "a\u00E9 \u00E9\u00E9", "X \u00E9\u00E9"},
        {"ascii flag to the end", "(?-u)\\w+", "W", "\u00E9t\u00E9", "\u00E9W\u00E9"},
        {"unicode turned back on", "(?-u)\\w(?u)\\w", "W", "a\u00E9", "W"},
        {"ascii class members", "(?-u:[\\w]+)", "W", "\u00E9a\u00E9", "\u00E9W\u00E9"},
        {"ascii with another flag", "(?i-u:[[:upper:]])", "U", "\u00E9a", "\u00E9U"},
    };
    runCases(cases, {RegexEngine::Re2, RegexEngine::Pcre2});
}

// An edge lies between a word character and something that is not one, so the meaning of "word"
// decides the result. For caf\b on café, ASCII edges see one between f and é and give Xé. For
// \bété\b, the same ASCII view finds no word character on either side of the first é, so RE2
// leaves the text alone.
TEST(UnicodeClasses, WordEdges)
{
    // PCRE2: edges of the Unicode \w.
    runCases({{"edge after a non-ASCII letter", "\u00E9\\b", "E", "caf\u00E9 \u00E9t\u00E9x", "cafE \u00E9t\u00E9x"},
              {"whole word", "\\b\u00E9t\u00E9\\b", "x", "\u00E9t\u00E9 r\u00E9t\u00E9", "x r\u00E9t\u00E9"},
              {"no edge", "\\B\u00E9", "E", "\u00E9t\u00E9", "\u00E9tE"},
              {"ascii edge", "(?-u:caf\\b)", "X", "caf\u00E9", "X\u00E9"}},
             {RegexEngine::Pcre2});
    // RE2: its own edges, ASCII-only, as the header says.
    runCases({{"ascii edge inside a word", "caf\\b", "X", "caf\u00E9", "X\u00E9"},
              {"no edge beside a non-ASCII letter", "\\b\u00E9t\u00E9\\b", "x", "\u00E9t\u00E9", "\u00E9t\u00E9"}},
             {RegexEngine::Re2});
}

TEST(UnicodeClasses, WordClassAgreesWithWholeWords)
{
    // \w takes exactly the characters isWordCharacter takes.
    for (const RegexEngine engine : kBoth) {
        auto re = tressel::RegexMatcher::create("\\w", true, engine);
        ASSERT_TRUE(re) << re.error().message;
        std::vector<std::string_view> groups;
        // The range stops below U+3100, so an encoding needs at most three bytes and surrogates
        // never come up.
        for (std::int32_t c = 0x20; c < 0x3100; ++c) {
            // PCRE2 10.42 knows Unicode 14; ICU may know later characters.
            UVersionInfo age;
            u_charAge(c, age);
            // age[0] is the major Unicode version that introduced the character. Without the skip,
            // a character known to ICU but not yet to PCRE2 would count as a disagreement.
            if (engine == RegexEngine::Pcre2 && age[0] > 14)
                continue;
            // Encodes c as UTF-8 by hand. U+00E9 takes the two-byte branch: 0xC0 | 3 is C3 and
            // 0x80 | 0x29 is A9. U+20AC takes the last one and gives E2 82 AC.
            std::string s;
            if (c < 0x80) {
                s += static_cast<char>(c);
            } else if (c < 0x800) {
                s += static_cast<char>(0xC0 | (c >> 6));
                s += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                s += static_cast<char>(0xE0 | (c >> 12));
                s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                s += static_cast<char>(0x80 | (c & 0x3F));
            }
            // The assertion ends the test at the first character that differs; otherwise one wrong
            // property could print thousands of failures.
            ASSERT_EQ(re->find(s, 0, 1, groups), tressel::isWordCharacter(c))
                << nameOf(engine) << " U+" << std::hex << c;
        }
    }
}

TEST(UnicodeClasses, Re2RefusesWhatItCannotExpress)
{
    // Not (letters or not-space): RE2 has no intersection.
    const std::string got = replaced("x", regexSettings("[^\\W\\d]", "", RegexEngine::Re2));
    // The refusal has to quote the class it stumbled on and name the engine that can run it, so
    // that a user knows what to change.
    EXPECT_NE(got.find("refused: "), std::string::npos);
    EXPECT_NE(got.find("[^\\W\\d]"), std::string::npos) << got;
    EXPECT_NE(got.find("PCRE2"), std::string::npos) << got;
    // PCRE2 runs it: word characters that are not digits.
    EXPECT_EQ(replaced("a1\u00E9\u0661_ ", regexSettings("[^\\W\\d]", "L", RegexEngine::Pcre2)), "L1L\u0661L ");
}

TEST(Pcre2, RunsWhatOnlyItCan)
{
    // These rows also pin down what is replaced when a match depends on its surroundings. In
    // bookkeeper, (\w)\1 takes oo, kk and ee, and $1 gives back one letter of each. With a\Kb the
    // a must be there but stays in the text. x* on abc matches empty at all four positions. In the
    // last row the dot does not take the invalid byte after the first b, yet the search goes on
    // and finds bc.
    const std::vector<Case> cases = {
        {"lookahead", "\\w+(?=!)", "[$0]", "hi! ho", "[hi]! ho"},
        {"negative lookahead", "foo(?!bar)", "X", "foobar foobaz", "foobar Xbaz"},
        {"lookbehind", "(?<=\u20AC)\\d+", "N", "\u20AC12 $34", "\u20ACN $34"},
        {"negative lookbehind", "(?<!-)\\b\\d+", "N", "-1 2", "-1 N"},
        {"backreference", "(\\w)\\1", "<$1>", "bookkeeper", "b<o><k><e>per"},
        {"named backreference", "(?<q>['\"]).*?\\k<q>", "Q", "'a\"b' \"c\"", "Q Q"},
        {"named group in the template", "(?<year>\\d{4})-(?<m>\\d\\d)", "${m}/${year}", "2024-05", "05/2024"},
        {"atomic group", "(?>a+)b", "X", "aaab aaa", "X aaa"},
        {"possessive", "a++b", "X", "aab ab", "X X"},
        {"case escapes", "(\\w+) (\\w+)", "\\U$2\\E $1", "stra\u00DFe ok", "OK stra\u00DFe"},
        {"empty matches", "x*", "-", "abc", "-a-b-c-"},
        {"lookbehind at the caret's context", "(?<=a)b", "X", "abab", "aXaX"},
        {"dollar is the end only", "a$", "X", "a\na\n", "a\na\n"},
        {"match start reset", "a\\Kb", "B", "ab b", "aB b"},
        {"a control escape is not a class", "\\c[x", "E", "\x1Bx [x", "E [x"},
        {"invalid bytes never stop the search", "b.", "X", "\xFF" "b\xFF" "bc", "\xFF" "b\xFF" "X"},
    };
    runCases(cases, {RegexEngine::Pcre2});
}

TEST(Pcre2, CaseIgnoredIsUnicode)
{
    // Case is ignored through the matchCase setting here, not through (?i) in the pattern, so this
    // covers the way the option reaches PCRE2.
    EXPECT_EQ(replaced("\u00C9T\u00C9 \u00E9t\u00E9", regexSettings("\u00E9t\u00E9", "x", RegexEngine::Pcre2, false)),
              "x x");
}

TEST(Re2, RefusesWhatOnlyPcre2Runs)
{
    // named is the word for the construct that the refusal's message must contain.
    struct Refusal {
        std::string pattern;
        std::string named;
    };
    // Spellings of one construct share a name: a lookahead is called that whether positive or
    // negative, and \1, (?P=x) and \k<x> are all backreferences.
    const Refusal cases[] = {
        {"a(?=b)", "lookahead"},
        {"a(?!b)", "lookahead"},
        {"(?<=a)b", "lookbehind"},
        {"(?<!a)b", "lookbehind"},
        {"(a)\\1", "backreference"},
        {"(?P<x>a)(?P=x)", "backreference"},
        {"(?<x>a)\\k<x>", "backreference"},
        {"(?>a+)", "atomic group"},
        {"a*+", "possessive quantifier"},
        {"a++", "possessive quantifier"},
        {"a{2,3}+", "possessive quantifier"},
        {"a\\Kb", "match start reset"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto re = tressel::RegexMatcher::create(c.pattern, true, RegexEngine::Re2);
        // Must come before the calls to error(), which need a refused result; on failure it ends
        // the whole test, not only this row.
        ASSERT_FALSE(re);
        EXPECT_EQ(re.error().code, tressel::ErrorCode::RegexNeedsPcre2);
        EXPECT_EQ(re.error().field, tressel::Field::Find);
        EXPECT_NE(re.error().message.find(c.named), std::string::npos) << re.error().message;
        EXPECT_NE(re.error().message.find("the PCRE2 engine accepts it"), std::string::npos) << re.error().message;
        // The message promises that PCRE2 accepts the pattern, so the promise is put to the test
        // with the same pattern.
        EXPECT_TRUE(tressel::RegexMatcher::create(c.pattern, true, RegexEngine::Pcre2)) << c.pattern;
    }
    // Not constructs where they are literal or lazy.
    for (const char* fine : {"\\Q(?=\\E", "[(?=]", "a+?b", "a*?", "\\(?=", "a{2}?"}) {
        // Each of these contains characters that look like a refused construct. The quoted (?= and
        // the one inside a class are plain characters, \(?= is an optional bracket before an
        // equals sign, and the ? after a quantifier makes it lazy. A check that only looked for
        // the characters would refuse them.
        SCOPED_TRACE(fine);
        auto re = tressel::RegexMatcher::create(fine, true, RegexEngine::Re2);
        EXPECT_TRUE(re) << re.error().message;
    }
}

TEST(Pcre2, RefusesItsOwnSyntaxErrors)
{
    auto re = tressel::RegexMatcher::create("a(b", true, RegexEngine::Pcre2);
    ASSERT_FALSE(re);
    // An unclosed group is wrong in itself, so the code is RegexInvalid and not RegexNeedsPcre2,
    // which would send the user to another engine.
    EXPECT_EQ(re.error().code, tressel::ErrorCode::RegexInvalid);
    EXPECT_NE(re.error().message.find("not valid"), std::string::npos);
}

TEST(Pcre2, RunawayPatternThrowsInTime)
{
    // A run of n letters a can be split into a and aa in a number of ways that grows like the
    // Fibonacci numbers, 8 for n = 5. The b at the end makes $ fail for every split, so with 30000
    // letters a backtracking engine can't try them all.
    auto re = tressel::RegexMatcher::create("(a|aa)+$", true, RegexEngine::Pcre2);
    ASSERT_TRUE(re);
    const std::string text = std::string(30000, 'a') + "b";
    std::vector<std::string_view> groups;
    // Giving up must show as an exception: a plain false would say that the text holds no match,
    // which the search has not established.
    EXPECT_THROW(re->find(text, 0, 1, groups), tressel::RegexTooCostly);
}

TEST(Pcre2, FileBudgetEndsThePasses)
{
    // The limits are set through a free function and not on the plan, so they hold beyond this
    // call until they are set again further down.
    tressel::regex_detail::pcre2LimitsForTesting(-1, 0);
    EditBuffer buffer;
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "ab ";
    buffer.setText(text);
    auto plan = tressel::ReplacePlan::prepare(regexSettings("(?<=a)b", "B", RegexEngine::Pcre2));
    ASSERT_TRUE(plan);
    // With no budget left, the first search throws.
    bool threw = false;
    // Caught by hand because the message is compared too, and because the limits still have to be
    // set again afterwards.
    try {
        tressel::runReplacePasses(buffer, *plan);
    } catch (const tressel::RegexTooCostly& e) {
        threw = true;
        EXPECT_STREQ(e.what(), tressel::kTooMuchBacktracking);
    }
    tressel::regex_detail::pcre2LimitsForTesting(0, 0);
    EXPECT_TRUE(threw);
    // The pattern would match in each of the 100 groups, so an unchanged text shows that nothing
    // was replaced before the exception.
    EXPECT_EQ(buffer.getText(), text);
}

}  // namespace

// A pattern of plain characters is searched as a literal: from every
// start, over text with invalid UTF-8 and every case, the matches RE2
// finds for the same pattern in a group, and its copy for another thread
// finds them too.
TEST(Re2, PlainPatternsFindWhatRe2Finds) {
    // The literal is cut after some hex escapes because an escape takes every hex digit that
    // follows: unbroken, \xC3e would be read as one escape, not as a byte and the letter e.
    const std::string text = "e eE\xC3" "e\xE9" "ab-a-bx y\xFF" "x yE\u00E9e\r\nab a-b";
    for (const char* pattern : {"e", "E", "ab", "a-b", "x y", "e\r"}) {
        SCOPED_TRACE(pattern);
        for (const bool matchCase : {true, false}) {
            auto plain = tressel::RegexMatcher::create(pattern, matchCase);
            // The group changes nothing about what matches, but the pattern is no longer made of
            // plain characters alone, so this matcher serves as the reference for the other two.
            auto grouped = tressel::RegexMatcher::create("(?:"s + pattern + ")", matchCase);
            ASSERT_TRUE(plain.ok() && grouped.ok());
            const auto copy = plain->copyForThread();
            ASSERT_NE(copy, nullptr);
            std::vector<std::string_view> a, b, c;
            // Runs up to and including the size, so that the empty rest of the text is searched
            // too. Some starts fall inside the two-byte é.
            for (std::size_t from = 0; from <= text.size(); ++from) {
                const bool found = plain->find(text, from, 1, a);
                ASSERT_EQ(found, grouped->find(text, from, 1, b)) << from;
                ASSERT_EQ(found, copy->find(text, from, 1, c)) << from;
                if (!found) continue;
                // The groups are views into text, so equal data pointers mean equal positions, and
                // size settles the end.
                EXPECT_EQ(a[0].data(), b[0].data()) << from;
                EXPECT_EQ(a[0].size(), b[0].size()) << from;
                EXPECT_EQ(a[0].data(), c[0].data()) << from;
            }
        }
    }
}
