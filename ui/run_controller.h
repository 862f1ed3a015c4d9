// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tressel/batch.h"
#include "tressel/journal.h"

class BatchRunner;
class QTimer;
struct BatchOutcome;

namespace tressel {
struct FileIdentity;
struct ReplaceSettings;
}  // namespace tressel

// The main window's run or undo in progress, without its widgets: starts it
// on the worker (BatchRunner), follows a run's progress for the status line,
// stops it, and remembers a close asked for during it.
//
// A run's progress is polled and reported as statuses (each a list of
// wordings, longest first); an undo reports its own texts. started() comes
// once the work runs, finished() once it has ended, with its outcome.
class RunController : public QObject {
    Q_OBJECT
public:
    explicit RunController(QObject* parent = nullptr);
    // Waits for a run in progress to end (without stopping it).
    ~RunController() override;

    bool isRunning() const;
    bool isUndoing() const;
    // Starts a run over targets (see BatchRunner::start). False, starting
    // nothing, while one is in progress or when no thread could be started.
    bool startRun(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                  const std::string& journalDir, const tressel::JournalLimits& limits,
                  std::vector<tressel::FileIdentity> previewed, std::vector<tressel::WalkedTargets> walked = {},
                  std::vector<std::optional<tressel::FilePlan>> plan = {});
    // Starts the undo of the run runId of the journal in journalDir; the
    // same return as startRun().
    bool startUndo(const std::string& journalDir, const QString& runId);
    // Starts the redo of the run most recently undone in journalDir; the
    // same return as startRun().
    bool startRedo(const std::string& journalDir);
    // Whether the runs started from now on keep the old files' times.
    void setKeepTimes(bool on);
    // Asks a run (not an undo) to stop at its next safe point, once.
    void stop();
    // The window is to close once the work has ended; a run is stopped.
    void closeWhenDone();
    bool closesWhenDone() const { return closeWhenDone_; }

signals:
    // The work runs; a run can be stopped, an undo cannot.
    void started(bool stoppable);
    void statusChanged(const QStringList& wordings);
    void finished(const BatchOutcome& outcome);

private:
    void pollProgress();

    std::unique_ptr<BatchRunner> runner_;
    QTimer* progressTimer_ = nullptr;
    std::size_t runCount_ = 0;  // entries of the run in progress
    bool closeWhenDone_ = false;
};
