// SPDX-License-Identifier: Apache-2.0
#pragma once

// The rule every loop that replaces matches one after another follows (the
// passes over a text in memory, literal or regular expression, and the edit
// in windows):
//
// - search from where the pass stands;
// - a match is refused when it is empty and starts where the last match
//   taken ended, or when its edges say so (Whole Words); the search then goes
//   on one character past the refused match's start;
// - a match not refused is taken, and the search goes on from its end;
// - once `limit` matches have been taken, no more are taken; countRest()
//   goes on by the same rule, counting what would have been taken.
//
// The loops differ only in where they search and how they read the text
// around a match, which they give as function objects; PassRule is a
// template so that each loop gets the rule inlined into its own code.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tressel/matcher.h"

namespace tressel::pass_rule {

// Whether Whole Words refuses a match: it starts with a word character right
// after another one, or ends with one right before another. The characters
// outside it are read only when needed.
template <class Before, class After>
inline bool splitsWord(bool startIsWord, bool endIsWord, Before&& before, After&& after)
{
    return (startIsWord && isWordCharacter(before())) || (endIsWord && isWordCharacter(after()));
}

// One character on from `pos` of `text`: its length, or 1 for a byte outside
// valid UTF-8 and at the end.
inline std::size_t characterStep(std::string_view text, std::size_t pos)
{
    const std::size_t length = characterAt(text, pos).second;
    return length > 1 ? length : 1;
}

// One character on from `pos` as RE2 reads UTF-8, which takes an encoded
// surrogate as one character.
inline std::size_t regexStep(std::string_view text, std::size_t pos)
{
    const std::size_t length = characterAt(text, pos).second;
    if (length > 1)
        return length;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (text.size() - pos >= 3 && byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF && (byte(2) & 0xC0) == 0x80)
        return 3;
    return 1;
}

// The rule over one subject. Positions are the caller's (in whatever text
// its function objects read):
//   find(from, wanted, Match& out) -> bool: the first match at or after
//     `from`; `wanted` (at least 1) is how many more the pass may take, for
//     searches that find several ahead. False ends the pass.
//   refuse(const Match&) -> bool: the edges refuse the match.
//   step(pos) -> std::size_t: bytes from `pos` to the next character (1 or more).
// kEmptyMatches: find may give empty matches (regular expressions).
// Matches go by reference, not as std::optional: a flag byte stored and the
// whole read back stalls the dense loops.
template <bool kEmptyMatches, class Find, class Refuse, class Step>
class PassRule {
public:
    static constexpr std::size_t kNoEnd = static_cast<std::size_t>(-1);

    PassRule(std::uint64_t limit, std::size_t from, Find find, Refuse refuse, Step step)
        : find_(find), refuse_(refuse), step_(step), limit_(limit), left_(limit), at_(from)
    {
    }

    // The next match taken, in m; false when there is none (no more, or the
    // limit reached).
    __attribute__((always_inline)) inline bool next(Match& m)
    {
        if (left_ == 0)
            return false;
        if (!advance(m, left_))
            return false;
        --left_;
        return true;
    }

    // Once the limit is reached: the matches the rule would still take were
    // there no limit, found as next() finds them but not taken; the search
    // then stands past the last. 0 before (the search found no more).
    std::uint64_t countRest()
    {
        std::uint64_t n = 0;
        if (left_ != 0)
            return 0;
        Match m;
        while (advance(m, UINT64_MAX))
            ++n;
        return n;
    }

    // The caller's positions have moved so that the last match taken now
    // ends at `end` (a pass over a buffer whose caret follows the
    // replacements).
    void rebase(std::size_t end)
    {
        at_ = end;
        lastEnd_ = end;
    }

    // Where the search stands: after the last match taken, or past the last
    // one refused.
    std::size_t at() const { return at_; }
    // Whether the search stands at the end of the last match found (where
    // an empty match does not count).
    bool atMatchEnd() const { return lastEnd_ == at_; }
    std::uint64_t taken() const { return limit_ - left_; }
    // The search given, for what it learnt on the way (the edit in windows).
    const Find& search() const { return find_; }

private:
    // The next match the rule accepts, the search moved past it.
    __attribute__((always_inline)) inline bool advance(Match& m, std::uint64_t wanted)
    {
        for (;;) {
            if (!find_(at_, wanted, m))
                return false;
            const bool emptyAtLastEnd = kEmptyMatches && m.length == 0 && m.pos == lastEnd_;
            if (emptyAtLastEnd || refuse_(static_cast<const Match&>(m))) {
                at_ = m.pos + step_(m.pos);
                continue;
            }
            at_ = m.pos + m.length;
            if constexpr (kEmptyMatches)
                lastEnd_ = at_;
            return true;
        }
    }

    Find find_;
    Refuse refuse_;
    Step step_;
    std::uint64_t limit_;
    std::uint64_t left_;  // matches the pass may still take
    std::size_t at_;
    std::size_t lastEnd_ = kNoEnd;
};

template <bool kEmptyMatches, class Find, class Refuse, class Step>
PassRule<kEmptyMatches, Find, Refuse, Step> makePassRule(std::uint64_t limit, std::size_t from, Find find,
                                                         Refuse refuse, Step step)
{
    return PassRule<kEmptyMatches, Find, Refuse, Step>(limit, from, find, refuse, step);
}

}  // namespace tressel::pass_rule
