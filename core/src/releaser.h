#pragma once

// Hands work that only gives space back to the system (closing the last
// descriptor of a replaced file, deleting dropped journal runs) to one
// background thread, so that a run does not wait for it.

#include <string>

#include "file_io.h"

namespace tressel::releaser {

// Closes `fd` on the background thread.
void close(fileio::UniqueFd fd);

// Deletes the directory tree at `path` on the background thread; errors are
// ignored (whatever is left is found and deleted again later).
void removeTree(std::string path);

// Blocks until everything handed over so far is done.
void wait();

}  // namespace tressel::releaser
