// SPDX-License-Identifier: Apache-2.0
// Tests of the file browser (drive chooser, directory list, file list) and the
// target list, standalone on a temporary tree.

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <ftw.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dir_list.h"
#include "drive_chooser.h"
#include "file_list.h"
#include "find_replace_window.h"
#include "target_list.h"
#include "window_test_support.h"

namespace {

// Succeeds only if the full byte count was written and the descriptor closed without error, so a
// short write counts as failure. close() stands first in the last condition so that the descriptor
// is released even when the write failed. The path is taken as bytes, which lets tests create
// names that are not UTF-8.
bool writeFile(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.constData(), content.size()) == content.size();
    return ::close(fd) == 0 && ok;
}

// Opens by the exact bytes of the path and then hands the descriptor to QFile, which closes it
// through AutoCloseHandle. A failed open gives a marker text instead of an empty array, so a
// comparison against expected content fails visibly and cannot be mistaken for an empty file.
QByteArray readFile(const std::string& path) {
    QFile file;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return "<cannot open>";
    return file.readAll();
}

// Reads the shown texts through the model, so one helper serves the QListWidget-based lists and
// the target list alike. Rows before `from` are left out; a `from` at or past the end gives an
// empty list.
QStringList texts(const QAbstractItemView& list, int from = 0) {
    QStringList result;
    const QAbstractItemModel& model = *list.model();
    for (int i = from; i < model.rowCount(); ++i) result << model.index(i, 0).data().toString();
    return result;
}

QModelIndex rowOf(const QAbstractItemView& list, int row) { return list.model()->index(row, 0); }
QModelIndex rowOf(const QListWidget& list, QListWidgetItem* item) { return rowOf(list, list.row(item)); }

// Finds an item by the raw bytes kept under Qt::UserRole, which is the one sure way for names
// whose shown text has lost bytes in decoding. The file list keeps the bare name there, the
// directory list the full path. Gives null if nothing matches.
QListWidgetItem* itemWithBytes(const QListWidget& list, const QByteArray& bytes) {
    for (int i = 0; i < list.count(); ++i) {
        if (list.item(i)->data(Qt::UserRole).toByteArray() == bytes) return list.item(i);
    }
    return nullptr;
}

// Takes the last match on purpose: the directory list shows the ancestors before the children, so
// a child wins over an ancestor of the same name. Gives null if there is no match, which callers
// check where the name may be absent.
QListWidgetItem* itemWithText(const QListWidget& list, const QString& text) {
    const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.last();
}

// As a user does it: the first click selects, the second one double-clicks.
void doubleClick(QAbstractItemView& list, const QModelIndex& index,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    list.scrollTo(index);
    // Worked out once, after scrolling and before the first click. A double-click in the directory
    // list walks to another directory and refills the list, so the index may no longer be valid by
    // the time of the last release.
    const QPoint at = list.visualRect(index).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, at);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, modifiers, at);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, modifiers, at);
}
void doubleClick(QListWidget& list, QListWidgetItem* item) { doubleClick(list, rowOf(list, item)); }

void click(QAbstractItemView& list, const QModelIndex& index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Mouse events go to the viewport at a point, so the row must be scrolled into view first;
    // outside it the click would miss the item.
    list.scrollTo(index);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, modifiers, list.visualRect(index).center());
}

// Makes the row current and then sends Return to the view itself; key events belong to the view,
// while mouse events in the helpers above go to its viewport.
void pressEnterOn(QAbstractItemView& list, const QModelIndex& index) {
    list.setCurrentIndex(index);
    QTest::keyClick(&list, Qt::Key_Return);
}
void pressEnterOn(QListWidget& list, QListWidgetItem* item) { pressEnterOn(list, rowOf(list, item)); }

// The volume the chooser should show for path: where the volume is not visible
// (in a chroot), the root.
QByteArray volumeOf(const QString& path) {
    const QByteArray root = QFile::encodeName(QStorageInfo(path).rootPath());
    return root.isEmpty() ? QByteArray("/") : root;
}

// Closes every modal dialog that opens while it lives, noting its title and
// text, so a message box can never hold a test up.
class ModalCloser : public QObject {
public:
    // The timer also fires inside the nested event loop of a dialog's exec(), which is what lets
    // it end a dialog while the code under test is still blocked in the call that opened it. So a
    // ModalCloser has to exist before the action that may open a dialog. One tick handles one
    // dialog; a further one waits for the next tick.
    ModalCloser() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                titles << box->windowTitle();
                messages << box->text();
                // Latches: a single message box in another text format turns it false for the rest
                // of this object's life.
                plainText = plainText && box->textFormat() == Qt::PlainText;
                box->done(QMessageBox::Ok);
            } else {
                titles << modal->windowTitle();
                // Keeps titles and messages in step, one entry each per dialog. A test waiting for
                // a message then goes on, and fails on the text instead of running into its
                // timeout.
                messages << QStringLiteral("<not a message box>");
                modal->close();
            }
        });
        timer_.start(10);
    }
    QStringList titles;
    QStringList messages;
    // Starts true, so it says something about the boxes only together with a check that messages
    // is not empty.
    bool plainText = true;  // a file name shown in a message is never markup

private:
    QTimer timer_;
};

// For root, reading a 0000 directory is refused only without the capabilities
// that bypass file permissions. This drops them from the calling thread's
// effective set (the permitted set keeps them) and puts them back on exit.
class PermissionChecksForRoot {
public:
    // Ends in one of three states. A user other than root is already subject to permission checks,
    // so the object is active with nothing to restore. Root is active if the capabilities could be
    // dropped. If capget or capset fails, active() stays false and the caller must skip or fail,
    // since a 0000 directory would still be readable.
    PermissionChecksForRoot() {
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        // Version 3 of this interface describes 64 capabilities in two 32-bit halves, hence the
        // arrays of two. Pid 0 means the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capabilities have numbers below 32, so they sit in the first half. CAP_DAC_OVERRIDE
        // is 1 and CAP_DAC_READ_SEARCH is 2, so the bits cleared are 2 | 4 = 6. The second half is
        // passed back unchanged.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
        dropped_ = active_;
    }
    ~PermissionChecksForRoot() {
        // Raising the effective set again works because the permitted set was never reduced. Being
        // in a destructor, it also runs when a failed QVERIFY returns early from the test.
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    bool active() const { return active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
    // Kept apart from active_: for a user other than root the checks are active, yet there is no
    // saved set to put back.
    bool dropped_ = false;
};

}  // namespace

// Qt Test runs initTestCase() once and then init() and cleanup() around each test, so a test may
// change the tree freely. A failed QVERIFY or QCOMPARE, and a QSKIP, leave the slot with a plain
// return; whatever must be undone, such as mounts and dropped capabilities, therefore hangs on
// destructors of local objects.
class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void joinPathPutsOneSlash();
    void absoluteCleanPathIsLexical();
    void fileListShowsFilesOnlySorted();
    void dirListShowsChainThenChildren();
    void dirListAtRoot();
    void walkingByDoubleClickAndEnter();
    void unreadableDirectoryKeepsList();
    void doubleClickAndEnterAddFile();
    void selectionAddsEverySelectedFile();
    void selectedFilesDragOntoTheTargetList();
    void fileListFollowsItsFolder();
    void folderDragsOntoTheTargetList();
    void sameFileRefusedUnderOtherSpellings();
    void specialNamesAddedExactly();
    void sameNameInTwoDirectories();
    void removingEntries();
    void nothingRemovedWithoutSelection();
    void driveChooserHasRootAndFollowsPath();
    void driveChooserRefusesUnusableVolume();
    void driveChooserListsStackedMountsOnce();
    void windowWalksAddsAndRuns();
    void windowFollowsChosenDrive();

private:
    // Gives the absolute path of a name in the current test's tree, so it has a meaning only after
    // init() has set root_. The temporary it returns lives until the end of the full expression,
    // which is enough for passing it straight to a system call.
    QByteArray at(const QByteArray& relative) const { return joinPath(root_, relative); }

    std::unique_ptr<TemporarySettings> settings_;
    // Replaced for each test, while state_ below stays for the whole run because the environment
    // variable set in initTestCase() keeps pointing into it.
    std::unique_ptr<QTemporaryDir> tmp_;
    QTemporaryDir state_;
    // Has no slash at its end. Tests rely on that when they cut the last component after the final
    // slash, or strip root_.size() + 1 bytes to get a relative name.
    QByteArray root_;
    // Where the run began. The window tests change into the tree, and cleanup() has to leave it
    // before removing it.
    QByteArray startCwd_;
};

// Sets up what holds for the whole process, and so has to come before the first window is built:
// the settings, the state directory and the locale.
void BrowserTest::initTestCase() {
    settings_ = std::make_unique<TemporarySettings>();
    // The main window's undo journal stays out of the user's home.
    QVERIFY(state_.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
    // Sorting follows the locale; fix it so the expected orders hold anywhere.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // With a null buffer getcwd() allocates the result itself; it is copied into the member and
    // then freed.
    char* cwd = ::getcwd(nullptr, 0);
    startCwd_ = cwd;
    std::free(cwd);
}

// The tree every test starts from:
//   alpha/ (inner/)  beta/  .hiddendir/  linkdir -> alpha
//   a.txt  B.txt  c.txt  .hidden  linkfile -> a.txt  dangling -> (nothing)  fifo
void BrowserTest::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    root_ = QFile::encodeName(tmp_->path());
    // mkdir() makes one level at a time, so "alpha" has to come before "alpha/inner".
    for (const char* dir : {"alpha", "alpha/inner", "beta", ".hiddendir"}) QCOMPARE(::mkdir(at(dir), 0755), 0);
    // Each file holds its own name as content, so a later read can tell which file was really
    // opened.
    for (const char* file : {"a.txt", "B.txt", "c.txt", ".hidden"}) QVERIFY(writeFile(at(file), file));
    QCOMPARE(::symlink("a.txt", at("linkfile")), 0);
    QCOMPARE(::symlink("alpha", at("linkdir")), 0);
    QCOMPARE(::symlink("nowhere", at("dangling")), 0);
    // Opening a FIFO for reading blocks until a writer comes, so with this entry in the tree a
    // list has to tell files apart without opening them.
    QCOMPARE(::mkfifo(at("fifo"), 0644), 0);
}

// QTemporaryDir removes through QString names, which misses a name that is not
// UTF-8; remove the tree by its bytes first.
void BrowserTest::cleanup() {
    // Goes first because a test may have left the process inside the tree that is about to be
    // removed.
    QCOMPARE(::chdir(startCwd_.constData()), 0);
    ::nftw(
        root_.constData(),
        [](const char* path, const struct stat*, int, FTW* level) {
            // Level 0 is the root itself, which is left for QTemporaryDir. Returning 0 below keeps
            // the walk going even if one entry could not be removed.
            if (level->level > 0) ::remove(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
    tmp_.reset();
}

// Slashes at the end of the directory shrink to one, as in "/tmp//" and "a b" giving "/tmp/a b".
// An empty directory adds no slash, so the name stays relative and does not turn into a path below
// the root.
void BrowserTest::joinPathPutsOneSlash() {
    const struct {
        const char* dir;
        const char* name;
        const char* expected;
    } cases[] = {
        {"/", "a", "/a"},
        {"/tmp", "a", "/tmp/a"},
        {"/tmp/", "a", "/tmp/a"},
        {"/tmp//", "a b", "/tmp/a b"},
        {"", "a", "a"},
    };
    for (const auto& c : cases) QCOMPARE(joinPath(c.dir, c.name), QByteArray(c.expected));
}

// The paths under /a need not exist, since the result comes from the text alone. In "/a/./b/../c/"
// the "." drops out, ".." takes off "b" and the last slash goes, leaving "/a/c". A ".." at the
// root stays there, and a relative or empty path starts from the current directory.
void BrowserTest::absoluteCleanPathIsLexical() {
    char* cwd = ::getcwd(nullptr, 0);
    const QByteArray here(cwd);
    std::free(cwd);
    const struct {
        QByteArray path;
        QByteArray expected;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/a/./b/../c/", "/a/c"},
        {"/a//b", "/a/b"},
        {"x", joinPath(here, "x")},
        {"", here},
    };
    for (const auto& c : cases) QCOMPARE(absoluteCleanPath(c.path), c.expected);
}

void BrowserTest::fileListShowsFilesOnlySorted() {
    FileList files;
    files.setPath(root_);
    QCOMPARE(files.path(), root_);
    // Locale order ("a" before "B"), hidden files too; no directories, links
    // to directories, dangling links or FIFOs.
    QCOMPARE(texts(files), (QStringList{".hidden", "a.txt", "B.txt", "c.txt", "linkfile"}));
    // Filling the list makes no file current, and the name is then empty.
    QCOMPARE(files.selectedFileName(), QByteArray());
    // Rows count from zero in the order above: .hidden is 0, a.txt is 1, B.txt is 2.
    files.setCurrentRow(2);
    QCOMPARE(files.selectedFileName(), QByteArray("B.txt"));
}

void BrowserTest::dirListShowsChainThenChildren() {
    DirList dirs;
    QSignalSpy changed(&dirs, &DirList::pathChanged);
    // The path is spelt in a roundabout way so that path() and the signal can be seen to carry the
    // cleaned form.
    QVERIFY(dirs.setPath(at("alpha/../alpha/.")));
    const QByteArray alpha = at("alpha");
    QCOMPARE(dirs.path(), alpha);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toByteArray(), alpha);

    // "/", each component of the path, then the children.
    QStringList expected{"/"};
    for (const QByteArray& part : alpha.split('/')) {
        if (!part.isEmpty()) expected << QFile::decodeName(part);
    }
    // The number of rows from "/" down to the path itself. For "/tmp/x/alpha" the split gives "",
    // "tmp", "x" and "alpha"; the empty part is skipped, and with "/" the chain is 4. So row 3 is
    // the current directory, row 2 its parent root_, and row 4 the first child.
    const int chain = int(expected.size());
    expected << "inner";
    QCOMPARE(texts(dirs), expected);
    QCOMPARE(dirs.currentRow(), chain - 1);
    QVERIFY(dirs.currentItem()->isSelected());
    QVERIFY(dirs.currentItem()->font().bold());
    QCOMPARE(dirs.item(chain - 2)->data(Qt::UserRole).toByteArray(), root_);
    QCOMPARE(dirs.item(chain)->data(Qt::UserRole).toByteArray(), at("alpha/inner"));

    // Hidden directories and links to directories are children too.
    QVERIFY(dirs.setPath(root_));
    // The chain of root_ is one shorter than that of alpha, so its children begin at row chain -
    // 1.
    QCOMPARE(texts(dirs, chain - 1), (QStringList{".hiddendir", "alpha", "beta", "linkdir"}));

    // Setting the same path again still reports it.
    QVERIFY(dirs.setPath(root_));
    // One report for alpha and two for root_, the repeated call included.
    QCOMPARE(changed.count(), 3);
}

// At the root the chain is the single row "/", with the children right after it. The test counts
// on the machine having a /tmp, which it uses as a known child.
void BrowserTest::dirListAtRoot() {
    DirList dirs;
    QVERIFY(dirs.setPath("/"));
    QCOMPARE(dirs.path(), QByteArray("/"));
    QCOMPARE(dirs.item(0)->text(), QString("/"));
    QCOMPARE(dirs.currentRow(), 0);
    // Children of the root are "/name", never "//name".
    QListWidgetItem* tmp = itemWithText(dirs, "tmp");
    QVERIFY(tmp != nullptr);
    QCOMPARE(tmp->data(Qt::UserRole).toByteArray(), QByteArray("/tmp"));
    QVERIFY(dirs.setPath("/tmp/.."));
    QCOMPARE(dirs.path(), QByteArray("/"));
}

void BrowserTest::walkingByDoubleClickAndEnter() {
    DirList dirs;
    dirs.resize(300, 600);
    dirs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dirs, kWaitMs));
    QVERIFY(dirs.setPath(root_));
    // The last component of root_, as the directory list shows it in the chain; choosing it leads
    // back to the tree's root from further down.
    const QString rootName = QFile::decodeName(root_.mid(root_.lastIndexOf('/') + 1));
    // Made after the first setPath(), so it counts just the steps below.
    QSignalSpy changed(&dirs, &DirList::pathChanged);

    enum class How { DoubleClick, Enter };
    const struct {
        How how;
        QString item;
        QByteArray expected;
    } steps[] = {
        {How::DoubleClick, "alpha", at("alpha")},
        {How::DoubleClick, "inner", at("alpha/inner")},
        {How::DoubleClick, rootName, root_},          // up two levels
        {How::Enter, "linkdir", at("linkdir")},       // a link is entered under its own name
        {How::Enter, rootName, root_},
        {How::Enter, ".hiddendir", at(".hiddendir")},
        {How::DoubleClick, "/", "/"},
    };
    // The steps build on each other, each starting where the one before ended: "inner" can be
    // found only once "alpha" has been entered. They cannot be reordered freely.
    for (const auto& step : steps) {
        QListWidgetItem* item = itemWithText(dirs, step.item);
        QVERIFY2(item != nullptr, qPrintable(step.item));
        const int before = int(changed.count());
        if (step.how == How::DoubleClick) doubleClick(dirs, item);
        else pressEnterOn(dirs, item);
        QCOMPARE(dirs.path(), step.expected);
        // Exactly one report per step. A double-click consists of several mouse events, and a list
        // that walked on the first click as well would show up here.
        QCOMPARE(changed.count(), before + 1);
        QCOMPARE(changed.last().at(0).toByteArray(), step.expected);
    }
}

void BrowserTest::unreadableDirectoryKeepsList() {
    // The name looks like markup, so a message that shows it has to be plain text for the
    // characters to appear as they are.
    QCOMPARE(::mkdir(at("<i>gone"), 0755), 0);
    QCOMPARE(::mkdir(at("locked"), 0), 0);

    enum class Fault { RemovedAfterListing, NoPermission, NotADirectory };
    const struct {
        Fault fault;
        QString name;
    } cases[] = {
        {Fault::RemovedAfterListing, "<i>gone"},
        {Fault::NotADirectory, "a.txt"},
        {Fault::NoPermission, "locked"},  // last: it may skip
    };
    for (const auto& c : cases) {
        DirList dirs;
        dirs.resize(300, 600);
        dirs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dirs, kWaitMs));
        QVERIFY(dirs.setPath(root_));
        const QStringList before = texts(dirs);
        // Made after the successful setPath(), so that the count of 0 at the end means the failed
        // attempt reported nothing.
        QSignalSpy changed(&dirs, &DirList::pathChanged);
        ModalCloser closer;
        if (c.fault == Fault::RemovedAfterListing) {
            // The list is already filled, so the item is still there to be double-clicked although
            // its directory is gone.
            QCOMPARE(::rmdir(at("<i>gone")), 0);
            doubleClick(dirs, itemWithText(dirs, c.name));
        } else if (c.fault == Fault::NoPermission) {
            // The scope is this block alone: the capabilities are dropped just for the key press
            // and are back before the checks below.
            const PermissionChecksForRoot checks;
            if (!checks.active()) QSKIP("cannot drop the capabilities that let root read any directory");
            pressEnterOn(dirs, itemWithText(dirs, c.name));
        } else {
            // The directory list shows no plain files, so this case has no item to choose and
            // calls setPath() directly.
            QVERIFY(!dirs.setPath(at("a.txt")));
        }
        QVERIFY(QTest::qWaitFor([&] { return !closer.messages.isEmpty(); }, kWaitMs));
        QCOMPARE(closer.titles, QStringList{"Tressel"});
        QVERIFY(closer.plainText);
        QVERIFY2(closer.messages.first().contains(c.name), qPrintable(closer.messages.first()));
        // A failed walk must leave no trace: same path, same rows and no signal, so that whoever
        // follows pathChanged stays in step with the list.
        QCOMPARE(dirs.path(), root_);
        QCOMPARE(texts(dirs), before);
        QCOMPARE(changed.count(), 0);
    }
}

void BrowserTest::doubleClickAndEnterAddFile() {
    FileList files;
    TargetList targets;
    connect(&files, &FileList::filesActivated, &targets, &TargetList::addPaths);
    files.resize(300, 400);
    files.show();
    QVERIFY(QTest::qWaitForWindowExposed(&files, kWaitMs));
    files.setPath(root_);

    // Four activations of two files. The later two are repeats and are refused, so the target list
    // keeps the order in which the files were first chosen.
    doubleClick(files, itemWithText(files, "B.txt"));
    QCOMPARE(files.selectedFileName(), QByteArray("B.txt"));
    pressEnterOn(files, itemWithText(files, ".hidden"));
    doubleClick(files, itemWithText(files, "B.txt"));
    pressEnterOn(files, itemWithText(files, ".hidden"));
    QCOMPARE(targets.paths(), (std::vector<std::string>{at("B.txt").toStdString(), at(".hidden").toStdString()}));
    QCOMPARE(texts(targets), (QStringList{QFile::decodeName(at("B.txt")), QFile::decodeName(at(".hidden"))}));
}

// Shift and Ctrl extend the selection of File1; Enter, a double-click or the
// context menu adds the chosen files in list order, each file once.
void BrowserTest::selectionAddsEverySelectedFile() {
    // The list: .hidden a.txt B.txt c.txt linkfile (a link to a.txt)
    using Clicks = std::vector<std::pair<QString, Qt::KeyboardModifiers>>;
    enum class How { Enter, DoubleClickLast, MenuSelected, MenuAll };
    const struct {
        const char* name;
        Clicks clicks;
        How how;
        // The expected targets in list order, not in click order. a.txt and linkfile are one file,
        // so the one higher in the list stays: choosing both gives a.txt although linkfile was
        // clicked first, while linkfile stays under its own name when a.txt is not chosen.
        std::vector<const char*> added;
    } cases[] = {
        {"Shift range, Enter", {{"a.txt", Qt::NoModifier}, {"c.txt", Qt::ShiftModifier}}, How::Enter,
         {"a.txt", "B.txt", "c.txt"}},
        {"Ctrl picks upwards, Enter", {{"c.txt", Qt::NoModifier}, {".hidden", Qt::ControlModifier}}, How::Enter,
         {".hidden", "c.txt"}},
        {"the link is the same file", {{"linkfile", Qt::NoModifier}, {"a.txt", Qt::ControlModifier}}, How::Enter,
         {"a.txt"}},
        {"Ctrl double-click adds the clicked one too", {{"B.txt", Qt::NoModifier}, {"c.txt", Qt::ControlModifier}},
         How::DoubleClickLast, {"B.txt", "c.txt"}},
        {"menu: selected", {{"B.txt", Qt::NoModifier}, {"linkfile", Qt::ControlModifier}}, How::MenuSelected,
         {"B.txt", "linkfile"}},
        {"menu: all files of the folder", {{"c.txt", Qt::NoModifier}}, How::MenuAll,
         {".hidden", "a.txt", "B.txt", "c.txt"}},
    };
    // New lists for each case, since a selection or a target left over from the case before would
    // change the result.
    for (const auto& c : cases) {
        FileList files;
        TargetList targets;
        connect(&files, &FileList::filesActivated, &targets, &TargetList::addPaths);
        files.resize(300, 400);
        files.show();
        QVERIFY(QTest::qWaitForWindowExposed(&files, kWaitMs));
        files.setPath(root_);
        for (const auto& [name, modifiers] : c.clicks) {
            QListWidgetItem* item = itemWithText(files, name);
            QVERIFY2(item != nullptr, qPrintable(name));
            click(files, rowOf(files, item), modifiers);
        }
        QListWidgetItem* last = itemWithText(files, c.clicks.back().first);
        switch (c.how) {
        case How::Enter: QTest::keyClick(&files, Qt::Key_Return); break;
        case How::DoubleClickLast: {
            // The double-click's first click unselects the item again.
            const QPoint at = files.visualItemRect(last).center();
            QTest::mouseDClick(files.viewport(), Qt::LeftButton, Qt::ControlModifier, at);
            break;
        }
        case How::MenuSelected:
        case How::MenuAll: {
            const char* action = c.how == How::MenuAll ? "actionAddAllFiles" : "actionAddSelectedFiles";
            bool triggered = false;
            // Has to be armed before the event is sent. `triggered` is checked straight after
            // sendEvent() without waiting, so this must run in the menu's own event loop while
            // sendEvent() has not yet returned.
            QTimer::singleShot(50, this, [&triggered, action] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    if (auto* a = menu->findChild<QAction*>(QString::fromLatin1(action)); a && a->isEnabled()) {
                        a->trigger();
                        triggered = true;
                    }
                    // Closes the menu whether or not the action was found and enabled, so that
                    // sendEvent() can return; a missing or disabled action then shows as
                    // `triggered` still false.
                    menu->close();
                }
            });
            const QPoint at = files.visualItemRect(last).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, files.viewport()->mapToGlobal(at));
            QApplication::sendEvent(files.viewport(), &event);
            QVERIFY2(triggered, c.name);
            break;
        }
        }
        std::vector<std::string> expected;
        for (const char* name : c.added) expected.push_back(at(name).toStdString());
        // QVERIFY2 instead of QCOMPARE, so that a failure names the case.
        QVERIFY2(targets.paths() == expected, c.name);
    }
}

void BrowserTest::selectedFilesDragOntoTheTargetList() {
    // The name has a byte that is not UTF-8, and a space, "#" and "%", which carry a meaning of
    // their own or need escaping in a URL. It must come through the drag unchanged.
    const QByteArray raw = "raw\xff #1%.txt";
    QVERIFY(writeFile(at(raw), "raw"));
    FileList files;
    files.setPath(root_);
    // Gathered out of list order on purpose: the raw name comes first here, yet the targets must
    // come out as .hidden, B.txt and the raw name.
    QModelIndexList dragged;
    for (const QByteArray& name : {raw, QByteArray("B.txt"), QByteArray(".hidden")})
        dragged << rowOf(files, itemWithBytes(files, name));
    // mimeData() returns a new object that belongs to the caller.
    const std::unique_ptr<QMimeData> data(files.model()->mimeData(dragged));
    QVERIFY(data != nullptr);
    TargetList targets;
    const TargetList::TransferOutcome outcome = targets.addTransferred(*data);
    QCOMPARE(outcome.added, 3);
    QCOMPARE(outcome.refused, QStringList());
    // In list order, under their exact names.
    QCOMPARE(targets.paths(), (std::vector<std::string>{at(".hidden").toStdString(), at("B.txt").toStdString(),
                                                         at(raw).toStdString()}));
}

// Files that appear or vanish show at once; the selection and the current
// file stay on the names the user chose.
void BrowserTest::fileListFollowsItsFolder() {
    FileList files;
    files.setPath(root_);
    files.setCurrentItem(itemWithBytes(files, "B.txt"));
    QVERIFY(writeFile(at("new.txt"), "n"));
    // The change is noticed through the event loop, so the test has to wait for the new row
    // instead of looking at once.
    QVERIFY(QTest::qWaitFor([&] { return texts(files).contains(QStringLiteral("new.txt")); }, kWaitMs));
    QCOMPARE(files.selectedFileName(), QByteArray("B.txt"));
    QCOMPARE(::unlink(at("a.txt")), 0);
    QVERIFY(QTest::qWaitFor([&] { return !texts(files).contains(QStringLiteral("a.txt")); }, kWaitMs));
    // linkfile pointed at a.txt: dangling now, so no longer a file.
    QCOMPARE(texts(files), (QStringList{".hidden", "B.txt", "c.txt", "new.txt"}));
    // B.txt has moved from row 2 to row 1 because a.txt above it is gone. A list that kept the row
    // number would now name c.txt.
    QCOMPARE(files.selectedFileName(), QByteArray("B.txt"));
    // Another folder: the old one is no longer followed.
    files.setPath(at("beta"));
    // The file in the old folder is written first and the one in the new folder second. The wait
    // ends only when the list is exactly here.txt, so a row from the old folder would make it time
    // out.
    QVERIFY(writeFile(at("later.txt"), "l"));
    QVERIFY(writeFile(at("beta/here.txt"), "h"));
    QVERIFY(QTest::qWaitFor([&] { return texts(files) == QStringList{QStringLiteral("here.txt")}; }, kWaitMs));
}

// A folder dragged from the directory list onto the target list goes to the
// target list's folder handler, as "Add This Folder" does.
void BrowserTest::folderDragsOntoTheTargetList() {
    const QByteArray raw = "raw\xff #1%";
    QCOMPARE(::mkdir(at(raw), 0755), 0);
    DirList dirs;
    QVERIFY(dirs.setPath(root_));
    QModelIndex index;
    for (int row = 0; row < dirs.count(); ++row)
        if (dirs.item(row)->data(Qt::UserRole).toByteArray() == at(raw))
            index = dirs.model()->index(row, 0);
    // The row was looked up by its full path in bytes, because the shown text of this name cannot
    // be turned back into the bytes.
    QVERIFY(index.isValid());
    QVERIFY(dirs.dragDropMode() == QAbstractItemView::DragOnly);
    const std::unique_ptr<QMimeData> data(dirs.model()->mimeData({index}));
    QVERIFY(data != nullptr);
    TargetList targets;
    std::vector<QByteArray> handed;
    // The handler just records what it is given, so the test sees which folders the target list
    // passes on without any file being added.
    targets.setFolderHandler([&handed](const std::vector<QByteArray>& folders) {
        handed = folders;
        return QString();
    });
    const TargetList::TransferOutcome outcome = targets.addTransferred(*data);
    QCOMPARE(outcome.refused, QStringList());
    QCOMPARE(handed, std::vector<QByteArray>{at(raw)});
}

void BrowserTest::sameFileRefusedUnderOtherSpellings() {
    TargetList targets;
    QCOMPARE(targets.addPath(at("a.txt")), TargetList::AddResult::Added);
    const QByteArray spellings[] = {
        at("a.txt"), at("./a.txt"), at("alpha/../a.txt"), root_ + "//a.txt", at("linkfile"), at("linkdir/../a.txt"),
    };
    // The spellings reach a.txt in different ways: repeated slashes and "." or ".." in the text, a
    // link to the file itself, and a path through a linked directory. linkdir leads to alpha,
    // whose parent is root_, so linkdir/../a.txt is a.txt again.
    for (const QByteArray& spelling : spellings) {
        QCOMPARE(targets.addPath(spelling), TargetList::AddResult::AlreadyListed);
    }
    QCOMPARE(targets.count(), 1);
    // The same in one bulk addition, which resolves each folder once.
    TargetList bulk;
    // Returns how many were added: six spellings of one file give 1.
    QCOMPARE(bulk.addPaths(std::vector<QByteArray>(std::begin(spellings), std::end(spellings))), 1);
    // Four paths but two files, so 2. The first spelling met is the one that is kept, exactly as
    // given, as the comparison of paths() below shows.
    QCOMPARE(bulk.addPaths({at("linkdir/inner/../../B.txt"), at("B.txt"), at("linkdir/../c.txt"), at("c.txt")}), 2);
    QCOMPARE(bulk.paths(), (std::vector<std::string>{at("a.txt").toStdString(), at("linkdir/inner/../../B.txt").toStdString(),
                                                     at("linkdir/../c.txt").toStdString()}));
    // A file that is gone is compared by its cleaned path.
    QCOMPARE(targets.addPath(at("missing")), TargetList::AddResult::Added);
    QCOMPARE(targets.addPath(at("beta/../missing")), TargetList::AddResult::AlreadyListed);
    QCOMPARE(targets.count(), 2);
}

void BrowserTest::specialNamesAddedExactly() {
    // Wildcard characters are plain characters; the last name is not UTF-8.
    const QByteArray names[] = {
        "A#1.TXT", "A11.TXT", "*", "?", "X[1", "X[1].TXT", "X1.TXT", "with space.txt",
        "Gr\xc3\xbc\xc3\x9f" "e \xc3\xa9t\xc3\xa9.txt", "raw\xff\xfe-latin1-\xe9.txt",
    };
    // The content carries the name, so reading a target back proves which file its path opens.
    for (const QByteArray& name : names) QVERIFY(writeFile(at(name), "content of " + name));

    FileList files;
    TargetList targets;
    connect(&files, &FileList::filesActivated, &targets, &TargetList::addPaths);
    files.resize(300, 600);
    files.show();
    QVERIFY(QTest::qWaitForWindowExposed(&files, kWaitMs));
    files.setPath(root_);

    QVERIFY(targets.addPath(at("a.txt")) == TargetList::AddResult::Added);
    std::vector<std::string> expected{at("a.txt").toStdString()};
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray& name : names) {
            QListWidgetItem* item = itemWithBytes(files, name);
            QVERIFY2(item != nullptr, name.constData());
            doubleClick(files, item);
            // Only the first round adds anything. The second double-clicks the same files again,
            // and the expected list must not grow.
            if (round == 0) expected.push_back(at(name).toStdString());
        }
    }
    QCOMPARE(targets.paths(), expected);

    // The last entry cannot be told by its shown text, yet it opens that very file.
    const QByteArray raw = names[std::size(names) - 1];
    // Decoding the name for display has lost its bytes, so encoding the shown text does not give
    // the name back. The path has to be kept apart from the text.
    QVERIFY(QFile::encodeName(rowOf(targets, targets.count() - 1).data().toString()) != at(raw));
    for (const std::string& path : targets.paths()) {
        // Cuts off root_ and the slash after it, leaving the bare name that the content was built
        // from.
        const QByteArray name = QByteArray::fromStdString(path).mid(root_.size() + 1);
        QCOMPARE(readFile(path), name == "a.txt" ? QByteArray("a.txt") : "content of " + name);
    }
}

// Files are told apart by their whole path: two files that share the name same.txt but lie in
// different directories must both be listed.
void BrowserTest::sameNameInTwoDirectories() {
    QVERIFY(writeFile(at("alpha/same.txt"), "1"));
    QVERIFY(writeFile(at("beta/same.txt"), "2"));
    FileList files;
    TargetList targets;
    connect(&files, &FileList::filesActivated, &targets, &TargetList::addPaths);
    files.resize(300, 400);
    files.show();
    QVERIFY(QTest::qWaitForWindowExposed(&files, kWaitMs));
    for (const char* dir : {"alpha", "beta"}) {
        files.setPath(at(dir));
        doubleClick(files, itemWithText(files, "same.txt"));
    }
    QCOMPARE(targets.paths(),
             (std::vector<std::string>{at("alpha/same.txt").toStdString(), at("beta/same.txt").toStdString()}));
}

void BrowserTest::removingEntries() {
    enum class How { DoubleClick, Enter, Delete, Call };
    // Four ways to remove the same second entry, each on a fresh list, and each with the same
    // result.
    for (How how : {How::DoubleClick, How::Enter, How::Delete, How::Call}) {
        TargetList targets;
        targets.resize(400, 300);
        targets.show();
        QVERIFY(QTest::qWaitForWindowExposed(&targets, kWaitMs));
        for (const char* name : {"a.txt", "B.txt", "c.txt", ".hidden"}) targets.addPath(at(name));
        const QModelIndex second = rowOf(targets, 1);
        switch (how) {
        case How::DoubleClick: doubleClick(targets, second); break;
        case How::Enter: pressEnterOn(targets, second); break;
        case How::Delete:
            targets.setCurrentIndex(second);
            QTest::keyClick(&targets, Qt::Key_Delete);
            break;
        case How::Call:
            targets.setCurrentIndex(second);
            targets.removeSelected();
            break;
        }
        QCOMPARE(targets.paths(), (std::vector<std::string>{at("a.txt").toStdString(), at("c.txt").toStdString(),
                                                             at(".hidden").toStdString()}));
        // The removed file can be added again, at the end.
        QCOMPARE(targets.addPath(at("B.txt")), TargetList::AddResult::Added);
        // Adding it again would be refused if the removal had taken away just the row and left the
        // file known to the check for duplicates.
        QCOMPARE(targets.paths().back(), at("B.txt").toStdString());
    }
}

void BrowserTest::nothingRemovedWithoutSelection() {
    TargetList targets;
    targets.resize(400, 300);
    targets.show();
    QVERIFY(QTest::qWaitForWindowExposed(&targets, kWaitMs));
    // On an empty list first: neither the call nor the key has an entry to work on.
    targets.removeSelected();
    QTest::keyClick(&targets, Qt::Key_Delete);
    QCOMPARE(targets.count(), 0);

    for (const char* name : {"a.txt", "B.txt"}) targets.addPath(at(name));
    targets.setCurrentIndex(rowOf(targets, 0));
    // Clearing the selection leaves the current row in place. Removal must therefore go by what is
    // selected; going by the current row would take a.txt away here.
    targets.clearSelection();
    const std::vector<std::string> before = targets.paths();
    targets.removeSelected();
    QTest::keyClick(&targets, Qt::Key_Delete);
    QTest::keyClick(&targets, Qt::Key_Return);
    // A double-click below the last entry hits no entry.
    const QPoint below(10, targets.visualRect(rowOf(targets, 1)).bottom() + 20);
    QTest::mouseDClick(targets.viewport(), Qt::LeftButton, {}, below);
    QTest::mouseRelease(targets.viewport(), Qt::LeftButton, {}, below);
    QCOMPARE(targets.paths(), before);
}

void BrowserTest::driveChooserHasRootAndFollowsPath() {
    DriveChooser drives;
    QVERIFY(drives.findData(QByteArray("/")) >= 0);
    QSignalSpy chosen(&drives, &DriveChooser::driveChosen);

    drives.showDriveOf(root_);
    const QByteArray volume = volumeOf(tmp_->path());
    QCOMPARE(drives.currentDrive(), volume);
    drives.showDriveOf("/");
    QCOMPARE(drives.currentDrive(), QByteArray("/"));
    // Following a path is not a choice by the user, so showDriveOf() must change the shown volume
    // without emitting driveChosen.
    QCOMPARE(chosen.count(), 0);

    // Choosing a usable volume goes to its root.
    emit drives.activated(drives.findData(volume));
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toByteArray(), volume);
}

void BrowserTest::driveChooserRefusesUnusableVolume() {
    if (::geteuid() != 0) QSKIP("mounting a volume needs root");
    enum class Fault { Unmounted, Unreadable };
    for (Fault fault : {Fault::Unmounted, Fault::Unreadable}) {
        const QByteArray mountPoint = at(fault == Fault::Unmounted ? "vol-gone" : "vol-locked");
        QCOMPARE(::mkdir(mountPoint, 0755), 0);
        // The size keeps the file system small. With mode=000 the root directory of the mounted
        // volume cannot be read, although the mount itself works.
        const char* options = fault == Fault::Unmounted ? "size=1m" : "size=1m,mode=000";
        if (::mount("tressel-test", mountPoint, "tmpfs", 0, options) != 0) QSKIP("cannot mount a tmpfs here");
        // Undoes the mount on every way out of this pass of the loop, before cleanup() removes the
        // tree, as a directory with something mounted on it cannot be removed. MNT_DETACH works
        // even if the volume is in use. Where the test has already unmounted it, the second
        // attempt fails and is ignored.
        struct Unmount {
            QByteArray path;
            ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
        } unmount{mountPoint};

        // Built after the mount, so that the new volume is among its entries.
        DriveChooser drives;
        drives.showDriveOf(root_);
        const QByteArray before = drives.currentDrive();
        const int index = drives.findData(mountPoint);
        QVERIFY(index >= 0);
        QSignalSpy chosen(&drives, &DriveChooser::driveChosen);
        ModalCloser closer;
        drives.setCurrentIndex(index);  // what the popup does before it reports the choice
        if (fault == Fault::Unmounted) {
            // The volume goes away after the chooser has listed it, so the choice below is made
            // from an entry that is out of date.
            QCOMPARE(::umount2(mountPoint.constData(), 0), 0);
            emit drives.activated(index);
        } else {
            const PermissionChecksForRoot checks;
            QVERIFY(checks.active());
            emit drives.activated(index);
        }
        QVERIFY(QTest::qWaitFor([&] { return !closer.messages.isEmpty(); }, kWaitMs));
        QCOMPARE(closer.titles, QStringList{"Tressel"});
        QVERIFY(closer.plainText);
        QVERIFY2(closer.messages.first().contains(QFile::decodeName(mountPoint)), qPrintable(closer.messages.first()));
        QCOMPARE(chosen.count(), 0);
        // setCurrentIndex() had already moved the chooser to the new volume, so the refusal has to
        // put the earlier one back.
        QCOMPARE(drives.currentDrive(), before);
    }
}

void BrowserTest::driveChooserListsStackedMountsOnce() {
    if (::geteuid() != 0) QSKIP("mounting a volume needs root");
    const QByteArray mountPoint = at("stacked");
    QCOMPARE(::mkdir(mountPoint, 0755), 0);
    int mounted = 0;
    // Adds 1 for each mount that works. The second mount lies on top of the first at the same
    // directory.
    for (int i = 0; i < 2; ++i) mounted += ::mount("tressel-test", mountPoint, "tmpfs", 0, "size=1m") == 0;
    struct Unmount {
        QByteArray path;
        int count;
        ~Unmount() {
            // One unmount per layer. The guard is set up before the skip below, so a first mount
            // that worked is undone even if the second one failed.
            for (int i = 0; i < count; ++i) ::umount2(path.constData(), MNT_DETACH);
        }
    } unmount{mountPoint, mounted};
    if (mounted < 2) QSKIP("cannot mount a tmpfs here");

    DriveChooser drives;
    int listed = 0;
    // The comparison counts as 0 or 1, so this is the number of entries for the mount point; two
    // layers must still give one entry.
    for (int i = 0; i < drives.count(); ++i) listed += drives.itemData(i).toByteArray() == mountPoint;
    QCOMPARE(listed, 1);
}

// The browser as the main window wires it: the window opens in the current
// directory, the lists follow each other, double-clicked files are processed
// by "Find and Replace" under their exact names, "Clear" empties the list.
void BrowserTest::windowWalksAddsAndRuns() {
    const QByteArray raw = "raw\xff-name.txt";
    QVERIFY(writeFile(at("alpha/one.txt"), "find me in one"));
    QVERIFY(writeFile(at(raw), "find me raw"));
    QVERIFY(writeFile(at("*"), "find me star"));
    // The current directory as the system reports it has its links resolved, while root_ may run
    // through a link. The paths expected from the window are therefore built on the resolved form.
    char* real = ::realpath(root_.constData(), nullptr);
    const QByteArray start(real);
    std::free(real);
    // Has to come before the window is built, because the window takes its starting directory from
    // here.
    QCOMPARE(::chdir(root_.constData()), 0);

    FindReplaceWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kWaitMs));
    auto* drive1 = window.findChild<DriveChooser*>("Drive1");
    auto* dir1 = window.findChild<DirList*>("Dir1");
    auto* file1 = window.findChild<FileList*>("File1");
    auto* list1 = window.findChild<TargetList*>("List1");
    QVERIFY(drive1 && dir1 && file1 && list1);
    QCOMPARE(dir1->path(), start);
    QCOMPARE(file1->path(), start);
    QCOMPARE(drive1->currentDrive(), volumeOf(tmp_->path()));

    doubleClick(*dir1, itemWithText(*dir1, "alpha"));
    QCOMPARE(file1->path(), joinPath(start, "alpha"));
    QCOMPARE(texts(*file1), QStringList{"one.txt"});
    doubleClick(*file1, itemWithText(*file1, "one.txt"));
    // The last component of the start path is an ancestor in the chain of alpha, so pressing Enter
    // on it leads back up.
    pressEnterOn(*dir1, itemWithText(*dir1, QFile::decodeName(start.mid(start.lastIndexOf('/') + 1))));
    QCOMPARE(file1->path(), start);
    doubleClick(*file1, itemWithBytes(*file1, raw));
    doubleClick(*file1, itemWithText(*file1, "*"));
    // A repeat of the raw name, which must not be added twice: four activations leave three
    // targets.
    doubleClick(*file1, itemWithBytes(*file1, raw));
    const std::vector<std::string> targets{joinPath(start, "alpha/one.txt").toStdString(),
                                           joinPath(start, raw).toStdString(), joinPath(start, "*").toStdString()};
    QCOMPARE(list1->paths(), targets);

    QTest::keyClicks(window.findChild<QLineEdit*>("Text1"), "find me");
    QTest::keyClicks(window.findChild<QLineEdit*>("Text2"), "FOUND");
    // Set up before the button is pressed, so that the end of the run cannot be missed.
    QSignalSpy finished(&window, &FindReplaceWindow::runFinished);
    QTest::mouseClick(window.findChild<QPushButton*>("Command1"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, kWaitMs));
    // No ModalCloser is used in this test, so a dialog reporting a failure would still be open
    // here.
    QVERIFY(QApplication::activeModalWidget() == nullptr);  // no failure was reported
    // "find me in one" becomes "FOUND in one", and the other two begin the same way. Reading by
    // exact path also shows that "*" was taken as a name and not as a pattern.
    for (const std::string& path : targets) QVERIFY2(readFile(path).startsWith("FOUND "), path.c_str());

    QTest::mouseClick(window.findChild<QPushButton*>("C"), Qt::LeftButton);
    QCOMPARE(list1->count(), 0);
}

void BrowserTest::windowFollowsChosenDrive() {
    QCOMPARE(::chdir(root_.constData()), 0);
    // Comes before the window so that a dialog opened while the window is being built would be
    // noted too.
    ModalCloser closer;
    FindReplaceWindow window;
    auto* drive1 = window.findChild<DriveChooser*>("Drive1");
    QVERIFY(drive1 != nullptr);
    emit drive1->activated(drive1->findData(QByteArray("/")));
    // Needs no wait: a message box running its own event loop would have been noted and closed
    // before the emit returned.
    QCOMPARE(closer.messages, QStringList());
    QCOMPARE(window.findChild<DirList*>("Dir1")->path(), QByteArray("/"));
    QCOMPARE(window.findChild<FileList*>("File1")->path(), QByteArray("/"));
    QCOMPARE(drive1->currentDrive(), QByteArray("/"));
}

// The tests show widgets, so they need the QApplication that this macro creates. The include after
// it brings in the code moc generates, needed because the class with Q_OBJECT is defined in a
// source file and not in a header.
QTEST_MAIN(BrowserTest)
#include "browser_test.moc"
