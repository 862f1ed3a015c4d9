#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tressel/batch.h"
#include "tressel/journal.h"
#include "tressel/replace.h"

// How a run or an undo ended, in plain values the window can show.
struct BatchOutcome {
    enum class Kind { Run, Undo };
    Kind kind = Kind::Run;
    // Set when the run or undo did not take place or stopped as a whole
    // (refused settings, no such run, out of memory); the reason in words fit
    // to show the user. The report is then empty.
    QString error;
    int fileCount = 0;
    // One "path: reason" line per entry that failed (a run) or was left as
    // it is (an undo), in list order.
    QStringList failures;
    // The run's whole account (Kind::Run).
    tressel::BatchReport report;
    // What the undo did (Kind::Undo).
    tressel::UndoReport undo;
    // What the run was asked to do, and when it started (for an undo: the
    // run that was undone).
    tressel::ReplaceSettings settings;
    QDateTime startedAt;
};

// Runs tressel::runBatch, or an undo from the journal, on a worker thread so
// the window keeps painting.
//
// The worker touches no widget: the undo's status texts and the outcome reach
// this object's thread through queued calls, and a run's progress is polled
// (currentEntry(), percentOfFile()). Statuses may be coalesced when they come
// faster than the event loop takes them, but the last one always arrives, and
// it arrives before finished(). After a run the worker releases the buffer's
// memory, so an idle window holds no file's text.
class BatchRunner : public QObject {
    Q_OBJECT
public:
    explicit BatchRunner(QObject* parent = nullptr);
    // Waits for a run in progress to end.
    ~BatchRunner() override;

    // Starts a run over targets with settings, editing in buffer, which must
    // stay alive and untouched until finished() is emitted (or this object is
    // destroyed). With a journalDir, the run keeps its undo journal there.
    // `previewed`, when not empty, holds one identity per target from a
    // preview (see tressel::BatchOptions::previewed). Returns false, starting
    // nothing, when a run or undo is in progress or no thread could be
    // started.
    bool start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
               tressel::EditBuffer& buffer, std::string journalDir = {},
               std::vector<tressel::FileIdentity> previewed = {});
    // The limits the journal of the runs started from now on keeps to.
    void setJournalLimits(const tressel::JournalLimits& limits) { journalLimits_ = limits; }
    // Starts the undo of the run runId of the journal in journalDir (empty
    // runId: the latest run not undone); the same return as start().
    bool startUndo(std::string journalDir, std::string runId = {});
    bool isRunning() const { return running_; }
    // True while an undo (rather than a run) is in progress.
    bool isUndoing() const { return running_ && undoing_; }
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
    void wait();

    // For tests: called on the worker thread as each entry of a run begins,
    // with its number counting from 1; may block. Empty: none.
    static void setEntryHookForTesting(std::function<void(std::size_t entry)> hook);

signals:
    void statusChanged(const QString& status);
    void finished(const BatchOutcome& outcome);

private:
    struct Shared;

    // The worker threads' bodies: touch no widget, report by queued calls.
    void work(const std::vector<std::string>& targets, BatchOutcome outcome, tressel::EditBuffer& buffer,
              const std::string& journalDir, const tressel::JournalLimits& limits,
              const std::vector<tressel::FileIdentity>& previewed);
    void workUndo(const std::string& journalDir, const std::string& runId);
    void postStatus(std::string_view status);
    void deliverStatus();
    void deliverOutcome(const BatchOutcome& outcome);
    void post(BatchOutcome outcome);
    bool launch(std::function<void()> body);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    bool running_ = false;
    bool undoing_ = false;
    tressel::JournalLimits journalLimits_;
};
