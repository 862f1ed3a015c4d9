// SPDX-License-Identifier: Apache-2.0
#pragma once

// What a run reports of its entries, and how far it is while it works.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tressel/status.h"

namespace tressel {

struct PreviewMatch;  // preview.h

// What happened to one listed entry.
struct FileReport {
    std::string path;                // as listed
    bool ok = false;                 // read, edited and (if changed) durably rewritten
    std::uint64_t replacements = 0;  // made in this file; 0 when !ok
    // Matches found after the per-file limit was reached, none of them
    // replaced (exact; 0 when !ok), and whether there were any: the limit
    // stopped the replacements.
    std::uint64_t remaining = 0;
    bool limitReached = false;
    bool written = false;            // the file's content was replaced on disk
    std::string error;               // the reason, when !ok
    // Set when this entry names the same file as an earlier entry (equal
    // paths, links, hard links): it was not processed again. ok and error
    // then mirror that entry's outcome; replacements is 0 and written false.
    // A hard link of a file an earlier entry rewrote is not: the rewrite
    // left it a file of its own, with the old text, processed in turn.
    std::optional<std::size_t> sameFileAs;
    // True when the run's undo journal holds what is needed to put this
    // file's old content back (only ever for a written entry).
    bool undoable = false;
    // For a written entry that is not undoable: why not (no journal was kept,
    // the journal could not be written, its old content would not fit).
    std::string notUndoableReason;
    // Set when the run was stopped before this entry was done: the file was
    // left as it was. ok is then false and error says so.
    bool stopped = false;
    // The encoding the file was read in (see DecidedEncoding::describe),
    // once it was read: "UTF-8", "UTF-16LE with BOM", "windows-1252", ...
    std::string encoding;
    // For a written entry: what of the old file's owner, group, permissions,
    // access control list and extended attributes the new file could not be
    // given, e.g. "the extended attribute user.x could not be kept:
    // Operation not permitted"; empty when all were kept.
    std::string metadataWarning;
    // With BatchOptions::keepReplaced, for a rewritten entry: its first
    // replacements as a preview shows them (line, column, excerpts before
    // and after, rule), in file order; fewer than `replacements` when a cap
    // cut them. Null otherwise.
    std::shared_ptr<const std::vector<PreviewMatch>> replaced;

    // Rewritten: ok and written, with `replacements` replacements; NoMatch;
    // Failed: !ok, for `error`; SameFile: as entry *sameFileAs; Stopped.
    using Outcome = EntryOutcome;
    Outcome outcome() const;
    // The outcome in words: "N replacements" (or "1 replacement"; then,
    // with limitReached, "; the limit stopped M more"; then "; " and
    // metadataWarning when there is one), "no match",
    // "same file as entry k" (counting from 1), "not processed (stopped)",
    // or the error (for a repeated entry whose first entry failed, "same
    // file as entry k: " and its error).
    std::string describe() const;
    // What more there is to say of the outcome: for a rewritten file,
    // metadataWarning and notUndoableText(), joined by "; " where both are
    // there; for a failure, the error; otherwise empty.
    std::string details() const;
    // For a rewritten file that cannot be undone, "cannot be undone: " and
    // why (or just "cannot be undone"); otherwise empty.
    std::string notUndoableText() const;
};

// How many entries of a run came to each outcome.
struct BatchCounts {
    std::size_t entries = 0;
    std::size_t failed = 0;     // stopped entries do not count
    std::size_t stopped = 0;
    std::size_t rewritten = 0;
    std::size_t notUndoable = 0;  // rewritten entries that cannot be undone
    std::uint64_t replacements = 0;
    // Counts one more entry.
    void add(const FileReport& file);
};

// What a whole run did, one FileReport per listed entry, in list order
// (none, with BatchOptions::keepReports false: then `streamed` counts them).
struct BatchReport {
    std::vector<FileReport> files;
    // Set when the run passed its reports on without keeping them: the
    // counts of all its entries, which the functions below then give
    // (failureLines() then has none).
    std::optional<BatchCounts> streamed;
    // The run's id in the undo journal (see Journal::history); empty when no
    // journal was kept or the run rewrote nothing.
    std::string journalRun;
    // True when the run was stopped before its last entry (see
    // BatchOptions::stop).
    bool stopped = false;

    // The counts of `files`, or `streamed` when set.
    BatchCounts counts() const;
    // Entries that failed; stopped entries do not count.
    std::size_t failedCount() const;
    // Entries not processed because the run was stopped.
    std::size_t stoppedCount() const;
    // Entries whose file was rewritten.
    std::size_t rewrittenCount() const;
    // Replacements made over the whole run.
    std::uint64_t replacementCount() const;
    // Rewritten entries that cannot be undone.
    std::size_t notUndoableCount() const;
    // One 'path: reason' line per failed entry.
    std::vector<std::string> failureLines() const;
};

// How far a run is, for another thread to poll while the run works. The run
// only stores into it (relaxed: per read or write of up to 32 MiB, and per
// MiB searched at most), so following it costs the run nothing measurable;
// the values are each up to date but not taken together at one instant.
struct BatchProgress {
    // The entry being processed, counting from 1; 0 before the first.
    std::atomic<std::size_t> entry{0};
    // The size of that entry's file, once it is open.
    std::atomic<std::uint64_t> fileBytes{0};
    // Bytes of that file read, searched (the caret's position, up to
    // fileBytes) and written to its new content so far.
    std::atomic<std::uint64_t> readBytes{0};
    std::atomic<std::uint64_t> searchedBytes{0};
    std::atomic<std::uint64_t> writtenBytes{0};
    // The size of its new content once the replacements are made, else 0.
    std::atomic<std::uint64_t> newBytes{0};

    // Moves on to entry i of the list (counting from 0): entry becomes i + 1
    // and every byte count 0.
    void startEntry(std::size_t i);
    // How far the run is within the current entry's file, 0 to 99 (100 only
    // counts once the next entry starts): reading, searching and writing
    // each weigh their bytes.
    int percentOfFile() const;
    // The same for a preview, which reads and searches but writes nothing.
    int percentOfFileRead() const;
};

}  // namespace tressel
