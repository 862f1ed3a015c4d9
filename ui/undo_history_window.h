// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "background_job.h"
#include "history_runner.h"
#include "tressel/journal.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The undo history: the runs kept in the journal, newest first, with when
// each ran, what it replaced, whether case had to match, how many files it
// rewrote, its replacements and the old content kept for it. "Undo Run" (or
// activating a row) asks whether to undo the selected run and, if so, asks
// for it to be undone (the window that owns the journal does it); where later
// runs rewrote some of its files, the question says so and offers to undo
// the newest of them first. A run partly undone says so in its row. "Forget
// History…" deletes the journal after asking. Non-modal.
class UndoHistoryWindow : public QWidget {
    Q_OBJECT
public:
    // journalDir is the journal's store; empty when there is none.
    explicit UndoHistoryWindow(std::string journalDir, QWidget* parent = nullptr);

    // Reads the history again; the list shows it once it is read (on a worker
    // thread).
    void refresh();
    // While busy (a run or an undo in progress) nothing can be undone or
    // forgotten.
    void setBusy(bool busy);
    const std::vector<tressel::RunSummary>& runs() const { return runs_; }

signals:
    void undoRequested(const QString& runId);
    // After the history was forgotten.
    void historyForgotten();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The later runs over a run's files, read on a worker thread.
    struct LaterRuns {
        QString runId;
        std::vector<tressel::RunSummary> runs;  // newest first; empty when none or unreadable
    };

    void updateButtons();
    void addRuleRows(QTreeWidgetItem* item, const tressel::RunSummary& run);
    void requestUndo();
    void askUndo(const LaterRuns& later);
    void forget();
    void showHistory(const HistoryRunner::Outcome& outcome);
    void showRuns(const HistoryRunner::Outcome& outcome);

    std::string journalDir_;
    std::vector<tressel::RunSummary> runs_;
    HistoryRunner* reader_ = nullptr;  // null without a journal
    bool busy_ = false;
    QLabel* note_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* undo_ = nullptr;
    QPushButton* forget_ = nullptr;
    BackgroundJob<char, LaterRuns> later_;
};
