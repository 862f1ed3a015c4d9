// SPDX-License-Identifier: Apache-2.0
#pragma once

// How far a run, a preview or an undo is, as data: the same events reach
// every front end, which words them itself (see events.h).

#include <cstddef>
#include <functional>

namespace tressel {

// What became of one listed entry (see FileReport::outcome).
enum class EntryOutcome {
    Rewritten,  // ok and written (a preview: would be)
    NoMatch,    // ok, nothing found, the file was not written
    Failed,     // not ok, for the entry's error
    SameFile,   // the same file as an earlier entry, not processed again
    Stopped,    // not processed: the run was stopped first
};

// One step of a run, a preview or an undo. Events come in list order, on the
// thread that called: EntryStarted before an entry is taken up, EntryDone
// once its outcome is final (a run's rewritten entry: once its group is
// committed), then one Finished or Stopped. An empty list sends none; an
// undo sends only EntryStarted.
struct ProgressEvent {
    enum class Kind {
        EntryStarted,  // entry `index` of `count`
        EntryDone,     // entry `index` ended with `outcome`
        Finished,      // every entry was taken up: `failed` of them failed
        Stopped,       // ended early: `done` of `count` entries done
    };
    enum class Task { Run, Preview, Undo };

    Kind kind = Kind::EntryStarted;
    Task task = Task::Run;
    std::size_t index = 0;  // the entry, from 0 (EntryStarted, EntryDone)
    std::size_t count = 0;  // the entries listed
    EntryOutcome outcome = EntryOutcome::NoMatch;  // EntryDone
    // Finished and Stopped: entries that failed (stopped ones do not count),
    // and entries done (all of them when Finished).
    std::size_t failed = 0;
    std::size_t done = 0;

    bool operator==(const ProgressEvent&) const = default;
};

// Receives each event as it happens, on the thread doing the work.
using ProgressCallback = std::function<void(const ProgressEvent& event)>;

}  // namespace tressel
