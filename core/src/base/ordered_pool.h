// SPDX-License-Identifier: Apache-2.0
#pragma once

// Work on the entries of a list on several threads, handed to the calling
// thread strictly in list order: the run and the preview read, search and
// write ahead on workers while the caller decides, in order, what each
// entry's outcome is.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_budget.h"

namespace tressel::pool {

using threading::usableProcessors;

// When set, workersFor gives this many workers (0: the caller alone) for
// any list of two entries or more: a seam for tests that compare a run on
// one thread with a run on several.
inline std::optional<std::size_t> workersForTesting;

// How many workers a list of `entries` gets: the usable processors, no more
// than there are entries, and none (the caller works alone) for one entry.
std::size_t workersFor(std::size_t entries);

// Runs work(i, worker, slot) for every entry i below n, each filling a
// default-constructed Slot; `worker` (below max(threads, 1)) tells which
// thread does it, for state a thread keeps between entries. The calling
// thread takes the slots in order with take(0), take(1), ...
//
// With threads <= 1 no thread is started and take(i) does entry i's work
// itself. Otherwise up to `threads` workers are started, as many as the
// thread budget gives and the system allows (with none, take(i) again does
// the work itself; when workersForTesting is set, the budget is overdrawn
// to give them all). Then the workers start entries in order, at most `ahead`
// (at least 2) beyond the one taken last, so slots waiting to be taken stay
// few. An exception from work() is thrown from take() for that entry.
//
// finish() (and the destructor) starts no further entry and waits for the
// ones in progress; the slots not taken are then destroyed, so a Slot's
// destructor must undo what an untaken entry did.
template <class Slot>
class OrderedPool {
public:
    using Work = std::function<void(std::size_t index, std::size_t worker, Slot& slot)>;

    // With `fewest`, no worker is started unless the budget gives that many
    // (and workersForTesting forces nothing).
    OrderedPool(std::size_t n, std::size_t threads, std::size_t ahead, Work work, std::size_t fewest = 1)
        : n_(n), ahead_(threads <= 1 ? 1 : std::max<std::size_t>(ahead, 2)), work_(std::move(work)), ring_(ahead_) {
        if (threads <= 1) return;
        lease_ = workersForTesting && fewest <= 1 ? threading::Lease::force(threads)
                                                  : threading::Lease::take(threads, fewest);
        try {
            threads_.reserve(lease_.count());
        } catch (const std::bad_alloc&) {
            lease_.keep(0);
        }
        for (std::size_t w = 0; w < lease_.count(); ++w) {
            if (!threading::tryStartThread(threads_, [this, w] { serve(w); })) break;
        }
        lease_.keep(threads_.size());
    }

    // The workers started (0: take() does each entry's work).
    std::size_t started() const { return threads_.size(); }
    ~OrderedPool() { finish(); }
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    // Entry i's slot once its work is done; i must be the entry after the one
    // taken last (0 first). The slot taken before it may be reused from now
    // on. While it waits, idle(slot) is called about every 50 ms, with the
    // slot once a worker has started on it (else null), for following
    // progress; the slot's work may still be going on then.
    Slot& take(std::size_t i, const std::function<void(const Slot*)>& idle = {}) {
        Entry& e = ring_[i % ahead_];
        if (threads_.empty()) {
            e.slot.reset();
            e.slot.emplace();
            work_(i, 0, *e.slot);
            return *e.slot;
        }
        std::unique_lock lock(mutex_);
        // Waiting workers are woken once a quarter of the window is free, not
        // per entry, so that they and this thread do not wake each other in turn.
        taken_ = i;
        if (idleWorkers_ > 0 && next_ < n_ && taken_ + ahead_ >= next_ + std::max<std::size_t>(ahead_ / 4, 1))
            workAvailable_.notify_all();
        waitingFor_ = i;
        while (!(e.index == i && e.done)) {
            if (!idle) {
                workDone_.wait(lock);
                continue;
            }
            workDone_.wait_for(lock, std::chrono::milliseconds(50));
            const Slot* started = e.index == i ? &*e.slot : nullptr;
            lock.unlock();
            idle(started);
            lock.lock();
        }
        waitingFor_ = SIZE_MAX;
        if (e.error) std::rethrow_exception(std::exchange(e.error, nullptr));
        return *e.slot;
    }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        workAvailable_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        lease_.keep(0);
    }

private:
    struct Entry {
        std::size_t index = SIZE_MAX;  // the entry the slot is for
        bool done = false;
        std::optional<Slot> slot;
        std::exception_ptr error;
    };

    void serve(std::size_t worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Entry j reuses the slot of entry j - ahead_, free once a later one was taken.
            ++idleWorkers_;
            workAvailable_.wait(lock, [&] { return quit_ || next_ >= n_ || next_ < taken_ + ahead_; });
            --idleWorkers_;
            if (quit_ || next_ >= n_) return;
            const std::size_t j = next_++;
            Entry& e = ring_[j % ahead_];
            e.index = SIZE_MAX;  // being made ready: neither the old entry's nor j's
            e.done = false;
            e.error = nullptr;
            // The old entry's slot is destroyed (its files closed) outside the lock.
            lock.unlock();
            e.slot.reset();
            try {
                e.slot.emplace();
            } catch (...) {
                e.error = std::current_exception();
            }
            lock.lock();
            e.index = j;
            if (!e.error) {
                lock.unlock();
                try {
                    work_(j, worker, *e.slot);
                } catch (...) {
                    e.error = std::current_exception();
                }
                lock.lock();
            }
            e.done = true;
            if (waitingFor_ == j) workDone_.notify_one();
        }
    }

    const std::size_t n_;
    const std::size_t ahead_;
    const Work work_;
    std::vector<Entry> ring_;
    std::vector<std::thread> threads_;
    threading::Lease lease_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workDone_;
    std::size_t next_ = 0;   // the next entry a worker starts
    std::size_t taken_ = 0;  // the entry taken last
    std::size_t waitingFor_ = SIZE_MAX;  // the entry take() waits for
    std::size_t idleWorkers_ = 0;        // workers waiting for an entry to start
    bool quit_ = false;
};

}  // namespace tressel::pool
