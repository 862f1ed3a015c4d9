// SPDX-License-Identifier: Apache-2.0
#include "stream/stream_regex.h"
#include "stream/stream_window.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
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


// Reads whether a pattern (RE2's syntax, as the core rewrites it) may
// match a line feed anywhere; anything it does not know counts as "may".
class HoldsLineFeed {
public:
    explicit HoldsLineFeed(std::string_view p) : p_(p) {}

    bool whole()
    {
        while (i_ < p_.size()) {
            const char c = p_[i_];
            if (c == '\\') {
                if (escape(false) != No)
                    return true;
            } else if (c == '[') {
                if (characterClass())
                    return true;
            } else if (c == '(' && peek(1) == '?') {
                i_ += 2;
                if (peek() == 'P' || peek() == '<') {
                    const std::size_t close = p_.find('>', i_);
                    if (close == std::string_view::npos)
                        return true;
                    i_ = close + 1;
                    continue;
                }
                bool negative = false;
                while (i_ < p_.size() && p_[i_] != ':' && p_[i_] != ')') {
                    if (p_[i_] == '-')
                        negative = true;
                    else if (p_[i_] == 's' && !negative)
                        return true;  // '.' takes a line feed
                    ++i_;
                }
            } else if (c == '\n') {
                return true;
            } else {
                ++i_;
            }
        }
        return false;
    }

private:
    enum Holds { No, Yes, Unknown };
    static constexpr std::uint32_t kNone = UINT32_MAX;

    char peek(std::size_t k = 0) const { return i_ + k < p_.size() ? p_[i_ + k] : '\0'; }

    // One character of the pattern, as a code point (bytes of invalid
    // UTF-8 one at a time).
    std::uint32_t character()
    {
        const std::pair<std::int32_t, std::size_t> at = characterAt(p_, i_);
        i_ += std::max<std::size_t>(at.second, 1);
        return at.first >= 0 ? static_cast<std::uint32_t>(at.first) : static_cast<std::uint8_t>(p_[i_ - 1]);
    }

    // The escape at i_: whether what it matches holds a line feed; `single`
    // gets its code point where it stands for one character.
    Holds escape(bool inClass, std::uint32_t* single = nullptr)
    {
        ++i_;
        if (i_ >= p_.size())
            return Unknown;
        const char c = p_[i_++];
        const auto one = [&](std::uint32_t cp) {
            if (single != nullptr)
                *single = cp;
            return cp == '\n' ? Yes : No;
        };
        switch (c) {
        case 'n': return one('\n');
        case 't': return one('\t');
        case 'r': return one('\r');
        case 'f': return one('\f');
        case 'v': return one('\v');
        case 'a': return one('\a');
        case 's': case 'W': case 'D': case 'C': return Yes;
        case 'S': case 'w': case 'd': return No;
        case 'b': case 'B': case 'A': case 'z': case 'E': return inClass ? Unknown : No;
        case 'Q': {
            const std::size_t end = p_.find("\\E", i_);
            const std::string_view quoted = p_.substr(i_, end == std::string_view::npos ? std::string_view::npos : end - i_);
            i_ = end == std::string_view::npos ? p_.size() : end + 2;
            return quoted.find('\n') == std::string_view::npos ? No : Yes;
        }
        case 'x': {
            std::string_view digits;
            if (peek() == '{') {
                const std::size_t close = p_.find('}', i_);
                if (close == std::string_view::npos)
                    return Unknown;
                digits = p_.substr(i_ + 1, close - i_ - 1);
                i_ = close + 1;
            } else {
                digits = p_.substr(i_, 2);
                i_ = std::min(p_.size(), i_ + 2);
            }
            std::uint32_t cp = 0;
            if (digits.empty() || digits.size() > 8)
                return Unknown;
            for (const char d : digits) {
                if (!std::isxdigit(static_cast<unsigned char>(d)))
                    return Unknown;
                cp = cp * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10));
            }
            return one(cp);
        }
        case 'p': case 'P': {
            std::string_view name;
            if (peek() == '{') {
                const std::size_t close = p_.find('}', i_);
                if (close == std::string_view::npos)
                    return Unknown;
                name = p_.substr(i_ + 1, close - i_ - 1);
                i_ = close + 1;
            } else {
                name = p_.substr(i_, 1);
                ++i_;
            }
            bool negated = c == 'P';
            if (!name.empty() && name[0] == '^') {
                negated = !negated;
                name.remove_prefix(1);
            }
            // The line feed is in C, Cc and Any, and in no other class.
            const bool mayHold = name.empty() || name[0] == 'C' || name == "Any";
            if (mayHold)
                return negated ? Unknown : Yes;
            return negated ? Yes : No;
        }
        default:
            if (c >= '0' && c <= '9')
                return Unknown;  // octal, or a back reference
            if (std::isalpha(static_cast<unsigned char>(c)))
                return Unknown;
            --i_;
            return one(character());
        }
    }

    // The class at i_: whether it may match a line feed.
    bool characterClass()
    {
        ++i_;
        bool negated = false;
        if (peek() == '^') {
            negated = true;
            ++i_;
        }
        bool holds = false;
        bool unknown = false;
        bool first = true;
        while (i_ < p_.size() && (p_[i_] != ']' || first)) {
            first = false;
            if (peek() == '[' && peek(1) == ':') {
                const std::size_t close = p_.find(":]", i_ + 2);
                if (close == std::string_view::npos)
                    return true;
                std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
                i_ = close + 2;
                bool not_ = false;
                if (!name.empty() && name[0] == '^') {
                    not_ = true;
                    name.remove_prefix(1);
                }
                const bool has = name == "space" || name == "cntrl";
                holds = holds || (has != not_);
                continue;
            }
            std::uint32_t low = kNone;
            if (peek() == '\\') {
                const Holds h = escape(true, &low);
                if (h == Unknown)
                    unknown = true;
                holds = holds || h == Yes;
            } else {
                low = character();
                holds = holds || low == '\n';
            }
            if (peek() == '-' && peek(1) != ']' && peek(1) != '\0') {
                ++i_;
                std::uint32_t high = kNone;
                if (peek() == '\\') {
                    if (escape(true, &high) == Unknown)
                        unknown = true;
                } else {
                    high = character();
                }
                if (low == kNone || high == kNone)
                    unknown = true;
                else if (low <= '\n' && '\n' <= high)
                    holds = true;
            }
        }
        if (i_ >= p_.size())
            return true;
        ++i_;
        if (unknown)
            return true;
        return negated ? !holds : holds;
    }

    std::string_view p_;
    std::size_t i_ = 0;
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

bool regexLineBounded(std::string_view pattern)
{
    return !HoldsLineFeed(pattern).whole();
}

namespace {

// How a pattern streams: matches at most `longest` bytes long, or (lines)
// matches that hold no line feed, whatever their length.
struct Streaming {
    bool bounded = false;
    bool lines = false;
    std::uint64_t longest = 0;
};

Streaming streamingOf(const ReplacePlan& plan)
{
    Streaming how;
    const RegexMatcher* regex = plan.regex();
    if (regex == nullptr || plan.ruleSet() != nullptr || regex->engine() != RegexEngine::Re2)
        return how;
    const std::optional<std::uint64_t> longest = regexLongestMatch(regex->enginePattern());
    if (longest && *longest <= kRegexLongestStreamed) {
        how.bounded = true;
        how.longest = *longest;
    } else {
        how.lines = regexLineBounded(regex->enginePattern());
    }
    return how;
}

}  // namespace

bool streamsRegex(const ReplacePlan& plan)
{
    const Streaming how = streamingOf(plan);
    return how.bounded || how.lines;
}

bool regexInPieces(const ReplacePlan& plan)
{
    // Whole Words reads back to the match before the last, and '\C' may
    // start a match inside a character: both on one thread.
    return streamsRegex(plan) && !plan.wholeWords() &&
           plan.regex()->enginePattern().find("\\C") == std::string_view::npos;
}

std::size_t regexPieceKept(const ReplacePlan& plan, const Options& options)
{
    const Streaming how = streamingOf(plan);
    if (!how.bounded)
        return kLineLookPast;
    return kBefore + static_cast<std::size_t>(how.longest) + std::max(options.lookAfter, kAfter) + 64;
}

// The search runs the pass rule over positions in the text; its find
// slides the window on (telling the sink of what lies before) whenever the
// match it found, or the lack of one, is not sure in the window: for a
// pattern of bounded matches, when the window does not hold the longest
// match and the bytes after it; for one that stays within its line, when
// no line feed follows the match's start in the window.
Result<Outcome> editRegexRange(Source& source, const Range& range, const ReplacePlan& plan, Sink& sink,
                               const Options& options, Scratch* reuse, Handoff* handoff)
{
    const Streaming how = streamingOf(plan);
    const bool lines = !how.bounded;
    const std::uint64_t start = range.textStart;
    // A match starting at q is sure once the window reaches q + reach.
    const std::size_t reach = static_cast<std::size_t>(how.longest) + std::max(options.lookAfter, kAfter);
    const std::size_t capacity = std::max(options.window != 0 ? options.window : windowSize(),
                                          lines ? 2 * kLineLookPast : 2 * (kBefore + reach) + 64);
    // A piece's window grows no further than this (then the caller takes
    // over); the edit's own window grows on, past kLineWindowCap.
    const bool piece = range.stopAt != UINT64_MAX;
    const std::size_t growTo = piece ? std::max(capacity, kLineWindowPiece) : kLineWindowCap;

    Outcome out;
    Window window(source, capacity, range.origin);
    Scratch own;
    Scratch& buffers = reuse != nullptr ? *reuse : own;
    if (!buffers.found)
        buffers.found.reset(new (std::nothrow) Replaced[kBatch]);
    if (!window.allocate(&buffers.window) || !buffers.found)
        return Error{"not enough memory to hold the file's window (" + std::to_string(capacity) + " bytes)"};
    Replaced* const found = buffers.found.get();
    // A piece searches with its thread's own matcher.
    if (range.stopAt != UINT64_MAX && !buffers.regex)
        buffers.regex = plan.regex()->copyForThread();
    const RegexMatcher& regex = buffers.regex ? *buffers.regex : *plan.regex();
    std::vector<std::string> made(kBatch);
    Result<std::string> lineEnd = fileLineEndFor(plan, source, options);
    if (!lineEnd)
        return lineEnd.error();
    const std::string fileLineEnd = std::move(*lineEnd);

    std::size_t foundCount = 0;
    std::uint64_t told = range.told;
    const auto tellUnchanged = [&](std::uint64_t to) { return stream::tellUnchanged(sink, window, to, told, out.newSize); };
    // As the literal edit's: the bytes before the batch's end that later
    // searches read are put back as they were.
    const auto tellFound = [&] {
        return stream::tellFound(sink, window, found, foundCount, told, out.newSize, kBefore);
    };
    std::uint64_t filterTold = range.start;
    const auto tellFilter = [&](std::uint64_t to) {
        if (to <= filterTold)
            return;
        options.filter->text(filterTold, window.from(filterTold).substr(0, static_cast<std::size_t>(to - filterTold)));
        filterTold = to;
    };

    if (const int err = window.fill(options.readBytes); err != 0)
        return Error{"cannot read: " + fileio::systemReason(err)};
    out.size = window.end();
    std::uint64_t from = std::max(range.start, start);
    if (from > window.end())
        from = window.end();  // a text shorter than its byte-order mark

    // What ended the pass early, if anything.
    int readError = 0;
    bool stopped = false;
    bool sinkEnded = false;
    bool tooLong = false;  // a piece's line outgrew its window
    bool past = false;     // a match at or after range.stopAt ended the pass

    // The subject RE2 sees: the window, less what is before the edit's start.
    const auto subjectStart = [&] { return std::max(window.start(), start); };
    // The window's last line feed, found once per window.
    std::optional<std::uint64_t> lastFeed;
    const auto findLastFeed = [&] {
        lastFeed.reset();
        if (!lines || window.atEnd())
            return;
        const std::string_view all = window.from(window.start());
        if (const void* nl = memrchr(all.data(), '\n', all.size()))
            lastFeed = window.start() + static_cast<std::uint64_t>(static_cast<const char*>(nl) - all.data());
    };
    findLastFeed();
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
        // A line longer than the window: more room, to hold it.
        if (lines && window.full()) {
            std::size_t more = window.capacity() * 2;
            if (more > growTo) {
                if (piece) {
                    tooLong = true;
                    return false;
                }
                out.longLine = true;
            }
            if (!window.grow(more)) {
                readError = ENOMEM;
                return false;
            }
        }
        if (const int err = window.fill(options.readBytes); err != 0) {
            readError = err;
            return false;
        }
        out.size = window.end();
        findLastFeed();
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
            // By lines: a match that starts at or before the window's last
            // line feed ends before it, and what decides it is in the window.
            const bool feed = lines && lastFeed.has_value() && *lastFeed >= at;
            const bool sure = lines ? feed && pos <= *lastFeed : pos + reach <= window.end();
            if (window.atEnd() || (hit && sure)) {
                if (hit && pos >= range.stopAt) {
                    past = true;
                    return false;
                }
                if (hit)
                    m = Match{static_cast<std::size_t>(pos), groups[0].size()};
                return hit;
            }
            // Nothing found starts before `next` and can be missed there.
            const std::uint64_t next = lines ? (feed ? *lastFeed + 1 : at)
                                             : std::max<std::uint64_t>(at, window.end() - reach);
            if (next >= range.stopAt) {
                past = true;
                return false;
            }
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
    const std::uint64_t limit = plan.limit() - std::min(plan.limit(), range.used);
    auto rule = pass_rule::makePassRule<true>(limit, static_cast<std::size_t>(from), find, refuse, step);
    if (range.afterMatch)
        rule.rebase(static_cast<std::size_t>(from));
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
        if (tooLong && handoff != nullptr)
            handoff->lineTooLong = true;
        out.stopped = stopped;
        out.sinkEnded = sinkEnded;
        return out;
    };
    out.replacements = rule.taken() - out.refused;
    if (readError != 0 || stopped || sinkEnded || tooLong)
        return ended();
    out.remaining = rule.countRest();
    if (readError != 0 || stopped || sinkEnded || tooLong)
        return ended();
    if (!tellFound()) {
        out.sinkEnded = true;
        return out;
    }
    if (handoff != nullptr) {
        handoff->at = rule.at();
        handoff->afterMatch = rule.atMatchEnd();
    }
    // A piece ends where the next one starts, or where its last match ends.
    if (past || (window.atEnd() && range.stopAt < window.end())) {
        if (!tellUnchanged(std::max<std::uint64_t>(rule.at(), std::min(range.stopAt, window.end()))))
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

Result<Outcome> editRegex(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                          const Options& options)
{
    Range range;
    range.start = start;
    range.textStart = start;
    return editRegexRange(source, range, plan, sink, options, nullptr, nullptr);
}

}  // namespace tressel::stream
