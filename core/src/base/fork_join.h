// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs a number of independent tasks on a few threads and waits for all.
//
// forkJoin(threads, tasks, task) calls task(k) once for every k below
// `tasks`, on up to `threads` threads counting the caller, which always
// works too. The threads beyond the caller are taken from the process's
// thread budget and started where the system allows; with none (budget
// spent, or the system refusing threads) the caller does every task itself.
// Tasks are handed out in order to whichever thread is free.
//
// Exceptions: once a task throws, no further task is started; when every
// thread has been joined, the first exception thrown is rethrown on the
// caller. The others are dropped.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread_budget.h"

namespace tressel::threading {

template <class Task>
void forkJoin(std::size_t threads, std::size_t tasks, Task&& task) {
    if (tasks == 0) return;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex firstMutex;
    auto drain = [&] {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= tasks) return;
            try {
                task(k);
            } catch (...) {
                std::lock_guard lock(firstMutex);
                if (!first) first = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    const std::size_t wanted = std::min(threads, tasks);
    Lease lease = wanted > 1 ? Lease::take(wanted - 1) : Lease();
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(lease.count());
    } catch (const std::bad_alloc&) {
        lease.keep(0);
    }
    while (helpers.size() < lease.count() && tryStartThread(helpers, drain)) {
    }
    lease.keep(helpers.size());
    drain();
    for (std::thread& t : helpers) t.join();
    if (first) std::rethrow_exception(first);
}

}  // namespace tressel::threading
