// SPDX-License-Identifier: Apache-2.0
#include "walk/file_checks.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/thread_budget.h"
#include "io/file_io.h"

namespace tressel::walk {

namespace {

using fileio::systemReason;

// Bytes read from each file to tell text from binary.
constexpr std::size_t kSniffBytes = 8192;
// Checker threads. Each has a whole batch of reads in flight, so a few keep
// a cold disk busy; more only contend when the cache is warm.
constexpr unsigned kMaxCheckers = 8;

// Opens `name` in the folder `dir` for the binary check and asks the system
// to start reading its first bytes; the descriptor, or -errno.
int openToLook(int dir, const char* name) {
    // Non-blocking: should the file have become a FIFO since it was listed,
    // the read fails instead of waiting.
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -errno;
    ::posix_fadvise(fd, 0, kSniffBytes, POSIX_FADV_WILLNEED);
    return fd;
}

// Reads the start of the open file `fd` and closes it: text, binary, or
// unreadable with the reason in `reason`.
Look lookInto(int fd, std::string& reason) {
    unsigned char buf[kSniffBytes];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const std::size_t want = sizeof buf - got;
        const ssize_t n = ::read(fd, buf + got, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = systemReason(errno);
            ::close(fd);
            return Look::Unreadable;
        }
        got += static_cast<std::size_t>(n);
        // A short read is the end of a regular file: no second call to be told so.
        if (static_cast<std::size_t>(n) < want) break;
    }
    ::close(fd);
    if (got >= 2 && ((buf[0] == 0xFF && buf[1] == 0xFE) || (buf[0] == 0xFE && buf[1] == 0xFF))) return Look::Text;
    if (got >= 4 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0xFE && buf[3] == 0xFF) return Look::Text;
    if (std::memchr(buf, 0, got) == nullptr) return Look::Text;
    // NULs only in every other byte, and in at least half of those: mostly
    // Latin text in UTF-16 whose mark is missing.
    std::size_t nuls[2] = {0, 0};
    for (std::size_t i = 0; i < got; ++i) nuls[i % 2] += buf[i] == 0 ? 1 : 0;
    const std::size_t pairs = got / 2;
    const bool utf16 = (nuls[0] == 0 && nuls[1] * 2 >= pairs) || (nuls[1] == 0 && nuls[0] * 2 >= pairs);
    return utf16 && pairs > 0 ? Look::Utf16NoMark : Look::Binary;
}

}  // namespace

void Checkers::add(Batch* batch) {
    if (!started_) start();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(batch);
    }
    ready_.notify_one();
}

void Checkers::finish() {
    endThreads();
    // A checker's failure (out of memory) ends the walk on this thread.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    // Without threads the walking thread checks everything here.
    GitTrees trees;
    while (!queue_.empty()) {
        check(*queue_.front(), trees);
        queue_.pop_front();
    }
}

void Checkers::endThreads() noexcept {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void Checkers::start() {
    started_ = true;
    const auto cores = static_cast<unsigned>(threading::usableProcessors());
    const unsigned count = std::min(kMaxCheckers, std::max(4u, cores));
    try {
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back(&Checkers::run, this);
    } catch (const std::system_error&) {
        // Fewer threads, or none: finish() checks what is left itself.
    }
}

void Checkers::run() {
    // A descriptor table of its own: opening and closing on many threads
    // would otherwise all wait for the lock of the process's one table.
    // It holds copies of the descriptors open now, until this thread ends.
    ::unshare(CLONE_FILES);
    GitTrees trees;
    for (;;) {
        Batch* batch = nullptr;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            batch = queue_.front();
            queue_.pop_front();
        }
        try {
            check(*batch, trees);
        } catch (...) {
            // An exception must not leave the thread (that would end the
            // program); finish() hands it to the walking thread.
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

bool Checkers::stopped() const { return progress_ != nullptr && progress_->stop.load(std::memory_order_relaxed); }

void Checkers::taken(Batch& batch, std::size_t i) {
    batch.looks[i] = Look::Text;
    if (progress_ != nullptr) progress_->found.fetch_add(1, std::memory_order_relaxed);
}

void Checkers::check(Batch& batch, GitTrees& trees) {
    const std::size_t n = batch.paths.size();
    GitTree* git = nullptr;
    if (!batch.gitTop.empty()) {
        std::unique_ptr<GitTree>& tree = trees[batch.gitTop];
        if (!tree) tree = GitTree::reopen(batch.gitTop);
        git = tree.get();
    }
    // Names are opened in their folder, so that the path is looked up
    // once per batch rather than once per file.
    int dir = -1;
    if (batch.sniff) {
        const std::string folder = batch.paths[0].substr(0, batch.nameAt);
        dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::string why = dir < 0 ? systemReason(errno) : std::string();
        struct stat st {};
        if (dir >= 0 && (::fstat(dir, &st) != 0 || !fileio::identityOf(st).sameFile(batch.folder)))
            why = "its folder was replaced during the walk";
        if (!why.empty()) {
            // Never read files from a folder other than the one listed.
            if (dir >= 0) ::close(dir);
            for (std::size_t i = 0; i < n; ++i) {
                batch.looks[i] = Look::Unreadable;
                batch.reasons[i] = why;
            }
            return;
        }
    }
    int fds[kBatchFiles];
    std::size_t next = 0;
    // Rounds: a round ends early when descriptors run out, and the file
    // that found none is tried again once the round's files are closed.
    while (next < n && !stopped()) {
        const std::size_t begin = next;
        std::size_t open = 0;
        for (; next < n && !stopped(); ++next) {
            fds[next] = -1;
            if (git != nullptr && git->ignores(batch.gitPaths[next], false)) {
                batch.looks[next] = Look::Ignored;
            } else if (!batch.sniff) {
                taken(batch, next);
            } else {
                const int fd = openToLook(dir, batch.paths[next].c_str() + batch.nameAt);
                if (fd >= 0) {
                    fds[next] = fd;
                    ++open;
                } else if ((fd == -EMFILE || fd == -ENFILE) && open > 0) {
                    break;
                } else {
                    batch.looks[next] = Look::Unreadable;
                    batch.reasons[next] = systemReason(-fd);
                }
            }
        }
        for (std::size_t i = begin; i < next; ++i) {
            if (fds[i] < 0) continue;
            if (stopped()) {
                ::close(fds[i]);
                continue;
            }
            batch.looks[i] = lookInto(fds[i], batch.reasons[i]);
            if (batch.looks[i] == Look::Text && progress_ != nullptr)
                progress_->found.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (dir >= 0) ::close(dir);
}

}  // namespace tressel::walk
