// SPDX-License-Identifier: Apache-2.0
#pragma once

// Hands work that only gives space back to the system (closing the last
// descriptor of a replaced file, deleting dropped journal runs) to one
// background thread, so that a run does not wait for it.

#include <cstddef>
#include <string>
#include <vector>

#include "io/file_io.h"

namespace tressel::releaser {

// Closes `fd` on the background thread.
void close(fileio::UniqueFd fd);

// Closes all of `fds` on the background thread, several at once (each last
// close of a replaced file frees it).
void closeAll(std::vector<fileio::UniqueFd> fds);

// Removes each of `names` (files) from the directory `dir` on the
// background thread; errors are ignored. Done at normal exit as removeTree
// is; what a killed process leaves, the caller's data must allow.
void removeNames(fileio::UniqueFd dir, std::vector<std::string> names);

// Deletes the directory tree at `path` on the background thread; errors are
// ignored. At normal exit the process finishes every deletion handed over;
// what a killed process leaves is for a later call to find and delete (the
// caller's data must allow that).
void removeTree(std::string path);

// Blocks until everything handed over so far is done (also what a write
// that found no space waits for before it tries once more: the space of
// every file freed so far is given back by then).
void wait();

// How many descriptors a caller may hold open for close(), given the
// process's limit on open files (raised to its hard limit, up to 65536, on
// first use).
std::size_t descriptorBudget();

// How many descriptors each of a run's stages that hold files open (the
// entries read ahead, a commit group's staged files) may hold, so that all
// of them together stay within the process's limit on open files, however
// low it is (at least 4).
std::size_t descriptorShare();

// Descriptors handed to close() that are not closed yet.
std::size_t pendingDescriptors();

}  // namespace tressel::releaser
