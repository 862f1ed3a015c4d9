// SPDX-License-Identifier: Apache-2.0
#include "tressel/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/fork_join.h"
#include "base/thread_budget.h"
#include "walk/folder_walk_hook.h"
#include "walk/traversal.h"

namespace tressel {

namespace {

using walk::walkHere;

// How often the caller's progress is brought up to date, and how long a
// stopped walk may take to end by itself before it is left behind.
constexpr auto kMirrorEvery = std::chrono::milliseconds(20);
constexpr auto kStopGrace = std::chrono::milliseconds(500);

// Names looked at by one thread at a time: a short list stays on the caller.
constexpr std::size_t kNamesPerTask = 2048;

}  // namespace

std::vector<bool> foldersAmong(const std::vector<std::string>& names) {
    std::vector<unsigned char> folder(names.size(), 0);  // written by one task each
    const std::size_t tasks = (names.size() + kNamesPerTask - 1) / kNamesPerTask;
    threading::forkJoin(threading::usableProcessors(), tasks, [&](std::size_t k) {
        const std::size_t end = std::min(names.size(), (k + 1) * kNamesPerTask);
        for (std::size_t i = k * kNamesPerTask; i < end; ++i) {
            struct stat st {};
            folder[i] = ::stat(names[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
        }
    });
    return std::vector<bool>(folder.begin(), folder.end());
}

Result<WalkReport> walkFolder(const std::string& root, const WalkOptions& options, WalkProgress* progress) {
    if (progress == nullptr) return walkHere(root, options, nullptr);
    // The walk runs on a thread of its own, so that a stop ends this call
    // even when the walk waits in a call that never returns (libgit2 reading
    // a file made a FIFO after it was checked): that thread is then left
    // behind with everything it uses, its own progress included.
    struct Shared {
        WalkProgress progress;
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result<WalkReport>> result;
    };
    std::shared_ptr<Shared> shared;
    std::thread worker;
    try {
        shared = std::make_shared<Shared>();
        shared->progress.stop = progress->stop.load();
        worker = std::thread([shared, root, options, hook = walkhook::beforeDescend] {
            walkhook::beforeDescend = hook;
            walkhook::walkStop = &shared->progress.stop;
            Result<WalkReport> r = walkHere(root, options, &shared->progress);
            std::lock_guard lock(shared->mutex);
            shared->result.emplace(std::move(r));
            shared->finished.notify_all();
        });
    } catch (const std::exception&) {
        return walkHere(root, options, progress);  // no thread to spare: walked here
    }
    // The walk adds to the count it is given.
    const std::uint64_t before = progress->found.load(std::memory_order_relaxed);
    const auto mirror = [&] {
        progress->found.store(before + shared->progress.found.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
    };
    std::unique_lock lock(shared->mutex);
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    while (!shared->result) {
        shared->finished.wait_for(lock, kMirrorEvery);
        mirror();
        if (!progress->stop.load(std::memory_order_relaxed)) continue;
        shared->progress.stop = true;
        const auto now = std::chrono::steady_clock::now();
        if (!stoppedAt) stoppedAt = now;
        else if (now - *stoppedAt >= kStopGrace && !shared->result) break;
    }
    if (!shared->result) {
        lock.unlock();
        worker.detach();
        WalkReport report;
        report.stopped = true;
        report.problems.push_back({root, "the walk was stopped while it waited on a file that did not answer "
                                         "(such as a FIFO); the files it had found are left out"});
        return report;
    }
    Result<WalkReport> result = std::move(*shared->result);
    lock.unlock();
    worker.join();
    mirror();
    return result;
}

}  // namespace tressel
