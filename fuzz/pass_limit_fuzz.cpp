// SPDX-License-Identifier: Apache-2.0
// Fuzzes parsePassLimit against a plain reading of its grammar: blanks
// around, an optional sign, digits with at most one decimal point, rounded up
// exactly on the digits, all of them from kUnlimited on, refused when empty,
// malformed, zero or negative.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tressel/replace.h"

namespace {

// The model's answer: a count, or nullopt for a refusal.
std::optional<std::uint64_t> modelLimit(std::string t)
{
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.erase(0, 1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.erase(0, 1);
    }
    std::string whole;
    std::string fraction;
    bool point = false;
    for (char c : t) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? fraction : whole) += c;
        } else {
            return std::nullopt;
        }
    }
    if (whole.empty() && fraction.empty())
        return std::nullopt;
    while (!whole.empty() && whole[0] == '0')
        whole.erase(0, 1);
    const bool fractionNonZero = fraction.find_first_not_of('0') != std::string::npos;
    if (negative || (whole.empty() && !fractionNonZero))
        return std::nullopt;
    const std::string max = std::to_string(tressel::kUnlimited);
    if (whole.size() > max.size() || (whole.size() == max.size() && whole >= max))
        return tressel::kUnlimited;
    std::uint64_t n = whole.empty() ? 0 : std::stoull(whole);
    if (fractionNonZero)
        ++n;  // at most kUnlimited, as whole < kUnlimited here
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    std::string text;
    if (in.ConsumeBool()) {
        text = in.ConsumeRemainingBytesAsString();
    } else {
        // Mostly the characters of the grammar, so that most texts come close.
        static const char kAlphabet[] = " \t+-.0123456789999e,x\v";
        for (unsigned char b : in.ConsumeRemainingBytesAsString())
            text += kAlphabet[b % (sizeof kAlphabet - 1)];
    }
    const auto got = tressel::parsePassLimit(text);
    const auto want = modelLimit(text);
    if (got.ok() != want.has_value() || (want && *got != *want)) {
        std::fprintf(stderr, "pass_limit_fuzz: \"%s\" gave %s, expected %s\n", text.c_str(),
                     got.ok() ? std::to_string(*got).c_str() : "a refusal",
                     want ? std::to_string(*want).c_str() : "a refusal");
        std::abort();
    }
    if (!got.ok() && got.error().message.find("number of matching items to replace in each file") == std::string::npos) {
        std::fprintf(stderr, "pass_limit_fuzz: refusal without the field's name: %s\n", got.error().message.c_str());
        std::abort();
    }
    return 0;
}
