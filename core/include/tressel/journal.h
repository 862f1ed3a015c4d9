// SPDX-License-Identifier: Apache-2.0
#pragma once

// The undo journal: what a run needs to put every file it rewrote back as it
// was, kept on disk so that a run can be taken back later, from any process.
//
// A journal lives in one directory, the store (by default
// $XDG_STATE_HOME/tressel, else ~/.local/state/tressel), created with mode
// 0700 when first needed. Each run that rewrites files through it gets a
// folder of its own there, so any number of processes can use one store at
// once without mixing their runs. A run keeps, for every file it rewrote:
//  - the path as resolved (no symbolic links; a listed link's target is what
//    was rewritten and what is restored, the link stays a link);
//  - the old file's mode, owner, group, access and modification times;
//  - the identity of the new file the run wrote (device, inode, size and
//    modification time), so that undo touches only files that are still
//    exactly what the run left there;
//  - the old content itself, kept without copying wherever the system allows:
//    the rewrite replaces the file by a rename, so the old file is simply kept
//    by a hard link in the journal when the journal shares its file system, or
//    by a clone that shares its blocks where the file system can. Otherwise
//    (and for a file whose whole size would not fit in the limit) the journal
//    keeps a delta: the ranges the run replaced, with their old and new
//    bytes and the checksums of both contents, from which undo rebuilds the
//    old content out of the file the run wrote (and redo the run's content
//    out of the old one). Where a delta would be no smaller than the file,
//    or the file is not UTF-8, the old content is copied.
// A file's entry is on stable storage before its rename (sharing the syncs of
// the run's group commit), so a crash or a kill never leaves a rewritten file
// without its way back.
//
// The store keeps the last JournalLimits::maxRuns runs and at most
// JournalLimits::maxKeptBytes of kept old content (a hard link counts the
// old file's size: it keeps those blocks in use); the oldest runs are dropped
// first (a delta counts its own size). The old content of a file that would not fit, even with every older
// run dropped, is not kept: the file is still rewritten, and the run's report
// says it cannot be undone and why. A store that cannot be written (missing
// and not creatable, read-only, full) never stops a run either; the run's
// report then says for each rewritten file why it cannot be undone.
//
// A store is used only when it is the effective user's own: owned by that
// user, writable by no group or other, and not reached through a symbolic
// link (each level of its path is opened without following one). Otherwise
// a run goes ahead without a journal, each rewritten file saying why, and
// history(), undo() and undoLast() fail with the reason. Each part of a
// run's folder is held to the same rule (see undo()).
//
// Every entry carries the CRC-32C of the old content, taken when the content
// was kept; undo refuses kept content that no longer matches it. Dropped runs, and
// undone runs not kept for redo, are deleted before the process exits; what a killed process
// left is deleted by the next run or undo in the store.
//
// Redo: the run an undo took wholly out of the history is kept as the one
// run to redo, with the content the run had written (undo keeps each file
// it displaced, by a hard link, in the run's folder; its bytes count
// towards maxKeptBytes, and a run that would not fit is not kept for redo).
// Only the most recently undone run can be redone: the next such undo, and
// the next run that rewrites a file, let the older one go.
//
// Thread safety: one call at a time on one Journal object; several objects,
// threads or processes may use the same store at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tressel/status.h"
#include "tressel/result.h"
#include "tressel/rules.h"

namespace tressel {

// How much history a store keeps.
struct JournalLimits {
    std::size_t maxRuns = 20;                               // most runs kept
    std::uint64_t maxKeptBytes = std::uint64_t{2} << 30;    // most old content kept, in bytes
};

// One run in the history.
struct RunSummary {
    std::string id;              // unique in the store; later runs sort after earlier ones
    std::int64_t startedAt = 0;  // seconds since 1970-01-01 UTC
    std::string findText;
    std::string replacement;
    bool matchCase = true;
    std::string passLimitText;
    // The search modes the run used (off, and an empty encoding meaning
    // UTF-8, for runs journaled before they were kept).
    bool wholeWords = false;
    bool preserveCase = false;
    bool regex = false;
    std::string encoding;
    // The rule list the run applied, as it was given (disabled rules
    // included); empty for a single find text (findText and replacement),
    // and for runs recorded before rule lists were kept.
    std::vector<Rule> rules{};
    std::uint64_t filesRewritten = 0;  // files whose old content the journal holds
    std::uint64_t replacements = 0;    // made in those files
    std::uint64_t keptBytes = 0;       // old content still kept for them, in bytes
    // False when the run did not end normally (killed, crashed, or still
    // running in another process). Such a run can be undone all the same,
    // for the files it got to rewrite.
    bool finished = false;
    // Files an earlier undo of the run put back, whose kept content it let
    // go. A run with some is partly undone: an undo left its other files as
    // they were (changed since the run), keeping their old content, so that
    // undoing it again, once they are back as the run left them (a later
    // run undone, an edit reverted), puts them back too.
    std::uint64_t filesUndone = 0;
    bool partlyUndone() const { return filesUndone > 0; }
};

// What undo did with one file of the run.
struct UndoFileReport {
    std::string path;       // as resolved when the run rewrote it
    bool restored = false;  // the path holds the old content again
    // When not restored, why the file was left as it is, e.g. "changed since
    // the run, left as it is", or why its journal entry was refused.
    std::string reason;
    // When restored, what of the old file could not be put back (its owner,
    // group or permission bits, its access control list or extended
    // attributes), with the system's reason; empty when all was.
    std::string restoredBut;
    // Restored by an earlier undo of the run, which let go of its kept
    // content; this undo did not look at the path.
    bool restoredEarlier = false;
    // Not a file of the run: a part of the run's journal (named by `path`)
    // that could not be accounted for, with the reason.
    bool journalPart = false;

    // The outcome in words: "restored", "restored, but " and restoredBut, or
    // the reason.
    std::string describe() const;
    // What more there is to say than restored or not: restoredBut, or the
    // reason.
    std::string details() const;
};

// The reports of an undo counted: those of UndoReport::files, or of the
// reports passed on without keeping them (UndoOptions::keepReports false).
struct UndoCounts {
    std::size_t reports = 0;          // every report, parts of the journal refused too
    std::size_t files = 0;            // reports of files of the run
    std::size_t restored = 0;
    std::size_t restoredEarlier = 0;  // of those restored
    std::size_t journalParts = 0;     // parts of the run's journal refused
};

// How an undo reports its files.
struct UndoOptions {
    ProgressCallback onProgress;  // see Journal::undo
    // When set, receives each report as soon as it is final, exactly once,
    // on the calling thread, in the order of UndoReport::files.
    std::function<void(const UndoFileReport& file)> onFile;
    // False: the returned report holds no UndoFileReport (files is empty,
    // streamed counts them); each is passed to onFile and let go, so that
    // the reports do not grow with the run's list.
    bool keepReports = true;
};

// What an undo did, one UndoFileReport per file the run rewrote, in the
// run's order.
struct UndoReport {
    RunSummary run;  // the run as it was in the history
    std::vector<UndoFileReport> files;
    // Set when the reports were passed on instead of kept in `files`.
    std::optional<UndoCounts> streamed;
    // True when the run left the history (see Journal::undo).
    bool removedFromHistory = false;
    // When every file was restored but the run could not be taken out of
    // the history: why.
    std::string historyProblem;

    // The files the run rewrote: its entries, parts of its journal refused
    // left out, or its totals where entries are missing.
    std::size_t fileCount() const;
    std::size_t restoredCount() const;
    // Reports of files left as they are and of parts of the journal refused.
    std::size_t leftCount() const;
    // Files of the run not restored (those of entries missing included).
    std::size_t filesLeftCount() const;
    // The run stays in the history with the kept content of files left,
    // after this undo restored some of its files.
    bool partlyUndone() const;
    // One 'path: reason' line per file of `files` that was not restored.
    std::vector<std::string> leftLines() const;
    // The counts of `files`, or `streamed` when set.
    UndoCounts counts() const;
};

// What redo did with one file of the undone run.
struct RedoFileReport {
    std::string path;     // as resolved when the run rewrote it
    bool redone = false;  // the path holds the run's content again
    // When not redone, why the file was left as it is, e.g. "changed since
    // the undo, left as it is".
    std::string reason;
};

// What a redo did, one RedoFileReport per file of the run, in the run's order.
struct RedoReport {
    RunSummary run;  // the run as it was when undone
    std::vector<RedoFileReport> files;
    // The run is in the history again, and can be undone (see Journal::redoLast).
    bool backInHistory = false;
    std::size_t redoneCount() const;
    std::size_t leftCount() const { return files.size() - redoneCount(); }
    // One 'path: reason' line per file that was not redone.
    std::vector<std::string> leftLines() const;
};

// A store of undo journals. Constructing one touches nothing on disk.
class Journal {
public:
    // `dir` is the store's directory; it and its missing parents are created
    // (mode 0700) by the first run that needs them.
    explicit Journal(std::string dir, JournalLimits limits = {});

    // $XDG_STATE_HOME/tressel when XDG_STATE_HOME is an absolute path, else
    // $HOME/.local/state/tressel; empty when neither can be found.
    static std::string defaultDir();

    const std::string& dir() const { return dir_; }
    const JournalLimits& limits() const { return limits_; }

    // The runs in the store that have not been undone, newest first. A store
    // that does not exist yet has no runs. Fails with the reason when the
    // store cannot be read. A run folder that cannot be read (damaged, or
    // deleted by hand meanwhile) is left out.
    Result<std::vector<RunSummary>> history() const;

    // The runs of the history made after `runId` that rewrote a path `runId`
    // holds the old content of (leaving out files an undo already put
    // back), newest first: undoing those first lets undoing `runId` put
    // those files back. Fails as history() does, or when `runId` is not in
    // the store or cannot be read.
    Result<std::vector<RunSummary>> laterRunsTouching(const std::string& runId) const;

    // Takes back the run `runId` of history(), file by file:
    //  - A file is restored only where the path still holds exactly the file
    //    the run wrote (device, inode, size, modification time). Otherwise it
    //    is left as it is and reported: "changed since the run, left as it
    //    is", or that the path is now a directory, a symbolic link, something
    //    else than a file, or gone.
    //  - Restoring writes the way a run does: the old content goes to a new
    //    file in the same directory (or, where the journal holds the old file
    //    by a hard link, that file is linked there), which gets the old mode,
    //    owner, group and times (a new file also gets the access control list
    //    and extended attributes the run gave its own file: the old file's),
    //    is on stable storage, and is renamed over the path, and the
    //    directory is synced. The path always holds either the run's content
    //    or the old content, whole; nothing is truncated in place. Syncs are shared by groups of files, as in a run.
    //  - A file whose journal entry or kept content is damaged, missing or
    //    changed (its checksum differs) is refused with the reason; the
    //    others are still restored. A file kept as a delta whose content is
    //    not what the run wrote (its checksum differs, its size and times
    //    kept) is left as it is: "changed since the run (its checksum
    //    differs from what the run wrote), left as it is".
    //  - A file whose old owner, group, permission bits, access control list
    //    or extended attributes could not all be given back is restored with
    //    restoredBut saying what is missing. A set-user-ID or set-group-ID
    //    bit is put back only where the effective user could have set it on
    //    that file (root, or the file's owner and, for set-group-ID, a member
    //    of its group).
    //  - Entries that do not add up to the run's recorded totals (damaged,
    //    or cut short in a finished run), and damaged totals, are refused by
    //    one more UndoFileReport named after the run's file that holds them.
    //  - An undo that was interrupted can be run again: files it already put
    //    back count as restored.
    //  - A file an earlier undo of the run restored is not looked at again:
    //    it counts as restored (restoredEarlier).
    //  - A part of the run's folder (the folder, its settings, entries,
    //    totals or undo log, the folder of kept content) reached through a
    //    symbolic link, owned by another user or writable by others refuses
    //    the whole undo with the reason, as an untrusted store does.
    //  - A file left as it is while its kept content is there (changed since
    //    the run, gone, now a directory or a link: it may come back as the
    //    run left it) keeps the run in the history, partly undone where some
    //    files were restored: the kept content of the files restored is let
    //    go, that of the files left is kept, so that undoing the run again,
    //    once they are back as the run left them, puts them back too.
    // Otherwise the run leaves the history (removedFromHistory), unless a
    // file failed for a reason another attempt might not meet (the system
    // refused a write, a sync, a rename) or a part of the run was damaged;
    // then the run stays, with its kept content, so that it can be undone
    // again. `onProgress` receives EntryStarted (ProgressEvent::Task::Undo,
    // `count` the files to restore) before each file, and no other event.
    // Fails, touching no file, when there is no such run, when another
    // process is running or undoing it, when the run's list of files is
    // missing, or when the store cannot be read.
    Result<UndoReport> undo(const std::string& runId, const ProgressCallback& onProgress = {});
    // The same, reporting as `options` ask.
    Result<UndoReport> undo(const std::string& runId, const UndoOptions& options);

    // The newest run in the store, for an undo of the last run; fails with
    // "there is no run to undo" when there is none, and, naming it, when the
    // newest run cannot be read (never passing over it to an older run).
    Result<RunSummary> newestRun() const;
    // newestRun()'s reason when the store holds no run at all.
    static constexpr const char* kNoRunToUndo = "there is no run to undo";

    // undo() of newestRun(), failing as it does.
    Result<UndoReport> undoLast(const ProgressCallback& onProgress = {});
    Result<UndoReport> undoLast(const UndoOptions& options);

    // The run kept for redo (see the top of this file): fails with
    // kNoRunToRedo when there is none, or with the reason it cannot be read.
    Result<RunSummary> redoCandidate() const;
    static constexpr const char* kNoRunToRedo = "there is no undone run to redo";

    // Applies again the run of redoCandidate(), file by file:
    //  - A file is redone only where the path still holds exactly what the
    //    undo put there (device, inode, size, modification time); otherwise
    //    it is left as it is and reported ("changed since the undo, left as
    //    it is", "is gone, left as it is", ...). One that already holds the
    //    run's content counts as redone.
    //  - Redoing writes as a run does: the run's own file, kept by the undo,
    //    is linked beside the path, synced and renamed over it, and the
    //    directory synced; the path holds either content whole, always.
    //    The old content displaced is kept again for the next undo.
    //  - The run goes back into the history first (backInHistory), so that
    //    whatever a crash leaves can be undone: files not redone yet count
    //    there as restored by the earlier undo. Files left as they are are
    //    recorded as restored by the earlier undo (their old content let
    //    go), so that undoing the run again takes back just what redo did.
    // Fails, touching no file, when there is no run to redo, when another
    // process is redoing or undoing it, or when the store cannot be read.
    Result<RedoReport> redoLast();

    // Deletes the whole store with every run in it; runs still going on in
    // other processes lose their undo. A store that does not exist is no
    // failure.
    Result<void> forget();

private:
    std::string dir_;
    JournalLimits limits_;
};

}  // namespace tressel
