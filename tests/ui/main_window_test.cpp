// SPDX-License-Identifier: Apache-2.0
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QRegularExpression>
#include <QSettings>
#include <QCompleter>
#include <QLocale>
#include <QStringListModel>
#include <QAbstractItemView>
#include <QAccessible>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QHeaderView>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTreeWidget>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <filesystem>
#include <memory>
#include <semaphore>

#include <unistd.h>

#include "batch_runner.h"
#include "add_folder_dialog.h"
#include "dir_list.h"
#include "preview_window.h"
#include "file_list.h"
#include "find_replace_window.h"
#include "history_runner.h"
#include "results_model.h"
#include "results_window.h"
#include "status_text.h"
#include "target_list.h"
#include "tressel/journal.h"
#include "tressel/replace.h"
#include "user_settings.h"
#include "twips.h"
#include "window_test_support.h"
#include "undo_history_window.h"

namespace {

// The window's drawing, in twips within the client area.
struct Place {
    const char* name;
    int left, top, width, height;
};

constexpr Place kTable[] = {
    {"Drive1", 120, 120, 2295, 315},    {"Dir1", 120, 480, 2295, 2505},     {"Label4", 120, 3120, 2295, 255},
    {"File1", 120, 3360, 2295, 2205},   {"Label8", 2880, 120, 4095, 255},   {"Label1", 2640, 720, 495, 255},
    {"Text1", 3360, 720, 3855, 285},    {"Label2", 2640, 1080, 615, 255},   {"Text2", 3360, 1080, 3855, 285},
    {"Check1", 3000, 1440, 1335, 255},  {"Label7", 4680, 1440, 615, 255},   {"Text8", 5280, 1440, 1935, 285},
    {"Label5", 2640, 1800, 1935, 255},  {"Text7", 4560, 1800, 495, 285},    {"Label6", 5160, 1800, 2055, 255},
    {"Command1", 2640, 2160, 1455, 495}, {"C", 4200, 2160, 735, 495},       {"Command2", 5040, 2160, 855, 495},
    {"Command3", 6000, 2160, 1215, 495}, {"Label3", 2640, 2760, 4575, 255}, {"List1", 2640, 3000, 4575, 2595},
};

// Controls whose top follows the text baseline of the field beside them.
bool isBaselineAligned(const QString& name) {
    return name == QLatin1String("Label1") || name == QLatin1String("Label2") || name == QLatin1String("Label5") ||
           name == QLatin1String("Label6") || name == QLatin1String("Label7") || name == QLatin1String("Check1");
}

const QStringList kTabOrder = {"Text1", "Text2", "List1", "Dir1", "Drive1", "File1",
                               "Command1", "Command2", "Check1", "Command3", "Text7", "C"};

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Holds a run at the start of one entry until released, so that a stop or a
// close lands at a known point of the run.
class EntryGate {
public:
    explicit EntryGate(std::size_t at) : at_(at) {
        BatchRunner::setEntryHookForTesting([this](std::size_t entry) {
            if (entry != at_)
                return;
            reached_ = true;
            release_.acquire();
        });
    }
    ~EntryGate() {
        open();
        BatchRunner::setEntryHookForTesting({});
    }
    bool waitUntilReached() { return QTest::qWaitFor([this] { return reached_.load(); }, kWaitMs); }
    void open() {
        if (reached_ && !opened_.exchange(true))
            release_.release();
    }

private:
    std::size_t at_;
    std::atomic<bool> reached_{false};
    std::atomic<bool> opened_{false};
    std::binary_semaphore release_{0};
};

// The text a status line shows is whole within its text area.
bool statusFits(const QLineEdit* status) {
    QStyleOptionFrame opt;
    opt.initFrom(status);
    opt.lineWidth = status->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, status);
    const QRect room = status->style()->subElementRect(QStyle::SE_LineEditContents, &opt, status);
    return status->fontMetrics().horizontalAdvance(status->text()) <= room.width() - 4;
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twipsFollowTheDpi_data();
    void twipsFollowTheDpi();
    void scaleIsTheSmallestThatFits();

    void initialState();
    void geometryFollowsTheTable();
    void noCaptionIsClipped();
    void sentenceRowSharesOneBaseline();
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
    void settingsSavedAndRestored();
    void encodingForFilesWithoutAMark();
    void historyKeepsTheLatestTen();
    void typingOffersTheHistory();
    void unwritableSettingsAreReported();

    void runEditsTheListedFiles_data();
    void runEditsTheListedFiles();
    void emptyListChangesNothing();
    void refusedSettingsTouchNothing_data();
    void refusedSettingsTouchNothing();
    void failuresAreListed();
    void longFailureListKeepsEveryLine();
    void resultsTableSortsAndFiltersManyRows();
    void resultLinesSayWhatWasNotKept();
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
    void undoLastRunFromTheMenu();
    void undoHistoryUndoesAnyRunAndForgets();
    void undoHistoryOffersTheLaterRunFirst();

    void fitsASmallScreenWithALargeFont();
    void extraRoomGoesToTheLists();
    void restoredTextIsSelectedByTheFirstClick();
    void namesThatAreNotPlainText_data();
    void namesThatAreNotPlainText();
    void everyWindowAndControlIsNamed();
    void shortcutsWorkFromEveryWindow();

    // Runs the application's event loop: kept last.
    void closeEndsTheEventLoop_data();
    void closeEndsTheEventLoop();

private:
    template <class T>
    T* child(const char* name) const {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // Types the settings into the fields as a user would.
    void typeSettings(const QString& find, const QString& replacement, bool matchCase, const QString& limit);
    // A new main window, shown and active, with the settings saved so far.
    void openWindow();
    void addTarget(const QString& path) { child<TargetList>("List1")->addPath(QFile::encodeName(path)); }
    // Presses "Find and Replace" and waits until the run has ended.
    bool runAndWait();
    // Waits until every read of the undo history the windows asked for has
    // come in.
    bool historyRead() const {
        return QTest::qWaitFor(
            [this] {
                const auto readers = window_->findChildren<HistoryRunner*>();
                return std::none_of(readers.begin(), readers.end(), [](const HistoryRunner* r) { return r->isBusy(); });
            },
            kWaitMs);
    }
    // The open message box, or null.
    static QMessageBox* openMessageBox() { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }

    std::unique_ptr<TemporarySettings> settings_;
    // Lists `count` files holding "old old" in dir and sets old → new.
    QStringList listOldFiles(const QTemporaryDir& dir, int count);
    ResultsWindow* shownResults() const {
        ResultsWindow* r = window_->resultsWindow();
        return r && r->isVisible() ? r : nullptr;
    }

    std::unique_ptr<FindReplaceWindow> window_;
    QTemporaryDir state_;
};

void MainWindowTest::initTestCase() {
    // The undo journal and the settings go to directories of the test's own,
    // never to the user's home.
    settings_ = std::make_unique<TemporarySettings>();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));  // "2,000"
    QVERIFY(state_.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    QCOMPARE(QString::fromStdString(tressel::Journal::defaultDir()), state_.filePath("tressel"));
}

QStringList MainWindowTest::listOldFiles(const QTemporaryDir& dir, int count) {
    QStringList files;
    for (int i = 0; i < count; ++i) {
        files << dir.filePath(QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')));
        if (!writeFile(files.last(), "old old"))
            qFatal("cannot write %s", qPrintable(files.last()));
    }
    std::vector<QByteArray> paths;
    for (const QString& f : files)
        paths.push_back(QFile::encodeName(f));
    child<TargetList>("List1")->addPaths(paths);
    typeSettings("old", "new", true, "99");
    return files;
}

void MainWindowTest::menuBarSitsAboveTheClientArea() {
    auto* bar = child<QMenuBar>("menuBar");
    // The search modes' row sits between the menu bar and the client area.
    QWidget* modes = window_->modesBar();
    QCOMPARE(bar->geometry().bottom() + 1, modes->y());
    QCOMPARE(modes->geometry().bottom() + 1, window_->clientArea()->y());
    QVERIFY(modes->height() > 0);
    QCOMPARE(window_->height(), bar->height() + modes->height() + window_->clientArea()->height());
    QStringList titles;
    for (QAction* menu : bar->actions())
        titles << menu->text();
    QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Search", "&View", "&Help"}));

    // Clear List empties the target list, as "Clear" does.
    addTarget(QStringLiteral("/etc/hostname"));
    child<QAction>("actionClearList")->trigger();
    QCOMPARE(child<TargetList>("List1")->count(), 0);
    // About opens the same box as the About button.
    QString title;
    QTimer::singleShot(0, this, [&title] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            title = box->windowTitle();
            box->close();
        }
    });
    child<QAction>("actionAbout")->trigger();
    QCOMPARE(title, QStringLiteral("Tressel"));
}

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
    QTest::newRow("none") << "count" << "n" << true << QStringList{} << QByteArray("count counter")
                          << QByteArray("n ner") << "Searching plain text";
    QTest::newRow("whole words") << "count" << "n" << true << QStringList{"WholeWords"}
                                 << QByteArray("count counter") << QByteArray("n counter")
                                 << "Searching: whole words";
    QTest::newRow("whole words by mnemonic") << "count" << "n" << true << QStringList{"Alt+W"}
                                             << QByteArray("count counter") << QByteArray("n counter")
                                             << "Searching: whole words";
    QTest::newRow("preserve case") << "foo" << "bar" << false << QStringList{"PreserveCase"}
                                   << QByteArray("foo Foo FOO") << QByteArray("bar Bar BAR")
                                   << "Searching: preserve case";
    QTest::newRow("regular expression") << "foo(\\w+)\\((\\w)\\)" << "$1($2)" << true
                                        << QStringList{"RegularExpression"} << QByteArray("fooBar(x) foo(y)")
                                        << QByteArray("Bar(x) foo(y)") << "Searching: regular expression";
    QTest::newRow("regular expression from the menu") << "a+" << "-" << true << QStringList{"actionRegularExpression"}
                                                      << QByteArray("baaab") << QByteArray("b-b")
                                                      << "Searching: regular expression";
    QTest::newRow("all three") << "f(o+)" << "b$1" << false
                               << QStringList{"Alt+X", "WholeWords", "PreserveCase"} << QByteArray("Foo xfoo FOO")
                               << QByteArray("Boo xfoo BOO")
                               << "Searching: regular expression, whole words, preserve case";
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
    typeSettings(find, replacement, matchCase, "99");
    for (const QString& t : toggles) {
        if (t.startsWith(QLatin1String("Alt+")))
            QTest::keyClick(QApplication::focusWidget(), t.back().toLatin1(), Qt::AltModifier);
        else if (t.startsWith(QLatin1String("action")))
            child<QAction>(qPrintable(t))->trigger();
        else
            QTest::mouseClick(child<QToolButton>(qPrintable(t)), Qt::LeftButton);
    }
    const QStringList modes = {"WholeWords", "PreserveCase", "RegularExpression"};
    const QStringList actions = {"actionWholeWords", "actionPreserveCase", "actionRegularExpression"};
    // A mnemonic clicks with a short animation.
    QVERIFY(QTest::qWaitFor([&] {
        return child<QLabel>("ModesLabel")->text() == shown;
    }, 10000));
    for (qsizetype i = 0; i < modes.size(); ++i)
        QCOMPARE(child<QToolButton>(qPrintable(modes[i]))->isChecked(),
                 child<QAction>(qPrintable(actions[i]))->isChecked());

    QVERIFY(runAndWait());
    QCOMPARE(child<QLineEdit>("Text8")->text(), QStringLiteral("Finished"));
    QCOMPARE(readAll(path), after);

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
    QVERIFY(!item->isEnabled());
    QVERIFY(button->toolTip().contains(QStringLiteral("Match Case")));
    typeSettings("foo", "bar", false, "99");
    QVERIFY(button->isEnabled());
    QVERIFY(item->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(child<QLabel>("ModesLabel")->text(), QStringLiteral("Searching: preserve case"));
    // Checked but not in effect once case must match again: the row says so
    // and the run replaces as typed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    QVERIFY(writeFile(path, "foo FOO"));
    addTarget(path);
    typeSettings("FOO", "bar", true, "99");
    QVERIFY(!button->isEnabled());
    QVERIFY(button->isChecked());
    QCOMPARE(child<QLabel>("ModesLabel")->text(), QStringLiteral("Searching plain text"));
    QVERIFY(runAndWait());
    QCOMPARE(readAll(path), QByteArray("foo bar"));
}

void MainWindowTest::targetCountShownAboveTheList() {
    auto* label = child<QLabel>("Label3");
    auto* list = child<TargetList>("List1");
    const QString none = QStringLiteral("Find and replace in all these files, DblClick to remove.");
    QCOMPARE(shownText(label->text()), none);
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
        list->clear();
        std::vector<QByteArray> paths;
        for (int i = 0; i < c.entries; ++i) paths.push_back("/nowhere/f" + QByteArray::number(i));
        list->addPaths(paths);
        // The caption fits; where the whole one would not, a shorter wording
        // shows and the tooltip holds the whole caption.
        const QString shown = shownText(label->text());
        QVERIFY2(label->fontMetrics().size(Qt::TextShowMnemonic, label->text()).width() <=
                     label->contentsRect().width(),
                 qPrintable(shown));
        if (shown == QLatin1String(c.caption))
            QCOMPARE(label->toolTip(), QString());
        else
            QCOMPARE(label->toolTip(), QString::fromLatin1(c.caption));
        QVERIFY2(shown.contains(QLocale().toString(c.entries)) || c.entries == 0, qPrintable(shown));
    }
    // Removing entries updates the count too.
    list->addPaths({"/nowhere/a", "/nowhere/b", "/nowhere/c"});
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    list->removeSelected();
    QVERIFY2(shownText(label->text()).contains(QStringLiteral(" 2 files")), qPrintable(label->text()));
    QTest::mouseClick(child<QPushButton>("C"), Qt::LeftButton);
    QCOMPARE(shownText(label->text()), none);
}

void MainWindowTest::mnemonicsReachTheirControls() {
    // No two mnemonics of the window and its menu bar share a key: a shared
    // key reaches neither.
    QStringList keys;
    const auto mnemonic = [](const QString& text) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text.size() ? text.mid(at + 1, 1).toLower() : QString();
    };
    for (QAction* menu : child<QMenuBar>("menuBar")->actions()) keys << mnemonic(menu->text());
    for (QLabel* l : window_->clientArea()->findChildren<QLabel*>()) keys << mnemonic(l->text());
    for (QAbstractButton* b : window_->clientArea()->findChildren<QAbstractButton*>()) keys << mnemonic(b->text());
    for (QAbstractButton* b : window_->modesBar()->findChildren<QAbstractButton*>()) keys << mnemonic(b->text());
    keys.removeAll(QString());
    QStringList unique = keys;
    unique.removeDuplicates();
    QCOMPARE(keys.size(), unique.size());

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
    addTarget(QStringLiteral("/etc/hostname"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([this] { return child<TargetList>("List1")->count() == 0; }, kWaitMs));

    // Alt+P starts a run, as the button does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    QVERIFY(writeFile(path, "old"));
    addTarget(path);
    typeSettings("old", "new", true, "99");
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
    QCOMPARE(readAll(path), QByteArray("new"));
}

void MainWindowTest::enterInAFieldDoesNotRun() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("keep.txt");
    QVERIFY(writeFile(path, "old"));
    addTarget(path);
    typeSettings("old", "new", true, "99");
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    for (const char* name : {"Text1", "Text2", "Text7", "Check1", "Command2", "List1"}) {
        auto* w = child<QWidget>(name);
        w->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(w, key);
            QVERIFY2(!window_->isRunning(), name);
        }
    }
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(readAll(path), QByteArray("old"));
    QVERIFY(window_->isVisible());
    QVERIFY(!child<QPushButton>("Command1")->autoDefault());
    QVERIFY(!child<QPushButton>("Command1")->isDefault());
}

void MainWindowTest::settingsSavedAndRestored() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("one.txt");
    QVERIFY(writeFile(path, "alpha"));
    const QByteArray folder = QFile::encodeName(QDir(dir.path()).canonicalPath());
    QVERIFY(child<DirList>("Dir1")->setPath(folder));
    addTarget(path);
    typeSettings("alpha", "beta", false, "7");
    QVERIFY(runAndWait());
    typeSettings("gamma", "beta", false, "7");
    QVERIFY(runAndWait());
    typeSettings("delta", "", false, "7");  // typed, never run: kept as the field's text
    const QRect avail = window_->screen()->availableGeometry();
    const QPoint moved = avail.topLeft() + QPoint(std::min(40, avail.width() - window_->width()),
                                                  std::min(30, avail.height() - window_->height()));
    window_->move(moved);
    QVERIFY(window_->close());
    window_.reset();

    const QString file = UserSettings().fileName();
    QVERIFY2(file.startsWith(settings_->path()) && file.endsWith(QStringLiteral("/tressel/tressel.conf")),
             qPrintable(file));
    QVERIFY(QFileInfo::exists(file));

    openWindow();
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("delta"));
    QCOMPARE(child<QLineEdit>("Text2")->text(), QString());
    QVERIFY(!child<QCheckBox>("Check1")->isChecked());
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("7"));
    QCOMPARE(child<DirList>("Dir1")->path(), folder);
    QCOMPARE(child<FileList>("File1")->path(), folder);
    QCOMPARE(window_->pos(), moved);
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>("Text1"));
    const auto history = [this](const char* field) {
        return qobject_cast<QStringListModel*>(child<QLineEdit>(field)->completer()->model())->stringList();
    };
    QCOMPARE(history("Text1"), (QStringList{"gamma", "alpha"}));
    QCOMPARE(history("Text2"), QStringList{"beta"});
    // The list itself is not kept.
    QCOMPARE(child<TargetList>("List1")->count(), 0);

    // A remembered folder that is gone: the window opens where it would
    // without settings, and says nothing.
    window_.reset();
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
    QVERIFY(writeFile(koi8, QByteArray("\xCB\xCF\xD4 \xEB\xEF\xF4\n")));
    QVERIFY(writeFile(wide, QByteArray("\xFF\xFE\x3A\x04\x3E\x04\x42\x04", 8)));
    addTarget(koi8);
    addTarget(wide);
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("KOI8-R"))
            a->trigger();
    QCOMPARE(checked(), QStringList{"KOI8-R"});
    typeSettings(QString::fromUtf8("кот"), QString::fromUtf8("пёс"), false, "99");
    QVERIFY(runAndWait());
    QCOMPARE(readAll(koi8), QByteArray("\xD0\xA3\xD3 \xD0\xA3\xD3\n"));
    QCOMPARE(readAll(wide), QByteArray("\xFF\xFE\x3F\x04\x51\x04\x41\x04", 8));
    child<QAction>("actionLastRunResults")->trigger();
    QVERIFY(QTest::qWaitFor([this] { return shownResults() != nullptr; }, 5000));
    const ResultsModel* model = window_->resultsWindow()->model();
    QCOMPARE(model->headerData(ResultsModel::EncodingColumn, Qt::Horizontal).toString(), QStringLiteral("Encoding"));
    QCOMPARE(model->index(0, ResultsModel::EncodingColumn).data().toString(), QStringLiteral("KOI8-R"));
    QCOMPARE(model->index(1, ResultsModel::EncodingColumn).data().toString(), QStringLiteral("UTF-16LE with BOM"));
    window_->resultsWindow()->close();

    // Remembered from one start to the next.
    QVERIFY(window_->close());
    window_.reset();
    openWindow();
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
        window_.reset();
        UserSettings().setEncoding(QString::fromLatin1(h.saved));
        openWindow();
        menu = child<QMenu>("menuEncoding");
        QCOMPARE(checked(), QStringList{QString::fromLatin1(h.shown)});
    }
}

void MainWindowTest::historyKeepsTheLatestTen() {
    UserSettings settings;
    QCOMPARE(settings.findHistory(), QStringList());
    for (int i = 1; i <= 12; ++i) settings.rememberFind(QString::number(i));
    QStringList expected;
    for (int i = 12; i >= 3; --i) expected << QString::number(i);
    QCOMPARE(settings.findHistory(), expected);
    settings.rememberFind(QStringLiteral("7"));  // again: to the front, not twice
    settings.rememberFind(QString());           // empty: not kept
    expected.removeAll(QStringLiteral("7"));
    expected.prepend(QStringLiteral("7"));
    QCOMPARE(settings.findHistory(), expected);
    QCOMPARE(settings.replacementHistory(), QStringList());
    // Add Folder's patterns.
    settings.setIncludePatterns(QStringLiteral("*.txt *.md"));
    settings.setExcludePatterns(QStringLiteral("*.bak"));
    QVERIFY(!settings.addFolderTakesHidden() && !settings.addFolderTakesBinary() &&
            !settings.addFolderTakesGitIgnored());
    settings.setAddFolderTakesBinary(true);
    settings.sync();
    UserSettings again;
    QVERIFY(!again.addFolderTakesHidden() && again.addFolderTakesBinary() && !again.addFolderTakesGitIgnored());
    QCOMPARE(again.includePatterns(), QStringLiteral("*.txt *.md"));
    QCOMPARE(again.excludePatterns(), QStringLiteral("*.bak"));
    QCOMPARE(again.findHistory(), expected);
}

void MainWindowTest::typingOffersTheHistory() {
    window_.reset();
    {
        UserSettings settings;
        for (const char* text : {"apple", "banana", "apricot"}) settings.rememberFind(QString::fromLatin1(text));
    }
    openWindow();
    auto* find = child<QLineEdit>("Text1");
    QCompleter* completer = find->completer();
    QVERIFY(completer != nullptr);
    QTest::keyClicks(find, QStringLiteral("ap"));
    QVERIFY(QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, kWaitMs));
    QStringList offered;
    for (int i = 0; i < completer->completionModel()->rowCount(); ++i)
        offered << completer->completionModel()->index(i, 0).data().toString();
    QCOMPARE(offered, (QStringList{"apricot", "apple"}));
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    // Down in the empty field opens the whole history.
    QTest::keyClick(find, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(find, Qt::Key_Delete);
    QVERIFY(QTest::qWaitFor([completer] { return !completer->popup()->isVisible(); }, kWaitMs));
    QTest::keyClick(find, Qt::Key_Down);
    QVERIFY(QTest::qWaitFor([completer] { return completer->popup()->isVisible(); }, kWaitMs));
    QCOMPARE(completer->completionModel()->rowCount(), 3);
}

void MainWindowTest::unwritableSettingsAreReported() {
    // Under a regular file no directory can be made, not even by root.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("file"), "x"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("file/config"));
    bool saved = true;
    {
        UserSettings settings;
        settings.setFindText(QStringLiteral("lost"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("settings could not be saved to .*file/config"));
        saved = settings.sync();
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_->path());
    QVERIFY(!saved);
}

void MainWindowTest::init() {
    settings_->clear();  // every test starts as the first start does
    openWindow();
}

void MainWindowTest::openWindow() {
    window_ = std::make_unique<FindReplaceWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), kWaitMs));
}

void MainWindowTest::cleanup() {
    while (QWidget* modal = QApplication::activeModalWidget())
        delete modal;
    window_.reset();
    // Each test starts with an empty undo history.
    QVERIFY(tressel::Journal(tressel::Journal::defaultDir()).forget());
}

void MainWindowTest::twipsFollowTheDpi_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QRect>("pixels");
    QTest::newRow("96 dpi: 15 twips a pixel") << 96.0 << 1.0 << QRect(120, 480, 2295, 2505) << QRect(8, 32, 153, 167);
    QTest::newRow("144 dpi: 10 twips a pixel") << 144.0 << 1.0 << QRect(120, 480, 2295, 2505) << QRect(12, 48, 230, 251);
    QTest::newRow("scaled by 2") << 96.0 << 2.0 << QRect(120, 480, 2295, 2505) << QRect(16, 64, 306, 334);
    // Edges are rounded, not sizes: 7 + 7 twips at 96 dpi are 0.47 + 0.47 px.
    QTest::newRow("edges rounded") << 96.0 << 1.0 << QRect(7, 7, 7, 7) << QRect(0, 0, 1, 1);
}

void MainWindowTest::twipsFollowTheDpi() {
    QFETCH(double, dpi);
    QFETCH(double, scale);
    QFETCH(QRect, twips);
    QFETCH(QRect, pixels);
    const TwipsMetrics m(dpi, dpi, scale);
    QCOMPARE(m.rect(twips.x(), twips.y(), twips.width(), twips.height()), pixels);
    // Touching rectangles keep touching.
    const QRect a = m.rect(100, 0, 733, 10);
    const QRect b = m.rect(833, 0, 100, 10);
    QCOMPARE(a.x() + a.width(), b.x());
}

void MainWindowTest::scaleIsTheSmallestThatFits() {
    const TwipsMetrics base(96, 96);
    const TwipsFit roomy[] = {{QRect(0, 0, 1500, 300), QSize(50, 10)}};
    QCOMPARE(layoutScaleToFit(base, roomy), 1.0);

    // 1500 twips are 100 px; 150 px need a factor of 1.5.
    const TwipsFit tight[] = {{QRect(0, 0, 1500, 300), QSize(50, 10)}, {QRect(7, 0, 1500, 300), QSize(150, 10)}};
    const double f = layoutScaleToFit(base, tight);
    for (const TwipsFit& t : tight)
        QVERIFY(base.withScale(f).rect(t.twips.x(), 0, t.twips.width(), 1).width() >= t.needed.width());
    QVERIFY2(f >= 1.49 && f < 1.52, qPrintable(QString::number(f)));

    // Height counts as well; an empty need counts for nothing.
    const TwipsFit tall[] = {{QRect(0, 0, 1500, 150), QSize(0, 30)}};
    const double g = layoutScaleToFit(base, tall);
    QVERIFY2(g >= 2.99 && g < 3.02, qPrintable(QString::number(g)));
}

void MainWindowTest::initialState() {
    QCOMPARE(window_->objectName(), QStringLiteral("findRfrm"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Tressel"));
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // Never smaller than the layout; larger is allowed (the lists grow).
    QCOMPARE(window_->minimumSize(), window_->size());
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
    const QImage face = status->grab().toImage();
    QCOMPARE(QColor(face.pixel(face.width() / 2, face.height() / 2)), QColor(192, 192, 192));
    status->setFocus();
    QVERIFY(!status->hasFocus());
    QTest::keyClicks(status, QStringLiteral("typed"));
    QCOMPARE(status->text(), QString());
}

void MainWindowTest::geometryFollowsTheTable() {
    const TwipsMetrics& m = window_->metrics();
    QCOMPARE(m.dpiX(), window_->screen()->logicalDotsPerInchX());
    QCOMPARE(m.dpiY(), window_->screen()->logicalDotsPerInchY());
    QVERIFY(window_->layoutScale() >= 1.0);

    QCOMPARE(window_->clientArea()->size(), m.size(7305, 5760));
    // At 1515, 1050 twips from the screen's corner, unless that would push
    // the window off a small screen.
    const TwipsMetrics unscaled = m.withScale(1.0);
    const QPoint want = window_->screen()->geometry().topLeft() + QPoint(unscaled.x(1515), unscaled.y(1050));
    const QRect avail = window_->screen()->availableGeometry();
    const QPoint pos = window_->pos();
    QVERIFY(pos.x() == want.x() || pos.x() == avail.left() || pos.x() + window_->width() == avail.right() + 1);
    QVERIFY(pos.y() == want.y() || pos.y() == avail.top() || pos.y() + window_->height() == avail.bottom() + 1);
    if (avail.contains(QRect(want, window_->size())))
        QCOMPARE(pos, want);

    for (const Place& p : kTable) {
        const QString name = QString::fromLatin1(p.name);
        auto* w = window_->findChild<QWidget*>(name);
        QVERIFY2(w, p.name);
        const QRect want = m.rect(p.left, p.top, p.width, p.height);
        const QRect got(w->mapTo(window_->clientArea(), QPoint(0, 0)), w->size());
        if (isBaselineAligned(name)) {
            QCOMPARE(got.x(), want.x());
            QCOMPARE(got.width(), want.width());
            QVERIFY2(qAbs(got.y() - want.y()) <= m.y(60), p.name);
            QVERIFY2(got.height() >= want.height() && got.height() <= want.height() + m.y(60), p.name);
        } else {
            QVERIFY2(got == want, qPrintable(QStringLiteral("%1 at %2,%3 %4x%5").arg(name).arg(got.x()).arg(got.y())
                                                 .arg(got.width()).arg(got.height())));
        }
    }
    auto* line = child<QFrame>("Line1");
    const QRect lineRect(line->mapTo(window_->clientArea(), QPoint(0, 0)), line->size());
    QVERIFY(lineRect.left() <= m.x(2520) && lineRect.right() >= m.x(2520));
    QCOMPARE(lineRect.top(), 0);
    QCOMPARE(lineRect.bottom() + 1, m.y(5760));
}

void MainWindowTest::noCaptionIsClipped() {
    const TwipsMetrics& m = window_->metrics();
    bool tightSomewhere = false;
    for (const Place& p : kTable) {
        QWidget* w = window_->findChild<QWidget*>(QString::fromLatin1(p.name));
        // The rectangle the control draws its text in, and what the text needs.
        QRect room;
        QSize needed;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            room = label->contentsRect();
            needed = QSize(label->fontMetrics().size(Qt::TextShowMnemonic, label->text()).width(),
                           label->fontMetrics().height());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
            needed = QSize(button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width(),
                           button->fontMetrics().height());
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            room = check->rect();
            needed = check->sizeHint();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            QStyleOptionFrame opt;
            opt.initFrom(edit);
            opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
            room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
            needed = QSize(0, edit->fontMetrics().height());
        } else {
            continue;
        }
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QStringLiteral("%1 needs %2x%3 px, has %4x%5")
                                .arg(p.name).arg(needed.width()).arg(needed.height())
                                .arg(room.width()).arg(room.height())));
        // Room to spare at the exact (unrounded) size: a pixel of rounding and 3 %.
        const double exactWidth = p.width * m.dpiX() / 1440 * m.scale() - (w->width() - room.width());
        const double exactHeight = p.height * m.dpiY() / 1440 * m.scale() - (w->height() - room.height());
        if ((needed.width() > 0 && exactWidth - needed.width() <= 1 + 0.03 * needed.width()) ||
            (needed.height() > 0 && exactHeight - needed.height() <= 1 + 0.03 * needed.height()))
            tightSomewhere = true;
    }
    // The layout is scaled no more than it has to be: something is tight.
    if (m.scale() > 1.0)
        QVERIFY2(tightSomewhere, qPrintable(QString::number(m.scale())));
}

void MainWindowTest::sentenceRowSharesOneBaseline() {
    window_->grab();  // a line edit settles where it draws its text when painted
    const auto fieldBaseline = [this](const char* name) {
        auto* e = child<QLineEdit>(name);
        const QRect cursor = e->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return e->mapTo(window_->clientArea(), cursor.topLeft()).y() + e->fontMetrics().ascent();
    };
    const auto labelBaseline = [this](const char* name) {
        auto* l = child<QLabel>(name);
        return l->mapTo(window_->clientArea(), l->contentsRect().topLeft()).y() + l->fontMetrics().ascent();
    };
    for (QLabel* label : window_->findChildren<QLabel*>())
        QVERIFY(label->alignment() & Qt::AlignTop);

    const int limitBaseline = fieldBaseline("Text7");
    QCOMPARE(labelBaseline("Label5"), limitBaseline);
    QCOMPARE(labelBaseline("Label6"), limitBaseline);
    // One sentence: the pieces follow each other left to right without overlapping.
    const auto textRight = [this](const char* name) {
        auto* l = child<QLabel>(name);
        return l->geometry().left() + l->contentsRect().left() +
               l->fontMetrics().size(Qt::TextShowMnemonic, l->text()).width();
    };
    QVERIFY(textRight("Label5") < child<QLineEdit>("Text7")->geometry().left());
    QVERIFY(child<QLineEdit>("Text7")->geometry().right() < child<QLabel>("Label6")->geometry().left());

    QCOMPARE(labelBaseline("Label1"), fieldBaseline("Text1"));
    QCOMPARE(labelBaseline("Label2"), fieldBaseline("Text2"));
    QCOMPARE(labelBaseline("Label7"), fieldBaseline("Text8"));
}

void MainWindowTest::tabOrder() {
    const auto walk = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QStringList seen{QApplication::focusWidget()->objectName()};
        for (qsizetype i = 0; i < kTabOrder.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), key, modifiers);
            seen << QApplication::focusWidget()->objectName();
        }
        return seen;
    };
    QCOMPARE(walk(Qt::Key_Tab, Qt::NoModifier), kTabOrder + QStringList{"Text1"});
    const QStringList backward = walk(Qt::Key_Backtab, Qt::ShiftModifier);
    QStringList reversed(kTabOrder.rbegin(), kTabOrder.rend());
    QCOMPARE(backward, QStringList{"Text1"} + reversed);
}

void MainWindowTest::browserIsWired() {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).native();
    QCOMPARE(child<DirList>("Dir1")->path(), QByteArray::fromStdString(cwd));
    QCOMPARE(child<FileList>("File1")->path(), QByteArray::fromStdString(cwd));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath("a.txt"), "a"));
    const QByteArray dirBytes = QFile::encodeName(QDir(dir.path()).canonicalPath());
    QVERIFY(child<DirList>("Dir1")->setPath(dirBytes));
    QCOMPARE(child<FileList>("File1")->path(), dirBytes);

    const QByteArray file = dirBytes + "/a.txt";
    emit child<FileList>("File1")->filesActivated({file});
    QCOMPARE(child<TargetList>("List1")->paths(), std::vector<std::string>{file.toStdString()});
    QTest::mouseClick(child<QPushButton>("C"), Qt::LeftButton);
    QCOMPARE(child<TargetList>("List1")->count(), 0);
}

void MainWindowTest::aboutOpensTheCreditBox() {
    QString title;
    QTimer::singleShot(0, this, [&title] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            title = box->windowTitle();
            box->close();
        }
    });
    QTest::mouseClick(child<QPushButton>("Command3"), Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Tressel"));
    QVERIFY(!QApplication::activeModalWidget());
}

void MainWindowTest::typeSettings(const QString& find, const QString& replacement, bool matchCase,
                                  const QString& limit) {
    const auto retype = [](QLineEdit* e, const QString& text) {
        e->setFocus();
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(e, Qt::Key_Delete);
        // keyClicks takes ASCII only; other characters go as typed text.
        for (const QChar ch : text) {
            if (ch.unicode() < 0x80)
                QTest::keyClick(e, ch.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    };
    retype(child<QLineEdit>("Text1"), find);
    retype(child<QLineEdit>("Text2"), replacement);
    retype(child<QLineEdit>("Text7"), limit);
    auto* check = child<QCheckBox>("Check1");
    if (check->isChecked() != matchCase) {
        check->setFocus();
        QTest::keyClick(check, Qt::Key_Space);
    }
    QCOMPARE(child<QLineEdit>("Text1")->text(), find);
    QCOMPARE(child<QLineEdit>("Text2")->text(), replacement);
    QCOMPARE(child<QLineEdit>("Text7")->text(), limit);
    QCOMPARE(check->isChecked(), matchCase);
}

bool MainWindowTest::runAndWait() {
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    return QTest::qWaitFor([this] { return !window_->isRunning(); }, kWaitMs);
}

void MainWindowTest::runEditsTheListedFiles_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("match case") << "cat" << "dog" << true << "99" << QByteArray("Cat cat CAT cat\r\n")
                                << QByteArray("Cat dog CAT dog\r\n");
    QTest::newRow("any case") << "cat" << "dog" << false << "99" << QByteArray("Cat cat CAT cat\r\n")
                              << QByteArray("dog dog dog dog\r\n");
    QTest::newRow("limit 2") << "a" << "bb" << true << "2" << QByteArray("a-a-a-a") << QByteArray("bb-bb-a-a");
    QTest::newRow("nothing found") << "zebra" << "x" << true << "99" << QByteArray("no match\n")
                                   << QByteArray("no match\n");
    QTest::newRow("UTF-8 text, any case") << QString::fromUtf8("é") << QString::fromUtf8("è") << false << "99"
                                          << QByteArray("caf\xc3\xa9 CAF\xc3\x89") << QByteArray("caf\xc3\xa8 CAF\xc3\xa8");
}

void MainWindowTest::runEditsTheListedFiles() {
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
    QCOMPARE(readAll(unlisted), before);
    QVERIFY(!openMessageBox());
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>("Command1"));
}

void MainWindowTest::emptyListChangesNothing() {
    typeSettings("a", "b", true, "99");
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(!window_->isRunning());
    QCoreApplication::processEvents();
    // No run, no box, but the status says why nothing happened.
    QCOMPARE(window_->fullStatus(), QStringLiteral("The list is empty: double-click files to add them."));
    QVERIFY(!child<QLineEdit>("Text8")->text().isEmpty());
    QCOMPARE(finished.count(), 0);
    QVERIFY(!openMessageBox());
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
}

void MainWindowTest::refusedSettingsTouchNothing_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("limit");
    QTest::newRow("empty find text") << "" << "99";
    QTest::newRow("limit not a number") << "a" << "many";
    QTest::newRow("limit allows none") << "a" << "0";
}

void MainWindowTest::refusedSettingsTouchNothing() {
    QFETCH(QString, find);
    QFETCH(QString, limit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("keep.txt");
    QVERIFY(writeFile(path, "a a a"));
    const QDateTime modified = QFileInfo(path).lastModified();
    addTarget(path);
    typeSettings(find, "b", true, limit);

    tressel::ReplaceSettings settings;
    settings.findText = find.toStdString();
    settings.replacement = "b";
    settings.matchCase = true;
    settings.passLimitText = limit.toStdString();
    const auto refused = tressel::ReplacePlan::prepare(settings);
    QVERIFY(!refused);

    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    QCOMPARE(box->windowTitle(), QStringLiteral("Tressel"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->text(), QString::fromStdString(refused.error().message));
    QVERIFY(!window_->isRunning());
    box->accept();
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));

    QCOMPARE(readAll(path), QByteArray("a a a"));
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(child<QLineEdit>("Text8")->text(), QString());
}

void MainWindowTest::failuresAreListed() {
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
    const struct {
        QString path;
        ResultsModel::Kind kind;
        std::uint64_t count;
    } want[] = {{gone, ResultsModel::Kind::Failed, 0},
                {good, ResultsModel::Kind::Rewritten, 1},
                {folder, ResultsModel::Kind::Failed, 0},
                {plain, ResultsModel::Kind::NoMatch, 0}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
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
    QVERIFY(std::any_of(copied.begin(), copied.end(),
                        [&](const QString& l) { return l.startsWith(good + QStringLiteral(": 1 replacement")); }));
    QVERIFY(copied.contains(plain + QStringLiteral(": no match")));
    for (const QString& failed : {gone, folder}) {
        const auto line = std::find_if(copied.begin(), copied.end(),
                                       [&](const QString& l) { return l.startsWith(failed + QStringLiteral(": ")); });
        QVERIFY2(line != copied.end() && line->size() > failed.size() + 2, qPrintable(failed));
    }
}

void MainWindowTest::longFailureListKeepsEveryLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList gone;
    for (int i = 0; i < 25; ++i) {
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
    for (const QString& line : account)
        if (line.startsWith(dir.path()))
            lines << line;
    QCOMPARE(lines.size(), gone.size());
    for (int i = 0; i < gone.size(); ++i)
        QVERIFY2(lines[i].startsWith(gone[i] + QStringLiteral(": ")) && lines[i].size() > gone[i].size() + 2,
                 qPrintable(lines[i]));
}

void MainWindowTest::resultsTableSortsAndFiltersManyRows() {
    std::vector<ResultsModel::Row> rows;
    for (int i = 0; i < 100000; ++i) {
        ResultsModel::Row r;
        r.entry = i + 1;
        r.path = QStringLiteral("/data/f%1").arg(99999 - i, 5, 10, QLatin1Char('0'));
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
    QCOMPARE(shown->index(0, ResultsModel::EntryColumn).data().toString(), groupedNumber(1));
    QCOMPARE(shown->index(1, ResultsModel::EntryColumn).data().toString(), groupedNumber(4));
    QCOMPARE(shown->index(99999, ResultsModel::CountColumn).data().toString(), QStringLiteral("6"));
    // By file name: the last entry's name sorts first.
    view->sortByColumn(ResultsModel::FileColumn, Qt::AscendingOrder);
    QCOMPARE(shown->index(0, ResultsModel::FileColumn).data().toString(), QStringLiteral("/data/f00000"));
    // By entry, descending: numbers compare as numbers, not as texts.
    view->sortByColumn(ResultsModel::EntryColumn, Qt::DescendingOrder);
    QCOMPARE(shown->index(0, ResultsModel::EntryColumn).data().toString(), groupedNumber(100000));
    QCOMPARE(shown->index(99990, ResultsModel::EntryColumn).data().toString(), groupedNumber(10));

    results.findChild<QCheckBox*>("failuresOnly")->setChecked(true);
    QCOMPARE(shown->rowCount(), 10000);
    QCOMPARE(shown->index(0, ResultsModel::OutcomeColumn).data().toString(), QStringLiteral("Failed"));
    results.findChild<QCheckBox*>("failuresOnly")->setChecked(false);
    QCOMPARE(shown->rowCount(), 100000);
}

void MainWindowTest::resultLinesSayWhatWasNotKept() {
    tressel::FileReport kept;
    kept.path = "/d/a";
    kept.ok = kept.written = kept.undoable = true;
    kept.replacements = 2;
    kept.metadataWarning = "the owner could not be kept: E";
    tressel::FileReport notUndoable = kept;
    notUndoable.undoable = false;
    notUndoable.notUndoableReason = "R";
    tressel::BatchReport run;
    run.files = {kept, notUndoable};
    tressel::UndoReport undo;
    undo.files = {{"/d/a", true, {}, "the group could not be put back: E"}, {"/d/b", true, {}, {}}};

    QStringList lines;
    for (const auto& row : ResultsModel::rowsFor(run))
        lines << ResultsModel::lineFor(row);
    for (const auto& row : ResultsModel::rowsFor(undo))
        lines << ResultsModel::lineFor(row);
    QCOMPARE(lines, QStringList({QStringLiteral("/d/a: 2 replacements; the owner could not be kept: E"),
                                 QStringLiteral("/d/a: 2 replacements; the owner could not be kept: E; cannot be undone: R"),
                                 QStringLiteral("/d/a: restored, but the group could not be put back: E"),
                                 QStringLiteral("/d/b: restored")}));
}

void MainWindowTest::lastRunResultsFromTheMenu() {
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
        QCOMPARE(rows[i].count, std::uint64_t{2});
    }
    window_->resultsWindow()->close();
    results->trigger();
    QVERIFY(shownResults());
}

void MainWindowTest::runThatCannotBeUndoneOpensTheAccount() {
    // A journal whose directory cannot be made, for root too: its parent is
    // a plain file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString plainFile = dir.filePath("state");
    QVERIFY(writeFile(plainFile, "not a folder"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(plainFile));
    window_ = std::make_unique<FindReplaceWindow>();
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

void MainWindowTest::journalLimitIsASetting() {
    QCOMPARE(UserSettings().journalMaxKeptMiB(), std::uint64_t{2048});  // 2 GiB when never set
    {
        QSettings raw(UserSettings().fileName(), QSettings::IniFormat);
        raw.setValue("journal/maxKeptMiB", "lots");
    }
    QCOMPARE(UserSettings().journalMaxKeptMiB(), std::uint64_t{2048});
    {
        UserSettings settings;
        settings.setJournalMaxKeptMiB(1);
        QVERIFY(settings.sync());
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString big = dir.filePath("big.txt");
    const QString small = dir.filePath("small.txt");
    QVERIFY(writeFile(big, "old " + QByteArray(2 << 20, 'x')));
    QVERIFY(writeFile(small, "old"));
    addTarget(big);
    addTarget(small);
    typeSettings("old", "new", true, "99");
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
    const auto history = tressel::Journal(tressel::Journal::defaultDir()).history();
    QVERIFY(history && history->size() == 1);
    QCOMPARE(history->front().filesRewritten, std::uint64_t{1});
}

void MainWindowTest::statusWordingsFit_data() {
    QTest::addColumn<QStringList>("wordings");
    QTest::addColumn<int>("room");  // in widths of "0"
    QTest::addColumn<QString>("shown");
    const QStringList stopped = {"Stopped: 1,200 of 2,000 files done", "Stopped: 1,200/2,000"};
    QTest::newRow("the longest fits") << stopped << 60 << stopped[0];
    QTest::newRow("a shorter one") << stopped << 25 << stopped[1];
    QTest::newRow("none: the last elided") << stopped << 10 << QString();
    QTest::newRow("nothing") << QStringList() << 10 << QString();
}

void MainWindowTest::statusWordingsFit() {
    QFETCH(QStringList, wordings);
    QFETCH(int, room);
    QFETCH(QString, shown);
    const QFontMetrics fm = window_->fontMetrics();
    const int width = fm.horizontalAdvance(QLatin1Char('0')) * room;
    const QString got = fitText(fm, width, wordings);
    QVERIFY(fm.horizontalAdvance(got) <= width);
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
    QVERIFY(groupedNumber(1200) != QStringLiteral("1200"));
    QCOMPARE(groupDigits(QStringLiteral("Restoring 1200 of 25")),
             QStringLiteral("Restoring %1 of 25").arg(groupedNumber(1200)));
}

void MainWindowTest::longStatusIsFullyReadable() {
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
    child<TargetList>("List1")->addPaths(paths);
    typeSettings("x", "y", true, "99");
    QVERIFY(runAndWait());

    const QString full = QStringLiteral("Finished: %1 of %2 files failed").arg(groupedNumber(1000), groupedNumber(1001));
    auto* status = child<QLineEdit>("Text8");
    QCOMPARE(window_->fullStatus(), full);
    QVERIFY2(statusFits(status), qPrintable(status->text()));
    QCOMPARE(status->toolTip(), full);
    QVERIFY(shownResults());
    QCOMPARE(window_->resultsWindow()->findChild<QLabel*>("resultsHeadline")->text(), full);
}

void MainWindowTest::noInputWhileRunning() {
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
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::AltModifier);
    QVERIFY(!child<QToolButton>("WholeWords")->isChecked());
    QTest::keyClicks(child<QLineEdit>("Text1"), QStringLiteral("zzz"));
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("old"));
    QVERIFY(QTest::qWaitFor([this] { return window_->fullStatus() == QStringLiteral("Working on 100 of 200"); }, kWaitMs));

    // Closing asks first; keeping it running changes nothing.
    QVERIFY(!window_->close());
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    QCOMPARE(box->objectName(), QStringLiteral("closeDuringRunQuestion"));
    QPushButton* keep = nullptr;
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
    QVERIFY(!child<QLineEdit>("Text8")->isEnabled());
}

void MainWindowTest::stopAfterSomeFiles_data() {
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Esc") << true;
    QTest::newRow("the Stop button") << false;
}

void MainWindowTest::stopAfterSomeFiles() {
    QFETCH(bool, byEscape);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = listOldFiles(dir, 50);
    EntryGate gate(5);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(gate.waitUntilReached());
    if (byEscape)
        QTest::keyClick(window_.get(), Qt::Key_Escape);
    else
        QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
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
    QCOMPARE(rows.size(), std::size_t{50});
    for (std::size_t i = 0; i < rows.size(); ++i)
        QCOMPARE(rows[i].kind, i < 4 ? ResultsModel::Kind::Rewritten : ResultsModel::Kind::Stopped);
    QVERIFY(results->totalsText().contains(QStringLiteral("46 not processed (stopped)")));
    QCOMPARE(shownText(child<QPushButton>("Command1")->text()), QStringLiteral("Find and Replace"));
}

void MainWindowTest::closeDuringARunStopsAndCloses() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList files = listOldFiles(dir, 20);
    EntryGate gate(3);
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QVERIFY(gate.waitUntilReached());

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
    gate.open();

    QVERIFY(QTest::qWaitFor([this] { return !window_->isVisible(); }, kWaitMs));
    QVERIFY(!window_->isRunning());
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(readAll(files[i]), QByteArray(i < 2 ? "new new" : "old old"));
    QVERIFY(!shownResults());
}

void MainWindowTest::undoLastRunFromTheMenu() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QAction* undo = child<QAction>("actionUndoLastRun");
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
    find->end(false);
    QTest::keyClicks(find, QStringLiteral("zz"));
    QCOMPARE(find->text(), QStringLiteral("oldzz"));
    QTest::keyClick(find, Qt::Key_Z, Qt::ControlModifier);
    QCoreApplication::processEvents();
    QVERIFY(!openMessageBox());
    QVERIFY(!window_->isRunning());
    QVERIFY2(!find->text().endsWith(QStringLiteral("zz")), qPrintable(find->text()));
    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("new new"));
    // Elsewhere it is Undo Last Run.
    child<TargetList>("List1")->setFocus();
    QTest::keyClick(child<TargetList>("List1"), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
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
    QTest::mouseClick(qobject_cast<QPushButton*>(box->defaultButton()), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([this] { return !window_->isRunning() && shownResults() != nullptr; }, kWaitMs));

    for (const QString& f : files)
        QCOMPARE(readAll(f), QByteArray("old old"));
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

void MainWindowTest::undoHistoryUndoesAnyRunAndForgets() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("first.txt");
    const QString second = dir.filePath("second.txt");
    QVERIFY(writeFile(first, "cat cat"));
    QVERIFY(writeFile(second, "cat"));
    addTarget(first);
    typeSettings("cat", "dog", true, "99");
    QVERIFY(runAndWait());
    child<TargetList>("List1")->clear();
    addTarget(second);
    typeSettings("cat", "lion", false, "99");
    QVERIFY(runAndWait());

    child<QAction>("actionUndoHistory")->trigger();
    UndoHistoryWindow* history = window_->undoHistoryWindow();
    QVERIFY(history && history->isVisible());
    auto* list = history->findChild<QTreeWidget*>("historyList");
    QVERIFY(historyRead());
    // Newest first: when, what, match case, files, replacements, kept size.
    QCOMPARE(list->topLevelItemCount(), 2);
    const QStringList want[] = {{QString::fromUtf8("“cat” → “lion”"), "No", "1", "1"},
                                {QString::fromUtf8("“cat” → “dog”"), "Yes", "1", "2"}};
    for (int row = 0; row < 2; ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        QVERIFY(!item->text(0).isEmpty());
        for (int c = 0; c < want[row].size(); ++c)
            QCOMPARE(item->text(c + 1), want[row][c]);
        QVERIFY(!item->text(5).isEmpty());
    }

    // The older run, undone from the history after its question; the newer
    // one stays. Cancel, or activating a row, takes nothing back unasked.
    list->setCurrentItem(list->topLevelItem(1));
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
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    QVERIFY(!window_->isRunning());
    QCOMPARE(readAll(first), QByteArray("dog dog"));
    QCOMPARE(list->topLevelItemCount(), 2);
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
    QVERIFY(child<QAction>("actionUndoLastRun")->isEnabled());

    // Forget History, after its question, leaves nothing to undo.
    QTest::mouseClick(history->findChild<QPushButton*>("forgetHistoryButton"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs));
    QMessageBox* box = openMessageBox();
    QAbstractButton* forget = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::DestructiveRole)
            forget = b;
    QVERIFY(forget);
    QTest::mouseClick(forget, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([] { return openMessageBox() == nullptr; }, kWaitMs));
    QVERIFY(historyRead());
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(!child<QAction>("actionUndoLastRun")->isEnabled());
    QVERIFY(!QFileInfo::exists(QString::fromStdString(tressel::Journal::defaultDir())));
    QCOMPARE(readAll(second), QByteArray("lion"));
}

void MainWindowTest::undoHistoryOffersTheLaterRunFirst() {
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
    const auto ask = [&](int row) -> QMessageBox* {
        list->setCurrentItem(list->topLevelItem(row));
        QTest::mouseClick(history->findChild<QPushButton*>("undoRunButton"), Qt::LeftButton);
        QMessageBox* box = QTest::qWaitFor([] { return openMessageBox() != nullptr; }, kWaitMs) ? openMessageBox() : nullptr;
        return box && box->objectName() == QStringLiteral("undoRunQuestion") ? box : nullptr;
    };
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
    QTest::mouseClick(qobject_cast<QPushButton*>(box->defaultButton()), Qt::LeftButton);
    QVERIFY(undone());
    QCOMPARE(readAll(a), QByteArray("cat"));
    QCOMPARE(readAll(b), QByteArray("cow"));
    QVERIFY2(window_->resultsWindow()->totalsText().contains(QStringLiteral("partly undone")),
             qPrintable(window_->resultsWindow()->totalsText()));
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(1)->text(3), QStringLiteral("2 (1 undone)"));

    // Its question now offers the later run first, which takes that one back.
    box = ask(1);
    QVERIFY(box);
    QPushButton* first = box->findChild<QPushButton*>("undoLaterRunFirstButton");
    QVERIFY(first);
    QTest::mouseClick(first, Qt::LeftButton);
    QVERIFY(undone());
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
    QCOMPARE(list->topLevelItemCount(), 0);
}

void MainWindowTest::closeEndsTheEventLoop_data() {
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Close button") << true;
    QTest::newRow("close box") << false;
}

void MainWindowTest::closeEndsTheEventLoop() {
    QFETCH(bool, byButton);
    QTimer::singleShot(0, this, [this, byButton] {
        if (byButton)
            QTest::mouseClick(child<QPushButton>("Command2"), Qt::LeftButton);
        else
            window_->windowHandle()->close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(kWaitMs);
    const int code = QApplication::exec();
    watchdog.stop();
    QCOMPARE(code, 0);
    QVERIFY(!window_->isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"

// With a font too large for the layout on this screen, the window still fits
// the available room, scaled down with its fonts, and no caption is cut.
void MainWindowTest::fitsASmallScreenWithALargeFont() {
    window_.reset();
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(26);
    QApplication::setFont(large);
    openWindow();
    QApplication::setFont(normal);
    const QRect avail = window_->screen()->availableGeometry();
    QVERIFY2(window_->width() <= avail.width() && window_->height() <= avail.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(window_->width()).arg(window_->height())
                            .arg(avail.width()).arg(avail.height())));
    QVERIFY(window_->clientArea()->font().pointSizeF() < 26);
    QVERIFY(window_->clientArea()->font().pointSizeF() > normal.pointSizeF());
    QCOMPARE(window_->clientArea()->size(), window_->metrics().size(7305, 5760));
    for (QLabel* l : window_->clientArea()->findChildren<QLabel*>())
        QVERIFY2(l->fontMetrics().size(Qt::TextShowMnemonic, l->text()).width() <= l->contentsRect().width(),
                 qPrintable(l->objectName()));
    for (QPushButton* b : window_->clientArea()->findChildren<QPushButton*>()) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        QVERIFY2(b->fontMetrics().size(Qt::TextShowMnemonic, b->text()).width() <= room.width(),
                 qPrintable(b->objectName()));
    }
    // Both lists end inside the client area, their bottom border drawn.
    for (const char* name : {"List1", "File1"})
        QVERIFY(child<QWidget>(name)->geometry().bottom() < window_->clientArea()->height());
}

// A larger window gives its extra room to the lists; the rest stays put.
void MainWindowTest::extraRoomGoesToTheLists() {
    QHash<QString, QRect> before;
    for (const Place& p : kTable)
        before.insert(QString::fromLatin1(p.name), child<QWidget>(p.name)->geometry());
    const QSize start = window_->size();
    window_->resize(start + QSize(120, 90));
    QTRY_COMPARE(window_->clientArea()->size(), window_->metrics().size(7305, 5760) + QSize(120, 90));
    QCOMPARE(child<QWidget>("List1")->size(), before["List1"].size() + QSize(120, 90));
    QCOMPARE(child<QWidget>("Dir1")->height() + child<QWidget>("File1")->height(),
             before["Dir1"].height() + before["File1"].height() + 90);
    QCOMPARE(child<QWidget>("File1")->geometry().bottom(), before["File1"].bottom() + 90);
    for (const char* name : {"Text1", "Text2", "Command1", "C", "Command2", "Command3", "Drive1", "Text8"})
        QCOMPARE(child<QWidget>(name)->geometry(), before[QString::fromLatin1(name)]);
    // Never smaller than the layout.
    window_->resize(start - QSize(50, 50));
    QTRY_COMPARE(window_->size(), start);
    QCOMPARE(child<QWidget>("List1")->geometry(), before["List1"]);
}

// A remembered find text is replaced by typing, also after a click into it.
void MainWindowTest::restoredTextIsSelectedByTheFirstClick() {
    typeSettings("cat", "dog", true, "99");
    QVERIFY(window_->close());
    window_.reset();
    openWindow();
    auto* find = child<QLineEdit>("Text1");
    auto* replace = child<QLineEdit>("Text2");
    QCOMPARE(find->text(), QStringLiteral("cat"));
    const QPoint end(find->width() - 4, find->height() / 2);
    QTest::mouseClick(find, Qt::LeftButton, Qt::NoModifier, end);
    QCOMPARE(find->selectedText(), QStringLiteral("cat"));
    QTest::keyClicks(find, QStringLiteral("cat"));
    QCOMPARE(find->text(), QStringLiteral("cat"));
    // Only the first click: later ones place the cursor as usual.
    QTest::mouseClick(find, Qt::LeftButton, Qt::NoModifier, end);
    QVERIFY(!find->hasSelectedText());
    // The replacement field by mouse too, on its own first click.
    QTest::mouseClick(replace, Qt::LeftButton, Qt::NoModifier, QPoint(replace->width() - 4, replace->height() / 2));
    QCOMPARE(replace->selectedText(), QStringLiteral("dog"));
}

void MainWindowTest::namesThatAreNotPlainText_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("newline") << QByteArray("new\nline.txt") << QStringLiteral("\"new\\nline.txt\"");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9.txt") << QStringLiteral("\"caf\\351.txt\"");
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
    if (shown.startsWith(QLatin1Char('"')))
        QCOMPARE(display, QStringLiteral("\"%1/%2").arg(QFile::decodeName(folder), shown.mid(1)));
    else
        QCOMPARE(display, shownPath);
    QCOMPARE(row.data(Qt::UserRole).toByteArray(), path);

    typeSettings("old", "new", true, "99");
    QVERIFY(runAndWait());
    std::string after;
    {
        FILE* in = std::fopen(path.constData(), "rb");
        QVERIFY(in != nullptr);
        char buffer[64] = {};
        after.assign(buffer, std::fread(buffer, 1, sizeof buffer, in));
        std::fclose(in);
    }
    QVERIFY2(after.starts_with("new"), after.c_str());
    window_->findChild<QAction*>(QStringLiteral("actionLastRunResults"))->trigger();
    QVERIFY(QTest::qWaitFor([this] { return shownResults() != nullptr; }, 10000));
    QApplication::clipboard()->clear();
    QTest::mouseClick(shownResults()->findChild<QPushButton*>(QStringLiteral("copyButton")), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    QVERIFY(!copied.contains(QChar(0xFFFD)));
    const QStringList lines = copied.split(QLatin1Char('\n'));
    const QString entry = shown.startsWith(QLatin1Char('"'))
                              ? QStringLiteral("\"%1/%2").arg(QFile::decodeName(folder), shown.mid(1))
                              : shownPath;
    QVERIFY2(lines.contains(entry + QStringLiteral(": 1 replacement")), qPrintable(copied));
    // The results table shows the same form.
    QCOMPARE(shownResults()->model()->rows().front().path, entry);
    QCOMPARE(::unlink(path.constData()), 0);  // QTemporaryDir cannot name every byte string
}

namespace {

// The accessible interface's role and name of w.
QPair<QAccessible::Role, QString> accessibleOf(QObject* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return {QAccessible::NoRole, QString()};
    return {iface->role(), iface->text(QAccessible::Name)};
}

}  // namespace

// Every window says it is a window or a dialog, and every control a screen
// reader lands on has a name and its own role.
void MainWindowTest::everyWindowAndControlIsNamed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("one.txt");
    QVERIFY(writeFile(file, "old"));
    addTarget(file);
    typeSettings("old", "new", true, "99");
    QVERIFY(runAndWait());
    window_->findChild<QAction*>(QStringLiteral("actionLastRunResults"))->trigger();
    window_->findChild<QAction*>(QStringLiteral("actionUndoHistory"))->trigger();
    window_->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
    QVERIFY(window_->previewWindow() && window_->resultsWindow() && window_->undoHistoryWindow());
    QVERIFY(QTest::qWaitFor([this] { return !window_->previewWindow()->isPreviewing(); }, 20000));
    auto* addFolder = new AddFolderDialog(child<TargetList>("List1"), window_.get());
    addFolder->setAttribute(Qt::WA_DeleteOnClose);
    addFolder->show();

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
        // Qt names a combo box by its current item: the drive's root.
        {windows[0], "Drive1", QAccessible::ComboBox, nullptr},
        {windows[0], "Command1", QAccessible::Button, "Find and Replace"},
        {windows[0], "Check1", QAccessible::CheckBox, "Match Case"},
        {windows[1], "previewProgress", QAccessible::ProgressBar, "Preview progress"},
        {windows[1], "previewFiles", QAccessible::Tree, "Files"},
        {windows[1], "previewMatches", QAccessible::Tree, "Changes in the selected file"},
        {windows[1], "replaceChecked", QAccessible::Button, "Replace in Checked Files"},
        {windows[2], "resultsView", QAccessible::Table, "Files and their outcomes"},
        {windows[2], "copyButton", QAccessible::Button, "Copy"},
        {windows[3], "historyList", QAccessible::Tree, "Runs that can be undone"},
        {windows[3], "undoRunButton", QAccessible::Button, "Undo Run"},
    };
    for (const auto& c : cases) {
        QObject* o = c.object ? c.window->findChild<QObject*>(QString::fromLatin1(c.object)) : c.window;
        QVERIFY2(o, c.object);
        const auto [role, name] = accessibleOf(o);
        const QString what = QStringLiteral("%1/%2: role %3, name \"%4\"")
                                 .arg(c.window->objectName(), QString::fromLatin1(c.object ? c.object : ""))
                                 .arg(role).arg(name);
        QVERIFY2(role == c.role, qPrintable(what));
        QVERIFY2(c.name ? name == QString::fromUtf8(c.name) : !name.isEmpty(), qPrintable(what));
    }
    // The splitter's handle, and everything that takes the focus, is named.
    auto* splitter = window_->previewWindow()->findChild<QSplitter*>(QStringLiteral("previewSplitter"));
    QVERIFY(!accessibleOf(splitter->handle(1)).second.isEmpty());
    for (QWidget* w : windows) {
        for (QWidget* c : w->findChildren<QWidget*>()) {
            if (!c->isVisibleTo(w) || c->focusPolicy() == Qt::NoFocus || qobject_cast<QScrollBar*>(c) ||
                qobject_cast<QAbstractItemView*>(c->parentWidget()))
                continue;
            const auto [role, name] = accessibleOf(c);
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(QStringLiteral("%1 in %2 (%3) has no name")
                                                             .arg(c->objectName(), w->objectName(),
                                                                  QString::fromLatin1(c->metaObject()->className()))));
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
    QVERIFY(!shownResults());
    window_->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
    PreviewWindow* preview = window_->previewWindow();
    QVERIFY(preview);
    QVERIFY(QTest::qWaitFor([&] { return !preview->isPreviewing(); }, 20000));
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
    QVERIFY(QTest::qWaitFor([&] {
        return preview->findChild<QLabel*>(QStringLiteral("previewProgressText"))->text() ==
               QStringLiteral("The list is empty.");
    }, 20000));
    // Ctrl+O in the preview: the add-folder window.
    QVERIFY(pressIn(preview, Qt::CTRL | Qt::Key_O));
    QVERIFY(QTest::qWaitFor([this] { return window_->findChild<AddFolderDialog*>() != nullptr; }, 10000));
    window_->findChild<AddFolderDialog*>()->close();
}
