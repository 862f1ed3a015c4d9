// SPDX-License-Identifier: Apache-2.0
#pragma once

// Seams in the group commit for tests: of the way a group is synced file by
// file, which otherwise is taken only when the system holds much unwritten
// data, and of what may happen between a target's last check and its rename.

#include <functional>
#include <optional>
#include <string>

namespace tressel::commithook {

// When set, a group is synced file by file (true) or with syncfs() (false)
// whatever the system holds.
inline std::optional<bool> syncEachFile;

// When set, called instead of fsync() on each temporary file of a group
// synced file by file, on the syncing threads.
inline std::function<int(int fd)> fsyncFile;

// When set, called with the directory and the target's name once the target
// passed its last check, just before the new content takes its place.
inline std::function<void(int dir, const std::string& name)> beforeRename;

// When set, called instead of renameat2(dir, from, dir, to, RENAME_EXCHANGE):
// 0, or -1 with errno set.
inline std::function<int(int dir, const char* from, const char* to)> exchangeNames;

}  // namespace tressel::commithook
