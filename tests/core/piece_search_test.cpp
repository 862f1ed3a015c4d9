// SPDX-License-Identifier: Apache-2.0
#include "text/piece_search.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/replace.h"

#include "../../fuzz/replace_model.h"
#include "core_test_support.h"
#include "utf8_locale.h"

namespace {

using tressel::EditBuffer;
using tressel::ReplacePlan;
using tressel::matcher_detail::Searches;
using tressel::testing::EverySearch;
using tressel::testing::randomText;
using tressel::testing::searchName;

namespace passes {

using namespace tressel::testing::search_texts;

// ---------------------------------------------------------------------------
// Long texts, searched in pieces by several threads

using tressel::piece_search::Tuning;

// Searching in pieces, made small here, gives exactly what one search from
// the caret gives: occurrences across piece ends found once, none started
// inside another, the limit and the search starts as they were.
TEST_P(EverySearch, PiecesGiveTheSameResultAsOneSearch)
{
    // The fixed seed makes each run draw the same cases, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(90210);
    // The limits are text because the settings take them as typed. The small ones can run out part
    // way through the text, where pieces already searched ahead must not add replacements.
    const char* const limits[] = {"1", "2", "7", "99", "999999"};
    for (int round = 0; round < 3000; ++round) {
        const std::vector<std::string> alphabet = randomAlphabet(rng);
        const std::string text = randomText(rng, alphabet, round % 5 == 0 ? 2000 : 300);
        std::string needle;
        // randomText may come back empty, so it is asked until there is something to find. Drawing
        // the needle from the text's own alphabet makes occurrences likely.
        while (needle.empty())
            needle = randomText(rng, alphabet, 1 + rng() % 4);
        const std::string replacement = randomText(rng, alphabet, 3);
        const bool matchCase = rng() % 2 == 0;
        const std::string limit = limits[rng() % 5];
        // One round in four starts from a random caret. The + 1 lets the caret stand at the very
        // end and keeps the modulo from being zero when the text is empty.
        const std::size_t caret = rng() % 4 == 0 ? rng() % (text.size() + 1) : 0;
        // Both runs share this one plan, so a difference between their results can only come from
        // the tuning.
        const auto plan = ReplacePlan::prepare({needle, replacement, matchCase, limit});
        ASSERT_TRUE(plan.ok());

        // Each call fills a new buffer, because a run edits the text it searches. The caret is set
        // after the text, as it is a position in that text.
        auto run = [&](tressel::ChangedRanges& changed) {
            EditBuffer b;
            b.setText(text);
            b.setCaret(static_cast<EditBuffer::Pos>(caret));
            const std::uint64_t n = tressel::runReplacePasses(b, *plan, nullptr, &changed);
            return std::make_pair(b.getText(), n);
        };
        // The reference run: with SIZE_MAX as the threshold no text is long enough to be split, so
        // one search does all the work.
        tressel::piece_search::setTuningForTesting(Tuning{SIZE_MAX, 0, 0, 0});
        tressel::ChangedRanges wantRanges;
        const auto want = run(wantRanges);

        Tuning t;
        // A threshold of 0 sends even the shortest text through the piecewise search.
        t.from = 0;
        // Pieces this short are close to the needle's own length, so occurrences often lie across
        // a piece end. The 1 + rules out a length of zero.
        t.pieceLength = 1 + rng() % 24;
        t.threads = 1 + rng() % 4;
        t.listLimit = 1 + rng() % 6;
        tressel::piece_search::setTuningForTesting(t);
        tressel::ChangedRanges gotRanges;
        const auto got = run(gotRanges);
        // The tuning is shared by the whole process. It is put back before the assertions, since a
        // failing ASSERT leaves the test at once and later tests would inherit the small pieces.
        tressel::piece_search::setTuningForTesting(Tuning{});

        ASSERT_EQ(got.first, want.first) << "round " << round << " piece " << t.pieceLength << " list "
                                         << t.listLimit;
        ASSERT_EQ(got.second, want.second) << "round " << round;
        // Equal text does not prove equal bookkeeping: the recorded ranges and the point where the
        // text shifted are compared too.
        ASSERT_EQ(gotRanges.ranges, wantRanges.ranges) << "round " << round;
        ASSERT_EQ(gotRanges.shiftedFrom, wantRanges.shiftedFrom) << "round " << round;
    }
}

}  // namespace passes

// ---------------------------------------------------------------------------
// With whole words and preserve case

namespace modes {

using namespace tressel::testing::mode_texts;
using tressel::testing::settingsOf;

// A long text is searched in pieces on several threads: with whole words
// (where an occurrence that does not count sends the search back inside
// it) and preserve case the result is the model's all the same.
TEST(LiteralModes, PiecesGiveTheModelsResult)
{
    using tressel::piece_search::Tuning;
    std::mt19937 rng(777);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> alphabet;
        // The alphabet has 2 to 5 entries, possibly repeated. n is drawn once in the loop's
        // initializer; drawing it in the condition would move the bound at each step.
        for (std::size_t i = 0, n = 2 + rng() % 4; i < n; ++i)
            alphabet.push_back(pieces()[rng() % pieces().size()]);
        const std::string text = randomText(rng, alphabet, round % 5 == 0 ? 1000 : 200);
        std::string needle;
        while (needle.empty())
            needle = randomText(rng, alphabet, 1 + rng() % 3);
        const std::string replacement = randomText(rng, alphabet, 3);
        const bool matchCase = rng() % 3 == 0;
        // The first mode is on in three rounds of four and the second in half of them, so about
        // one round in eight runs with neither.
        const model::Modes modes{rng() % 4 != 0, rng() % 2 == 0};
        const std::size_t caret = rng() % 4 == 0 ? rng() % (text.size() + 1) : 0;

        Tuning t;
        t.from = 0;
        t.pieceLength = 1 + rng() % 24;
        t.threads = 1 + rng() % 4;
        t.listLimit = 1 + rng() % 6;
        tressel::piece_search::setTuningForTesting(t);
        EditBuffer b;
        b.setText(text);
        b.setCaret(static_cast<EditBuffer::Pos>(caret));
        const auto got = tressel::runReplacePasses(
            b, settingsOf(needle, replacement, matchCase, modes.wholeWords, modes.preserveCase, false, "999999"));
        tressel::piece_search::setTuningForTesting(Tuning{});
        ASSERT_TRUE(got.ok());
        // The model gets the untouched text, as the buffer already holds the result, and the same
        // limit as a number that the run was given as text.
        const model::Outcome want = model::replaceModes(text, caret, needle, replacement, matchCase, modes, 999999);
        ASSERT_EQ(b.getText(), want.text) << "round " << round << " piece " << t.pieceLength << " list "
                                          << t.listLimit;
        ASSERT_EQ(*got, want.count) << "round " << round;
    }
}

}  // namespace modes

// Runs the EverySearch test above once for each of the four search choices. LiteralModes is a
// plain TEST and runs just once.
INSTANTIATE_TEST_SUITE_P(Matcher, EverySearch,
                         ::testing::Values(Searches::Best, Searches::Sse2Only, Searches::PlainOnly,
                                           Searches::EagerFallback),
                         searchName);

}  // namespace
