// SPDX-License-Identifier: Apache-2.0
// Runs from the main window: what they write, their account, the status
// line while they go, stopping them and closing during one.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <memory>
#include <semaphore>

#include "batch_runner.h"
#include "find_replace_window.h"
#include "preview_window.h"
#include "results_model.h"
#include "results_window.h"
#include "status_text.h"
#include "target_list.h"
#include "tressel/journal.h"
#include "tressel/replace.h"
#include "user_settings.h"
#include "window_test_support.h"

namespace {

// Holds a run at the start of one entry until released, so that a stop or a
// close lands at a known point of the run.
class EntryGate {
public:
    // Installs a process-wide hook that captures this object, so the gate has to outlive the run
    // it holds. Entries are counted from 1: a gate at 5 lets entries 1 to 4 through and blocks the
    // thread that does the work as it begins the fifth. The window's own thread goes on handling
    // events meanwhile, which is what lets a test click and type during a held run.
    explicit EntryGate(std::size_t at) : at_(at) {
        BatchRunner::setEntryHookForTesting([this](std::size_t entry) {
            // Other entries pass straight through, so the gate holds the run once at most per
            // entry number.
            if (entry != at_)
                return;
            // The flag goes up before the thread blocks. In the other order the waiter would never
            // see it, and open(), which releases only when the flag is set, would leave the run
            // held.
            reached_ = true;
            release_.acquire();
        });
    }
    // A failed QVERIFY returns from the test early, possibly with the run still held. Opening here
    // lets that thread go on, and the empty function then removes the hook, which would otherwise
    // keep a pointer to a destroyed gate.
    ~EntryGate() {
        open();
        BatchRunner::setEntryHookForTesting({});
    }
    // Events are processed while waiting, so the window stays alive. Returns false when the entry
    // was not reached within kWaitMs.
    bool waitUntilReached() { return QTest::qWaitFor([this] { return reached_.load(); }, kWaitMs); }
    // Has an effect only after the entry was reached, so call it after waitUntilReached(). The
    // exchange lets one call through: tests open the gate themselves and the destructor opens it
    // again, and a binary semaphore must not be released above a count of 1.
    void open() {
        if (reached_ && !opened_.exchange(true))
            release_.release();
    }

private:
    std::size_t at_;
    // Written by the thread of the run and read by the test's thread, hence atomic.
    std::atomic<bool> reached_{false};
    std::atomic<bool> opened_{false};
    // Starts at 0, so the acquire in the hook blocks until open() releases.
    std::binary_semaphore release_{0};
};

// The text a status line shows is whole within its text area.
bool statusFits(const QLineEdit* status) {
    // The option is rebuilt by hand because QLineEdit's own initStyleOption() is protected.
    // initFrom() fills in the rectangle, state and font but not the frame, so the frame width is
    // added before the style is asked for the contents area.
    QStyleOptionFrame opt;
    opt.initFrom(status);
    opt.lineWidth = status->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, status);
    const QRect room = status->style()->subElementRect(QStyle::SE_LineEditContents, &opt, status);
    // The text must leave 4 pixels of the contents area unused: with 200 pixels of room, a text of
    // 196 passes and one of 197 fails.
    return status->fontMetrics().horizontalAdvance(status->text()) <= room.width() - 4;
}

}  // namespace

// Qt Test runs the private slots in the order declared. init() and cleanup() run around every data
// row, not just every function, so each row starts with a newly opened window and no run behind
// it. A slot ending in _data fills the table for the slot of the same name, which reads the
// current row with QFETCH. The window, the fields and the waiting helpers come from the fixture.
class MainWindowRunTest : public MainWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { initWindowTestCase(); }
    void init() { openFirstStartWindow(); }
    void cleanup() { closeWindow(); }

    void runEditsTheListedFiles_data();
    void runEditsTheListedFiles();
    void emptyListChangesNothing();
    void refusedSettingsTouchNothing_data();
    void refusedSettingsTouchNothing();
    void refusalFocusesTheFault_data();
    void refusalFocusesTheFault();
    void focusReturnsWhereTheUserWas_data();
    void focusReturnsWhereTheUserWas();
    void failuresAreListed();
    void longFailureListKeepsEveryLine();
    void resultsTableSortsAndFiltersManyRows();
    void resultLinesSayWhatWasNotKept();
    void fileColumnTakesTheRoomFirst();
    void lastRunResultsFromTheMenu();
    void runThatCannotBeUndoneOpensTheAccount();
    void journalLimitIsASetting();
    void statusWordingsFit_data();
    void statusWordingsFit();
    void longStatusIsFullyReadable();
    void noInputWhileRunning();
    void stopAfterSomeFiles_data();
    void stopAfterSomeFiles();
    void closeDuringARunStopsAndCloses();
    void closeQuestionEndsWithTheRun();
    void modeKeyReachesTheNextCommand_data();
    void modeKeyReachesTheNextCommand();
};

void MainWindowRunTest::runEditsTheListedFiles_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("match case") << "cat" << "dog" << true << "99" << QByteArray("Cat cat CAT cat\r\n")
                                << QByteArray("Cat dog CAT dog\r\n");
    // With case ignored, the replacement goes in exactly as typed: "Cat" and "CAT" become "dog",
    // not "Dog" or "DOG".
    QTest::newRow("any case") << "cat" << "dog" << false << "99" << QByteArray("Cat cat CAT cat\r\n")
                              << QByteArray("dog dog dog dog\r\n");
    // The limit counts per file, not per run. Two files with this content are listed, and each is
    // expected to get its own two replacements, where a shared limit would leave the second
    // untouched.
    QTest::newRow("limit 2") << "a" << "bb" << true << "2" << QByteArray("a-a-a-a") << QByteArray("bb-bb-a-a");
    QTest::newRow("nothing found") << "zebra" << "x" << true << "99" << QByteArray("no match\n")
                                   << QByteArray("no match\n");
    // The bytes c3 a9 are "é" and c3 89 is "É". Ignoring case has to pair them as characters,
    // since their second bytes differ, and both become c3 a8, the lower-case "è" that was typed.
    QTest::newRow("UTF-8 text, any case") << QString::fromUtf8("é") << QString::fromUtf8("è") << false << "99"
                                          << QByteArray("caf\xc3\xa9 CAF\xc3\x89") << QByteArray("caf\xc3\xa8 CAF\xc3\xa8");
}

// Two listed files and one unlisted file get the same content in the same folder. Comparing all
// three afterwards shows that the run follows the list and not the folder.
void MainWindowRunTest::runEditsTheListedFiles() {
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(bool, matchCase);
    QFETCH(QString, limit);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList listed = {dir.filePath("one.txt"), dir.filePath("two.txt")};
    const QString unlisted = dir.filePath("unlisted.txt");
    for (const QString& path : listed + QStringList{unlisted})
        QVERIFY(writeFile(path, before));
    for (const QString& path : listed)
        addTarget(path);

    typeSettings(find, replacement, matchCase, limit);
    QVERIFY(runAndWait());
    QCOMPARE(child<QLineEdit>("Text8")->text(), QStringLiteral("Finished"));
    for (const QString& path : listed)
        QCOMPARE(readAll(path), after);
    // Would differ if the run took in neighbours of the listed files.
    QCOMPARE(readAll(unlisted), before);
    QVERIFY(!openMessageBox());
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
    // The controls are disabled during a run, which takes the focus away from them, so the focus
    // has to be put back at the end.
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>("Command1"));
}

void MainWindowRunTest::emptyListChangesNothing() {
    typeSettings("a", "b", true, "99");
    // Connected before the click, so that a run that starts and ends at once would still be
    // counted.
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(!window_->isRunning());
    // Lets anything queued by the click arrive first. Without it, a late box or signal would slip
    // past the checks below.
    QCoreApplication::processEvents();
    // No run, no box, but the status says why nothing happened.
    QCOMPARE(window_->fullStatus(), QStringLiteral("The list is empty: double-click files to add them."));
    // The field may show a shortened wording, depending on its width and font, so only
    // fullStatus() is compared word for word.
    QVERIFY(!child<QLineEdit>("Text8")->text().isEmpty());
    QCOMPARE(finished.count(), 0);
    QVERIFY(!openMessageBox());
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
}

void MainWindowRunTest::refusedSettingsTouchNothing_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("limit");
    QTest::newRow("empty find text") << "" << "99";
    QTest::newRow("limit not a number") << "a" << "many";
    // A valid number that is still refused: zero replacements would make the run pointless.
    QTest::newRow("limit allows none") << "a" << "0";
}

// The same settings are given to ReplacePlan::prepare() directly, and the box must show the
// message of that error. The wording is therefore not repeated here and can change in the library
// without breaking this test.
void MainWindowRunTest::refusedSettingsTouchNothing() {
    QFETCH(QString, find);
    QFETCH(QString, limit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("keep.txt");
    QVERIFY(writeFile(path, "a a a"));
    // The content alone would not show a file rewritten with the same bytes, so the time of the
    // last change is compared as well.
    const QDateTime modified = QFileInfo(path).lastModified();
    addTarget(path);
    typeSettings(find, "b", true, limit);

    tressel::ReplaceSettings settings;
    settings.findText = find.toStdString();
    settings.replacement = "b";
    settings.matchCase = true;
    settings.passLimitText = limit.toStdString();
    // Holds an error instead of a plan when the settings are refused, which the next line makes
    // sure of before error() is read.
    const auto refused = tressel::ReplacePlan::prepare(settings);
    QVERIFY(!refused);

    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    QCOMPARE(box->windowTitle(), QStringLiteral("Tressel"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->text(), QString::fromStdString(refused.error().message));
    QVERIFY(!window_->isRunning());
    // The box is closed through the event loop, so its disappearance is waited for rather than
    // checked at once.
    box->accept();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));

    QCOMPARE(readAll(path), QByteArray("a a a"));
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    // A refusal is told in the box and leaves the status line empty, unlike the empty list, which
    // is told in the status line and has no box.
    QCOMPARE(child<QLineEdit>("Text8")->text(), QString());
}

// The field column names the widget that must get the focus, and selected is the text that must be
// selected in it: the whole field for a bad pattern or limit, just the faulty reference for a bad
// replacement.
void MainWindowRunTest::refusalFocusesTheFault_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("selected");
    QTest::newRow("empty find text") << "" << "b" << false << "99" << "Text1" << "";
    QTest::newRow("invalid pattern") << "a(b" << "b" << true << "99" << "Text1" << "a(b";
    QTest::newRow("limit not a number") << "a" << "b" << false << "many" << "Text7" << "many";
    QTest::newRow("stray dollar") << "(a)" << "x$ y" << true << "99" << "Text2" << "$";
    // The pattern has a single group, so $1 would be valid and $2 is the first number that is not.
    QTest::newRow("unknown group") << "(a)" << "x$2y" << true << "99" << "Text2" << "$2";
    // The "é" in front takes two bytes in UTF-8 but one position in the field. An error position
    // counted in bytes and used unconverted would select from one character too far on.
    QTest::newRow("unknown name") << "(a)" << "é${nope}" << true << "99" << "Text2" << "${nope}";
}

// The refusal is read, then the field at fault has the focus and the part
// at fault is selected, wherever the run was asked for.
void MainWindowRunTest::refusalFocusesTheFault() {
    QFETCH(QString, find);
    QFETCH(QString, replacement);
    QFETCH(bool, regex);
    QFETCH(QString, limit);
    QFETCH(QString, field);
    QFETCH(QString, selected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("keep.txt");
    QVERIFY(writeFile(path, "a a a"));
    addTarget(path);
    typeSettings(find, replacement, true, limit);
    child<QAction>("actionRegularExpression")->setChecked(regex);
    // The run is asked for from the list, so the focus really has to move to reach any of the
    // expected fields.
    child<TargetList>("List1")->setFocus();
    QTest::keyClick(child<TargetList>("List1"), Qt::Key_P, Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    openMessageBox()->accept();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    // The focus comes back once the window is active again.
    QVERIFY(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, kWaitMs));
    QCOMPARE(QApplication::focusWidget()->objectName(), field);
    QCOMPARE(child<QLineEdit>(qPrintable(field))->selectedText(), selected);
    QCOMPARE(readAll(path), QByteArray("a a a"));
}

void MainWindowRunTest::focusReturnsWhereTheUserWas_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("click");
    QTest::addColumn<QString>("focus");
    QTest::newRow("Alt+P in Find") << "Text1" << false << "Text1";
    QTest::newRow("Alt+P in Replace") << "Text2" << false << "Text2";
    QTest::newRow("Alt+P in the limit") << "Text7" << false << "Text7";
    QTest::newRow("Alt+P in the list") << "List1" << false << "List1";
    // Alt+P leaves the focus where the user was typing. Only a real click on the button moves it
    // there, as clicks on buttons do, and it then stays there after the run.
    QTest::newRow("the button clicked") << "Text2" << true << "Command1";
}

void MainWindowRunTest::focusReturnsWhereTheUserWas() {
    QFETCH(QString, from);
    QFETCH(bool, click);
    QFETCH(QString, focus);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    listOldFiles(dir, 2);
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QWidget* start = child<QWidget>(qPrintable(from));
    start->setFocus();
    // Makes sure of the starting point: if the focus had not been taken here, the comparison after
    // the run would prove nothing.
    QCOMPARE(QApplication::focusWidget(), start);
    if (click)
        QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    else
        QTest::keyClick(start, Qt::Key_P, Qt::AltModifier);
    // The run may end while the key or click is still being handled. The signal is then already
    // counted, and waiting for another one would time out.
    QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
    QVERIFY(QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, kWaitMs));
    QCOMPARE(QApplication::focusWidget()->objectName(), focus);
    // Space then edits nothing but where the user is.
    const bool matchCase = child<QCheckBox>("Check1")->isChecked();
    // If the focus had drifted to the check box, as it can when the focused widget is disabled,
    // Space would toggle it and change the user's settings unnoticed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(child<QCheckBox>("Check1")->isChecked(), matchCase);
}

// One entry for each way it can end: a file deleted after listing, a file that is rewritten, a
// folder in place of a file, and a file without a match. The same four are then followed through
// the status line, the rows, the totals, the filter and the clipboard.
void MainWindowRunTest::failuresAreListed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString good = dir.filePath("good.txt");
    const QString gone = dir.filePath("gone.txt");
    const QString folder = dir.filePath("folder");
    const QString plain = dir.filePath("plain.txt");
    QVERIFY(writeFile(good, "x"));
    QVERIFY(writeFile(gone, "x"));
    QVERIFY(writeFile(plain, "nothing"));
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    addTarget(gone);
    addTarget(good);
    addTarget(folder);
    addTarget(plain);
    QVERIFY(QFile::remove(gone));  // deleted between listing and running

    typeSettings("x", "y", true, "99");
    QVERIFY(runAndWait());
    QCOMPARE(readAll(good), QByteArray("y"));
    auto* status = child<QLineEdit>("Text8");
    // The field may hold a shorter wording than fullStatus(), so only its beginning is fixed; the
    // tooltip must carry the full text.
    QVERIFY(status->text().startsWith(QStringLiteral("Finished")));
    QCOMPARE(window_->fullStatus(), QStringLiteral("Finished: 2 of 4 files failed"));
    QCOMPARE(status->toolTip(), window_->fullStatus());
    QVERIFY2(statusFits(status), qPrintable(status->text()));

    // The account opens by itself instead of a message box.
    QVERIFY(!openMessageBox());
    ResultsWindow* results = shownResults();
    QVERIFY(results);
    QCOMPARE(results->findChild<QLabel*>("resultsHeadline")->text(), window_->fullStatus());
    const std::vector<ResultsModel::Row>& rows = results->model()->rows();
    QCOMPARE(rows.size(), std::size_t{4});
    // In list order, which the rows must keep. Failures and files without a match both have a
    // count of 0, so only the kind tells them apart.
    const struct {
        QString path;
        ResultsModel::Kind kind;
        std::uint64_t count;
    } want[] = {{gone, ResultsModel::Kind::Failed, 0},
                {good, ResultsModel::Kind::Rewritten, 1},
                {folder, ResultsModel::Kind::Failed, 0},
                {plain, ResultsModel::Kind::NoMatch, 0}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Entry numbers start at 1, so the row at index 0 is entry 1.
        QCOMPARE(rows[i].entry, static_cast<std::int64_t>(i + 1));
        QCOMPARE(rows[i].path, want[i].path);
        QCOMPARE(rows[i].kind, want[i].kind);
        QCOMPARE(rows[i].count, want[i].count);
        // Every failure says why.
        if (rows[i].kind == ResultsModel::Kind::Failed)
            QVERIFY2(!rows[i].details.isEmpty(), qPrintable(rows[i].path));
    }
    const QString totals = results->totalsText();
    QVERIFY2(totals.startsWith(QStringLiteral("4 files listed: 1 rewritten (1 replacement), 1 no match, 2 failed")),
             qPrintable(totals));

    // Failures only keeps the two that failed.
    auto* view = results->findChild<QTableView*>("resultsView");
    // Read from the view's model, which applies the filter. The rows() of the ResultsModel are the
    // whole account and do not shrink with it.
    QCOMPARE(view->model()->rowCount(), 4);
    QTest::mouseClick(results->findChild<QCheckBox*>("failuresOnly"), Qt::LeftButton);
    QCOMPARE(view->model()->rowCount(), 2);
    QCOMPARE(view->model()->index(0, ResultsModel::FileColumn).data().toString(), gone);
    QCOMPARE(view->model()->index(1, ResultsModel::FileColumn).data().toString(), folder);

    // Copy puts the whole account on the clipboard, whatever the filter.
    QTest::mouseClick(results->findChild<QPushButton*>("copyButton"), Qt::LeftButton);
    const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(copied.first(), window_->fullStatus());
    QVERIFY(copied.contains(totals));
    // Only the start is compared, because details such as something that was not kept may follow
    // the count on the line of a rewritten file.
    QVERIFY(std::any_of(copied.begin(), copied.end(),
                        [&](const QString& l) { return l.startsWith(good + QStringLiteral(": 1 replacement")); }));
    QVERIFY(copied.contains(plain + QStringLiteral(": no match")));
    for (const QString& failed : {gone, folder}) {
        const auto line = std::find_if(copied.begin(), copied.end(),
                                       [&](const QString& l) { return l.startsWith(failed + QStringLiteral(": ")); });
        // The 2 is the length of ": ", so the line has to have at least one character of reason
        // after it.
        QVERIFY2(line != copied.end() && line->size() > failed.size() + 2, qPrintable(failed));
    }
}

// 25 failures are more than a message box could show comfortably, and not one may be left out or
// summed up in the text of the account.
void MainWindowRunTest::longFailureListKeepsEveryLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList gone;
    for (int i = 0; i < 25; ++i) {
        // Padded to two digits, so 3 gives gone-03.txt and no name is the beginning of another.
        gone << dir.filePath(QStringLiteral("gone-%1.txt").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(writeFile(gone.last(), "x"));
        addTarget(gone.last());
        QVERIFY(QFile::remove(gone.last()));
    }
    typeSettings("x", "y", true, "99");
    QVERIFY(runAndWait());

    ResultsWindow* results = shownResults();
    QVERIFY(results);
    // Every line is there, in list order, each with its reason.
    const QStringList account = results->accountText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList lines;
    // The account also has lines that are not about a file. Those about one start with its path
    // and so with the temporary folder.
    for (const QString& line : account)
        if (line.startsWith(dir.path()))
            lines << line;
    // Compared before the loop, which uses lines[i] for each listed file and would run past the
    // end of a shorter list.
    QCOMPARE(lines.size(), gone.size());
    for (int i = 0; i < gone.size(); ++i)
        QVERIFY2(lines[i].startsWith(gone[i] + QStringLiteral(": ")) && lines[i].size() > gone[i].size() + 2,
                 qPrintable(lines[i]));
}

// The model is filled directly, without a run. Entry numbers, names and counts are chosen so that
// each gives a different order, and a sort on the wrong column or on the displayed text cannot
// pass by chance.
void MainWindowRunTest::resultsTableSortsAndFiltersManyRows() {
    std::vector<ResultsModel::Row> rows;
    for (int i = 0; i < 100000; ++i) {
        ResultsModel::Row r;
        r.entry = i + 1;
        // Names run against the list: entry 1 is f99999 and entry 100,000 is f00000.
        r.path = QStringLiteral("/data/f%1").arg(99999 - i, 5, 10, QLatin1Char('0'));
        // Entries 4, 14, 24 and so on fail, one in ten, which makes 10,000 of the 100,000.
        r.kind = i % 10 == 3 ? ResultsModel::Kind::Failed : ResultsModel::Kind::Rewritten;
        r.count = r.kind == ResultsModel::Kind::Rewritten ? static_cast<std::uint64_t>(i % 7) : 0;
        r.details = r.kind == ResultsModel::Kind::Failed ? QStringLiteral("cannot open") : QString();
        rows.push_back(r);
    }
    ResultsWindow results;
    results.model()->setRows(rows);
    results.show();
    auto* view = results.findChild<QTableView*>("resultsView");
    QAbstractItemModel* shown = view->model();
    QCOMPARE(shown->rowCount(), 100000);

    // By count, on its value: 0s (the failures and every 7th) first, the
    // list order kept among equals.
    view->sortByColumn(ResultsModel::CountColumn, Qt::AscendingOrder);
    // Entry 1 has 0 % 7 = 0 replacements. Entries 2 and 3 have 1 and 2, and entry 4 is a failure
    // with 0, so it comes second if equal counts keep their list order. The last row has the
    // highest remainder, 6.
    QCOMPARE(shown->index(0, ResultsModel::EntryColumn).data().toString(), groupedNumber(1));
    QCOMPARE(shown->index(1, ResultsModel::EntryColumn).data().toString(), groupedNumber(4));
    QCOMPARE(shown->index(99999, ResultsModel::CountColumn).data().toString(), QStringLiteral("6"));
    // By file name: the last entry's name sorts first.
    view->sortByColumn(ResultsModel::FileColumn, Qt::AscendingOrder);
    QCOMPARE(shown->index(0, ResultsModel::FileColumn).data().toString(), QStringLiteral("/data/f00000"));
    // By entry, descending: numbers compare as numbers, not as texts.
    view->sortByColumn(ResultsModel::EntryColumn, Qt::DescendingOrder);
    QCOMPARE(shown->index(0, ResultsModel::EntryColumn).data().toString(), groupedNumber(100000));
    // Descending from 100,000, the row at index 99,990 is entry 100,000 - 99,990 = 10. Sorted as
    // text, "10" would not stand next to "9" and "11".
    QCOMPARE(shown->index(99990, ResultsModel::EntryColumn).data().toString(), groupedNumber(10));

    results.findChild<QCheckBox*>("failuresOnly")->setChecked(true);
    // The filter works on top of the current sorting, and taking it off must bring all rows back.
    QCOMPARE(shown->rowCount(), 10000);
    QCOMPARE(shown->index(0, ResultsModel::OutcomeColumn).data().toString(), QStringLiteral("Failed"));
    results.findChild<QCheckBox*>("failuresOnly")->setChecked(false);
    QCOMPARE(shown->rowCount(), 100000);
}

// Builds reports by hand to fix the wording and order of the parts of a line: the count, what was
// not kept, then why it cannot be undone. The last two reports are copies of the first, so each
// expected line differs only by what was changed in the copy.
void MainWindowRunTest::resultLinesSayWhatWasNotKept() {
    tressel::FileReport kept;
    kept.path = "/d/a";
    kept.ok = kept.written = kept.undoable = true;
    kept.replacements = 2;
    kept.metadataWarning = "the owner could not be kept: E";
    tressel::FileReport notUndoable = kept;
    notUndoable.undoable = false;
    notUndoable.notUndoableReason = "R";
    tressel::FileReport limited = kept;
    // The copied warning is removed so that the line shows the limit alone: 99 replaced and 51
    // remaining.
    limited.metadataWarning.clear();
    limited.replacements = 99;
    limited.remaining = 51;
    limited.limitReached = true;
    tressel::BatchReport run;
    run.files = {kept, notUndoable, limited};
    tressel::UndoReport undo;
    // The first file was restored with a warning and the second without, which gives the
    // "restored, but" line and the plain "restored" one.
    undo.files = {{"/d/a", true, {}, "the group could not be put back: E"}, {"/d/b", true, {}, {}}};

    QStringList lines;
    for (const auto& row : ResultsModel::rowsFor(run))
        lines << ResultsModel::lineFor(row);
    for (const auto& row : ResultsModel::rowsFor(undo))
        lines << ResultsModel::lineFor(row);
    QCOMPARE(lines, QStringList({QStringLiteral("/d/a: 2 replacements; the owner could not be kept: E"),
                                 QStringLiteral("/d/a: 2 replacements; the owner could not be kept: E; cannot be undone: R"),
                                 QStringLiteral("/d/a: 99 replacements; the limit stopped 51 more"),
                                 QStringLiteral("/d/a: restored, but the group could not be put back: E"),
                                 QStringLiteral("/d/b: restored")}));
}

// A long name is shown whole while the details are empty; the details get
// what the names leave.
void MainWindowRunTest::fileColumnTakesTheRoomFirst() {
    tressel::FileReport f;
    f.path = "/srv/projects/some/rather/deep/folder/with/a/long/name/sample-file-number-1.txt";
    f.ok = f.written = f.undoable = true;
    f.replacements = 1;
    tressel::BatchReport run;
    run.files = {f};
    ResultsWindow results;
    results.resize(1600, 400);
    results.showReport(run, QStringLiteral("Finished"), QString());
    results.show();
    QVERIFY(QTest::qWaitForWindowExposed(&results, kWaitMs));
    auto* view = results.findChild<QTableView*>(QStringLiteral("resultsView"));
    // The width of the name in the view's own font, so that both checks hold whatever font the
    // machine has.
    const int need = view->fontMetrics().horizontalAdvance(QString::fromStdString(f.path));
    // Column widths settle as the window is laid out, so the check is repeated until it holds or
    // times out.
    QTRY_VERIFY(view->columnWidth(ResultsModel::FileColumn) > need);
    QVERIFY(view->columnWidth(ResultsModel::DetailsColumn) > 0);
    // Narrower than the name: the name takes what it can, the details
    // keep their heading, and the tooltip has the whole name.
    results.resize(500, 400);
    QTRY_VERIFY(view->columnWidth(ResultsModel::FileColumn) < need);
    const QString heading = view->model()->headerData(ResultsModel::DetailsColumn, Qt::Horizontal).toString();
    // The shrinking stops at the heading: the details column never gets narrower than its own
    // title, even though there are no details to show.
    QVERIFY(view->columnWidth(ResultsModel::DetailsColumn) >= view->horizontalHeader()->fontMetrics().horizontalAdvance(heading));
    QVERIFY(view->model()->index(0, ResultsModel::FileColumn).data(Qt::ToolTipRole).toString()
                .contains(QString::fromStdString(f.path)));
}

// After a run without trouble the account is kept but not opened. The menu action, disabled until
// there is a run to show, is the way to it.
void MainWindowRunTest::lastRunResultsFromTheMenu() {
    QAction* results = child<QAction>("actionLastRunResults");
    QVERIFY(!results->isEnabled());  // no run yet
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = listOldFiles(dir, 3);
    QVERIFY(runAndWait());
    // A clean run says "Finished" and opens nothing.
    QCOMPARE(child<QLineEdit>("Text8")->text(), QStringLiteral("Finished"));
    QVERIFY(!shownResults());
    QVERIFY(results->isEnabled());
    QCOMPARE(results->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));

    // One key away, from the target list.
    child<TargetList>("List1")->setFocus();
    QTest::keyClick(child<TargetList>("List1"), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([this] { return shownResults() != nullptr; }, kWaitMs));
    const std::vector<ResultsModel::Row>& rows = window_->resultsWindow()->model()->rows();
    QCOMPARE(rows.size(), std::size_t{3});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].path, files[static_cast<int>(i)]);
        QCOMPARE(rows[i].kind, ResultsModel::Kind::Rewritten);
        // Each file holds "old old", so two replacements apiece.
        QCOMPARE(rows[i].count, std::uint64_t{2});
    }
    // Closing the window must not lose the account; the action has to bring it up again.
    window_->resultsWindow()->close();
    results->trigger();
    QVERIFY(shownResults());
}

void MainWindowRunTest::runThatCannotBeUndoneOpensTheAccount() {
    // A journal whose directory cannot be made, for root too: its parent is
    // a plain file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainFile = dir.filePath("state");
    QVERIFY(writeFile(plainFile, "not a folder"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(plainFile));
    // The new window is built while the variable points at the plain file, so its journal has no
    // usable folder. It replaces the one from init(), and cleanup() closes it in its place.
    window_ = std::make_unique<FindReplaceWindow>();
    // Put back at once, before a check below can return early, so that later tests do not inherit
    // the unusable path.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), kWaitMs));

    const QStringList files = listOldFiles(dir, 2);
    QVERIFY(runAndWait());
    QCOMPARE(readAll(files[0]), QByteArray("new new"));
    // The run itself went well, so the status says so...
    QCOMPARE(child<QLineEdit>("Text8")->text(), QStringLiteral("Finished"));
    QVERIFY(!openMessageBox());
    // ...but the user must not count on taking it back unawares.
    ResultsWindow* results = shownResults();
    QVERIFY(results);
    QVERIFY2(results->findChild<QLabel*>("resultsTotals")->text().contains(QStringLiteral("cannot be undone")),
             qPrintable(results->findChild<QLabel*>("resultsTotals")->text()));
}

void MainWindowRunTest::journalLimitIsASetting() {
    QCOMPARE(UserSettings().journalMaxKeptMiB(), std::uint64_t{2048});  // 2 GiB when never set
    {
        // The braces matter: QSettings writes its values at the latest when it is destroyed, and
        // the next reading has to find them in the file. A value that is not a number counts as
        // never set.
        QSettings raw(UserSettings().fileName(), QSettings::IniFormat);
        raw.setValue("journal/maxKeptMiB", "lots");
    }
    QCOMPARE(UserSettings().journalMaxKeptMiB(), std::uint64_t{2048});
    {
        UserSettings settings;
        // The window was opened before this value was written, so the run has to go by the current
        // setting and not by one remembered from the start.
        settings.setJournalMaxKeptMiB(1);
        QVERIFY(settings.sync());
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString big = dir.filePath("big.txt");
    const QString small = dir.filePath("small.txt");
    // Changed all through, so that only a whole copy could keep its old content.
    QVERIFY(writeFile(big, QByteArray("old ").repeated(1 << 19)));
    QVERIFY(writeFile(small, "old"));
    addTarget(big);
    addTarget(small);
    // The big file has 524,288 matches, so the limit on replacements is set far above that to keep
    // it out of the way.
    typeSettings("old", "new", true, "999999999");
    QVERIFY(runAndWait());
    QVERIFY(readAll(big).startsWith("new "));
    QCOMPARE(readAll(small), QByteArray("new"));
    // Over the 1 MiB limit: rewritten all the same, and said so.
    ResultsWindow* results = shownResults();
    QVERIFY(results);
    const std::vector<ResultsModel::Row>& rows = results->model()->rows();
    QCOMPARE(rows.size(), std::size_t{2});
    QVERIFY2(rows[0].details.contains(QStringLiteral("does not fit")), qPrintable(rows[0].details));
    QVERIFY2(rows[1].details.isEmpty(), qPrintable(rows[1].details));
    // Opened separately from the window, to see what was really recorded. Both files were
    // rewritten, but only the small one could be kept for undoing, so the record counts 1.
    const auto history = tressel::Journal(tressel::Journal::defaultDir()).history();
    QVERIFY(history && history->size() == 1);
    QCOMPARE(history->front().filesRewritten, std::uint64_t{1});
}

void MainWindowRunTest::statusWordingsFit_data() {
    QTest::addColumn<QStringList>("wordings");
    QTest::addColumn<int>("room");  // in widths of "0"
    QTest::addColumn<QString>("shown");
    // Wordings go from longest to shortest, 34 and 20 characters here, and fitText() takes the
    // first that fits. Rooms of 60, 25 and 10 then give the first, the second and neither.
    const QStringList stopped = {"Stopped: 1,200 of 2,000 files done", "Stopped: 1,200/2,000"};
    QTest::newRow("the longest fits") << stopped << 60 << stopped[0];
    QTest::newRow("a shorter one") << stopped << 25 << stopped[1];
    QTest::newRow("none: the last elided") << stopped << 10 << QString();
    QTest::newRow("nothing") << QStringList() << 10 << QString();
}

void MainWindowRunTest::statusWordingsFit() {
    QFETCH(QStringList, wordings);
    QFETCH(int, room);
    QFETCH(QString, shown);
    const QFontMetrics fm = window_->fontMetrics();
    // Measured in the width of a zero in the current font, so the rows mean the same on machines
    // with other fonts.
    const int width = fm.horizontalAdvance(QLatin1Char('0')) * room;
    const QString got = fitText(fm, width, wordings);
    QVERIFY(fm.horizontalAdvance(got) <= width);
    // An empty expected text stands for two cases. With wordings given, the last one must be cut
    // with an ellipsis (U+2026) and still begin with its own first two letters, "St"; without any,
    // the result is empty.
    if (!shown.isEmpty())
        QCOMPARE(got, shown);
    else if (!wordings.isEmpty())
        QVERIFY2(got.contains(QChar(0x2026)) && got.startsWith(wordings.last().left(2)), qPrintable(got));
    else
        QCOMPARE(got, QString());

    // The wordings the run uses: the exact texts first, numbers grouped.
    QCOMPARE(workingStatus(3, 12).first(), QStringLiteral("Working on 3 of 12"));
    QCOMPARE(workingStatus(1, 1, 45).first(), QStringLiteral("Working on 1 of 1 (45%)"));
    QCOMPARE(workingStatus(1200, 2000).first(),
             QStringLiteral("Working on %1 of %2").arg(groupedNumber(1200), groupedNumber(2000)));
    // Guards the comparisons around it: if groupedNumber() did no grouping, both sides would be
    // equally plain and they would pass for nothing.
    QVERIFY(groupedNumber(1200) != QStringLiteral("1200"));
    // Numbers inside a ready-made text are grouped in place: 1200 changes, 25 is too short to.
    QCOMPARE(groupDigits(QStringLiteral("Restoring 1200 of 25")),
             QStringLiteral("Restoring %1 of 25").arg(groupedNumber(1200)));
}

void MainWindowRunTest::longStatusIsFullyReadable() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 1,000 entries that fail and one that works: a status with two
    // four-digit counts.
    std::vector<QByteArray> paths;
    for (int i = 0; i < 1000; ++i)
        paths.push_back(QFile::encodeName(dir.filePath(QStringLiteral("missing-%1").arg(i))));
    const QString good = dir.filePath("good.txt");
    QVERIFY(writeFile(good, "x"));
    paths.push_back(QFile::encodeName(good));
    // The missing names go to the list directly as encoded paths, since there are no files behind
    // them to pick.
    child<TargetList>("List1")->addPaths(paths);
    typeSettings("x", "y", true, "99");
    QVERIFY(runAndWait());

    // 1,000 missing files out of 1,001 entries. The numbers go through groupedNumber() because the
    // separator is not the same everywhere.
    const QString full = QStringLiteral("Finished: %1 of %2 files failed").arg(groupedNumber(1000), groupedNumber(1001));
    auto* status = child<QLineEdit>("Text8");
    QCOMPARE(window_->fullStatus(), full);
    QVERIFY2(statusFits(status), qPrintable(status->text()));
    QCOMPARE(status->toolTip(), full);
    QVERIFY(shownResults());
    QCOMPARE(window_->resultsWindow()->findChild<QLabel*>("resultsHeadline")->text(), full);
}

// Holds a run of 200 files at entry 100 and tries what a user might do meanwhile: mode keys,
// typing and closing the window. After "Keep Running" the run must go on to its end as if nothing
// had happened.
void MainWindowRunTest::noInputWhileRunning() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = listOldFiles(dir, 200);
    EntryGate gate(100);
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(window_->isRunning());
    QVERIFY(gate.waitUntilReached());
    // The run takes no input but its Stop; the status tells where it is.
    auto* command1 = child<QPushButton>("Command1");
    QVERIFY(command1->isEnabled());
    QCOMPARE(shownText(command1->text()), QStringLiteral("Stop"));
    for (const char* name : {"Text1", "Text2", "Text7", "Check1", "Command2", "C", "List1", "File1", "Dir1"})
        QVERIFY2(!child<QWidget>(name)->isEnabled(), name);
    for (const char* name : {"actionClearList", "actionUndoLastRun", "actionUndoHistory", "actionWholeWords",
                             "actionRegularExpression"})
        QVERIFY2(!child<QAction>(name)->isEnabled(), name);
    QVERIFY(!window_->modesBar()->isEnabled());
    // Alt+W would switch whole words on. A mode changed now would no longer match the settings the
    // run was started with.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::AltModifier);
    QVERIFY(!child<QToolButton>("WholeWords")->isChecked());
    QTest::keyClicks(child<QLineEdit>("Text1"), QStringLiteral("zzz"));
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("old"));
    // Progress reaches the status line through the event loop, so it may lag behind the entry the
    // gate holds.
    QVERIFY(QTest::qWaitFor([this] { return window_->fullStatus() == QStringLiteral("Working on 100 of 200"); }, kWaitMs));

    // Closing asks first; keeping it running changes nothing.
    QVERIFY(!window_->close());
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    QCOMPARE(box->objectName(), QStringLiteral("closeDuringRunQuestion"));
    QPushButton* keep = nullptr;
    // The button is found by its visible text, since that is what the user goes by. The pointer
    // stays null if no button has it, which the check after the loop catches.
    for (QAbstractButton* b : box->buttons())
        if (shownText(b->text()) == QStringLiteral("Keep Running"))
            keep = qobject_cast<QPushButton*>(b);
    QVERIFY(keep);
    QTest::mouseClick(keep, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    QVERIFY(window_->isVisible());
    gate.open();

    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(child<QLineEdit>("Text8")->text(), QStringLiteral("Finished"));
    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("new new"));
    QVERIFY(window_->isVisible());
    QCOMPARE(shownText(command1->text()), QStringLiteral("Find and Replace"));
    for (const char* name : {"Text1", "Command1", "Command2", "List1"})
        QVERIFY2(child<QWidget>(name)->isEnabled(), name);
    QVERIFY(child<QAction>("actionClearList")->isEnabled());
    // The status line is for reading only and stays disabled, even when the other controls come
    // back.
    QVERIFY(!child<QLineEdit>("Text8")->isEnabled());
}

void MainWindowRunTest::stopAfterSomeFiles_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Esc") << true;
    QTest::newRow("the Stop button") << false;
}

// Holds entry 5 of 50, asks for the stop, then lets the entry go. Both ways of asking must give
// the same result: 4 files rewritten, 46 untouched.
void MainWindowRunTest::stopAfterSomeFiles() {
    QFETCH(bool, byEscape);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = listOldFiles(dir, 50);
    EntryGate gate(5);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(gate.waitUntilReached());
    // The button that starts a run is its Stop while it goes, so the second click on the same
    // widget stops.
    if (byEscape)
        QTest::keyClick(window_.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    // The gate opens only once the stop shows in the status. Opened earlier, entry 5 and more
    // could be rewritten before the request arrived, and the counts below would vary.
    QVERIFY(QTest::qWaitFor([this] { return window_->fullStatus().startsWith(QStringLiteral("Stopping")); }, kWaitMs));
    gate.open();
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning(); }, kWaitMs));

    // Entries 1-4 were done; the fifth was held before it was read and is
    // left as it was, like the rest.
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(readAll(files[i]), QByteArray(i < 4 ? "new new" : "old old"));
    QCOMPARE(window_->fullStatus(), QStringLiteral("Stopped: 4 of 50 files done"));
    QVERIFY2(statusFits(child<QLineEdit>("Text8")), qPrintable(child<QLineEdit>("Text8")->text()));
    ResultsWindow* results = shownResults();
    QVERIFY(results);
    const std::vector<ResultsModel::Row>& rows = results->model()->rows();
    // Files that were never reached still have a row each, so the account covers the whole list: 4
    // rewritten and 50 - 4 = 46 stopped.
    QCOMPARE(rows.size(), std::size_t{50});
    for (std::size_t i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i].kind, i < 4 ? ResultsModel::Kind::Rewritten : ResultsModel::Kind::Stopped);
    QVERIFY(results->totalsText().contains(QStringLiteral("46 not processed (stopped)")));
    QCOMPARE(shownText(child<QPushButton>("Command1")->text()), QStringLiteral("Find and Replace"));
}

void MainWindowRunTest::closeDuringARunStopsAndCloses() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = listOldFiles(dir, 20);
    EntryGate gate(3);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(gate.waitUntilReached());

    // Goes through the native window, as a click on the title bar would, instead of calling the
    // widget's close().
    window_->windowHandle()->close();  // the close box
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QVERIFY(window_->isVisible());
    QMessageBox* box = openMessageBox();
    QPushButton* stopAndClose = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (shownText(b->text()) == QStringLiteral("Stop and Close"))
            stopAndClose = qobject_cast<QPushButton*>(b);
    QVERIFY(stopAndClose);
    QTest::mouseClick(stopAndClose, Qt::LeftButton);
    // Opened only after the answer, so the stop is already asked for when entry 3 goes on. Entries
    // 1 and 2 are done and the other 18 keep their content.
    gate.open();

    QVERIFY(QTest::qWaitFor([this] { return !window_->isVisible(); }, kWaitMs));
    QVERIFY(!window_->isRunning());
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(readAll(files[i]), QByteArray(i < 2 ? "new new" : "old old"));
    // The user asked to leave, so the account of the stopped run does not open, as it does after a
    // plain stop.
    QVERIFY(!shownResults());
}

// The run ends before the question is answered: the question goes, the
// window stays.
void MainWindowRunTest::closeQuestionEndsWithTheRun() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = listOldFiles(dir, 5);
    EntryGate gate(2);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(gate.waitUntilReached());
    window_->windowHandle()->close();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QCOMPARE(openMessageBox()->objectName(), QStringLiteral("closeDuringRunQuestion"));
    // The question is left unanswered on purpose, and the run goes on to its end behind it.
    gate.open();
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning(); }, kWaitMs));
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    // Without an answer the window must not close: the end of the run takes the question away but
    // does not count as "Stop and Close".
    QVERIFY(window_->isVisible());
    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("new new"));
}

// The before text describes the modes as typeSettings() leaves them, with match case on. After the
// key it must be gone from the preview's settings line and the after text must be there.
void MainWindowRunTest::modeKeyReachesTheNextCommand_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("Alt+X, regular expression") << int(Qt::Key_X) << "case must match." << "as a regular expression";
    QTest::newRow("Alt+M, match case") << int(Qt::Key_M) << "case must match" << "case ignored";
}

// A mode's key then at once F5: the preview has the mode as the key left it.
void MainWindowRunTest::modeKeyReachesTheNextCommand() {
    QFETCH(int, key);
    QFETCH(QString, before);
    QFETCH(QString, after);
    typeSettings("a", "b", true, "99");
    auto* find = child<QLineEdit>("Text1");
    find->setFocus();
    // The two keys follow each other with no waiting between them. F5 goes to whatever has the
    // focus by then, as it would for someone typing fast.
    QTest::keyClick(find, Qt::Key(key), Qt::AltModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    // The preview window may not exist until F5 has been handled, so the pointer is tested before
    // it is asked whether it is visible.
    QVERIFY(QTest::qWaitFor([this] { return window_->previewWindow() && window_->previewWindow()->isVisible(); },
                            kWaitMs));
    const QString shown = window_->previewWindow()->findChild<QLabel*>(QStringLiteral("previewSettings"))->text();
    QVERIFY2(shown.contains(after) && !shown.contains(before), qPrintable(shown));
}

// Creates the application object and runs the tests. The .moc file is included because the
// Q_OBJECT class is declared in a source file and not in a header; without it the class has no
// generated code to link with.
QTEST_MAIN(MainWindowRunTest)
#include "main_window_run_test.moc"
