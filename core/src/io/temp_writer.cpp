// SPDX-License-Identifier: Apache-2.0
// Temporary files written beside the files they replace.
#include "io/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <random>

#include "io/file_metadata.h"
#include "io/releaser.h"
#include "io/temp_registry.h"

namespace tressel::fileio {

namespace {

// Bytes of a temporary name besides the original's name: "." + ".tressel-" + 6.
constexpr std::size_t kTempExtra = 1 + 9 + 6;
constexpr int kTempAttempts = 100;

// Whether a write that failed with `err` is worth trying once more: a file
// system out of space may get back what this process handed to the
// background releaser (old files, dropped runs), which it waits for here.
bool spaceMayComeBack(int err, bool& waited) {
    if ((err != ENOSPC && err != EDQUOT) || waited) return false;
    waited = true;
    releaser::wait();
    return true;
}

std::string randomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}() ^ (static_cast<std::uint64_t>(getpid()) << 32));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string s(6, '\0');
    for (char& c : s) c = kChars[pick(rng)];
    return s;
}

// Write-back is started on every kChunk bytes written, so that the disk's
// work overlaps the writing instead of all waiting for the final sync;
// appended bytes are gathered up to kGather bytes per write.
constexpr std::size_t kChunk = std::size_t{32} << 20;
constexpr std::size_t kGather = std::size_t{1} << 20;

// Asks the system to start writing [offset, offset + length) of fd to disk
// without waiting. Only a hint: the caller's fsync stays the point where the
// data is known to be stable, and reports any failure. Returns errno for a
// failure worth reporting now, 0 otherwise; `hinting` goes false once the
// file system shows it cannot take the hint.
int startWriteBack(int fd, std::int64_t offset, std::int64_t length, bool& hinting) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (!hinting) return 0;
    if (::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE) != 0) {
        if (errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP) {
            hinting = false;
        } else if (errno != EINTR) {
            return errno;
        }
    }
#else
    (void)fd;
    (void)offset;
    (void)length;
    hinting = false;
#endif
    return 0;
}

// Bytes [from, to) of the content made of both pieces.
std::pair<std::string_view, std::string_view> slice(std::pair<std::string_view, std::string_view> pieces,
                                                    std::size_t from, std::size_t to) {
    const std::size_t split = pieces.first.size();
    auto part = [](std::string_view p, std::size_t a, std::size_t b) {
        a = std::min(a, p.size());
        b = std::min(b, p.size());
        return a < b ? p.substr(a, b - a) : std::string_view();
    };
    return {part(pieces.first, from, to),
            part(pieces.second, from > split ? from - split : 0, to > split ? to - split : 0)};
}

// Patching goes on while no more than half of the content is appended,
// judged once there is this much of it.
constexpr std::uint64_t kJudgePatchFrom = std::uint64_t{8} << 20;

// Content of at least this size is cloned where it can be.
constexpr std::uint64_t kCloneFrom = std::uint64_t{1} << 20;

// Writes the content, cloning the unchanged whole blocks from the original
// where the file system allows (see writeTemp). Returns errno or 0.
int writeCloning(TempWriter& out, std::pair<std::string_view, std::string_view> pieces, const struct stat& original,
                 const CloneSource& clone) {
    const std::uint64_t total = pieces.first.size() + pieces.second.size();
    const std::uint64_t block = cloneBlock(original);
    const std::uint64_t same =
        std::min({total, clone.changed->shiftedFrom, static_cast<std::uint64_t>(original.st_size)});
    const std::uint64_t cloneEnd = same / block * block;  // no clone reaches past here

    auto write = [&](std::uint64_t to) -> int {
        const std::uint64_t at = out.at();
        if (to <= at) return 0;
        const auto [first, second] = slice(pieces, at, to);
        if (const int err = out.append(first); err != 0) return err;
        return out.append(second);
    };
    // Clones [at, to) from the original, or writes it once cloning was refused.
    auto copy = [&](std::uint64_t to) -> int {
        if (to <= out.at()) return 0;
        if (out.cloneSame(clone.fd, to - out.at())) return 0;
        return write(to);
    };

    for (const auto& [begin, end] : clone.changed->ranges) {
        if (begin >= cloneEnd) break;
        if (const int err = copy(begin / block * block); err != 0) return err;
        if (const int err = write(std::min(total, (end + block - 1) / block * block)); err != 0) return err;
    }
    if (const int err = copy(std::max(out.at(), cloneEnd)); err != 0) return err;
    return write(total);
}

}  // namespace

std::string tempName(const std::string& forName) {
    // Keep the name within NAME_MAX however long the original's is.
    std::string name;
    name.reserve(NAME_MAX);
    name += '.';
    name.append(forName, 0, std::min(forName.size(), static_cast<std::size_t>(NAME_MAX) - kTempExtra));
    name += ".tressel-";
    name += randomSuffix();
    return name;
}

namespace {

// Added to a failure's reason when its temporary file stays behind, so that
// whoever finds the file is told what it is.
std::string unremoved(const Error& e) {
    return "; the temporary file " + e.path + " could not be removed: " + e.message;
}

}  // namespace

Result<TempFile> createTemp(int dir, const std::string& forName) {
    // So that a process ending at once from a signal removes this file too.
    const tempreg::Creating creating;
    if (!creating.ok()) return failure("cannot create a temporary file in its directory", EINTR);
    bool waited = false;
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = tempName(forName);
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR || spaceMayComeBack(errno, waited)) continue;
            return failure("cannot create a temporary file in its directory", errno);
        }
        tempreg::remember(dir, name);
        TempFile t(dir, std::move(name), UniqueFd(fd));
        if (::fstat(t.fd.get(), &t.st) != 0) {
            Error e = failure("cannot write the new content", errno);
            if (auto removed = t.remove(); !removed) e.message += unremoved(removed.error());
            return e;
        }
        t.id = identityOf(t.st);
        return t;
    }
    return failure("cannot create a temporary file in its directory", EEXIST);
}

TempFile::TempFile(int dir, std::string name_, UniqueFd fd_) : name(std::move(name_)), fd(std::move(fd_)), dir_(dir) {}

TempFile::TempFile(TempFile&& other) noexcept
    : name(std::move(other.name)),
      fd(std::move(other.fd)),
      id(other.id),
      st(other.st),
      metadataWarning(std::move(other.metadataWarning)),
      dir_(std::exchange(other.dir_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        (void)remove();
        name = std::move(other.name);
        fd = std::move(other.fd);
        id = other.id;
        st = other.st;
        metadataWarning = std::move(other.metadataWarning);
        dir_ = std::exchange(other.dir_, -1);
    }
    return *this;
}

Result<void> TempFile::remove() {
    fd.reset();
    if (dir_ < 0) return {};
    const int dir = std::exchange(dir_, -1);
    auto removed = removeName(dir, name);
    if (!removed && removed.error().sysErrno != ENOENT) return removed;
    return {};
}

const std::string& TempFile::release() {
    dir_ = -1;
    return name;
}

Result<void> giveOwnerAndMode(int fd, const struct stat& original) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return failure("cannot give the new content the file's owner", errno);
    // Owner first: changing it clears set-user-ID and set-group-ID bits.
    if (original.st_uid != st.st_uid || original.st_gid != st.st_gid) {
        if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
            if (errno != EPERM) return failure("cannot give the new content the file's owner", errno);
            // Not allowed to give the file away: keep at least its group if we may.
            if (::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0 && errno != EPERM)
                return failure("cannot give the new content the file's group", errno);
        }
    }
    if ((st.st_mode & 07777) != (original.st_mode & 07777) || original.st_uid != st.st_uid ||
        original.st_gid != st.st_gid) {
        if (::fchmod(fd, original.st_mode & 07777) != 0)
            return failure("cannot give the new content the file's permissions", errno);
    }
    return {};
}

Result<void> copyContent(int from, int to, std::uint64_t size) {
    if (size == 0) return {};
    if (::ioctl(to, FICLONE, from) == 0) {
        struct stat st;
        if (::fstat(to, &st) != 0) return systemError(errno);
        if (static_cast<std::uint64_t>(st.st_size) < size) return systemError(EIO);
        if (static_cast<std::uint64_t>(st.st_size) > size && ::ftruncate(to, static_cast<off_t>(size)) != 0)
            return systemError(errno);
        if (::lseek(to, static_cast<off_t>(size), SEEK_SET) < 0) return systemError(errno);
        return {};
    }
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 20));
    std::unique_ptr<char[]> buf(new (std::nothrow) char[step]);
    if (!buf) return systemError(ENOMEM);
    std::uint64_t done = 0;
    bool waited = false;
    while (done < size) {
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(size - done, step));
        const std::int64_t got = readInto(from, buf.get(), want, static_cast<std::int64_t>(done));
        if (got < 0) return systemError(static_cast<int>(-got));
        if (got < want) return systemError(EIO);
        // At explicit offsets, so that a write tried again after a partial one repeats nothing.
        for (std::int64_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(to, buf.get() + put, static_cast<std::size_t>(got - put),
                                       static_cast<off_t>(done) + put);
            if (n > 0) {
                put += n;
                continue;
            }
            if (n == 0) return systemError(EIO);
            if (errno == EINTR || spaceMayComeBack(errno, waited)) continue;
            return systemError(errno);
        }
        done += static_cast<std::uint64_t>(got);
    }
    if (::lseek(to, static_cast<off_t>(size), SEEK_SET) < 0) return systemError(errno);
    return {};
}

std::uint64_t cloneBlock(const struct stat& original) {
    return static_cast<std::uint64_t>(original.st_blksize >= 512 && original.st_blksize <= (1 << 20) &&
                                              (original.st_blksize & (original.st_blksize - 1)) == 0
                                          ? original.st_blksize
                                          : 4096);
}

Result<TempWriter> TempWriter::create(int dir, const std::string& forName, std::atomic<std::uint64_t>* progress) {
    auto created = createTemp(dir, forName);
    if (!created) return created.error();
    return TempWriter(std::move(created.value()), progress);
}

TempWriter::TempWriter(TempFile file, std::atomic<std::uint64_t>* progress)
    : file_(std::move(file)), progress_(progress) {}

TempWriter::TempWriter(TempWriter&& other) noexcept
    : file_(std::move(other.file_)),
      progress_(other.progress_),
      staged_(std::move(other.staged_)),
      at_(other.at_),
      hinted_(other.hinted_),
      unhinted_(other.unhinted_),
      hinting_(other.hinting_),
      cloning_(other.cloning_),
      error_(other.error_),
      patching_(other.patching_),
      patchFrom_(other.patchFrom_),
      cloned_(other.cloned_),
      block_(other.block_),
      writtenTo_(other.writtenTo_),
      patchAppended_(other.patchAppended_) {}

TempWriter::~TempWriter() = default;

Error TempWriter::fail(std::string reason) {
    if (auto removed = file_.remove(); !removed) reason += unremoved(removed.error());
    return Error{std::move(reason)};
}

int TempWriter::writeOut(std::string_view bytes) {
    if (error_ != 0) return error_;
    bool waited = false;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file_.fd.get(), bytes.data(), std::min(bytes.size(), kChunk),
                                   static_cast<off_t>(at_));
        if (n < 0) {
            if (errno == EINTR || spaceMayComeBack(errno, waited)) continue;
            return error_ = errno;
        }
        if (n == 0) return error_ = EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at_ += static_cast<std::uint64_t>(n);
        writtenTo_ = at_;
        // Patching counts the content told (append, keep), not the original's bytes written with it.
        if (progress_ != nullptr && !patching_)
            progress_->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        unhinted_ += static_cast<std::uint64_t>(n);
        // Counted in bytes written: patching steps over the rest.
        if (unhinted_ >= kChunk) {
            if (const int err = startWriteBack(file_.fd.get(), static_cast<std::int64_t>(hinted_),
                                               static_cast<std::int64_t>(at_ - hinted_), hinting_);
                err != 0)
                return error_ = err;
            hinted_ = at_;
            unhinted_ = 0;
        }
    }
    return 0;
}

int TempWriter::flush() {
    if (staged_.empty()) return error_;
    const int err = writeOut(staged_);
    staged_.clear();
    return err;
}

int TempWriter::append(std::string_view bytes) {
    if (error_ != 0) return error_;
    if (patching_ && !bytes.empty()) {
        // Where most of the content is new, writing over the clone costs more
        // than writing a new file (every block unshared): patching ends.
        patchAppended_ += bytes.size();
        if (at() >= kJudgePatchFrom && patchAppended_ > (at() + bytes.size()) / 2) {
            if (const int err = endPatching(); err != 0) return err;
            return append(bytes);
        }
        if (progress_ != nullptr) progress_->fetch_add(bytes.size(), std::memory_order_relaxed);
        // A write that starts inside a block the clone shares starts at the
        // block's start, with the original's bytes before it (in the page
        // cache: just searched), so that the block need not be read back
        // from the disk first.
        if (staged_.empty() && at_ > writtenTo_ && at_ < cloned_ && at_ % block_ != 0) {
            const std::uint64_t was = at_;
            at_ = std::max(at_ / block_ * block_, writtenTo_);
            if (const int err = stageOriginal(at_, was); err != 0) return err;
        }
    }
    if (bytes.size() < kGather) {
        staged_.append(bytes);
        return staged_.size() >= kGather ? flush() : 0;
    }
    if (const int err = flush(); err != 0) return err;
    return writeOut(bytes);
}

bool TempWriter::cloneSame(int from, std::uint64_t length) {
    if (patching_) return from == patchFrom_ && keep(length) == 0;
    if (!cloning_ || length == 0) return cloning_;
    if (flush() != 0) return false;  // the failure comes back from the caller's append
    file_clone_range r{};
    r.src_fd = from;
    r.src_offset = at_;
    r.src_length = length;
    r.dest_offset = at_;
    if (::ioctl(file_.fd.get(), FICLONERANGE, &r) != 0) {
        cloning_ = false;  // EOPNOTSUPP, EXDEV, EINVAL, ...: the caller writes it all
        return false;
    }
    at_ += length;
    hinted_ = at_;  // shared blocks need no write-back
    unhinted_ = 0;
    if (progress_ != nullptr) progress_->fetch_add(length, std::memory_order_relaxed);
    return true;
}

bool TempWriter::startPatching(int from, std::uint64_t size) {
    if (!cloning_ || patching_ || at() != 0 || error_ != 0) return false;
    if (::ioctl(file_.fd.get(), FICLONE, from) != 0) {
        cloning_ = false;  // EOPNOTSUPP, EXDEV, ...: no clone of a range will do either
        return false;
    }
    struct stat st;
    if (::fstat(file_.fd.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size) {
        // Changed since it was read: written as usual, and the rename is refused.
        if (::ftruncate(file_.fd.get(), 0) != 0) error_ = errno;
        return false;
    }
    patching_ = true;
    patchFrom_ = from;
    cloned_ = size;
    block_ = cloneBlock(st);
    writtenTo_ = 0;
    patchAppended_ = 0;
    return true;
}

int TempWriter::stageOriginal(std::uint64_t from, std::uint64_t to) {
    if (to <= from) return 0;
    const std::size_t had = staged_.size();
    const auto want = static_cast<std::int64_t>(to - from);
    try {
        staged_.resize(had + static_cast<std::size_t>(want));
    } catch (const std::bad_alloc&) {
        return error_ = ENOMEM;
    }
    const std::int64_t got = readInto(patchFrom_, staged_.data() + had, want, static_cast<std::int64_t>(from));
    if (got < 0) return error_ = static_cast<int>(-got);
    if (got < want) return error_ = EIO;
    return 0;
}

int TempWriter::keep(std::uint64_t length) {
    if (error_ != 0) return error_;
    if (!patching_) return error_ = EINVAL;
    if (length == 0) return 0;
    const std::uint64_t end = at();
    if (end + length > cloned_) {
        // Past the clone: the original grew since it was cloned, and what it
        // holds there is written.
        const std::uint64_t inClone = end < cloned_ ? cloned_ - end : 0;
        if (const int err = keep(inClone); err != 0) return err;
        return appendFrom(patchFrom_, end + inClone, length - inClone);
    }
    if (progress_ != nullptr) progress_->fetch_add(length, std::memory_order_relaxed);
    if (staged_.empty()) {
        at_ += length;
        return 0;
    }
    // The block holding the end of what is gathered is written whole, with
    // the original's bytes after it, for the same reason as its start.
    const std::uint64_t blockEnd = std::max(end, std::min((end + block_ - 1) / block_ * block_, cloned_));
    const std::uint64_t upTo = std::min(end + length, blockEnd);
    if (const int err = stageOriginal(end, upTo); err != 0) return err;
    if (upTo == end + length && upTo < blockEnd) return 0;  // more of this block may follow
    if (const int err = flush(); err != 0) return err;
    at_ = end + length;
    return 0;
}

int TempWriter::endPatching() {
    if (!patching_) return error_;
    if (const int err = flush(); err != 0) return err;
    patching_ = false;
    struct stat st;
    if (::fstat(file_.fd.get(), &st) != 0) return error_ = errno;
    if (static_cast<std::uint64_t>(st.st_size) != at_ && ::ftruncate(file_.fd.get(), static_cast<off_t>(at_)) != 0)
        return error_ = errno;
    return 0;
}

int TempWriter::appendFrom(int from, std::uint64_t offset, std::uint64_t length) {
    if (error_ != 0) return error_;
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(length, kGather));
    std::unique_ptr<char[]> buf(new (std::nothrow) char[std::max<std::size_t>(step, 1)]);
    if (!buf) return error_ = ENOMEM;
    for (std::uint64_t done = 0; done < length;) {
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(length - done, step));
        const std::int64_t got = readInto(from, buf.get(), want, static_cast<std::int64_t>(offset + done));
        if (got < 0) return error_ = static_cast<int>(-got);
        if (got < want) return error_ = EIO;
        if (const int err = append(std::string_view(buf.get(), static_cast<std::size_t>(got))); err != 0) return err;
        done += static_cast<std::uint64_t>(got);
    }
    return 0;
}

Result<TempFile> TempWriter::finish(const struct stat& original, int originalFd) {
    if (const int err = patching_ ? endPatching() : flush(); err != 0)
        return fail("cannot write the new content: " + systemReason(err));
    if (auto given = giveOwnerAndMode(file_.fd.get(), original); !given) return fail(given.error().message);
    filemeta::MetadataCopy kept;
    if (originalFd >= 0) kept = filemeta::copyFileMetadata(originalFd, file_.fd.get());
    if (::fstat(file_.fd.get(), &file_.st) != 0) return fail("cannot write the new content: " + systemReason(errno));
    filemeta::checkOwnerAndMode(original, file_.st, kept);
    file_.metadataWarning = kept.text("kept");
    return std::move(file_);
}

Result<void> giveTimes(TempFile& file, const struct stat& original) {
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    if (::futimens(file.fd.get(), times) != 0 || ::fstat(file.fd.get(), &file.st) != 0)
        return failure("cannot give the new content the file's times", errno);
    file.id = identityOf(file.st);
    return {};
}

Result<TempFile> writeTemp(int dir, const std::string& forName,
                           std::pair<std::string_view, std::string_view> pieces,
                           const struct stat& original, std::atomic<std::uint64_t>* progress,
                           const CloneSource* clone, int originalFd) {
    auto created = TempWriter::create(dir, forName, progress);
    if (!created) return created.error();
    TempWriter& out = created.value();
    const bool mayClone = clone != nullptr && clone->fd >= 0 && clone->changed != nullptr &&
                          pieces.first.size() + pieces.second.size() >= kCloneFrom;
    int err = 0;
    if (mayClone) {
        err = writeCloning(out, pieces, original, *clone);
    } else if ((err = out.append(pieces.first)) == 0) {
        err = out.append(pieces.second);
    }
    if (err != 0) return out.fail("cannot write the new content: " + systemReason(err));
    return out.finish(original, originalFd);
}

}  // namespace tressel::fileio
