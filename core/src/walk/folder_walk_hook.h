// SPDX-License-Identifier: Apache-2.0
#pragma once

// A seam in the folder walk for tests that change the tree while it is
// walked.

#include <functional>
#include <string>

namespace tressel::walkhook {

// When set, called on the walking thread with a folder's path just before
// the walk opens it to list it (its parent was listed already).
inline thread_local std::function<void(const std::string&)> beforeDescend;

}  // namespace tressel::walkhook
