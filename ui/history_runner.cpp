// SPDX-License-Identifier: Apache-2.0
#include "history_runner.h"

#include <exception>
#include <new>
#include <utility>

namespace {

// Runs one journal request at a time on a worker thread and keeps at most one more waiting in
// next_. read() and forget() merge their wish into next_ through ask(); startNext() takes it and
// gives work() its own copy of the folder path, so the worker touches no member. When an outcome
// comes back, onDone() first starts what is waiting and then decides whether this outcome is still
// to be delivered.
QString fromLocal(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

HistoryRunner::Outcome work(const std::string& journalDir, bool forget) {
    HistoryRunner::Outcome outcome;
    try {
        tressel::Journal journal(journalDir);
        if (forget) {
            outcome.forgot = true;
            if (const auto done = journal.forget(); !done)
                outcome.forgetError = fromLocal(done.error().message);
        }
        // Also read after a forget that failed, so that the outcome tells what is left.
        auto history = journal.history();
        if (history)
            outcome.runs = std::move(history.value());
        else
            outcome.readError = fromLocal(history.error().message);
        if (auto newest = journal.newestRun())
            outcome.newest = std::move(newest.value());
        else
            outcome.newestError = fromLocal(newest.error().message);
    } catch (const std::bad_alloc&) {
        // The throw may come after runs was filled; it must be empty when readError is set. forgot
        // keeps its value.
        outcome.runs.clear();
        outcome.newest.reset();
        outcome.readError = HistoryRunner::tr("there was not enough memory");
    } catch (const std::exception& e) {
        outcome.runs.clear();
        outcome.newest.reset();
        outcome.readError = QString::fromLocal8Bit(e.what());
    }
    return outcome;
}

}  // namespace

HistoryRunner::HistoryRunner(std::string journalDir, QObject* parent)
    : QObject(parent), journalDir_(std::move(journalDir)), job_({}, [this](Outcome& outcome) { onDone(outcome); }) {}

void HistoryRunner::read() {
    ask(Request::Read);
}

void HistoryRunner::forget() {
    ask(Request::Forget);
}

void HistoryRunner::ask(Request request) {
    // A waiting Forget is not replaced by a Read, as it reads the history too.
    if (next_ != Request::Forget)
        next_ = request;
    if (!job_.isRunning())
        startNext();
}

void HistoryRunner::startNext() {
    const bool forget = next_ == Request::Forget;
    // Emptied before the start, so that onDone() finds here only what was asked later.
    next_ = Request::None;
    if (job_.start([dir = journalDir_, forget](std::stop_token, Job::Outbox&) { return work(dir, forget); }))
        return;
    Outcome failed;
    failed.readError = tr("the system has no resources for another thread");
    if (forget) {
        failed.forgot = true;
        failed.forgetError = failed.readError;
    }
    emit finished(failed);
}

void HistoryRunner::onDone(Outcome& outcome) {
    // Asked again meanwhile: this history is already old. A forget is still
    // told, so that the window can say whether it was done.
    const bool old = next_ != Request::None;
    if (old)
        startNext();
    if (!old || outcome.forgot)
        emit finished(outcome);
}
