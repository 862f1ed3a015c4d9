// SPDX-License-Identifier: Apache-2.0
#pragma once

// A prepared rule list (ReplacePlan::ruleSet) and the one pass over a text
// that applies it: at each position the leftmost match of any rule wins,
// and at one start the rule listed first; each rule keeps its own modes.
//
// Literal rules that match case are searched together by one MultiLiteral,
// whatever their number; rules that ignore case or are regular expressions
// are searched one by one (each with its own Matcher or RegexMatcher), their
// next match kept until the pass gets past it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/matcher.h"
#include "tressel/replace.h"

namespace tressel {

// Finds several fixed needles (case matched, bytes exactly) in one scan.
// When every needle has 4 bytes or more, the scan skips ahead as far as the
// last 4 bytes of a window of the shortest needle's length allow (a shift
// table over hashed 4-byte blocks of the needles' starts), and looks the
// needles up by a hash of their first 4 bytes. Otherwise it looks at every
// byte, the needles looked up by their first 2 bytes (1-byte ones by their
// byte). Each candidate is compared whole.
class MultiLiteral {
public:
    // Needles are added in rule order (`rule` ascending).
    void add(std::string_view needle, std::size_t rule);
    void build();
    bool empty() const { return needles_.empty(); }

    // The first occurrence, in (position, rule) order, at or after position
    // `from` and, at `from` itself, of a rule numbered `minRule` or more; the
    // needle lies wholly within `text`. False when there is none.
    bool find(std::string_view text, std::size_t from, std::size_t minRule, Match& out, std::size_t& rule) const;

private:
    static constexpr unsigned kHashBits = 16;
    // Large enough that few blocks of a thousand needles share a shift, so
    // that most windows move on by the most (measured: 2^14 and 2^16 slower).
    static constexpr unsigned kShiftBits = 18;
    static std::uint32_t hashAt(const unsigned char* p);
    static std::uint32_t blockHash(const unsigned char* p);
    // The first rule (at least minRule) among `items` whose needle is at p.
    bool firstAt(const unsigned char* s, std::size_t n, std::size_t p, const std::uint32_t* items,
                 const std::uint32_t* itemsEnd, std::size_t minRule, std::size_t& best) const;

    std::vector<std::string> needles_;
    std::vector<std::size_t> rules_;
    // Each needle's first (up to) 8 bytes as a little-endian number, and
    // the mask of those bytes: most candidates are refused on one load.
    std::vector<std::uint64_t> head_;
    std::vector<std::uint64_t> headMask_;
    // A bit per key (a hash of the first 4 bytes, or the first 2 bytes) that
    // some needle has, and per key where its needles are in longItems_.
    std::vector<std::uint64_t> filter_;
    std::vector<std::uint32_t> longStart_;
    std::vector<std::uint32_t> longItems_;    // needle numbers, by key, each key's in rule order
    std::array<std::uint32_t, 257> shortStart_{};
    std::vector<std::uint32_t> shortItems_;   // needles too short for a key, by first byte
    std::array<bool, 256> shortFirst_{};
    bool anyShort_ = false;  // a needle under 4 bytes: the scan of every byte
    // The skipping scan: the shortest needle's length (0: not used), and
    // per hashed 4-byte block how far a window ending with it may move on.
    std::size_t shortest_ = 0;
    std::vector<std::uint8_t> shift_;
};

struct RuleSet {
    std::vector<ReplacePlan> plans;  // one per enabled rule, in list order
    std::vector<std::size_t> index;  // each one's index in ReplaceSettings::rules
    MultiLiteral literals;           // the literal rules that match case
    std::vector<std::size_t> separate;  // the others, by their place in plans
    bool anyRegex = false;
    // The longest match a literal rule can have, in bytes.
    std::size_t longest = 0;
};

// A match of a rule list: `rule` is its place in RuleSet::plans.
struct RuleMatch {
    std::size_t pos = 0;
    std::size_t length = 0;
    std::size_t rule = 0;
};

// The pass of a rule list over `subject`, from `from`, following the rule
// of single searches (pass_rule.h) for each rule: a rule's match refused by
// its word edges, or an empty match where the last match taken ended, is
// passed over and that rule searched again one character on (a literal rule
// that matches case: at the same start, the rules after it). At most
// `limit` matches are taken. Matches that start at or after `startLimit`
// are not looked at (the pass ends before them). The whole subject is
// context for regular expressions and word edges.
class RulePass {
public:
    static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

    RulePass(const RuleSet& set, std::string_view subject, std::size_t from, std::uint64_t limit,
             std::size_t startLimit = kNoLimit);

    bool next(RuleMatch& m);
    // As PassRule::countRest: once the limit is reached, the matches that
    // would still be taken without it.
    std::uint64_t countRest();
    // After the last match taken (or `from`).
    std::size_t at() const { return at_; }
    std::uint64_t taken() const { return limit_ - left_; }
    // What replaces m (the match last given), worked out from its rule and
    // groups; may live in `scratch`. `fileLineEnd`: the file's first line
    // end, for rules whose replacement's line ends follow the match.
    std::string_view replacementFor(const RuleMatch& m, std::string& scratch, std::string_view fileLineEnd = {}) const;

private:
    struct Source {
        bool group = false;  // the MultiLiteral's
        std::size_t rule = 0;  // a separate rule's place in plans; for the group, the rule found
        bool have = false;
        bool done = false;
        Match m;
        std::vector<std::string_view> groups;
    };
    void search(Source& s, std::size_t from, std::size_t minRule);
    bool refused(const Source& s) const;
    bool advance(RuleMatch& m);

    const RuleSet& set_;
    std::string_view subject_;
    std::vector<Source> sources_;
    std::uint64_t limit_;
    std::uint64_t left_;
    std::size_t at_;
    std::size_t lastEnd_ = kNoLimit;
    std::size_t startLimit_;
    const std::vector<std::string_view> noGroups_;
};

}  // namespace tressel
