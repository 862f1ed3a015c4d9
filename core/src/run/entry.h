// SPDX-License-Identifier: Apache-2.0
#pragma once

// The part of processing one listed entry that the run and the preview share:
// finding the file, recognising a file already processed, reading it and
// editing it in the buffer. What the run writes and what the preview shows
// therefore come from the same reading and the same passes.

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "io/file_io.h"
#include "stream/stream_edit.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/replace.h"

namespace tressel::entry {

// Which file an entry turned out to be, as far as readAndEdit got.
struct FoundFile {
    std::string fullPath;            // empty when the path could not be resolved
    std::optional<FileIdentity> id;  // the file opened; none when it was not
};

// Which file each entry turned out to be, so that no file is processed twice.
// A file rewritten by an entry is a new file at its path: other names of the
// old one (hard links) then hold the old text, and each is a file of its own.
//
// Kept compact, since a run remembers every file it opened: one 16-byte
// record per file opened and per new file renamed into place, in a flat
// table (a file replaced keeps its record, marked as left). A file
// with one name is known by its identity alone, since only its path leads
// to it; for a file with hard links, a 64-bit hash of the full path it was
// found at is kept beside, which tells its names apart.
class SeenFiles {
public:
    // Room for about `entries` files without growing.
    void reserve(std::size_t entries);
    // Entries are taken up in list order: the earlier entry that `found`
    // (entry `index`'s) is the same file as, by its identity, or by its full
    // path where the file an earlier entry found there was replaced since;
    // otherwise nullopt, and an opened file is remembered as entry `index`'s.
    // An entry whose file was not opened repeats none.
    std::optional<std::size_t> repeats(std::size_t index, const FoundFile& found);
    // The earlier entry whose file `found` is by identity alone (another
    // name of it), or nullopt; remembers nothing.
    std::optional<std::size_t> otherNameOf(const FoundFile& found) const;
    // The file `id` (a new content renamed into place at `found`'s path) is
    // entry `index`'s.
    void addId(const FileIdentity& id, std::size_t index, const FoundFile& found);
    // Entry `index`'s file `was` was replaced at its path by a new file: a
    // later name of `was` is no longer entry `index`'s file.
    void replaced(std::size_t index, const FileIdentity& was);
    // Whether `found` is a file an earlier entry replaced at its own path.
    bool leftBehind(const FoundFile& found) const;

private:
    // A file an entry found (Seen) or replaced (Left), empty when `packed` is 0.
    struct Record {
        std::uint64_t inode = 0;
        // entry index << 25 | device number << 2 | named << 1 | left; a named
        // record's path hash is in paths_ (0 there: a path that matches none).
        std::uint64_t packed = 0;
        std::size_t index() const { return static_cast<std::size_t>(packed >> 25); }
        std::uint32_t device() const { return static_cast<std::uint32_t>(packed >> 2) & 0x7fffff; }
        bool named() const { return (packed & 2) != 0; }
        bool left() const { return (packed & 1) != 0; }
    };
    struct RecordHash {
        std::size_t operator()(const Record& r) const noexcept;
    };
    struct RecordEqual {
        bool operator()(const Record& a, const Record& b) const noexcept {
            return a.inode == b.inode && a.packed == b.packed;
        }
    };
    static constexpr std::uint32_t kMaxDevices = 0x7fffff;
    // The table is cut into parts that grow one at a time, so that growing
    // never holds two copies of the whole.
    static constexpr std::size_t kParts = 64;
    struct Part {
        std::vector<Record> records;
        std::size_t used = 0;
    };
    std::uint32_t deviceNumber(std::uint64_t device) const;
    std::uint32_t addDevice(std::uint64_t device);
    static std::uint64_t hashOf(std::uint64_t inode, std::uint32_t device);
    static std::size_t partOf(std::uint64_t hash) { return static_cast<std::size_t>(hash >> 58); }
    static std::size_t homeIn(const Part& part, std::uint64_t hash);
    // Whether record `r` may be at the path of hash `pathHash` (any, when 0).
    bool atPath(const Record& r, std::uint64_t pathHash) const;
    // The record for the file `id` that is Seen (left false) or Left, at the
    // path of hash `pathHash` (atPath), or null.
    const Record* find(const FileIdentity& id, bool left, std::uint64_t pathHash) const;
    // With `named`, the file's path hash is kept.
    void insert(const FileIdentity& id, bool named, std::uint64_t pathHash, std::size_t index, bool left);
    static void grow(Part& part, std::size_t capacity);

    std::array<Part, kParts> parts_;
    std::vector<std::uint64_t> devices_;  // a device's number is its place here, from 1
    std::unordered_map<Record, std::uint64_t, RecordHash, RecordEqual> paths_;  // of named records
};

// The reason given for an entry the run did not reach because it was stopped.
inline constexpr const char* kStoppedReason = "not processed: the run was stopped";

// Whether `stop` (may be null) has been set.
bool stopRequested(const std::atomic<bool>* stop);

// Marks `r` as not processed because the run was stopped.
void markStopped(FileReport& r);

// The reason given for a file that is no longer what a preview saw.
inline constexpr const char* kChangedSincePreview = "changed since the preview, left as it is";

// The reason given for a file whose path no longer holds the file that was read.
inline constexpr const char* kChangedDuringRun =
    "the file was changed or removed during the run, so it was left as it is now";

// The reason given for an entry that repeats entry `first` (from 0), which
// failed for `firstError`.
std::string sameFileError(std::size_t first, const std::string& firstError);

// Decides the encoding of the text just read into `buffer` (caret at 0)
// and, unless it is UTF-8, replaces the buffer's text by the decoded text;
// the caret then stands where the passes start: after a UTF-8 byte-order
// mark, else at 0. `described` gets the encoding decided, also when the
// text is not valid in it. With `utf8WhereValid`, the automatic choice
// (decideAutomatic) on the whole text.
Result<DecidedEncoding> decodeRead(const TextEncoding& chosen, EditBuffer& buffer, std::string& described,
                                   bool utf8WhereValid = false);

// An entry that was read and edited.
struct EditedEntry {
    fileio::ResolvedPath file;
    fileio::UniqueFd fd;  // the file, still open for reading
    struct stat st {};    // the file as it was read
    std::uint64_t replacements = 0;
    // Matches found after the per-file limit was reached, not replaced.
    std::uint64_t remaining = 0;
    // What the file's bytes are. Unless that is UTF-8, the buffer holds
    // the decoded text, to be encoded back for writing; a UTF-8 file's
    // byte-order mark stays in the buffer, before the searched text.
    DecidedEncoding decided;
    // The file was edited in windows (see stream_edit.h), not in the buffer.
    bool streamed = false;
    // Edited in windows with EntryHooks::writeStreamed and something
    // replaced: the new content, written and given the file's metadata.
    std::optional<fileio::TempFile> temp;
    // With EntryHooks::checksum: the CRC-32C of the file's bytes as read.
    std::uint64_t checksum = 0;
};

// What readAndEdit checks and reports besides its own work; all optional.
class OwnFolders;

struct EntryHooks {
    // A file in one of these is refused before it is opened.
    const OwnFolders* own = nullptr;
    const FileIdentity* expected = nullptr;  // the file must still be this
    // ... only its version (FileIdentity::sameVersion): for a file that is
    // also an earlier entry's, whose journal link and rename change its status.
    bool expectedVersionOnly = false;
    ReplaceObserver* observer = nullptr;     // told of each replacement
    BatchProgress* progress = nullptr;       // file size, bytes read and searched
    // Looked at after the reading and, when something was replaced, after
    // the passes: once set, the entry ends there (r.stopped).
    const std::atomic<bool>* stop = nullptr;
    // Filled in when the file's encoding is decided, before the passes.
    DecidedEncoding* decided = nullptr;
    // For a file read whole: set when it was read as UTF-8 by the choice of
    // UTF-8 (not the automatic one) and holds bytes outside valid UTF-8.
    bool* notValidUtf8 = nullptr;
    // For a file edited in windows: the new content is written to a
    // temporary file as it is made (EditedEntry::temp) ...
    bool writeStreamed = false;
    // ... and `streamObserver` is told of it instead of `observer` (with
    // writeStreamed, before the writing), shown `streamLookAfter` bytes after
    // each match.
    stream::Sink* streamObserver = nullptr;
    std::size_t streamLookAfter = 0;
    // Called with the file's size once it is open, before it is read (to
    // wait for room in memory, say; for a file edited in windows, with the
    // window's size).
    std::function<void(std::uint64_t size)> beforeRead;
    // The folder the entry was found in by a walk: it is opened below it,
    // following no link (fileio::Resolver::resolveBelow).
    const std::string* walkedRoot = nullptr;
    // The checksum of the bytes read is kept (EditedEntry::checksum).
    bool checksum = false;
    // A reviewed plan: the file must be plan->identity with plan->checksum
    // (else it fails with kChangedSincePreview, before anything is written),
    // only its planned matches are replaced, and one not found again fails
    // it (kPlannedMatchGone). The plan's limit must be kUnlimited.
    const FilePlan* plan = nullptr;
};

// The reason given for a file where a planned match is no longer found.
inline constexpr const char* kPlannedMatchGone =
    "a reviewed match is no longer found as it was previewed, so the file was left as it is";

// The folder entry `index` was found in by a walk (`walked`, may be null),
// or null.
const std::string* walkedRootOf(const std::vector<WalkedTargets>* walked, std::size_t index);

// Reads `path` whole into `buffer`, finding it through `resolver`,
// decides its encoding (decideEncoding with plan.encoding()), decodes it
// unless it is UTF-8 and runs the passes of `plan` over the text (from after
// a UTF-8 byte-order mark), telling hooks.observer of each replacement.
//
// `found` gets the file's full path once resolved and its identity once
// opened, for the caller to tell (SeenFiles::repeats) whether an earlier
// entry was the same file; that outcome then overrides what is in `r`.
//
// Fills `r`: r.error when it fails, r.ok when it was read and nothing was
// found (nothing to write), r.stopped for a stop. Fails when the file
// cannot be found, opened or read, is not a regular file, is not
// hooks.expected (when given: see FileIdentity), is too large to edit in
// memory (with PCRE2: larger than regex_detail::pcre2MaxFileBytes(), refused
// before it is read), is not valid in its encoding (see decodeText), needs
// more of PCRE2 than its limits allow (kTooMuchBacktracking), or, when something
// was replaced, may not be written by the user or has a replacement its
// encoding cannot hold. r.encoding is set once the encoding is decided.
//
// With plan.utf8WhereValid(), a file without a mark is read as UTF-8 when
// all of it is valid UTF-8 (decided before the passes; a file edited in
// windows is read through once more for that).
//
// A file larger than stream::windowSize() with a literal find text is
// edited in windows instead (EditedEntry::streamed), with the same outcome;
// the buffer is not used then. A file that is not UTF-8 is edited as its
// decoded text (stream::DecodingSource), and its new text is encoded again
// as it is written; one that starts FF FE 00 00 is read whole, since only
// its whole text tells whether it is UTF-32LE. Its new content goes to a temporary file
// with hooks.writeStreamed (none is made when nothing is replaced, or the
// file may not be written), else nowhere: hooks.streamObserver is told of
// it. A failure to write it is the entry's error, and no temporary file is
// left then, nor after a stop.
//
// Returns the entry whenever the file was read and edited, also when it then
// failed for want of permission to write it; the buffer then holds its
// edited text, unless it was edited in windows.
std::optional<EditedEntry> readAndEdit(const std::string& path, const ReplacePlan& plan, EditBuffer& buffer,
                                       FileReport& r, fileio::Resolver& resolver, FoundFile& found,
                                       const EntryHooks& hooks);

// What the threads of a run or preview keep between entries: each its
// buffer (the caller's own for the first, which keeps its memory between
// files as a run on one thread does; the others free a large file's memory
// after it) and its resolver, and the room in memory they share: a thread
// reading a file waits until the file fits beside the ones being read by
// the others (kReadRoom in all, a larger file alone; files below
// kSmallFile take none).
class Workers {
public:
    static constexpr std::uint64_t kReadRoom = std::uint64_t{256} << 20;
    static constexpr std::uint64_t kSmallFile = std::uint64_t{1} << 20;  // needs no room
    static constexpr EditBuffer::Pos kBufferKept = EditBuffer::Pos{4} << 20;
    // Entries a run works ahead by, per thread: enough that the threads do
    // not wait for the caller to take each one up, few enough that what
    // waits (open files, a preview's excerpts) stays small.
    static constexpr std::size_t kAhead = 16;

    // For `threads` threads (0 or 1: the caller alone, with no waiting for room).
    Workers(std::size_t threads, EditBuffer& callers);
    std::size_t threads() const { return threads_; }
    EditBuffer& buffer(std::size_t worker) { return worker == 0 ? callers_ : own_[worker - 1]; }
    fileio::Resolver& resolver(std::size_t worker) { return resolvers_[worker]; }
    // Where a thread's entry reports progress: the caller's progress when
    // the caller works alone, else the entry's own (see passOn).
    BatchProgress* progress(BatchProgress* callers, BatchProgress& own) const {
        return threads_ > 1 ? &own : callers;
    }

    // Thread `worker`'s room for one entry: taken by hooks.beforeRead,
    // which it sets, and released (the thread's buffer trimmed) when destroyed.
    class Room {
    public:
        Room(Workers& workers, std::size_t worker, EntryHooks& hooks);
        ~Room();
        Room(const Room&) = delete;
        Room& operator=(const Room&) = delete;

    private:
        friend class Workers;
        Workers& workers_;
        std::size_t worker_;
        std::uint64_t held_ = 0;
    };

private:
    std::size_t threads_;
    EditBuffer& callers_;
    std::vector<EditBuffer> own_;
    std::vector<fileio::Resolver> resolvers_;
    std::mutex mutex_;
    std::condition_variable roomMade_;
    std::uint64_t used_ = 0;
};

// Copies how far a thread is with an entry into the progress another
// thread follows.
void passOn(const BatchProgress& from, BatchProgress& to);

}  // namespace tressel::entry
