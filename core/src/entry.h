// SPDX-License-Identifier: Apache-2.0
#pragma once

// The part of processing one listed entry that the run and the preview share:
// finding the file, recognising a file already processed, reading it and
// editing it in the buffer. What the run writes and what the preview shows
// therefore come from the same reading and the same passes.

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "file_io.h"
#include "stream_edit.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/replace.h"

namespace tressel::entry {

// Which file each entry turned out to be, so that no file is processed twice.
class SeenFiles {
public:
    std::optional<std::size_t> byPath(const std::string& fullPath) const { return find(paths_, fullPath); }
    std::optional<std::size_t> byId(const FileIdentity& id) const { return find(ids_, id); }
    void addPath(const std::string& fullPath, std::size_t index) { paths_.emplace(fullPath, index); }
    void addId(const FileIdentity& id, std::size_t index) { ids_.emplace(id, index); }
    // Finds the listed paths' files, keeping their folders open between entries.
    fileio::Resolver& resolver() { return resolver_; }

private:
    template <class Map, class Key>
    static std::optional<std::size_t> find(const Map& map, const Key& key) {
        const auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }

    fileio::Resolver resolver_;
    std::unordered_map<std::string, std::size_t> paths_;
    std::unordered_map<FileIdentity, std::size_t, FileIdentity::FileHash, FileIdentity::FileEqual> ids_;
};

// The reason given for an entry the run did not reach because it was stopped.
inline constexpr const char* kStoppedReason = "not processed: the run was stopped";

// Whether `stop` (may be null) has been set.
bool stopRequested(const std::atomic<bool>* stop);

// Marks `r` as not processed because the run was stopped.
void markStopped(FileReport& r);

// The reason given for a file that is no longer what a preview saw.
inline constexpr const char* kChangedSincePreview = "changed since the preview, left as it is";

// The reason given for an entry that repeats entry `first` (from 0), which
// failed for `firstError`.
std::string sameFileError(std::size_t first, const std::string& firstError);

// An entry that was read and edited.
struct EditedEntry {
    fileio::ResolvedPath file;
    fileio::UniqueFd fd;  // the file, still open for reading
    struct stat st {};    // the file as it was read
    std::uint64_t replacements = 0;
    // What the file's bytes are. Unless that is UTF-8, the buffer holds
    // the decoded text, to be encoded back for writing; a UTF-8 file's
    // byte-order mark stays in the buffer, before the searched text.
    DecidedEncoding decided;
    // The file was edited in windows (see stream_edit.h), not in the buffer.
    bool streamed = false;
    // Edited in windows with EntryHooks::writeStreamed and something
    // replaced: the new content, written and given the file's metadata.
    std::optional<fileio::TempFile> temp;
};

// What readAndEdit checks and reports besides its own work; all optional.
struct EntryHooks {
    const FileIdentity* expected = nullptr;  // the file must still be this
    ReplaceObserver* observer = nullptr;     // told of each replacement
    BatchProgress* progress = nullptr;       // file size, bytes read and searched
    // Looked at after the reading and, when something was replaced, after
    // the passes: once set, the entry ends there (r.stopped).
    const std::atomic<bool>* stop = nullptr;
    // Filled in when the file's encoding is decided, before the passes.
    DecidedEncoding* decided = nullptr;
    // For a file edited in windows: the new content is written to a
    // temporary file as it is made (EditedEntry::temp) ...
    bool writeStreamed = false;
    // ... and `streamObserver` is told of it instead of `observer`, shown
    // `streamLookAfter` bytes after each match.
    stream::Sink* streamObserver = nullptr;
    std::size_t streamLookAfter = 0;
};

// Reads entry `i` (`path`) whole into `buffer`, decides its encoding
// (decideEncoding with plan.encoding()), decodes it unless it is UTF-8 and
// runs the passes of `plan` over the text (from after a UTF-8 byte-order
// mark), telling hooks.observer of each replacement.
//
// Fills `r`: r.sameFileAs when the entry is a file an earlier entry was
// (nothing is read then), r.error when it fails, r.ok when it was read and
// nothing was found (nothing to write), r.stopped for a stop. Fails when
// the file cannot be found, opened or read, is not a regular file, is not
// hooks.expected (when given: see FileIdentity), is too large to edit in
// memory, is not valid in its encoding (see decodeText), or, when something
// was replaced, may not be written by the user or has a replacement its
// encoding cannot hold. r.encoding is set once the encoding is decided.
//
// A UTF-8 file larger than stream::windowSize() with a literal find text is
// edited in windows instead (EditedEntry::streamed), with the same outcome;
// the buffer is not used then. Its new content goes to a temporary file
// with hooks.writeStreamed (none is made when nothing is replaced, or the
// file may not be written), else nowhere: hooks.streamObserver is told of
// it. A failure to write it is the entry's error, and no temporary file is
// left then, nor after a stop.
//
// Returns the entry whenever the file was read and edited, also when it then
// failed for want of permission to write it; the buffer then holds its
// edited text, unless it was edited in windows.
std::optional<EditedEntry> readAndEdit(std::size_t i, const std::string& path, const ReplacePlan& plan,
                                       EditBuffer& buffer, FileReport& r, SeenFiles& seen, const EntryHooks& hooks);

}  // namespace tressel::entry
