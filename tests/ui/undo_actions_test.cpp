// SPDX-License-Identifier: Apache-2.0
// Undo Last Run and the undo history, from the main window's Edit menu.

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <QSignalSpy>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "preview_window.h"
#include "results_model.h"
#include "rules_model.h"
#include "results_window.h"
#include "target_list.h"
#include "tressel/journal.h"
#include "undo_history_window.h"
#include "user_settings.h"
#include "window_test_support.h"

// Drives undo, redo and the undo history through the main window's actions and checks files,
// questions and history rows after each step. Each test starts with a window opened by init() and
// ends with cleanup() closing it. The usual path is to write files in a temporary directory, run a
// replacement, trigger an action, answer its question box and wait for the work to end before
// reading the files back. The history has to be read before its rows mean anything, so the tests
// check historyRead() before they look at them.
class UndoActionsTest : public MainWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { initWindowTestCase(); }
    // Qt Test calls init() before and cleanup() after every test function, also after a failed
    // one, so a window left open by one test does not reach the next.
    void init() { openFirstStartWindow(); }
    void cleanup() { closeWindow(); }

    void undoLastRunFromTheMenu();
    void undoHistoryUndoesAnyRunAndForgets();
    void undoHistoryOffersTheLaterRunFirst();
    void previewRunsKeepTheirModesInTheHistories();
    void redoLastUndoFromTheMenu();
    void keepTimesIsRememberedAndKeepsThem();
    void undoHistoryShowsARuleListAsItsRules();
};

// A run started from the preview enters the find and replacement histories
// with its modes; Undo History shows them beside Match Case; picking the
// find text from its history brings its modes back.
void UndoActionsTest::previewRunsKeepTheirModesInTheHistories() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("a.txt");
    // The pattern c(a)t matches "cat" as a whole word but not the start of "catalogue". ${1}
    // stands for the captured "a", so the replacement becomes "dag" and the file ends as "a dag, a
    // catalogue".
    QVERIFY(writeFile(file, "a cat, a catalogue"));
    addTarget(file);
    typeSettings("c(a)t", "d${1}g", true, "99");
    // A trigger flips the mode. Both start off in this window, so this pair turns them on and the
    // same pair further down turns them off.
    child<QAction>("actionRegularExpression")->trigger();
    child<QAction>("actionWholeWords")->trigger();
    child<QAction>("actionPreview")->trigger();
    PreviewWindow* preview = window_->previewWindow();
    QVERIFY(preview != nullptr);
    // The preview works in the background; the button is clicked once the search has ended, so the
    // match is there to replace.
    QVERIFY(QTest::qWaitFor([preview] { return !preview->isPreviewing(); }, kWaitMs));
    // The spy records signals from its construction on, so it has to exist before the click.
    // wait() in turn needs a signal that arrives after it is called, which holds because the run
    // ends later, through the event loop.
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(preview->findChild<QPushButton*>("replaceChecked"), Qt::LeftButton);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(readAll(file), QByteArray("a dag, a catalogue"));
    preview->close();

    // Created after the run, to read back what the run stored. The texts are kept as typed, with
    // the group and the reference unexpanded.
    UserSettings saved;
    QCOMPARE(saved.findHistory(), QStringList{"c(a)t"});
    QCOMPARE(saved.replacementHistory(), QStringList{"d${1}g"});

    child<QAction>("actionUndoHistory")->trigger();
    QVERIFY(historyRead());
    auto* list = window_->undoHistoryWindow()->findChild<QTreeWidget*>("historyList");
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->headerItem()->text(3), QStringLiteral("Modes"));
    // Column 2 is Match Case, which typeSettings switched on with its third argument.
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("Yes"));
    QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("regular expression, whole words"));
    window_->undoHistoryWindow()->close();
    // A field reports hasFocus() only in the active window, and the history window may have taken
    // activation, so the main window is made active again before the keyboard is used.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), kWaitMs));

    // Modes off and the field empty; the text picked from its history turns
    // them on again.
    child<QAction>("actionRegularExpression")->trigger();
    child<QAction>("actionWholeWords")->trigger();
    // Match Case goes off too, so that finding Check1 on at the end proves the history entry
    // restored it.
    typeSettings("", "", false, "99");
    auto* find = child<QLineEdit>("Text1");
    find->setFocus();
    QVERIFY(QTest::qWaitFor([find] { return find->hasFocus(); }, kWaitMs));
    // Down in the empty field has to open the popup with the stored find texts, of which there is
    // one.
    QTest::keyClick(find, Qt::Key_Down);
    QCompleter* completer = find->completer();
    QVERIFY(QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, kWaitMs));
    QCOMPARE(completer->completionModel()->rowCount(), 1);
    QAbstractItemView* popup = completer->popup();
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // popup widget itself.
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(popup->model()->index(0, 0)).center());
    QCOMPARE(find->text(), QStringLiteral("c(a)t"));
    QVERIFY(child<QAction>("actionRegularExpression")->isChecked());
    QVERIFY(child<QAction>("actionWholeWords")->isChecked());
    QVERIFY(child<QCheckBox>("Check1")->isChecked());
}

// Asks for an undo in three ways after one run: Ctrl+Z in a text field, which takes back typing;
// Ctrl+Z in the target list, where the question is rejected; and the menu action, where it is
// accepted. Only the last may change the files.
void UndoActionsTest::undoLastRunFromTheMenu() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QAction* undo = child<QAction>("actionUndoLastRun");
    // Whether the action is enabled depends on the history, so the history is read before the
    // state is checked.
    QVERIFY(historyRead());
    QVERIFY(!undo->isEnabled());  // nothing to undo yet
    QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));
    const QStringList files = listOldFiles(dir, 3);
    // A mode other than the default, which the undo must give back.
    QVERIFY(QFile::setPermissions(files[1], QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                QFileDevice::WriteUser | QFileDevice::ReadGroup));
    QVERIFY(runAndWait());
    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("new new"));
    QVERIFY(undo->isEnabled());

    // In a text field Ctrl+Z undoes the typing, not the run.
    auto* find = child<QLineEdit>("Text1");
    find->setFocus();
    // Moves the cursor to the end without selecting, so the keys append to "old" and do not
    // replace it.
    find->end(false);
    QTest::keyClicks(find, QStringLiteral("zz"));
    QCOMPARE(find->text(), QStringLiteral("oldzz"));
    QTest::keyClick(find, Qt::Key_Z, Qt::ControlModifier);
    // Gives a box or a run started by mistake the chance to appear before the checks that there is
    // none.
    QCoreApplication::processEvents();
    QVERIFY(!openMessageBox());
    QVERIFY(!window_->isRunning());
    // How much typing one undo step takes back is left open: "old" and an empty field both pass,
    // "oldzz" does not.
    QVERIFY2(!find->text().endsWith(QStringLiteral("zz")), qPrintable(find->text()));
    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("new new"));
    // Elsewhere it is Undo Last Run.
    child<TargetList>("List1")->setFocus();
    QTest::keyClick(child<TargetList>("List1"), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    // Rejecting has to leave the run in the history, since the menu action below undoes that same
    // run.
    openMessageBox()->reject();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("new new"));

    // Through the menu, after the question.
    undo->trigger();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    QCOMPARE(box->objectName(), QStringLiteral("undoLastRunQuestion"));
    QVERIFY2(box->text().contains(QStringLiteral("3 files")), qPrintable(box->text()));
    // The default button is the one that goes ahead with the undo.
    QTest::mouseClick(qobject_cast<QPushButton*>(box->defaultButton()), Qt::LeftButton);
    // isRunning() is also false before the undo has begun, so the wait asks for the results window
    // as well.
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning() && shownResults() != nullptr; }, kWaitMs));

    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("old old"));
    // The mask keeps the user, group and other bits and drops the separate owner bits, which Qt
    // reports too. What remains must be read and write for the user and read for the group, mode
    // 0640.
    QCOMPARE(QFileInfo(files[1]).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup);
    const std::vector<ResultsModel::Row>& rows = window_->resultsWindow()->model()->rows();
    QCOMPARE(rows.size(), std::size_t{3});
    for (const ResultsModel::Row& r : rows)
        QCOMPARE(r.kind, ResultsModel::Kind::Restored);
    QCOMPARE(window_->fullStatus(), QStringLiteral("Undone: 3 of 3 files restored"));
    // The undone run has left the history.
    QVERIFY(historyRead());
    QVERIFY(!undo->isEnabled());
}

// The two runs touch different files, so the older one can be undone while the newer stays as it
// is. undoHistoryOffersTheLaterRunFirst covers runs that share a file.
void UndoActionsTest::undoHistoryUndoesAnyRunAndForgets() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("first.txt");
    const QString second = dir.filePath("second.txt");
    QVERIFY(writeFile(first, "cat cat"));
    QVERIFY(writeFile(second, "cat"));
    addTarget(first);
    typeSettings("cat", "dog", true, "99");
    QVERIFY(runAndWait());
    // Emptied so that the second run works on second.txt alone.
    child<TargetList>("List1")->clear();
    addTarget(second);
    typeSettings("cat", "lion", false, "99");
    QVERIFY(runAndWait());

    child<QAction>("actionUndoHistory")->trigger();
    UndoHistoryWindow* history = window_->undoHistoryWindow();
    QVERIFY(history && history->isVisible());
    auto* list = history->findChild<QTreeWidget*>("historyList");
    QVERIFY(historyRead());
    // Newest first: when, what, match case, modes, files, replacements, kept size.
    QCOMPARE(list->topLevelItemCount(), 2);
    // Entry c is compared with column c + 1, as column 0 holds the time. The lion run changed one
    // "cat" in one file, giving 1 and 1; the dog run changed "cat cat", giving 1 file and 2
    // replacements.
    const QStringList want[] = {{QString::fromUtf8("“cat” → “lion”"), "No", "plain text", "1", "1"},
                                {QString::fromUtf8("“cat” → “dog”"), "Yes", "plain text", "1", "2"}};
    for (int row = 0; row < 2; ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        // The time, and the kept size below, are not fixed by the test, so they need only be
        // filled in.
        QVERIFY(!item->text(0).isEmpty());
        for (int c = 0; c < want[row].size(); ++c)
            QCOMPARE(item->text(c + 1), want[row][c]);
        QVERIFY(!item->text(6).isEmpty());
    }

    // The older run, undone from the history after its question; the newer
    // one stays. Cancel, or activating a row, takes nothing back unasked.
    list->setCurrentItem(list->topLevelItem(1));
    // Gives null when no box appears in time or when it is a different box, so callers check the
    // result before using it.
    const auto question = [] {
        QMessageBox* box = QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs) ? openMessageBox() : nullptr;
        return box && box->objectName() == QStringLiteral("undoRunQuestion") ? box : nullptr;
    };
    QTest::mouseClick(history->findChild<QPushButton*>("undoRunButton"), Qt::LeftButton);
    QMessageBox* ask = question();
    QVERIFY(ask);
    QVERIFY2(ask->text().contains(QString::fromUtf8("“cat” → “dog”")) && ask->text().contains(QStringLiteral("1 file")),
             qPrintable(ask->text()));
    ask->button(QMessageBox::Cancel)->click();
    // The cancelled box has to be gone, or the next question() could return it in place of a new
    // one.
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    QVERIFY(!window_->isRunning());
    QCOMPARE(readAll(first), QByteArray("dog dog"));
    QCOMPARE(list->topLevelItemCount(), 2);
    // Emitting the signal stands for activating the row, without depending on whether the style
    // wants a single or a double click.
    emit list->itemActivated(list->topLevelItem(1), 0);
    ask = question();
    QVERIFY(ask);
    QTest::mouseClick(qobject_cast<QPushButton*>(ask->defaultButton()), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning() && shownResults() != nullptr; }, kWaitMs));
    QCOMPARE(readAll(first), QByteArray("cat cat"));
    QCOMPARE(readAll(second), QByteArray("lion"));
    QVERIFY(historyRead());
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(list->topLevelItem(0)->text(1), QString::fromUtf8("“cat” → “lion”"));
    // The lion run is still there to be undone.
    QVERIFY(child<QAction>("actionUndoLastRun")->isEnabled());

    // Forget History, after its question, leaves nothing to undo.
    QTest::mouseClick(history->findChild<QPushButton*>("forgetHistoryButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    QAbstractButton* forget = nullptr;
    // Found by role, so the test does not depend on the button's wording.
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            forget = b;
    QVERIFY(forget);
    QTest::mouseClick(forget, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    QVERIFY(historyRead());
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(!child<QAction>("actionUndoLastRun")->isEnabled());
    // Forgetting removes the journal's directory itself. The replaced text stays, as the next
    // check shows: forgetting a run does not undo it.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(tressel::Journal::defaultDir())));
    QCOMPARE(readAll(second), QByteArray("lion"));
}

// A run by a rule list reads as its rules, one row each under the run with
// its modes; a rule's row undoes the run.
void UndoActionsTest::undoHistoryShowsARuleListAsItsRules() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("pets.txt");
    QVERIFY(writeFile(file, "cat dog Cat"));
    addTarget(file);
    // The run is expected to go by the rules set below; the texts typed here must show up neither
    // in the file nor in the history.
    typeSettings("unused", "unused", true, "99");
    // Ignoring case, this rule takes both "cat" and "Cat". It does not preserve case, so both
    // become a lower-case "dog".
    tressel::Rule swapCat{.findText = "cat", .replacement = "dog", .matchCase = false, .wholeWords = true};
    // matchCase is left at its default, which the history rows below show as "Yes".
    tressel::Rule swapDog{.findText = "dog", .replacement = "cat", .preserveCase = true, .regex = true};
    // Switched off, so it changes nothing, yet it still counts and is listed among the run's
    // rules.
    tressel::Rule off{.findText = "bird", .replacement = "fish", .enabled = false};
    window_->rulesModel()->setRules({swapCat, swapDog, off});
    QVERIFY(runAndWait());
    // The rules work on the original text and not on each other's output. One after the other,
    // they would turn "cat dog Cat" into "dog dog dog" and then "cat cat cat"; in one pass the
    // words swap to "dog cat dog".
    QCOMPARE(readAll(file), QByteArray("dog cat dog"));

    child<QAction>("actionUndoHistory")->trigger();
    UndoHistoryWindow* history = window_->undoHistoryWindow();
    QVERIFY(history && history->isVisible());
    auto* list = history->findChild<QTreeWidget*>("historyList");
    QVERIFY(historyRead());
    QCOMPARE(list->topLevelItemCount(), 1);
    QTreeWidgetItem* run = list->topLevelItem(0);
    QCOMPARE(run->text(1), QStringLiteral("3 rules"));
    QCOMPARE(run->text(4), QStringLiteral("1"));  // the files, after the modes
    QCOMPARE(run->childCount(), 3);
    const QStringList want[] = {{QString::fromUtf8("“cat” → “dog” (whole words)"), "No"},
                                {QString::fromUtf8("“dog” → “cat” (preserve case, regular expression)"), "Yes"},
                                {QString::fromUtf8("“bird” → “fish” (off, not applied)"), "Yes"}};
    // The child rows keep the order of the rules; column 1 is the rule with its modes, column 2
    // its Match Case.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(run->child(i)->text(1), want[i][0]);
        QCOMPARE(run->child(i)->text(2), want[i][1]);
    }

    list->setCurrentItem(run->child(1));
    QTest::mouseClick(history->findChild<QPushButton*>("undoRunButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* ask = openMessageBox();
    QCOMPARE(ask->objectName(), QStringLiteral("undoRunQuestion"));
    QVERIFY2(ask->text().contains(QStringLiteral("by 3 rules in 1 file")), qPrintable(ask->text()));
    QTest::mouseClick(qobject_cast<QPushButton*>(ask->defaultButton()), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning() && shownResults() != nullptr; }, kWaitMs));
    // The whole text is back, including the capital in "Cat", although the row of the second rule
    // alone was selected.
    QCOMPARE(readAll(file), QByteArray("cat dog Cat"));
}

// Two runs overlap on b.txt: the first turns "cat" into "dog" in both files, the second "dog" into
// "cow" in b.txt. The older run can give back a.txt at once, but b.txt only after the later run is
// undone, so the test undoes it in two steps with the later run between them.
void UndoActionsTest::undoHistoryOffersTheLaterRunFirst() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath("a.txt");
    const QString b = dir.filePath("b.txt");
    QVERIFY(writeFile(a, "cat"));
    QVERIFY(writeFile(b, "cat"));
    addTarget(a);
    addTarget(b);
    typeSettings("cat", "dog", true, "99");
    QVERIFY(runAndWait());
    // a.txt leaves the list, so the second run changes b.txt alone.
    child<TargetList>("List1")->clear();
    addTarget(b);
    typeSettings("dog", "cow", true, "99");
    QVERIFY(runAndWait());

    child<QAction>("actionUndoHistory")->trigger();
    UndoHistoryWindow* history = window_->undoHistoryWindow();
    QVERIFY(history && history->isVisible());
    auto* list = history->findChild<QTreeWidget*>("historyList");
    QVERIFY(historyRead());
    QCOMPARE(list->topLevelItemCount(), 2);
    // Selects a run by its row, asks to undo it and returns the question, or null if it does not
    // come. Rows are newest first and move up as runs leave: the older run is row 1 while both are
    // listed and row 0 afterwards.
    const auto ask = [&](int row) -> QMessageBox* {
        list->setCurrentItem(list->topLevelItem(row));
        QTest::mouseClick(history->findChild<QPushButton*>("undoRunButton"), Qt::LeftButton);
        QMessageBox* box = QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs) ? openMessageBox() : nullptr;
        return box && box->objectName() == QStringLiteral("undoRunQuestion") ? box : nullptr;
    };
    // Waits for the undo to end and then for the history to be read, so the rows can be checked
    // straight after it.
    const auto undone = [this] {
        return QTest::qWaitFor([this] { return !window_->isRunning() && shownResults() != nullptr; }, kWaitMs) &&
               historyRead();
    };

    // The older run: the question names the later run over b.txt; undone
    // all the same, it stays, partly undone.
    QMessageBox* box = ask(1);
    QVERIFY(box);
    QVERIFY2(box->informativeText().contains(QString::fromUtf8("“dog” → “cow”")), qPrintable(box->informativeText()));
    QVERIFY(box->findChild<QPushButton*>("undoLaterRunFirstButton"));
    // The default button goes on with the older run in spite of the warning; the separate button
    // found above would undo the later run.
    QTest::mouseClick(qobject_cast<QPushButton*>(box->defaultButton()), Qt::LeftButton);
    QVERIFY(undone());
    QCOMPARE(readAll(a), QByteArray("cat"));
    // b.txt keeps "cow", because it now holds the later run's text and not what the older run
    // wrote.
    QCOMPARE(readAll(b), QByteArray("cow"));
    QVERIFY2(window_->resultsWindow()->totalsText().contains(QStringLiteral("partly undone")),
             qPrintable(window_->resultsWindow()->totalsText()));
    QCOMPARE(list->topLevelItemCount(), 2);
    // The run covered 2 files; a.txt is restored, b.txt is still to do.
    QCOMPARE(list->topLevelItem(1)->text(4), QStringLiteral("2 (1 undone)"));

    // Its question now offers the later run first, which takes that one back.
    box = ask(1);
    QVERIFY(box);
    QPushButton* first = box->findChild<QPushButton*>("undoLaterRunFirstButton");
    QVERIFY(first);
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(undone());
    // Undoing the later run brings b.txt back to its state between the runs, "dog", which is what
    // the older run left and can now undo.
    QCOMPARE(readAll(b), QByteArray("dog"));
    QCOMPARE(list->topLevelItemCount(), 1);

    // Then the older run is finished: no later run stands in its way.
    box = ask(0);
    QVERIFY(box);
    QVERIFY(!box->findChild<QPushButton*>("undoLaterRunFirstButton"));
    QTest::mouseClick(qobject_cast<QPushButton*>(box->defaultButton()), Qt::LeftButton);
    QVERIFY(undone());
    QCOMPARE(readAll(a), QByteArray("cat"));
    QCOMPARE(readAll(b), QByteArray("cat"));
    // With both files restored, the older run leaves the history too.
    QCOMPARE(list->topLevelItemCount(), 0);
}

// Tries redo first with nothing undone, then after undoing a run over three files, one of which is
// edited before the redo.
void UndoActionsTest::redoLastUndoFromTheMenu() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QAction* redo = child<QAction>("actionRedoLastUndo");
    QCOMPARE(redo->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    // Nothing undone yet: said so, nothing touched.
    redo->trigger();
    // trigger() does nothing on a disabled action, so Redo has to stay enabled and answer with a
    // message when there is nothing to redo.
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning() && openMessageBox() != nullptr; }, kWaitMs));
    QCOMPARE(openMessageBox()->text(), QStringLiteral("There is no undone run to redo."));
    openMessageBox()->accept();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));

    const QStringList files = listOldFiles(dir, 3);
    QVERIFY(runAndWait());
    QVERIFY(historyRead());
    child<QAction>("actionUndoLastRun")->trigger();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QTest::mouseClick(qobject_cast<QPushButton*>(openMessageBox()->defaultButton()), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning() && shownResults() != nullptr; }, kWaitMs));
    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("old old"));
    QVERIFY(historyRead());
    // The only run has been undone, so nothing is left for Undo Last Run.
    QVERIFY(!child<QAction>("actionUndoLastRun")->isEnabled());

    // A file changed since the undo is named and left; the others are redone.
    QVERIFY(writeFile(files[1], "mine"));
    // files[1] now holds "mine" and not the "old old" the undo put back, so redoing it would
    // destroy the new text. The other two are unchanged, which makes 2 of 3.
    redo->trigger();
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning() && openMessageBox() != nullptr; }, kWaitMs));
    QVERIFY2(openMessageBox()->text().contains(files[1] + QStringLiteral(": changed since the undo, left as it is")),
             qPrintable(openMessageBox()->text()));
    openMessageBox()->accept();
    QCOMPARE(window_->fullStatus(), QStringLiteral("Redone: 2 of 3 files"));
    QCOMPARE(readAll(files[0]), QByteArray("new new"));
    QCOMPARE(readAll(files[1]), QByteArray("mine"));
    QCOMPARE(readAll(files[2]), QByteArray("new new"));
    // The run can be undone again.
    QVERIFY(historyRead());
    QVERIFY(child<QAction>("actionUndoLastRun")->isEnabled());
}

// Checks both halves of the option: a run leaves the files' modification times alone, and a window
// opened later still has it switched on.
void UndoActionsTest::keepTimesIsRememberedAndKeepsThem() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QAction* keep = child<QAction>("actionKeepTimes");
    QVERIFY(keep->isCheckable());
    QVERIFY(!keep->isChecked());
    keep->trigger();
    const QStringList files = listOldFiles(dir, 2);
    // utimensat takes the access time first and the modification time second. The nanoseconds
    // differ, so mixing up the two or dropping the part below a second would be noticed.
    const timespec old[2] = {{1000000000, 5}, {1000000000, 123456789}};
    // Set after the files are written and just before the run, since writing a file would renew
    // its modification time.
    for (const QString& f : files)
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(f).constData(), old, 0), 0);
    QVERIFY(runAndWait());
    for (const QString& f : files) {
        // Confirms that the run did rewrite the file; an untouched file would keep its time
        // anyway.
        QCOMPARE(readAll(f), QByteArray("new new"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(f).constData(), &st), 0);
        // Compares the modification time alone, as reading the file just above may move the access
        // time.
        QCOMPARE(st.st_mtim.tv_sec, old[1].tv_sec);
        QCOMPARE(st.st_mtim.tv_nsec, old[1].tv_nsec);
    }
    // The second window is a new one, so the checked state has to come from the saved settings.
    // cleanup() closes this window in its turn.
    closeWindow();
    openWindow();
    QVERIFY(child<QAction>("actionKeepTimes")->isChecked());
}

QTEST_MAIN(UndoActionsTest)
#include "undo_actions_test.moc"
