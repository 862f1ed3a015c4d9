// SPDX-License-Identifier: Apache-2.0
#include "text/rule_set.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "text/matcher_impl.h"
#include "text/pass_rule.h"

namespace tressel {

// ---------------------------------------------------------------------------
// MultiLiteral

void MultiLiteral::add(std::string_view needle, std::size_t rule)
{
    // A needle's number is its index here, and rules_, head_ and headMask_ must grow in step with
    // needles_ because firstAt uses that one number in all four.
    needles_.emplace_back(needle);
    rules_.push_back(rule);
    // Bytes past the needle's end stay zero in the head and are masked out. For "abc" n is 3 and
    // the mask is (1 << 24) - 1, or 0xFFFFFF. A full 8 bytes needs its own case, since shifting a
    // 64-bit number by 64 is undefined.
    const std::size_t n = std::min<std::size_t>(needle.size(), 8);
    std::uint64_t head = 0;
    std::memcpy(&head, needle.data(), n);
    head_.push_back(head);
    headMask_.push_back(n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1);
}

// The top 18 bits of the product index shift_, so blocks can share a slot. That costs speed but
// loses no match, because build keeps the smallest shift of all blocks in a slot. Four bytes must
// be readable at p; memcpy lets p be unaligned.
std::uint32_t MultiLiteral::blockHash(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 0x85EBCA77u) >> (32 - kShiftBits);
}

// Gives the key for the skipping scan's filter_ and longStart_. Different needles can share a key,
// which is why firstAt still compares the bytes.
std::uint32_t MultiLiteral::hashAt(const unsigned char* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 0x9E3779B1u) >> (32 - kHashBits);
}

// Runs once the needles are added and before find, which reads only the tables made here. The
// needles are put in buckets by a counting sort: count per key, turn counts into start offsets,
// then place each needle number.
void MultiLiteral::build()
{
    if (needles_.empty())
        return;
    for (const std::string& needle : needles_)
        anyShort_ = anyShort_ || needle.size() < 4;
    // The scan of every byte (a needle under 4 bytes): needles of 2 bytes or
    // more by their first 2 bytes, 1-byte ones by their byte.
    // The skipping scan: needles by a hash of their first 4 bytes.
    const bool pairs = anyShort_;
    const std::size_t buckets = pairs ? std::size_t{1} << 16 : std::size_t{1} << kHashBits;
    filter_.assign(buckets / 64, 0);
    longStart_.assign(buckets + 1, 0);
    std::vector<std::uint32_t> keyOf(needles_.size(), 0);
    shortStart_.fill(0);
    const auto keyAt = [&](const unsigned char* p) {
        return pairs ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 : hashAt(p);
    };
    for (std::size_t i = 0; i < needles_.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(needles_[i].data());
        if (needles_[i].size() >= (pairs ? 2u : 4u)) {
            keyOf[i] = keyAt(p);
            // Counted one slot up, so that after the running sum longStart_[key] is where the
            // key's items begin and longStart_[key + 1] where they end.
            ++longStart_[keyOf[i] + 1];
            filter_[keyOf[i] / 64] |= std::uint64_t{1} << (keyOf[i] % 64);
        } else {
            ++shortStart_[std::size_t{p[0]} + 1];
            shortFirst_[p[0]] = true;
        }
    }
    if (!pairs) {
        // Capped at 255 so that every shift fits a byte. When all needles are longer, the window
        // covers just their first 255 bytes and firstAt compares the rest.
        std::size_t m = 255;
        for (const std::string& needle : needles_)
            m = std::min(m, needle.size());
        shortest_ = m;
        // A block that is in no needle's first m bytes can be passed by m - 3: a smaller move
        // would leave it wholly inside the window, where no needle has it.
        shift_.assign(std::size_t{1} << kShiftBits, static_cast<std::uint8_t>(m - 3));
        for (const std::string& needle : needles_) {
            const auto* p = reinterpret_cast<const unsigned char*>(needle.data());
            // i is where the block ends within the needle. With m = 6 the blocks ending at 3, 4
            // and 5 allow shifts of 2, 1 and 0, against 3 for an unknown block. The smallest must
            // win, or a window holding a match could be jumped over.
            for (std::size_t i = 3; i < m; ++i) {
                std::uint8_t& at = shift_[blockHash(p + i - 3)];
                at = std::min<std::uint8_t>(at, static_cast<std::uint8_t>(m - 1 - i));
            }
        }
    }
    // Counts become offsets: two needles under key 0, none under 1 and one under 2 turn 0, 2, 0, 1
    // into 0, 2, 2, 3.
    std::partial_sum(longStart_.begin(), longStart_.end(), longStart_.begin());
    std::partial_sum(shortStart_.begin(), shortStart_.end(), shortStart_.begin());
    longItems_.assign(longStart_.back(), 0);
    shortItems_.assign(shortStart_.back(), 0);
    // Write positions are advanced in a copy, as longStart_ itself must keep the bucket starts for
    // find.
    std::vector<std::uint32_t> longFill(longStart_.begin(), longStart_.end() - 1);
    std::array<std::uint32_t, 256> shortFill{};
    std::copy(shortStart_.begin(), shortStart_.end() - 1, shortFill.begin());
    // Needles go in in the order added, which is rule order.
    for (std::size_t i = 0; i < needles_.size(); ++i) {
        if (needles_[i].size() >= (pairs ? 2u : 4u))
            longItems_[longFill[keyOf[i]]++] = static_cast<std::uint32_t>(i);
        else
            shortItems_[shortFill[static_cast<unsigned char>(needles_[i][0])]++] = static_cast<std::uint32_t>(i);
    }
}

// Here best is both a bound and the result. Items ascend, so the walk can stop at the first one
// not below best; a second call with another bucket therefore replaces the earlier find only with
// a needle added before it.
bool MultiLiteral::firstAt(const unsigned char* s, std::size_t n, std::size_t p, const std::uint32_t* items,
                           const std::uint32_t* itemsEnd, std::size_t minRule, std::size_t& best) const
{
    // Needle numbers follow rule order, so the first that is there wins.
    for (; items != itemsEnd; ++items) {
        const std::size_t item = *items;
        if (item >= best)
            return false;
        // A rule below minRule was already refused at this start, so it must not be found there
        // again.
        if (rules_[item] < minRule)
            continue;
        const std::string& needle = needles_[item];
        if (needle.size() > n - p)
            continue;
        // The 8-byte load is allowed only when that many bytes of text remain; nearer the end the
        // needle is compared at its own length.
        if (n - p >= 8) {
            std::uint64_t v;
            std::memcpy(&v, s + p, 8);
            if ((v & headMask_[item]) != head_[item])
                continue;
            // For a needle of 8 bytes or fewer the masked compare has already covered all of it.
            if (needle.size() <= 8 || std::memcmp(s + p + 8, needle.data() + 8, needle.size() - 8) == 0) {
                best = item;
                return true;
            }
            continue;
        }
        if (std::memcmp(s + p, needle.data(), needle.size()) == 0) {
            best = item;
            return true;
        }
    }
    return false;
}

bool MultiLiteral::find(std::string_view text, std::size_t from, std::size_t minRule, Match& out,
                        std::size_t& rule) const
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    if (shortest_ != 0) {
        // A window of the shortest needle's length from each candidate
        // start; only a window whose last block allows no shift is looked at.
        const std::size_t m = shortest_;
        const std::size_t most = m - 3;  // the shift of a block no needle starts with
        // end is the window's last byte, so the first window starts at from and the scan stops
        // once a window would pass the end of the text.
        for (std::size_t end = from + m - 1; end < n;) {
            // Where windows move on by the most, the next ones' blocks are
            // known already: their loads overlap instead of waiting on each other.
            if (end + 3 * most < n) {
                const std::uint8_t a = shift_[blockHash(s + end - 3)];
                const std::uint8_t b = shift_[blockHash(s + end + most - 3)];
                const std::uint8_t c = shift_[blockHash(s + end + 2 * most - 3)];
                if (a == most && b == most && c == most) {
                    end += 3 * most;
                    continue;
                }
            }
            const std::uint8_t step = shift_[blockHash(s + end - 3)];
            if (step != 0) {
                end += step;
                continue;
            }
            // A shift of 0 means only that the last block may end a needle's first m bytes. The
            // needles are now looked up from the window's start, p.
            const std::size_t p = end + 1 - m;
            const std::uint32_t h = hashAt(s + p);
            std::size_t best = kNone;
            if ((filter_[h / 64] >> (h % 64)) & 1)
                firstAt(s, n, p, longItems_.data() + longStart_[h], longItems_.data() + longStart_[h + 1],
                        p == from ? minRule : 0, best);
            if (best != kNone) {
                out = Match{p, needles_[best].size()};
                rule = rules_[best];
                return true;
            }
            // Nothing starts at p, but a needle may start at the very next byte, so the window
            // moves by just one.
            ++end;
        }
        return false;
    }
    const bool anySingle = shortStart_[256] != 0;
    for (std::size_t p = from; p < n; ++p) {
        const std::size_t least = p == from ? minRule : 0;
        std::size_t best = kNone;
        if (n - p >= 2) {
            const std::uint32_t key = std::uint32_t{s[p]} | std::uint32_t{s[p + 1]} << 8;
            if ((filter_[key / 64] >> (key % 64)) & 1)
                firstAt(s, n, p, longItems_.data() + longStart_[key], longItems_.data() + longStart_[key + 1], least,
                        best);
        }
        // best carries over from the 2-byte lookup, so a 1-byte needle wins here only if its rule
        // is listed earlier. The last byte of the text has no pair and is tried here alone.
        if (anySingle && shortFirst_[s[p]])
            firstAt(s, n, p, shortItems_.data() + shortStart_[s[p]], shortItems_.data() + shortStart_[s[p] + 1], least,
                    best);
        if (best != kNone) {
            out = Match{p, needles_[best].size()};
            rule = rules_[best];
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// RulePass

RulePass::RulePass(const RuleSet& set, std::string_view subject, std::size_t from, std::uint64_t limit,
                   std::size_t startLimit)
    : set_(set), subject_(subject), limit_(limit), left_(limit), at_(from), startLimit_(startLimit)
{
    // All literal rules that match case share one source; each other rule gets its own. The order
    // of sources does not matter, since advance compares rule numbers when starts are equal.
    if (!set.literals.empty()) {
        Source group;
        group.group = true;
        sources_.push_back(std::move(group));
    }
    for (std::size_t k : set.separate) {
        Source s;
        s.rule = k;
        sources_.push_back(std::move(s));
    }
}

// Refills one source with its next match from `from` on, or marks it done. A done source is
// normally not searched again: the pass only moves forward, so nothing can turn up later. minRule
// matters to the group alone.
void RulePass::search(Source& s, std::size_t from, std::size_t minRule)
{
    s.have = true;
    if (from > subject_.size()) {
        s.done = true;
        return;
    }
    if (s.group) {
        s.done = !set_.literals.find(subject_, from, minRule, s.m, s.rule);
        return;
    }
    const ReplacePlan& plan = set_.plans[s.rule];
    if (const RegexMatcher* regex = plan.regex()) {
        // The expression gets the whole subject and a start, not a cut-off view, so that it can
        // see the text before from.
        if (!regex->find(subject_, from, plan.groupsWanted(), s.groups)) {
            s.done = true;
            return;
        }
        // Group 0 is the whole match as a view into the subject, so its position is the distance
        // between the two data pointers.
        s.m = Match{static_cast<std::size_t>(s.groups[0].data() - subject_.data()), s.groups[0].size()};
        return;
    }
    const std::optional<Match> m = plan.matcher().find(subject_.substr(from));
    if (!m) {
        s.done = true;
        return;
    }
    // The matcher saw only the text after from, so its position is turned back into one in the
    // subject.
    s.m = Match{from + m->pos, m->length};
}

bool RulePass::refused(const Source& s) const
{
    const ReplacePlan& plan = set_.plans[s.rule];
    const Match& m = s.m;
    if (plan.regex() != nullptr) {
        // An empty match right where the last one ended would be taken again and again without
        // moving on. lastEnd_ starts as kNoLimit, so an empty match at the very start is allowed.
        if (m.length == 0)
            return m.pos == lastEnd_;
        if (!plan.wholeWords())
            return false;
        // What an expression matched varies, so its first and last characters are read from the
        // subject; a literal rule's plan already knows whether its text has word characters at its
        // edges.
        return pass_rule::splitsWord(
            isWordCharacter(characterAt(subject_, m.pos).first),
            isWordCharacter(characterBefore(subject_, m.pos + m.length)),
            [&] { return characterBefore(subject_, m.pos); },
            [&] { return characterAt(subject_, m.pos + m.length).first; });
    }
    return plan.wholeWords() &&
           pass_rule::splitsWord(
               plan.wordAtStart(), plan.wordAtEnd(), [&] { return characterBefore(subject_, m.pos); },
               [&] { return characterAt(subject_, m.pos + m.length).first; });
}

// One merge step over the sources: refill those whose kept match is behind at_, choose the
// leftmost, and either refuse it and go round again or take it.
bool RulePass::advance(RuleMatch& out)
{
    for (;;) {
        Source* best = nullptr;
        for (Source& s : sources_) {
            if (s.done)
                continue;
            // A kept match that starts before at_ overlaps text already taken and is searched for
            // anew. One starting at at_ or later is still the right next match, which saves a
            // search per rule per step.
            if (!s.have || s.m.pos < at_)
                search(s, at_, 0);
            if (s.done)
                continue;
            if (best == nullptr || s.m.pos < best->m.pos || (s.m.pos == best->m.pos && s.rule < best->rule))
                best = &s;
        }
        // The leftmost match decides for all: if it starts at or past the limit, so do the others.
        if (best == nullptr || best->m.pos >= startLimit_)
            return false;
        if (refused(*best)) {
            // Another rule of the group may match at the same start, so only the rules up to the
            // refused one are left out there. A separate rule has nothing more to offer at this
            // start and steps on.
            if (best->group)
                search(*best, best->m.pos, best->rule + 1);
            else if (set_.plans[best->rule].regex() != nullptr)
                search(*best, best->m.pos + pass_rule::regexStep(subject_, best->m.pos), 0);
            else
                search(*best, best->m.pos + pass_rule::characterStep(subject_, best->m.pos), 0);
            continue;
        }
        out = RuleMatch{best->m.pos, best->m.length, best->rule};
        // After an empty match at_ stays put, so another rule can still match at that start, while
        // lastEnd_ makes refused turn the same empty match away.
        at_ = best->m.pos + best->m.length;
        lastEnd_ = at_;
        // A search from inside a character reads it from there on, as its
        // own bytes; what the rules that ignore case found ahead read it whole.
        if (at_ < subject_.size() &&
            !matcher_detail::isBoundary(reinterpret_cast<const matcher_detail::Byte*>(subject_.data()),
                                        subject_.size(), at_))
            for (Source& s : sources_)
                if (!s.group && set_.plans[s.rule].regex() == nullptr)
                    s.have = s.done = false;
        return true;
    }
}

bool RulePass::next(RuleMatch& m)
{
    // left_ is tested first, so that reaching the limit leaves the sources and at_ where countRest
    // can carry on from them.
    if (left_ == 0 || !advance(m))
        return false;
    --left_;
    return true;
}

// Gives 0 while the limit is not reached. Counting really moves the pass on, so at() changes,
// whereas taken() does not because left_ is untouched.
std::uint64_t RulePass::countRest()
{
    if (left_ != 0)
        return 0;
    std::uint64_t n = 0;
    RuleMatch m;
    while (advance(m))
        ++n;
    return n;
}

std::string_view RulePass::replacementFor(const RuleMatch& m, std::string& scratch, std::string_view fileLineEnd) const
{
    const ReplacePlan& plan = set_.plans[m.rule];
    const std::string_view matched = subject_.substr(m.pos, m.length);
    if (plan.regex() == nullptr)
        return plan.replacementFor(matched, noGroups_, scratch, fileLineEnd);
    // The groups belong to the source's current match, and the following search overwrites them.
    // The replacement must therefore be worked out before next is called again.
    for (const Source& s : sources_)
        if (!s.group && s.rule == m.rule)
            return plan.replacementFor(matched, s.groups, scratch, fileLineEnd);
    return {};
}

// ---------------------------------------------------------------------------
// Warnings

namespace {

std::string ruleName(const Rule& rule, std::size_t index)
{
    return rule.sourceLine != 0 ? "the rule on line " + std::to_string(rule.sourceLine)
                                : "rule " + std::to_string(index + 1);
}

}  // namespace

// Compares each enabled rule with the enabled ones before it and reports the first that shadows
// it, so a rule gets one warning at most. Rules with different modes are not compared, as they can
// match different text.
std::vector<RuleWarning> ruleWarnings(const std::vector<Rule>& rules)
{
    std::vector<RuleWarning> out;
    for (std::size_t later = 0; later < rules.size(); ++later) {
        const Rule& b = rules[later];
        if (!b.enabled)
            continue;
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            const Rule& a = rules[earlier];
            if (!a.enabled || a.matchCase != b.matchCase || a.wholeWords != b.wholeWords || a.regex != b.regex)
                continue;
            // With Whole Words a shorter find text is refused where a longer
            // one goes on with a word character, so only the same text shadows.
            const bool prefix = !a.regex && !a.wholeWords && b.findText.size() > a.findText.size() &&
                                b.findText.compare(0, a.findText.size(), a.findText) == 0 &&
                                (a.matchCase || characterBefore(b.findText, a.findText.size()) >= 0);
            // With "ab" listed before "abc", "ab" matches at each start where "abc" would and wins
            // by order. The reverse order gives no warning, since "ab" still applies where no "c"
            // follows.
            if (a.findText != b.findText && !prefix)
                continue;
            RuleWarning w;
            w.rule = later;
            w.shadowedBy = earlier;
            w.message = ruleName(b, later) + " never applies: " + ruleName(a, earlier) +
                        (a.findText == b.findText ? ", listed before it, finds the same text first."
                                                  : ", listed before it, finds the start of its text first.");
            out.push_back(std::move(w));
            break;
        }
    }
    return out;
}

}  // namespace tressel
