// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "history_runner.h"

class QAction;
class QWidget;
class RunController;
class UndoHistoryWindow;

namespace tressel {
struct RunSummary;
}

// Edit → Undo Last Run and Undo History…: Undo Last Run is offered while the
// journal holds a run not undone (the history read on a worker), and asks
// before that run is taken back; Undo History… opens the history window. The
// undo itself is asked for by undoRequested(). During a run or an undo the
// actions are left as the run state sets them.
class UndoActions : public QObject {
    Q_OBJECT
public:
    // Without a journal (empty journalDir) nothing is offered. window is
    // where the question and the history window belong.
    UndoActions(std::string journalDir, QAction* undoLastRun, QAction* undoHistory, const RunController* run,
                QWidget* window);

    // The undo history window, once it was opened.
    UndoHistoryWindow* historyWindow() const { return history_; }
    // Reads the history again; the actions follow what it finds.
    void update();
    // Follows the history as read at the end of a run or an undo, the
    // history window included.
    void showHistory(const std::vector<tressel::RunSummary>& history);
    // The history window's buttons wait while a run or an undo is in progress.
    void setBusy(bool busy);
    void openHistory();
    // Asks whether to undo the newest run, as the journal has it now.
    void confirmUndoLastRun();

signals:
    void undoRequested(const QString& runId);
    // Something to tell the user (why there is nothing to undo).
    void warning(const QString& text);

private:
    void showActions(const std::vector<tressel::RunSummary>& history);
    void askUndoLastRun(const HistoryRunner::Outcome& read);

    std::string journalDir_;  // empty: no journal is kept
    QAction* undoLastRun_;
    QAction* undoHistory_;
    const RunController* run_;
    QWidget* window_;
    UndoHistoryWindow* history_ = nullptr;
    HistoryRunner* historyReader_ = nullptr;  // null without a journal
    bool askWhenRead_ = false;  // Undo Last Run waits for the history
};
