// SPDX-License-Identifier: Apache-2.0
#pragma once

// Seams in the group commit for tests of the way a group is synced file by
// file, which otherwise is taken only when the system holds much unwritten
// data.

#include <functional>
#include <optional>

namespace tressel::commithook {

// When set, a group is synced file by file (true) or with syncfs() (false)
// whatever the system holds.
inline std::optional<bool> syncEachFile;

// When set, called instead of fsync() on each temporary file of a group
// synced file by file, on the syncing threads.
inline std::function<int(int fd)> fsyncFile;

}  // namespace tressel::commithook
