// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "background_job.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/events.h"
#include "tressel/journal.h"
#include "tressel/replace.h"

// How a run or an undo ended, in plain values the window can show.
struct BatchOutcome {
    enum class Kind { Run, Undo, Redo };
    Kind kind = Kind::Run;
    // Set when the run or undo did not take place or stopped as a whole
    // (refused settings, no such run, out of memory); the reason in words fit
    // to show the user. The report is then empty.
    QString error;
    // The run's whole account (Kind::Run).
    tressel::BatchReport report;
    // What the undo did (Kind::Undo).
    tressel::UndoReport undo;
    // What the redo did (Kind::Redo).
    tressel::RedoReport redo;
    // What the run was asked to do, and when it started (for an undo: the
    // run that was undone).
    tressel::ReplaceSettings settings;
    QDateTime startedAt;
    // The journal's runs not undone once this one had ended, newest first,
    // read on the worker; empty without a journal or when it cannot be read.
    std::vector<tressel::RunSummary> history;
};

// Runs tressel::runBatch, or an undo from the journal, on a worker thread so
// the window keeps painting.
//
// The worker touches no widget: the undo's progress events and the outcome
// reach this object's thread through a BackgroundJob, which words each event
// as the status line shows it (statusChanged), and a run's progress is polled
// (currentEntry(), percentOfFile()). Events may be coalesced when they come
// faster than the event loop takes them, but the last one always arrives, and
// it arrives before finished(). The runner edits in a buffer of its own, which
// it empties after each run, so an idle window holds no file's text.
class BatchRunner : public QObject {
    Q_OBJECT
public:
    explicit BatchRunner(QObject* parent = nullptr);
    // Waits for a run in progress to end (without stopping it).
    ~BatchRunner() override;

    // Starts a run over targets with settings. With a journalDir, the run
    // keeps its undo journal there. `previewed`, when not empty, holds one
    // identity per target from a preview (see tressel::BatchOptions::previewed);
    // `walked` the targets found by walking folders (BatchOptions::walked);
    // `plan`, when not empty, one reviewed plan per target (BatchOptions::plan).
    // Returns false, starting nothing, when a run or undo is in progress or no
    // thread could be started.
    bool start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
               std::string journalDir = {}, std::vector<tressel::FileIdentity> previewed = {},
               std::vector<tressel::WalkedTargets> walked = {},
               std::vector<std::optional<tressel::FilePlan>> plan = {});
    // The limits the journal of the runs started from now on keeps to.
    void setJournalLimits(const tressel::JournalLimits& limits) { journalLimits_ = limits; }
    // Whether the runs started from now on keep the old files' times
    // (tressel::BatchOptions::keepTimes).
    void setKeepTimes(bool on) { keepTimes_ = on; }
    // Starts the undo of the run runId of the journal in journalDir (empty
    // runId: the latest run not undone); the same return as start().
    bool startUndo(std::string journalDir, std::string runId = {});
    // Starts the redo of the run most recently undone in journalDir (see
    // tressel::Journal::redoLast); it counts as an undo (isUndoing()).
    bool startRedo(std::string journalDir);
    bool isRunning() const { return job_.isRunning(); }
    // True while an undo (rather than a run) is in progress.
    bool isUndoing() const { return job_.isRunning() && undoing_; }
    // Asks a run in progress to stop at its next safe point (see
    // tressel::BatchOptions::stop); its outcome still comes by finished(). An
    // undo is not stopped.
    void requestStop();
    bool stopRequested() const;
    // A run's entry in progress, counting from 1 (0 before the first), and
    // how far it is within that entry's file and how large the file is.
    std::size_t currentEntry() const;
    int percentOfFile() const;
    std::uint64_t currentFileBytes() const;
    // Blocks until a run in progress has ended; its finished() is still
    // delivered through the event loop.
    void wait() { job_.wait(); }

    // For tests: called on the worker thread as each entry of a run begins,
    // with its number counting from 1; may block. Empty: none.
    static void setEntryHookForTesting(std::function<void(std::size_t entry)> hook);

signals:
    // An undo's progress, worded (see progressStatus).
    void statusChanged(const QString& status);
    void finished(const BatchOutcome& outcome);

private:
    using Job = BackgroundJob<tressel::ProgressEvent, BatchOutcome>;

    // The worker's bodies: touch no widget.
    BatchOutcome work(std::stop_token stop, const std::vector<std::string>& targets, BatchOutcome outcome,
                      const std::string& journalDir, const tressel::JournalLimits& limits,
                      const std::vector<tressel::FileIdentity>& previewed,
                      const std::vector<tressel::WalkedTargets>& walked,
                      const std::vector<std::optional<tressel::FilePlan>>& plan, bool keepTimes);
    static void readHistory(const std::string& journalDir, BatchOutcome& outcome);
    static BatchOutcome workUndo(const std::string& journalDir, const std::string& runId, Job::Outbox& outbox);
    static BatchOutcome workRedo(const std::string& journalDir);

    tressel::EditBuffer buffer_;  // the worker's while a run is in progress
    tressel::BatchProgress progress_;
    bool undoing_ = false;
    tressel::JournalLimits journalLimits_;
    bool keepTimes_ = false;
    Job job_;
};
