// SPDX-License-Identifier: Apache-2.0
#pragma once

// The folder walk itself, on the calling thread: lists the folders depth
// first in name order, sorts out their entries and hands the files to the
// checks.

#include <string>

#include "tressel/folder_walk.h"
#include "tressel/result.h"

namespace tressel::walk {

// Walks `root` as walkFolder does, here; `progress` may be null.
Result<WalkReport> walkHere(const std::string& root, const WalkOptions& options, WalkProgress* progress);

}  // namespace tressel::walk
