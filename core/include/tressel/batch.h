// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/events.h"
#include "tressel/file_identity.h"
#include "tressel/replace.h"
#include "tressel/report.h"
#include "tressel/result.h"

namespace tressel {

class Journal;

// A folder of Tressel's own, whose files are never edited: a listed file in
// it (by any path to the folder: it is known by identity) fails with "the
// file is in <what>, which is never edited", and is neither read nor written.
struct OwnFolder {
    std::string path;
    std::string what;  // kJournalFolder, kSettingsFolder
};
inline constexpr const char* kJournalFolder = "Tressel's undo journal";
inline constexpr const char* kSettingsFolder = "Tressel's settings folder";

// The undo journal's store `journalDir` (see Journal::defaultDir) and the
// window's settings folder ($XDG_CONFIG_HOME/tressel when that is an absolute
// path, else $HOME/.config/tressel): what the front ends protect, from runs,
// previews and folder walks alike.
std::vector<OwnFolder> defaultOwnFolders(const std::string& journalDir);
// Their paths, for WalkOptions::neverEnter.
inline std::vector<std::string> pathsOf(const std::vector<OwnFolder>& folders) {
    std::vector<std::string> paths;
    for (const OwnFolder& f : folders) paths.push_back(f.path);
    return paths;
}

// How a run is made; every member has a default that gives the plain run.
// Targets [first, first + count) of a list were found by walking the folder
// `root` (walkFolder: each named root + "/" + a path below it on which the
// walk met no symbolic link). A run or preview opens each of them below the
// folder, following no link on the way, so that a folder swapped for a link
// since the walk leads nowhere outside it: such an entry fails ("a folder
// on its path became a symbolic link after the folder was looked through;
// left as it is").
struct WalkedTargets {
    std::string root;
    std::size_t first = 0;
    std::size_t count = 0;
};

// One match a reviewed run is to replace, as a preview named it
// (PreviewMatch): where it is in the file as previewed, and what it becomes.
// Offset and length count the file's own bytes (also in a UTF-16 file).
struct PlannedMatch {
    std::uint64_t offset = 0;  // PreviewMatch::offset
    std::uint64_t length = 0;  // PreviewMatch::length
    std::string replacement;   // PreviewMatch::replacement (UTF-8, as the passes insert it)
};

// What a reviewed run is to do with one listed entry: replace exactly these
// matches, in a file that must still be what the preview read.
struct FilePlan {
    FileIdentity identity;                // FilePreview::identity
    std::uint64_t checksum = 0;           // FilePreview::checksum
    std::vector<PlannedMatch> matches{};  // in file order, by offset
};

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
    // When set, receives each entry's report as soon as its outcome is
    // final, on the calling thread, in list order, just before the entry's
    // EntryDone event; the report returned holds the same. Entries left by a
    // stop are not passed, unless keepReports is false.
    std::function<void(std::size_t index, const FileReport& file)> onEntry = nullptr;
    // False: the returned report holds no FileReport (BatchReport::files is
    // empty, BatchReport::streamed counts them); each is passed to onEntry,
    // exactly once and in list order, the entries left by a stop too (after
    // the last one done, before the Stopped event), and then let go, so that
    // the run's memory does not grow with its list: besides the list, a few
    // dozen bytes per entry (more for an entry that fails, whose error later
    // names of its file repeat).
    bool keepReports = true;
    // When set, one identity per target, in list order (a preview's, see
    // preview.h): a file that is not that identity when the run opens it to
    // read it is neither read nor written and fails with "changed since the
    // preview, left as it is". A list of another length refuses the run.
    const std::vector<FileIdentity>* previewed = nullptr;
    // Folders whose files the run refuses (see OwnFolder); the store of
    // `journal`, when given, is always one.
    std::vector<OwnFolder> ownFolders{};
    // The targets that came from walking folders, in list order, not
    // overlapping (see WalkedTargets); null: none did.
    const std::vector<WalkedTargets>* walked = nullptr;
    // When set, one per target, in list order: a reviewed plan. An entry
    // with a plan has exactly its planned matches replaced, whatever the
    // limit: the run finds the matches as a run without limit would, and
    // replaces those whose offset, length and replacement are the plan's.
    // One whose file is not the plan's identity or checksum fails with
    // "changed since the preview, left as it is"; one where a planned
    // match is not found again (or would get another replacement) fails
    // with "a reviewed match is no longer found ..."; neither is written.
    // An entry without one (nullopt) is not touched (reported as no match).
    // A list of another length refuses the run. Takes the place of
    // `previewed` for the entries it lists.
    const std::vector<std::optional<FilePlan>>* plan = nullptr;
    // Gives each rewritten file the old file's access and modification
    // times (to the nanosecond), set on the new content before its rename,
    // so that the journal records the new file with them; its undo puts the
    // same times back. A file whose times cannot be set is not written and
    // fails with the reason. False: the new file has the time it was written.
    bool keepTimes = false;
    // When above 0, each rewritten entry's report keeps its replacements as
    // a preview shows them (FileReport::replaced), made on the run's own
    // passes: at most this many per file, and keepReplacedInTotal over the
    // run, in list order. 0: none are kept, and the run makes no excerpt.
    std::size_t keepReplaced = 0;
    std::size_t keepReplacedInTotal = 100000;
};

// Finds and replaces in every listed file, in order.
//
// The settings are checked first: refused settings (see ReplacePlan::prepare)
// return the reason, and no file is read or written and no event is sent.
//
// Entries are read, edited and written to their temporary files ahead, on up
// to one thread per processor the process may use (the first with `buffer`,
// the others with buffers of their own); whether an entry repeats an earlier
// one, its journal entry, its commit and its events are all taken in list
// order, so the report, the events and the files end up as a run of one
// entry at a time would leave them. Work done ahead of a stop is dropped.
//
// For each entry: the event EntryStarted (see status.h); the file is read whole into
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
// Each entry's EntryDone follows once its outcome is final: at once for an
// entry that is not written, after its group's commit for one that is (the
// entries before it wait with it, so that they come in list order). After
// the last entry comes Finished, its counts those of the report (see
// endEvent); a stopped run ends with Stopped, after the EntryDone of each
// entry that was done, and none for the entries it left. An empty list
// sends no event.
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
                             EditBuffer& buffer, const ProgressCallback& onProgress = {},
                             const BatchOptions& options = {});

// Blocks until the space of every old file that earlier runs replaced, and
// of every run dropped from a journal, has been handed back to the system.
// Need not be called before exiting: the system closes what is still open,
// and a dropped run not yet deleted is deleted by a later run.
void waitForReleases();

}  // namespace tressel
