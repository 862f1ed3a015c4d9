// SPDX-License-Identifier: Apache-2.0
#include "io/releaser.h"

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/fork_join.h"
#include "base/thread_budget.h"
#include "io/releaser_hook.h"


namespace tressel::releaser {

namespace {

// Names to remove from one directory.
struct Names {
    fileio::UniqueFd dir;
    std::vector<std::string> names;
};

// Descriptors closed together.
struct Fds {
    std::vector<fileio::UniqueFd> fds;
};

// Names removed (or descriptors closed) by one thread at a time, and threads
// doing it.
constexpr std::size_t kNamesPerChunk = 64;
constexpr std::size_t kRemoveThreads = 4;

using Task = std::variant<fileio::UniqueFd, std::string, Names, Fds>;

// Descriptors a task closes.
std::size_t descriptorsOf(const Task& task) {
    if (std::holds_alternative<fileio::UniqueFd>(task)) return 1;
    if (const auto* fds = std::get_if<Fds>(&task)) return fds->fds.size();
    return 0;
}

class Releaser {
public:
    // Finishes what was handed over and ends the thread.
    void stop() {
        if (forked()) return;
        std::unique_lock lock(mutex_);
        stopping_ = true;
        wake_.notify_all();
        lock.unlock();
        if (thread_.joinable()) thread_.join();
    }

    void add(Task task) {
        // A forked child has no copy of the thread: it does the work itself.
        if (forked()) {
            run(std::move(task));
            return;
        }
        std::unique_lock lock(mutex_);
        if (!thread_.joinable() && !stopping_) {
            bool started = false;
            if (threading::mayStartThread()) {
                try {
                    thread_ = std::thread([this] { work(); });
                    started = true;
                } catch (const std::system_error&) {
                }
            }
            if (!started) {
                // No thread to spare: do it here.
                lock.unlock();
                run(std::move(task));
                return;
            }
        }
        if (stopping_) return;  // exiting: see work()
        fds_ += descriptorsOf(task);
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }

    std::size_t pendingDescriptors() {
        if (forked()) return 0;
        std::lock_guard lock(mutex_);
        return fds_;
    }

    void wait() {
        if (forked()) return;
        std::unique_lock lock(mutex_);
        ++waiters_;
        wake_.notify_all();
        idle_.wait(lock, [this] { return tasks_.empty() && busy_ == 0; });
        --waiters_;
    }

private:
    bool forked() const { return ::getpid() != owner_; }

    void run(Task task) noexcept {
        if (auto* path = std::get_if<std::string>(&task)) removeTree(*path);
        if (auto* names = std::get_if<Names>(&task)) {
            // Freeing a file waits for the file system, much of it outside
            // the directory's lock: a few threads, when the budget has them.
            const std::vector<std::string>& all = names->names;
            const std::size_t chunks = (all.size() + kNamesPerChunk - 1) / kNamesPerChunk;
            threading::forkJoin(kRemoveThreads, chunks, [&](std::size_t c) {
                const std::size_t end = std::min(all.size(), (c + 1) * kNamesPerChunk);
                for (std::size_t k = c * kNamesPerChunk; k < end; ++k) ::unlinkat(names->dir.get(), all[k].c_str(), 0);
            });
        }
        if (auto* fds = std::get_if<Fds>(&task)) {
            // As with names: a last close waits for the file system.
            std::vector<fileio::UniqueFd>& all = fds->fds;
            const std::size_t chunks = (all.size() + kNamesPerChunk - 1) / kNamesPerChunk;
            threading::forkJoin(kRemoveThreads, chunks, [&](std::size_t c) {
                const std::size_t end = std::min(all.size(), (c + 1) * kNamesPerChunk);
                for (std::size_t k = c * kNamesPerChunk; k < end; ++k) all[k].reset();
            });
        }
        // A descriptor closes as the task goes out of scope.
    }

    // Removes a tree entry by entry.
    void removeTree(const std::string& path) noexcept {
        std::error_code ec;
        std::vector<std::filesystem::path> dirs{path};
        std::vector<std::filesystem::path> order;
        while (!dirs.empty()) {
            const std::filesystem::path dir = std::move(dirs.back());
            dirs.pop_back();
            order.push_back(dir);
            for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
                 it.increment(ec)) {
                if (it->is_directory(ec) && !it->is_symlink(ec))
                    dirs.push_back(it->path());
                else
                    std::filesystem::remove(it->path(), ec);
            }
            ec.clear();
        }
        for (auto it = order.rbegin(); it != order.rend(); ++it) std::filesystem::remove(*it, ec);
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] {
                return stopping_ || (!tasks_.empty() && (waiters_ > 0 || !releaserhook::holdUntilWaited.load()));
            });
            if (tasks_.empty()) return;  // stopping, nothing left
            if (stopping_) {
                // Exiting: descriptors are closed by the system anyway; the
                // dropped runs are deleted before the process ends, so that
                // the old content they hold does not linger.
                std::erase_if(tasks_, [](const Task& t) { return descriptorsOf(t) > 0; });
                fds_ = 0;
                if (tasks_.empty()) return;
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            ++busy_;
            const std::size_t closing = descriptorsOf(task);
            lock.unlock();
            run(std::move(task));
            lock.lock();
            --busy_;
            fds_ -= closing;
            if (tasks_.empty() && busy_ == 0) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    int busy_ = 0;
    int waiters_ = 0;  // threads in wait()
    std::size_t fds_ = 0;  // descriptors handed over and not yet closed
    bool stopping_ = false;
    std::thread thread_;
    const pid_t owner_ = ::getpid();
};

// Never destroyed: at normal exit the thread finishes its work and ends
// (not in a forked child, which has no such thread).
Releaser& instance() {
    static Releaser* r = [] {
        auto* made = new Releaser;
        std::atexit([] { instance().stop(); });
        return made;
    }();
    return *r;
}

}  // namespace

void close(fileio::UniqueFd fd) {
    if (fd.valid()) instance().add(std::move(fd));
}

void closeAll(std::vector<fileio::UniqueFd> fds) {
    if (!fds.empty()) instance().add(Fds{std::move(fds)});
}

void removeTree(std::string path) { instance().add(std::move(path)); }

void removeNames(fileio::UniqueFd dir, std::vector<std::string> names) {
    if (dir.valid() && !names.empty()) instance().add(Names{std::move(dir), std::move(names)});
}

void wait() { instance().wait(); }

std::size_t pendingDescriptors() { return instance().pendingDescriptors(); }

namespace {

// The limit on open files, raised to the hard limit (up to 65536) once.
std::size_t openFileLimit() {
    static const std::size_t limit = [] {
        rlimit lim{};
        if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::size_t{1024};
        const rlim_t want = std::min<rlim_t>(lim.rlim_max, 65536);
        if (lim.rlim_cur < want) {
            rlimit raised = lim;
            raised.rlim_cur = want;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
        }
        return lim.rlim_cur == RLIM_INFINITY ? std::size_t{65536} : static_cast<std::size_t>(lim.rlim_cur);
    }();
    return limit;
}

}  // namespace

std::size_t descriptorBudget() {
    // Half of what is left after the descriptors the program itself needs.
    const std::size_t limit = openFileLimit();
    return limit > 256 ? (limit - 256) / 2 : 0;
}

std::size_t descriptorShare() {
    // The budget above, the entries read ahead and a commit group each get
    // a quarter at most; the rest is the program's own (journal, folders).
    const std::size_t limit = openFileLimit();
    return std::max<std::size_t>(4, limit > 64 ? (limit - 64) / 4 : 0);
}

}  // namespace tressel::releaser
