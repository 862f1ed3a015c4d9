// SPDX-License-Identifier: Apache-2.0
#pragma once

// Unified diffs of what a run would do, for patch -p1 and git apply.

#include <string>
#include <string_view>
#include <vector>

#include "tressel/batch.h"
#include "tressel/preview.h"
#include "tressel/replace.h"
#include "tressel/result.h"

namespace tressel {

// Lines of context around each change.
inline constexpr std::size_t kDiffContext = 3;

// How a path is written after "a/" and "b/" as git writes it: as it is, or,
// when it holds a '"', a '\', a control character or a byte above 0x7F, in
// double quotes with C escapes (octal for the bytes above 0x7F), the
// quotes around the "a/" too.
std::string diffQuoted(std::string_view prefix, std::string_view name);

// The name a diff gives `path`, listed from the folder `cwd` (absolute):
// relative to `cwd` when the path lies below it (a relative path is taken
// as below it, "./" and repeated '/' dropped), else the absolute path less
// its leading '/'.
std::string diffName(const std::string& path, const std::string& cwd);

// Appends to `out` the unified diff of the text `old` and what it becomes
// with `edits` (offsets and lengths in `old`, in order, not overlapping;
// replacements as bytes), named `name` (see diffName): "diff --git", "---
// a/NAME", "+++ b/NAME" (a tab after a name with a space, so that patch
// reads it whole), and hunks with kDiffContext lines of context, merged
// where they meet. Lines end at LF and keep every other byte, a CR before
// the LF included; a last line without LF is followed by "\ No newline at
// end of file". Nothing is appended when the edits change nothing.
void appendUnifiedDiff(std::string& out, std::string_view name, std::string_view old,
                       const std::vector<PlannedMatch>& edits);

// The diff of one previewed file (see appendUnifiedDiff), read again, whole, from
// its path: the matches must all have been kept (PreviewOptions with
// kAllMatches) and the file must still have the preview's checksum, else it
// fails ("changed since the preview, left as it is"). A UTF-8 file is diffed
// as its bytes. A file in another encoding is diffed as its text decoded to
// UTF-8, each line of that diff behind "# ", after a note naming the
// encoding: patch and git apply take such lines as comments, so the rest
// of a patch still applies and that file is never given bytes in the wrong
// encoding. Empty for a file the run would not write.
Result<std::string> diffOfPreview(const FilePreview& file, const ReplaceSettings& settings, const std::string& cwd);

// The same for some of a file's matches (a reviewed selection): the diff of
// the file at `path` with plan.matches replaced (their offsets and lengths
// in the file's bytes, as PreviewMatch gives them), checked against
// plan.checksum (plan.identity is not looked at). Empty for no match.
Result<std::string> diffOfPlan(const std::string& path, const FilePlan& plan, const ReplaceSettings& settings,
                               const std::string& cwd);

}  // namespace tressel
