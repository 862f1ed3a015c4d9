// SPDX-License-Identifier: Apache-2.0
#pragma once

// The journal of one run as the run writes it (see journal.h for the store).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/commit_group.h"
#include "io/file_io.h"
#include "journal/journal_delta.h"
#include "tressel/journal.h"
#include "tressel/replace.h"

namespace tressel::journal {

// Keeps, for one run, each rewritten file's old content and its entry.
//
// Nothing is touched on disk until the first keep(), which creates the run's
// folder (and drops runs beyond the store's limits). Entries are collected
// and written by writeEntries(); as the companion of the run's commit group
// (commit_group.h) they are written and brought to stable storage before
// any file they describe is renamed.
class RunJournal : public commit::Companion {
public:
    RunJournal(const Journal& store, const ReplaceSettings& settings);
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    struct Kept {
        bool kept = false;     // the old content and the entry are held
        bool linked = false;   // ... by a hard link to the old file itself
        bool changed = false;  // the file changed while it was being kept: do not replace it
        std::string reason;    // why not kept
        struct stat oldNow {};  // the old file's status now (a hard link changes its change time)
    };

    // Keeps the old content of the file open at `fd`, whose status when it
    // was read was `old`, under number `slot` (unique in the run), before
    // it is replaced by the file of status `written`. `path` is the resolved
    // path.
    // The entry carries the CRC-32C of the old content, read through `fd`
    // once it is kept and before the file is checked to be still as it was
    // read, which undo checks the kept content against.
    //
    // `ranges`, when given, are where the new file (open as `newFd`) differs
    // from the old one, in the file's bytes (see DeltaRanges). Where the old
    // file cannot be linked (the journal on another file system, or a file
    // whose whole size does not fit in the limit), its old content is kept
    // as the delta of those ranges when that is smaller than the file and
    // they are checked to turn the new file back into the old one; else it
    // is copied.
    Kept keep(std::size_t slot, const std::string& path, int fd, const struct stat& old,
              const struct stat& written, std::uint64_t replacements, int newFd = -1,
              const std::vector<DeltaRange>* ranges = nullptr);

    // The companion of the run's commit group: its entries must be durable
    // before the files they describe are replaced.
    std::string write() override { return writeEntries(); }
    std::string syncFailed(const std::string& reason) const override {
        return "the undo journal could not be synced to stable storage: " + reason;
    }

    // Writes the entries of keep() since the last call. Returns why they
    // could not be written (then those files are not undoable), or empty.
    std::string writeEntries();

    // Brings what writeEntries() wrote, the kept copies and the run's folder
    // to stable storage by their own syncs. Returns the failure, or empty.
    std::string syncAlone() override;

    // A descriptor on the journal's file system, and its device; -1 while
    // the run's folder has not been made.
    int syncFd() const override { return runDir_.get(); }
    dev_t dev() const { return dev_; }

    // The file kept as `slot` was not replaced after all: its old content
    // is let go and its entry cancelled.
    void drop(std::size_t slot);
    // The files kept so far were committed, or dropped: nothing of them is
    // remembered any more, so that the run's memory does not grow with its files.
    void committed() { slots_.clear(); }

    // Ends the run: records it as finished, or removes its folder when it
    // kept nothing. The run's id, empty when nothing was kept.
    std::string finish();

private:
    bool open();
    bool fits(std::uint64_t size);
    bool roomFor(std::uint64_t size) const;  // fits as the store is, dropping nothing
    void dropOldest();
    std::string broken(std::string reason);

    const Journal& store_;
    ReplaceSettings settings_;
    bool opened_ = false;
    std::string problem_;  // once set, nothing more is kept
    bool entriesBroken_ = false;  // entries can no longer be written
    std::string id_;
    std::string runPath_;
    fileio::UniqueFd storeDir_;
    fileio::UniqueFd runsDir_;
    fileio::UniqueFd runDir_;
    fileio::UniqueFd keptDir_;
    fileio::UniqueFd header_;  // locked while the run goes on
    fileio::UniqueFd entries_;
    dev_t dev_ = 0;
    bool folderDurable_ = false;

    std::string pending_;                  // entries not yet written
    std::vector<std::size_t> pendingCopies_;  // kept by copy or clone since the last syncAlone
    struct SlotInfo {
        std::uint64_t size = 0;
        std::uint64_t replacements = 0;
    };
    std::unordered_map<std::size_t, SlotInfo> slots_;
    std::uint64_t files_ = 0;
    std::uint64_t replacements_ = 0;
    std::uint64_t keptBytes_ = 0;

    struct Older {
        std::string id;
        std::uint64_t keptBytes = 0;
    };
    std::vector<Older> older_;  // other runs, oldest first
    std::uint64_t olderBytes_ = 0;
};

}  // namespace tressel::journal
