// SPDX-License-Identifier: Apache-2.0
#include "undo_actions.h"

#include <QAction>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "run_controller.h"
#include "status_text.h"
#include "tressel/journal.h"
#include "undo_history_window.h"
#include "window_support.h"

// Keeps the Undo Last Run and Undo History actions in step with the journal and puts the question
// before the last run is undone. A read is started on historyReader_ and its result arrives by
// finished(): showActions() sets the actions, then askUndoLastRun() follows if
// confirmUndoLastRun() has set askWhenRead_. Both the question and the history window end in
// undoRequested(), which leaves the undo to whoever is connected. Without a journal historyReader_
// stays null, so it is tested before each read.
UndoActions::UndoActions(std::string journalDir, QAction* undoLastRun, QAction* undoHistory,
                         const RunController* run, QWidget* window)
    : QObject(window),
      journalDir_(std::move(journalDir)),
      undoLastRun_(undoLastRun),
      undoHistory_(undoHistory),
      run_(run),
      window_(window) {
    if (journalDir_.empty())
        return;
    historyReader_ = new HistoryRunner(journalDir_, this);
    historyReader_->setObjectName(QStringLiteral("historyReader"));
    connect(historyReader_, &HistoryRunner::finished, this, [this](const HistoryRunner::Outcome& read) {
        showActions(read.runs);
        if (askWhenRead_) {
            // Cleared before asking, so that a later read made only to refresh the actions does
            // not bring the question up again.
            askWhenRead_ = false;
            askUndoLastRun(read);
        }
    });
}

void UndoActions::update() {
    if (run_->isRunning())
        return;  // the run state holds them disabled
    undoHistory_->setEnabled(!journalDir_.empty());
    // The result comes later, through showActions(); until then Undo Last Run keeps the state it
    // has.
    if (historyReader_)
        historyReader_->read();  // Undo Last Run follows what it finds
    else
        undoLastRun_->setEnabled(false);
}

void UndoActions::showActions(const std::vector<tressel::RunSummary>& history) {
    // Tested here as well as in update(), because a run may have started while the history was
    // being read.
    if (run_->isRunning())
        return;  // the run state holds them disabled
    undoHistory_->setEnabled(!journalDir_.empty());
    undoLastRun_->setEnabled(!history.empty());
}

void UndoActions::showHistory(const std::vector<tressel::RunSummary>& history) {
    showActions(history);
    // The window does not take over the history passed in; it reads the journal again itself.
    if (history_)
        history_->refresh();
}

void UndoActions::setBusy(bool busy) {
    if (history_)
        history_->setBusy(busy);
}

void UndoActions::openHistory() {
    if (journalDir_.empty())
        return;
    // The window is made once and then reused, so its signals are connected a single time.
    if (!history_) {
        history_ = new UndoHistoryWindow(journalDir_, window_);
        connect(history_, &UndoHistoryWindow::undoRequested, this, &UndoActions::undoRequested);
        // After the journal is deleted, the new read finds no runs and so disables Undo Last Run.
        connect(history_, &UndoHistoryWindow::historyForgotten, this, &UndoActions::update);
    }
    // setBusy() reaches only a window that exists, so one opened during a run gets the state here.
    history_->setBusy(run_->isRunning());
    placeBeside(history_, window_);
    history_->show();
    // A window that is already visible gets no show event from show(), so it is refreshed here.
    history_->refresh();
    history_->raise();
    history_->activateWindow();
}

void UndoActions::confirmUndoLastRun() {
    if (run_->isRunning() || !historyReader_)
        return;
    // The question names the newest run as the journal has it now.
    askWhenRead_ = true;
    historyReader_->read();
}

void UndoActions::askUndoLastRun(const HistoryRunner::Outcome& read) {
    if (run_->isRunning())
        return;
    if (!read.newest) {
        // A failed read comes first, since it says nothing about whether there is a run. The
        // journal's own text for "no run" is matched so that the user gets the translated sentence
        // and not an error.
        if (!read.readError.isEmpty())
            emit warning(tr("The undo history cannot be read: %1").arg(read.readError));
        else if (read.newestError.isEmpty() || read.newestError == QLatin1String(tressel::Journal::kNoRunToUndo))
            emit warning(tr("There is no run to undo."));
        else
            emit warning(tr("The last run cannot be undone: %1").arg(read.newestError));
        return;
    }
    const tressel::RunSummary& run = *read.newest;
    // One arg() call fills both places, so a find text that itself contains %2 is not taken for a
    // place to fill.
    const QString what = tr("“%1” → “%2”")
                             .arg(QString::fromLocal8Bit(run.findText.data(), static_cast<qsizetype>(run.findText.size())),
                                  QString::fromLocal8Bit(run.replacement.data(),
                                                         static_cast<qsizetype>(run.replacement.size())));
    // The count is capped at INT_MAX only because tr() takes an int to choose the plural form; the
    // number shown is the full one.
    auto* box = new QMessageBox(QMessageBox::Question, tr("Tressel"),
                                tr("Undo the last run, %1 in %2, from %3?")
                                    .arg(what,
                                         tr("%1 files", nullptr,
                                            static_cast<int>(std::min<std::uint64_t>(run.filesRewritten, INT_MAX)))
                                             .arg(groupedNumber(run.filesRewritten)),
                                         QLocale().toString(QDateTime::fromSecsSinceEpoch(run.startedAt),
                                                            QLocale::ShortFormat)),
                                QMessageBox::NoButton, window_);
    box->setInformativeText(tr("Each file still exactly as the run left it gets its old content back; "
                               "a file changed since is left as it is."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The question holds the run's own texts; left to guess, Qt could read a find text such as <b>
    // as markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("undoLastRunQuestion"));
    QPushButton* yes = box->addButton(tr("&Undo Run"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(yes);
    // A copy, because open() returns at once and read is gone by the time the question is
    // answered.
    const QString runId = QString::fromStdString(run.id);
    connect(box, &QMessageBox::finished, this, [this, box, yes, runId] {
        if (box->clickedButton() == yes)
            emit undoRequested(runId);
    });
    box->open();
}
