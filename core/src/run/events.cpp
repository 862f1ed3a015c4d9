// SPDX-License-Identifier: Apache-2.0
#include "tressel/events.h"

namespace tressel {

// The closing event of a run is built from its report alone; progressSentence then words it from
// the kind and the counts set here.
ProgressEvent endEvent(const BatchReport& report) {
    ProgressEvent e;
    e.kind = report.stopped ? ProgressEvent::Kind::Stopped : ProgressEvent::Kind::Finished;
    e.task = ProgressEvent::Task::Run;
    const BatchCounts counts = report.counts();
    e.count = counts.entries;
    e.failed = counts.failed;
    // Only stopped entries are taken off, so failed ones count as done: 10 entries, 2 failed and 3
    // stopped, give 7.
    e.done = e.count - counts.stopped;
    return e;
}

std::string progressSentence(const ProgressEvent& event) {
    const std::string n = std::to_string(event.count);
    switch (event.kind) {
    case ProgressEvent::Kind::EntryStarted:
        // The index counts from 0, so index 0 of 5 reads "1 of 5".
        return (event.task == ProgressEvent::Task::Undo ? "Restoring " : "Working on ") +
               std::to_string(event.index + 1) + " of " + n;
    case ProgressEvent::Kind::EntryDone:
        break;
    case ProgressEvent::Kind::Finished:
        return event.failed == 0 ? std::string("Finished") : "Finished: " + std::to_string(event.failed) + " of " + n + " files failed";
    case ProgressEvent::Kind::Stopped:
        return "Stopped: " + std::to_string(event.done) + " of " + n + " files done";
    }
    // Reached for EntryDone, which has no sentence of its own.
    return {};
}

}  // namespace tressel
