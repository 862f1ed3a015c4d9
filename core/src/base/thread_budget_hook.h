// SPDX-License-Identifier: Apache-2.0
#pragma once

// A seam for tests of work that cannot start the threads it wants, as under
// a process or thread limit (EAGAIN from the system).

#include <atomic>

namespace tressel::threadhook {

// When 0 or more: that many more threads start, every later start fails as
// the system would refuse it. -1: no failure made up.
inline std::atomic<long> startsLeft{-1};

// Threads whose start was refused by the seam, for tests to see it was reached.
inline std::atomic<long> refused{0};

}  // namespace tressel::threadhook
