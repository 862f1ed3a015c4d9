// SPDX-License-Identifier: Apache-2.0
#pragma once

// Seams in the background releaser for tests: of when its thread takes up
// what it was handed, and of who waits for it.

#include <functional>

namespace tressel::releaserhook {

// When set, called on the releaser's thread before each piece of work.
inline std::function<void()> beforeTask;

// When set, called by releaser::wait() before it waits.
inline std::function<void()> onWait;

}  // namespace tressel::releaserhook
