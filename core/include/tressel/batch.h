#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/replace.h"
#include "tressel/result.h"

namespace tressel {

// What happened to one listed entry.
struct FileReport {
    std::string path;                // as listed
    bool ok = false;                 // read, edited and (if changed) durably rewritten
    std::uint64_t replacements = 0;  // made in this file; 0 when !ok
    bool written = false;            // the file's content was replaced on disk
    std::string error;               // the reason, when !ok
    // Set when this entry names the same file as an earlier entry (equal
    // paths, links, hard links): it was not processed again. ok and error
    // then mirror that entry's outcome; replacements is 0 and written false.
    std::optional<std::size_t> sameFileAs;
};

// What a whole run did, one FileReport per listed entry, in list order.
struct BatchReport {
    std::vector<FileReport> files;

    std::size_t failedCount() const;
    // One 'path: reason' line per failed entry.
    std::vector<std::string> failureLines() const;
};

// Receives each status text as it happens, on the thread running the batch.
using StatusCallback = std::function<void(std::string_view status)>;

// Finds and replaces in every listed file, in order.
//
// The settings are checked first: refused settings (see ReplacePlan::prepare)
// return the reason, and no file is read or written and no status is sent.
//
// For each entry: the status "Working on i of n"; the file is read whole into
// `buffer`, edited by runReplacePasses with the caret at 0, and, when at least
// one replacement was made, rewritten safely: the new bytes go to a temporary
// file in the same directory, which is synced to stable storage and renamed
// over the original, and the directory is synced, so the path always holds
// either the whole old or the whole new content. Permission bits, and owner
// and group where allowed, are kept. A symbolic link is resolved once and its
// target rewritten; the link stays a link. A file with no replacement is not
// written at all. Syncs are shared by groups of files, so durability costs a
// few syncs per group rather than one per file (on local disk file systems;
// on FUSE and network file systems, where a file-system-wide sync may not
// reach storage, each file is synced by itself); a file counts as done only
// once its group is on stable storage.
//
// Failures (missing, not a regular file, no permission, disk full, too large
// to hold) are reported per entry with the system's reason; such a file keeps
// its old content, no temporary file is left, and the run goes on. FIFOs and
// devices are refused without blocking. A file the user may not write is
// refused even where its directory would allow the rename. A file that
// someone else changed after it was read, before its group was committed,
// keeps that other content and is reported as failed.
//
// After the last entry the status is "Finished" when every entry succeeded,
// otherwise "Finished: k of n files failed". An empty list sends no status.
Result<BatchReport> runBatch(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                             EditBuffer& buffer, const StatusCallback& onStatus = {});

}  // namespace tressel
