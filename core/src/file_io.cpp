// SPDX-License-Identifier: Apache-2.0
#include "file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "file_metadata.h"

namespace tressel::fileio {

namespace {

// GNU strerror_r returns the text; the XSI one fills the buffer.
[[maybe_unused]] const char* reasonText(const char* result, const char*) { return result; }
[[maybe_unused]] const char* reasonText(int result, const char* buf) {
    return result == 0 ? buf : nullptr;
}

Error failure(std::string_view what, int err) {
    return Error{std::string(what) + ": " + systemReason(err)};
}

// Bytes of a temporary name besides the original's name: "." + ".tressel-" + 6.
constexpr std::size_t kTempExtra = 1 + 9 + 6;
constexpr int kTempAttempts = 100;

std::string randomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}() ^ (static_cast<std::uint64_t>(getpid()) << 32));
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string s(6, '\0');
    for (char& c : s) c = kChars[pick(rng)];
    return s;
}

// Content of at least kChunkedFrom bytes is written kChunk bytes at a time,
// and the disk is asked to start on each chunk at once, so that its write-back
// overlaps the writing instead of all waiting for the final sync.
constexpr std::size_t kChunk = std::size_t{32} << 20;
constexpr std::size_t kChunkedFrom = std::size_t{64} << 20;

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

// Writes large content chunk by chunk (see kChunk), retrying short writes and
// interruptions.
int writeChunked(int fd, std::pair<std::string_view, std::string_view> pieces,
                 std::atomic<std::uint64_t>* progress, std::int64_t base) {
    std::int64_t written = 0;
    std::int64_t started = 0;  // write-back has been asked for up to here
    bool hinting = true;
    for (std::string_view p : {pieces.first, pieces.second}) {
        while (!p.empty()) {
            const ssize_t n = ::write(fd, p.data(), std::min(p.size(), kChunk));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EIO;
            p.remove_prefix(static_cast<std::size_t>(n));
            written += n;
            if (progress != nullptr) progress->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            if (written - started >= static_cast<std::int64_t>(kChunk)) {
                if (const int err = startWriteBack(fd, base + started, written - started, hinting); err != 0)
                    return err;
                started = written;
            }
        }
    }
    return 0;
}

// Writes both pieces whole, retrying short writes and interruptions.
// `base` is the file position the writing starts at.
int writeAll(int fd, std::pair<std::string_view, std::string_view> pieces,
             std::atomic<std::uint64_t>* progress = nullptr, std::int64_t base = 0) {
    if (pieces.first.size() + pieces.second.size() >= kChunkedFrom) return writeChunked(fd, pieces, progress, base);
    iovec iov[2];
    int count = 0;
    for (std::string_view p : {pieces.first, pieces.second}) {
        if (!p.empty()) iov[count++] = {const_cast<char*>(p.data()), p.size()};
    }
    int first = 0;
    while (first < count) {
        const ssize_t n = ::writev(fd, iov + first, count - first);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        auto left = static_cast<std::size_t>(n);
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    if (progress != nullptr)
        progress->fetch_add(pieces.first.size() + pieces.second.size(), std::memory_order_relaxed);
    return 0;
}

// Reads into [data, data + n) until it is full or the file ends, from the
// file position, or from `offset` when it is 0 or more (pread); returns the
// bytes read, or -errno.
//
// With `progress`, reads at most kProgressStep bytes at a time and adds each
// read's bytes to it.
constexpr std::int64_t kProgressStep = std::int64_t{16} << 20;
std::int64_t readInto(int fd, char* data, std::int64_t n, std::int64_t offset = -1,
                      std::atomic<std::uint64_t>* progress = nullptr) {
    std::int64_t got = 0;
    const std::int64_t most = progress != nullptr ? kProgressStep : std::int64_t{1} << 30;
    while (got < n) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n - got, most));
        const ssize_t r = offset < 0 ? ::read(fd, data + got, want)
                                     : ::pread(fd, data + got, want, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (r == 0) break;
        got += r;
        if (progress != nullptr) progress->fetch_add(static_cast<std::uint64_t>(r), std::memory_order_relaxed);
    }
    return got;
}

// Files of at least this size are read by kReadThreads threads at once, each
// into its own part of the buffer: most of a read into fresh memory is the
// kernel faulting in and clearing pages, which one thread does at a fraction
// of the memory's speed.
constexpr std::int64_t kParallelReadFrom = std::int64_t{64} << 20;
constexpr int kReadThreads = 4;

// Reads the first n bytes of fd into data with several threads; returns the
// bytes read from the start up to the first gap (the file ended early), or
// -errno of the first failing part. After a whole read the file position is
// at n.
std::int64_t readParallel(int fd, char* data, std::int64_t n, std::atomic<std::uint64_t>* progress) {
    // Parts on 2 MiB boundaries, so that no huge page is shared by two threads.
    const std::int64_t part = (n / kReadThreads + (std::int64_t{2} << 20) - 1) & ~((std::int64_t{2} << 20) - 1);
    std::int64_t got[kReadThreads] = {};
    auto readPart = [&](int i) {
        const std::int64_t from = std::min(n, part * i);
        const std::int64_t length = std::min(n, from + part) - from;
        got[i] = length > 0 ? readInto(fd, data + from, length, from, progress) : 0;
    };
    std::vector<std::thread> threads;
    threads.reserve(kReadThreads);
    for (int i = 1; i < kReadThreads; ++i) {
        try {
            threads.emplace_back(readPart, i);
        } catch (const std::system_error&) {
            readPart(i);  // no thread to spare: read it here
        }
    }
    readPart(0);
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < kReadThreads; ++i) {
        if (got[i] < 0) return got[i];
        const std::int64_t from = std::min(n, part * i);
        const std::int64_t length = std::min(n, from + part) - from;
        if (got[i] < length) return from + got[i];
    }
    if (::lseek(fd, static_cast<off_t>(n), SEEK_SET) < 0) return -errno;
    return n;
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

// Content of at least this size is cloned where it can be.
constexpr std::uint64_t kCloneFrom = std::uint64_t{1} << 20;

// Writes the content, cloning the unchanged whole blocks from the original
// where the file system allows (see writeTemp). Returns errno or 0.
int writeCloning(int fd, std::pair<std::string_view, std::string_view> pieces, const struct stat& original,
                 const CloneSource& clone, std::atomic<std::uint64_t>* progress) {
    const std::uint64_t total = pieces.first.size() + pieces.second.size();
    // The file system's block: clones must start and end on one.
    const auto block = static_cast<std::uint64_t>(
        original.st_blksize >= 512 && original.st_blksize <= (1 << 20) &&
                (original.st_blksize & (original.st_blksize - 1)) == 0
            ? original.st_blksize
            : 4096);
    const std::uint64_t same =
        std::min({total, clone.changed->shiftedFrom, static_cast<std::uint64_t>(original.st_size)});
    const std::uint64_t cloneEnd = same / block * block;  // no clone reaches past here
    bool cloning = true;
    std::uint64_t at = 0;  // the content before `at` is in the file

    auto write = [&](std::uint64_t to) -> int {
        if (to <= at) return 0;
        if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) return errno;
        if (const int err = writeAll(fd, slice(pieces, at, to), progress, static_cast<std::int64_t>(at)); err != 0)
            return err;
        at = to;
        return 0;
    };
    // Clones [at, to) from the original, or writes it once cloning was refused.
    auto copy = [&](std::uint64_t to) -> int {
        if (to <= at) return 0;
        if (cloning) {
            file_clone_range r{};
            r.src_fd = clone.fd;
            r.src_offset = at;
            r.src_length = to - at;
            r.dest_offset = at;
            if (::ioctl(fd, FICLONERANGE, &r) == 0) {
                if (progress != nullptr) progress->fetch_add(to - at, std::memory_order_relaxed);
                at = to;
                return 0;
            }
            cloning = false;  // EOPNOTSUPP, EXDEV, EINVAL, ...: write it all from memory
        }
        return write(to);
    };

    for (const auto& [begin, end] : clone.changed->ranges) {
        if (begin >= cloneEnd) break;
        if (const int err = copy(begin / block * block); err != 0) return err;
        if (const int err = write(std::min(total, (end + block - 1) / block * block)); err != 0) return err;
    }
    if (const int err = copy(std::max(at, cloneEnd)); err != 0) return err;
    return write(total);
}

}  // namespace

std::string systemReason(int err) {
    char buf[256];
    const char* text = reasonText(::strerror_r(err, buf, sizeof buf), buf);
    if (text == nullptr || *text == '\0') return "error " + std::to_string(err);
    return text;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    // On Linux the descriptor is gone even when close() fails, so no retry.
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

Result<ResolvedPath> resolve(const std::string& path) {
    if (path.empty()) return failure("cannot open", ENOENT);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return failure("cannot open", errno);

    ResolvedPath r;
    r.fullPath = real.get();
    const auto slash = r.fullPath.rfind('/');
    if (slash == std::string::npos || slash + 1 == r.fullPath.size()) return failure("cannot open", EISDIR);
    r.name = r.fullPath.substr(slash + 1);
    const std::string dir = slash == 0 ? std::string("/") : r.fullPath.substr(0, slash);

    r.dir = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!r.dir.valid()) return failure("cannot open its directory", errno);
    if (::fstat(r.dir.get(), &r.dirStat) != 0) return failure("cannot open its directory", errno);
    return r;
}

namespace {
// Folders kept open by a Resolver; past this many it starts over.
constexpr std::size_t kResolverFolders = 64;
}  // namespace

const Resolver::Folder* Resolver::folder(const std::string& listed) {
    if (const auto it = folders_.find(listed); it != folders_.end()) {
        // The name may lead elsewhere now (a folder moved aside and another made in its place).
        struct stat now;
        if (::stat(listed.c_str(), &now) == 0 && now.st_dev == it->second.st.st_dev &&
            now.st_ino == it->second.st.st_ino)
            return &it->second;
        folders_.erase(it);
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(listed.c_str(), nullptr), &std::free);
    if (!real) return nullptr;
    Folder f;
    f.fullPath = real.get();
    f.fd = UniqueFd(::open(real.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f.fd.valid() || ::fstat(f.fd.get(), &f.st) != 0) return nullptr;
    if (folders_.size() >= kResolverFolders) folders_.clear();
    return &folders_.emplace(listed, std::move(f)).first->second;
}

Result<ResolvedPath> Resolver::resolve(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return fileio::resolve(path);
    const Folder* f = folder(slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash));
    struct stat st;
    // A link is followed wherever it leads, and a failure gets resolve()'s words.
    if (f == nullptr || ::fstatat(f->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return fileio::resolve(path);
    ResolvedPath r;
    r.dir = UniqueFd(::fcntl(f->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!r.dir.valid()) return failure("cannot open its directory", errno);
    r.fullPath = f->fullPath == "/" ? "/" + name : f->fullPath + "/" + name;
    r.name = name;
    r.dirStat = f->st;
    r.hasLooked = true;
    r.looked = st;
    return r;
}

Result<UniqueFd> openRegular(int dir, const std::string& name, struct stat& st, const struct stat* looked) {
    // Looking first means a device or FIFO is never even opened.
    if (looked != nullptr)
        st = *looked;
    else if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure("cannot open", errno);
    if (S_ISDIR(st.st_mode)) return failure("cannot open", EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};

    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return failure("cannot open", errno);
    if (::fstat(fd.get(), &st) != 0) return failure("cannot open", errno);
    // It may have been swapped since the look above.
    if (S_ISDIR(st.st_mode)) return failure("cannot open", EISDIR);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    return fd;
}

Result<void> readWhole(int fd, std::int64_t sizeHint, EditBuffer& buffer, std::atomic<std::uint64_t>* progress) {
    std::int64_t got = 0;
    try {
        const std::span<char> whole = buffer.resetForFill(sizeHint);
        const std::int64_t n = sizeHint >= kParallelReadFrom ? readParallel(fd, whole.data(), sizeHint, progress)
                                                             : readInto(fd, whole.data(), sizeHint, -1, progress);
        if (n < 0) return failure("cannot read", static_cast<int>(-n));
        got = n;
        if (got < sizeHint) {
            buffer.truncate(got);
            return {};
        }
        // Longer than fstat said (a file still growing, or one that reports
        // no size): read on in growing steps until the end.
        std::int64_t step = std::max<std::int64_t>(std::int64_t{64} << 10, sizeHint / 4);
        for (;;) {
            const std::span<char> more = buffer.appendForFill(step);
            const std::int64_t m = readInto(fd, more.data(), step, -1, progress);
            if (m < 0) return failure("cannot read", static_cast<int>(-m));
            got += m;
            if (m < step) {
                buffer.truncate(got);
                return {};
            }
            step = std::min<std::int64_t>(step * 2, std::int64_t{64} << 20);
        }
    } catch (const std::bad_alloc&) {
        const std::int64_t size = std::max(got, sizeHint);
        return Error{"not enough memory to hold the file (" + std::to_string(size) + " bytes)"};
    }
}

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
std::string unremoved(const std::string& name, int err) {
    return "; the temporary file " + name + " could not be removed: " + systemReason(err);
}

}  // namespace

Result<TempFile> createTemp(int dir, const std::string& forName) {
    TempFile t;
    for (int attempt = 0; attempt < kTempAttempts && !t.fd.valid(); ++attempt) {
        t.name = tempName(forName);
        const int fd = ::openat(dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            t.fd = UniqueFd(fd);
        } else if (errno != EEXIST && errno != EINTR) {
            return failure("cannot create a temporary file in its directory", errno);
        }
    }
    if (!t.fd.valid()) return failure("cannot create a temporary file in its directory", EEXIST);
    if (::fstat(t.fd.get(), &t.st) != 0) {
        Error e = failure("cannot write the new content", errno);
        t.fd.reset();
        if (::unlinkat(dir, t.name.c_str(), 0) != 0 && errno != ENOENT) e.message += unremoved(t.name, errno);
        return e;
    }
    t.id = identityOf(t.st);
    return t;
}

std::string giveOwnerAndMode(int fd, const struct stat& original) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return "cannot give the new content the file's owner: " + systemReason(errno);
    // Owner first: changing it clears set-user-ID and set-group-ID bits.
    if (original.st_uid != st.st_uid || original.st_gid != st.st_gid) {
        if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
            if (errno != EPERM) return "cannot give the new content the file's owner: " + systemReason(errno);
            // Not allowed to give the file away: keep at least its group if we may.
            if (::fchown(fd, static_cast<uid_t>(-1), original.st_gid) != 0 && errno != EPERM)
                return "cannot give the new content the file's group: " + systemReason(errno);
        }
    }
    if ((st.st_mode & 07777) != (original.st_mode & 07777) || original.st_uid != st.st_uid ||
        original.st_gid != st.st_gid) {
        if (::fchmod(fd, original.st_mode & 07777) != 0)
            return "cannot give the new content the file's permissions: " + systemReason(errno);
    }
    return {};
}

int copyContent(int from, int to, std::uint64_t size) {
    if (size == 0) return 0;
    if (::ioctl(to, FICLONE, from) == 0) {
        struct stat st;
        if (::fstat(to, &st) != 0) return errno;
        if (static_cast<std::uint64_t>(st.st_size) < size) return EIO;
        if (static_cast<std::uint64_t>(st.st_size) > size && ::ftruncate(to, static_cast<off_t>(size)) != 0)
            return errno;
        return ::lseek(to, static_cast<off_t>(size), SEEK_SET) < 0 ? errno : 0;
    }
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 20));
    std::unique_ptr<char[]> buf(new (std::nothrow) char[step]);
    if (!buf) return ENOMEM;
    std::uint64_t done = 0;
    while (done < size) {
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(size - done, step));
        const std::int64_t got = readInto(from, buf.get(), want, static_cast<std::int64_t>(done));
        if (got < 0) return static_cast<int>(-got);
        if (got < want) return EIO;
        if (const int err = writeAll(to, {std::string_view(buf.get(), static_cast<std::size_t>(got)), {}}); err != 0)
            return err;
        done += static_cast<std::uint64_t>(got);
    }
    return 0;
}

Result<TempFile> writeTemp(int dir, const std::string& forName,
                           std::pair<std::string_view, std::string_view> pieces,
                           const struct stat& original, std::atomic<std::uint64_t>* progress,
                           const CloneSource* clone, int originalFd) {
    auto created = createTemp(dir, forName);
    if (!created) return created.error();
    TempFile t = std::move(created.value());

    auto fail = [&](std::string reason) -> Result<TempFile> {
        t.fd.reset();
        if (::unlinkat(dir, t.name.c_str(), 0) != 0 && errno != ENOENT) reason += unremoved(t.name, errno);
        return Error{std::move(reason)};
    };

    const bool mayClone = clone != nullptr && clone->fd >= 0 && clone->changed != nullptr &&
                          pieces.first.size() + pieces.second.size() >= kCloneFrom;
    if (const int err = mayClone ? writeCloning(t.fd.get(), pieces, original, *clone, progress)
                                 : writeAll(t.fd.get(), pieces, progress);
        err != 0)
        return fail("cannot write the new content: " + systemReason(err));
    if (std::string why = giveOwnerAndMode(t.fd.get(), original); !why.empty()) return fail(std::move(why));
    filemeta::MetadataCopy kept;
    if (originalFd >= 0) kept = filemeta::copyFileMetadata(originalFd, t.fd.get());
    if (::fstat(t.fd.get(), &t.st) != 0) return fail("cannot write the new content: " + systemReason(errno));
    filemeta::checkOwnerAndMode(original, t.st, kept);
    t.metadataWarning = kept.text("kept");
    return t;
}

bool syncfsReachesStorage(int dir) {
    struct statfs fs;
    if (::fstatfs(dir, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

int removeName(int dir, const std::string& name) {
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
}

FileIdentity identityOf(const struct stat& st) {
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                        static_cast<std::uint64_t>(st.st_nlink)};
}

}  // namespace tressel::fileio
