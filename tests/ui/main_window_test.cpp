// SPDX-License-Identifier: Apache-2.0
// The main window's controls and their wiring: its initial state, the
// fields, the settings it keeps, menus, keys and accessibility.

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QComboBox>
#include <QTableView>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>

#include <unistd.h>

#include "add_folder_dialog.h"
#include "dir_list.h"
#include "file_list.h"
#include "find_replace_window.h"
#include "preview_window.h"
#include "results_model.h"
#include "results_window.h"
#include "target_list.h"
#include "undo_history_window.h"
#include "user_settings.h"
#include "window_test_support.h"

namespace {

// Drives a live main window with synthetic clicks, keys and menu triggers, then compares what it
// shows, what a run writes to disk and what a reopened window remembers. Most tests share one
// path: addTarget fills the list, typeSettings fills the fields, runAndWait performs the run, and
// the file is read back as bytes. Tests of remembered settings need a fixed order: close or reset
// window_, change the stored values if the case asks for it, and only then call openWindow(). The
// list below is the Tab ring, beginning at the field that has the focus when the window opens.
const QStringList kTabOrder = {"Text1", "Text2", "List1", "Dir1", "Drive1", "File1",
                               "Command1", "Command2", "Check1", "Command3", "Text7", "C"};

// The accessible interface's role and name of w.
QPair<QAccessible::Role, QString> accessibleOf(QObject* w) {
    // The interface stays owned by Qt's accessibility cache, so it is not deleted here. A null
    // object also gives a null interface.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    // NoRole with an empty name makes the caller's comparison fail with a readable message instead
    // of crashing on a null pointer.
    if (!iface)
        return {QAccessible::NoRole, QString()};
    return {iface->role(), iface->text(QAccessible::Name)};
}

}  // namespace

// Qt Test runs the private slots in the order declared here, not the order of their definitions
// below. A slot whose name ends in _data is not a test: it fills the rows for the slot of the same
// name. Adding a test therefore means declaring it above closeEndsTheEventLoop.
class MainWindowTest : public MainWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { initWindowTestCase(); }
    // For a data-driven test, init and cleanup run around each row, so toggles pressed or entries
    // listed in one row do not carry over to the next.
    void init() { openFirstStartWindow(); }
    void cleanup() { closeWindow(); }

    void initialState();
    void tabOrder();
    void browserIsWired();
    void aboutOpensTheCreditBox();
    void menuBarSitsAboveTheClientArea();
    void searchModesReachTheRun_data();
    void searchModesReachTheRun();
    void preserveCaseNeedsTheCaseIgnored();
    void targetCountShownAboveTheList();
    void mnemonicsReachTheirControls();
    void enterInAFieldDoesNotRun();
    void altWithoutMnemonicTypesNothing();
    void settingsSavedAndRestored();
    void encodingForFilesWithoutAMark();
    void unusableSettingsAreSaid();
    void regexEngineIsChosenAndRemembered();
    void automaticEncodingKeepsSavedChoices();
    void historyKeepsTheLatestTen();
    void typingOffersTheHistory();
    void unwritableSettingsAreReported();
    void restoredTextIsSelectedByTheFirstClick();
    void namesThatAreNotPlainText_data();
    void namesThatAreNotPlainText();
    void everyWindowAndControlIsNamed();
    void shortcutsWorkFromEveryWindow();

    // Runs the application's event loop: kept last.
    void closeEndsTheEventLoop_data();
    void closeEndsTheEventLoop();
};

void MainWindowTest::menuBarSitsAboveTheClientArea() {
    auto* bar = child<QMenuBar>("menuBar");
    // The search modes' row sits between the menu bar and the client area.
    QWidget* modes = window_->modesBar();
    // The parts must stack without gap or overlap. QRect::bottom() is y + height - 1, so a bar at
    // y 0 with height 24 has its bottom at 23 and the row below must start at 24.
    QCOMPARE(bar->geometry().bottom() + 1, modes->y());
    QCOMPARE(modes->geometry().bottom() + 1, window_->clientArea()->y());
    // A row of height 0 would still pass the two position checks above, so its height is checked
    // by itself.
    QVERIFY(modes->height() > 0);
    QCOMPARE(window_->height(), bar->height() + modes->height() + window_->clientArea()->height());
    QStringList titles;
    for (QAction* menu : bar->actions())
        titles << menu->text();
    QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Search", "&View", "&Help"}));

    // Clear List empties the target list, as "Clear" does.
    addTarget(QStringLiteral("/etc/hostname"));
    // trigger() runs the connected slots before it returns, so the count can be compared at once,
    // without waiting.
    child<QAction>("actionClearList")->trigger();
    QCOMPARE(child<TargetList>("List1")->count(), 0);
    // About opens the same box as the About button.
    QString title;
    // Queued before the box is opened, because trigger() below returns only once the box has
    // closed. The zero timer fires inside the box's own event loop, reads the title and closes it.
    // If no box comes up, title stays empty and the comparison fails.
    QTimer::singleShot(0, this, [&title] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            title = box->windowTitle();
            box->close();
        }
    });
    child<QAction>("actionAbout")->trigger();
    QCOMPARE(title, QStringLiteral("Tressel"));
}

// The last column is the exact text of ModesLabel. It names the modes in a fixed order (regular
// expression, whole words, preserve case), whatever order the toggles are pressed in.
void MainWindowTest::searchModesReachTheRun_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("matchCase");
    // The toggles to press: by their buttons' object names, or by Alt and a
    // key for a mnemonic, or a Search menu item's object name.
    QTest::addColumn<QStringList>("toggles");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("shown");
    // Without a mode the text also matches inside longer words: "counter" loses "count", gains "n"
    // and becomes "ner". The whole words rows use the same input and must leave "counter" alone.
    QTest::newRow("none") << "count" << "n" << true << QStringList{} << QByteArray("count counter")
                          << QByteArray("n ner") << "Searching plain text";
    QTest::newRow("whole words") << "count" << "n" << true << QStringList{"WholeWords"}
                                 << QByteArray("count counter") << QByteArray("n counter")
                                 << "Searching: whole words";
    QTest::newRow("whole words by mnemonic") << "count" << "n" << true << QStringList{"Alt+W"}
                                             << QByteArray("count counter") << QByteArray("n counter")
                                             << "Searching: whole words";
    // Match Case is off here, because the Preserve Case button is disabled while it is on. The one
    // replacement "bar" then takes the case of each match: foo gives bar, Foo gives Bar, FOO gives
    // BAR.
    QTest::newRow("preserve case") << "foo" << "bar" << false << QStringList{"PreserveCase"}
                                   << QByteArray("foo Foo FOO") << QByteArray("bar Bar BAR")
                                   << "Searching: preserve case";
    // In "fooBar(x)" group 1 is "Bar" and group 2 is "x", which gives "Bar(x)". "foo(y)" stays,
    // since \w+ needs at least one word character between "foo" and the bracket.
    QTest::newRow("regular expression") << "foo(\\w+)\\((\\w)\\)" << "$1($2)" << true
                                        << QStringList{"RegularExpression"} << QByteArray("fooBar(x) foo(y)")
                                        << QByteArray("Bar(x) foo(y)") << "Searching: regular expression";
    // The pattern is greedy: the three letters "aaa" are one match and give one "-", not three.
    QTest::newRow("regular expression from the menu") << "a+" << "-" << true << QStringList{"actionRegularExpression"}
                                                      << QByteArray("baaab") << QByteArray("b-b")
                                                      << "Searching: regular expression";
    // The modes combined: "Foo" matches with the case ignored, "b$1" gives "boo", and preserve
    // case makes it "Boo". "FOO" becomes "BOO" in the same way, while "xfoo" is skipped because
    // the match does not start at a word boundary.
    QTest::newRow("all three") << "f(o+)" << "b$1" << false
                               << QStringList{"Alt+X", "WholeWords", "PreserveCase"} << QByteArray("Foo xfoo FOO")
                               << QByteArray("Boo xfoo BOO")
                               << "Searching: regular expression, whole words, preserve case";
    // One press goes to the button and the other to the menu item. The mode ends up off only if
    // both switch the same state.
    QTest::newRow("pressed twice is off") << "count" << "n" << true << QStringList{"WholeWords", "actionWholeWords"}
                                          << QByteArray("count counter") << QByteArray("n ner")
                                          << "Searching plain text";
}

// Each toggle, however it is pressed, reaches what the run writes and what
// the row says; the modes are remembered for the next start.
void MainWindowTest::searchModesReachTheRun() {
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(bool, matchCase);
    QFETCH(QStringList, toggles);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, shown);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    QVERIFY(writeFile(path, before));
    addTarget(path);
    // The fields are filled before the toggles are pressed. Preserve Case is disabled while Match
    // Case is on, and a click on a disabled button would change nothing.
    typeSettings(find, replacement, matchCase, "99");
    for (const QString& t : toggles) {
        // The last character is the key, so "Alt+W" sends W with Alt to the widget that has the
        // focus, as a user's key press would arrive.
        if (t.startsWith(QLatin1String("Alt+")))
            QTest::keyClick(QApplication::focusWidget(), t.back().toLatin1(), Qt::AltModifier);
        else if (t.startsWith(QLatin1String("action")))
            child<QAction>(qPrintable(t))->trigger();
        else
            QTest::mouseClick(child<QToolButton>(qPrintable(t)), Qt::LeftButton);
    }
    // The two lists run in parallel: the button at one index and the menu item at the same index
    // stand for the same mode.
    const QStringList modes = {"WholeWords", "PreserveCase", "RegularExpression"};
    const QStringList actions = {"actionWholeWords", "actionPreserveCase", "actionRegularExpression"};
    // A mnemonic clicks with a short animation.
    QVERIFY(QTest::qWaitFor([&] {
        return child<QLabel>("ModesLabel")->text() == shown;
    }, 10000));
    // A button and its menu item must agree whichever of the two was pressed.
    for (qsizetype i = 0; i < modes.size(); ++i)
        QCOMPARE(child<QToolButton>(qPrintable(modes[i]))->isChecked(),
                 child<QAction>(qPrintable(actions[i]))->isChecked());

    QVERIFY(runAndWait());
    QCOMPARE(child<QLineEdit>("Text8")->text(), QStringLiteral("Finished"));
    QCOMPARE(readAll(path), after);

    // The states are copied out before the window goes, since the buttons are destroyed with it
    // and new ones take their place after openWindow().
    QList<bool> checked;
    for (const QString& m : modes)
        checked << child<QToolButton>(qPrintable(m))->isChecked();
    QVERIFY(window_->close());
    window_.reset();
    openWindow();
    for (qsizetype i = 0; i < modes.size(); ++i)
        QCOMPARE(child<QToolButton>(qPrintable(modes[i]))->isChecked(), checked[i]);
    QCOMPARE(child<QLabel>("ModesLabel")->text(), shown);
}

void MainWindowTest::preserveCaseNeedsTheCaseIgnored() {
    auto* button = child<QToolButton>("PreserveCase");
    auto* item = child<QAction>("actionPreserveCase");
    // Match Case is on at first.
    QVERIFY(!button->isEnabled());
    // The button and the menu item are separate widgets to the user, so both must be disabled, and
    // the tooltip must name the setting that blocks them.
    QVERIFY(!item->isEnabled());
    QVERIFY(button->toolTip().contains(QStringLiteral("Match Case")));
    typeSettings("foo", "bar", false, "99");
    QVERIFY(button->isEnabled());
    QVERIFY(item->isEnabled());
    // The click comes only after Match Case is off. It leaves the mode checked, which the second
    // half of the test relies on.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(child<QLabel>("ModesLabel")->text(), QStringLiteral("Searching: preserve case"));
    // Checked but not in effect once case must match again: the row says so
    // and the run replaces as typed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    // The outcome tells the settings apart. With case matched only "FOO" is replaced, giving "foo
    // bar". If preserve case still applied it would be "foo BAR", and if case were ignored the
    // first word would change too.
    QVERIFY(writeFile(path, "foo FOO"));
    addTarget(path);
    typeSettings("FOO", "bar", true, "99");
    QVERIFY(!button->isEnabled());
    // Turning Match Case on disables the button but does not uncheck it, so the choice is still
    // there when case is ignored again.
    QVERIFY(button->isChecked());
    QCOMPARE(child<QLabel>("ModesLabel")->text(), QStringLiteral("Searching plain text"));
    QVERIFY(runAndWait());
    QCOMPARE(readAll(path), QByteArray("foo bar"));
}

void MainWindowTest::targetCountShownAboveTheList() {
    auto* label = child<QLabel>("Label3");
    auto* list = child<TargetList>("List1");
    // The caption for an empty list has no number in it. The same text must return when the last
    // entries are removed, which the end of the test checks.
    const QString none = QStringLiteral("Find and replace in all these files, DblClick to remove.");
    QCOMPARE(shownText(label->text()), none);
    // One entry takes the singular "this 1 file", larger counts carry a thousands separator, and 0
    // goes back to the wording without a number. The 0 case stays last because the removal steps
    // after the loop count on an empty list.
    const struct {
        int entries;
        const char* caption;
    } cases[] = {
        {1, "Find and replace in this 1 file, DblClick to remove."},
        {2000, "Find and replace in all these 2,000 files, DblClick to remove."},
        {100000, "Find and replace in all these 100,000 files, DblClick to remove."},
        {0, "Find and replace in all these files, DblClick to remove."},
    };
    for (const auto& c : cases) {
        // Emptied in each round, so that the count is exactly c.entries and not a running total.
        // The paths name no existing files, since only their number matters here.
        list->clear();
        std::vector<QByteArray> paths;
        for (int i = 0; i < c.entries; ++i) paths.push_back("/nowhere/f" + QByteArray::number(i));
        list->addPaths(paths);
        // The caption fits; where the whole one would not, a shorter wording
        // shows and the tooltip holds the whole caption.
        const QString shown = shownText(label->text());
        // Measured with TextShowMnemonic so that an ampersand marking the mnemonic does not add to
        // the width, and compared with the contents rectangle, which leaves out the label's
        // margins.
        QVERIFY2(label->fontMetrics().size(Qt::TextShowMnemonic, label->text()).width() <=
                     label->contentsRect().width(),
                 qPrintable(shown));
        // A non-empty tooltip is allowed only when the caption was shortened. Where the whole
        // caption is visible, the tooltip must be empty.
        if (shown == QLatin1String(c.caption))
            QCOMPARE(label->toolTip(), QString());
        else
            QCOMPARE(label->toolTip(), QString::fromLatin1(c.caption));
        // A shortened wording may drop words but not the number. The empty list is excepted, as
        // its caption shows none.
        QVERIFY2(shown.contains(QLocale().toString(c.entries)) || c.entries == 0, qPrintable(shown));
    }
    // Removing entries updates the count too.
    list->addPaths({"/nowhere/a", "/nowhere/b", "/nowhere/c"});
    // Selects the middle one of the three rows just added, so removing it leaves two.
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    list->removeSelected();
    // Only the part " 2 files" is looked for, because the label may be showing a shorter wording.
    // The leading space keeps a number that merely ends in 2 from matching.
    QVERIFY2(shownText(label->text()).contains(QStringLiteral(" 2 files")), qPrintable(label->text()));
    QTest::mouseClick(child<QPushButton>("C"), Qt::LeftButton);
    QCOMPARE(shownText(label->text()), none);
}

void MainWindowTest::mnemonicsReachTheirControls() {
    // No two mnemonics of the window and its menu bar share a key: a shared
    // key reaches neither.
    QStringList keys;
    // Returns the character after the first ampersand in lower case: "&File" gives "f". Text
    // without an ampersand, or with one as its last character, gives an empty string, which is
    // dropped before counting.
    const auto mnemonic = [](const QString& text) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text.size() ? text.mid(at + 1, 1).toLower() : QString();
    };
    // Menus, labels and buttons answer to the same Alt keys, so they are collected into one list.
    // A new control with a mnemonic in the client area or the modes' row is covered without
    // changing the test.
    for (QAction* menu : child<QMenuBar>("menuBar")->actions()) keys << mnemonic(menu->text());
    for (QLabel* l : window_->clientArea()->findChildren<QLabel*>()) keys << mnemonic(l->text());
    for (QAbstractButton* b : window_->clientArea()->findChildren<QAbstractButton*>()) keys << mnemonic(b->text());
    for (QAbstractButton* b : window_->modesBar()->findChildren<QAbstractButton*>()) keys << mnemonic(b->text());
    keys.removeAll(QString());
    QStringList unique = keys;
    unique.removeDuplicates();
    // Removing duplicates shortens the list only if a letter occurs twice, so equal sizes mean the
    // letters are distinct.
    QCOMPARE(keys.size(), unique.size());

    // Alt+N stands at both ends on purpose. Find already has the focus at the start, so only the
    // last case shows that the key moves it there from another control. A label's mnemonic passes
    // the focus to its buddy field.
    const struct {
        Qt::Key key;
        const char* focus;
    } cases[] = {
        {Qt::Key_N, "Text1"}, {Qt::Key_R, "Text2"}, {Qt::Key_T, "Text7"}, {Qt::Key_D, "File1"},
        {Qt::Key_I, "List1"}, {Qt::Key_M, "Check1"}, {Qt::Key_N, "Text1"},
    };
    for (const auto& c : cases) {
        QTest::keyClick(QApplication::focusWidget(), c.key, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.focus));
    }
    // Alt+M also toggled "Match Case" (a short animated click); Alt+C clears the list.
    QVERIFY(QTest::qWaitFor([this] { return !child<QCheckBox>("Check1")->isChecked(); }, kWaitMs));
    // An entry is added first, so that a count of 0 afterwards shows that Alt+C cleared the list
    // and not that it was empty all along.
    addTarget(QStringLiteral("/etc/hostname"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([this] { return child<TargetList>("List1")->count() == 0; }, kWaitMs));

    // Alt+P starts a run, as the button does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    QVERIFY(writeFile(path, "old"));
    addTarget(path);
    // This also checks Match Case again, which Alt+M switched off above.
    typeSettings("old", "new", true, "99");
    // The spy is created before the key press so that it cannot miss the signal of a quick run.
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    // The count is looked at first because wait() only notices signals that arrive after it is
    // called. A run that had already finished would otherwise time out here.
    QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
    QCOMPARE(readAll(path), QByteArray("new"));
}

// Alt with a letter no control or menu has: the field keeps its text.
void MainWindowTest::altWithoutMnemonicTypesNothing() {
    // The three editable fields are tried in turn. Each one gets the focus and a known text, which
    // also puts the cursor at the end.
    for (const char* name : {"Text1", "Text2", "Text7"}) {
        auto* e = child<QLineEdit>(name);
        e->setFocus();
        e->setText(QStringLiteral("foo"));
        // The letter is sent as the event's text as well as its key, so a field that ignored the
        // Alt modifier would insert it. The key code is counted from Key_A: 'k' - 'a' is 10, which
        // gives Key_K.
        for (const char* key : {"k", "u", "j"})
            QTest::sendKeyEvent(QTest::Click, e, Qt::Key(Qt::Key_A + (key[0] - 'a')), QString::fromLatin1(key),
                                Qt::AltModifier);
        QCOMPARE(e->text(), QStringLiteral("foo"));
        // The focus must not move either, which it would if one of the letters were a mnemonic
        // after all.
        QCOMPARE(QApplication::focusWidget(), e);
        // Typing still types.
        QTest::keyClick(e, Qt::Key_X);
        // The cursor is behind "foo", so a plain X is appended. This shows the field was able to
        // take input and did not merely ignore everything.
        QCOMPARE(e->text(), QStringLiteral("foox"));
    }
}

void MainWindowTest::enterInAFieldDoesNotRun() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("keep.txt");
    QVERIFY(writeFile(path, "old"));
    addTarget(path);
    typeSettings("old", "new", true, "99");
    // The file, target and fields are ready for a real run, so an Enter that started one would be
    // noticed here or in the file.
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    // The buttons and lists are tried as well as the text fields. Command2 is the Close button, so
    // Enter on it must not close the window either, which isVisible() checks below.
    for (const char* name : {"Text1", "Text2", "Text7", "Check1", "Command2", "List1"}) {
        auto* w = child<QWidget>(name);
        w->setFocus();
        // Return on the main keyboard and Enter on the number pad are two different Qt keys, and
        // either could activate a default button.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(w, key);
            QVERIFY2(!window_->isRunning(), name);
        }
    }
    // Lets events queued by the key presses be handled, so that a run started late would still
    // show in the checks that follow.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(readAll(path), QByteArray("old"));
    QVERIFY(window_->isVisible());
    // In a dialog, a push button with autoDefault or default set reacts to Enter pressed in other
    // controls, so both properties must be off.
    QVERIFY(!child<QPushButton>("Command1")->autoDefault());
    QVERIFY(!child<QPushButton>("Command1")->isDefault());
}

void MainWindowTest::settingsSavedAndRestored() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    QVERIFY(writeFile(path, "alpha"));
    // The canonical path has symbolic links resolved, as the temporary directory may lie behind
    // one. It is encoded to bytes because the folder lists hold their paths as bytes.
    const QByteArray folder = QFile::encodeName(QDir(dir.path()).canonicalPath());
    QVERIFY(child<DirList>("Dir1")->setPath(folder));
    addTarget(path);
    typeSettings("alpha", "beta", false, "7");
    QVERIFY(runAndWait());
    // A second run with another find text but the same replacement. The find history must then
    // hold two entries, and the replacement history "beta" only once.
    typeSettings("gamma", "beta", false, "7");
    QVERIFY(runAndWait());
    typeSettings("delta", "", false, "7");  // typed, never run: kept as the field's text
    // The window moves at most 40 pixels right and 30 down from the corner of the usable screen
    // area, and less where the screen has less room to spare. It therefore stays on the screen and
    // can come back at exactly that position.
    const QRect avail = window_->screen()->availableGeometry();
    const QPoint moved = avail.topLeft() + QPoint(std::min(40, avail.width() - window_->width()),
                                                  std::min(30, avail.height() - window_->height()));
    window_->move(moved);
    QVERIFY(window_->close());
    window_.reset();

    // Confirms that the settings went into the directory set up for the test and not into the
    // configuration of the user who runs it.
    const QString file = UserSettings().fileName();
    QVERIFY2(file.startsWith(settings_->path()) && file.endsWith(QStringLiteral("/tressel/tressel.conf")),
             qPrintable(file));
    QVERIFY(QFileInfo::exists(file));

    openWindow();
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("delta"));
    QCOMPARE(child<QLineEdit>("Text2")->text(), QString());
    QVERIFY(!child<QCheckBox>("Check1")->isChecked());
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("7"));
    // Only Dir1 was given the folder before closing. The file list must follow it on opening as it
    // does while the window is in use.
    QCOMPARE(child<DirList>("Dir1")->path(), folder);
    QCOMPARE(child<FileList>("File1")->path(), folder);
    QCOMPARE(window_->pos(), moved);
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>("Text1"));
    // Reads the history through the field's completer, whose model is a QStringListModel with the
    // newest entry first.
    const auto history = [this](const char* field) {
        return qobject_cast<QStringListModel*>(child<QLineEdit>(field)->completer()->model())->stringList();
    };
    // "delta" is missing because history is written by runs: it was restored as the field's text
    // above but was never searched for.
    QCOMPARE(history("Text1"), (QStringList{"gamma", "alpha"}));
    QCOMPARE(history("Text2"), QStringList{"beta"});
    // The list itself is not kept.
    QCOMPARE(child<TargetList>("List1")->count(), 0);

    // A remembered folder that is gone: the window opens where it would
    // without settings, and says nothing.
    window_.reset();
    // The folder is deleted while no window is open, so the next one finds out only when it
    // starts.
    dir.remove();
    openWindow();
    std::error_code ec;
    QCOMPARE(child<DirList>("Dir1")->path(), QByteArray::fromStdString(std::filesystem::current_path(ec).native()));
    QVERIFY(!openMessageBox());
}

void MainWindowTest::encodingForFilesWithoutAMark() {
    auto* menu = child<QMenu>("menuEncoding");
    QCOMPARE(menu->menuAction()->text(), QStringLiteral("&Encoding for Files Without a Mark"));
    QVERIFY(child<QMenu>("searchMenu")->actions().contains(menu->menuAction()));
    // Captures menu by reference because the pointer is replaced each time the window is reopened.
    // It returns a list, not one name, so that no checked item, or two at once, fails the
    // comparison.
    const auto checked = [&menu] {
        QStringList names;
        for (QAction* a : menu->actions())
            if (a->isChecked())
                names << a->text();
        return names;
    };
    QStringList offered;
    for (QAction* a : menu->actions()) {
        QVERIFY(a->isCheckable());
        offered << a->text();
    }
    QVERIFY(offered.contains(QStringLiteral("windows-1252")) && offered.contains(QStringLiteral("KOI8-R")));
    QCOMPARE(checked(), QStringList{"UTF-8"});

    // Chosen for the file without a mark; the file with one keeps its own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString koi8 = dir.filePath("koi8.txt");
    const QString wide = dir.filePath("wide.txt");
    // Nothing in these bytes says which encoding they use, so the run depends on the menu's choice
    // to find the text.
    QVERIFY(writeFile(koi8, QByteArray("\xCB\xCF\xD4 \xEB\xEF\xF4\n")));
    // FF FE at the front is the UTF-16 little-endian byte order mark. The same Cyrillic search
    // must match here although another encoding is chosen in the menu.
    QVERIFY(writeFile(wide, QByteArray("\xFF\xFE\x3A\x04\x3E\x04\x42\x04", 8)));
    addTarget(koi8);
    addTarget(wide);
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("KOI8-R"))
            a->trigger();
    QCOMPARE(checked(), QStringList{"KOI8-R"});
    // Case is ignored, so both words in the first file match although their bytes differ.
    typeSettings(QString::fromUtf8("кот"), QString::fromUtf8("пёс"), false, "99");
    QVERIFY(runAndWait());
    // Both words are now the same three bytes: the replacement was written back in the encoding
    // the file was read in, not in UTF-8.
    QCOMPARE(readAll(koi8), QByteArray("\xD0\xA3\xD3 \xD0\xA3\xD3\n"));
    // The mark is still at the front, once, and the text after it is still two bytes per
    // character.
    QCOMPARE(readAll(wide), QByteArray("\xFF\xFE\x3F\x04\x51\x04\x41\x04", 8));
    child<QAction>("actionLastRunResults")->trigger();
    QVERIFY(QTest::qWaitFor([this] { return shownResults() != nullptr; }, 5000));
    const ResultsModel* model = window_->resultsWindow()->model();
    QCOMPARE(model->headerData(ResultsModel::EncodingColumn, Qt::Horizontal).toString(), QStringLiteral("Encoding"));
    // Rows 0 and 1 are the files in the order they were added to the list, the unmarked one first.
    QCOMPARE(model->index(0, ResultsModel::EncodingColumn).data().toString(), QStringLiteral("KOI8-R"));
    QCOMPARE(model->index(1, ResultsModel::EncodingColumn).data().toString(), QStringLiteral("UTF-16LE with BOM"));
    window_->resultsWindow()->close();

    // Remembered from one start to the next.
    QVERIFY(window_->close());
    window_.reset();
    openWindow();
    // The old pointer died with the old window, so the menu is looked up again before checked()
    // uses it.
    menu = child<QMenu>("menuEncoding");
    QCOMPARE(checked(), QStringList{"KOI8-R"});

    // A name written into the settings by hand: another spelling of an
    // offered encoding checks that one, another known encoding is added, and
    // an unknown one leaves UTF-8.
    const struct {
        const char* saved;
        const char* shown;
    } hand[] = {{"cp1251", "windows-1251"}, {"windows-1253", "windows-1253"}, {"no-such-encoding", "UTF-8"}};
    for (const auto& h : hand) {
        // The window goes before the setting is written, so that nothing it saves on its way out
        // can replace the value under test.
        window_.reset();
        UserSettings().setEncoding(QString::fromLatin1(h.saved));
        openWindow();
        menu = child<QMenu>("menuEncoding");
        QCOMPARE(checked(), QStringList{QString::fromLatin1(h.shown)});
    }
}

// Remembered settings the window cannot use are said in the status when it
// opens; usable ones say nothing.
void MainWindowTest::unusableSettingsAreSaid() {
    // A first start has no remembered settings, so there is nothing to complain about.
    QCOMPARE(window_->fullStatus(), QString());
    // "a(" appears twice because it is a broken pattern only as a regular expression: as plain
    // text it must pass in silence. The last case has two unusable settings, and the one status
    // must name both.
    const struct {
        const char* encoding;
        const char* find;
        bool regex;
        QStringList said;  // parts of the status; empty: none
    } cases[] = {
        {"UTF-8", "a(", false, {}},
        {"no-such-encoding", "", false, {"no-such-encoding", "UTF-8"}},
        {"UTF-8", "a(", true, {"a("}},
        {"bogus", "[x", true, {"bogus", "[x"}},
    };
    for (const auto& c : cases) {
        window_.reset();
        {
            // The settings object is synced and gone before openWindow(), so the new window starts
            // from values that have been written.
            UserSettings settings;
            settings.setEncoding(QString::fromLatin1(c.encoding));
            settings.setFindText(QString::fromLatin1(c.find));
            settings.setRegex(c.regex);
            settings.sync();
        }
        openWindow();
        const QString status = window_->fullStatus();
        // Compares silence with silence, so it fails both for a needless message and for a missing
        // one. The parts are then looked for one by one, which leaves the wording free.
        QVERIFY2(c.said.isEmpty() == status.isEmpty(), qPrintable(status));
        for (const QString& part : c.said)
            QVERIFY2(status.contains(part), qPrintable(status));
        // The remembered settings themselves are kept as they were.
        QCOMPARE(child<QLineEdit>("Text1")->text(), QString::fromLatin1(c.find));
        QCOMPARE(child<QAction>("actionRegularExpression")->isChecked(), c.regex);
    }
}

// Search → Regular Expression Engine: RE2 at first, which refuses a
// lookbehind; PCRE2 runs it, and is remembered.
void MainWindowTest::regexEngineIsChosenAndRemembered() {
    auto* menu = child<QMenu>("menuRegexEngine");
    QVERIFY(child<QMenu>("searchMenu")->actions().contains(menu->menuAction()));
    auto* re2 = child<QAction>("actionEngineRe2");
    auto* pcre2 = child<QAction>("actionEnginePcre2");
    QVERIFY(re2->isCheckable() && pcre2->isCheckable());
    // Exactly one engine is checked. The same is tested the other way round after PCRE2 is chosen.
    QVERIFY(re2->isChecked() && !pcre2->isChecked());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    QVERIFY(writeFile(path, QByteArray("cat cot")));
    addTarget(path);
    // "(?<=c)a" matches an "a" only when a "c" stands before it. In "cat cot" that is the second
    // letter alone, so a successful run gives "cot cot".
    typeSettings(QStringLiteral("(?<=c)a"), QStringLiteral("o"), true, "99");
    child<QAction>("actionRegularExpression")->trigger();
    // The button is clicked directly because what is waited for is a message box, not a finished
    // run.
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    // The message must name the construct that was refused and the engine that accepts it, so the
    // user knows what to change.
    QVERIFY2(box->text().contains(QStringLiteral("lookbehind")) && box->text().contains(QStringLiteral("PCRE2")),
             qPrintable(box->text()));
    box->accept();
    // The next run starts only once the box is gone. The refused run must have left the file as it
    // was.
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    QCOMPARE(readAll(path), QByteArray("cat cot"));
    pcre2->trigger();
    QVERIFY(pcre2->isChecked() && !re2->isChecked());
    QVERIFY(runAndWait());
    QCOMPARE(readAll(path), QByteArray("cot cot"));

    QVERIFY(window_->close());
    window_.reset();
    openWindow();
    QVERIFY(child<QAction>("actionEnginePcre2")->isChecked());
    QVERIFY(!child<QAction>("actionEngineRe2")->isChecked());
}

// Automatic is on at the first start; a saved 8-bit encoding from before
// keeps meaning that encoding alone.
void MainWindowTest::automaticEncodingKeepsSavedChoices() {
    // This item sits directly in the Search menu and is separate from the list of encodings, so
    // choosing an encoding must not switch it off.
    auto* automatic = child<QAction>("actionEncodingAutomatic");
    QVERIFY(child<QMenu>("searchMenu")->actions().contains(automatic));
    QVERIFY(automatic->isCheckable() && automatic->isChecked());

    // With windows-1252 chosen, a UTF-8 file is read as UTF-8.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString utf8 = dir.filePath("utf8.txt");
    const QString latin = dir.filePath("latin.txt");
    // The same word in two encodings: the last letter is C3 A9 in UTF-8 and E9 in windows-1252. A
    // lone E9 is not valid UTF-8, so the bytes themselves can tell the files apart.
    QVERIFY(writeFile(utf8, QByteArray("caf\xC3\xA9")));
    QVERIFY(writeFile(latin, QByteArray("caf\xE9")));
    addTarget(utf8);
    addTarget(latin);
    for (QAction* a : child<QMenu>("menuEncoding")->actions())
        if (a->text() == QStringLiteral("windows-1252"))
            a->trigger();
    typeSettings(QString::fromUtf8("caf\u00E9"), QStringLiteral("tea"), true, "99");
    QVERIFY(runAndWait());
    // The whole content became "tea", so the accented letter was matched as one character. Read as
    // windows-1252, the two bytes C3 A9 would have been two characters and the search would have
    // failed.
    QCOMPARE(readAll(utf8), QByteArray("tea"));
    QCOMPARE(readAll(latin), QByteArray("tea"));
    QVERIFY(window_->close());
    window_.reset();
    openWindow();
    QVERIFY(child<QAction>("actionEncodingAutomatic")->isChecked());

    // Saved before the choice existed: off.
    window_.reset();
    {
        // Edits the settings file directly, since the state needed is a key that is absent, not
        // one set to false. The object's destructor writes the changes, so the block must end
        // before the window opens.
        QSettings saved(UserSettings().fileName(), QSettings::IniFormat);
        saved.setValue(QStringLiteral("options/encoding"), QStringLiteral("windows-1252"));
        saved.remove(QStringLiteral("options/encodingAutomatic"));
    }
    openWindow();
    // A missing key thus has two meanings: on when no encoding was saved either, as at the first
    // start, and off when one was.
    QVERIFY(!child<QAction>("actionEncodingAutomatic")->isChecked());
}

void MainWindowTest::historyKeepsTheLatestTen() {
    UserSettings settings;
    QCOMPARE(settings.findHistory(), QStringList());
    // Twelve entries go in and ten may stay, so 1 and 2 drop out and the list reads from 12 down
    // to 3, newest first.
    for (int i = 1; i <= 12; ++i) settings.rememberFind(QString::number(i));
    QStringList expected;
    for (int i = 12; i >= 3; --i) expected << QString::number(i);
    QCOMPARE(settings.findHistory(), expected);
    settings.rememberFind(QStringLiteral("7"));  // again: to the front, not twice
    settings.rememberFind(QString());           // empty: not kept
    // The expected list becomes 7, 12, 11, 10, 9, 8, 6, 5, 4, 3. It still has ten entries, so
    // repeating a text pushes no other out.
    expected.removeAll(QStringLiteral("7"));
    expected.prepend(QStringLiteral("7"));
    QCOMPARE(settings.findHistory(), expected);
    // The find and replacement histories are kept apart: nothing remembered for one appears in the
    // other.
    QCOMPARE(settings.replacementHistory(), QStringList());
    // Add Folder's patterns.
    settings.setIncludePatterns(QStringLiteral("*.txt *.md"));
    settings.setExcludePatterns(QStringLiteral("*.bak"));
    // The three Add Folder options are off until set. Only one of them is switched on below, so a
    // mix-up between their keys would show.
    QVERIFY(!settings.addFolderTakesHidden() && !settings.addFolderTakesBinary() &&
            !settings.addFolderTakesGitIgnored());
    settings.setAddFolderTakesBinary(true);
    settings.sync();
    // A second object has to return the same values, which shows they were stored and not merely
    // held in the first one.
    UserSettings again;
    QVERIFY(!again.addFolderTakesHidden() && again.addFolderTakesBinary() && !again.addFolderTakesGitIgnored());
    QCOMPARE(again.includePatterns(), QStringLiteral("*.txt *.md"));
    QCOMPARE(again.excludePatterns(), QStringLiteral("*.bak"));
    QCOMPARE(again.findHistory(), expected);
}

void MainWindowTest::typingOffersTheHistory() {
    // The window from init() opened with an empty history, so it is dropped, and another is opened
    // once the entries exist.
    window_.reset();
    {
        UserSettings settings;
        for (const char* text : {"apple", "banana", "apricot"}) settings.rememberFind(QString::fromLatin1(text));
    }
    openWindow();
    auto* find = child<QLineEdit>("Text1");
    QCompleter* completer = find->completer();
    QVERIFY(completer != nullptr);
    // Typed key by key, because a completer reacts to editing by the user and not to setText().
    QTest::keyClicks(find, QStringLiteral("ap"));
    QVERIFY(QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, kWaitMs));
    QStringList offered;
    for (int i = 0; i < completer->completionModel()->rowCount(); ++i)
        offered << completer->completionModel()->index(i, 0).data().toString();
    // Matches by prefix with the latest first: "apricot" was remembered after "apple", and
    // "banana" does not begin with "ap".
    QCOMPARE(offered, (QStringList{"apricot", "apple"}));
    // Sent to the popup and not to the field, because an open popup takes the keyboard.
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    // Down in the empty field opens the whole history.
    QTest::keyClick(find, Qt::Key_A, Qt::ControlModifier);
    // Deletes the text that Ctrl+A has just selected, which leaves the field empty.
    QTest::keyClick(find, Qt::Key_Delete);
    // Waits for the popup to be hidden, since otherwise the check after the Down key could be
    // satisfied by the old one.
    QVERIFY(QTest::qWaitFor([completer] { return !completer->popup()->isVisible(); }, kWaitMs));
    QTest::keyClick(find, Qt::Key_Down);
    QVERIFY(QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, kWaitMs));
    // With no text there is no prefix to filter by, so "banana" is offered too.
    QCOMPARE(completer->completionModel()->rowCount(), 3);
}

void MainWindowTest::unwritableSettingsAreReported() {
    // Under a regular file no directory can be made, not even by root.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("file"), "x"));
    // User settings are redirected to a place that cannot exist: "file" is a regular file, so
    // "file/config" cannot be created below it. The setting applies to the whole process and has
    // to be put back.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("file/config"));
    // Starts as true so that the test fails unless sync() really reports a failure.
    bool saved = true;
    {
        UserSettings settings;
        settings.setFindText(QStringLiteral("lost"));
        // Announced before sync() is called. Qt Test then keeps the warning out of the log, and
        // fails the test if it does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings could not be saved to .*file/config"));
        saved = settings.sync();
    }
    // Restored before the result is checked, because a failing QVERIFY returns at once and would
    // leave later tests with the unusable path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    QVERIFY(!saved);
}

void MainWindowTest::initialState() {
    QCOMPARE(window_->objectName(), QStringLiteral("findRfrm"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Tressel"));
    // A window with a close box but without minimize and maximize buttons.
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // Never smaller than the layout; larger is allowed (the lists grow).
    QCOMPARE(window_->minimumSize(), window_->size());
    // Only the minimum is bound to the opening size. A maximum equal to it would stop the lists
    // from growing with the window.
    QVERIFY(window_->maximumWidth() > window_->width() && window_->maximumHeight() > window_->height());
    const QList<QSize> iconSizes = window_->windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(16, 16)));
    QVERIFY(iconSizes.contains(QSize(32, 32)));

    QCOMPARE(child<QLineEdit>("Text1")->text(), QString());
    QCOMPARE(child<QLineEdit>("Text2")->text(), QString());
    QVERIFY(child<QCheckBox>("Check1")->isChecked());
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("99"));
    QCOMPARE(child<TargetList>("List1")->count(), 0);
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>("Text1"));

    // A label with a field must be its buddy, since that is what carries a mnemonic to the field.
    // nullptr marks labels that belong to no single field.
    const struct {
        const char* label;
        const char* field;
        const char* text;
    } captions[] = {
        {"Label1", "Text1", "Find"},
        {"Label2", "Text2", "Replace "},
        {"Label5", "Text7", "Find and Replace the first"},
        {"Label7", "Text8", "Status:"},
        {"Label6", nullptr, "matching items in each file."},
        {"Label8", nullptr, "Use this program to find and replace text in multiple files."},
        {"Label4", nullptr, "DoubleClick to add to list"},
        {"Label3", nullptr, "Find and replace in all these files, DblClick to remove."},
    };
    for (const auto& c : captions) {
        auto* label = child<QLabel>(c.label);
        QCOMPARE(shownText(label->text()), QString::fromLatin1(c.text));
        if (c.field) {
            QCOMPARE(label->buddy(), child<QWidget>(c.field));
            // Only the presence of a name is checked here. The names themselves are compared in
            // everyWindowAndControlIsNamed.
            QVERIFY(!child<QWidget>(c.field)->accessibleName().isEmpty());
        }
    }
    const struct {
        const char* button;
        const char* text;
    } buttons[] = {{"Command1", "Find and Replace"}, {"C", "Clear"}, {"Command2", "Close"}, {"Command3", "About"}};
    for (const auto& b : buttons)
        QCOMPARE(shownText(child<QPushButton>(b.button)->text()), QString::fromLatin1(b.text));
    QCOMPARE(shownText(child<QCheckBox>("Check1")->text()), QStringLiteral("Match Case"));
    QCOMPARE(child<QFrame>("Line1")->frameShape(), QFrame::VLine);

    // The status line: empty, grey, never focused or typed into.
    auto* status = child<QLineEdit>("Text8");
    QCOMPARE(status->text(), QString());
    QVERIFY(!status->isEnabled());
    QCOMPARE(status->focusPolicy(), Qt::NoFocus);
    // The line is drawn into an image and its middle pixel read. The line is empty at this point,
    // so the pixel shows the background and not part of a letter.
    const QImage face = status->grab().toImage();
    QCOMPARE(QColor(face.pixel(face.width() / 2, face.height() / 2)), QColor(192, 192, 192));
    // Asking for the focus and sending keys straight to the line must both leave it unchanged, not
    // only clicks and Tab.
    status->setFocus();
    QVERIFY(!status->hasFocus());
    QTest::keyClicks(status, QStringLiteral("typed"));
    QCOMPARE(status->text(), QString());
}

void MainWindowTest::tabOrder() {
    // Records the focus at the start and after each of twelve key presses, so thirteen names in
    // all, the last being the starting field again if the ring closes. Each key goes to the widget
    // that received the focus from the one before.
    const auto walk = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QStringList seen{QApplication::focusWidget()->objectName()};
        for (qsizetype i = 0; i < kTabOrder.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            seen << QApplication::focusWidget()->objectName();
        }
        return seen;
    };
    QCOMPARE(walk(Qt::Key_Tab, Qt::NoModifier), kTabOrder + QStringList{"Text1"});
    // Starts from Text1, where the forward walk ended, so the two walks must stay in this order.
    const QStringList backward = walk(Qt::Key_Backtab, Qt::ShiftModifier);
    QStringList reversed(kTabOrder.rbegin(), kTabOrder.rend());
    QCOMPARE(backward, QStringList{"Text1"} + reversed);
}

void MainWindowTest::browserIsWired() {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).native();
    // Without saved settings the browser opens in the working directory of the process, and the
    // folder list and file list agree on it.
    QCOMPARE(child<DirList>("Dir1")->path(), QByteArray::fromStdString(cwd));
    QCOMPARE(child<FileList>("File1")->path(), QByteArray::fromStdString(cwd));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("a.txt"), "a"));
    const QByteArray dirBytes = QFile::encodeName(QDir(dir.path()).canonicalPath());
    // Only the folder list is told about the new folder. The file list must follow through the
    // connection between them.
    QVERIFY(child<DirList>("Dir1")->setPath(dirBytes));
    QCOMPARE(child<FileList>("File1")->path(), dirBytes);

    const QByteArray file = dirBytes + "/a.txt";
    // The signal is emitted directly in place of a double click, so this tests the wiring to the
    // target list and not the mouse handling of the file list.
    emit child<FileList>("File1")->filesActivated({file});
    QCOMPARE(child<TargetList>("List1")->paths(), std::vector<std::string>{file.toStdString()});
    QTest::mouseClick(child<QPushButton>("C"), Qt::LeftButton);
    QCOMPARE(child<TargetList>("List1")->count(), 0);
}

void MainWindowTest::aboutOpensTheCreditBox() {
    QString title;
    // The closing step must be queued before the click, which does not return while the box is
    // open.
    QTimer::singleShot(0, this, [&title] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            title = box->windowTitle();
            box->close();
        }
    });
    QTest::mouseClick(child<QPushButton>("Command3"), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Tressel"));
    // Once the click returns the box must be gone, so that it does not block input to the window.
    QVERIFY(!QApplication::activeModalWidget());
}

void MainWindowTest::closeEndsTheEventLoop_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Close button") << true;
    QTest::newRow("close box") << false;
}

void MainWindowTest::closeEndsTheEventLoop() {
    QFETCH(bool, byButton);
    // Queued before exec(), so that the window is closed from inside the running loop and the loop
    // has to end because of it.
    QTimer::singleShot(0, this, [this, byButton] {
        if (byButton)
            QTest::mouseClick(child<QPushButton>("Command2"), Qt::LeftButton);
        else
            window_->windowHandle()->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Turns a loop that does not end into an ordinary failure: exit code 99 instead of a test that
    // hangs. Closing the last window ends the loop with 0.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(kWaitMs);
    const int code = QApplication::exec();
    watchdog.stop();
    QCOMPARE(code, 0);
    QVERIFY(!window_->isVisible());
}

// A remembered find text is replaced by typing, also after a click into it.
void MainWindowTest::restoredTextIsSelectedByTheFirstClick() {
    // No run is made: closing alone has to keep the texts of both fields.
    typeSettings("cat", "dog", true, "99");
    QVERIFY(window_->close());
    window_.reset();
    openWindow();
    auto* find = child<QLineEdit>("Text1");
    auto* replace = child<QLineEdit>("Text2");
    QCOMPARE(find->text(), QStringLiteral("cat"));
    // A point 4 pixels inside the right edge, well past a short text like "cat". An ordinary click
    // there would just put the cursor at the end.
    const QPoint end(find->width() - 4, find->height() / 2);
    QTest::mouseClick(find, Qt::LeftButton, Qt::NoModifier, end);
    QCOMPARE(find->selectedText(), QStringLiteral("cat"));
    // Typing over the selection gives "cat" again. If the first click had only placed the cursor,
    // the result would be "catcat".
    QTest::keyClicks(find, QStringLiteral("cat"));
    QCOMPARE(find->text(), QStringLiteral("cat"));
    // Only the first click: later ones place the cursor as usual.
    QTest::mouseClick(find, Qt::LeftButton, Qt::NoModifier, end);
    QVERIFY(!find->hasSelectedText());
    // The replacement field by mouse too, on its own first click.
    QTest::mouseClick(replace, Qt::LeftButton, Qt::NoModifier, QPoint(replace->width() - 4, replace->height() / 2));
    // The clicks into the find field must not use up the first click of this one.
    QCOMPARE(replace->selectedText(), QStringLiteral("dog"));
}

void MainWindowTest::namesThatAreNotPlainText_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    // The line break is shown as a backslash and "n", and the quotes mark the name as escaped.
    QTest::newRow("newline") << QByteArray("new\nline.txt") << QStringLiteral("\"new\\nline.txt\"");
    // The byte E9 alone is not valid UTF-8, so it is written as its octal value: 3*64 + 5*8 + 1 is
    // 233, which is E9.
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << QStringLiteral("\"caf\\351.txt\"");
    // The counterpart: a valid UTF-8 name with an accented letter is plain text and stays without
    // quotes or escapes.
    QTest::newRow("plain UTF-8") << QByteArray("caf\xc3\xa9.txt") << QString::fromUtf8("caf\xc3\xa9.txt");
}

// A name that is not plain text shows and copies in a form that names that
// one file: escaped, on one line, never U+FFFD.
void MainWindowTest::namesThatAreNotPlainText() {
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray folder = QFile::encodeName(QDir(dir.path()).canonicalPath());
    const QByteArray path = folder + '/' + name;
    {
        // QFile cannot name every byte string; written through the bytes.
        FILE* out = std::fopen(path.constData(), "wb");
        QVERIFY(out != nullptr);
        QVERIFY(std::fputs("old\n", out) >= 0);
        QVERIFY(std::fclose(out) == 0);
    }
    auto* list = child<TargetList>("List1");
    list->addPath(path);
    const QModelIndex row = list->model()->index(0, 0);
    const QString display = row.data(Qt::DisplayRole).toString();
    const QString shownPath = QFile::decodeName(folder) + QLatin1Char('/') + shown;
    // The quotes go around the whole path, not the name alone. The opening quote moves in front of
    // the folder, and mid(1) drops the one that shown starts with.
    if (shown.startsWith(QLatin1Char('"')))
        QCOMPARE(display, QStringLiteral("\"%1/%2").arg(QFile::decodeName(folder), shown.mid(1)));
    else
        QCOMPARE(display, shownPath);
    // The row keeps the exact bytes apart from the text it displays. The escaped form could not be
    // used to open the file.
    QCOMPARE(row.data(Qt::UserRole).toByteArray(), path);

    typeSettings("old", "new", true, "99");
    QVERIFY(runAndWait());
    std::string after;
    {
        FILE* in = std::fopen(path.constData(), "rb");
        QVERIFY(in != nullptr);
        char buffer[64] = {};
        // Takes just the number of bytes that were read. The file holds one short line, so 64
        // bytes are enough.
        after.assign(buffer, std::fread(buffer, 1, sizeof buffer, in));
        std::fclose(in);
    }
    // The run has found and rewritten the file by its real name, whatever form is displayed.
    QVERIFY2(after.starts_with("new"), after.c_str());
    window_->findChild<QAction*>(QStringLiteral("actionLastRunResults"))->trigger();
    QVERIFY(QTest::qWaitFor([this] { return shownResults() != nullptr; }, 10000));
    // Emptied first, so that text left from earlier cannot pass for what the button copies.
    QApplication::clipboard()->clear();
    QTest::mouseClick(shownResults()->findChild<QPushButton*>(QStringLiteral("copyButton")), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY(!copied.contains(QChar(0xFFFD)));
    // Splitting at line breaks and looking for a whole line shows that a name with a newline in it
    // still takes up a single line.
    const QStringList lines = copied.split(QLatin1Char('\n'));
    const QString entry = shown.startsWith(QLatin1Char('"'))
                              ? QStringLiteral("\"%1/%2").arg(QFile::decodeName(folder), shown.mid(1))
                              : shownPath;
    QVERIFY2(lines.contains(entry + QStringLiteral(": 1 replacement")), qPrintable(copied));
    // The results table shows the same form.
    QCOMPARE(shownResults()->model()->rows().front().path, entry);
    QCOMPARE(::unlink(path.constData()), 0);  // QTemporaryDir cannot name every byte string
}

// Every window says it is a window or a dialog, and every control a screen
// reader lands on has a name and its own role.
void MainWindowTest::everyWindowAndControlIsNamed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("one.txt");
    QVERIFY(writeFile(file, "old"));
    addTarget(file);
    typeSettings("old", "new", true, "99");
    // The run comes first so that the results and the undo history have something to list. The
    // table needs a first cell further down.
    QVERIFY(runAndWait());
    window_->findChild<QAction*>(QStringLiteral("actionLastRunResults"))->trigger();
    window_->findChild<QAction*>(QStringLiteral("actionUndoHistory"))->trigger();
    window_->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
    QVERIFY(window_->previewWindow() && window_->resultsWindow() && window_->undoHistoryWindow());
    // The controls are examined only after the preview has finished, so that they do not change
    // during the checks.
    QVERIFY(QTest::qWaitFor([this] { return !window_->previewWindow()->isPreviewing(); }, 20000));
    auto* addFolder = new AddFolderDialog(child<TargetList>("List1"), window_.get());
    // Close deletes the dialog, which is why it is created with new and closed at the end. It
    // stays open until then because windows points to it.
    addFolder->setAttribute(Qt::WA_DeleteOnClose);
    addFolder->show();

    // The cases below refer to these windows by index, so the order must not change without them.
    QWidget* const windows[] = {window_.get(), window_->previewWindow(), window_->resultsWindow(),
                                window_->undoHistoryWindow(), addFolder};
    const struct {
        QWidget* window;
        const char* object;  // nullptr: the window itself
        QAccessible::Role role;
        const char* name;  // nullptr: any name but none
    } cases[] = {
        {windows[0], nullptr, QAccessible::Window, "Tressel"},
        {windows[1], nullptr, QAccessible::Window, "Preview – Tressel"},
        {windows[2], nullptr, QAccessible::Window, "Last Run Results – Tressel"},
        {windows[3], nullptr, QAccessible::Window, "Undo History – Tressel"},
        {windows[4], nullptr, QAccessible::Dialog, "Add Folder – Tressel"},
        {windows[0], "Text1", QAccessible::EditableText, "Find"},
        {windows[0], "Text2", QAccessible::EditableText, "Replace"},
        {windows[0], "Text7", QAccessible::EditableText, "Find and Replace the first"},
        {windows[0], "Text8", QAccessible::EditableText, "Status"},
        {windows[0], "List1", QAccessible::List, "Files to process"},
        {windows[0], "File1", QAccessible::List, "Files"},
        {windows[0], "Dir1", QAccessible::List, "Directories"},
        // Named by what it is, not by its current item (the drive's root).
        {windows[0], "Drive1", QAccessible::ComboBox, "Drive"},
        {windows[0], "Label2", QAccessible::StaticText, "Replace"},
        {windows[0], "Line1", QAccessible::Separator, "Divider"},
        {windows[0], "modesBar", QAccessible::Client, "Search modes"},
        {windows[0], "menuBar", QAccessible::MenuBar, "Menu bar"},
        {windows[0], "Command1", QAccessible::Button, "Find and Replace"},
        {windows[0], "Check1", QAccessible::CheckBox, "Match Case"},
        {windows[1], "previewProgress", QAccessible::ProgressBar, "Preview progress"},
        {windows[1], "previewFiles", QAccessible::Tree, "Files"},
        {windows[1], "previewMatches", QAccessible::Tree, "Changes in the selected file"},
        {windows[1], "replaceChecked", QAccessible::Button, "Replace Checked"},
        {windows[2], "resultsView", QAccessible::Table, "Files and their outcomes"},
        {windows[2], "copyButton", QAccessible::Button, "Copy"},
        {windows[3], "historyList", QAccessible::Tree, "Runs that can be undone"},
        {windows[3], "undoRunButton", QAccessible::Button, "Undo Run"},
    };
    for (const auto& c : cases) {
        // Looks for a QObject of any class by its name, since the role is what the case is about.
        // Without a name the window itself is examined.
        QObject* o = c.object ? c.window->findChild<QObject*>(QString::fromLatin1(c.object)) : c.window;
        QVERIFY2(o, c.object);
        const auto [role, name] = accessibleOf(o);
        // Put together in advance so that a failing case reports the window, the control and what
        // was actually found.
        const QString what = QStringLiteral("%1/%2: role %3, name \"%4\"")
                                 .arg(c.window->objectName(), QString::fromLatin1(c.object ? c.object : ""))
                                 .arg(role).arg(name);
        QVERIFY2(role == c.role, qPrintable(what));
        // A case that gives no name accepts any non-empty one.
        QVERIFY2(c.name ? name == QString::fromUtf8(c.name) : !name.isEmpty(), qPrintable(what));
    }
    // The splitter's handle, and everything that takes the focus, is named.
    auto* splitter = window_->previewWindow()->findChild<QSplitter*>(QStringLiteral("previewSplitter"));
    // Handle 1 is the one between the first and second pane. Handle 0 of a QSplitter is never
    // visible.
    QVERIFY(!accessibleOf(splitter->handle(1)).second.isEmpty());
    QCOMPARE(accessibleOf(splitter->handle(1)).first, QAccessible::Separator);
    // The results table's corner button, a message box's icon.
    auto* corner = window_->resultsWindow()->findChild<QTableView*>("resultsView")->findChild<QAbstractButton*>();
    QVERIFY(corner != nullptr);
    QCOMPARE(accessibleOf(corner).second, QStringLiteral("Select all"));
    // As a screen reader reaches it: the table's first child, which Qt
    // itself leaves a nameless pane; the cells still lead back to the table.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(corner->parent());
    QVERIFY(table != nullptr && table->tableInterface() != nullptr);
    QCOMPARE(table->role(), QAccessible::Table);
    QAccessibleInterface* cornerCell = table->child(0);
    QVERIFY(cornerCell != nullptr);
    QCOMPARE(cornerCell->text(QAccessible::Name), QStringLiteral("Select all"));
    QCOMPARE(cornerCell->role(), QAccessible::Button);
    QCOMPARE(cornerCell->parent(), table);
    QCOMPARE(table->indexOfChild(cornerCell), 0);
    // The corner button takes index 0 among the table's children, so the first data cell must come
    // after it. Going from the cell to its index and back has to return the same cell, or a reader
    // would land on the wrong one.
    QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 0);
    QVERIFY(cell != nullptr);
    QCOMPARE(cell->parent(), table);
    QCOMPARE(table->child(table->indexOfChild(cell)), cell);
    QVERIFY(!cell->text(QAccessible::Name).isEmpty());
    {
        // Shown with show() and not exec(), so the test keeps control while the box is open.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Tressel"), QStringLiteral("text"), QMessageBox::Ok);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box, kWaitMs));
        // This is the object name Qt itself gives the icon label. The picture has no text of its
        // own, so its name has to state the kind of message.
        QCOMPARE(accessibleOf(box.findChild<QLabel*>("qt_msgboxex_icon_label")).second, QStringLiteral("Warning"));
    }
    // The drive chooser's choice is its value.
    auto* drive = child<QComboBox>("Drive1");
    QCOMPARE(QAccessible::queryAccessibleInterface(drive)->text(QAccessible::Value), drive->currentText());
    for (QWidget* w : windows) {
        for (QWidget* c : w->findChildren<QWidget*>()) {
            // Left out are widgets that are hidden within their window, that take no focus, or
            // that are scroll bars, and also the direct children of item views, which the view
            // stands for. What remains is checked even if no case above mentions it.
            if (!c->isVisibleTo(w) || c->focusPolicy() == Qt::NoFocus || qobject_cast<QScrollBar*>(c) ||
                qobject_cast<QAbstractItemView*>(c->parentWidget()))
                continue;
            const auto [role, name] = accessibleOf(c);
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(QStringLiteral("%1 in %2 (%3) has no name")
                                                             .arg(c->objectName(), w->objectName(),
                                                                  QString::fromLatin1(c->metaObject()->className()))));
            // Client is the general role Qt gives a widget it has nothing more precise for. A
            // control that takes the focus must say what it is.
            QVERIFY2(role != QAccessible::Client, qPrintable(c->objectName()));
        }
    }
    addFolder->close();
}

// The main window's commands take their keys in every Tressel window.
void MainWindowTest::shortcutsWorkFromEveryWindow() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("one.txt");
    QVERIFY(writeFile(file, "old"));
    addTarget(file);
    typeSettings("old", "new", true, "99");
    QVERIFY(runAndWait());
    // No results window may be open yet, otherwise the Ctrl+R step below would prove nothing.
    QVERIFY(!shownResults());
    window_->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
    PreviewWindow* preview = window_->previewWindow();
    QVERIFY(preview);
    QVERIFY(QTest::qWaitFor([&] { return !preview->isPreviewing(); }, 20000));
    // Activates the window, waits until it really has the focus and then sends the keys to the
    // window itself, so that they pass through shortcut handling. Returns false if the focus does
    // not arrive, which fails the calling check.
    const auto pressIn = [](QWidget* w, QKeyCombination keys) {
        w->activateWindow();
        if (!QTest::qWaitFor([w] { return QGuiApplication::focusWindow() == w->windowHandle(); }, 10000))
            return false;
        QTest::keyClick(w->windowHandle(), keys.key(), keys.keyboardModifiers());
        return true;
    };
    // The shortcuts the menus show for the three commands that had none.
    QCOMPARE(window_->findChild<QAction*>(QStringLiteral("actionAddFolder"))->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(window_->findChild<QAction*>(QStringLiteral("actionUndoHistory"))->shortcut(),
             QKeySequence(Qt::CTRL | Qt::Key_H));
    QCOMPARE(window_->findChild<QAction*>(QStringLiteral("actionClearList"))->shortcut(),
             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));

    // Ctrl+R in the preview: the last run's results.
    QVERIFY(pressIn(preview, Qt::CTRL | Qt::Key_R));
    QVERIFY(QTest::qWaitFor([this] { return shownResults() != nullptr; }, 10000));
    // Ctrl+H in the results: the undo history.
    QVERIFY(pressIn(shownResults(), Qt::CTRL | Qt::Key_H));
    QVERIFY(QTest::qWaitFor([this] { return window_->undoHistoryWindow() && window_->undoHistoryWindow()->isVisible(); },
                            10000));
    // Ctrl+Shift+Delete in the undo history: the list is cleared.
    QVERIFY(pressIn(window_->undoHistoryWindow(), Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
    QVERIFY(QTest::qWaitFor([this] { return child<TargetList>("List1")->count() == 0; }, 10000));
    // F5 in the preview previews again, now the empty list.
    QVERIFY(pressIn(preview, QKeyCombination(Qt::Key_F5)));
    // Waits for the text and not just for the preview to end, since the earlier preview has
    // already ended and would satisfy that at once.
    QVERIFY(QTest::qWaitFor([&] {
        return preview->findChild<QLabel*>(QStringLiteral("previewProgressText"))->text() ==
               QStringLiteral("The list is empty.");
    }, 20000));
    // Ctrl+O in the preview: the add-folder window.
    QVERIFY(pressIn(preview, Qt::CTRL | Qt::Key_O));
    // The dialog is found as a child of the main window although the key was pressed in the
    // preview, so the command ran in the main window.
    QVERIFY(QTest::qWaitFor([this] { return window_->findChild<AddFolderDialog*>() != nullptr; }, 10000));
    window_->findChild<AddFolderDialog*>()->close();
}

// Creates the application object and runs the slots above. The moc file is included below because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
