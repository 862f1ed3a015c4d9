// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

#include "base/ordered_pool.h"

namespace tressel::testing {

// Runs and previews within its scope use this many workers (0: the calling
// thread alone) for every list of two entries or more.
struct ForcedWorkers {
    explicit ForcedWorkers(std::size_t n) { tressel::pool::workersForTesting = n; }
    ~ForcedWorkers() { tressel::pool::workersForTesting.reset(); }
    ForcedWorkers(const ForcedWorkers&) = delete;
    ForcedWorkers& operator=(const ForcedWorkers&) = delete;
};

}  // namespace tressel::testing
