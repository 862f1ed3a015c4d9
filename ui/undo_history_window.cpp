// SPDX-License-Identifier: Apache-2.0
#include "undo_history_window.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <exception>
#include <utility>

#include "shown_name.h"
#include "window_support.h"
#include "status_text.h"

namespace {

// Lists the runs the journal can still undo and asks before one is undone or the whole journal is
// deleted. refresh() starts a read on reader_, whose result reaches showHistory(); showRuns() then
// rebuilds runs_ and the rows together, each row carrying its run's id in column 0 under
// Qt::UserRole. requestUndo() takes that id and has later_ look for later runs, and askUndo() puts
// the question and emits undoRequested(). A run may start between these steps, so busy_ is tested
// again at each of them. Columns are addressed by the enum, whose order the header labels must
// follow.
enum Column { WhenColumn, WhatColumn, CaseColumn, ModesColumn, FilesColumn, ReplacementsColumn, KeptColumn, ColumnCount };

// The length is passed along, so a text with a zero byte in it is not cut off there.
QString fromLocal(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Qt::Window makes this a window of its own although it has a parent. Nothing is read yet:
// showEvent() does that. Without a journal reader_ is not created, so refresh() and forget() must
// test journalDir_ before they use it.
UndoHistoryWindow::UndoHistoryWindow(std::string journalDir, QWidget* parent)
    : QWidget(parent, Qt::Window), journalDir_(std::move(journalDir)),
      later_({}, [this](LaterRuns& later) { askUndo(later); }) {
    prepareWindowSupport();
    setObjectName(QStringLiteral("undoHistoryWindow"));
    setWindowTitle(tr("Undo History – Tressel"));

    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("historyNote"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("historyList"));
    list_->setAccessibleName(tr("Runs that can be undone"));
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setColumnCount(ColumnCount);
    // One label for each Column value before ColumnCount, in the same order.
    list_->setHeaderLabels({tr("When"), tr("Find → Replacement"), tr("Match Case"), tr("Modes"),
                            tr("Files rewritten"), tr("Replacements"), tr("Kept size")});
    list_->setTextElideMode(Qt::ElideMiddle);
    // Widths are counted in digits of the current font, so the window grows with the font size.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    list_->setColumnWidth(WhenColumn, digit * 20);
    list_->setColumnWidth(WhatColumn, digit * 30);
    list_->header()->setStretchLastSection(false);
    // The texts take whatever width the other columns leave; what does not fit is cut in the
    // middle, so both the start of the find text and the end of the replacement stay visible.
    list_->header()->setSectionResizeMode(WhatColumn, QHeaderView::Stretch);
    for (int c = CaseColumn; c < ColumnCount; ++c) {
        list_->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        // The modes are words and stay left-aligned; showRuns() aligns its cells by the same test.
        if (c != ModesColumn)
            list_->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }

    undo_ = new QPushButton(tr("&Undo Run"), this);
    undo_->setObjectName(QStringLiteral("undoRunButton"));
    forget_ = new QPushButton(tr("&Forget History…"), this);
    forget_->setObjectName(QStringLiteral("forgetHistoryButton"));
    forget_->setToolTip(tr("Delete the journal with the old content of every file it keeps"));
    auto* close = new QPushButton(tr("&Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(undo_);
    buttons->addWidget(forget_);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, &UndoHistoryWindow::updateButtons);
    // Rule rows lead here too; they carry the id of their run, so they need no case of their own.
    connect(list_, &QTreeWidget::itemActivated, this, &UndoHistoryWindow::requestUndo);
    connect(undo_, &QPushButton::clicked, this, &UndoHistoryWindow::requestUndo);
    connect(forget_, &QPushButton::clicked, this, &UndoHistoryWindow::forget);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    if (!journalDir_.empty()) {
        reader_ = new HistoryRunner(journalDir_, this);
        connect(reader_, &HistoryRunner::finished, this, &UndoHistoryWindow::showHistory);
    }
    // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    resize(digit * 110, fontMetrics().height() * 18);
}

void UndoHistoryWindow::showEvent(QShowEvent* event) {
    // Runs may have been added or undone while the window was hidden, so each showing reads the
    // journal again.
    refresh();
    QWidget::showEvent(event);
}

void UndoHistoryWindow::refresh() {
    // Must return before the read below: reader_ is null in this case.
    if (journalDir_.empty()) {
        list_->clear();
        runs_.clear();
        note_->setText(tr("No undo journal is kept: neither XDG_STATE_HOME nor HOME names a directory."));
        updateButtons();
        return;
    }
    reader_->read();
}

void UndoHistoryWindow::showHistory(const HistoryRunner::Outcome& outcome) {
    // The rows are brought up to date before the message box, which waits for its answer while the
    // window stays visible behind it.
    showRuns(outcome);
    if (outcome.forgot) {
        if (!outcome.forgetError.isEmpty())
            QMessageBox::warning(this, tr("Tressel"),
                                 tr("The undo history could not be deleted: %1").arg(outcome.forgetError));
        // Sent even when the deletion failed, since part of the journal may be gone: those who
        // listen read it again.
        emit historyForgotten();
    }
}

void UndoHistoryWindow::showRuns(const HistoryRunner::Outcome& outcome) {
    // Taken before clear() removes the items. From a rule row this is the run's id, so after the
    // refresh the run's own row is selected.
    const QString selected = list_->currentItem() ? list_->currentItem()->data(0, Qt::UserRole).toString() : QString();
    list_->clear();
    runs_.clear();
    // A failed read leaves the list and runs_ empty, so no row can offer a run that may no longer
    // be there.
    if (!outcome.readError.isEmpty()) {
        note_->setText(tr("The undo history cannot be read: %1").arg(outcome.readError));
        updateButtons();
        return;
    }
    runs_ = outcome.runs;
    note_->setText(runs_.empty() ? tr("No run to undo. The journal is kept in %1.").arg(shownName(journalDir_))
                                 : tr("Runs that can be undone, newest first. The journal is kept in %1.")
                                       .arg(shownName(journalDir_)));
    for (const tressel::RunSummary& run : runs_) {
        auto* item = new QTreeWidgetItem(list_);
        QString when = QLocale().toString(QDateTime::fromSecsSinceEpoch(run.startedAt), QLocale::ShortFormat);
        if (!run.finished)
            when += tr(" (did not end)");
        item->setText(WhenColumn, when);
        QStringList modes;
        // Without rules the run had a single pair of texts, and its options go in this row.
        if (run.rules.empty()) {
            item->setText(WhatColumn, tr("“%1” → “%2”").arg(fromLocal(run.findText), fromLocal(run.replacement)));
            item->setToolTip(WhatColumn, item->text(WhatColumn));
            item->setText(CaseColumn, run.matchCase ? tr("Yes") : tr("No"));
            if (run.regex)
                modes << tr("regular expression");
            if (run.wholeWords)
                modes << tr("whole words");
            if (run.preserveCase)
                modes << tr("preserve case");
        } else {
            addRuleRows(item, run);  // each rule's modes are in its row
        }
        // The encoding belongs to the run as a whole, so it is added for rule lists too; UTF-8 is
        // taken as the usual case and not named.
        if (!run.encoding.empty() && run.encoding != "UTF-8")
            modes << fromLocal(run.encoding);
        item->setText(ModesColumn, modes.isEmpty() ? tr("plain text") : modes.join(tr(", ")));
        item->setText(FilesColumn, groupedNumber(run.filesRewritten));
        // Replaces the plain count set just above: 12 files rewritten with 5 of them undone read
        // "12 (5 undone)".
        if (run.partlyUndone()) {
            item->setText(FilesColumn,
                          tr("%1 (%2 undone)").arg(groupedNumber(run.filesRewritten), groupedNumber(run.filesUndone)));
            item->setToolTip(FilesColumn, tr("Partly undone: the other files were changed since the run. Undoing it "
                                             "again puts back those that are again as the run left them."));
        }
        item->setText(ReplacementsColumn, groupedNumber(run.replacements));
        item->setText(KeptColumn, QLocale().formattedDataSize(static_cast<qint64>(run.keptBytes)));
        for (int c = CaseColumn; c < ColumnCount; ++c)
            if (c != ModesColumn)
                item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        // The id, not the row number, ties a row to its run, since row numbers shift when the
        // history changes.
        item->setData(0, Qt::UserRole, QString::fromStdString(run.id));
        if (item->data(0, Qt::UserRole).toString() == selected)
            list_->setCurrentItem(item);
    }
    // Space for the expanding arrows is kept only when at least one run has rule rows under it.
    list_->setRootIsDecorated(std::any_of(runs_.begin(), runs_.end(),
                                          [](const tressel::RunSummary& run) { return !run.rules.empty(); }));
    // Nothing was selected before, or that run has left the history: the top row is taken, so that
    // Undo Run has a run to act on.
    if (!list_->currentItem() && list_->topLevelItemCount() > 0)
        list_->setCurrentItem(list_->topLevelItem(0));
    // Called directly because an empty list need not bring a selection change, and Undo Run must
    // then be disabled.
    updateButtons();
}

// A rule list's run reads "N rules", with one row under it per rule: its
// texts, its modes and, when it was off, that it was not applied. Its rows
// undo the run as the run's own row does.
void UndoHistoryWindow::addRuleRows(QTreeWidgetItem* item, const tressel::RunSummary& run) {
    // %Ln puts in the count in the user's number format and chooses the plural form.
    item->setText(WhatColumn, tr("%Ln rules", nullptr, static_cast<int>(run.rules.size())));
    QStringList lines;
    for (const tressel::Rule& rule : run.rules) {
        QStringList modes;
        if (rule.wholeWords)
            modes << tr("whole words");
        if (rule.preserveCase)
            modes << tr("preserve case");
        if (rule.regex)
            modes << tr("regular expression");
        if (!rule.enabled)
            modes << tr("off, not applied");
        QString text = tr("“%1” → “%2”").arg(fromLocal(rule.findText), fromLocal(rule.replacement));
        // A rule with two modes reads: “a” → “b” (whole words, preserve case). A rule without
        // modes gets no brackets.
        if (!modes.isEmpty())
            text += QStringLiteral(" (") + modes.join(QStringLiteral(", ")) + QLatin1Char(')');
        auto* row = new QTreeWidgetItem(item);
        row->setText(WhatColumn, text);
        row->setToolTip(WhatColumn, text);
        row->setText(CaseColumn, rule.matchCase ? tr("Yes") : tr("No"));
        row->setTextAlignment(CaseColumn, Qt::AlignRight | Qt::AlignVCenter);
        // The same id as the run's row, so that requestUndo() works from here and showRuns() finds
        // the run again after a refresh.
        row->setData(0, Qt::UserRole, QString::fromStdString(run.id));
        lines << text;
    }
    // The tooltip lists all the rules, so they can be read without expanding the row.
    item->setToolTip(WhatColumn, lines.join(QLatin1Char('\n')));
}

void UndoHistoryWindow::setBusy(bool busy) {
    busy_ = busy;
    updateButtons();
}

void UndoHistoryWindow::updateButtons() {
    // Undo Run needs a current row; Forget History needs only a journal, so it stays available
    // when the list is empty or could not be read.
    undo_->setEnabled(!busy_ && list_->currentItem() != nullptr);
    forget_->setEnabled(!busy_ && !journalDir_.empty());
}

void UndoHistoryWindow::requestUndo() {
    // Disabled buttons do not stop the list from activating a row, so busy_ is tested here too.
    // While a search for later runs is under way a second request is dropped, so a repeated click
    // does not bring up two questions.
    if (busy_ || !list_->currentItem() || later_.isRunning())
        return;
    const QString runId = list_->currentItem()->data(0, Qt::UserRole).toString();
    // Which later runs rewrote the same files: reading their entries may be slow.
    const bool started = later_.start([dir = journalDir_, runId](std::stop_token, BackgroundJob<char, LaterRuns>::Outbox&) {
        // The job works on its own copies of the directory and the id and uses no member of the
        // window, which goes on handling events meanwhile.
        LaterRuns later;
        later.runId = runId;
        try {
            // A result without a value leaves later.runs empty, just as an exception does: the
            // later runs only add a note and a button to the question.
            if (auto runs = tressel::Journal(dir).laterRunsTouching(runId.toStdString()))
                later.runs = std::move(runs.value());
        } catch (const std::exception&) {
            later.runs.clear();  // the question is asked without them
        }
        return later;
    });
    // Without the job the question is asked at once, with no later runs, so that the run can still
    // be undone.
    if (!started)
        askUndo(LaterRuns{runId, {}});
}

void UndoHistoryWindow::askUndo(const LaterRuns& later) {
    // A run may have started while the later runs were being looked up.
    if (busy_)
        return;
    // Asked first, as Undo Last Run is: where the style activates a row on a
    // single click, a click must not take a run back.
    const QString runId = later.runId;
    // The run is looked up by its id, not by the current row: the selection may have moved or the
    // list been rebuilt during the search. A run no longer listed gets no question.
    const auto run = std::find_if(runs_.begin(), runs_.end(),
                                  [&runId](const tressel::RunSummary& r) { return QString::fromStdString(r.id) == runId; });
    if (run == runs_.end())
        return;
    // INT_MAX caps only the number that chooses the plural form; the text shows the full count.
    const QString files = tr("%1 files", nullptr, static_cast<int>(std::min<std::uint64_t>(run->filesRewritten, INT_MAX)))
                              .arg(groupedNumber(run->filesRewritten));
    const QString when = QLocale().toString(QDateTime::fromSecsSinceEpoch(run->startedAt), QLocale::ShortFormat);
    // A rule list is named by its number of rules, as in its row, because its texts could be too
    // many for a question.
    const QString question =
        run->rules.empty()
            ? tr("Undo the run “%1” → “%2” in %3, from %4?")
                  .arg(fromLocal(run->findText), fromLocal(run->replacement), files, when)
            : tr("Undo the run by %Ln rules in %1, from %2?", nullptr, static_cast<int>(run->rules.size()))
                  .arg(files, when);
    auto* box = new QMessageBox(QMessageBox::Question, tr("Tressel"), question, QMessageBox::NoButton, this);
    QString info = tr("Each file still exactly as the run left it gets its old content back; "
                      "a file changed since is left as it is.");
    if (!later.runs.empty()) {
        // The front entry is presented as the newest, so this relies on laterRunsTouching()
        // listing the newest run first.
        const tressel::RunSummary& newest = later.runs.front();
        info += QStringLiteral("\n\n") +
                tr("Later runs rewrote some of the same files (the newest: “%1” → “%2”, from %3). Those files "
                   "are left as they are until the later runs are undone; the run then stays in the history, "
                   "so that it can be finished.")
                    .arg(fromLocal(newest.findText), fromLocal(newest.replacement),
                         QLocale().toString(QDateTime::fromSecsSinceEpoch(newest.startedAt), QLocale::ShortFormat));
    }
    box->setInformativeText(info);
    box->setObjectName(QStringLiteral("undoRunQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Find texts and replacements appear in the question, and any markup in them must show as
    // typed.
    box->setTextFormat(Qt::PlainText);
    // Stays null when there are no later runs; the answer is tested against that, so that a null
    // clickedButton() does not count as this button.
    QPushButton* first = nullptr;
    QString firstId;
    if (!later.runs.empty()) {
        first = box->addButton(tr("Undo the &Later Run First"), QMessageBox::ActionRole);
        first->setObjectName(QStringLiteral("undoLaterRunFirstButton"));
        firstId = QString::fromStdString(later.runs.front().id);
    }
    QPushButton* yes = box->addButton(tr("&Undo Run"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(yes);
    // Everything needed is captured by value: open() does not wait, and later is gone when the
    // answer comes.
    connect(box, &QMessageBox::finished, this, [this, box, yes, first, runId, firstId] {
        // The question may have stayed open while a run started; the answer is then dropped.
        if (busy_)
            return;
        if (box->clickedButton() == yes)
            emit undoRequested(runId);
        else if (first != nullptr && box->clickedButton() == first)
            emit undoRequested(firstId);
    });
    box->open();
}

void UndoHistoryWindow::forget() {
    // This test also guards the answer below, which uses reader_ and so needs a journal.
    if (busy_ || journalDir_.empty())
        return;
    auto* box = new QMessageBox(QMessageBox::Question, tr("Tressel"),
                                tr("Forget the undo history? None of the runs can be undone afterwards."),
                                QMessageBox::NoButton, this);
    box->setInformativeText(tr("This deletes %1, with the old content of every file it keeps.")
                                .arg(shownName(journalDir_)));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton(tr("&Forget History"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Cancel is the default here, unlike in the undo question, so that pressing Enter does not
    // delete the history.
    box->setDefaultButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box, yes] {
        if (box->clickedButton() != yes)
            return;
        // The outcome comes back through finished() to showHistory(), which updates the list and
        // reports a failure.
        reader_->forget();
    });
    box->open();
}
