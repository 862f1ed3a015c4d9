// SPDX-License-Identifier: Apache-2.0
#pragma once

// The rewriting of a user's pattern into what an engine compiles: Unicode
// character classes, the ASCII opt-out, and the constructs only PCRE2 runs.

#include <string>
#include <string_view>

#include "tressel/matcher.h"
#include "tressel/result.h"

namespace tressel::regex_translate {

// The members of \w, without brackets: the characters isWordCharacter takes.
inline constexpr std::string_view kWordMembers = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

struct Translated {
    // The pattern for the engine.
    std::string pattern;
    // The first construct in the pattern that only PCRE2 runs, in words
    // ("a lookbehind (?<=...)"); empty when there is none.
    std::string pcre2Only;
};

// Rewrites `pattern` for `engine`:
//  - \w \d \s \W \D \S and the classes [:alpha:] [:alnum:] [:digit:]
//    [:upper:] [:lower:] [:space:] [:word:] [:punct:] (and [:^name:]) become
//    Unicode property classes (\w: letters, marks, decimal digits and
//    connector punctuation; \s: White_Space), also inside a class;
//  - for PCRE2, \b and \B become look-arounds on that \w; RE2 keeps its own
//    ASCII ones;
//  - the flag u, which no engine knows: (?-u) and (?-u:...) keep the
//    engine's own ASCII classes until the group ends, (?u) turns Unicode
//    back on; the letter is dropped from the flags;
//  - anything else, \Q...\E included, is copied as it is.
// Refused (RE2 only): a negated class that holds, beside other members, a
// negated class escape or negated named class (\W, \S, [:^alpha:], ...),
// which RE2 cannot express over Unicode.
Result<Translated> translate(std::string_view pattern, RegexEngine engine);

}  // namespace tressel::regex_translate
