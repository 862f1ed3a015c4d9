// SPDX-License-Identifier: Apache-2.0
#pragma once

// The progress events of runs, previews and undos (see status.h), with the
// one English wording of them that logs and the command line show.

#include <string>

#include "tressel/report.h"
#include "tressel/status.h"

namespace tressel {

// The event a run with this report ends with: Stopped when it was stopped,
// else Finished, with the report's own counts (failedCount(), the entries
// not stopped, the entries listed).
ProgressEvent endEvent(const BatchReport& report);

// The event as one English sentence: "Working on i of n" as an entry of a
// run or a preview starts ("Restoring i of n" for an undo), "Finished",
// "Finished: k of n files failed", "Stopped: d of n files done". Entries
// count from 1. EntryDone has no sentence (empty): its outcome is worded
// with the report (FileReport::describe).
std::string progressSentence(const ProgressEvent& event);

}  // namespace tressel
