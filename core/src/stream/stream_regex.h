// SPDX-License-Identifier: Apache-2.0
#pragma once

// Editing a text in windows for a regular expression of the RE2 engine,
// with the outcome of the passes over the whole text (from the caret at
// the edit's start, the bytes before it being no text).
//
// A pattern streams when its matches are at most a known length long
// (regexLongestMatch): a match found in a window counts when the window
// holds that length and a few bytes more after its start, so nothing past
// the window can change it; otherwise the next window starts early enough
// to find it again. A pattern whose matches may be longer but never hold a
// line feed (regexLineBounded: '\w+', '.*' without the s flag) streams by
// lines: a match counts when a line feed follows its start in the window,
// and the next window starts after the last line feed; a line longer than
// the window makes the window grow, up to kLineWindowCap and then (which
// Outcome::longLine tells) as far as the line goes, as reading the rest of
// the file whole would. Each window keeps bytes before the search start for
// '\b', '(?m)^' and Whole Words, and the end of the text is the end only in
// the last window. A pattern that can span line feeds without bound
// ('(?s).*', '[\s\S]+'), a PCRE2 pattern, and a rule list holding a
// regular expression are not streamed: the run edits those files in
// memory, as one subject.
//
// A large text whose pattern regexInPieces() takes is edited in pieces on
// several threads (stream_edit.h, Options::threads), each piece one Range
// of editRegexRange(), cut at line starts for a pattern that stays within
// its lines; the outcome is that of one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stream/stream_edit.h"
#include "stream/stream_window.h"

namespace tressel::stream {

// The longest match a pattern streamed in windows may have, in bytes.
inline constexpr std::size_t kRegexLongestStreamed = std::size_t{256} << 10;
// By lines: the most a window grows to before it holds the rest of a long
// line whatever its length; a piece's window grows to kLineWindowPiece,
// then the caller edits the rest of the text on its own; and the bytes a
// piece reads past its end for its last line, at the least.
inline constexpr std::size_t kLineWindowCap = std::size_t{16} << 20;
inline constexpr std::size_t kLineWindowPiece = std::size_t{4} << 20;
inline constexpr std::size_t kLineLookPast = std::size_t{64} << 10;

// The most bytes a match of `pattern` (as RE2 compiles it, UTF-8) can
// span, counting 4 for every character it matches; nullopt when it is
// unbounded or the pattern holds what the reading does not know.
std::optional<std::uint64_t> regexLongestMatch(std::string_view pattern);

// Whether no match of `pattern` (as RE2 compiles it) can hold a line
// feed; false for what the reading does not know.
bool regexLineBounded(std::string_view pattern);

// Whether editRegex() takes `plan`: an RE2 find pattern (not a rule list)
// whose longest match is at most kRegexLongestStreamed, or whose matches
// stay within their lines.
bool streamsRegex(const ReplacePlan& plan);

// Whether a plan streamsRegex() takes may be edited in pieces: not with
// Whole Words, nor with '\C' (a match may start inside a character).
bool regexInPieces(const ReplacePlan& plan);
// The bytes a piece's window holds past the piece for its last matches.
std::size_t regexPieceKept(const ReplacePlan& plan, const Options& options);

// edit() for a plan streamsRegex() takes.
Result<Outcome> editRegex(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                          const Options& options);

// The edit of one Range of the text (a piece), told to `sink`; `reuse`
// (or null) keeps the buffers for the next piece, and `handoff` (or null)
// gets where the search stands at the end.
Result<Outcome> editRegexRange(Source& source, const Range& range, const ReplacePlan& plan, Sink& sink,
                               const Options& options, Scratch* reuse, Handoff* handoff);

}  // namespace tressel::stream
