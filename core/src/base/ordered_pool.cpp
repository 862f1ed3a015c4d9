// SPDX-License-Identifier: Apache-2.0
#include "base/ordered_pool.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tressel::pool {

namespace {

// More threads than this only queue up on the same disk and directories.
constexpr std::size_t kMostWorkers = 32;

}  // namespace

std::size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    // The call fails where the kernel knows more processors than a cpu_set_t holds.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t workersFor(std::size_t entries) {
    if (entries <= 1) return 0;
    if (workersForTesting) return *workersForTesting;
    return std::min({usableProcessors(), entries, kMostWorkers});
}

}  // namespace tressel::pool
