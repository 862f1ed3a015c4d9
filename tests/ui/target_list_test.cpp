// SPDX-License-Identifier: Apache-2.0
// Tests of the target list on its own: drops and pastes of paths, large
// lists, removal of selections, and the tooltip of a cut entry.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_list.h"
#include "target_list.h"
#include "target_list_model.h"
#include "window_test_support.h"

namespace {

// Paths stay raw bytes and go straight to POSIX calls, so a name that is not valid UTF-8 reaches
// the file system unchanged. A short write counts as failure.
bool writeFile(const QByteArray& path, const QByteArray& content) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.constData(), content.size()) == content.size();
    // close() stands first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

QByteArray fileUri(const QByteArray& path) { return "file://" + path.toPercentEncoding("/"); }

std::vector<std::string> strings(const std::vector<QByteArray>& paths) {
    std::vector<std::string> result;
    for (const QByteArray& p : paths) result.push_back(p.toStdString());
    return result;
}

// The refusal box that a drop or paste opened, closed; its text, or empty
// when none opened.
QString takeRefusalBox() {
    // The cast gives null both when nothing modal is open and when the modal widget is of another
    // kind; either way the caller gets an empty string. Callers look only after the drop or paste
    // has returned, so the box must not block the code that opens it.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return {};
    // Copied before done(), since the wait below runs events in which the box may be deleted. Both
    // texts are joined so that callers need not know which of them holds the refused items.
    const QString text = box->text() + QLatin1Char('\n') + box->detailedText();
    box->done(QMessageBox::Ok);
    // Without the wait, the next call could find this same box again. A timeout only warns,
    // because QVERIFY returns without a value and cannot be used in a function that returns one.
    if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, kWaitMs))
        qWarning("the refusal box stays open");
    return text;
}

// As a drag from another program ends: the list is entered, then dropped on.
void drop(TargetList& list, const QMimeData& data) {
    // Both actions are offered, so the list has to pick Copy itself, as checked at the end. A
    // source told that its files were moved might delete them.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(QPoint(10, 10), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &enter);
    // A failed check here leaves only drop(); the calling test is marked as failed but runs on.
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &event);
    QVERIFY(event.isAccepted());
    QCOMPARE(event.dropAction(), Qt::CopyAction);
}

}  // namespace

// QTest runs init() and cleanup() around each test function, and for a function with a _data slot
// around each of its rows. So every row starts with a new directory and may change its files
// freely.
class TargetListTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void transferredPathsAreRead_data();
    void transferredPathsAreRead();
    void dropAddsAndReportsTheRest();
    void pasteByKeyAndContextMenu();
    void foldersGoToTheFolderHandler();
    void removeRangesKeepsTheRestInOrder_data();
    void removeRangesKeepsTheRestInOrder();
    void removingASelectionKeepsTheOrder();
    void removalsAreUndoneInTheList();
    void hundredThousandEntries();
    void cutEntryShowsWholeAsToolTip();
    void walkedEntriesKeepTheirFolder();

private:
    // Joins raw bytes and does not look at the disk, so it also serves for names that do not
    // exist.
    QByteArray at(const QByteArray& name) const { return root_ + '/' + name; }
    std::unique_ptr<TargetList> shownList();

    // Owns the directory on disk; resetting it deletes the directory, so cleanup() does that last.
    std::unique_ptr<QTemporaryDir> tmp_;
    QByteArray root_;
};

// a.txt, b.txt, "raw\xff name.txt", link -> a.txt, folder/, fifo
void TargetListTest::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    // The temporary directory may itself be reached through a link. With links resolved up front,
    // expected paths do not depend on that. Given a null buffer, realpath() allocates the result
    // with malloc, hence the free() below.
    char* real = ::realpath(QFile::encodeName(tmp_->path()).constData(), nullptr);
    root_ = real;
    std::free(real);
    // Each file holds its own name as content. In the last name the hex escape ends at the space,
    // which is not a hex digit.
    for (const char* name : {"a.txt", "b.txt", "raw\xff name.txt"}) QVERIFY(writeFile(at(name), name));
    // The link target is relative, so it resolves beside the link, inside root_.
    QCOMPARE(::symlink("a.txt", at("link")), 0);
    QCOMPARE(::mkdir(at("folder"), 0755), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so code that opened it to
    // find out its kind would hang the test here.
    QCOMPARE(::mkfifo(at("fifo"), 0644), 0);
}

// Runs after a failed test too, when a box may still be open that the next test would take for its
// own. Each deletion makes the next modal widget the active one until none is left. The unlink has
// to precede the reset, as a directory that is not empty cannot be removed.
void TargetListTest::cleanup() {
    while (QWidget* modal = QApplication::activeModalWidget()) delete modal;
    ::unlink(at("raw\xff name.txt"));  // QTemporaryDir misses a name that is not UTF-8
    tmp_.reset();
}

std::unique_ptr<TargetList> TargetListTest::shownList() {
    auto list = std::make_unique<TargetList>();
    // A fixed size keeps the few rows that tests click in view, and is far too narrow for the
    // 200-letter name of the tooltip test.
    list->resize(400, 300);
    list->show();
    if (!QTest::qWaitForWindowExposed(list.get(), kWaitMs)) qWarning("list not exposed");
    return list;
}

// What each kind of transfer yields: the paths, in order, and the items refused
// before any file is looked at.
// Rows name paths under "@/", the test's directory, which exists only once the
// row runs.
void TargetListTest::transferredPathsAreRead_data() {
    // Hides the member of the same name, since root_ differs for each row and is not known while
    // the table is built.
    const auto at = [](const QByteArray& name) { return QByteArray("@/") + name; };
    // Hides the encoding helper on purpose of the placeholder: percent-encoding would turn "@"
    // into "%40", and the test could no longer replace it. Rows that need encoded bytes spell them
    // out.
    const auto fileUri = [](const QByteArray& path) { return "file://" + path; };
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<QByteArray>>("paths");
    // Counts the reasons only; their wording is checked in the drop and paste tests.
    QTest::addColumn<int>("refused");
    // The comment line yields neither a path nor a refusal, and %FF comes back as the single byte
    // 0xff.
    QTest::newRow("uri list, raw bytes percent-encoded, CR LF")
        << "text/uri-list" << (fileUri(at("a.txt")) + "\r\n# a comment\r\n" + fileUri(at("raw%FF%20name.txt")) + "\r\n")
        << QList<QByteArray>{at("a.txt"), at("raw\xff name.txt")} << 0;
    QTest::newRow("uri list, localhost and file:/path")
        << "text/uri-list" << ("file://localhost" + at("a.txt") + "\nfile:" + at("b.txt") + "\n")
        << QList<QByteArray>{at("a.txt"), at("b.txt")} << 0;
    // Each of the two lines is refused: a file on another host is not taken for the local path it
    // names.
    QTest::newRow("uri list, another host and another scheme")
        << "text/uri-list" << ("file://elsewhere.example" + at("a.txt") + "\nhttps://example.org/a.txt\n")
        << QList<QByteArray>{} << 2;
    // The first line is the action, not a path, and the last path has no newline after it. The
    // order b, a must survive.
    QTest::newRow("copied files of a file manager")
        << "x-special/gnome-copied-files" << ("copy\n" + fileUri(at("b.txt")) + "\n" + fileUri(at("a.txt")))
        << QList<QByteArray>{at("b.txt"), at("a.txt")} << 0;
    // Lines that are empty or hold only blanks are skipped without a refusal, and the two blanks
    // after b.txt are not part of its name.
    QTest::newRow("text, one path a line, blank lines and trailing blanks")
        << "text/plain" << (at("a.txt") + "\r\n\r\n" + at("b.txt") + "  \n   \n")
        << QList<QByteArray>{at("a.txt"), at("b.txt")} << 0;
    QTest::newRow("text, a file: URL line")
        << "text/plain" << (fileUri(at("b.txt")) + "\n" + at("a.txt"))
        << QList<QByteArray>{at("b.txt"), at("a.txt")} << 0;
}

void TargetListTest::transferredPathsAreRead() {
    QFETCH(QString, format);
    QFETCH(QByteArray, content);
    QFETCH(QList<QByteArray>, paths);
    QFETCH(int, refused);
    content.replace("@/", root_ + '/');
    for (QByteArray& p : paths) p.replace("@/", root_ + '/');
    QMimeData data;
    if (format == QLatin1String("text/plain"))
        data.setText(QString::fromUtf8(content));
    else
        data.setData(format, content);
    // Must hold for the row with two refused items as well, so the answer cannot depend on whether
    // a path is accepted.
    QVERIFY(carriesPaths(data));
    QStringList reasons;
    const std::vector<QByteArray> got = pathsFromMimeData(data, reasons);
    QCOMPARE(QList<QByteArray>(got.begin(), got.end()), paths);
    QCOMPARE(reasons.size(), refused);
}

void TargetListTest::dropAddsAndReportsTheRest() {
    auto list = shownList();
    // Listed beforehand, b.txt keeps row 0 although the drop names it fifth.
    list->addPath(at("b.txt"));
    QMimeData data;
    // Eight items: a.txt and the raw name are added, b.txt and link are already listed, and four
    // are refused. The folder is among the refused because no folder handler is set.
    const QByteArray uris = fileUri(at("a.txt")) + "\n" + fileUri(at("missing.txt")) + "\n" + fileUri(at("fifo")) +
                            "\n" + fileUri("/dev/null") + "\n" + fileUri(at("b.txt")) + "\n" + fileUri(at("link")) +
                            "\n" + fileUri(at("folder")) + "\n" + fileUri(at("raw\xff name.txt")) + "\n";
    data.setData("text/uri-list", uris);
    drop(*list, data);

    // Regular files in the order dropped; b.txt was listed, link is a.txt.
    QCOMPARE(list->paths(), strings({at("b.txt"), at("a.txt"), at("raw\xff name.txt")}));
    const QString box = takeRefusalBox();
    const struct {
        QByteArray name;
        const char* reason;
    } refused[] = {{"missing.txt", "No such file"}, {"fifo", "FIFO"}, {"folder", "folder"}};
    for (const auto& r : refused) {
        const QString line = QFile::decodeName(at(r.name)) + QStringLiteral(": ");
        QVERIFY2(box.contains(line), qPrintable(box));
        // Takes what follows "path: " up to the end of that line. The reason of another item, or
        // the word "folder" inside a path, therefore cannot satisfy the check.
        QVERIFY2(box.section(line, 1).section(QLatin1Char('\n'), 0, 0).contains(QLatin1String(r.reason)),
                 qPrintable(box));
    }
    QVERIFY2(box.contains(QStringLiteral("/dev/null: not a regular file (a device)")), qPrintable(box));
    QVERIFY2(!box.contains(QFile::decodeName(at("a.txt"))), qPrintable(box));

    // Everything added: no box at all.
    QMimeData good;
    good.setData("text/uri-list", fileUri(at("b.txt")));
    const TargetList::TransferOutcome outcome = list->addTransferred(good);
    // b.txt is listed already, so nothing is added, yet a duplicate is no refusal and opens no
    // box.
    QCOMPARE(outcome.added, 0);
    QCOMPARE(outcome.alreadyListed, 1);
    QCOMPARE(takeRefusalBox(), QString());
}

void TargetListTest::pasteByKeyAndContextMenu() {
    auto list = shownList();
    // Not deleted here: the clipboard takes ownership of the data it is given. The same holds for
    // the second one below.
    auto* text = new QMimeData;
    text->setText(QFile::decodeName(at("b.txt")) + QStringLiteral("\nrelative/path\n") +
                  QFile::decodeName(at("a.txt")) + QLatin1Char('\n'));
    QGuiApplication::clipboard()->setMimeData(text);
    QTest::keyClick(list.get(), Qt::Key_V, Qt::ControlModifier);
    // Checked while the refusal box is still open: the relative path in the middle does not keep
    // the line after it from being added.
    QCOMPARE(list->paths(), strings({at("b.txt"), at("a.txt")}));
    QVERIFY(takeRefusalBox().contains(QStringLiteral("relative/path: not a full path")));

    auto* uris = new QMimeData;
    // Sent as a URI list because plain text passes through QString, which cannot carry the lone
    // byte 0xff as UTF-8.
    uris->setData("text/uri-list", fileUri(at("raw\xff name.txt")));
    QGuiApplication::clipboard()->setMimeData(uris);
    bool found = false;
    // Armed before the menu is requested, since the menu is expected to run its own event loop and
    // sendEvent() to return only once it closes. The timer fires inside that loop.
    QTimer::singleShot(50, this, [&found] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            if (auto* paste = menu->findChild<QAction*>(QStringLiteral("actionPastePaths"))) {
                // Read before trigger(), so that it describes the action as the user would find
                // it.
                found = paste->text() == QLatin1String("Paste Paths") && paste->isEnabled();
                paste->trigger();
            }
            // Closed even when the action is missing; otherwise the menu's loop would go on and
            // the test would hang instead of failing at the check of found.
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), list->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(list->viewport(), &event);
    QVERIFY(found);
    QCOMPARE(list->paths(), strings({at("b.txt"), at("a.txt"), at("raw\xff name.txt")}));
    QCOMPARE(takeRefusalBox(), QString());
}

void TargetListTest::foldersGoToTheFolderHandler() {
    QCOMPARE(::mkdir(at("second"), 0755), 0);
    auto list = shownList();
    std::vector<std::vector<QByteArray>> calls;
    // The handler answers with a reason for refusal; an empty string means that it took the
    // folders.
    list->setFolderHandler([&calls](const std::vector<QByteArray>& folders) {
        calls.push_back(folders);
        return QString();
    });
    QMimeData data;
    data.setData("text/uri-list", fileUri(at("second")) + "\n" + fileUri(at("a.txt")) + "\n" + fileUri(at("folder")));
    drop(*list, data);
    QCOMPARE(list->paths(), strings({at("a.txt")}));
    // Both folders arrive in one call and in the order dropped, although a file stood between
    // them.
    QCOMPARE(calls.size(), std::size_t(1));
    QCOMPARE(strings(calls[0]), strings({at("second"), at("folder")}));
    QCOMPARE(takeRefusalBox(), QString());

    // A handler that cannot take them now: each is refused with its reason.
    list->setFolderHandler([](const std::vector<QByteArray>&) { return QStringLiteral("busy elsewhere"); });
    // a.txt is listed by now, so only the two folders are left to refuse. Each gets its own line
    // with the handler's one reason.
    const TargetList::TransferOutcome outcome = list->addTransferred(data);
    QVERIFY(outcome.folders.empty());
    QCOMPARE(outcome.refused, (QStringList{QFile::decodeName(at("second")) + QStringLiteral(": busy elsewhere"),
                                           QFile::decodeName(at("folder")) + QStringLiteral(": busy elsewhere")}));
    QVERIFY(!takeRefusalBox().isEmpty());
}

void TargetListTest::removeRangesKeepsTheRestInOrder_data() {
    QTest::addColumn<QList<QPoint>>("ranges");  // x = first row, y = last row
    // The last characters of the paths that stay, out of six rows named 0 to 5.
    QTest::addColumn<QString>("left");
    QTest::newRow("one row") << QList<QPoint>{{2, 2}} << "01345";
    QTest::newRow("one block") << QList<QPoint>{{1, 3}} << "045";
    QTest::newRow("blocks out of order") << QList<QPoint>{{4, 5}, {0, 0}, {2, 2}} << "13";
    // Row 2 lies in two ranges but must be removed once. Together the ranges cover rows 1 to 4,
    // which leaves 0 and 5.
    QTest::newRow("overlapping and touching") << QList<QPoint>{{1, 2}, {2, 3}, {4, 4}} << "05";
    // Ranges are cut to the rows that exist: the first removes only row 0, the second only row 5,
    // the third nothing.
    QTest::newRow("beyond the ends") << QList<QPoint>{{-3, 0}, {5, 9}, {7, 8}} << "1234";
    QTest::newRow("all") << QList<QPoint>{{0, 5}} << "";
    QTest::newRow("none") << QList<QPoint>{} << "012345";
}

void TargetListTest::removeRangesKeepsTheRestInOrder() {
    QFETCH(QList<QPoint>, ranges);
    QFETCH(QString, left);
    TargetListModel model;
    std::vector<QByteArray> paths;
    // None of these files exists; the model lists them all the same.
    for (char c = '0'; c <= '5'; ++c) paths.push_back(at(QByteArray(1, c)));
    QCOMPARE(model.append(paths), 6);
    std::vector<std::pair<int, int>> given;
    for (const QPoint& r : ranges) given.emplace_back(r.x(), r.y());
    model.removeRanges(given);
    QString got;
    for (const std::string& p : model.paths()) got += QChar::fromLatin1(p.back());
    QCOMPARE(got, left);
    // The removed ones are forgotten, the kept ones still refused.
    QCOMPARE(model.append(paths), 6 - static_cast<int>(left.size()));
    QCOMPARE(model.count(), 6);
}

void TargetListTest::removingASelectionKeepsTheOrder() {
    // The clicks are played in order, then the key. In the last case the Shift click selects rows
    // 1 to 4 and the Ctrl click takes out row 2, so 1, 3 and 4 go and "025" stays.
    const struct {
        const char* name;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> clicks;
        Qt::Key key;
        const char* left;
    } cases[] = {
        {"Shift range, Delete", {{1, Qt::NoModifier}, {3, Qt::ShiftModifier}}, Qt::Key_Delete, "045"},
        {"Ctrl picks, Delete", {{0, Qt::NoModifier}, {2, Qt::ControlModifier}, {5, Qt::ControlModifier}},
         Qt::Key_Delete, "134"},
        {"Ctrl picks, Enter", {{4, Qt::NoModifier}, {1, Qt::ControlModifier}}, Qt::Key_Return, "0235"},
        {"range then Ctrl unpick", {{1, Qt::NoModifier}, {4, Qt::ShiftModifier}, {2, Qt::ControlModifier}},
         Qt::Key_Delete, "025"},
    };
    for (const auto& c : cases) {
        auto list = shownList();
        std::vector<QByteArray> paths;
        for (char ch = '0'; ch <= '5'; ++ch) paths.push_back(at(QByteArray(1, ch)));
        list->addPaths(paths);
        // Created after the paths are added, so it sees the removal alone. That must be one signal
        // with the final count, even when the selected rows are scattered.
        QSignalSpy counts(list.get(), &TargetList::countChanged);
        for (const auto& [row, modifiers] : c.clicks)
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                              list->visualRect(list->model()->index(row, 0)).center());
        QTest::keyClick(list.get(), c.key);
        QString got;
        for (const std::string& p : list->paths()) got += QChar::fromLatin1(p.back());
        QVERIFY2(got == QLatin1String(c.left), qPrintable(QStringLiteral("%1: %2").arg(c.name, got)));
        QCOMPARE(counts.count(), 1);
        QCOMPARE(counts.last().at(0).toInt(), int(got.size()));
        // One entry, where the first removed one was, is selected for the next Delete.
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    }
}

// Double-click, Delete and Clear are each taken back by Ctrl+Z in the list,
// the last first, every entry at its old row; an entry listed again since
// is not listed twice. Ctrl+Z is claimed only while there is something to
// put back, so another Ctrl+Z command (Undo Last Run) is reached otherwise.
void TargetListTest::removalsAreUndoneInTheList() {
    QWidget window;
    auto* list = new TargetList(&window);
    list->resize(400, 300);
    // Declared after window and so destroyed before it, which takes the action off its parent's
    // list before the parent deletes its children.
    QAction other(&window);
    other.setShortcut(QKeySequence::Undo);
    // This shortcut works wherever the focus is in the application, so it stays silent only if the
    // list claims the key first.
    other.setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(&other);
    QSignalSpy otherTriggered(&other, &QAction::triggered);
    window.show();
    // Key presses reach shortcuts and the focused widget properly only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&window, kWaitMs));
    list->setFocus();
    std::vector<QByteArray> paths;
    for (char ch = '0'; ch <= '5'; ++ch) paths.push_back(at(QByteArray(1, ch)));
    list->addPaths(paths);
    const auto order = [&] {
        QString got;
        for (const std::string& p : list->paths()) got += QChar::fromLatin1(p.back());
        return got;
    };
    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualRect(list->model()->index(row, 0)).center());
    };
    const auto undo = [&] { QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier); };

    // As a user double-clicks: a click, then the double-click.
    const QPoint third = list->visualRect(list->model()->index(2, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, third);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(order(), QStringLiteral("01345"));
    clickRow(0, Qt::NoModifier);
    // The list now reads "01345", so rows 0 and 3 are the entries 0 and 4.
    clickRow(3, Qt::ControlModifier);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(order(), QStringLiteral("135"));
    list->clear();
    QCOMPARE(order(), QString());
    list->addPath(at("3"));  // listed again since the clear

    undo();
    // The clear took 1, 3 and 5. Entry 3 is back already, so only the other two are put in, on
    // either side of it.
    QCOMPARE(order(), QStringLiteral("135"));
    undo();
    QCOMPARE(order(), QStringLiteral("01345"));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 2);  // what came back
    undo();
    QCOMPARE(order(), QStringLiteral("012345"));
    QCOMPARE(otherTriggered.count(), 0);
    // Nothing left to put back: the key goes to the other command.
    undo();
    QCOMPARE(order(), QStringLiteral("012345"));
    QCOMPARE(otherTriggered.count(), 1);
}

void TargetListTest::hundredThousandEntries() {
    constexpr int kEntries = 100000;
    // Files that do not exist are compared by their cleaned path; a few real
    // ones among them take the other way.
    std::vector<QByteArray> paths;
    paths.reserve(kEntries);
    // Every thousandth path names a real file, such as "a.txt0" or "a.txt1000"; the others, such
    // as "f1", never exist.
    for (int i = 0; i < kEntries; ++i)
        paths.push_back(i % 1000 == 0 ? at("a.txt") + QByteArray::number(i) : at("f") + QByteArray::number(i));
    for (int i = 0; i < kEntries; i += 1000) QVERIFY(writeFile(paths[i], "x"));
    auto list = shownList();
    QCOMPARE(list->addPaths(paths), kEntries);
    QCOMPARE(list->count(), kEntries);
    QCOMPARE(list->paths(), strings(paths));

    // The same files under other spellings are all refused.
    std::vector<QByteArray> respelled;
    // p.mid() starts at the slash after root_, so "/f1" becomes "/./folder/../f1" below root_. The
    // folder exists, so the real files can still be reached by this spelling.
    for (const QByteArray& p : paths) respelled.push_back(root_ + "/./folder/.." + p.mid(root_.size()));
    QCOMPARE(list->addPaths(respelled), 0);

    // Remove every third entry: the rest keep their order.
    QItemSelection every;
    // Rows 0, 3, up to 99999 make 33334 separate one-row ranges, the scattered case for a removal.
    // They are collected first and selected in a single call.
    for (int i = 0; i < kEntries; i += 3) every.select(list->model()->index(i, 0), list->model()->index(i, 0));
    list->selectionModel()->select(every, QItemSelectionModel::ClearAndSelect);
    list->removeSelected();
    std::vector<QByteArray> kept;
    std::vector<QByteArray> removed;
    for (int i = 0; i < kEntries; ++i) (i % 3 == 0 ? removed : kept).push_back(paths[i]);
    QCOMPARE(list->paths(), strings(kept));
    // Removed entries can come back (at the end); kept ones are still refused.
    QCOMPARE(list->addPaths(paths), static_cast<int>(removed.size()));
    QCOMPARE(list->count(), kEntries);
    // The entries come back in the order of paths, so the last one is row 99999 of the first
    // listing.
    QCOMPARE(list->paths().back(), removed.back().toStdString());

    list->selectAll();
    list->removeSelected();
    QCOMPARE(list->count(), 0);
    QCOMPARE(list->addPaths(paths), kEntries);
    list->clear();
    QCOMPARE(list->count(), 0);
    QCOMPARE(list->addPath(paths.front()), TargetList::AddResult::Added);

    // A folder with many of the paths is read for its file types instead of
    // an lstat each: a link among them still counts as the file it leads to.
    TargetList many;
    std::vector<QByteArray> batch{at("a.txt")};
    for (int i = 0; i < 300; ++i) batch.push_back(at("gone") + QByteArray::number(i));
    batch.push_back(at("link"));
    batch.push_back(at("folder/../b.txt"));
    batch.push_back(at("b.txt"));
    // Of 304 paths two are duplicates: link leads to a.txt, and b.txt is the file that
    // "folder/../b.txt" has just named.
    QCOMPARE(many.addPaths(batch), 302);
    // The spelling given first is kept as it was, not replaced by the cleaned path used for
    // comparing.
    QCOMPARE(many.paths().back(), at("folder/../b.txt").toStdString());
}

void TargetListTest::cutEntryShowsWholeAsToolTip() {
    auto list = shownList();
    const QByteArray shortPath = at("a.txt");
    // 204 bytes: too wide for the view, yet within the usual limit of 255 for a file name, as the
    // file is created further down.
    const QByteArray longPath = at(QByteArray(200, 'n') + ".txt");
    list->addPaths({shortPath, longPath});
    const auto toolTipAt = [&list](int row) {
        // A tooltip from an earlier call can linger and would be read as the answer for this row.
        // That matters for row 0, asked right after the row that shows one.
        QToolTip::hideText();
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, kWaitMs)) qWarning("the tooltip stays");
        const QRect r = list->visualRect(list->model()->index(row, 0));
        // Sent directly to the viewport, so the test does not depend on hovering or its delay.
        QHelpEvent event(QEvent::ToolTip, r.center(), list->viewport()->mapToGlobal(r.center()));
        QApplication::sendEvent(list->viewport(), &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(toolTipAt(1), QFile::decodeName(longPath));
    QCOMPARE(toolTipAt(0), QString());

    // The file list does the same for a long name.
    QVERIFY(writeFile(longPath, "x"));
    FileList files;
    files.resize(200, 300);
    files.show();
    QVERIFY(QTest::qWaitForWindowExposed(&files, kWaitMs));
    files.setPath(root_);
    // Skips root_ and the slash to get the bare name. value(0) gives null when nothing matches, so
    // the check below reports it instead of a crash.
    QListWidgetItem* item = files.findItems(QFile::decodeName(longPath.mid(root_.size() + 1)), Qt::MatchExactly).value(0);
    QVERIFY(item != nullptr);
    QToolTip::hideText();
    QVERIFY(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, kWaitMs));
    const QPoint center = files.visualItemRect(item).center();
    QHelpEvent event(QEvent::ToolTip, center, files.viewport()->mapToGlobal(center));
    QApplication::sendEvent(files.viewport(), &event);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), item->text());
}

// Entries found by walking a folder keep it, for the run to open them below
// it, whatever else is listed between them or taken out of a list.
void TargetListTest::walkedEntriesKeepTheirFolder() {
    TargetListModel model;
    QCOMPARE(model.append({at("x")}), 1);
    // The second argument names the walked folders. "dd/3" only shares its first letter with "d"
    // and does not lie below it, so it is listed without a folder.
    QCOMPARE(model.append({at("d/1"), at("d/s/2"), at("dd/3")}, {at("d")}), 3);
    QCOMPARE(model.append({at("e/4"), at("d/5")}, {at("e"), at("d")}), 2);
    QCOMPARE(model.append({at("d/6")}), 1);  // added by hand: no folder
    const std::string d = at("d").toStdString();
    const std::string e = at("e").toStdString();
    // Each result is a run of neighbouring entries below one root: {d, 1, 2} stands for d/1 and
    // d/s/2. Indexes count in the list passed in, not in the model, so in the preview d/5 is at 3.
    // Entries without a folder, such as d/6, belong to no run.
    const auto compare = [](const std::vector<tressel::WalkedTargets>& got,
                            const std::vector<tressel::WalkedTargets>& want) {
        // Sizes come first, as the loop indexes got by the length of want. A failure leaves only
        // this lambda.
        QCOMPARE(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            QCOMPARE(got[i].root, want[i].root);
            QCOMPARE(got[i].first, want[i].first);
            QCOMPARE(got[i].count, want[i].count);
        }
    };
    // x, d/1, d/s/2, dd/3, e/4, d/5, d/6
    compare(model.walkedFor(model.paths()), {{d, 1, 2}, {e, 4, 1}, {d, 5, 1}});
    // The checked ones of a preview: d/s/2, e/4, d/6, d/5
    compare(model.walkedFor({at("d/s/2").toStdString(), at("e/4").toStdString(), at("d/6").toStdString(),
                             at("d/5").toStdString()}),
            {{d, 0, 1}, {e, 1, 1}, {d, 3, 1}});
    model.removeRanges({{1, 1}, {4, 4}});
    // With d/1 and e/4 gone the list is x, d/s/2, dd/3, d/5, d/6. The two entries of d stay
    // separate runs because dd/3 lies between them, and e has none left.
    compare(model.walkedFor(model.paths()), {{d, 1, 1}, {d, 3, 1}});
}

// Supplies main() with an application object for the widgets. The moc include below is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TargetListTest)
#include "target_list_test.moc"
