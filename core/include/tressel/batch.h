// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/file_identity.h"
#include "tressel/replace.h"
#include "tressel/result.h"
#include "tressel/status.h"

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

    enum class Outcome {
        Rewritten,  // ok and written, with `replacements` replacements
        NoMatch,    // ok, nothing found, the file was not written
        Failed,     // !ok, for `error`
        SameFile,   // same file as entry *sameFileAs, not processed again
        Stopped,    // not processed: the run was stopped first
    };
    Outcome outcome() const;
    // The outcome in words: "N replacements" (or "1 replacement", followed
    // by "; " and metadataWarning when there is one), "no match",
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

// What a whole run did, one FileReport per listed entry, in list order.
struct BatchReport {
    std::vector<FileReport> files;
    // The run's id in the undo journal (see Journal::history); empty when no
    // journal was kept or the run rewrote nothing.
    std::string journalRun;
    // True when the run was stopped before its last entry (see
    // BatchOptions::stop).
    bool stopped = false;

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

class Journal;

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

// How a run is made; every member has a default that gives the plain run.
struct BatchOptions {
    // Keeps the undo journal of the run there (see journal.h). Null: no
    // journal is kept and no entry is undoable.
    Journal* journal = nullptr;
    // Once set (by any thread), the run stops at the next point where that
    // leaves every file whole: before an entry, or within one after its file
    // was read or searched. Entries already taken up in list order, whose new
    // content waits in their group, go on to be committed and count as done
    // (what threads did ahead of them is dropped); the entry in
    // progress is either finished or left as it was; every later entry is
    // left untouched and reported stopped. Null: the run never stops early.
    const std::atomic<bool>* stop = nullptr;
    // Updated while the run works (see BatchProgress); null: not kept.
    BatchProgress* progress = nullptr;
    // When set, one identity per target, in list order (a preview's, see
    // preview.h): a file that is not that identity when the run opens it to
    // read it is neither read nor written and fails with "changed since the
    // preview, left as it is". A list of another length refuses the run.
    const std::vector<FileIdentity>* previewed = nullptr;
};

// Finds and replaces in every listed file, in order.
//
// The settings are checked first: refused settings (see ReplacePlan::prepare)
// return the reason, and no file is read or written and no status is sent.
//
// Entries are read, edited and written to their temporary files ahead, on up
// to one thread per processor the process may use (the first with `buffer`,
// the others with buffers of their own); whether an entry repeats an earlier
// one, its journal entry, its commit and its status are all taken in list
// order, so the report, the statuses and the files end up as a run of one
// entry at a time would leave them. Work done ahead of a stop is dropped.
//
// For each entry: the status "Working on i of n"; the file is read whole into
// a buffer, edited by runReplacePasses with the caret at 0, and, when at least
// one replacement was made, rewritten safely. A file larger than a window
// of a few MiB, with a find text that is not a regular expression, is
// instead read, searched and written a window at a time (a file in another
// encoding than UTF-8 as its decoded text), with the same outcome and memory
// bounded whatever its size; a regular expression needs the whole text as
// its subject, so such files are read whole, as are files starting FF FE 00
// 00 (UTF-32LE, or UTF-16LE starting with U+0000, which only the whole text
// tells). Rewriting is safe either way: the new bytes go to a temporary
// file in the same directory, which is synced to stable storage and renamed
// over the original, and the directory is synced, so the path always holds
// either the whole old or the whole new content. Permission bits, the access
// control list and extended attributes, and owner and group, are kept where
// allowed; what was not is said in the entry's metadataWarning. A symbolic link is resolved once and its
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
// otherwise "Finished: k of n files failed"; a stopped run ends with
// "Stopped: d of n files done". An empty list sends no status.
//
// With options.journal, every rewritten file's entry in the journal is on
// stable storage before its rename (see journal.h); a journal that cannot be
// written never stops the run, each rewritten entry then says why it is not
// undoable.
//
// The old files' space is released after their group is durable, off the
// path the run waits for (a background thread closes them or, with a journal,
// drops the oldest runs); waitForReleases() waits for that.
Result<BatchReport> runBatch(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                             EditBuffer& buffer, const StatusCallback& onStatus = {},
                             const BatchOptions& options = {});

// Blocks until the space of every old file that earlier runs replaced, and
// of every run dropped from a journal, has been handed back to the system.
// Need not be called before exiting: the system closes what is still open,
// and a dropped run not yet deleted is deleted by a later run.
void waitForReleases();

}  // namespace tressel
