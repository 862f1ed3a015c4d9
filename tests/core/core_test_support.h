// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the text tests share: random texts, the settings of a mode search,
// and a fixture that runs a test with each search the matcher has.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/matcher_impl.h"
#include "tressel/replace.h"

namespace tressel::testing {

// A text of up to `maxPieces` pieces drawn from `alphabet`.
inline std::string randomText(std::mt19937& rng, const std::vector<std::string>& alphabet, std::size_t maxPieces)
{
    std::string s;
    const std::size_t n = rng() % (maxPieces + 1);
    for (std::size_t i = 0; i < n; ++i)
        s += alphabet[rng() % alphabet.size()];
    return s;
}

// Settings of a search with the given modes.
inline ReplaceSettings settingsOf(const std::string& find, const std::string& replacement, bool matchCase,
                                  bool wholeWords, bool preserveCase, bool regex, const std::string& limit = "99")
{
    ReplaceSettings s{find, replacement, matchCase, limit};
    s.wholeWords = wholeWords;
    s.preserveCase = preserveCase;
    s.regex = regex;
    return s;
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

inline std::string searchName(const ::testing::TestParamInfo<Searches>& info)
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

// The alphabet of the matcher and pass tests.
namespace search_texts {

using namespace std::string_literals;

// Pieces that random texts are made of: letters in both cases, letters whose
// variants differ in length, lone and invalid bytes, NUL, line ends.
inline const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> p = {
        "a", "A", "b", "B", "s", "S", "\u017F", "k", "K", "\u212A", "i", "I", "\u0130", "\u0131",
        "\u00E9", "\u00C9", "\u03C3", "\u03C2", "\u03A3", "\u00DF", "\0"s, "\xFF", "\xC3", "\xA9",
        "\xE2\x84", "\r", "\n", " ",
    };
    return p;
}

// A small random alphabet drawn from pieces(), so that matches are frequent.
inline std::vector<std::string> randomAlphabet(std::mt19937& rng)
{
    std::vector<std::string> a;
    const std::size_t n = 2 + rng() % 5;
    for (std::size_t i = 0; i < n; ++i)
        a.push_back(pieces()[rng() % pieces().size()]);
    return a;
}

}  // namespace search_texts

// The alphabet of the whole-word and preserve-case tests: word characters,
// separators and combining marks among them.
namespace mode_texts {

using namespace std::string_literals;

inline const std::vector<std::string>& pieces()
{
    static const std::vector<std::string> p = {
        "a",      "A",      "b",      "B",      "\u00E9", "\u00C9", "\u017F", "s",  "S",  "\u212A", "k", "_",
        "1",      " ",      ".",      "-",      "\u0301", "\u043A", "\u041A", "\xFF", "\xC3", "\xA9", "\r", "\n",
        "\u732B", "\u00DF", "\u0130", "\u0131", "\0"s,
    };
    return p;
}

}  // namespace mode_texts

}  // namespace tressel::testing
