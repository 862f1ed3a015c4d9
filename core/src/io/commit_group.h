// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one way files are replaced durably, for a run and for its undo alike:
// new content waits in a temporary file beside its target, and a group of
// such files is committed together.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_io.h"
#include "tressel/file_identity.h"

namespace tressel::commit {

// Records that must be on stable storage before any file of a group is
// renamed (a run's journal entries, an undo's log of what it put back).
class Companion {
public:
    virtual ~Companion() = default;
    // Writes what it holds for the group so far. Returns why it could not,
    // or empty.
    virtual std::string write() = 0;
    // Brings what write() wrote to stable storage through its own
    // descriptors. Returns the failure, or empty.
    virtual std::string syncAlone() = 0;
    // A descriptor on its file system, so that one syncfs() there may serve
    // it; -1 when nothing of it is on disk.
    virtual int syncFd() const = 0;
    // The reason given when the file system holding it could not be synced.
    virtual std::string syncFailed(const std::string& reason) const = 0;
};

// The texts a group gives its failures (a run and an undo word them apart).
struct Wording {
    std::string changed;      // the target is no longer what it must be
    std::string notDurable;   // prefix: the new content did not reach storage
    std::string notReplaced;  // prefix: the rename failed
    std::string dirNotSynced; // prefix: renamed, but the directory sync failed
};

// A finished temporary file that is to replace `name` in its directory.
struct Staged {
    std::size_t tag = 0;         // the caller's, handed back in its Committed
    std::string name;            // the target
    std::string tempName;        // the temporary file, beside it
    fileio::UniqueFd tempFd;     // the temporary file, open for writing or reading
    FileIdentity expected;       // what the target must still be just before the rename
    std::uint64_t bytes = 0;     // its size, towards the group's limit
    bool needsCompanion = false; // its companion's records must be durable before its rename
    fileio::UniqueFd held;       // closed after the commit, off the caller's path
};

// What a commit did with one staged file.
struct Committed {
    std::size_t tag = 0;
    bool renamed = false;       // the target now holds the new content
    bool changed = false;       // left: the target was no longer `expected`
    std::string error;          // set unless renamed and durable
    // For a file that needed its companion: why the companion's records did
    // not reach storage, or empty.
    std::string companionError;
};

// Whether a target is still the file a group expects to replace: the same
// file, size and modification time, and the same status-change time unless
// only its number of links changed with it (another run's journal linking
// or unlinking the file changes nothing the rename could lose).
bool stillExpected(const FileIdentity& expected, const FileIdentity& now);

// Temporary files written but not yet renamed over their targets.
//
// commit(): first the companion's records are written; then every temporary
// file of the group, and the companion, are brought to stable storage with
// one syncfs() per file system (or fsync()s when the group holds one file,
// or when the system holds so much other unwritten data that a syncfs()
// would mostly wait for it: then every file is fsync()ed, several at once);
// on a file system where syncfs() may not reach storage (FUSE, network)
// each temporary file was fsync()ed as it joined instead. Only then is each
// target, in the order added, locked (an advisory lock every group takes, so
// that two processes never both pass the check of one file), checked
// (stillExpected) and exchanged with its temporary file; when what came out
// is not the file expected (a writer that takes no lock saved it meanwhile)
// the exchange is undone and the file fails as changed, else the old file's
// name is removed. Where the file system cannot exchange names the temporary
// file is renamed over the target instead. Every directory renamed into is
// synced once. Until then the targets are untouched. A group that is
// destroyed uncommitted removes its temporary files.
class CommitGroup {
public:
    // With `companionRequired`, a file that needs the companion is not
    // renamed when the companion's records fail to reach storage; otherwise
    // it is renamed all the same and its Committed says why (companionError).
    CommitGroup(Wording wording, Companion* companion, bool companionRequired);
    ~CommitGroup();
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;

    // Whether the group has reached its limits of files, bytes or
    // directories and should be committed before more are added.
    bool full() const;
    bool empty() const { return pending_.empty(); }

    // Whether one more old file may be held open until the commit.
    bool mayHoldOpen() const;

    // Whether the directory whose status is `dirStat` is in the group.
    bool holdsDir(const struct stat& dirStat) const;

    // Takes over a finished temporary file. `dir` is the descriptor of its
    // directory, whose status is `dirStat`; a directory already in the group
    // is shared (then `dir` may be invalid). On an exception the temporary
    // file is removed.
    void add(Staged s, fileio::UniqueFd dir, const struct stat& dirStat);

    // Commits every file added since the last commit; one Committed each,
    // in the order added.
    std::vector<Committed> commit();

private:
    struct Pending {
        Staged s;
        std::size_t dir = 0;  // in dirs_
        bool synced = false;  // its content is on stable storage
        bool tempRemoved = false;
        bool renamed = false;
        bool changed = false;
        std::string error;
        std::string companionError;
        FileIdentity tempId;  // the temporary file; none when unknown
    };
    struct Dir {
        fileio::UniqueFd fd;
        FileIdentity id;
        bool syncfsWorks = false;  // see fileio::syncfsReachesStorage
        bool renamedInto = false;
        std::string syncError;
        bool exchangeRefused = false;  // its file system cannot exchange names: renamed plainly
    };
    // A target open with a lock other Tressel processes take too.
    struct TargetLock {
        fileio::UniqueFd fd;  // the file at the name when opened; invalid when it could not be
        struct stat st {};    // it, then
        bool held = false;    // locked
    };
    enum class Locking { Held, None, Busy };  // None: no lock to be had; Busy: another holds it still
    static Locking lockTarget(int dir, const std::string& name, TargetLock& lock);
    static void releaseLock(TargetLock lock, bool notLast);
    void replace(Pending& p);
    void undoExchange(Pending& p, bool changed, std::string reason);
    std::size_t dirIndex(fileio::UniqueFd dir, const struct stat& dirStat);
    void syncAlone(Pending& p);
    void closeTemp(Pending& p);
    // Closes and removes p's temporary file unless renamed, once; fails
    // with the removal's error.
    Result<void> removeTemp(Pending& p);
    void fail(Pending& p, std::string reason);
    void makeDurable();
    void syncEach();
    void companionFailed(const std::string& why);
    void discard() noexcept;

    Wording wording_;
    Companion* companion_;
    bool companionRequired_;
    std::vector<Pending> pending_;
    std::vector<Dir> dirs_;
    std::uint64_t bytes_ = 0;
    std::size_t held_ = 0;
};

}  // namespace tressel::commit
