// SPDX-License-Identifier: Apache-2.0
#include "journal/journal_run.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/checksum.h"
#include "journal/journal_format.h"
#include "journal/journal_redo.h"
#include "journal/journal_store.h"
#include "io/releaser.h"

namespace tressel::journal {

using fileio::UniqueFd;
using fileio::systemReason;



// Keeps the old content of files a run is about to replace, in a folder of the run's own, so that
// the run can be undone. The first keep() makes that folder through open(), then stores each file
// as a hard link, clone, delta or copy, and queues its entry in memory. writeEntries() puts the
// queued entries on disk and syncAlone() makes them durable, both before the described files are
// renamed; drop() takes a file back until committed() forgets it. One failure recorded in problem_
// stops later keeping, and finish(), also called on destruction, marks the run as done or removes
// an empty one.
RunJournal::RunJournal(const Journal& store, const ReplaceSettings& settings) : store_(store), settings_(settings) {}

RunJournal::~RunJournal() { finish(); }

// Setting problem_ is what stops the run from keeping more: open() returns false from then on, so
// each later keep() gives this text as its reason.
std::string RunJournal::broken(std::string reason) {
    problem_ = "the undo journal in " + store_.dir() + " could not be written: " + reason;
    return problem_;
}

// Does its work once. Later calls only report whether problem_ is still empty, so a failed first
// attempt is not retried and a failure met after opening also turns the answer to false.
bool RunJournal::open() {
    if (opened_) return problem_.empty();
    opened_ = true;
    if (store_.dir().empty()) {
        problem_ = "there is no place for the undo journal (neither XDG_STATE_HOME nor HOME is set)";
        return false;
    }
    if (store_.limits().maxRuns == 0) {
        problem_ = "the undo journal keeps no runs";
        return false;
    }
    auto store = openStore(store_.dir(), true);
    if (!store) {
        problem_ = store.error().message;
        return false;
    }
    storeDir_ = std::move(store.value());
    auto runs = openStoreSub(storeDir_.get(), "runs", true);
    if (!runs) { broken(runs.error().message); return false; }
    // The run's folder is built under new/ and renamed into runs/ when its files are in place, so
    // a half-made folder is not found among the runs.
    auto fresh = openStoreSub(storeDir_.get(), "new", true);
    if (!fresh) { broken(fresh.error().message); return false; }
    runsDir_ = std::move(runs.value());

    // Leftovers of runs that were killed while their folder was being made,
    // and of runs dropped by a process that ended before deleting them.
    for (const std::string& id : runIds(fresh->get())) {
        if (lockRun(fresh->get(), id).valid()) moveToTrash(storeDir_.get(), store_.dir(), fresh->get(), id);
    }
    emptyTrash(storeDir_.get(), store_.dir());
    // A run that rewrites files ends what an earlier undo left to redo.
    dropRedo(storeDir_.get(), store_.dir());

    // The runs already kept, and room for this one.
    for (const std::string& id : runIds(runsDir_.get())) {
        const auto data = readRun(runsDir_.get(), id, false);
        // A run whose record cannot be read counts as 0 bytes but still takes a place in the
        // number of runs.
        const std::uint64_t bytes = data ? data->summary.keptBytes : 0;
        older_.push_back({id, bytes});
        olderBytes_ += bytes;
    }
    while (older_.size() >= store_.limits().maxRuns) dropOldest();

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    id_ = runIdFor(now);
    const std::string made = store_.dir() + "/new/" + id_;
    if (::mkdirat(fresh->get(), id_.c_str(), 0700) != 0) { broken(systemReason(errno)); return false; }
    UniqueFd dir(::openat(fresh->get(), id_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) { broken(systemReason(errno)); return false; }
    // The error arrives by value, so closing the descriptor and removing the folder cannot
    // overwrite the errno being reported.
    auto failMade = [&](int err) {
        dir.reset();
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
        { broken(systemReason(err)); return false; }
    };
    header_ = UniqueFd(::openat(dir.get(), "run", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!header_.valid()) return failMade(errno);
    // Locked while still under new/. The lock belongs to the open file, not to its path, so it
    // survives the rename and the run is already locked when it appears in runs/.
    if (::flock(header_.get(), LOCK_EX) != 0) return failMade(errno);
    std::string header;
    Writer(kHeader)
        .u64(kVersion)
        .time(now)
        .str(settings_.findText)
        .str(settings_.replacement)
        .u8(settings_.matchCase ? 1 : 0)
        .str(settings_.passLimitText)
        .u8(static_cast<std::uint8_t>((settings_.wholeWords ? kModeWholeWords : 0) |
                                      (settings_.preserveCase ? kModePreserveCase : 0) |
                                      (settings_.regex ? kModeRegex : 0)))
        .str(settings_.encoding)
        .frameInto(header);
    // Written as a second record after the header, and only when there are rules; the rule count
    // comes first.
    if (!settings_.rules.empty()) {
        Writer rules(kRules);
        rules.u64(settings_.rules.size());
        for (const Rule& rule : settings_.rules) {
            // One bit for each option: a rule with matchCase, regex and enabled set is stored as 1
            // + 8 + 16 = 25. These bits are part of the stored format, so changing them changes
            // the meaning of journals already written.
            const unsigned modes = (rule.matchCase ? 1u : 0u) | (rule.wholeWords ? 2u : 0u) |
                                   (rule.preserveCase ? 4u : 0u) | (rule.regex ? 8u : 0u) | (rule.enabled ? 16u : 0u);
            rules.str(rule.findText).str(rule.replacement).u8(static_cast<std::uint8_t>(modes)).u64(rule.sourceLine);
        }
        rules.frameInto(header);
    }
    if (const int err = fileio::writeAll(header_.get(), header); err != 0) return failMade(err);
    entries_ = UniqueFd(::openat(dir.get(), "entries", O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!entries_.valid()) return failMade(errno);
    if (::mkdirat(dir.get(), "kept", 0700) != 0) return failMade(errno);
    // From here the folder counts as a run. The descriptors opened before stay good, since they
    // refer to the files and folder themselves and not to their old path.
    if (::renameat(fresh->get(), id_.c_str(), runsDir_.get(), id_.c_str()) != 0) return failMade(errno);
    runPath_ = store_.dir() + "/runs/" + id_;
    runDir_ = std::move(dir);
    keptDir_ = UniqueFd(::openat(runDir_.get(), "kept", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!keptDir_.valid() || ::fstat(runDir_.get(), &st) != 0) {
        // An invalid runDir_ makes finish() return at once, so it does not try to complete a run
        // that never got fully open.
        runDir_.reset();
        { broken(systemReason(errno)); return false; }
    }
    // keep() compares this device with the old file's, as a hard link cannot cross file systems.
    dev_ = st.st_dev;
    return true;
}

void RunJournal::dropOldest() {
    if (older_.empty()) return;
    const Older oldest = older_.front();
    // Taken off the list before the lock is tried, so each call shortens the list and the loops in
    // open() and fits() end even when a run cannot be dropped.
    older_.erase(older_.begin());
    // A run still going on elsewhere, or being undone, stays; its bytes still count.
    UniqueFd lock = lockRun(runsDir_.get(), oldest.id);
    if (!lock.valid()) return;
    lock.reset();
    if (moveToTrash(storeDir_.get(), store_.dir(), runsDir_.get(), oldest.id)) olderBytes_ -= oldest.keptBytes;
}

// The limit covers this run and the older ones together. Each comparison guards the subtraction in
// the next one, as these are unsigned numbers that would wrap below zero.
bool RunJournal::roomFor(std::uint64_t size) const {
    const std::uint64_t max = store_.limits().maxKeptBytes;
    return size <= max && keptBytes_ <= max - size && olderBytes_ <= max - size - keptBytes_;
}

// Like roomFor(), but drops older runs to get there. With a limit of 100, 50 kept by this run and
// 40 by older ones, a size of 30 leaves 20 for the older runs; dropping one of 25 brings them to
// 15, and it fits. A size that could not fit even with no older runs is refused before anything is
// dropped.
bool RunJournal::fits(std::uint64_t size) {
    const std::uint64_t max = store_.limits().maxKeptBytes;
    if (size > max || keptBytes_ > max - size) return false;
    while (olderBytes_ > max - size - keptBytes_ && !older_.empty()) dropOldest();
    return olderBytes_ <= max - size - keptBytes_;
}

RunJournal::Kept RunJournal::keep(std::size_t slot, const std::string& path, int fd, const struct stat& old,
                                  const struct stat& written, std::uint64_t replacements, int newFd,
                                  const std::vector<DeltaRange>* ranges) {
    Kept k;
    if (!open()) {
        k.reason = problem_;
        return k;
    }
    const auto size = static_cast<std::uint64_t>(old.st_size);
    const auto newSize = static_cast<std::uint64_t>(written.st_size);
    // A delta where the old file cannot be linked: on another file system,
    // or too large for the limit as a whole.
    const bool sameFs = old.st_dev == dev_;
    std::vector<DeltaRange> narrowed;
    UniqueFd fresh;  // the new file, for reading
    std::uint64_t deltaSize = kUnlimited;
    // The delta is worked out only where it may be needed: on another file system, or when the
    // whole file does not fit without dropping runs.
    if (ranges != nullptr && newFd >= 0 && (!sameFs || !roomFor(size))) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", newFd);
        // Opening through /proc gives a separate open file with its own offset and read access,
        // whatever mode newFd was opened with.
        fresh = UniqueFd(::open(proc, O_RDONLY | O_CLOEXEC));
        narrowed = *ranges;
        if (fresh.valid() && refineRanges(fd, fresh.get(), narrowed) == 0) deltaSize = deltaBytes(narrowed);
    }
    const auto tooLarge = [&] {
        return "its old content (" + std::to_string(size) + " bytes) does not fit in the undo journal's limit of " +
               std::to_string(store_.limits().maxKeptBytes) + " bytes";
    };
    // fits() makes room by dropping older runs: asked only for what is kept.
    // On another file system a clone may still share the old file's blocks
    // (another subvolume): tried first where it fits as it is.
    const bool deltaSmaller = deltaSize < size;
    // Uses roomFor(), not fits(), so that no older run is dropped for a clone that may turn out to
    // be impossible.
    const bool tryClone = !sameFs && roomFor(size);
    bool asDelta = false;
    bool wholeFits = tryClone;
    // On another file system a smaller delta comes first; on the same one the whole file does, and
    // the delta is the fallback. Take a limit of 100, older runs of 60, a file of 50 and a delta
    // of 5: across file systems the delta fits and nothing is dropped, while on the same one
    // fits(50) drops older runs to make room for the link.
    if (!tryClone) {
        asDelta = !sameFs && deltaSmaller && fits(deltaSize);
        if (!asDelta) {
            wholeFits = fits(size);
            asDelta = !wholeFits && deltaSmaller && fits(deltaSize);
            if (!wholeFits && !asDelta) {
                k.reason = tooLarge();
                return k;
            }
        }
    }

    const std::string name = std::to_string(slot);
    KeptAs how = KeptAs::Link;
    bool linked = false;
    std::uint64_t keptSize = size;
    if (sameFs && !asDelta) {
        // Linking the open descriptor keeps exactly the file that was read.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        // A failed link is no error: linked stays false and the file goes through the clone or
        // copy below, for which fits(size) has already made room.
        linked = ::linkat(AT_FDCWD, proc, keptDir_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    // Read through the descriptor the run read, before the check below that
    // the file is still as it was read: so the sum is of the text the run
    // read, and kept content changed later is refused by undo. A delta is
    // checked against it as it is written.
    std::uint32_t sum = 0;
    // Tells whether sum already holds the old content's checksum. Writing a delta yields it on the
    // way; links, clones and copies get it from sumOld() afterwards.
    bool summed = false;
    const auto sumOld = [&]() -> bool {
        summed = true;
        if (const int err = checksum::crc32cOfFile(fd, size, sum); err != 0) {
            ::unlinkat(keptDir_.get(), name.c_str(), 0);
            if (err == EIO)
                k.changed = true;  // shorter than when it was read
            else
                k.reason = "its old content could not be kept in the undo journal: " + systemReason(err);
            return false;
        }
        return true;
    };
    if (!linked) {
        UniqueFd out(::openat(keptDir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.valid()) {
            k.reason = broken(systemReason(errno));
            return k;
        }
        int err = 0;
        bool cloned = false;
        if (tryClone) {
            cloned = ::ioctl(out.get(), FICLONE, fd) == 0;
            // Needs no new call to fits(): roomFor(size) held, and the delta is smaller than size.
            asDelta = !cloned && deltaSmaller;
        }
        if (cloned) {
            how = KeptAs::Clone;
        } else if (asDelta) {
            // The old content's own sum, taken with the delta's.
            DeltaHeader header;
            err = writeDelta(fd, fresh.get(), out.get(), narrowed, size, newSize, header, &sum);
            summed = err == 0;
            if (err == ENODATA) {
                ::unlinkat(keptDir_.get(), name.c_str(), 0);
                k.changed = true;  // shorter than when it was read
                return k;
            }
            // The ranges must give back the old content from the new.
            if (err == 0 && header.oldChecksum != sum) err = EBADMSG;  // the sum stays: it is the file's own
            if (err == 0) {
                how = KeptAs::Delta;
                keptSize = deltaSize;
            } else if (err == EBADMSG || err == EBADF || err == EACCES || err == ENOENT) {
                // Ranges that do not give the old content back: a copy after all.
                err = 0;
                asDelta = false;
                // Only the delta's size may have been made room for so far, so the whole size has
                // to be asked for now, which can drop older runs.
                if (!wholeFits && !fits(size)) {
                    ::unlinkat(keptDir_.get(), name.c_str(), 0);
                    k.reason = tooLarge();
                    return k;
                }
                // A failed delta may have left bytes in the file and moved its offset; the copy
                // has to start from an empty file.
                if (::ftruncate(out.get(), 0) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0) err = errno;
            }
        }
        if (err == 0 && !asDelta && !cloned) {
            how = ::ioctl(out.get(), FICLONE, fd) == 0 ? KeptAs::Clone : KeptAs::Copy;
            if (how == KeptAs::Copy) {
                if (auto copied = fileio::copyContent(fd, out.get(), size); !copied) err = copied.error().sysErrno;
            }
        }
        const timespec times[2] = {old.st_atim, old.st_mtim};
        // Set after the content, since writing would change the modification time again. A link
        // needs none of this, as it shares the old file's times.
        if (err == 0 && ::futimens(out.get(), times) != 0) err = errno;
        // A failed close counts as a failed write, but does not hide an earlier error.
        if (auto closed = out.close(); !closed && err == 0) err = closed.error().sysErrno;
        if (err != 0) {
            ::unlinkat(keptDir_.get(), name.c_str(), 0);
            // A journal that cannot be written stops keeping; a full one
            // still keeps the files that fit, and this file's own read
            // error stops nothing.
            if (err == EROFS || err == EIO)
                k.reason = broken(systemReason(err));
            else if (err == ENOSPC || err == EDQUOT)
                k.reason = "its old content does not fit in the undo journal in " + store_.dir() + ": " +
                           systemReason(err);
            else
                k.reason = "its old content could not be kept in the undo journal: " + systemReason(err);
            return k;
        }
    }
    if (!summed && !sumOld()) return k;
    // The change time is left out of the comparison because making the hard link updates it. A
    // failed fstat is treated as a change too, so the file is not replaced on doubtful grounds.
    if (::fstat(fd, &k.oldNow) != 0 || k.oldNow.st_ino != old.st_ino || k.oldNow.st_size != old.st_size ||
        !sameTime(k.oldNow.st_mtim, old.st_mtim)) {
        ::unlinkat(keptDir_.get(), name.c_str(), 0);
        k.changed = true;
        return k;
    }
    // Links are not listed: they add a name but no new content, and syncing keptDir_ covers the
    // name.
    if (!linked) pendingCopies_.push_back(slot);

    Entry e;
    e.slot = slot;
    e.path = path;
    e.keptAs = how;
    e.mode = old.st_mode;
    e.uid = old.st_uid;
    e.gid = old.st_gid;
    e.atime = old.st_atim;
    e.mtime = old.st_mtim;
    e.oldSize = size;
    e.oldDev = old.st_dev;
    e.oldIno = old.st_ino;
    e.newDev = static_cast<std::uint64_t>(written.st_dev);
    e.newIno = static_cast<std::uint64_t>(written.st_ino);
    e.newSize = newSize;
    e.newMtime = written.st_mtim;
    e.replacements = replacements;
    e.hasChecksum = true;
    e.checksum = sum;
    // What the kept form counts against the limit: the delta's size for a delta, the full old size
    // otherwise, even for a link or clone that shares its blocks.
    e.keptSize = keptSize;
    // Only queued in memory here; the entry reaches the file with the next writeEntries().
    encodeEntry(e, pending_);
    slots_[slot] = {keptSize, replacements};
    ++files_;
    replacements_ += replacements;
    keptBytes_ += keptSize;
    k.kept = true;
    k.linked = linked;
    return k;
}

std::string RunJournal::writeEntries() {
    if (pending_.empty()) return {};
    if (entriesBroken_ || !entries_.valid()) return problem_;
    const int err = fileio::writeAll(entries_.get(), pending_);
    // Cleared on failure as well: part of the text may already be in the file, and writing it
    // again would repeat entries.
    pending_.clear();
    if (err == 0) return {};
    entriesBroken_ = true;
    return broken(systemReason(err));
}

// Syncs the entries, then the copies, then the folder holding their names. The first error skips
// the remaining syncs and ends all further keeping.
std::string RunJournal::syncAlone() {
    if (entriesBroken_ || !entries_.valid()) return problem_;
    auto sync = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
    int err = sync(entries_.get());
    for (const std::size_t slot : pendingCopies_) {
        UniqueFd f(::openat(keptDir_.get(), std::to_string(slot).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (err == 0) err = f.valid() ? sync(f.get()) : errno;
    }
    pendingCopies_.clear();
    if (err == 0) err = sync(keptDir_.get());
    // The header, the run's folder and its name in runs/ need syncing once only; the flag is set
    // only when all three succeeded.
    if (err == 0 && !folderDurable_) {
        err = sync(header_.get());
        if (err == 0) err = sync(runDir_.get());
        if (err == 0) err = sync(runsDir_.get());
        folderDurable_ = err == 0;
    }
    if (err == 0) return {};
    entriesBroken_ = true;
    return broken(systemReason(err));
}

void RunJournal::drop(std::size_t slot) {
    const auto it = slots_.find(slot);
    // Unknown slots are ignored, which includes files already forgotten by committed() and a
    // second drop of the same slot.
    if (it == slots_.end()) return;
    --files_;
    replacements_ -= it->second.replacements;
    keptBytes_ -= it->second.size;
    slots_.erase(it);
    ::unlinkat(keptDir_.get(), std::to_string(slot).c_str(), 0);
    if (!entriesBroken_ && entries_.valid()) {
        std::string rec;
        // The entry may already be on disk in an append-only file, so it is cancelled by a later
        // record instead of being removed.
        Writer(kCancel).u64(slot).frameInto(rec);
        pending_ += rec;
        writeEntries();
    }
}

std::string RunJournal::finish() {
    // Makes a second call harmless: the first one resets runDir_, so the destructor does nothing
    // after an explicit finish().
    if (!opened_ || !runDir_.valid()) return {};
    std::string id = id_;
    // Also true when each kept file was dropped again, since drop() lowers the count.
    if (files_ == 0) {
        header_.reset();
        // Deletes the folder in place when it cannot be moved to the trash.
        if (!moveToTrash(storeDir_.get(), store_.dir(), runsDir_.get(), id_)) releaser::removeTree(runPath_);
        id.clear();
    } else if (writeEntries().empty() && !entriesBroken_) {
        std::string rec;
        Writer(kDone).u64(files_).u64(replacements_).u64(keptBytes_).frameInto(rec);
        // Written under a temporary name and renamed once complete, so a file named done is never
        // a partly written one. If a step fails the run stays without it, and its id is still
        // returned.
        UniqueFd done(
            ::openat(runDir_.get(), ".done", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        if (done.valid() && fileio::writeAll(done.get(), rec) == 0 && done.close())
            ::renameat(runDir_.get(), ".done", runDir_.get(), "done");
    }
    header_.reset();  // lets go of the lock
    runDir_.reset();
    keptDir_.reset();
    entries_.reset();
    // Together with problem_ this makes open() refuse, so a keep() after the end cannot start a
    // second folder.
    opened_ = true;
    problem_ = "the run has ended";
    return id;
}

}  // namespace tressel::journal
