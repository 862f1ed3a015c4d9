// SPDX-License-Identifier: Apache-2.0
#include "io/file_io.h"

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

#include "io/file_metadata.h"
#include "io/temp_registry.h"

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

// Writes all of `data` to fd at its file position, retrying short writes
// and interruptions.
int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

// With `progress`, reads at most kProgressStep bytes at a time.
std::int64_t readInto(int fd, char* data, std::int64_t n, std::int64_t offset, std::atomic<std::uint64_t>* progress) {
    constexpr std::int64_t kProgressStep = std::int64_t{16} << 20;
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

namespace {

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
    // So that a process ending at once from a signal removes this file too.
    const tempreg::Creating creating;
    if (!creating.ok()) return failure("cannot create a temporary file in its directory", EINTR);
    for (int attempt = 0; attempt < kTempAttempts && !t.fd.valid(); ++attempt) {
        t.name = tempName(forName);
        const int fd = ::openat(dir, t.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            t.fd = UniqueFd(fd);
            tempreg::remember(dir, t.name);
        } else if (errno != EEXIST && errno != EINTR) {
            return failure("cannot create a temporary file in its directory", errno);
        }
    }
    if (!t.fd.valid()) return failure("cannot create a temporary file in its directory", EEXIST);
    if (::fstat(t.fd.get(), &t.st) != 0) {
        Error e = failure("cannot write the new content", errno);
        t.fd.reset();
        if (::unlinkat(dir, t.name.c_str(), 0) != 0 && errno != ENOENT) e.message += unremoved(t.name, errno);
        tempreg::forget(t.name);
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
        if (const int err = writeAll(to, std::string_view(buf.get(), static_cast<std::size_t>(got))); err != 0)
            return err;
        done += static_cast<std::uint64_t>(got);
    }
    return 0;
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
    return TempWriter(dir, std::move(created.value()), progress);
}

TempWriter::TempWriter(int dir, TempFile file, std::atomic<std::uint64_t>* progress)
    : dir_(dir), file_(std::move(file)), progress_(progress) {}

TempWriter::TempWriter(TempWriter&& other) noexcept
    : dir_(other.dir_),
      file_(std::move(other.file_)),
      progress_(other.progress_),
      staged_(std::move(other.staged_)),
      at_(other.at_),
      hinted_(other.hinted_),
      hinting_(other.hinting_),
      cloning_(other.cloning_),
      error_(other.error_),
      done_(std::exchange(other.done_, true)) {}

TempWriter::~TempWriter() {
    if (done_) return;
    file_.fd.reset();
    ::unlinkat(dir_, file_.name.c_str(), 0);
    tempreg::forget(file_.name);
}

Error TempWriter::fail(std::string reason) {
    done_ = true;
    file_.fd.reset();
    if (::unlinkat(dir_, file_.name.c_str(), 0) != 0 && errno != ENOENT) reason += unremoved(file_.name, errno);
    tempreg::forget(file_.name);
    return Error{std::move(reason)};
}

int TempWriter::writeOut(std::string_view bytes) {
    if (error_ != 0) return error_;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file_.fd.get(), bytes.data(), std::min(bytes.size(), kChunk),
                                   static_cast<off_t>(at_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return error_ = errno;
        }
        if (n == 0) return error_ = EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at_ += static_cast<std::uint64_t>(n);
        if (progress_ != nullptr) progress_->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        if (at_ - hinted_ >= kChunk) {
            if (const int err = startWriteBack(file_.fd.get(), static_cast<std::int64_t>(hinted_),
                                               static_cast<std::int64_t>(at_ - hinted_), hinting_);
                err != 0)
                return error_ = err;
            hinted_ = at_;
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
    if (bytes.size() < kGather) {
        staged_.append(bytes);
        return staged_.size() >= kGather ? flush() : 0;
    }
    if (const int err = flush(); err != 0) return err;
    return writeOut(bytes);
}

bool TempWriter::cloneSame(int from, std::uint64_t length) {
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
    if (progress_ != nullptr) progress_->fetch_add(length, std::memory_order_relaxed);
    return true;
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
    if (const int err = flush(); err != 0) return fail("cannot write the new content: " + systemReason(err));
    if (std::string why = giveOwnerAndMode(file_.fd.get(), original); !why.empty()) return fail(std::move(why));
    filemeta::MetadataCopy kept;
    if (originalFd >= 0) kept = filemeta::copyFileMetadata(originalFd, file_.fd.get());
    if (::fstat(file_.fd.get(), &file_.st) != 0) return fail("cannot write the new content: " + systemReason(errno));
    filemeta::checkOwnerAndMode(original, file_.st, kept);
    file_.metadataWarning = kept.text("kept");
    done_ = true;
    return std::move(file_);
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
    const int err = ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
    tempreg::forget(name);
    return err;
}

FileIdentity identityOf(const struct stat& st) {
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                        static_cast<std::uint64_t>(st.st_nlink)};
}

}  // namespace tressel::fileio
