// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/events.h"
#include "tressel/replace.h"
#include "tressel/result.h"

namespace tressel {

// A piece of one line around a change: the matched bytes in the file as it
// is ("before"), or the inserted bytes in the file as the run would write it
// ("after"), with some of the line on either side. The bytes are those of
// the text the passes search: a file in another encoding than UTF-8 is
// shown decoded to UTF-8, without its byte-order mark. Lines end at LF; a CR
// just before the LF is left out. A match that spans line ends holds them
// inside its marked part.
struct Excerpt {
    std::string text;            // bytes, never cut inside a UTF-8 sequence
    std::size_t markStart = 0;   // the changed bytes are text[markStart,
    std::size_t markLength = 0;  //   markStart + markLength)
    bool cutStart = false;       // text starts after its line's start
    bool cutEnd = false;         // text ends before its line's end
};

// At most this many bytes of a line are kept on each side of a change, and
// at most kExcerptMarkBytes of the change itself: a longer one is cut there
// (cutEnd), with nothing after it.
inline constexpr std::size_t kExcerptBeforeBytes = 60;
inline constexpr std::size_t kExcerptAfterBytes = 100;
inline constexpr std::size_t kExcerptMarkBytes = 200;

// One replacement the run would make.
struct PreviewMatch {
    std::uint64_t line = 0;    // of the match's start, from 1, in the file as it is
    // From 1, in characters of the decoded text (a stray byte of a UTF-8
    // file counts as one); a byte-order mark is not counted.
    std::uint64_t column = 0;
    // Offsets and length count the file's own bytes, whatever its encoding
    // (a UTF-16 file's are two or four per character; a byte-order mark counts).
    std::uint64_t offset = 0;     // byte offset of the match in the file as it is
    std::uint64_t newOffset = 0;  // byte offset of the replacement in the file as written
    std::uint64_t length = 0;     // bytes matched, in the file as it is
    // What replaces it, whole, as the passes insert it: UTF-8 text, which is
    // encoded in the file's encoding when written (PlannedMatch::replacement).
    std::string replacement;
    // The rule that made it: its index in ReplaceSettings::rules (counting
    // disabled ones), 0 for a single find text.
    std::size_t rule = 0;
    // before.text is the searched text from the match's start less
    // before.markStart bytes on; after.text the text as the run would leave
    // it, from the replacement's start less after.markStart bytes on.
    Excerpt before;
    Excerpt after;
};

// What the run would do with one listed entry.
struct FilePreview {
    std::string path;  // as listed
    // Replacements the run would make, exact, the per-file limit applied.
    // Also counted for a file that would then fail for want of permission.
    std::uint64_t replacements = 0;
    // Matches after the per-file limit was reached, which the run would not
    // replace (exact, as FileReport::remaining), and whether there are any.
    std::uint64_t remaining = 0;
    bool limitReached = false;
    // Why the run would fail on this entry (missing, not a regular file, no
    // permission to write it, too large, ...), in the run's own words;
    // empty when it would succeed. For a repeated file, its first entry's.
    std::string error;
    // Set when this entry names the same file as an earlier entry, as the
    // run would find it (FileReport::sameFileAs); the run would not process
    // it again (replacements is 0).
    std::optional<std::size_t> sameFileAs;
    // The file as it was read, for BatchOptions::previewed; empty when it
    // was not read.
    std::optional<FileIdentity> identity;
    // A checksum of the bytes read (their CRC-32C, taken as they are read),
    // for a plan made from this preview (FilePlan::checksum); 0 when the
    // file was not read.
    std::uint64_t checksum = 0;
    // The first replacements, in order (see PreviewOptions for how many).
    std::vector<PreviewMatch> matches;
    // The encoding the file was read in, as in FileReport::encoding; empty
    // when it was not read.
    std::string encoding;
    // The file was read whole as UTF-8 by the choice of UTF-8 (not the
    // automatic one) and holds bytes outside valid UTF-8: it may be in
    // another encoding.
    bool notValidUtf8 = false;

    // The outcome the run would report (see FileReport::outcome): SameFile,
    // Failed for an error, Rewritten when it would write, else NoMatch.
    EntryOutcome outcome() const;
    // True when the run would rewrite this file.
    bool wouldWrite() const { return error.empty() && !sameFileAs && replacements > 0; }
    // True when fewer matches were kept than replacements counted.
    bool matchesCut() const { return matches.size() < replacements; }
};

// Totals over the entries previewed.
struct PreviewTotals {
    std::size_t entries = 0;      // previewed (all listed ones unless stopped)
    std::size_t filesToWrite = 0;  // wouldWrite()
    std::size_t failed = 0;        // entries with an error
    std::uint64_t replacements = 0;  // over the files the run would write
    std::size_t matchesKept = 0;
};

// For PreviewOptions' caps: keep every match (a plan is made of all of them).
inline constexpr std::size_t kAllMatches = static_cast<std::size_t>(-1);

struct PreviewOptions {
    // Matches kept for display in one file, and in the whole preview; once
    // either is reached the later matches are only counted, and
    // FilePreview::matchesCut() says so. kAllMatches for both keeps them
    // all (memory then grows with the matches of a file, or of the whole
    // preview unless onFile takes each file as it comes).
    std::size_t matchesPerFile = 1000;
    std::size_t matchesInTotal = 100000;
    // Checked before each entry and after reading each file: once true, the
    // preview ends there, without that entry.
    const std::atomic<bool>* stop = nullptr;
    // When set, receives each entry's preview as soon as it is made (on the
    // calling thread, in list order, with its index) and the report keeps
    // none; otherwise the report holds them all.
    std::function<void(std::size_t index, FilePreview&& file)> onFile;
    // Updated while the preview works, as a run's (see BatchProgress; nothing
    // is written, so percentOfFileRead() tells how far it is); null: not kept.
    BatchProgress* progress = nullptr;
    // Receives the preview's events as a run's (see runBatch), with
    // ProgressEvent::Task::Preview: each entry's EntryDone comes as soon as
    // it is previewed, and a stopped preview ends with Stopped, `done` the
    // entries previewed.
    ProgressCallback onProgress;
    // Folders whose files are refused, as the run refuses them
    // (BatchOptions::ownFolders, the run's journal store among them).
    std::vector<OwnFolder> ownFolders{};
    // The targets that came from walking folders, as for a run (BatchOptions::walked).
    const std::vector<WalkedTargets>* walked = nullptr;
    // Each file read gets FilePreview::checksum, for a plan made from the
    // preview; off, it stays 0 (a plan from it is refused as changed), and a
    // large file may be searched on several threads.
    bool checksum = false;
};

struct PreviewReport {
    std::vector<FilePreview> files;  // in list order; empty with onFile
    PreviewTotals totals;
    bool matchesCapped = false;  // the total cap was reached
    bool stopped = false;        // ended early by the stop flag
};

// Shows what runBatch(targets, settings, buffer) would do, writing nothing.
//
// It takes runBatch's own steps up to the write: the same check of the
// settings (refused settings return runBatch's reason, and nothing is
// read), the same resolving, recognising of repeated files, reading into
// `buffer` and passes over it, and the same permission check, so the counts
// and positions are those the run makes on files that do not change in
// between. Only one file's text is held at a time, in `buffer`; besides it
// the memory used is bounded by the match caps (excerpts are bounded).
Result<PreviewReport> runPreview(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                                 EditBuffer& buffer, const PreviewOptions& options = {});

}  // namespace tressel
