// SPDX-License-Identifier: Apache-2.0
#pragma once

// The store's folders, shared by the run's journal and by undo.

#include <string>

#include "io/file_io.h"
#include "tressel/result.h"

namespace tressel::journal {

// Opens the store at the absolute `path`, each level opened relative to
// the one above without following a link; with `create`, missing levels
// are made (mode 0700). Refuses, with the reason, a store reached through a
// symbolic link, not owned by the effective user, or writable by its group
// or others. Without `create`, a missing store gives an invalid descriptor.
Result<fileio::UniqueFd> openStore(const std::string& path, bool create);

// Opens (and with `create`, makes) the store's folder `sub` the same way,
// with the same checks. Without `create`, a missing one gives an invalid
// descriptor.
Result<fileio::UniqueFd> openStoreSub(int store, const char* sub, bool create);

// Takes a run's folder out of the history: moves it to the store's trash,
// where the background thread deletes it. False when it is not there (any
// more).
bool moveToTrash(int store, const std::string& storePath, int fromDir, const std::string& id);

// Deletes, before returning, the runs left in the trash by a process that
// ended before it could (once per process and store).
void emptyTrash(int store, const std::string& storePath);

// Opens a run's settings file (without blocking, and only when it is a
// regular file: errno EINVAL otherwise).
fileio::UniqueFd openRunFile(int runsDir, const std::string& id);

// Locks a run's settings file, which its run or its undo holds while going
// on; an invalid descriptor when it is missing or locked.
fileio::UniqueFd lockRun(int runsDir, const std::string& id);

}  // namespace tressel::journal
