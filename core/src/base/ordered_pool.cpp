// SPDX-License-Identifier: Apache-2.0
#include "base/ordered_pool.h"

#include <algorithm>

namespace tressel::pool {

namespace {

// More threads than this only queue up on the same disk and directories.
constexpr std::size_t kMostWorkers = 32;

}  // namespace

std::size_t workersFor(std::size_t entries) {
    if (entries <= 1) return 0;
    if (workersForTesting) return *workersForTesting;
    return std::min({usableProcessors(), entries, kMostWorkers});
}

}  // namespace tressel::pool
