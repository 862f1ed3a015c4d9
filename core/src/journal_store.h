#pragma once

// The store's folders, shared by the run's journal and by undo.

#include <string>

#include "file_io.h"
#include "tressel/result.h"

namespace tressel::journal {

// Creates `path` and its missing parents with mode 0700, each made durable in
// its parent; returns the reason it failed, or empty.
std::string makeDirs(const std::string& path);

// Opens (and with `create`, makes) the store's subdirectory `sub`.
Result<fileio::UniqueFd> openSub(const std::string& store, const char* sub, bool create);

// Takes a run's folder out of the history: moves it to the trash, where the
// background thread deletes it. False when it is not there (any more).
bool moveToTrash(const std::string& store, int fromDir, const std::string& id);

// Locks a run's settings file, which its run or its undo holds while going
// on; an invalid descriptor when it is missing or locked.
fileio::UniqueFd lockRun(int runsDir, const std::string& id);

}  // namespace tressel::journal
