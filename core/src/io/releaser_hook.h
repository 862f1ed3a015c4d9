// SPDX-License-Identifier: Apache-2.0
#pragma once

// A seam in the background releaser for tests: how late it may be.

#include <atomic>

namespace tressel::releaserhook {

// When set, the background thread starts nothing handed over until some
// thread waits for it (releaser::wait(), releaser::waitForSpace()): as late
// as it could ever be.
inline std::atomic<bool> holdUntilWaited{false};

}  // namespace tressel::releaserhook
