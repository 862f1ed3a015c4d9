// SPDX-License-Identifier: Apache-2.0
#pragma once

// A seam in the folder walk for tests that change the tree while it is
// walked.

#include <atomic>
#include <functional>
#include <string>

namespace tressel::walkhook {

// What beforeDescend starts as on each thread first using it after this was
// set: reaches a walk started on a thread the test does not start itself.
inline std::function<void(const std::string&)> beforeDescendOnNewThreads;

// When set, called on the walking thread with a folder's path just before
// the walk opens it to list it (its parent was listed already).
inline thread_local std::function<void(const std::string&)> beforeDescend = beforeDescendOnNewThreads;

// On a walk's own thread (a walk given a progress): the stop flag it obeys.
inline thread_local const std::atomic<bool>* walkStop = nullptr;

}  // namespace tressel::walkhook
