// SPDX-License-Identifier: Apache-2.0
#pragma once

// Line ends for "any line end": reading them in texts, searching a find
// text's lines across LF, CR LF and CR, and writing a replacement's line
// breaks in the style of a match.
//
// A text's line ends are read one way everywhere: CR LF is one line end,
// and a CR or LF not part of one is a line end of its own. Where a text
// starts (the start of a search), its first byte counts as the start of a
// line end, as it counts as the start of a character.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/matcher.h"

namespace tressel::line_ends {

inline bool isBreakByte(char c)
{
    return c == '\n' || c == '\r';
}

// The length of the line end at `pos` of `text` (2 for CR LF, 1 for CR or
// LF), or 0 when none starts there.
inline std::size_t lineEndAt(std::string_view text, std::size_t pos)
{
    if (pos >= text.size())
        return 0;
    if (text[pos] == '\n')
        return 1;
    if (text[pos] != '\r')
        return 0;
    return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
}

// Whether `text` holds a CR or LF.
inline bool hasBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The line ends of `text`, in order, as views into it.
std::vector<std::string_view> lineEndsOf(std::string_view text);

// The first line end of a text given in two parts (a CR ending `first` and
// an LF starting `second` are one); empty when there is none.
std::string_view firstLineEnd(std::string_view first, std::string_view second = {});

// Writes `text` into `out` with each of its line ends replaced: the k-th by
// the k-th of `matchEnds`, those past the last by the last; by `fileEnd`
// when matchEnds is empty.
void appendWithLineEnds(std::string& out, std::string_view text, const std::vector<std::string_view>& matchEnds,
                        std::string_view fileEnd);

// The same over several pieces of one replacement (a template's literal
// pieces): the count of line ends goes on from piece to piece.
class LineEndWriter {
public:
    LineEndWriter(std::string_view match, std::string_view fileEnd);
    void append(std::string& out, std::string_view text);

private:
    std::vector<std::string_view> ends_;
    std::string_view fileEnd_;
    std::size_t next_ = 0;
};

// A regular expression in which every line break matches any line end (see
// ReplacePlan::prepare for what is rewritten).
std::string anyLineEndPattern(std::string_view pattern);

// The search for a find text holding line breaks, each of which matches any
// line end of the text searched (see Matcher, LineEnds::Any): its lines are
// searched with Matchers, the first line that is not empty finding the
// candidates, and the line ends between them are read from the text.
class LineSearch {
public:
    LineSearch(std::string_view needle, bool matchCase);
    std::optional<Match> find(std::string_view hay) const;
    // The most bytes a match can take.
    std::size_t longest() const { return longest_; }

private:
    // Whether segment i matches exactly at `pos` of hay; its end in `end`.
    bool segmentAt(std::size_t i, std::string_view hay, std::size_t pos, std::size_t& end) const;

    bool matchCase_;
    std::vector<std::string> segments_;  // the lines; one more than there are breaks
    std::vector<std::unique_ptr<Matcher>> matchers_;  // case ignored: one per non-empty segment
    std::size_t anchor_ = 0;          // the first non-empty segment, or segments_.size() when none is
    std::unique_ptr<Matcher> anchorMatcher_;
    std::size_t longest_ = 0;
};

}  // namespace tressel::line_ends
