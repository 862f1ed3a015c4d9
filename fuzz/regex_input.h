// SPDX-License-Identifier: Apache-2.0
#pragma once

// The input decoding the regular-expression fuzzers share: a flags byte
// (bit 0: case matters; bit 1: the pattern is raw bytes, else built from
// the engine's syntax pieces), the pattern, the template's choices, and
// the text built from pieces that are hard for the passes (invalid and
// cut-short UTF-8, CR LF, empty-match traps).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_regex {

using namespace std::string_literals;

inline const std::vector<std::string>& textPieces()
{
    static const std::vector<std::string> p = {
        "a", "b", "A", "B", "x", "1", " ", "\n", "\r\n", "\u00E9", "\u00C9", "\u732B", "\xFF", "\xC3", "\xE2\x82",
        "\xED\xA0\x80", "\0"s,
    };
    return p;
}

inline std::string build(const std::string& raw, const std::vector<std::string>& table)
{
    std::string s;
    for (unsigned char b : raw)
        s += table[b % table.size()];
    return s;
}

struct Input {
    bool matchCase = false;
    std::string pattern;          // empty: nothing to check
    std::string templateChoices;  // one byte per template piece
    std::string text;
};

inline Input decode(FuzzedDataProvider& in, const std::vector<std::string>& patternPieces)
{
    Input got;
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    got.matchCase = (flags & 1) != 0;
    got.pattern = (flags & 2) != 0 ? in.ConsumeRandomLengthString(12)
                                   : build(in.ConsumeRandomLengthString(8), patternPieces);
    got.templateChoices = in.ConsumeRandomLengthString(6);
    got.text = build(in.ConsumeRemainingBytesAsString(), textPieces());
    return got;
}

// Tells where the fuzzer `name` and its model part, and aborts.
[[noreturn]] inline void disagree(const char* name, const char* what, const std::string& got, const std::string& want)
{
    std::fprintf(stderr, "%s: %s differs\n  got  (%zu bytes)\n  want (%zu bytes)\n", name, what, got.size(),
                 want.size());
    std::abort();
}

}  // namespace fuzz_regex
