// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "background_job.h"
#include "tressel/journal.h"

// Reads the undo journal's history, or forgets it, on a worker thread: both
// walk the journal's folders on disk, which may be slow or hang (a network
// home folder), so the windows never wait for them.
//
// Requests made while one is in progress follow it, merged: reads asked
// meanwhile become one read, and a forget wins over a read. Only the outcome
// of a forget, and of the last request, are delivered, so a window never
// shows a history older than it asked for.
class HistoryRunner : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        // The runs not undone, newest first (see tressel::Journal::history).
        std::vector<tressel::RunSummary> runs;
        // Set when the history could not be read; runs is then empty.
        QString readError;
        // The run Undo Last Run takes back (see tressel::Journal::newestRun),
        // or why there is none: never an older run in place of a newest one
        // that cannot be read.
        std::optional<tressel::RunSummary> newest;
        QString newestError;
        // A forget was done (successfully unless forgetError is set).
        bool forgot = false;
        QString forgetError;
    };

    // journalDir is the journal's store; it must not be empty.
    explicit HistoryRunner(std::string journalDir, QObject* parent = nullptr);
    // Waits for a request in progress; nothing is delivered afterwards.
    ~HistoryRunner() override = default;

    // Reads the history; finished() follows.
    void read();
    // Deletes the journal, then reads the (empty) history; finished() follows.
    void forget();
    // True while a request is in progress or waits for the one in progress.
    bool isBusy() const { return job_.isRunning(); }

signals:
    void finished(const HistoryRunner::Outcome& outcome);

private:
    enum class Request { None, Read, Forget };
    using Job = BackgroundJob<char, Outcome>;

    void ask(Request request);
    void startNext();
    void onDone(Outcome& outcome);

    std::string journalDir_;
    Request next_ = Request::None;
    Job job_;
};
