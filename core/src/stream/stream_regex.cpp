// SPDX-License-Identifier: Apache-2.0
#include "stream/stream_regex.h"
#include "stream/stream_window.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "io/file_io.h"
#include "text/line_ends.h"
#include "text/pass_rule.h"
#include "tressel/matcher.h"

namespace tressel::stream {

namespace {

constexpr std::uint64_t kUnbounded = UINT64_MAX;

// Bytes before the search start kept: RE2 reads one ('\b', '(?m)^'),
// Whole Words the character before a match, at most four.
constexpr std::size_t kBefore = 4;
// Bytes after a match's longest span that may decide it: the one after
// its end ('\b', '(?m)$'), with room to spare.
constexpr std::size_t kAfter = 8;
// Replacements told to the sink at once, at most.
constexpr std::size_t kBatch = 4096;

std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return a > kUnbounded - b ? kUnbounded : a + b;
}

std::uint64_t times(std::uint64_t a, std::uint64_t n)
{
    if (a == 0 || n == 0)
        return 0;
    return a > kUnbounded / n ? kUnbounded : a * n;
}

// Reads RE2's syntax for the longest span of a match; a construct it does
// not know makes the pattern unbounded.
class LongestMatch {
public:
    explicit LongestMatch(std::string_view p) : p_(p) {}

    std::uint64_t whole()
    {
        const std::uint64_t n = alternation();
        return i_ == p_.size() ? n : kUnbounded;  // an unpaired ')'
    }

private:
    bool more() const { return i_ < p_.size(); }
    char peek(std::size_t k = 0) const { return i_ + k < p_.size() ? p_[i_ + k] : '\0'; }

    std::uint64_t alternation()
    {
        std::uint64_t best = sequence();
        while (more() && peek() == '|') {
            ++i_;
            best = std::max(best, sequence());
        }
        return best;
    }

    std::uint64_t sequence()
    {
        std::uint64_t total = 0;
        while (more() && peek() != '|' && peek() != ')')
            total = add(total, quantified(atom()));
        return total;
    }

    // Skips one character of the pattern (UTF-8).
    void character()
    {
        const auto lead = static_cast<unsigned char>(peek());
        std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        i_ = std::min(p_.size(), i_ + n);
    }

    // Skips a braced argument ("{...}") if one follows.
    bool braced()
    {
        if (peek() != '{')
            return false;
        const std::size_t close = p_.find('}', i_);
        if (close == std::string_view::npos) {
            broken_ = true;
            i_ = p_.size();
        } else {
            i_ = close + 1;
        }
        return true;
    }

    std::uint64_t atom()
    {
        const char c = peek();
        switch (c) {
        case '(': {
            ++i_;
            if (peek() == '?') {
                ++i_;
                if (peek() == 'P' || peek() == '<') {  // a named group
                    const std::size_t close = p_.find('>', i_);
                    if (close == std::string_view::npos)
                        return kUnbounded;
                    i_ = close + 1;
                } else {
                    while (more() && (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '-'))
                        ++i_;
                    if (peek() == ')') {  // flags for what follows
                        ++i_;
                        return 0;
                    }
                    if (peek() != ':')
                        return fail();
                    ++i_;
                }
            }
            const std::uint64_t inside = alternation();
            if (peek() != ')')
                return fail();
            ++i_;
            return inside;
        }
        case '[':
            return characterClass();
        case '\\':
            return escape();
        case '^':
        case '$':
            ++i_;
            return 0;
        case '*':
        case '+':
        case '?':
            return fail();
        default:
            character();
            return 4;
        }
    }

    std::uint64_t escape()
    {
        ++i_;
        if (!more())
            return fail();
        const char c = peek();
        if (c == 'Q') {
            ++i_;
            const std::size_t end = p_.find("\\E", i_);
            const std::size_t stop = end == std::string_view::npos ? p_.size() : end;
            const std::uint64_t n = times(stop - i_, 4);
            i_ = end == std::string_view::npos ? p_.size() : end + 2;
            return n;
        }
        if (c == 'b' || c == 'B' || c == 'A' || c == 'z' || c == 'E') {
            ++i_;
            return 0;
        }
        if (c == 'x' || c == 'p' || c == 'P') {
            ++i_;
            if (!braced())
                i_ = std::min(p_.size(), i_ + (c == 'x' ? 2 : 1));
            return 4;
        }
        if (c >= '1' && c <= '9')
            return fail();  // a back reference RE2 refuses anyway
        character();
        return 4;
    }

    std::uint64_t characterClass()
    {
        ++i_;
        if (peek() == '^')
            ++i_;
        if (peek() == ']')
            ++i_;
        while (more() && peek() != ']') {
            if (peek() == '[' && peek(1) == ':') {
                const std::size_t close = p_.find(":]", i_ + 2);
                if (close == std::string_view::npos)
                    return fail();
                i_ = close + 2;
            } else if (peek() == '\\') {
                ++i_;
                const char c = peek();
                ++i_;
                if (c == 'x' || c == 'p' || c == 'P')
                    braced();
            } else {
                character();
            }
        }
        if (!more())
            return fail();
        ++i_;
        return 4;
    }

    // The repetitions after an atom of at most `n` bytes.
    std::uint64_t quantified(std::uint64_t n)
    {
        for (;;) {
            const char c = peek();
            if (c == '*' || c == '+') {
                ++i_;
                n = n == 0 ? 0 : kUnbounded;
            } else if (c == '?') {
                ++i_;
            } else if (c == '{') {
                // {n}, {n,} or {n,m}; anything else is a literal brace.
                std::size_t j = i_ + 1;
                const auto number = [&](std::uint64_t& v) {
                    const std::size_t from = j;
                    v = 0;
                    while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') {
                        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(p_[j] - '0'), 1u << 20);
                        ++j;
                    }
                    return j > from;
                };
                std::uint64_t low = 0;
                std::uint64_t high = 0;
                if (!number(low))
                    return n;
                bool open = false;
                if (j < p_.size() && p_[j] == ',') {
                    ++j;
                    open = !number(high);
                } else {
                    high = low;
                }
                if (j >= p_.size() || p_[j] != '}')
                    return n;
                i_ = j + 1;
                n = open ? (n == 0 ? 0 : kUnbounded) : times(n, std::max(low, high));
            } else {
                return n;
            }
            if (peek() == '?')  // lazy
                ++i_;
        }
    }

    std::uint64_t fail()
    {
        broken_ = true;
        i_ = p_.size();
        return kUnbounded;
    }

    std::string_view p_;
    std::size_t i_ = 0;
    bool broken_ = false;

public:
    bool broken() const { return broken_; }
};

}  // namespace

std::optional<std::uint64_t> regexLongestMatch(std::string_view pattern)
{
    LongestMatch reading(pattern);
    const std::uint64_t n = reading.whole();
    if (reading.broken() || n == kUnbounded)
        return std::nullopt;
    return n;
}

bool streamsRegex(const ReplacePlan& plan)
{
    const RegexMatcher* regex = plan.regex();
    if (regex == nullptr || plan.ruleSet() != nullptr || regex->engine() != RegexEngine::Re2)
        return false;
    const std::optional<std::uint64_t> longest = regexLongestMatch(regex->enginePattern());
    return longest && *longest <= kRegexLongestStreamed;
}

// The search runs the pass rule over positions in the text; its find
// slides the window on (telling the sink of what lies before) whenever the
// match it found, or the lack of one, is not sure in the window.
Result<Outcome> editRegex(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                          const Options& options)
{
    const RegexMatcher& regex = *plan.regex();
    const std::uint64_t longest = regexLongestMatch(regex.enginePattern()).value_or(kRegexLongestStreamed);
    // A match starting at q is sure once the window reaches q + reach.
    const std::size_t reach = static_cast<std::size_t>(longest) + std::max(options.lookAfter, kAfter);
    const std::size_t capacity =
        std::max(options.window != 0 ? options.window : windowSize(), 2 * (kBefore + reach) + 64);

    Outcome out;
    Window window(source, capacity);
    const std::unique_ptr<Replaced[]> found(new (std::nothrow) Replaced[kBatch]);
    if (!window.allocate() || !found)
        return Error{"not enough memory to hold the file's window (" + std::to_string(capacity) + " bytes)"};
    std::vector<std::string> made(kBatch);
    std::string fileLineEnd;
    if (plan.lineEndsVary()) {
        if (options.fileLineEnd != nullptr) {
            fileLineEnd = *options.fileLineEnd;
        } else {
            Result<std::string> ahead = firstLineEnd(source);
            if (!ahead)
                return ahead.error();
            fileLineEnd = std::move(*ahead);
        }
    }

    std::size_t foundCount = 0;
    std::uint64_t told = 0;
    const auto tellUnchanged = [&](std::uint64_t to) { return stream::tellUnchanged(sink, window, to, told, out.newSize); };
    // As the literal edit's: the bytes before the batch's end that later
    // searches read are put back as they were.
    const auto tellFound = [&] {
        return stream::tellFound(sink, window, found.get(), foundCount, told, out.newSize, kBefore);
    };
    std::uint64_t filterTold = start;
    const auto tellFilter = [&](std::uint64_t to) {
        if (to <= filterTold)
            return;
        options.filter->text(filterTold, window.from(filterTold).substr(0, static_cast<std::size_t>(to - filterTold)));
        filterTold = to;
    };

    if (const int err = window.fill(options.readBytes); err != 0)
        return Error{"cannot read: " + fileio::systemReason(err)};
    out.size = window.end();
    if (start > window.end())
        start = window.end();  // a text shorter than its byte-order mark

    // What ended the pass early, if anything.
    int readError = 0;
    bool stopped = false;
    bool sinkEnded = false;

    // The subject RE2 sees: the window, less what is before the edit's start.
    const auto subjectStart = [&] { return std::max(window.start(), start); };
    const auto slide = [&](std::uint64_t next) {
        if (!tellFound() || !tellUnchanged(next)) {
            sinkEnded = true;
            return false;
        }
        if (options.searchedBytes != nullptr)
            options.searchedBytes->store(out.newSize, std::memory_order_relaxed);
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
            stopped = true;
            return false;
        }
        const std::uint64_t keepFrom = std::max(subjectStart(), next - std::min<std::uint64_t>(next, kBefore));
        if (options.filter != nullptr)
            tellFilter(keepFrom);
        window.dropBefore(keepFrom);
        if (const int err = window.fill(options.readBytes); err != 0) {
            readError = err;
            return false;
        }
        out.size = window.end();
        return true;
    };

    std::vector<std::string_view> groups;
    const std::size_t groupsWanted = plan.groupsWanted();
    // Positions are in the text.
    const auto find = [&](std::size_t at, std::uint64_t, Match& m) {
        for (;;) {
            const std::uint64_t base = subjectStart();
            const std::string_view text = window.from(base);
            const bool hit = at - base <= text.size() &&
                             regex.find(text, static_cast<std::size_t>(at - base), groupsWanted, groups);
            const std::uint64_t pos = hit ? base + static_cast<std::uint64_t>(groups[0].data() - text.data()) : 0;
            if (window.atEnd() || (hit && pos + reach <= window.end())) {
                if (hit)
                    m = Match{static_cast<std::size_t>(pos), groups[0].size()};
                return hit;
            }
            // Nothing found starts before `safe` and can be missed there.
            const std::uint64_t next = std::max<std::uint64_t>(at, window.end() - reach);
            if (!slide(next))
                return false;
            at = static_cast<std::size_t>(next);
        }
    };
    const bool wholeWords = plan.wholeWords();
    // Whole Words reads a match's last character as the passes over the
    // whole text do: back to the end of the match taken before the last,
    // or the subject's start.
    std::uint64_t lastEnd = start;
    std::uint64_t lastButOneEnd = start;
    const auto refuse = [&](const Match& m) {
        if (!wholeWords || m.length == 0)
            return false;
        const std::uint64_t base = subjectStart();
        const std::string_view text = window.from(base);
        const auto s = static_cast<std::size_t>(m.pos - base);
        const std::size_t e = s + m.length;
        const std::uint64_t viewFrom = std::max(lastButOneEnd, base);
        const std::string_view view = window.from(viewFrom);
        return pass_rule::splitsWord(isWordCharacter(characterAt(text, s).first),
                                     isWordCharacter(characterBefore(view, static_cast<std::size_t>(m.pos + m.length - viewFrom))),
                                     [&] { return characterBefore(text, s); },
                                     [&] { return characterAt(text, e).first; });
    };
    const auto step = [&](std::size_t at) {
        const std::string_view text = window.from(subjectStart());
        const auto pos = static_cast<std::size_t>(at - subjectStart());
        if (plan.anyLineEnd() && line_ends::lineEndAt(text, pos) == 2)
            return std::size_t{2};
        return pass_rule::regexStep(text, pos);
    };

    std::string scratch;
    auto rule = pass_rule::makePassRule<true>(plan.limit(), static_cast<std::size_t>(start), find, refuse, step);
    Match m;
    while (rule.next(m)) {
        lastButOneEnd = lastEnd;
        lastEnd = m.pos + m.length;
        const std::string_view matched = window.from(m.pos).substr(0, m.length);
        std::string_view replacement = plan.replacementFor(matched, groups, scratch, fileLineEnd);
        if (options.filter != nullptr) {
            tellFilter(m.pos);
            if (!options.filter->takes(m.pos, matched, replacement)) {
                ++out.refused;
                continue;
            }
        }
        made[foundCount].assign(replacement);
        out.newSize += made[foundCount].size();
        out.newSize -= m.length;
        found[foundCount] = Replaced{m.pos, m.length, made[foundCount], plan.singleRule()};
        ++foundCount;
        if (foundCount == kBatch && !tellFound()) {
            sinkEnded = true;
            break;
        }
    }
    const auto ended = [&]() -> Result<Outcome> {
        if (readError != 0)
            return Error{"cannot read: " + fileio::systemReason(readError)};
        out.stopped = stopped;
        out.sinkEnded = sinkEnded;
        return out;
    };
    out.replacements = rule.taken() - out.refused;
    if (readError != 0 || stopped || sinkEnded)
        return ended();
    out.remaining = rule.countRest();
    if (readError != 0 || stopped || sinkEnded)
        return ended();
    if (!tellFound()) {
        out.sinkEnded = true;
        return out;
    }
    // The pass ends in the last window; what follows its last match is the
    // text as it was.
    while (!window.atEnd()) {
        if (!slide(window.end()))
            return ended();
    }
    if (!tellUnchanged(window.end()))
        out.sinkEnded = true;
    return out;
}

}  // namespace tressel::stream
