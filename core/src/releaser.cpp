#include "releaser.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "tressel/batch.h"

namespace tressel::releaser {

namespace {

using Task = std::variant<fileio::UniqueFd, std::string>;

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
            try {
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to spare: do it here.
                lock.unlock();
                run(std::move(task));
                return;
            }
        }
        if (stopping_) {
            lock.unlock();
            run(std::move(task));
            return;
        }
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }

    void wait() {
        if (forked()) return;
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return tasks_.empty() && busy_ == 0; });
    }

private:
    bool forked() const { return ::getpid() != owner_; }

    static void run(Task task) noexcept {
        if (auto* path = std::get_if<std::string>(&task)) {
            std::error_code ec;
            std::filesystem::remove_all(*path, ec);
        }
        // A descriptor closes as the task goes out of scope.
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, nothing left
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            ++busy_;
            lock.unlock();
            run(std::move(task));
            lock.lock();
            --busy_;
            if (tasks_.empty() && busy_ == 0) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    int busy_ = 0;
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

void removeTree(std::string path) { instance().add(std::move(path)); }

void wait() { instance().wait(); }

}  // namespace tressel::releaser

namespace tressel {

void waitForReleases() { releaser::wait(); }

}  // namespace tressel
