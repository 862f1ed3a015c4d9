// SPDX-License-Identifier: Apache-2.0
#pragma once

// The per-entry loop the run and the preview share: the settings' check,
// the threads that work ahead (entry::Workers, pool::OrderedPool), the stop
// checks, the progress another thread follows and the events, in list order.
// What is done with an entry is the caller's: the run stages and commits it,
// the preview keeps its excerpts and counts it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/ordered_pool.h"
#include "io/releaser.h"
#include "run/entry.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"
#include "tressel/report.h"
#include "tressel/result.h"
#include "tressel/status.h"

namespace tressel::driver {

// What a run or a preview is given besides its list; every pointer may be null.
struct Setup {
    EditBuffer* buffer = nullptr;  // the first thread's (required)
    BatchProgress* progress = nullptr;
    const std::atomic<bool>* stop = nullptr;
    const ProgressCallback* onProgress = nullptr;
    ProgressEvent::Task task = ProgressEvent::Task::Run;
};

// Goes down a list of `count` entries. Slot is what a thread leaves of one
// entry for the calling thread; it has a BatchProgress `progress`, the
// entry's own when a worker does it.
template <class Slot>
class Driver {
public:
    Driver(const ReplaceSettings& settings, std::size_t count, const Setup& setup)
        : plan_(ReplacePlan::prepare(settings)), count_(count), setup_(setup) {}
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Why the settings are refused, when they are: nothing may be read then.
    const Error* refused() const { return plan_ ? nullptr : &plan_.error(); }
    const ReplacePlan& plan() const { return *plan_; }
    std::size_t count() const { return count_; }
    entry::SeenFiles& seen() { return seen_; }
    // The threads' buffers and resolvers, once run() has begun.
    entry::Workers& workers() { return *workers_; }
    bool stopRequested() const { return entry::stopRequested(setup_.stop); }

    // Does prepare(i, worker, slot) for every entry, ahead on the workers,
    // and takeUp(i, slot) on this thread in list order, sending EntryStarted
    // before each. The list ends early once the stop is seen before an entry
    // or after its slot was taken (what the threads did ahead of it is
    // dropped, with the slots), or when takeUp returns false (the entry was
    // stopped within). Returns where it ended: count() unless stopped.
    template <class Prepare, class TakeUp>
    std::size_t run(Prepare&& prepare, TakeUp&& takeUp) {
        const std::size_t n = count_;
        // An entry read ahead holds up to three descriptors (the file, its
        // folder, a temporary file): the window must fit the process's limit.
        const std::size_t slots = std::max<std::size_t>(1, releaser::descriptorShare() / 3);
        workers_.emplace(std::min(pool::workersFor(n), slots), *setup_.buffer);
        seen_.reserve(n);
        entry::Workers& workers = *workers_;
        const auto work = [&](std::size_t i, std::size_t w, Slot& out) { prepare(i, w, out); };
        pool::OrderedPool<Slot> ahead(n, workers.threads(),
                                      std::min(entry::Workers::kAhead * workers.threads(), slots), work);
        const auto follow = [this](const Slot* s) {
            if (s != nullptr && setup_.progress != nullptr) entry::passOn(s->progress, *setup_.progress);
        };
        std::size_t i = 0;
        for (; i < n; ++i) {
            if (stopRequested()) break;
            if (setup_.progress != nullptr) setup_.progress->startEntry(i);
            send(event(ProgressEvent::Kind::EntryStarted, i));
            Slot& slot = ahead.take(i, follow);
            if (workers.threads() > 1) follow(&slot);
            if (stopRequested() || !takeUp(i, slot)) break;
        }
        // Slots prepared beyond a stop are dropped here.
        ahead.finish();
        return i;
    }

    // Sends EntryDone for every entry before `end` that has not had it,
    // outcomeOf(i) giving each one's outcome.
    template <class OutcomeOf>
    void doneUpTo(std::size_t end, OutcomeOf&& outcomeOf) {
        for (; doneSent_ < end; ++doneSent_) {
            ProgressEvent e = event(ProgressEvent::Kind::EntryDone, doneSent_);
            e.outcome = outcomeOf(doneSent_);
            send(e);
        }
    }

    // Sends the last event: Stopped when `stopped`, else Finished; an empty
    // list sends none.
    void end(bool stopped, std::size_t failed, std::size_t done) {
        if (count_ == 0) return;
        ProgressEvent e = event(stopped ? ProgressEvent::Kind::Stopped : ProgressEvent::Kind::Finished, 0);
        e.failed = failed;
        e.done = done;
        send(e);
    }

private:
    ProgressEvent event(ProgressEvent::Kind kind, std::size_t index) const {
        ProgressEvent e;
        e.kind = kind;
        e.task = setup_.task;
        e.index = index;
        e.count = count_;
        return e;
    }
    void send(const ProgressEvent& e) const {
        if (setup_.onProgress != nullptr && *setup_.onProgress) (*setup_.onProgress)(e);
    }

    Result<ReplacePlan> plan_;
    std::size_t count_;
    Setup setup_;
    entry::SeenFiles seen_;
    std::optional<entry::Workers> workers_;
    std::size_t doneSent_ = 0;
};

}  // namespace tressel::driver
