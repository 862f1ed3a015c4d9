// SPDX-License-Identifier: Apache-2.0
// The edit in windows against the passes over the whole text, and the run
// and the preview of files larger than the window against the same files
// edited in memory.

#include "stream/stream_edit.h"
#include "stream/stream_regex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "preview_compare.h"
#include "scratch_dir.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/preview.h"
#include "tressel/replace.h"
#include "utf8_locale.h"

using namespace std::string_literals;

namespace {

using namespace tressel::testing;
using tressel::EditBuffer;
using tressel::ReplacePlan;
using tressel::ReplaceSettings;

// The passes over the whole text from `start`: the count and the new text
// (and the matches past the limit in `remaining`). For a regular
// expression the bytes before the caret are no text, as in the run.
std::pair<std::uint64_t, std::string> inMemory(const std::string& text, std::size_t start, const ReplacePlan& plan,
                                               std::uint64_t* remaining = nullptr) {
    EditBuffer buffer;
    buffer.setText(text);
    buffer.setCaret(static_cast<EditBuffer::Pos>(start));
    const auto before = plan.regex() != nullptr ? tressel::BeforeCaret::notText : tressel::BeforeCaret::context;
    const std::uint64_t n = tressel::runReplacePasses(buffer, plan, nullptr, nullptr, remaining, before);
    return {n, buffer.getText()};
}

ReplacePlan planFor(const ReplaceSettings& settings) {
    auto plan = ReplacePlan::prepare(settings);
    EXPECT_TRUE(plan) << (plan ? "" : plan.error().message);
    return std::move(plan.value());
}

// Pieces that are hard at window edges: case forms of other lengths than
// their folds' (long s, Kelvin sign, dotted I), invalid and cut-short
// UTF-8, stray continuation bytes, CR LF, word edges.
const std::vector<std::string> kPieces = {
    "a", "A", "s", "S", "k", "K", "i", "I", "\u017F", "\u212A", "\u0130", "\u0131", "\u00E9", "\u00C9",
    "\u03C3", "\u03C2", "\u03A3", "\xFF", "\xC3", "\xA9", "\x80\x80\x80\x80", "\xE2\x84", "\xF0\x9F",
    "\xF0\x9F\x98\x80", "\xED\xA0\x80", "\xC0\xAF", "\r\n", "\n", " ", "_", "1", "\u0301", "\u732B", ".",
    "\0"s,
};

std::string randomText(std::mt19937& rng, std::size_t pieces) {
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) s += kPieces[pick(rng)];
    return s;
}

// Edits `text` from `start` in windows of each of the sizes: the count and
// the bytes the passes over the whole text give.
::testing::AssertionResult editsAsThePasses(const std::string& text, std::size_t start, const ReplacePlan& plan,
                                            const auto& windows,
                                            std::initializer_list<std::size_t> threadCounts = {1, 2}) {
    std::uint64_t expectedRemaining = 0;
    const auto expected = inMemory(text, start, plan, &expectedRemaining);
    // From 2 threads on the text is edited in pieces of about a window (on
    // the caller alone with 2).
    for (std::size_t threads : threadCounts)
    for (std::size_t window : windows) {
        std::uint64_t remaining = 0;
        const auto got = tressel::stream::editText(text, start, plan, window, &remaining, threads);
        if (got.first != expected.first)
            return ::testing::AssertionFailure() << "window " << window << ", threads " << threads << ": "
                                                 << got.first << " replacements, not " << expected.first;
        if (remaining != expectedRemaining)
            return ::testing::AssertionFailure() << "window " << window << ", threads " << threads << ": "
                                                 << remaining << " past the limit, not " << expectedRemaining;
        // The texts are long: only where they part is told.
        if (got.second != expected.second) {
            const auto at = std::mismatch(got.second.begin(), got.second.end(), expected.second.begin(),
                                          expected.second.end());
            return ::testing::AssertionFailure() << "window " << window << ", threads " << threads
                                                 << ": other bytes from byte "
                                                 << (at.first - got.second.begin()) << " of " << got.second.size()
                                                 << " (" << expected.second.size() << " expected)";
        }
    }
    return ::testing::AssertionSuccess();
}

// A case of the tables below: a text made of `unit` again and again, edited
// as `settings` say.
struct WindowCase {
    const char* name;
    ReplaceSettings settings;
    std::string unit;
};

// Random texts, needles and modes, each edited in windows of many sizes
// (raised by the edit to what the needle needs, so that the small ones
// put window edges everywhere): the same count and the same bytes.
TEST(StreamEdit, EqualsThePassesOverTheWholeText) {
    std::mt19937 rng(20240611);
    const std::size_t windows[] = {1, 2, 3, 5, 8, 13, 17, 31, 32, 33, 47, 64, 100, 257, 4096};
    std::uniform_int_distribution<int> coin(0, 1);
    for (int round = 0; round < 3000; ++round) {
        ReplaceSettings settings;
        settings.findText = randomText(rng, 1 + rng() % 3);
        settings.replacement = randomText(rng, rng() % 3);
        settings.matchCase = coin(rng) == 1;
        settings.wholeWords = rng() % 3 == 0;
        settings.preserveCase = !settings.matchCase && coin(rng) == 1;
        settings.passLimitText = rng() % 4 == 0 ? std::to_string(1 + rng() % 5) : "1000000";
        if (settings.findText.find('\0') != std::string::npos && rng() % 2 == 0) settings.findText = "a";
        auto prepared = ReplacePlan::prepare(settings);
        if (!prepared) continue;
        const ReplacePlan& plan = *prepared;
        // Mostly the needle's own pieces, so that matches are many.
        std::string text = round % 5 == 0 ? "\xEF\xBB\xBF" : "";
        const std::size_t start = text.size();
        const std::size_t pieces = 20 + rng() % 300;
        for (std::size_t i = 0; i < pieces; ++i)
            text += rng() % 3 == 0 ? settings.findText : randomText(rng, 1);
        ASSERT_TRUE(editsAsThePasses(text, start, plan, windows)) << "round " << round;
    }
}

// Matches that the window's end cuts, or whose last character it cuts,
// found whole in the next one; and texts whose window edges fall inside
// characters of every length.
TEST(StreamEdit, WindowEdgesInsideMatchesAndCharacters) {
    const WindowCase cases[] = {
        {"a match over every edge", {"abc", "XY", true, "1000000"}, "abc."},
        {"long s for s, case ignored", {"sas", "-", false, "1000000"}, "\u017Fa\u017F "},
        {"Kelvin sign for k", {"kk", "K", false, "1000000"}, "\u212Ak\u212A"},
        {"dotted I", {"i\u0307", "x", false, "1000000"}, "\u0130i\u0307I"},
        {"a lead byte needle next to its sequence", {"\xE2", "!", true, "1000000"}, "\xE2\x82\xAC\xE2"},
        {"a lead byte needle, case ignored", {"\xE2", "!", false, "1000000"}, "\xE2\x82\xAC\xE2 "},
        {"stray continuation bytes", {"\x80", "?", false, "1000000"}, "\x80\xC3\xA9\x80\x80\x80\x80"},
        {"a continuation byte needle, inside characters and not", {"\xA9", "!", false, "1000000"},
         "\u00E9\u00E9\xA9\xE2\x82\xA9 \xF0\x9F\x98\xA9"},
        {"a truncated sequence before the needle", {"a", "b", false, "1000000"}, "\xF0\x9F\x98" "a"},
        {"CR LF", {"\r\n", "\n", true, "1000000"}, "line\r\n"},
        {"a find text of several lines", {"one\ntwo\n", "1\r\n2", true, "1000000"}, "one\ntwo\nthree\n"},
        {"CR LF lines, case ignored", {"A\r\nb\r\n", "\n", false, "1000000"}, "a\r\nB\r\nab\r\n"},
        {"whole words", {"cat", "dog", false, "1000000", true}, "cat cats _cat cat\u0301 cat."},
        {"preserve case", {"cat", "dog", false, "1000000", false, true}, "Cat CAT cat cAt "},
        {"a limit", {"a", "bb", true, "7"}, "aaa "},
        // Reached in a later window, at each place against its edges as the
        // window sizes go by.
        {"a limit in a later window", {"a", "bb", true, "40"}, "aaa "},
        {"whole words and a limit", {"cat", "dog", false, "9", true}, "cat cats _cat cat\u0301 cat."},
        {"whole words, a refused match right before a match", {"a", "x", true, "1000000", true}, "ba a aa "},
        {"whole words, two-byte characters at the edges", {"\u00E9t\u00E9", "x", false, "1000000", true},
         "\u00E9t\u00E9 \u00C9\u00E9t\u00E9 \u00E9t\u00E9\u00E9."},
        // Made in place, the replacement's last byte would make the stray
        // continuation byte after it the end of a letter before the next match.
        {"in place, word edges on the bytes before", {"ab", "a\xC3", true, "1000000", true}, "ab\x80"},
        {"in place, one byte", {"e", "E", true, "1000000"}, "e\xC3" "e"},
        {"in place, case ignored, preserve case", {"\u00E9", "\u00E8", false, "1000000", false, true},
         "\u00E9\u00C9 "},
    };
    std::vector<std::size_t> windows(80);
    std::iota(windows.begin(), windows.end(), std::size_t{1});  // 1 to 80
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplacePlan plan = planFor(c.settings);
        std::string text;
        while (text.size() < 700) text += c.unit;
        for (std::size_t cut = 0; cut < 9; ++cut)
            ASSERT_TRUE(editsAsThePasses(text.substr(cut), 0, plan, windows)) << "cut " << cut;
    }
}

// More replacements in one window than the sink is told of at once, so
// that a batch ends between adjacent matches, and long unchanged stretches
// between them: the same count and bytes as the passes.
TEST(StreamEdit, ManyReplacementsInAWindow) {
    const WindowCase cases[] = {
        {"same length, word edges on the bytes before", {"ab", "a\xC3", true, "1000000", true}, "ab\x80"},
        {"same length, one byte", {"e", "E", true, "1000000"}, "ee."},
        {"longer", {"e", "ee", false, "1000000"}, "eE."},
        {"shorter, preserve case", {"ab", "c", false, "1000000", false, true}, "AB ab."},
        {"a limit within the second batch", {"e", "E", true, "5000"}, "e."},
    };
    const std::size_t windows[] = {std::size_t{1} << 20, 12289, 65536};
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplacePlan plan = planFor(c.settings);
        std::string text;
        for (int i = 0; i < 10000; ++i) {
            text += c.unit;
            if (i % 4000 == 3999) text += std::string(70000, '-');  // longer than a stretch copied with the rest
        }
        ASSERT_TRUE(editsAsThePasses(text, 0, plan, windows, {1, 2, 4}));
    }
}

ReplaceSettings regexSettings(const char* find, const char* replacement, bool matchCase = true,
                              const char* limit = "1000000", bool wholeWords = false) {
    ReplaceSettings settings{find, replacement, matchCase, limit, wholeWords};
    settings.regex = true;
    return settings;
}

// Which patterns stream: those whose matches have a bounded length, read
// conservatively from the pattern RE2 compiles.
TEST(StreamRegex, LongestMatchOfPatterns) {
    const struct {
        const char* pattern;
        std::optional<std::uint64_t> longest;
    } cases[] = {
        {"e", 4},
        {"abc", 12},
        {"\\bcat\\b", 12},
        {"^a|b$", 4},
        {"(?m)^x\\d{2,5}$", 24},
        {"(w\\w{1,20})s", 88},
        {"(?i)[a-z\\]]{3}|\\x{263A}\\pL", 12},
        {"a?b?" "?(?:cd){2}", 24},
        {"\\Qa*b\\E", 12},
        {"(?P<name>x)(?:)", 4},
        {"x{", 8},  // a literal brace
        {"()*", 0},
        {"a*", std::nullopt},
        {"(?s).*", std::nullopt},
        {"[^x]*", std::nullopt},
        {"\\w+", std::nullopt},
        {"a{2,}", std::nullopt},
        {"(ab|c+)d", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(tressel::stream::regexLongestMatch(c.pattern), c.longest);
    }
    // Unbounded and PCRE2 patterns, and rule lists with a regular
    // expression, are edited in the whole text.
    EXPECT_TRUE(tressel::stream::handles(planFor(regexSettings("e\\d{3}", "x"))));
    // Unbounded matches that stay within their lines stream by lines.
    EXPECT_TRUE(tressel::stream::handles(planFor(regexSettings("e\\d+", "x"))));
    EXPECT_FALSE(tressel::stream::handles(planFor(regexSettings("(?s)a.*", "x"))));
    ReplaceSettings pcre = regexSettings("e\\d{3}", "x");
    pcre.regexEngine = tressel::RegexEngine::Pcre2;
    EXPECT_FALSE(tressel::stream::handles(planFor(pcre)));
}

// Which unbounded patterns stream by lines: those none of whose matches
// can hold a line feed, read conservatively from the pattern RE2 compiles
// (the core's rewriting of '\w', '\S', '[[:alpha:]]' included).
TEST(StreamRegex, PatternsThatStayWithinTheirLines) {
    const struct {
        const char* pattern;
        bool lines;
    } cases[] = {
        {"\\w+", true},
        {"[a-z]+", true},
        {".*", true},
        {"(w\\w+)s", true},
        {"[^\\n]*x", true},
        {"\\S+", true},
        {"(?i)[[:alpha:]]+\\d*", true},
        {"(?m)^a.*$", true},
        {"[^\\n\\r]+|\\t+", true},
        {"(?-s:.)+", true},
        {"(?P<s>a)+", true},
        {"\\x{263A}+\\pL*", true},
        {"(?s).*", false},
        {"(?is:a.)+", false},
        {"[\\s\\S]+", false},
        {"\\s+", false},
        {"[^a]*", false},
        {"\\W+", false},
        {"\\D+", false},
        {"a\\n+", false},
        {"a\\x0A*", false},
        {"a\\x{a}*", false},
        {"[\\x00-\\x7F]+", false},
        {"[\\t-\\r]+", false},
        {"\\C+", false},
        {"\\pC+", false},
        {"\\P{L}+", false},
        {"[[:space:]]+", false},
        {"[[:^alpha:]]+", false},
        {"a\\012+", false},
        {"\\Qa\nb\\E+", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const ReplacePlan plan = planFor(regexSettings(c.pattern, "x"));
        EXPECT_EQ(tressel::stream::regexLineBounded(plan.regex()->enginePattern()), c.lines);
        EXPECT_EQ(tressel::stream::handles(plan), c.lines);
    }
}

// Unbounded patterns streamed by lines, in windows of many sizes and in
// pieces (on the caller, and on workers): as the whole text, empty matches
// and lines longer than the window included.
TEST(StreamRegex, ByLinesAsTheWholeText) {
    const WindowCase cases[] = {
        {"words", regexSettings("\\w+", "<$0>"), "one two\nthree  four\r\nfive\n\n"},
        {"groups in dense matches", regexSettings("(w\\w+)s", "${1}S"), "words wants ws wxs\nwas w\u00E9s "},
        {"the rest of each line", regexSettings(".*", "[$0]"), "ab\ncd\r\n\n\u00E9\n"},
        {"line ends kept", regexSettings("(?m)[a-z]+$", "#"), "ab cd\nef\r\ngh \n"},
        {"empty matches everywhere", regexSettings("x*", "-"), "axxb\nx\n\u732Bx"},
        {"not a line feed", regexSettings("[^\\n]+", "L"), "a\rb\n\nc\r\n"},
        {"word edges", regexSettings("\\b\\w+\\b", "W"), "a_b c.d\ne"},
        {"a limit", regexSettings("[a-z]+", "Z", true, "9"), "ab c\nd "},
        {"a limit and empty matches", regexSettings("b*", "_", true, "13"), "abb\nb"},
        {"no line feed at all", regexSettings("a+", "A"), "aa ba aaa "},
        {"case ignored", regexSettings("(?i)s\\w+", "\\U$0"), "\u017Fab SAB\nsx "},
    };
    std::vector<std::size_t> windows = {1, 2, 3, 5, 8, 13, 64, 100, 333, 4096};
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplacePlan plan = planFor(c.settings);
        ASSERT_TRUE(tressel::stream::handles(plan));
        std::string text;
        while (text.size() < 3000) text += c.unit;
        for (std::size_t cut = 0; cut < 3; ++cut)
            ASSERT_TRUE(editsAsThePasses(text.substr(cut), 0, plan, windows, {1, 2, 3})) << "cut " << cut;
        ASSERT_TRUE(editsAsThePasses("\xEF\xBB\xBF" + text, 3, plan, windows, {1, 3}));
    }
}

// A line longer than a piece's window may grow to, and one longer than the
// window's cap: the edit in pieces hands the rest to the caller, the edit
// on one thread holds the whole line; both as the whole text.
TEST(StreamRegex, LinesLongerThanTheWindowCap) {
    for (const std::size_t length : {tressel::stream::kLineWindowPiece + 1000, tressel::stream::kLineWindowCap + 1000}) {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
        const std::size_t longFrom = text.size();
        while (text.size() < longFrom + length) text += "wa wbs ";
        text += "\nwxs tail ws\n";
        for (int i = 0; i < 20000; ++i) text += "more ws " + std::to_string(i) + "\n";
        const ReplacePlan plan = planFor(regexSettings("(w\\w+)s|\\d+", "${1}S"));
        ASSERT_TRUE(editsAsThePasses(text, 0, plan, std::initializer_list<std::size_t>{65536}, {1, 3}))
            << length;
        // The edit tells when a line outgrew the window's cap.
        struct : tressel::stream::Source {
            std::string_view text;
            std::int64_t read(std::uint64_t offset, char* into, std::size_t n) override {
                if (offset >= text.size()) return 0;
                const std::size_t got = std::min<std::size_t>(n, text.size() - offset);
                std::memcpy(into, text.data() + offset, got);
                return static_cast<std::int64_t>(got);
            }
        } source;
        source.text = text;
        struct : tressel::stream::Sink {
            bool unchanged(std::uint64_t, std::string_view) override { return true; }
            bool replacing(const tressel::stream::Batch&) override { return true; }
        } sink;
        const auto outcome = tressel::stream::edit(source, 0, plan, sink);
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(outcome->longLine, length > tressel::stream::kLineWindowCap);
    }
}

// The matches past the limit are counted with the text before the last
// match as context: '^' and '\\b' do not match again right after it.
TEST(StreamRegex, PastTheLimitWithTheTextBefore) {
    const struct {
        const char* find;
        const char* text;
        std::uint64_t remaining;
    } cases[] = {
        {"^a", "aaa", 0},
        {"\\Aa", "aaa", 0},
        {"\\ba", "aa a", 1},
        {"(?m)^a", "aa\na", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.find);
        const ReplacePlan plan = planFor(regexSettings(c.find, "x", true, "1"));
        std::uint64_t remaining = 99;
        EXPECT_EQ(inMemory(c.text, 0, plan, &remaining).first, 1u);
        EXPECT_EQ(remaining, c.remaining);
        ASSERT_TRUE(editsAsThePasses(c.text, 0, plan, std::vector<std::size_t>{1, 64}));
    }
}

// Regular expressions in windows of many sizes over texts cut at each
// place: anchors, word edges, empty matches, groups and case escapes in the
// template, a limit, Whole Words and line ends, the same count and bytes as
// the passes over the whole text.
TEST(StreamRegex, WindowEdgesAsTheWholeText) {
    const WindowCase cases[] = {
        {"one byte", regexSettings("e", "E"), "eE e."},
        {"groups and a case escape", regexSettings("(w[a-z]{1,6})(s)", "\\U${1}\\E-$2"), "words ws wxs w.s "},
        {"case ignored, title case", regexSettings("(?i)s[a-z]{0,3}", "\\u$0", false), "\u017Fab SAB sx "},
        {"word edges", regexSettings("\\bcat\\b", "dog"), "cat cats _cat cat.cat"},
        {"not a word edge", regexSettings("\\Ba", "-"), "aa ba a"},
        {"line starts and ends", regexSettings("(?m)^a|b$", "#"), "ab\nab\r\nb\na"},
        {"the text's start and end only", regexSettings("^x|\\Ax|y$|y\\z", "!"), "xy\n"},
        {"empty matches", regexSettings("a?", "-"), "ba\u00E9aa"},
        {"empty at line starts", regexSettings("(?m)^", ">"), "l1\nl2\r\n\n"},
        {"empty at word edges", regexSettings("\\b", "|"), "ab c."},
        {"a limit", regexSettings("a", "bb", true, "7"), "aaa "},
        {"a limit in a later window", regexSettings("a{1,2}", "b", true, "40"), "aaa "},
        {"an empty match and a limit", regexSettings("x?" "?", "_", true, "30"), "xyx"},
        {"whole words", regexSettings("[a-z]{2,4}", "W", true, "1000000", true), "ab abcde \u00E9ab ab\u0301 "},
        {"alternatives of other lengths", regexSettings("ab|abcdef", "X"), "abcdefab abcdex"},
        {"invalid UTF-8 and a dot", regexSettings("\\xE9.", "?"), "\u00E9\xFF\xE9\x80\xC3"},
        {"CR LF as a class", regexSettings("\\r?\\n", "\n"), "a\r\nb\n\r"},
    };
    std::vector<std::size_t> windows(60);
    std::iota(windows.begin(), windows.end(), std::size_t{1});
    windows.push_back(4096);
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplacePlan plan = planFor(c.settings);
        ASSERT_TRUE(tressel::stream::handles(plan));
        std::string text;
        while (text.size() < 700) text += c.unit;
        for (std::size_t cut = 0; cut < 7; ++cut)
            ASSERT_TRUE(editsAsThePasses(text.substr(cut), 0, plan, windows)) << "cut " << cut;
        // After a byte-order mark: the subject starts after it.
        ASSERT_TRUE(editsAsThePasses("\xEF\xBB\xBF" + text, 3, plan, windows));
    }
}

// Random patterns of bounded length over random texts, in random windows.
TEST(StreamRegex, RandomPatternsAsTheWholeText) {
    const std::vector<std::string> atoms = {"a", "s", "\\u00E9", ".", "\\w", "\\W", "[a\\x{212A}k]", "\\b",
                                            "\\B", "^", "$", "(?m:^)", "(?m:$)", "\\n", "\\r?\\n", "(a|sa)",
                                            "(?:k|)", "\\d", "\\C", "\\xFF"};
    const std::vector<std::string> quantifiers = {"", "", "", "?", "??", "{0,2}", "{1,3}?", "{2}"};
    const std::vector<std::string> templates = {"", "-", "$0$0", "[${1}]", "\\U$0", "\\u${1}x", "\\L$0\\E!"};
    std::mt19937 rng(20270104);
    const std::size_t windows[] = {1, 7, 19, 64, 100, 333};
    for (int round = 0; round < 1500; ++round) {
        std::string pattern = rng() % 3 == 0 ? "(" : "";
        const std::size_t n = 1 + rng() % 3;
        for (std::size_t i = 0; i < n; ++i) {
            pattern += atoms[rng() % atoms.size()] + quantifiers[rng() % quantifiers.size()];
            if (i == 0 && pattern[0] == '(') pattern += ")";
        }
        if (rng() % 5 == 0) pattern += "|" + atoms[rng() % atoms.size()];
        ReplaceSettings settings = regexSettings(pattern.c_str(), templates[rng() % templates.size()].c_str(),
                                                 rng() % 2 == 0, rng() % 4 == 0 ? "5" : "1000000",
                                                 rng() % 4 == 0);
        settings.anyLineEnd = rng() % 4 == 0;
        auto prepared = ReplacePlan::prepare(settings);
        if (!prepared) continue;
        const ReplacePlan& plan = *prepared;
        if (!tressel::stream::handles(plan)) continue;
        std::string text = round % 5 == 0 ? "\xEF\xBB\xBF" : "";
        const std::size_t start = text.size();
        text += randomText(rng, 20 + rng() % 300);
        ASSERT_TRUE(editsAsThePasses(text, start, plan, windows)) << "round " << round << ": " << pattern;
    }
}

// A file larger than the window, written by the run in windows and in
// memory, and previewed both ways: the same bytes, counts and excerpts.
class StreamRunTest : public ScratchDirTest {
public:
    void TearDown() override {
        tressel::stream::setWindowForTesting(0);
        ScratchDirTest::TearDown();
    }

    // Where the failing cases put their file.
    std::string placed_;
    std::string text_;

    std::string immutable(const std::string&) {
        placed_ = write("immutable.txt", text_);
        return setImmutable(placed_, true);
    }
    // On a file system with room for the file, not for its new content too.
    std::string onFullDisk(const std::string&) {
        if (const std::string why = mountTmpfs("full", "size=160k"); !why.empty()) return why;
        placed_ = write("full/file.txt", text_);
        return {};
    }

    std::string readBack(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StreamRunTest, RunAndPreviewEqualTheWholeTextEdit) {
    struct Case {
        const char* name;
        ReplaceSettings settings;
        std::string text;
    };
    std::string lines;
    std::mt19937 rng(7);
    for (int i = 0; lines.size() < 300000; ++i) {
        lines += "line " + std::to_string(i) + ": the cat sat \u017Fat on a CAT mat";
        if (i % 7 == 0) lines += std::string(150, 'x') + "cat";  // long lines: excerpts cut
        lines += i % 3 == 0 ? "\r\n" : "\n";
    }
    const Case cases[] = {
        {"same length", {"cat", "dog", true, "99999"}, lines},
        {"longer, case ignored", {"sat", "stood", false, "99999"}, lines},
        {"shorter, whole words, a byte-order mark", {"cat", "k", false, "99999", true}, "\xEF\xBB\xBF" + lines},
        {"preserve case, a limit", {"cat", "dog", false, "100", false, true}, lines},
        {"no match", {"zebra", "dog", true, "99"}, lines},
        {"a regular expression, groups and a case escape", regexSettings("(c)(at)\\b", "\\U$1\\E$2", false, "99999"),
         lines},
        {"line starts, a byte-order mark", regexSettings("(?m)^line \\d{1,2}:", "L:", true, "99999"),
         "\xEF\xBB\xBF" + lines},
        {"a regular expression, a limit", regexSettings("\\bs\\w{2}", "S", false, "500"), lines},
        {"a regular expression by lines", regexSettings("c\\w*t", "-", true, "99999"), lines},
        {"a regular expression read whole", regexSettings("c[\\s\\S]*?t", "-", true, "99999"), lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> outputs;
        std::vector<tressel::FilePreview> previews;
        std::vector<std::uint64_t> counts;
        std::vector<std::uint64_t> remaining;
        for (std::size_t window : {std::size_t{0}, std::size_t{4093}, std::size_t{65536}}) {
            tressel::stream::setWindowForTesting(window);  // 0: larger than the file, read whole
            const std::string p = write("file.txt", c.text);
            EditBuffer buffer;
            auto preview = tressel::runPreview({p}, c.settings, buffer);
            ASSERT_TRUE(preview);
            previews.push_back(preview->files.at(0));
            std::atomic<bool> stop{false};
            tressel::BatchProgress progress;
            tressel::BatchOptions options;
            options.progress = &progress;
            options.stop = &stop;
            auto run = tressel::runBatch({p}, c.settings, buffer, {}, options);
            ASSERT_TRUE(run);
            EXPECT_TRUE(run->files.at(0).ok) << run->files.at(0).error;
            counts.push_back(run->files.at(0).replacements);
            remaining.push_back(run->files.at(0).remaining);
            EXPECT_EQ(previews.back().remaining, remaining.back());
            EXPECT_EQ(run->files.at(0).limitReached, remaining.back() > 0);
            outputs.push_back(readBack(p));
            EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        }
        for (std::size_t k = 1; k < outputs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(counts[k], counts[0]);
            EXPECT_EQ(remaining[k], remaining[0]);
            EXPECT_TRUE(outputs[k] == outputs[0]);
            expectSamePreview(previews[0], previews[k]);
        }
    }
}

// Find texts of several lines in a file larger than the default window,
// one match across the window's edge: the run writes what the passes over
// the whole text give, literal (edited in windows) and regular expression
// (read whole) alike.
TEST_F(StreamRunTest, MultiLineFindTextsAcrossTheWindowEdge) {
    const std::size_t edge = tressel::stream::windowSize();
    std::string text;
    while (text.size() + 40 < edge - 4) text += "some line of filler text\r\n";
    text += std::string(edge - 4 - text.size(), 'x');
    text += "\r\nend\r\nline\r\n";  // "\r\nend\r\n" starts 4 bytes before the edge
    for (int i = 0; i < 20000; ++i) text += i % 100 == 0 ? "\r\nend\r\n" : "more text\r\n";
    ASSERT_GT(text.size(), edge + 100000);
    const ReplaceSettings literal{"\r\nend\r\n", "\n[END]\n", true, "99999"};
    ReplaceSettings regex{"\\r\\n(e\\w+)\\r\\n", "\n[\\U$1]\n", true, "99999"};
    regex.regex = true;
    for (const ReplaceSettings& settings : {literal, regex}) {
        SCOPED_TRACE(settings.regex ? "regular expression" : "literal");
        const auto want = inMemory(text, 0, planFor(settings));
        ASSERT_EQ(want.second.compare(edge - 4, 7, "\n[END]\n"), 0);
        ASSERT_GT(want.first, 200u);
        // The default window, and one larger than the file: read whole.
        for (std::size_t window : {std::size_t{0}, text.size() + 1}) {
            SCOPED_TRACE(window);
            tressel::stream::setWindowForTesting(window);
            const std::string p = write("file.txt", text);
            EditBuffer buffer;
            auto run = tressel::runBatch({p}, settings, buffer);
            ASSERT_TRUE(run);
            ASSERT_TRUE(run->files.at(0).ok) << run->files.at(0).error;
            EXPECT_EQ(run->files.at(0).replacements, want.first);
            EXPECT_TRUE(readBack(p) == want.second);
        }
    }
}

// Any line end in files larger than the window, UTF-8 and decoded
// (windows-1252, UTF-16LE): a replacement whose match has no line end takes
// the file's first one, far into the file, and one across lines takes the
// match's; in windows as in memory.
TEST_F(StreamRunTest, AnyLineEndInWindowsAsInMemory) {
    std::string text = "cat " + std::string(200000, 'x') + "\r\n";
    for (int i = 0; i < 3000; ++i) text += i % 3 == 0 ? "one\rtwo cat\r\n" : "one\r\ntwo caf\xE9\n";
    const auto utf16 = [](const std::string& bytes) {
        std::string out = "\xFF\xFE";
        for (char c : bytes) {
            out += c;
            out += '\0';
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string encoding;
    };
    const Case files[] = {
        {"windows-1252", text, "windows-1252"},
        {"UTF-16LE", utf16(text), "UTF-8"},
    };
    ReplaceSettings noBreakInMatch{"cat", "a\nb", true, "99999"};
    ReplaceSettings acrossLines{"one\ntwo", "1\n2\n3", true, "99999"};
    for (ReplaceSettings* s : {&noBreakInMatch, &acrossLines}) s->anyLineEnd = true;
    for (const Case& f : files) {
        for (ReplaceSettings settings : {noBreakInMatch, acrossLines}) {
            settings.encoding = f.encoding;
            SCOPED_TRACE(std::string(f.name) + ", " + settings.findText);
            std::vector<std::string> outputs;
            for (std::size_t window : {std::size_t{0}, std::size_t{4093}, std::size_t{65536}}) {
                tressel::stream::setWindowForTesting(window);
                const std::string p = write("file.txt", f.bytes);
                EditBuffer buffer;
                auto run = tressel::runBatch({p}, settings, buffer);
                ASSERT_TRUE(run);
                ASSERT_TRUE(run->files.at(0).ok) << run->files.at(0).error;
                EXPECT_EQ(run->files.at(0).replacements, settings.findText == "cat" ? 1001u : 3000u);
                outputs.push_back(readBack(p));
            }
            EXPECT_TRUE(outputs[1] == outputs[0]);
            EXPECT_TRUE(outputs[2] == outputs[0]);
            const std::string first = settings.findText == "cat" ? "a\r\nb x" : "1\r2\r3 cat";
            const std::string shown = f.encoding == "UTF-8" ? utf16(first).substr(2) : first;
            EXPECT_NE(outputs[0].find(shown), std::string::npos);
        }
    }
}

// A stop between windows leaves the file as it was and no temporary file;
// a file that may not be written, and a disk that fills up, give the
// reasons of a file edited in memory, and no temporary file either.
TEST_F(StreamRunTest, StopsAndFailuresLeaveTheFileAndNoTemporaryFile) {
    tressel::stream::setWindowForTesting(4096);
    std::string text;
    while (text.size() < 100000) text += "a cat and another cat\n";
    text_ = text;
    const ReplaceSettings longer{"cat", "kitten", true, "99999"};
    {
        const std::string p = write("file.txt", text);
        std::atomic<bool> stop{false};
        tressel::BatchOptions options;
        options.stop = &stop;
        EditBuffer buffer;
        // Set once the entry has begun: seen between windows.
        auto run = tressel::runBatch({p}, longer, buffer, [&](const tressel::ProgressEvent&) { stop = true; }, options);
        ASSERT_TRUE(run);
        EXPECT_TRUE(run->files.at(0).stopped);
        EXPECT_TRUE(readBack(p) == text);
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }

    struct Case {
        const char* name;
        std::string (StreamRunTest::*setUp)(const std::string& p);
        const char* reason;
    };
    const Case cases[] = {
        {"immutable", &StreamRunTest::immutable, "no permission to write the file: "},
        {"disk full", &StreamRunTest::onFullDisk, "cannot write the new content: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string p = path("file.txt");
        if (const std::string why = (this->*c.setUp)(p); !why.empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << why << "\n";
            continue;
        }
        for (std::size_t window : {std::size_t{0}, std::size_t{4096}}) {
            tressel::stream::setWindowForTesting(window);
            p = placed_;
            EditBuffer buffer;
            auto run = tressel::runBatch({p}, longer, buffer);
            ASSERT_TRUE(run);
            EXPECT_FALSE(run->files.at(0).ok);
            EXPECT_EQ(run->files.at(0).error.rfind(c.reason, 0), 0u) << run->files.at(0).error;
            EXPECT_TRUE(readBack(p) == text);
            EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        }
    }
}
}  // namespace
