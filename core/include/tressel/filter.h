// SPDX-License-Identifier: Apache-2.0
#pragma once

// Find and replace over a stream, as a filter such as sed works: the whole
// input in, the edited text out, no file renamed and no journal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tressel/preview.h"
#include "tressel/replace.h"
#include "tressel/result.h"

namespace tressel {

struct FilterReport {
    std::uint64_t replacements = 0;  // made, the per-file limit applied
    std::string encoding;            // as FileReport::encoding: "UTF-8", "UTF-16LE with BOM", ...
    std::vector<PreviewMatch> matches;  // the first ones, as a preview keeps them
};

// Reads `in` to its end, replaces in the text as the run replaces in one
// file (the same plan and passes; the encoding decided from a byte-order
// mark, else settings.encoding, or UTF-8 where the automatic choice finds
// the input valid UTF-8; text in another encoding than UTF-8 decoded
// and encoded again), and writes the result to `out`: with no replacement,
// exactly the bytes read. With `out` -1 nothing is written (a preview).
// Keeps up to `matchesKept` matches with their excerpts.
//
// Refused settings return ReplacePlan::prepare's reason, and nothing is
// read. Input that cannot be read, is not valid in its encoding, needs more
// of PCRE2 than its limits allow (kTooMuchBacktracking), or whose encoding
// cannot hold the replacement returns the reason, and nothing is written. A failed write returns the reason; part of the result may have
// been written by then. The whole input is held in memory (twice for an
// encoding other than UTF-8).
Result<FilterReport> filterStream(int in, int out, const ReplaceSettings& settings, std::size_t matchesKept = 0);

}  // namespace tressel
