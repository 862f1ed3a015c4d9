// SPDX-License-Identifier: Apache-2.0
#include "text/line_ends.h"

#include <algorithm>
#include <cstring>

namespace tressel::line_ends {

namespace {

constexpr std::string_view kAnyLineEnd = "(?:\\r\\n|\\n|\\r)";

// One character on from `pos` (1 for a byte outside valid UTF-8).
std::size_t stepAt(std::string_view text, std::size_t pos)
{
    return std::max<std::size_t>(characterAt(text, pos).second, 1);
}

// The end of the character class opening at `open` ('['), or npos when it
// is not closed: a ']' right after "[" or "[^" is a member, escapes are two
// bytes (or more: their braces hold no ']'), and "[:name:]" is one member.
std::size_t classEnd(std::string_view p, std::size_t open)
{
    std::size_t i = open + 1;
    if (i < p.size() && p[i] == '^')
        ++i;
    if (i < p.size() && p[i] == ']')
        ++i;
    while (i < p.size()) {
        if (p[i] == '\\') {
            i += 2;
        } else if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const std::size_t close = p.find(":]", i + 2);
            i = close == std::string_view::npos ? i + 1 : close + 2;
        } else if (p[i] == ']') {
            return i;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Whether a class's members name a line-end byte: CR or LF as it is, or as
// \n or \r.
bool classNamesBreak(std::string_view members)
{
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (isBreakByte(members[i]))
            return true;
        if (members[i] == '\\' && i + 1 < members.size()) {
            if (members[i + 1] == 'n' || members[i + 1] == 'r')
                return true;
            ++i;
        }
    }
    return false;
}

// Appends the class p[open, close] with both line-end bytes added when it
// names one, so that [^\n] stays on one line whatever its line ends. They go
// right after "[" or "[^" (after a leading ']' or '-', which must stay
// first); a class starting "]-" is left as it is, since no place there is
// sure not to make a range.
void appendClass(std::string& out, std::string_view p, std::size_t open, std::size_t close)
{
    const std::string_view whole = p.substr(open, close - open + 1);
    std::size_t head = 1;
    if (head < whole.size() && whole[head] == '^')
        ++head;
    if (!classNamesBreak(whole.substr(head, whole.size() - head - 1))) {
        out.append(whole);
        return;
    }
    if (whole[head] == ']' && head + 1 < whole.size() && whole[head + 1] == '-') {
        out.append(whole);
        return;
    }
    if (whole[head] == ']' || whole[head] == '-')
        ++head;
    out.append(whole.substr(0, head));
    out.append("\\r\\n");
    out.append(whole.substr(head));
}

}  // namespace

std::vector<std::string_view> lineEndsOf(std::string_view text)
{
    std::vector<std::string_view> ends;
    for (std::size_t i = text.find_first_of("\r\n"); i != std::string_view::npos;) {
        const std::size_t n = lineEndAt(text, i);
        ends.push_back(text.substr(i, n));
        i = text.find_first_of("\r\n", i + n);
    }
    return ends;
}

std::string_view firstLineEnd(std::string_view first, std::string_view second)
{
    const std::size_t at = first.find_first_of("\r\n");
    if (at != std::string_view::npos) {
        if (first[at] == '\r' && at + 1 == first.size() && !second.empty() && second[0] == '\n')
            return "\r\n";
        return first.substr(at, lineEndAt(first, at));
    }
    const std::size_t later = second.find_first_of("\r\n");
    if (later == std::string_view::npos)
        return {};
    return second.substr(later, lineEndAt(second, later));
}

void appendWithLineEnds(std::string& out, std::string_view text, const std::vector<std::string_view>& matchEnds,
                        std::string_view fileEnd)
{
    std::size_t k = 0;
    std::size_t i = 0;
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
         at = text.find_first_of("\r\n", i)) {
        out.append(text.substr(i, at - i));
        out.append(matchEnds.empty() ? fileEnd : matchEnds[std::min(k, matchEnds.size() - 1)]);
        ++k;
        i = at + lineEndAt(text, at);
    }
    out.append(text.substr(i));
}

LineEndWriter::LineEndWriter(std::string_view match, std::string_view fileEnd)
    : ends_(lineEndsOf(match)), fileEnd_(fileEnd)
{
}

void LineEndWriter::append(std::string& out, std::string_view text)
{
    std::size_t i = 0;
    for (std::size_t at = text.find_first_of("\r\n"); at != std::string_view::npos;
         at = text.find_first_of("\r\n", i)) {
        out.append(text.substr(i, at - i));
        out.append(ends_.empty() ? fileEnd_ : ends_[std::min(next_, ends_.size() - 1)]);
        ++next_;
        i = at + lineEndAt(text, at);
    }
    out.append(text.substr(i));
}

std::string anyLineEndPattern(std::string_view p)
{
    std::string out;
    out.reserve(p.size() + 32);
    bool quoted = false;  // inside \Q...\E
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (isBreakByte(c)) {
            out.append(quoted ? "\\E" : "");
            out.append(kAnyLineEnd);
            out.append(quoted ? "\\Q" : "");
            i += lineEndAt(p, i);
            continue;
        }
        if (quoted) {
            if (c == '\\' && i + 1 < p.size() && p[i + 1] == 'E')
                quoted = false;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < p.size()) {
            const char e = p[i + 1];
            if (e == 'Q') {
                quoted = true;
            } else if (e == 'r' && p.substr(i + 2, 2) == "\\n") {
                out.append(kAnyLineEnd);
                i += 4;
                continue;
            } else if (e == 'n' || e == 'r') {
                out.append(kAnyLineEnd);
                i += 2;
                continue;
            }
            out.append(p.substr(i, 2));
            i += 2;
            continue;
        }
        if (c == '[') {
            const std::size_t close = classEnd(p, i);
            if (close == std::string_view::npos) {
                out.append(p.substr(i));  // RE2 refuses it, with its own reason
                break;
            }
            appendClass(out, p, i, close);
            i = close + 1;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

LineSearch::LineSearch(std::string_view needle, bool matchCase) : matchCase_(matchCase)
{
    std::size_t i = 0;
    for (std::size_t at = needle.find_first_of("\r\n"); at != std::string_view::npos;
         at = needle.find_first_of("\r\n", i)) {
        segments_.emplace_back(needle.substr(i, at - i));
        i = at + lineEndAt(needle, at);
        longest_ += 2;
    }
    segments_.emplace_back(needle.substr(i));
    anchor_ = segments_.size();
    matchers_.resize(segments_.size());
    for (std::size_t s = 0; s < segments_.size(); ++s) {
        const std::string& segment = segments_[s];
        // With case ignored a character's variant takes up to four bytes.
        longest_ += matchCase ? segment.size() : 4 * segment.size();
        if (segment.empty())
            continue;
        if (anchor_ == segments_.size())
            anchor_ = s;
        if (!matchCase)
            matchers_[s] = std::make_unique<Matcher>(segment, false);
    }
    if (anchor_ < segments_.size())
        anchorMatcher_ = std::make_unique<Matcher>(segments_[anchor_], matchCase);
}

bool LineSearch::segmentAt(std::size_t i, std::string_view hay, std::size_t pos, std::size_t& end) const
{
    const std::string& s = segments_[i];
    if (s.empty()) {
        end = pos;
        return true;
    }
    if (matchCase_) {
        if (hay.size() - pos < s.size() || std::memcmp(hay.data() + pos, s.data(), s.size()) != 0)
            return false;
        end = pos + s.size();
        return true;
    }
    // The earliest match in a window no longer than the longest is the one
    // at pos, if there is one there.
    const std::string_view window = hay.substr(pos, std::min(hay.size() - pos, 4 * s.size()));
    const std::optional<Match> m = matchers_[i]->find(window);
    if (!m || m->pos != 0)
        return false;
    end = pos + m->length;
    return true;
}

std::optional<Match> LineSearch::find(std::string_view hay) const
{
    const std::size_t breaks = segments_.size() - 1;
    for (std::size_t at = 0;;) {
        std::size_t start = 0;
        std::size_t pos = 0;
        std::size_t nextBreak = 0;
        std::size_t retry = 0;
        bool ok = true;
        if (anchorMatcher_) {
            const std::optional<Match> m = anchorMatcher_->find(hay.substr(at));
            if (!m)
                return std::nullopt;
            start = at + m->pos;
            pos = start + m->length;
            retry = start + stepAt(hay, start);
            // The line ends before the first line that is not empty, read
            // backwards (an LF after a CR is the end of a CR LF).
            for (std::size_t k = 0; k < anchor_ && ok; ++k) {
                if (start > 0 && hay[start - 1] == '\n')
                    start -= start >= 2 && hay[start - 2] == '\r' ? 2 : 1;
                else if (start > 0 && hay[start - 1] == '\r')
                    start -= 1;
                else
                    ok = false;
            }
            nextBreak = anchor_;
        } else {
            start = hay.find_first_of("\r\n", at);
            if (start == std::string_view::npos)
                return std::nullopt;
            pos = start;
            retry = start + lineEndAt(hay, start);
        }
        for (std::size_t b = nextBreak; b < breaks && ok; ++b) {
            const std::size_t n = lineEndAt(hay, pos);
            ok = n != 0 && segmentAt(b + 1, hay, pos + n, pos);
        }
        if (ok)
            return Match{start, pos - start};
        at = retry;
    }
}

}  // namespace tressel::line_ends
