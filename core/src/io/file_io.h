// SPDX-License-Identifier: Apache-2.0
#pragma once

// POSIX file handling for the batch run: reading a listed file through its
// resolved directory, and writing a replacement next to it that is later
// renamed over it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/posix_io.h"
#include "io/system_error.h"
#include "tressel/edit_buffer.h"
#include "tressel/file_identity.h"
#include "tressel/replace.h"
#include "tressel/result.h"

namespace tressel::fileio {

// The one read loop and write loop (see base/posix_io.h).
using posix::readInto;
using posix::writeAll;

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor, ignoring any error.
    void reset();
    // Closes the descriptor; fails with close()'s error (systemError).
    Result<void> close();

private:
    int fd_ = -1;
};

// One open descriptor held by several owners (a resolver's folder and the
// entries found in it); closed when the last of them lets go.
class SharedFd {
public:
    SharedFd() = default;
    explicit SharedFd(UniqueFd fd) : fd_(fd.valid() ? std::make_shared<UniqueFd>(std::move(fd)) : nullptr) {}

    int get() const { return fd_ ? fd_->get() : -1; }
    bool valid() const { return fd_ != nullptr; }
    // A descriptor of the caller's own for the same open file (invalid,
    // errno set, when none can be made).
    UniqueFd duplicate() const { return UniqueFd(fd_ ? ::fcntl(fd_->get(), F_DUPFD_CLOEXEC, 0) : -1); }

private:
    std::shared_ptr<UniqueFd> fd_;
};

// The identity of the file whose status is `st`.
FileIdentity identityOf(const struct stat& st);

// A listed path after resolving it once: the file's directory, opened, and
// its name inside it.
struct ResolvedPath {
    std::string fullPath;   // canonical, no symbolic links
    std::string name;       // last component of fullPath
    SharedFd dir;           // the directory holding `name`
    struct stat dirStat {};
    // Whether `looked` holds the status of `name` in `dir`, not following a link.
    bool hasLooked = false;
    struct stat looked {};
    // Found below a walked folder (Resolver::resolveBelow): `name` is opened
    // at once, as the walk opened it, and a link there is kFileBecameLink.
    bool belowWalk = false;
};

// Resolves every symbolic link in `path` and opens the directory of the
// result. Fails with the system's reason (missing, no permission, ...).
// A path too long for the system to take whole is resolved one component at
// a time. A name that leads to no path but to something that is not a file
// (/dev/stdin on a pipe) fails with "not a regular file".
Result<ResolvedPath> resolve(const std::string& path);

// Opens the folder `path` for reading, as open(O_DIRECTORY) does, also where
// the path is too long for the system to take whole. Invalid, with errno
// set, when it cannot.
UniqueFd openFolder(const std::string& path);

// Resolves paths as resolve() does, keeping the folders they name open so
// that another file of a folder already seen is found relative to it once
// the folder's name is seen to lead to it still, with no getcwd() or
// readlink() on its path. Only a file that is not itself a symbolic link is
// found that way; any other path, and any failure, goes through resolve().
class Resolver {
public:
    Result<ResolvedPath> resolve(const std::string& path);
    // Resolves `path`, named root + "/" + a path below the folder `root`,
    // below that folder, following no link on the way: a folder become a
    // link fails (kBecameLinkBelowRoot), and the file is to be opened by
    // openResolved (the file become a link: kFileBecameLink). Each folder
    // below root is opened from its parent when this resolver first meets
    // it and kept open: the later files of that folder are found in it as
    // it was then, with no call to the system. Any other path is resolved
    // as by resolve().
    Result<ResolvedPath> resolveBelow(const std::string& root, const std::string& path);

private:
    struct Folder {
        std::string fullPath;
        SharedFd fd;
        struct stat st {};
    };
    const Folder* folder(const std::string& listed);
    // The folder `dir` (a path below `root`, "" for root itself) opened
    // below root as resolveBelow opens it, from the kept ones where it can.
    Result<const Folder*> folderBelow(const std::string& root, std::string_view dir);

    std::unordered_map<std::string, Folder> below_;  // by root, '\0', the folder below it

    std::unordered_map<std::string, Folder> folders_;  // by the folder as listed
};

inline constexpr const char* kBecameLinkBelowRoot =
    "a folder on its path became a symbolic link after the folder was looked through; left as it is";
inline constexpr const char* kFileBecameLink =
    "it became a symbolic link after the folder was looked through; left as it is";

// Opens `name` in `dir` for reading without following a link and without
// blocking; only a regular file is accepted ("not a regular file"; a
// directory gets the system's EISDIR text). `st` receives the file's status.
// With `looked`, that is the status just taken of `name`, not following a
// link, and it is not taken again.
Result<UniqueFd> openRegular(int dir, const std::string& name, struct stat& st,
                             const struct stat* looked = nullptr);

// Opens the file `path` names as openRegular does: with the status taken by
// the resolver when it has one; a file found below a walked folder without
// looking first (as the walk opened it), where a link fails with
// kFileBecameLink.
Result<UniqueFd> openResolved(const ResolvedPath& path, struct stat& st);

// Reads the open file `fd` whole into `buffer`, whose text then is exactly
// the file's bytes with the caret at 0. `sizeHint` is the size fstat gave;
// a file that turns out longer or shorter is still read exactly. Running out
// of memory is reported, never thrown. On failure the buffer's text is
// unspecified. With `progress`, the bytes read are added to it as they come
// (a few times per 16 MiB at most).
Result<void> readWhole(int fd, std::int64_t sizeHint, EditBuffer& buffer,
                       std::atomic<std::uint64_t>* progress = nullptr);

// A new file in a directory that will replace a file there. It owns its
// name: destroyed, it closes the file and removes the name from its
// directory, unless the name was handed over (release()) to whoever renames
// it over its target or removes it (a commit group). The directory's
// descriptor must stay open while the name is owned.
class TempFile {
public:
    std::string name;  // inside the directory
    UniqueFd fd;       // open for writing until closed by the caller
    FileIdentity id;
    struct stat st {};  // its status once writeTemp has finished with it
    // What of the original's owner, mode, ACL and extended attributes the
    // new file could not be given (see filemeta::MetadataCopy::text), or empty.
    std::string metadataWarning;

    TempFile() = default;
    // Takes over `name`, just made in `dir`, and its descriptor.
    TempFile(int dir, std::string name, UniqueFd fd);
    ~TempFile() { (void)remove(); }
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Whether the name is still this object's to remove.
    bool ownsName() const { return dir_ >= 0; }
    // Closes the file and removes its name, once; fails with the removal's
    // error (systemError, the name as its path), not when the name was gone
    // already or is not owned.
    Result<void> remove();
    // Hands the name over: from now on nothing removes it here. Returns it.
    const std::string& release();

private:
    int dir_ = -1;  // the directory holding the owned name; -1: none owned
};

// Where the new content still holds the original's bytes at their old
// positions, so that those ranges may be cloned from the original instead
// of written (on file systems whose files can share blocks).
struct CloneSource {
    int fd = -1;                              // the original, open for reading
    const ChangedRanges* changed = nullptr;   // what the passes changed
};

// Creates a new, uniquely named, hidden, empty file next to `forName` in
// `dir` (mode 0600, never an existing file), open for writing.
Result<TempFile> createTemp(int dir, const std::string& forName);

// The block that clones of `original`'s bytes start and end on.
std::uint64_t cloneBlock(const struct stat& original);

// Writes a new file next to the one it will replace, front to back: bytes
// appended (small ones gathered into large writes), ranges cloned from the
// original at their own offsets, and write-back started on what was written
// every few tens of MiB, so that the final sync has little left to do.
// finish() gives the file the original's owner, mode, ACL and extended
// attributes, as writeTemp does. A writer that is neither finished nor
// failed removes its file when destroyed.
//
// Patching (after startPatching): the file starts as a clone of the whole
// original, and the content is told front to back as before, but the
// unchanged bytes that stay at their offsets are only stepped over (keep)
// and only appended bytes are written, over the clone. Where the content
// leaves the original's offsets, endPatching() cuts the file at at() and
// the writer appends as usual from there; finish() cuts it at at().
// Patching also ends by itself (patching() turns false in append) once more
// than half of the content was appended.
class TempWriter {
public:
    // Creates the file (see createTemp). With `progress`, the bytes written
    // or cloned are added to it as they go.
    static Result<TempWriter> create(int dir, const std::string& forName,
                                     std::atomic<std::uint64_t>* progress = nullptr);
    TempWriter(TempWriter&& other) noexcept;
    TempWriter& operator=(TempWriter&&) = delete;
    ~TempWriter();

    // Appends bytes to the content; returns errno or 0 (after a failure,
    // that failure again).
    int append(std::string_view bytes);
    // Appends [at(), at() + length) of `from` by cloning those blocks (same
    // offsets; at() and length on `block` boundaries). False when the file
    // system refuses: nothing was appended, and every later clone is refused
    // at once (cloning() is false), so the caller writes the bytes instead.
    bool cloneSame(int from, std::uint64_t length);
    bool cloning() const { return cloning_; }
    // Appends `length` bytes of `from` read at `offset`; returns errno or 0
    // (EIO when `from` ends first).
    int appendFrom(int from, std::uint64_t offset, std::uint64_t length);
    // The content's length so far.
    std::uint64_t at() const { return at_ + staged_.size(); }

    // With nothing appended yet, makes the file a clone of all of `from`,
    // which must be `size` bytes long (the original as it was read), and
    // starts patching. False when the file system cannot clone (cloning()
    // is then false too) or `from` is no longer `size` bytes: the file is
    // empty again and the writer appends as before.
    bool startPatching(int from, std::uint64_t size);
    bool patching() const { return patching_; }
    // Patching: the next `length` bytes of the content are the original's
    // at the same offsets. Returns errno or 0.
    int keep(std::uint64_t length);
    // Patching stops: what was appended is written and the file is cut at
    // at(). Returns errno or 0.
    int endPatching();

    // Writes what is gathered and gives the file `original`'s owner and
    // mode, then the ACL and extended attributes of `originalFd` (none when
    // -1); the file stays open. What it could not give is said in
    // metadataWarning. On failure the file is removed.
    Result<TempFile> finish(const struct stat& original, int originalFd);
    // Removes the file and returns `reason`, with the removal's own failure
    // added when the file stays behind.
    Error fail(std::string reason);

private:
    TempWriter(TempFile file, std::atomic<std::uint64_t>* progress);
    int flush();
    int writeOut(std::string_view bytes);
    int stageOriginal(std::uint64_t from, std::uint64_t to);

    TempFile file_;
    std::atomic<std::uint64_t>* progress_ = nullptr;
    std::string staged_;       // appended, not yet written
    std::uint64_t at_ = 0;     // written or cloned up to here
    std::uint64_t hinted_ = 0; // write-back started up to here
    std::uint64_t unhinted_ = 0;  // bytes written since then
    bool hinting_ = true;
    bool cloning_ = true;
    int error_ = 0;            // the first write's failure, returned from then on
    // Patching: the clone's source and length, the block size, and the end
    // of the last write (the bytes before it are the content's, whatever the
    // original holds there).
    bool patching_ = false;
    int patchFrom_ = -1;
    std::uint64_t cloned_ = 0;
    std::uint64_t block_ = 4096;
    std::uint64_t writtenTo_ = 0;
    std::uint64_t patchAppended_ = 0;  // bytes appended while patching
};

// A name createTemp could give a file next to `forName` (for a link made
// there instead); unique only by chance, so the caller must create it with
// a call that fails on an existing name.
std::string tempName(const std::string& forName);

// Gives the open file `fd` the owner and group of `original` where
// permitted (at least its group where the owner cannot be given away), then
// its permission bits. Fails with the reason.
Result<void> giveOwnerAndMode(int fd, const struct stat& original);

// Copies the first `size` bytes of `from` (from offset 0) to the file
// position of `to`, asking the file system to clone them first where it can
// share blocks (then `to` must be empty). Fails with the system's error
// (systemError); a source shorter than `size` gives EIO.
Result<void> copyContent(int from, int to, std::uint64_t size);

// Creates a new, uniquely named, hidden file next to `forName` in `dir`
// (mode 0600, never an existing file), writes `pieces` to it in order, and
// gives it the mode bits of `original` and, where permitted, its owner and
// group, then the ACL and extended attributes of the open file `originalFd`
// (see filemeta::copyFileMetadata; none when it is -1). What it could not
// give is said in metadataWarning; the new file is made all the same. On failure nothing is left in the directory, or, when the new file
// cannot be removed, the reason names it. With `progress`, the bytes written
// are added to it as they go (per chunk of large content).
//
// With `clone`, whole blocks that hold no change and lie before
// changed->shiftedFrom and within the original are cloned from clone->fd
// (FICLONERANGE) into the same offsets, for content of 1 MiB or more; only
// the blocks holding changes, and the rest, are written. Where the file
// system refuses a clone, that range and everything after it are written
// instead. The content is the same bytes either way, provided the original
// has not changed since it was read (which the caller checks before the
// rename).
Result<TempFile> writeTemp(int dir, const std::string& forName,
                           std::pair<std::string_view, std::string_view> pieces,
                           const struct stat& original, std::atomic<std::uint64_t>* progress = nullptr,
                           const CloneSource* clone = nullptr, int originalFd = -1);

// Gives the finished temporary file `file` the access and modification
// times of `original` (to the nanosecond) and refreshes its st and id, so
// that what is recorded of it afterwards is the file as it will be renamed.
Result<void> giveTimes(TempFile& file, const struct stat& original);

// Whether syncfs() on the file system holding `dir` brings its files to
// stable storage. True only for the local disk file systems known to carry it
// through (ext2/3/4, XFS, Btrfs, F2FS, and tmpfs and overlay, whose syncs reach
// what lies under them); FUSE, network and other file systems may take the
// call and keep the data where it is, so their files are synced one by one.
bool syncfsReachesStorage(int dir);

// Removes `name` from `dir`; fails with the system's error (systemError,
// `name` as its path).
Result<void> removeName(int dir, const std::string& name);

}  // namespace tressel::fileio
