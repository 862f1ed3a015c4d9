// SPDX-License-Identifier: Apache-2.0
// Rule lists applied in one pass: the passes over a text in memory, the edit
// in windows against them, the rule named in the preview, one run with one
// undo, the refusals and the warnings.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "stream/stream_edit.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/journal.h"
#include "tressel/preview.h"
#include "tressel/replace.h"
#include "tressel/rules.h"
#include "utf8_locale.h"

namespace {

using tressel::EditBuffer;
using tressel::ReplacePlan;
using tressel::ReplaceSettings;
using tressel::Rule;

// A rule from its texts and rules-file flags (i, w, p, r).
Rule rule(std::string find, std::string replacement, std::string_view flags = "") {
    // Flags are looked up one by one, so their order in the string does not matter. The letter i
    // turns matchCase off, while w, p and r turn their setting on. With no flags the rule is a
    // literal one that matches case. The enabled field is left as Rule sets it, so a test that
    // wants a disabled rule clears it afterwards.
    Rule r;
    r.findText = std::move(find);
    r.replacement = std::move(replacement);
    r.matchCase = flags.find('i') == std::string_view::npos;
    r.wholeWords = flags.find('w') != std::string_view::npos;
    r.preserveCase = flags.find('p') != std::string_view::npos;
    r.regex = flags.find('r') != std::string_view::npos;
    return r;
}

// The limit goes in as text because ReplacePlan::prepare() reads it that way and refuses a bad one
// itself, as the refusal test shows with "0". The default of 99 is above the number of
// replacements in the cases that leave it out, so it cuts none of them short.
ReplaceSettings settingsOf(std::vector<Rule> rules, std::string limit = "99") {
    ReplaceSettings s;
    s.rules = std::move(rules);
    s.passLimitText = std::move(limit);
    return s;
}

// The passes over `text` in memory: the count, the new text and each
// replacement's rule, in order.
struct Passes {
    std::uint64_t count = 0;
    std::string text;
    std::vector<std::size_t> rules;
    // What the limit left unreplaced. It stays 0 until runReplacePasses() writes to it.
    std::uint64_t remaining = 0;
};

// Runs the plan over an EditBuffer holding the text and returns what the other tests use as the
// reference result. The observer collects the rules while the passes run, and the text is read
// back only once they are done.
Passes inMemory(const std::string& text, const ReplacePlan& plan, std::size_t start = 0) {
    struct Rules final : tressel::ReplaceObserver {
        std::vector<std::size_t> seen;
        void replacing(const EditBuffer&, EditBuffer::Pos, EditBuffer::Pos, std::string_view) override {
            // This names the member inherited from ReplaceObserver, not the helper function rule()
            // above, because class scope is searched first. The value is taken at the moment of
            // the call, so it has to be the rule of the replacement being announced.
            seen.push_back(rule);
        }
    } observer;
    EditBuffer buffer;
    buffer.setText(text);
    buffer.setCaret(static_cast<EditBuffer::Pos>(start));
    Passes p;
    p.count = tressel::runReplacePasses(buffer, plan, nullptr, &observer, &p.remaining);
    p.text = buffer.getText();
    p.rules = observer.seen;
    return p;
}

// Filled by position in the braces of cases(), so the order of the fields matters. The limit comes
// last with a default, which lets a case leave it out.
struct Case {
    const char* what;
    std::vector<Rule> rules;
    std::string text;
    std::string want;
    // Indexes count disabled rules too. The size of this list also serves as the expected number
    // of replacements, so the two cannot disagree.
    std::vector<std::size_t> wantRules;  // each replacement's rule, by its index in the list
    std::string limit = "99";
};

// Built on the first call and shared by the test of the passes and the test of the windows, so
// both are held to the same expectations. A case added here is checked by both, provided the
// windowed edit takes its plan.
const std::vector<Case>& cases() {
    static const std::vector<Case> c = [] {
        Rule off = rule("the", "XXX");
        off.enabled = false;
        // Two cases show how empty matches count. With b listed before x*, "abc" gives "-aBc-": at
        // b the literal wins, and no empty match follows directly after it. With x* listed first
        // the result is "-a-Bc-": the empty match before b consumes nothing, so the literal still
        // applies at the same place, giving rules 0, 0, 1, 0.
        std::vector<Case> v = {
            {"swap", {rule("cat", "dog"), rule("dog", "cat")}, "cat dog cat", "dog cat dog", {0, 1, 0}},
            {"no rescan of a replacement", {rule("a", "b"), rule("b", "c")}, "aab", "bbc", {0, 0, 1}},
            {"a replacement holding its own find text", {rule("a", "aa"), rule("aa", "x")}, "aaa", "aaaaaa",
             {0, 0, 0}},
            {"leftmost wins over listed first", {rule("bc", "1"), rule("ab", "2")}, "abc", "2c", {1}},
            {"at one start the rule listed first", {rule("ab", "1"), rule("abc", "2")}, "abcd", "1cd", {0}},
            {"at one start the rule listed first, longer first", {rule("abc", "2"), rule("ab", "1")}, "abcd ab",
             "2d 1", {0, 1}},
            {"matches never overlap", {rule("aba", "x"), rule("ab", "y")}, "ababa", "xba", {0}},
            {"per-rule ignore case", {rule("CAT", "dog", "i"), rule("Dog", "cat")}, "Cat cAT dog Dog",
             "dog dog dog cat", {0, 0, 1}},
            {"per-rule whole words", {rule("cat", "dog", "w"), rule("cat", "X")}, "cat cats", "dog Xs", {0, 1}},
            {"a refused word leaves the place to the next rule", {rule("at", "1", "w"), rule("a", "2")}, "cat at",
             "c2t 1", {1, 0}},
            {"per-rule preserve case", {rule("cat", "dog", "ip"), rule("bird", "fish", "i")}, "Cat CAT BIRD",
             "Dog DOG fish", {0, 0, 1}},
            {"a regular expression among literals", {rule("c(a)t", "<$1>", "r"), rule("dog", "cat")},
             "cat dog cut", "<a> cat cut", {0, 1}},
            {"an empty regular-expression match after a literal", {rule("b", "B"), rule("x*", "-", "r")}, "abc",
             "-aBc-", {1, 0, 1}},
            {"an empty regular-expression match listed first", {rule("x*", "-", "r"), rule("b", "B")}, "abc",
             "-a-Bc-", {0, 0, 1, 0}},
            {"a literal after a regular expression at one start", {rule("[0-9]+", "N", "r"), rule("12", "twelve")},
             "a12", "aN", {0}},
            {"the limit counts every rule", {rule("a", "1"), rule("b", "2")}, "ababab", "12121b", {0, 1, 0, 1, 0},
             "5"},
            {"disabled rules are not applied", {off, rule("cat", "dog")}, "the cat", "the dog", {1}},
            {"short and long find texts together", {rule("x", "1"), rule("hello", "2"), rule("he", "3")},
             "hello hex x", "2 31 1", {1, 2, 0, 0}},
            {"word edges of UTF-8 text", {rule("caf\u00E9", "tea", "w"), rule("\u00E9", "e")},
             "caf\u00E9 caf\u00E9s \u00E9", "tea cafes e", {0, 1, 1}},
        };
        return v;
    }();
    return c;
}

TEST(RuleListTest, AppliesTheListInOnePass) {
    // One plan per case, checked for text, count and order of rules. The rules matter as well as
    // the text, since two rules could produce the same output and hide a wrong choice between
    // them.
    for (const Case& c : cases()) {
        auto plan = ReplacePlan::prepare(settingsOf(c.rules, c.limit));
        ASSERT_TRUE(plan) << c.what << ": " << plan.error().message;
        const Passes got = inMemory(c.text, *plan);
        EXPECT_EQ(got.text, c.want) << c.what;
        EXPECT_EQ(got.count, c.wantRules.size()) << c.what;
        EXPECT_EQ(got.rules, c.wantRules) << c.what;
    }
}

// The shared limit: what it stopped is counted over every rule.
TEST(RuleListTest, CountsWhatTheLimitStopped) {
    auto plan = ReplacePlan::prepare(settingsOf({rule("a", "1"), rule("b", "2")}, "2"));
    ASSERT_TRUE(plan);
    const Passes got = inMemory("abab b", *plan);
    EXPECT_EQ(got.text, "12ab b");
    // The limit is spent on the first a and the first b, giving "12". The a, b and b still to come
    // in "ab b" are the 3 counted here, over both rules.
    EXPECT_EQ(got.remaining, 3u);
}

// A list of one enabled rule is that rule alone, and names it.
TEST(RuleListTest, OneEnabledRuleIsASingleSearch) {
    Rule off = rule("x", "y");
    off.enabled = false;
    auto plan = ReplacePlan::prepare(settingsOf({off, rule("Cat", "dog", "ip")}));
    ASSERT_TRUE(plan);
    // With one rule enabled the plan carries no rule set. The observer must still report index 1,
    // the rule's place in the whole list, and not 0, its place among the enabled ones.
    EXPECT_EQ(plan->ruleSet(), nullptr);
    const Passes got = inMemory("x cat CAT", *plan);
    EXPECT_EQ(got.text, "x dog DOG");
    EXPECT_EQ(got.rules, (std::vector<std::size_t>{1, 1}));
}

// The edit in windows gives what the passes over the whole text give, for
// every case above that it takes, and for random literal lists.
TEST(RuleListTest, WindowsEditAsThePassesDo) {
    for (const Case& c : cases()) {
        auto plan = ReplacePlan::prepare(settingsOf(c.rules, c.limit));
        ASSERT_TRUE(plan);
        // A plan the windowed edit does not take is passed over, not failed.
        if (!tressel::stream::handles(*plan)) continue;
        // A window of 1 is shorter than many of the find texts, so matches have to be found across
        // window edges. A window of 64 is longer than every text in the cases and holds each of
        // them whole.
        for (std::size_t window : {1, 5, 16, 64}) {
            std::uint64_t remaining = 0;
            const auto [n, text] = tressel::stream::editText(c.text, 0, *plan, window, &remaining);
            EXPECT_EQ(text, c.want) << c.what << ", window " << window;
            EXPECT_EQ(n, c.wantRules.size()) << c.what << ", window " << window;
        }
    }
    // Chosen to make folding and word edges hard. U+212A, the Kelvin sign, folds to k but takes
    // three bytes against one, so a match can differ in length from its find text. The lone \xC3
    // is the first byte of a two-byte character and leaves broken UTF-8 unless a fitting byte
    // follows. "ab" beside "a" and "b" makes rules compete for one start.
    const std::vector<std::string> pieces = {"a", "b", "A", "\u00E9", "\u00C9", "\u212A", "k", " ", "ab", "\xC3",
                                             "\u03A3", "\u03C3", "_", "\r\n"};
    // The fixed seed makes the generator draw the same numbers in each run, so the round in a
    // failure message can be reached again with the same build.
    std::mt19937 rng(7);
    const auto randomText = [&](std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
        return s;
    };
    // No r here, so these lists are all literal, and p appears only together with i.
    const char* const flags[] = {"", "i", "w", "iw", "ip", "iwp"};
    for (int round = 0; round < 400; ++round) {
        std::vector<Rule> rules;
        // From 2 to 7 rules. Their find texts have 1 to 3 pieces and so are not empty, while a
        // replacement has 0 to 2 pieces and may delete the match.
        const std::size_t count = 2 + rng() % 6;
        for (std::size_t k = 0; k < count; ++k)
            rules.push_back(rule(randomText(1 + rng() % 3), randomText(rng() % 3), flags[rng() % std::size(flags)]));
        // A limit from 1 to 40 against texts of up to 299 pieces stops some rounds early, which
        // gives the comparison of remaining something to check.
        auto plan = ReplacePlan::prepare(settingsOf(rules, std::to_string(1 + rng() % 40)));
        if (!plan) continue;
        const std::string text = randomText(rng() % 300);
        const Passes want = inMemory(text, *plan);
        for (std::size_t window : {1, 9, 40}) {
            std::uint64_t remaining = 0;
            const auto [n, edited] = tressel::stream::editText(text, 0, *plan, window, &remaining);
            ASSERT_EQ(edited, want.text) << "round " << round << ", window " << window;
            ASSERT_EQ(n, want.count) << "round " << round;
            ASSERT_EQ(remaining, want.remaining) << "round " << round;
        }
    }
}

// Many literal rules that match case, all of 4 bytes or more (the scan that
// skips ahead) and with shorter ones among them (the scan of every byte),
// against the plain rule: at each byte, the first rule whose text is there.
TEST(RuleListTest, ManyLiteralRulesAsAPlainScan) {
    std::mt19937 rng(11);
    // With three letters, short words recur often in the text and many rules begin alike, so the
    // choice among rules at one start is exercised all the time.
    const auto word = [&](std::size_t n) {
        std::string w;
        for (std::size_t i = 0; i < n; ++i) w += "abc"[rng() % 3];
        return w;
    };
    for (int round = 0; round < 60; ++round) {
        // Even rounds draw find texts of 4 to 9 bytes, odd rounds of 1 to 6, so the rounds
        // alternate between the two scans.
        const std::size_t shortest = round % 2 == 0 ? 4 : 1;
        std::vector<Rule> rules;
        for (int k = 0; k < 150; ++k)
            rules.push_back(rule(word(shortest + rng() % 6), "<" + std::to_string(k) + ">"));
        const std::string text = word(2000);
        // The expected text, built by the slow search. Each replacement is the rule's number in
        // angle brackets, so a wrong winner shows in the text even where both rules match the same
        // length.
        std::string want;
        for (std::size_t p = 0; p < text.size();) {
            bool found = false;
            for (const Rule& r : rules) {
                // compare() cuts its range at the end of the text, so a find text reaching past
                // the end compares unequal and needs no bounds check. The search stops at the
                // first hit because list order decides, not length.
                if (text.compare(p, r.findText.size(), r.findText) == 0) {
                    want += r.replacement;
                    p += r.findText.size();
                    found = true;
                    break;
                }
            }
            if (!found) want += text[p++];
        }
        auto plan = ReplacePlan::prepare(settingsOf(rules, std::to_string(tressel::kUnlimited)));
        ASSERT_TRUE(plan);
        EXPECT_EQ(inMemory(text, *plan).text, want) << "round " << round;
        EXPECT_EQ(tressel::stream::editText(text, 0, *plan, 64).second, want) << "round " << round;
    }
}

TEST(RuleListTest, RefusesARuleNamingIt) {
    struct Refusal {
        std::vector<Rule> rules;
        std::size_t rule;
        tressel::ErrorCode code;
    };
    // Each list also holds valid rules, so the index shows that the error points at the offending
    // one. In the second list, "(a)" has one group and "$2" asks for another, so rule 2 is named.
    const Refusal refusals[] = {
        {{rule("a", "b"), rule("(", "x", "r")}, 1, tressel::ErrorCode::RegexInvalid},
        {{rule("a", "b"), rule("c", "d"), rule("(a)", "$2", "r")}, 2, tressel::ErrorCode::ReplacementUnknownGroup},
        {{rule("", "b"), rule("a", "b")}, 0, tressel::ErrorCode::FindEmpty},
        {{rule("a", "b"), rule("a", "\\q", "r")}, 1, tressel::ErrorCode::ReplacementBadEscape},
    };
    for (const Refusal& r : refusals) {
        auto plan = ReplacePlan::prepare(settingsOf(r.rules));
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().code, r.code) << plan.error().message;
        EXPECT_EQ(plan.error().rule, r.rule) << plan.error().message;
    }
    // The limit is the list's, and refused as such.
    auto limit = ReplacePlan::prepare(settingsOf({rule("a", "b"), rule("c", "d")}, "0"));
    ASSERT_FALSE(limit);
    EXPECT_EQ(limit.error().code, tressel::ErrorCode::LimitBelowOne);
    EXPECT_FALSE(limit.error().rule);
}

TEST(RuleListTest, WarnsOfRulesThatCanNeverWin) {
    Rule lined = rule("cat", "x");
    lined.sourceLine = 7;
    Rule shadowed = rule("cat", "y");
    shadowed.sourceLine = 9;
    Rule off = rule("do", "z");
    off.enabled = false;
    struct W {
        const char* what;
        std::vector<Rule> rules;
        std::vector<std::pair<std::size_t, std::size_t>> want;  // rule, shadowed by
    };
    // Listed first, "ca" wins wherever "cat" would start, so "cat" never applies. With whole words
    // that fails: "ca" is refused inside the word "cat", which leaves it to the second rule. In
    // the last case the disabled "do" at index 0 shadows nothing, so the rule at index 3 is
    // reported against index 2.
    const W cases[] = {
        {"same text", {rule("cat", "x"), rule("cat", "y")}, {{1, 0}}},
        {"a prefix", {rule("ca", "x"), rule("cat", "y")}, {{1, 0}}},
        {"a longer one first is fine", {rule("cat", "x"), rule("ca", "y")}, {}},
        {"other modes", {rule("ca", "x", "i"), rule("cat", "y")}, {}},
        {"preserve case does not change matching", {rule("ca", "x", "i"), rule("cat", "y", "ip")}, {{1, 0}}},
        {"whole words: only the same text", {rule("ca", "x", "w"), rule("cat", "y", "w"), rule("ca", "z", "w")},
         {{2, 0}}},
        {"regular expressions: only the same text", {rule("a.", "x", "r"), rule("a.b", "y", "r"),
                                                      rule("a.", "z", "r")}, {{2, 0}}},
        {"disabled rules neither", {off, rule("dog", "y"), rule("do", "q"), rule("do", "w")}, {{3, 2}}},
    };
    for (const W& c : cases) {
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const tressel::RuleWarning& w : tressel::ruleWarnings(c.rules)) got.emplace_back(w.rule, w.shadowedBy);
        EXPECT_EQ(got, c.want) << c.what;
    }
    // Both rules have a sourceLine, so the message names lines. The check further down leaves it
    // unset, and indexes 1 and 0 then appear as rules 2 and 1, counted from one.
    const auto named = tressel::ruleWarnings({lined, shadowed});
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].message,
              "the rule on line 9 never applies: the rule on line 7, listed before it, finds the same text first.");
    EXPECT_EQ(tressel::ruleWarnings({rule("ca", "x"), rule("cat", "y")})[0].message,
              "rule 2 never applies: rule 1, listed before it, finds the start of its text first.");
}

class RuleListFileTest : public tressel::testing::ScratchDirTest {};

// The preview names each match's rule, in memory and in windows, and the run
// makes what it showed: one run in the journal, with the rules, one undo.
TEST_F(RuleListFileTest, PreviewRunAndUndo) {
    // Put first in the list so that the indexes expected below start at 1. An index counted over
    // enabled rules alone would be off by one.
    Rule off = rule("zzz", "never");
    off.enabled = false;
    const ReplaceSettings settings = settingsOf({off, rule("cat", "dog"), rule("dog", "cat"), rule("b+", "B", "r")},
                                                std::to_string(tressel::kUnlimited));
    auto literalOnly = settings;
    // Drops the regular expression, the last rule, without moving the indexes of the others.
    literalOnly.rules.pop_back();
    const std::string small = "cat dog bb\n";
    std::string large;
    // 2000 repeats of 13 bytes make 26000 bytes, well over the window of 4096 set below. Each
    // repeat holds one cat and one dog, hence the 4000 replacements expected.
    for (int i = 0; i < 2000; ++i) large += "cat and dog, ";
    const std::string a = write("a.txt", small);
    const std::string b = write("b.txt", large);

    tressel::stream::setWindowForTesting(4096);  // b.txt is edited in windows with the literal list
    EditBuffer buffer;
    tressel::PreviewOptions options;
    auto preview = tressel::runPreview({b}, literalOnly, buffer, options);
    ASSERT_TRUE(preview) << preview.error().message;
    ASSERT_FALSE(preview->files[0].matches.empty());
    EXPECT_EQ(preview->files[0].replacements, 4000u);
    EXPECT_EQ(preview->files[0].matches[0].rule, 1u);
    EXPECT_EQ(preview->files[0].matches[1].rule, 2u);
    EXPECT_EQ(preview->files[0].matches[1].length, 3u);

    preview = tressel::runPreview({a}, settings, buffer, options);
    ASSERT_TRUE(preview) << preview.error().message;
    std::vector<std::size_t> rules;
    for (const tressel::PreviewMatch& m : preview->files[0].matches) rules.push_back(m.rule);
    EXPECT_EQ(rules, (std::vector<std::size_t>{1, 2, 3}));
    // "bb" is a single match of b+, two bytes long.
    EXPECT_EQ(preview->files[0].matches[2].length, 2u);

    tressel::Journal journal(path("store"));
    tressel::BatchOptions run;
    run.journal = &journal;
    auto report = tressel::runBatch({a, b}, literalOnly, buffer, {}, run);
    // Reset before the result is asserted, because a failing ASSERT returns from the test and
    // would skip it.
    tressel::stream::setWindowForTesting(0);
    ASSERT_TRUE(report) << report.error().message;
    // Two replacements in a.txt and 4000 in b.txt. The "bb" stays, as the literal list has no rule
    // for it.
    EXPECT_EQ(report->replacementCount(), 4002u);
    EXPECT_EQ(tressel::testing::readFile(a), "dog cat bb\n");
    std::string swapped;
    for (int i = 0; i < 2000; ++i) swapped += "dog and cat, ";
    // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
    EXPECT_TRUE(tressel::testing::readFile(b) == swapped);

    const auto history = journal.history();
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    // The journal entry holds the whole list, the disabled rule included.
    EXPECT_EQ((*history)[0].rules, literalOnly.rules);
    const auto undone = journal.undoLast();
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(undone->restoredCount(), 2u);
    EXPECT_EQ(tressel::testing::readFile(a), small);
    EXPECT_TRUE(tressel::testing::readFile(b) == large);
}

}  // namespace
