// SPDX-License-Identifier: Apache-2.0
#pragma once

// Expected progress events, and a readable form of them for failures.

#include <cstddef>
#include <ostream>
#include <vector>

#include "tressel/events.h"

namespace tressel {

// Builds the progress events a test expects and prints events readably when a check fails;
// GoogleTest finds PrintTo through the namespace of its argument. Each builder sets the fields
// that matter for its kind and leaves the others at ProgressEvent's defaults, while eventsOf
// narrows a recorded list to one kind.
inline void PrintTo(const ProgressEvent& e, std::ostream* os) {
    // Both tables are indexed by the enumerator's number, so their order must follow the enums,
    // and a new enumerator needs an entry here or the lookup reads past the end.
    static const char* const kinds[] = {"started", "done", "finished", "stopped"};
    static const char* const tasks[] = {"run", "preview", "undo"};
    *os << tasks[static_cast<int>(e.task)] << ' ' << kinds[static_cast<int>(e.kind)] << "(index " << e.index
        << ", count " << e.count << ", outcome " << static_cast<int>(e.outcome) << ", failed " << e.failed
        << ", done " << e.done << ')';
}

}  // namespace tressel

namespace tressel::testing {

using Task = ProgressEvent::Task;
using Kind = ProgressEvent::Kind;

inline ProgressEvent startedEvent(std::size_t index, std::size_t count, Task task = Task::Run) {
    ProgressEvent e;
    e.kind = Kind::EntryStarted;
    e.task = task;
    e.index = index;
    e.count = count;
    return e;
}

inline ProgressEvent doneEvent(std::size_t index, std::size_t count, EntryOutcome outcome, Task task = Task::Run) {
    ProgressEvent e = startedEvent(index, count, task);
    // Replaces the kind that startedEvent set; index, count and task stay as given.
    e.kind = Kind::EntryDone;
    e.outcome = outcome;
    return e;
}

inline ProgressEvent finishedEvent(std::size_t failed, std::size_t count, Task task = Task::Run) {
    ProgressEvent e;
    e.kind = Kind::Finished;
    e.task = task;
    e.count = count;
    e.failed = failed;
    // A finished task has done equal to count, failed entries included; stoppedEvent takes its own
    // done instead.
    e.done = count;
    return e;
}

inline ProgressEvent stoppedEvent(std::size_t done, std::size_t count, std::size_t failed = 0, Task task = Task::Run) {
    ProgressEvent e;
    e.kind = Kind::Stopped;
    e.task = task;
    e.count = count;
    e.failed = failed;
    e.done = done;
    return e;
}

// The events of one kind, in order.
inline std::vector<ProgressEvent> eventsOf(const std::vector<ProgressEvent>& events, Kind kind) {
    std::vector<ProgressEvent> out;
    for (const ProgressEvent& e : events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

}  // namespace tressel::testing
