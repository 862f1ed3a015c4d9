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
#include "../../core/src/matcher_impl.h"

using namespace std::string_literals;

namespace {

using tressel::EditBuffer;
using tressel::kUnlimited;
using tressel::Matcher;
using tressel::ReplacePlan;
using tressel::ReplaceSettings;

// Case mapping follows the environment's locale, read when the first Matcher
// is made: pin it so that results do not depend on where the tests run.
class Utf8Locale : public ::testing::Environment {
public:
    void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }
};
const ::testing::Environment* const kLocale = ::testing::AddGlobalTestEnvironment(new Utf8Locale);

struct Outcome {
    std::string text;
    std::uint64_t count = 0;
};

Outcome replaceIn(const std::string& text, const std::string& find, const std::string& replacement,
                  bool matchCase, const std::string& limit = "99")
{
    EditBuffer b;
    b.setText(text);
    b.setCaret(0);
    auto r = tressel::runReplacePasses(b, ReplaceSettings{find, replacement, matchCase, limit});
    EXPECT_TRUE(r.ok()) << r.error().message;
    return {b.getText(), r.ok() ? *r : 0};
}

// Runs a test once with each search the matcher has (the vectorised
// filters this processor allows, SSE2 alone, none, and the hand-over to the
// worst-case-linear search), so that every machine covers them all.
using tressel::matcher_detail::Searches;
class EverySearch : public ::testing::TestWithParam<Searches> {
protected:
    void SetUp() override { tressel::matcher_detail::useSearchesForTesting(GetParam()); }
    void TearDown() override { tressel::matcher_detail::useSearchesForTesting(Searches::Best); }
};

std::string searchName(const ::testing::TestParamInfo<Searches>& info)
{
    switch (info.param) {
    case Searches::Best:
        return "Best";
    case Searches::Sse2Only:
        return "Sse2Only";
    case Searches::PlainOnly:
        return "PlainOnly";
    case Searches::EagerFallback:
        return "EagerFallback";
    }
    return "Unknown";
}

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaceIn(c.text, c.find, c.replacement, false).text, c.want);
    }
}

// With case matching, bytes are compared exactly, inside characters too.
TEST(ReplacePasses, CaseMattersComparesBytes)
{
    EXPECT_EQ(replaceIn("\u00E9\xA9", "\xA9", "!", true).text, "\xC3!!");
    EXPECT_EQ(replaceIn("Caf\u00E9 caf\u00C9", "caf\u00C9", "x", true).text, "Caf\u00E9 x");
}

// Far past 16-bit positions and counts.
TEST(ReplacePasses, ManyReplacementsInALongText)
{
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "ab";
    const Outcome o = replaceIn(text, "b", "cd", true, "99999999");
    EXPECT_EQ(o.count, 50000u);
    ASSERT_EQ(o.text.size(), 150000u);
    EXPECT_EQ(o.text.substr(o.text.size() - 6), "acdacd");

    const Outcome limited = replaceIn(text, "A", "", false, "40000");
    EXPECT_EQ(limited.count, 40000u);
    EXPECT_EQ(limited.text, std::string(40000, 'b') + text.substr(80000));
}

// The passes continue from where the caret stands and leave it after the last
// inserted text.
TEST(ReplacePasses, StartsAtTheCaret)
{
    EditBuffer b;
    b.setText("cat cat cat");
    b.setCaret(1);
    auto plan = ReplacePlan::prepare({"cat", "dog", true, "99"});
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(tressel::runReplacePasses(b, *plan), 2u);
    EXPECT_EQ(b.getText(), "cat dog dog");
    EXPECT_EQ(b.caretPosition(), 11);

    EXPECT_EQ(tressel::runReplacePasses(b, *plan), 0u);
    EXPECT_EQ(b.caretPosition(), 11);
}

// The observer sees every replacement before it is made, with the match
// selected at the caret; replaying what it saw on the loaded text gives the
// passes' result, also where a match's length differs from the needle's.
TEST(ReplacePasses, ObserverSeesEachReplacementBeforeItIsMade)
{
    struct Seen {
        EditBuffer::Pos pos, length;
        std::string matched, replacement;
    };
    struct Recorder : tressel::ReplaceObserver {
        std::vector<Seen> seen;
        void replacing(const EditBuffer& b, EditBuffer::Pos pos, EditBuffer::Pos length,
                       std::string_view replacement) override
        {
            EXPECT_EQ(b.caretPosition(), pos);
            EXPECT_EQ(b.selectionLength(), length);
            seen.push_back({pos, length, std::string(b.textAfterCaret().substr(0, length)), std::string(replacement)});
        }
    };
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
    const std::string needle = std::string(40, 'a') + "b";
    const std::string text = std::string(20000, 'a') + "b" + std::string(20000, 'a') + "b";
    Outcome o = replaceIn(text, needle, "X", true, "99");
    EXPECT_EQ(o.count, 2u);
    EXPECT_EQ(o.text, std::string(19960, 'a') + "X" + std::string(19960, 'a') + "X");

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
    EXPECT_EQ(plan->matcher().needle(), "Cat");
    EXPECT_FALSE(plan->matcher().matchCase());
    EXPECT_EQ(plan->replacement(), "dog");
    EXPECT_EQ(plan->limit(), 3u);
}

// Refused settings leave the buffer exactly as it was.
TEST(ReplacePasses, RefusedSettingsChangeNothing)
{
    const ReplaceSettings refused[] = {
        {"", "x", true, "99"},
        {"a", "x", true, "ten"},
        {"a", "x", true, ""},
        {"a", "x", false, "0"},
    };
    for (const ReplaceSettings& s : refused) {
        SCOPED_TRACE(s.findText + " / " + s.passLimitText);
        EditBuffer b;
        b.setText("banana");
        b.setCaret(0);
        auto r = tressel::runReplacePasses(b, s);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(b.getText(), "banana");
        EXPECT_EQ(b.caretPosition(), 0);
    }
}

// ---------------------------------------------------------------------------
// A plain model of the rules, to compare with on random inputs. It decodes by
// the textbook bit layout of UTF-8, compares by folding each character with
// the C library, and tries every start one by one.

locale_t modelLocale()
{
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

struct ModelChar {
    long value;  // a code point, or -1 - byte for a byte outside valid UTF-8
    std::size_t length;
};

ModelChar modelDecode(const std::string& s, std::size_t i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    const ModelChar invalid{-1 - static_cast<long>(b), 1};
    std::size_t length;
    long cp;
    if (b < 0x80)
        return {b, 1};
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        cp = b & 0x07;
    } else {
        return invalid;
    }
    if (i + length > s.size())
        return invalid;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return invalid;
        cp = (cp << 6) | (c & 0x3F);
    }
    const long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return invalid;
    return {cp, length};
}

long modelFold(long c)
{
    if (c < 0)
        return c;
    return static_cast<long>(towlower_l(towupper_l(static_cast<wint_t>(c), modelLocale()), modelLocale()));
}

// The first occurrence starting at or after `from`, which counts as the start
// of a character.
std::optional<std::pair<std::size_t, std::size_t>> modelFind(const std::string& text, std::size_t from,
                                                              const std::string& needle, bool matchCase)
{
    if (matchCase) {
        for (std::size_t p = from; p + needle.size() <= text.size(); ++p)
            if (text.compare(p, needle.size(), needle) == 0)
                return std::make_pair(p, needle.size());
        return std::nullopt;
    }
    std::vector<long> want;
    for (std::size_t i = 0; i < needle.size();) {
        const ModelChar c = modelDecode(needle, i);
        want.push_back(modelFold(c.value));
        i += c.length;
    }
    for (std::size_t p = from; p < text.size(); p += modelDecode(text, p).length) {
        std::size_t q = p;
        std::size_t k = 0;
        while (k < want.size() && q < text.size()) {
            const ModelChar c = modelDecode(text, q);
            if (modelFold(c.value) != want[k])
                break;
            q += c.length;
            ++k;
        }
        if (k == want.size())
            return std::make_pair(p, q - p);
    }
    return std::nullopt;
}

Outcome modelReplace(std::string text, const std::string& needle, const std::string& replacement, bool matchCase,
                     std::uint64_t limit)
{
    Outcome o;
    std::size_t from = 0;
    while (o.count < limit) {
        const auto m = modelFind(text, from, needle, matchCase);
        if (!m)
            break;
        text = text.substr(0, m->first) + replacement + text.substr(m->first + m->second);
        from = m->first + replacement.size();
        ++o.count;
    }
    o.text = text;
    return o;
}

// Pieces that random texts are made of: letters in both cases, letters whose
// variants differ in length, lone and invalid bytes, NUL, line ends.
const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> p = {
        "a", "A", "b", "B", "s", "S", "\u017F", "k", "K", "\u212A", "i", "I", "\u0130", "\u0131",
        "\u00E9", "\u00C9", "\u03C3", "\u03C2", "\u03A3", "\u00DF", "\0"s, "\xFF", "\xC3", "\xA9",
        "\xE2\x84", "\r", "\n", " ",
    };
    return p;
}

std::string randomText(std::mt19937& rng, const std::vector<std::string>& alphabet, std::size_t maxPieces)
{
    std::string s;
    const std::size_t n = rng() % (maxPieces + 1);
    for (std::size_t i = 0; i < n; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

// A small random alphabet drawn from pieces(), so that matches are frequent.
std::vector<std::string> randomAlphabet(std::mt19937& rng)
{
    std::vector<std::string> a;
    const std::size_t n = 2 + rng() % 5;
    for (std::size_t i = 0; i < n; ++i)
        a.push_back(pieces()[rng() % pieces().size()]);
    return a;
}

TEST_P(EverySearch, PassesAgreeWithAPlainModel)
{
    std::mt19937 rng(20240611);
    const char* const limits[] = {"1", "2", "3", "5.5", "99"};
    const std::uint64_t limitValues[] = {1, 2, 3, 6, 99};
    for (int round = 0; round < 6000; ++round) {
        const std::vector<std::string> alphabet = randomAlphabet(rng);
        const std::string text = randomText(rng, alphabet, round % 10 == 0 ? 300 : 40);
        std::string needle;
        while (needle.empty())
            needle = randomText(rng, alphabet, 3);
        const std::string replacement = randomText(rng, alphabet, 3);
        const bool matchCase = rng() % 2 == 0;
        const std::size_t li = rng() % 5;

        const Outcome want = modelReplace(text, needle, replacement, matchCase, limitValues[li]);
        const Outcome got = replaceIn(text, needle, replacement, matchCase, limits[li]);
        ASSERT_EQ(got.text, want.text) << "round " << round;
        ASSERT_EQ(got.count, want.count) << "round " << round;
    }
}

// The Matcher's first occurrence in text from `from` on is the model's.
void expectAgreesWithModel(const Matcher& m, const std::string& text, std::size_t from, int round)
{
    const auto want = modelFind(text, from, m.needle(), m.matchCase());
    const auto got = m.find(std::string_view(text).substr(from));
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
        while (needle.empty())
            needle = randomText(rng, alphabet, 1 + rng() % 12);
        const bool matchCase = rng() % 2 == 0;
        const Matcher m(needle, matchCase);
        // Several starts, some inside a character: the searched bytes count
        // as starting at a character either way.
        for (std::size_t from : {std::size_t(0), text.size() / 3, text.size() / 2}) {
            expectAgreesWithModel(m, text, from, round);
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
        const std::size_t repeats = 200 + rng() % 1000;
        for (std::size_t i = 0; i < repeats; ++i) {
            text += period;
            if (rng() % 150 == 0)
                text += randomText(rng, alphabet, 2);
        }
        std::string needle;
        for (std::size_t i = 20 + rng() % 40; i > 0; --i)
            needle += period;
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
    for (const char* needle : needles) {
        for (bool matchCase : {true, false}) {
            const Matcher m(needle, matchCase);
            for (std::size_t len = 0; len < 100; ++len) {
                for (std::size_t at = 0; at + std::string_view(needle).size() <= len; at += 7) {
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

INSTANTIATE_TEST_SUITE_P(Matcher, EverySearch,
                         ::testing::Values(Searches::Best, Searches::Sse2Only, Searches::PlainOnly,
                                           Searches::EagerFallback),
                         searchName);

}  // namespace
