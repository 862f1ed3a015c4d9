// SPDX-License-Identifier: Apache-2.0
// Tests of the add-folder window, standalone and from the main window, on a
// temporary tree.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QWindow>
#include <QMimeData>
#include <QDropEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "add_folder_dialog.h"
#include "dir_list.h"
#include "find_replace_window.h"
#include "target_list.h"
#include "user_settings.h"
#include "walk/folder_walk_hook.h"
#include "window_test_support.h"

namespace {

// Succeeds only if a single write took the whole content and the close went well too, so a short
// write counts as a failure. An existing file is emptied first; the folder must exist already.
bool writeFile(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.constData(), content.size()) == content.size();
    // The close comes before the test of ok, so the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

// Looks through all descendants by object name and ends the program when there is none, so callers
// use the result without a null check. Where a widget may rightly be absent, the tests call
// findChild themselves.
template <class T>
T* named(const QObject* parent, const char* name) {
    T* w = parent->findChild<T*>(QString::fromLatin1(name));
    if (!w) qFatal("no child %s", name);
    return w;
}

}  // namespace

// Each test gets a fresh temporary folder and target list from init(), drives the windows through
// child widgets found by object name, and compares the list and the status text. Walks run on a
// thread of their own, so tests wait in the event loop for their end before they look at results.
class AddFolderTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first test; init() then clears the same settings object before each
    // test.
    void initTestCase() { settings_ = std::make_unique<TemporarySettings>(); }
    void init();
    void cleanup();

    void walkAddsTheExpectedFilesInOrder();
    void unreadableFolderIsListedWithItsReason();
    void severalFoldersOneAfterTheOther();
    void stopAddsThePrefixFoundUntilThen();
    void closingDuringTheWalkAddsNothing();
    void menuKeyAndContextMenuOpenIt();
    void enterInAFieldAddsTheFolder();
    void longStatusSqueezesNoRow();
    void pathPatternsSeparatedBySemicolons();
    void summaryCountsSkips_data();
    void summaryCountsSkips();
    void droppedFoldersAreWalkedWithTheSavedSettings();
    void refusalBesideTheDialogTakesKeys();

private:
    // Gives the path as bytes, as the target list compares it, and does not normalise it:
    // "tree/sub/../a.txt" keeps its dots, which the duplicate test relies on.
    QByteArray path(const char* name) const { return QFile::encodeName(dir_->path()) + '/' + name; }
    // Creates the missing parent folders as well. It returns nothing because QVERIFY leaves the
    // function with a plain return.
    void makeFile(const char* name, const QByteArray& content = "text\n") {
        const QByteArray p = path(name);
        // Cuts off the file name to get the folder; mkpath also succeeds when the folder is there
        // already.
        QVERIFY(QDir().mkpath(QFile::decodeName(p.left(p.lastIndexOf('/')))));
        QVERIFY(writeFile(p, content));
    }
    // A tree of count files, 100 to a folder.
    void makeManyFiles(int count) {
        for (int i = 0; i < count; ++i) {
            // For i = 12345 this gives many/d123/f45.txt. The zero padding makes the order of
            // names the order of numbers.
            const QByteArray name = QByteArray("many/d") + QByteArray::number(i / 100).rightJustified(3, '0') +
                                    "/f" + QByteArray::number(i % 100).rightJustified(2, '0') + ".txt";
            // Only the first file of each hundred (i = 0, 100, 200...) needs a new folder.
            if (i % 100 == 0) QVERIFY(QDir().mkpath(QFile::decodeName(path(name.left(name.lastIndexOf('/'))))));
            QVERIFY(writeFile(path(name.constData()), ""));  // empty: quick to remove
        }
    }
    // The listed paths in list order, as byte arrays, so that they compare directly with what
    // path() returns. The size is passed along rather than found from a terminator.
    std::vector<QByteArray> listed() const {
        std::vector<QByteArray> out;
        for (const std::string& p : targets_->paths()) out.emplace_back(p.data(), static_cast<qsizetype>(p.size()));
        return out;
    }
    // Clicks Add and runs the event loop until the walk reports its end; false means that it did
    // not within kWaitMs. The wait counts only signals that come after it starts, so walkFinished
    // has to arrive through the event loop and not during the click itself.
    bool walkAndWait(AddFolderDialog& dialog) {
        QSignalSpy done(&dialog, &AddFolderDialog::walkFinished);
        QTest::mouseClick(named<QPushButton>(&dialog, "addButton"), Qt::LeftButton);
        return done.wait(kWaitMs);
    }

    std::unique_ptr<TemporarySettings> settings_;
    std::unique_ptr<QTemporaryDir> dir_;
    // Dialogs get this as a raw pointer. They are locals of the tests, so they are gone before
    // cleanup() resets the list.
    std::unique_ptr<TargetList> targets_;
};

void AddFolderTest::init() {
    settings_->clear();
    dir_ = std::make_unique<QTemporaryDir>();
    // A temporary folder that could not be created is reported here, before a test builds paths on
    // it.
    QVERIFY(dir_->isValid());
    targets_ = std::make_unique<TargetList>();
}

// Runs after a failed test as well. Resetting dir_ deletes the tree from disk, so whatever would
// hinder that, such as a mount or a folder without permissions, must be undone by then.
void AddFolderTest::cleanup() {
    targets_.reset();
    dir_.reset();
}

// Covers the filters, the order, the counts and the duplicate check in three walks of one tree;
// each walk starts from the list the one before left behind.
void AddFolderTest::walkAddsTheExpectedFilesInOrder() {
    makeFile("tree/b.md");
    makeFile("tree/a.txt");
    makeFile("tree/notes.log");
    makeFile("tree/.hidden.txt");
    // The length is given because the content holds NUL bytes, at which a plain literal would end.
    // They make the file binary in spite of its .txt name.
    makeFile("tree/image.txt", QByteArray("GIF\0\0", 5));
    // A UTF-16 little-endian byte-order mark followed by "hi". It has NUL bytes too, but the mark
    // makes it text, so it is expected in the list.
    makeFile("tree/wide.txt", QByteArray("\xff\xfeh\0i\0", 6));
    makeFile("tree/sub/c.txt");
    makeFile("tree/skip/d.txt");
    // One file is listed already under another spelling of its path.
    QCOMPARE(targets_->addPath(path("tree/sub/../a.txt")), TargetList::AddResult::Added);

    AddFolderDialog dialog(targets_.get());
    dialog.setFolder(path("tree"));
    named<QLineEdit>(&dialog, "includeEdit")->setText(QStringLiteral("*.txt; *.md"));
    QTest::keyClicks(named<QLineEdit>(&dialog, "excludeEdit"), QStringLiteral("skip;*.log"));
    std::vector<AddFolderSettings> used;
    // Collects each report of the settings, so that the test can check below that one walk sends
    // exactly one.
    connect(&dialog, &AddFolderDialog::settingsUsed, this, [&used](const AddFolderSettings& s) { used.push_back(s); });
    QVERIFY(walkAndWait(dialog));

    // The file listed beforehand keeps its place and its spelling. The new ones follow, the files
    // of a folder before those of its subfolders: b.md and wide.txt, then sub/c.txt.
    QCOMPARE(listed(), (std::vector<QByteArray>{path("tree/sub/../a.txt"), path("tree/b.md"), path("tree/wide.txt"),
                                                path("tree/sub/c.txt")}));
    auto* status = named<QLabel>(&dialog, "statusLabel");
    // The 4 skipped are .hidden.txt, notes.log, the folder skip and image.txt. The excluded folder
    // counts once, as a folder, and d.txt in it is not counted separately.
    QCOMPARE(status->text(), QStringLiteral("Added 3 files; 1 already listed. Skipped 4: 1 hidden, "
                                            "2 excluded by pattern, 1 binary."));
    // The dialog has not been shown, so isVisible() would be false for every child; isHidden()
    // tells whether this view itself was hidden.
    QVERIFY(named<QPlainTextEdit>(&dialog, "problemsView")->isHidden());
    QCOMPARE(used.size(), std::size_t{1});
    QCOMPARE(used[0].include, QStringLiteral("*.txt; *.md"));
    QCOMPARE(used[0].exclude, QStringLiteral("skip;*.log"));

    // Adding the same folder again adds nothing.
    QVERIFY(walkAndWait(dialog));
    // The four are a.txt from the start and the three files of the first walk.
    QCOMPARE(targets_->count(), 4);
    QVERIFY2(status->text().startsWith(QStringLiteral("Added 0 files; 4 already listed.")), qPrintable(status->text()));

    // With every box ticked, hidden and binary files come too, in walk order.
    named<QCheckBox>(&dialog, "hiddenCheck")->setChecked(true);
    named<QCheckBox>(&dialog, "binaryCheck")->setChecked(true);
    // An empty include field takes every name, which lets notes.log in once the exclude field is
    // empty as well.
    named<QLineEdit>(&dialog, "includeEdit")->clear();
    named<QLineEdit>(&dialog, "excludeEdit")->clear();
    QVERIFY(walkAndWait(dialog));
    // The first four stay where they were and the four new ones are appended. Among the files of
    // tree itself, the name with the leading dot sorts before the letters; skip/d.txt comes last,
    // being in a subfolder.
    QCOMPARE(listed(), (std::vector<QByteArray>{path("tree/sub/../a.txt"), path("tree/b.md"), path("tree/wide.txt"),
                                                path("tree/sub/c.txt"), path("tree/.hidden.txt"),
                                                path("tree/image.txt"), path("tree/notes.log"),
                                                path("tree/skip/d.txt")}));
}

void AddFolderTest::unreadableFolderIsListedWithItsReason() {
    AddFolderDialog dialog(targets_.get());
    dialog.setFolder(path("missing"));
    // A folder that cannot be opened still ends in walkFinished, so the wait succeeds and the
    // failure shows in the status text.
    QVERIFY(walkAndWait(dialog));
    auto* status = named<QLabel>(&dialog, "statusLabel");
    QVERIFY2(status->text().contains(QFile::decodeName(path("missing"))), qPrintable(status->text()));
    // The expected reason is taken from strerror rather than written out, so that it matches in
    // whatever language the system gives it.
    QVERIFY2(status->text().contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(status->text()));
    QCOMPARE(targets_->count(), 0);

    // A folder below that cannot be walked is listed with its reason and the
    // rest is added. For root, whom permissions do not stop, that is the
    // tree mounted inside itself; otherwise a folder without permissions.
    makeFile("tree/a.txt");
    makeFile("tree/sub/b.txt");
    QVERIFY(QDir().mkpath(QFile::decodeName(path("tree/sub/bad"))));
    QString reason;
    if (::geteuid() == 0) {
        // The bind mount shows tree's own files a second time under tree/sub/bad; the walk has to
        // recognise the folder and not list a.txt twice.
        if (::mount(path("tree").constData(), path("tree/sub/bad").constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("bind mounts are not permitted here");
        reason = QStringLiteral("this folder was already walked under another path");
    } else {
        QVERIFY(::chmod(path("tree/sub/bad").constData(), 0) == 0);
        reason = QString::fromLocal8Bit(std::strerror(EACCES));
    }
    dialog.setFolder(path("tree"));
    // The result is only kept here and checked after the mount or the permissions are undone. A
    // failing QVERIFY would leave the test at once, and cleanup() would then meet the mounted or
    // locked folder.
    const bool walked = walkAndWait(dialog);
    if (::geteuid() == 0)
        ::umount2(path("tree/sub/bad").constData(), MNT_DETACH);
    else
        ::chmod(path("tree/sub/bad").constData(), 0700);
    QVERIFY(walked);
    QCOMPARE(listed(), (std::vector<QByteArray>{path("tree/a.txt"), path("tree/sub/b.txt")}));
    QVERIFY2(status->text().endsWith(QStringLiteral("Skipped 1: 1 unreadable (listed below).")),
             qPrintable(status->text()));
    auto* problems = named<QPlainTextEdit>(&dialog, "problemsView");
    QVERIFY(!problems->isHidden());
    // Exactly one line, path and reason: the files next to the bad folder add nothing to the
    // problems.
    QCOMPARE(problems->toPlainText(), QFile::decodeName(path("tree/sub/bad")) + QStringLiteral(": ") + reason);
}

// The folders are given as two, missing, one, which is not alphabetical, so the result shows that
// the given order is kept and that a missing folder in the middle does not end the run.
void AddFolderTest::severalFoldersOneAfterTheOther() {
    makeFile("one/b.txt");
    makeFile("one/.h.txt");
    makeFile("two/a.txt");
    makeFile("two/sub/c.txt");
    makeFile("two/.h.txt");
    AddFolderDialog dialog(targets_.get());
    dialog.setFolders({path("two"), path("missing"), path("one")});
    QCOMPARE(named<QLineEdit>(&dialog, "folderEdit")->text(),
             QFile::decodeName(path("two") + "; " + path("missing") + "; " + path("one")));
    QVERIFY(walkAndWait(dialog));
    // In the order given; the counts are summed; the missing one is listed.
    QCOMPARE(listed(), (std::vector<QByteArray>{path("two/a.txt"), path("two/sub/c.txt"), path("one/b.txt")}));
    // Added are two/a.txt, two/sub/c.txt and one/b.txt. Skipped are the .h.txt of each folder, 2
    // hidden, and the missing folder, 1 unreadable.
    QCOMPARE(named<QLabel>(&dialog, "statusLabel")->text(),
             QStringLiteral("Added 3 files. Skipped 3: 2 hidden, 1 unreadable (listed below)."));
    const QString problems = named<QPlainTextEdit>(&dialog, "problemsView")->toPlainText();
    QVERIFY2(problems.startsWith(QFile::decodeName(path("missing")) + QStringLiteral(": ")), qPrintable(problems));
    QVERIFY2(problems.contains(QString::fromLocal8Bit(std::strerror(ENOENT))), qPrintable(problems));
}

// Stops a walk at a known point and checks that the files found until then are added, as an exact
// prefix of the full result. Hook and test hand over in turn: the hook sets held, the test clicks
// Stop and sets clicked, the hook waits for the walk's flag and sets stopSeen.
void AddFolderTest::stopAddsThePrefixFoundUntilThen() {
    makeManyFiles(20000);
    // The full walk, for comparison. It runs before the hook is set, so nothing holds it.
    const auto whole = tressel::walkFolder(path("many").toStdString(), {});
    QVERIFY(whole);
    std::vector<QByteArray> all;
    for (const std::string& f : whole->files) all.emplace_back(f.data(), static_cast<qsizetype>(f.size()));
    QCOMPARE(all.size(), std::size_t{20000});

    // The walk is held before its first subfolder until Stop was clicked and
    // the walk's own thread sees the stop, so it ends within that folder.
    std::mutex mutex;
    std::condition_variable stopClicked;
    // Guarded by mutex. The two flags below are atomic instead, being written on the walk's thread
    // and read on the test's without the lock.
    bool clicked = false;
    std::atomic<bool> held{false};
    std::atomic<bool> stopSeen{false};
    tressel::walkhook::beforeDescendOnNewThreads = [&](const std::string&) {
        // exchange returns the former value, so only the first call is held; later ones return at
        // once.
        if (held.exchange(true))
            return;
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a click that came first is not missed. The
        // time limit keeps a failing test from blocking the walk for good.
        stopClicked.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return clicked; });
        // The walk's flag follows the dialog's a moment after the click.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (tressel::walkhook::walkStop != nullptr && !tressel::walkhook::walkStop->load() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Reads the flag once more, since the loop above also ends at the deadline; this tells a
        // stop that was seen from a wait that ran out.
        stopSeen = tressel::walkhook::walkStop != nullptr && tressel::walkhook::walkStop->load();
    };
    // Takes the hook away on every way out, including a failed QVERIFY. Locals are destroyed in
    // reverse order: the dialog declared below goes first, then the hook, and only then the mutex
    // and flags that the hook refers to.
    struct ClearHook {
        ~ClearHook() { tressel::walkhook::beforeDescendOnNewThreads = nullptr; }
    } clearHook;

    AddFolderDialog dialog(targets_.get());
    dialog.setFolder(path("many"));
    QSignalSpy done(&dialog, &AddFolderDialog::walkFinished);
    auto* stop = named<QPushButton>(&dialog, "stopButton");
    QVERIFY(!stop->isEnabled());
    QTest::mouseClick(named<QPushButton>(&dialog, "addButton"), Qt::LeftButton);
    QVERIFY(stop->isEnabled());
    QVERIFY(!named<QPushButton>(&dialog, "addButton")->isEnabled());
    QVERIFY(named<QLabel>(&dialog, "statusLabel")->text().startsWith(QStringLiteral("Looking through the folder…")));
    // Stop is clicked only once the walk is held inside the tree; otherwise the click might come
    // before it had begun.
    QVERIFY(QTest::qWaitFor([&] { return held.load(); }, kWaitMs));
    QTest::mouseClick(stop, Qt::LeftButton);
    {
        // Set under the lock, so that the change cannot fall between the hook's check of clicked
        // and its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        clicked = true;
    }
    stopClicked.notify_all();
    QVERIFY(done.wait(kWaitMs));
    QVERIFY(stopSeen);

    // At most the folder listed after the stop: the walk stops at the next folder.
    const std::vector<QByteArray> part = listed();
    // "many" holds no files itself and the walk was held before its first subfolder, so at most
    // the 100 files of one folder can have been found.
    QVERIFY2(part.size() <= 100, qPrintable(QString::number(part.size())));
    QVERIFY(part.size() < all.size());
    // The added files must be the first ones of the full walk, in the same order, with no gaps.
    QVERIFY(std::equal(part.begin(), part.end(), all.begin()));
    QVERIFY2(named<QLabel>(&dialog, "statusLabel")->text().startsWith(QStringLiteral("Stopped.")),
             qPrintable(named<QLabel>(&dialog, "statusLabel")->text()));
    QVERIFY(!stop->isEnabled());
    QVERIFY(named<QPushButton>(&dialog, "addButton")->isEnabled());
}

void AddFolderTest::closingDuringTheWalkAddsNothing() {
    makeManyFiles(20000);
    AddFolderDialog dialog(targets_.get());
    dialog.setFolder(path("many"));
    // A window that was never shown also reports isHidden(), so without this the check after the
    // close would prove nothing.
    dialog.show();
    QTest::mouseClick(named<QPushButton>(&dialog, "addButton"), Qt::LeftButton);
    QTest::mouseClick(named<QPushButton>(&dialog, "closeButton"), Qt::LeftButton);
    QVERIFY(dialog.isHidden());
    // The dialog is a local and outlives its closing, so it can still be asked. Only when the walk
    // has ended does an empty list show that nothing was added late.
    QVERIFY(QTest::qWaitFor([&] { return !dialog.isWalking(); }, kWaitMs));
    QCOMPARE(targets_->count(), 0);
}

void AddFolderTest::menuKeyAndContextMenuOpenIt() {
    makeFile("tree/a.md");
    makeFile("tree/b.txt");
    makeFile("tree/sub/c.md");
    // Has to come before the window is made, as the window is expected to start on this folder:
    // the menu entry opens the dialog on it, and Dir1 lists its subfolder sub.
    QVERIFY(QDir::setCurrent(QFile::decodeName(path("tree"))));
    FindReplaceWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kWaitMs));
    auto* list1 = named<TargetList>(&window, "List1");
    auto* dir1 = named<DirList>(&window, "Dir1");
    // Looks the dialog up afresh each time, because closing deletes it and the next opening makes
    // another. Null means that none is open, so named(), which would end the program, is no use
    // here.
    const auto dialogOpen = [&window]() -> AddFolderDialog* {
        return window.findChild<AddFolderDialog*>(QStringLiteral("addFolderDialog"));
    };

    // File, Add Folder… opens the window on the current folder.
    auto* action = named<QAction>(&window, "actionAddFolder");
    QVERIFY(action->isEnabled());
    action->trigger();
    AddFolderDialog* dialog = dialogOpen();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->folders(), std::vector<QByteArray>{path("tree")});
    named<QLineEdit>(dialog, "includeEdit")->setText(QStringLiteral("*.md"));
    QVERIFY(walkAndWait(*dialog));
    QCOMPARE(list1->count(), 2);
    // The settings of the walk went back to the window, which hands them to the next dialog.
    QCOMPARE(window.addFolderSettings().include, QStringLiteral("*.md"));
    dialog->close();
    // The deletion happens in the event loop. Without the wait, the next lookup could return the
    // old dialog.
    QVERIFY(QTest::qWaitFor([&] { return dialogOpen() == nullptr; }, kWaitMs));

    // Insert on a folder of Dir1 opens it there, with the last patterns.
    QListWidgetItem* sub = dir1->findItems(QStringLiteral("sub"), Qt::MatchExactly).value(0);
    QVERIFY(sub);
    dir1->setCurrentItem(sub);
    dir1->setFocus();
    QTest::keyClick(dir1, Qt::Key_Insert);
    dialog = dialogOpen();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->folders(), std::vector<QByteArray>{path("tree/sub")});
    QCOMPARE(named<QLineEdit>(dialog, "includeEdit")->text(), QStringLiteral("*.md"));
    // Insert only opens the window; the context menu's entry further down also starts the walk.
    QVERIFY(!dialog->isWalking());
    dialog->close();
    QVERIFY(QTest::qWaitFor([&] { return dialogOpen() == nullptr; }, kWaitMs));

    // The context menu's "Add This Folder" adds at once with those patterns.
    list1->clear();
    const QPoint at = dir1->visualItemRect(sub).center();
    // Sent to the viewport, since visualItemRect() gives viewport coordinates and item views take
    // their mouse and menu events there.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, dir1->viewport()->mapToGlobal(at));
    QApplication::sendEvent(dir1->viewport(), &event);
    QMenu* menu = nullptr;
    // sendEvent has to return with the menu still open, so the menu must not block in a loop of
    // its own; it is polled for because it may appear a little later.
    QVERIFY(QTest::qWaitFor([&] {
        menu = dir1->findChild<QMenu*>(QStringLiteral("dirListMenu"));
        return menu != nullptr;
    }, kWaitMs));
    QVERIFY(menu->isVisible());
    named<QAction>(menu, "actionDirAddThisFolder")->trigger();
    dialog = dialogOpen();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->isWalking(); }, kWaitMs));
    std::vector<std::string> expected{path("tree/sub/c.md").toStdString()};
    QCOMPARE(list1->paths(), expected);
    dialog->close();
}

void AddFolderTest::enterInAFieldAddsTheFolder() {
    makeFile("tree/a.txt");
    makeFile("tree/b.md");
    AddFolderDialog dialog(targets_.get());
    dialog.setFolder(path("tree"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, kWaitMs));
    // Should Enter press any other button (Browse… opens a modal folder
    // chooser), close that and fail here rather than hang.
    bool otherWindow = false;
    // A modal chooser would run its own event loop inside keyClick, and the timer still fires
    // there. With the dialog as context, the timer is dropped if the test ends sooner.
    QTimer::singleShot(2000, &dialog, [&otherWindow] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->objectName() != "addFolderDialog") {
            otherWindow = true;
            modal->close();
        }
    });
    QSignalSpy done(&dialog, &AddFolderDialog::walkFinished);
    auto* include = named<QLineEdit>(&dialog, "includeEdit");
    include->setFocus();
    QTest::keyClicks(include, QStringLiteral("*.txt"));
    QTest::keyClick(include, Qt::Key_Return);
    QVERIFY(done.wait(kWaitMs));
    QVERIFY(!otherWindow);
    // b.md is missing from the result, so Enter used the pattern that had just been typed.
    QCOMPARE(listed(), (std::vector<QByteArray>{path("tree/a.txt")}));
}

void AddFolderTest::longStatusSqueezesNoRow() {
    AddFolderDialog dialog(targets_.get());
    // A missing folder with a long name: its reason wraps over several lines.
    dialog.setFolder(path(QByteArray(200, 'm').constData()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, kWaitMs));
    const QList<QWidget*> rows{named<QLineEdit>(&dialog, "folderEdit"), named<QLineEdit>(&dialog, "includeEdit"),
                               named<QLineEdit>(&dialog, "excludeEdit"), named<QCheckBox>(&dialog, "hiddenCheck"),
                               named<QPushButton>(&dialog, "addButton")};
    // The walk runs with the window already shown and laid out, so the status text has to grow in
    // place, where it could take height from the rows above.
    QVERIFY(walkAndWait(dialog));
    auto* status = named<QLabel>(&dialog, "statusLabel");
    // heightForWidth() is what the wrapped text needs at the label's present width; less would cut
    // lines off.
    QVERIFY(status->height() >= status->heightForWidth(status->width()));
    QVERIFY2(status->heightForWidth(status->width()) > 2 * status->fontMetrics().height(),
             "the status should wrap for this test to mean anything");
    // The layout settles through posted events after the status changed.
    for (QWidget* w : rows)
        QTRY_VERIFY2_WITH_TIMEOUT(w->height() >= w->sizeHint().height(), qPrintable(w->objectName()), kWaitMs);
}

// Folders dropped on List1 (with a file) are walked one after the other with
// the add-folder settings a former start saved; the settings used are saved.
void AddFolderTest::droppedFoldersAreWalkedWithTheSavedSettings() {
    makeFile("tree/a.md");
    makeFile("tree/b.txt");
    makeFile("tree/sub/c.md");
    makeFile("two/d.md");
    makeFile("two/e.txt");
    {
        // Stands for the former start: written, synced and destroyed before the window is made,
        // which reads its settings on starting.
        UserSettings saved;
        saved.setIncludePatterns(QStringLiteral("*.md"));
        saved.setAddFolderTakesHidden(true);
        QVERIFY(saved.sync());
    }
    FindReplaceWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kWaitMs));
    QCOMPARE(window.addFolderSettings().include, QStringLiteral("*.md"));
    QVERIFY(window.addFolderSettings().hidden);
    auto* list1 = named<TargetList>(&window, "List1");

    QMimeData data;
    data.setData("text/uri-list", "file://" + path("two").toPercentEncoding("/") + "\r\nfile://" +
                                      path("tree/b.txt").toPercentEncoding("/") + "\r\nfile://" +
                                      path("tree").toPercentEncoding("/") + "\r\n");
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    // Enter comes before the drop, as in a real drag, so that the list can accept it. Both go to
    // the viewport, where item views receive drags.
    QDragEnterEvent enter(QPoint(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list1->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list1->viewport(), &drop);

    auto* dialog = window.findChild<AddFolderDialog*>(QStringLiteral("addFolderDialog"));
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitFor([&] { return !dialog->isWalking(); }, kWaitMs));
    // The dropped file comes first and is taken although it does not match *.md, because patterns
    // apply to walks only. The folders follow in the order dropped, two before tree; e.txt is left
    // out by the pattern.
    QCOMPARE(list1->paths(), (std::vector<std::string>{path("tree/b.txt").toStdString(), path("two/d.md").toStdString(),
                                                        path("tree/a.md").toStdString(),
                                                        path("tree/sub/c.md").toStdString()}));
    // No message box may have come up: everything dropped exists, so there is nothing to refuse.
    QVERIFY(QApplication::activeModalWidget() == nullptr || QApplication::activeModalWidget() == dialog);
    dialog->close();

    // A new object, so the values are read from the store and not from the window.
    UserSettings after;
    QCOMPARE(after.includePatterns(), QStringLiteral("*.md"));
    QVERIFY(after.addFolderTakesHidden());
}

// A dropped missing path and a folder open the refusal box and the add-folder
// window at once: the box must take keys as the system delivers them (to the
// focus window, through modality), not only a click.
void AddFolderTest::refusalBesideTheDialogTakesKeys() {
    makeFile("tree/a.txt");
    FindReplaceWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* list1 = named<TargetList>(&window, "List1");

    QMimeData data;
    data.setData("text/uri-list", "file://" + path("missing.txt").toPercentEncoding("/") + "\r\nfile://" +
                                      path("tree").toPercentEncoding("/") + "\r\n");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list1->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list1->viewport(), &drop);

    auto* dialog = window.findChild<AddFolderDialog*>(QStringLiteral("addFolderDialog"));
    QVERIFY(dialog);
    QMessageBox* box = nullptr;
    // The box is recognised by the start of its text, as the window may have other message boxes
    // among its children.
    QVERIFY(QTest::qWaitFor([&] {
        for (QMessageBox* b : window.findChildren<QMessageBox*>())
            if (b->isVisible() && b->text().startsWith(QStringLiteral("These were not added:")))
                box = b;
        return box != nullptr;
    }, 10000));
    QVERIFY(box->text().contains(QStringLiteral("missing.txt")));
    // Being visible is not enough: keys go to the focus window, and the add-folder window opened
    // at the same time competes for that.
    QVERIFY(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == box->windowHandle(); }, 10000));
    // Closing may delete the box; the guarded pointer then turns null instead of dangling, and
    // either outcome counts as closed.
    QPointer<QMessageBox> watched(box);
    // Sent to whichever window has the focus and not to the box directly, so that it takes the way
    // a real key would.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return watched.isNull() || !watched->isVisible(); }, 10000));
    // The walk went on meanwhile, and the add-folder window takes keys.
    QVERIFY(QTest::qWaitFor([&] { return !dialog->isWalking(); }, 60000));
    QCOMPARE(list1->paths(), std::vector<std::string>{path("tree/a.txt").toStdString()});
    // With the box gone, the focus has to pass to the add-folder window, or the Escape below would
    // go elsewhere.
    QVERIFY(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == dialog->windowHandle(); }, 10000));
    QPointer<AddFolderDialog> closing(dialog);  // it deletes itself on closing
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return closing.isNull() || !closing->isVisible(); }, 10000));
}

void AddFolderTest::pathPatternsSeparatedBySemicolons() {
    makeFile("tree/src/a.c");
    makeFile("tree/src/gen/b.c");
    makeFile("tree/lib/src/c.c");
    makeFile("tree/My Docs/d.c");
    makeFile("tree/build/e.c");
    AddFolderDialog dialog(targets_.get());
    dialog.setFolder(path("tree"));
    named<QLineEdit>(&dialog, "includeEdit")->setText(QStringLiteral("**/src/*.c; My Docs/*.c;nope/*.c"));
    named<QLineEdit>(&dialog, "excludeEdit")->setText(QStringLiteral("build/; My Docs ;*.gone;none/"));
    QVERIFY(walkAndWait(dialog));
    // "My Docs/*.c" is left out by the exclude pattern, which wins.
    QCOMPARE(listed(), (std::vector<QByteArray>{path("tree/lib/src/c.c"), path("tree/src/a.c")}));
    QCOMPARE(named<QLabel>(&dialog, "statusLabel")->text(),
             QStringLiteral("Added 2 files. Skipped 3: 2 excluded by pattern, 1 not matching the include patterns. "
                            "The include patterns “My Docs/*.c”, “nope/*.c” matched nothing. "
                            "The exclude patterns “*.gone”, “none/” matched nothing."));
    QVERIFY(!named<QLineEdit>(&dialog, "includeEdit")->toolTip().isEmpty());
}

// Qt Test pairs this with summaryCountsSkips() by name and runs that once for each row. The values
// of a row go to the columns in the order in which they are added here.
void AddFolderTest::summaryCountsSkips_data() {
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("special");
    QTest::addColumn<int>("versionControl");
    QTest::addColumn<int>("utf16");
    QTest::addColumn<int>("own");
    QTest::addColumn<QString>("summary");
    QTest::newRow("one each") << 1 << 1 << 1 << 0 << 0
                              << QStringLiteral("Added 0 files. Skipped 3: 1 version-control folder, "
                                                "1 link to a folder (not followed), 1 not a regular file.");
    // The total is 2 + 3 + 4 = 9. This row checks the plural wording and the one before it the
    // singular; the summary names the kinds in an order of its own, not that of the columns.
    QTest::newRow("several") << 2 << 3 << 4 << 0 << 0
                             << QStringLiteral("Added 0 files. Skipped 9: 4 version-control folders, "
                                               "2 links to folders (not followed), 3 not regular files.");
    QTest::newRow("one UTF-16 without a mark")
        << 0 << 0 << 0 << 1 << 0 << QStringLiteral("Added 0 files. Skipped 1: 1 looks like UTF-16 without a byte-order mark.");
    QTest::newRow("several UTF-16 without a mark")
        << 0 << 0 << 0 << 4 << 0 << QStringLiteral("Added 0 files. Skipped 4: 4 look like UTF-16 without a byte-order mark.");
    // Here 1 special file and 2 own folders make 3, with the own folders named first.
    QTest::newRow("Tressel's own folders")
        << 0 << 1 << 0 << 0 << 2
        << QStringLiteral("Added 0 files. Skipped 3: 2 in Tressel's own folders (never edited), 1 not a regular file.");
}

// Checks the wording alone: the outcome is filled in by hand, with no walk and no window, so kinds
// that are hard to set up on disk can be counted too.
void AddFolderTest::summaryCountsSkips() {
    // QFETCH finds the column by the variable's name, so names and types must agree with those
    // added in the data function.
    QFETCH(int, links);
    QFETCH(int, special);
    QFETCH(int, versionControl);
    QFETCH(int, utf16);
    QFETCH(int, own);
    QFETCH(QString, summary);
    FolderWalkOutcome outcome;
    outcome.report.versionControl.folders = static_cast<std::uint64_t>(versionControl);
    outcome.report.linkedFolders = static_cast<std::uint64_t>(links);
    outcome.report.notRegular = static_cast<std::uint64_t>(special);
    outcome.report.utf16WithoutMark = static_cast<std::uint64_t>(utf16);
    outcome.report.ownFolders.folders = static_cast<std::uint64_t>(own);
    QCOMPARE(addFolderSummary(outcome, 0), summary);
}

// Supplies main() with the application object that widgets need before any is made, and runs the
// test slots.
QTEST_MAIN(AddFolderTest)
#include "add_folder_test.moc"
