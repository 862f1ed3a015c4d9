// SPDX-License-Identifier: Apache-2.0
#pragma once

// For a program that must end at once from a signal handler while a run
// writes: the run's temporary files, hidden beside the files it replaces,
// are removed first, so none is left behind.

namespace tressel {

// Async-signal-safe: unlinks every temporary file that runs in this process
// have created and not yet renamed or removed (up to a few thousand at
// once). Meant to be followed by _exit(); runs going on in other threads
// may fail their next step on the files removed.
void removeTemporaryFilesNow() noexcept;

}  // namespace tressel
