// SPDX-License-Identifier: Apache-2.0
#pragma once

// Editing a text in windows for a regular expression of the RE2 engine,
// with the outcome of the passes over the whole text (from the caret at
// the edit's start, the bytes before it being no text).
//
// Only a pattern whose matches are at most a known length long streams
// (regexLongestMatch): a match found in a window counts when the window
// holds that length and a few bytes more after its start, so nothing past
// the window can change it; otherwise the next window starts early enough
// to find it again. Each window keeps bytes before the search start for
// '\b', '(?m)^' and Whole Words, and the end of the text is the end only in
// the last window. A pattern whose matches may be longer than
// kRegexLongestStreamed (a '*', '+' or '{n,}' on anything that is not
// empty), a PCRE2 pattern, and a rule list holding a regular expression are
// not streamed: the run edits those files in memory, as one subject.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stream/stream_edit.h"

namespace tressel::stream {

// The longest match a pattern streamed in windows may have, in bytes.
inline constexpr std::size_t kRegexLongestStreamed = std::size_t{256} << 10;

// The most bytes a match of `pattern` (as RE2 compiles it, UTF-8) can
// span, counting 4 for every character it matches; nullopt when it is
// unbounded or the pattern holds what the reading does not know.
std::optional<std::uint64_t> regexLongestMatch(std::string_view pattern);

// Whether editRegex() takes `plan`: an RE2 find pattern (not a rule list)
// whose longest match is at most kRegexLongestStreamed.
bool streamsRegex(const ReplacePlan& plan);

// edit() for a plan streamsRegex() takes.
Result<Outcome> editRegex(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                          const Options& options);

}  // namespace tressel::stream
