// SPDX-License-Identifier: Apache-2.0
#pragma once

// The run kept for redo: <store>/undone/<id>, a run's folder as its undo
// left it, with each file the undo displaced kept as kept/<slot>.new.

#include <string>

#include "tressel/journal.h"

namespace tressel::journal {

// For an undo that put back every file of the run `id` in `runsDir`: moves
// the run's folder to undone/, letting any older run kept for redo go, or,
// when its kept content would pass `limits` with the history's, to the
// trash. False when the folder could not be moved out of the history.
bool keepForRedo(int store, const std::string& storePath, int runsDir, const std::string& id,
                 const JournalLimits& limits);

// Lets the run kept for redo go (a run not locked by a redo in progress).
void dropRedo(int store, const std::string& storePath);

}  // namespace tressel::journal
