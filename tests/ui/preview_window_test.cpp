// SPDX-License-Identifier: Apache-2.0
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QStyledItemDelegate>
#include <memory>
#include <string>
#include <vector>

#include "find_replace_window.h"
#include "preview_models.h"
#include "preview_runner.h"
#include "preview_window.h"
#include "editor_command.h"
#include "patch_export.h"
#include "preferences_dialog.h"
#include "user_settings.h"
#include "results_window.h"
#include "shown_name.h"
#include "tressel/edit_buffer.h"
#include "target_list.h"
#include "window_test_support.h"

namespace {

// A previewed entry as the runner hands it over: `changes` matches of "cat"
// in a file named name (none: no match), or, with error, one that cannot be
// read.
PreviewRunner::Entry previewEntry(std::size_t index, const std::string& name, int changes,
                                  const std::string& error = {}) {
    PreviewRunner::Entry e;
    e.index = index;
    e.file.path = "/previewed/" + name;
    e.file.error = error;
    e.file.encoding = error.empty() ? "UTF-8" : "";
    e.file.replacements = static_cast<std::uint64_t>(changes);
    for (int i = 0; i < changes; ++i) {
        tressel::PreviewMatch m;
        m.line = static_cast<std::uint64_t>(i + 1);
        m.column = 1;
        m.before = {"cat " + name, 0, 3, false, false};
        m.after = {"dog " + name, 0, 3, false, false};
        e.file.matches.push_back(m);
    }
    return e;
}

}  // namespace

class PreviewWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsFilesWithTheirCountsAndChanges();
    void saysHowManyMatchesTheLimitStopped();
    void showsEachFilesEncodingAndItsDecodedLines();
    void uncheckedFilesAreLeftByTheRun();
    void usesThePreviewsSettingsNotTheFields();
    void refusedSettingsOpenNoPreview();
    void searchModesShowEachMatchWithItsExpansion();
    void stopEndsThePreview();
    void clearedListLeavesNothingOfTheEarlierPreview();
    void noteIsCutAtItsEnd();
    void notesAFileThatIsNotValidUtf8();
    void firstChangingFileIsSelectedWhateverArrivesFirst_data();
    void firstChangingFileIsSelectedWhateverArrivesFirst();
    void eachMatchIsCheckedOnItsOwn();
    void planHoldsExactlyTheCheckedMatches();
    void planOfAFileWithMoreMatchesThanListed();
    void replaceCheckedHandsTheRunThePlan();
    void filterNarrowsToFilesOrLines();
    void commandLinesSplitAsAShellWould_data();
    void commandLinesSplitAsAShellWould();
    void matchOpensInTheEditorAtItsLineAndColumn();
    void preferencesOfferEditorsAndKeepTheCommand();
    void previewIsOutOfDateOnceARunHasHappened();
    void copyPutsTheSelectedRowsOnTheClipboard();

private:
    template <class T>
    T* child(QWidget* parent, const char* name) const {
        T* w = parent->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QString file(const QString& name, const QByteArray& content) {
        const QString p = dir_->filePath(name);
        if (!writeFile(p, content))
            qFatal("cannot write %s", qPrintable(p));
        return p;
    }
    void setFields(const QString& find, const QString& replacement) {
        child<QLineEdit>(window_.get(), "Text1")->setText(find);
        child<QLineEdit>(window_.get(), "Text2")->setText(replacement);
    }
    void addTargets(const QStringList& paths) {
        for (const QString& p : paths)
            child<TargetList>(window_.get(), "List1")->addPath(QFile::encodeName(p));
    }
    // Opens the preview through the menu and waits for it to end.
    PreviewWindow* previewAndWait() {
        child<QAction>(window_.get(), "actionPreview")->trigger();
        PreviewWindow* w = window_->previewWindow();
        if (w == nullptr)
            return nullptr;
        if (w->isPreviewing()) {
            QSignalSpy done(w, &PreviewWindow::previewFinished);
            if (!done.wait(kWaitMs))
                return nullptr;
        }
        return w;
    }
    // The preview of two.txt (three matches, two on line 3) and one.txt.
    PreviewWindow* previewTwoFiles(QString* two = nullptr, QString* one = nullptr) {
        const QString t = file(QStringLiteral("two.txt"), "a cat\nno\ncat and cat\n");
        const QString o = file(QStringLiteral("one.txt"), "the cat");
        if (two)
            *two = t;
        if (one)
            *one = o;
        setFields(QStringLiteral("cat"), QStringLiteral("dog"));
        addTargets({t, o});
        return previewAndWait();
    }
    PreviewFileModel* filesOf(PreviewWindow* w) const {
        return qobject_cast<PreviewFileModel*>(child<QTreeView>(w, "previewFiles")->model());
    }

    // Members are destroyed in reverse order, so the window goes first and the state directory
    // last, after everything that may still write to it.
    std::unique_ptr<QTemporaryDir> state_;
    std::unique_ptr<TemporarySettings> settings_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FindReplaceWindow> window_;
};

void PreviewWindowTest::initTestCase() {
    // Whatever the program keeps stays in these temporary directories.
    state_ = std::make_unique<QTemporaryDir>();
    QVERIFY(state_->isValid());
    // Set before init() makes the first window, so that no window is created while the variable
    // still points to the user's own state directory.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_->filePath(QStringLiteral("state"))));
    settings_ = std::make_unique<TemporarySettings>();
}

// Runs before every test. The settings are cleared before the window is built, so the window
// cannot pick up what the previous test left, and a failure here keeps the test itself from
// running.
void PreviewWindowTest::init() {
    settings_->clear();  // each window starts as at a first start
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    window_ = std::make_unique<FindReplaceWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get(), kWaitMs));
}

void PreviewWindowTest::cleanup() {
    // Some tests end with a message box still open, and a failed check returns from a test at any
    // point. Each deletion makes the next modal widget, if there is one, the active one, so the
    // loop ends when none is left.
    while (QWidget* modal = QApplication::activeModalWidget())
        delete modal;
    // The window goes before the directory, so the files in its list are not removed while it
    // still exists.
    window_.reset();
    dir_.reset();
}

// Each file is listed with the encoding it is read in; lines and columns
// are those of its decoded text.
void PreviewWindowTest::showsEachFilesEncodingAndItsDecodedLines() {
    // "x\ncaf\u00E9 cat" in UTF-16LE with its mark, and "caf\u00E9 cat" in windows-1252.
    const QString wide = file(QStringLiteral("wide.txt"),
                              QByteArray("\xFF\xFEx\0\n\0c\0a\0f\0\xE9\0 \0c\0a\0t\0", 22));
    // In windows-1252 the byte E9 is an accented e. It is followed by a space, which makes it
    // invalid as UTF-8, so the file is readable only with the encoding picked from the menu below.
    const QString legacy = file(QStringLiteral("legacy.txt"), QByteArray("caf\xE9 cat"));
    // The choice applies to files without a byte order mark. The first file keeps the encoding its
    // mark announces, as the check for "UTF-16LE with BOM" shows.
    for (QAction* a : child<QMenu>(window_.get(), "menuEncoding")->actions())
        if (a->text() == QStringLiteral("windows-1252"))
            a->trigger();
    // The rouble sign can be written in UTF-16 but not in windows-1252, so one preview yields both
    // a file to change and one that would fail.
    setFields(QStringLiteral("cat"), QString::fromUtf8("chat \u20BD"));
    addTargets({wide, legacy});

    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    PreviewFileModel* files = filesOf(w);
    QCOMPARE(files->rowCount(), 2);
    QCOMPARE(files->headerData(PreviewFileModel::EncodingColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Encoding"));
    QCOMPARE(files->index(0, PreviewFileModel::FileColumn).data().toString(), wide);
    QCOMPARE(files->index(0, PreviewFileModel::EncodingColumn).data().toString(), QStringLiteral("UTF-16LE with BOM"));
    // windows-1252 has no rouble sign: that file would fail, and says why.
    QCOMPARE(files->index(1, PreviewFileModel::FileColumn).data().toString(), legacy);
    QCOMPARE(files->index(1, PreviewFileModel::EncodingColumn).data().toString(), QStringLiteral("windows-1252"));
    QCOMPARE(files->index(1, PreviewFileModel::NoteColumn).data().toString(),
             QStringLiteral("the replacement cannot be written in windows-1252"));

    auto* matchView = child<QTreeView>(w, "previewMatches");
    QAbstractItemModel* matches = matchView->model();
    QCOMPARE(matches->rowCount(), 1);
    // Columns count characters from 1: in the second line, c, a, f, the accented e and the space
    // take columns 1 to 5, so the match starts at 6. Counting UTF-8 bytes would give 7, as the
    // accented letter takes two.
    QCOMPARE(matches->index(0, PreviewMatchModel::PlaceColumn).data().toString(), QStringLiteral("2:6"));
    QCOMPARE(matches->index(0, PreviewMatchModel::BeforeColumn).data().toString(), QString::fromUtf8("caf\u00E9 cat"));
    QCOMPARE(matches->index(0, PreviewMatchModel::AfterColumn).data().toString(),
             QString::fromUtf8("caf\u00E9 chat \u20BD"));
}

// Read as UTF-8 with bytes outside it: the note says it may be in another
// encoding, beside what else it says.
void PreviewWindowTest::notesAFileThatIsNotValidUtf8() {
    const QString changing = file(QStringLiteral("changing.txt"), "a cat \xFF");
    const QString none = file(QStringLiteral("none.txt"), "\xFF no");
    const QString valid = file(QStringLiteral("valid.txt"), "caf\xC3\xA9");
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    addTargets({changing, none, valid});
    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    PreviewFileModel* files = filesOf(w);
    QCOMPARE(files->rowCount(), 3);
    const auto note = [files](int row) { return files->index(row, PreviewFileModel::NoteColumn).data().toString(); };
    QCOMPARE(note(0), QStringLiteral("not valid UTF-8: it may be in another encoding"));
    QCOMPARE(note(1), QStringLiteral("no match; not valid UTF-8: it may be in another encoding"));
    QCOMPARE(note(2), QStringLiteral("no match"));
}

// The files the run would change come first, checked, with their counts;
// the others follow, not checkable, with the reason; the selected file's
// matches show its lines before and after.
void PreviewWindowTest::listsFilesWithTheirCountsAndChanges() {
    const QString two = file(QStringLiteral("two.txt"), "a cat\nno\ncat and cat\n");
    const QString none = file(QStringLiteral("none.txt"), "no match here");
    const QString one = file(QStringLiteral("one.txt"), "the cat");
    // Only the path is made, the file is never written, so that opening it fails.
    const QString missing = dir_->filePath(QStringLiteral("missing.txt"));
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    // The order is mixed on purpose. The expected rows are two, one, none, missing: files to
    // change come first, and within each group the order of the list is kept.
    addTargets({none, two, missing, one});

    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    QVERIFY(w->isVisible());
    PreviewFileModel* files = filesOf(w);
    QCOMPARE(files->rowCount(), 4);
    const auto cell = [files](int row, int column, int role = Qt::DisplayRole) {
        return files->index(row, column).data(role);
    };
    QCOMPARE(cell(0, PreviewFileModel::FileColumn).toString(), two);
    QCOMPARE(cell(0, PreviewFileModel::CountColumn).toString(), QStringLiteral("3"));
    QCOMPARE(cell(0, PreviewFileModel::FileColumn, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(cell(1, PreviewFileModel::FileColumn).toString(), one);
    QCOMPARE(cell(1, PreviewFileModel::CountColumn).toString(), QStringLiteral("1"));
    QCOMPARE(cell(2, PreviewFileModel::FileColumn).toString(), none);
    QCOMPARE(cell(2, PreviewFileModel::NoteColumn).toString(), QStringLiteral("no match"));
    // An invalid value, unlike Qt::Unchecked, means that no check box is drawn at all.
    QVERIFY(!cell(2, PreviewFileModel::FileColumn, Qt::CheckStateRole).isValid());
    QCOMPARE(cell(3, PreviewFileModel::FileColumn).toString(), missing);
    QVERIFY(cell(3, PreviewFileModel::NoteColumn).toString().startsWith(QStringLiteral("cannot open")));
    // Without this flag the standard delegate ignores clicks and the space bar, so the user cannot
    // check a file that cannot be changed.
    QVERIFY(!(files->flags(files->index(3, 0)) & Qt::ItemIsUserCheckable));

    const QString totals = child<QLabel>(w, "previewTotals")->text();
    // The total is 3 matches in two.txt plus 1 in one.txt.
    QVERIFY2(totals.contains(QStringLiteral("4 replacements in 2 files to change")), qPrintable(totals));
    // Both none.txt and missing.txt stay unchanged, but only the one that cannot be opened counts
    // as one that cannot be changed.
    QVERIFY2(totals.contains(QStringLiteral("Not changed: 2 files, of which 1 cannot be changed")), qPrintable(totals));

    // The first file is selected: its three changes, each in its line.
    auto* matchView = child<QTreeView>(w, "previewMatches");
    QAbstractItemModel* matches = matchView->model();
    QCOMPARE(matches->rowCount(), 3);
    const auto change = [matches](int row, int column) { return matches->index(row, column).data().toString(); };
    QCOMPARE(change(0, PreviewMatchModel::PlaceColumn), QStringLiteral("1:3"));
    QCOMPARE(change(0, PreviewMatchModel::BeforeColumn), QStringLiteral("a cat"));
    QCOMPARE(change(0, PreviewMatchModel::AfterColumn), QStringLiteral("a dog"));
    // The second "cat" of the third line starts after "cat and ", which is 8 characters long,
    // hence column 9.
    QCOMPARE(change(2, PreviewMatchModel::PlaceColumn), QStringLiteral("3:9"));
    QCOMPARE(change(2, PreviewMatchModel::BeforeColumn), QStringLiteral("cat and cat"));
    // The line after is shown with all its replacements made, not only the one of this row, so two
    // rows of the same line show the same text.
    QCOMPARE(change(2, PreviewMatchModel::AfterColumn), QStringLiteral("dog and dog"));
    // As both rows of that line read alike, the mark tells which change is meant: x is the start
    // counted from 0, here 8, and y the length of "dog", here 3.
    QCOMPARE(matches->index(2, PreviewMatchModel::AfterColumn).data(PreviewMatchModel::MarkRole).toPoint(),
             QPoint(8, 3));

    // Selecting another file shows its changes; nothing was written.
    child<QTreeView>(w, "previewFiles")->setCurrentIndex(files->index(1, 0));
    // The same model object is refilled on a new selection, so the pointer and the lambda taken
    // earlier stay usable.
    QCOMPARE(matches->rowCount(), 1);
    QCOMPARE(change(0, PreviewMatchModel::AfterColumn), QStringLiteral("the dog"));
    QCOMPARE(readAll(two), QByteArray("a cat\nno\ncat and cat\n"));
    QCOMPARE(readAll(one), QByteArray("the cat"));
}

// "Replace Checked" runs over the checked files only.
void PreviewWindowTest::uncheckedFilesAreLeftByTheRun() {
    const QString a = file(QStringLiteral("a.txt"), "cat a");
    const QString b = file(QStringLiteral("b.txt"), "cat b");
    const QString c = file(QStringLiteral("c.txt"), "cat c");
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    addTargets({a, b, c});
    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    const QDateTime bTime = QFileInfo(b).lastModified();

    // Unchecked from the keyboard, as a user would.
    auto* fileView = child<QTreeView>(w, "previewFiles");
    fileView->setFocus();
    fileView->setCurrentIndex(filesOf(w)->index(1, PreviewFileModel::FileColumn));
    QTest::keyClick(fileView, Qt::Key_Space);
    QCOMPARE(filesOf(w)->index(1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY2(child<QLabel>(w, "previewTotals")->text().contains(QStringLiteral("checked: 2 files, 2 replacements")),
             qPrintable(child<QLabel>(w, "previewTotals")->text()));

    auto* replace = child<QPushButton>(w, "replaceChecked");
    QCOMPARE(shownText(replace->text()), QStringLiteral("Replace Checked"));
    QVERIFY(replace->isEnabled());
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(replace, Qt::LeftButton);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(readAll(a), QByteArray("dog a"));
    QCOMPARE(readAll(b), QByteArray("cat b"));
    QCOMPARE(QFileInfo(b).lastModified(), bTime);
    QCOMPARE(readAll(c), QByteArray("dog c"));
    // That preview is used up: a second press cannot run it again, and the
    // window no longer says that nothing has been written.
    QVERIFY(!replace->isEnabled());
    QCOMPARE(child<QLabel>(w, "previewProgressText")->text(), QStringLiteral("The 2 checked files were handed to the run."));
}

// The run uses the settings the preview showed, whatever the fields hold
// since, and leaves a file that changed after the preview as it is.
void PreviewWindowTest::usesThePreviewsSettingsNotTheFields() {
    const QString a = file(QStringLiteral("a.txt"), "cat a");
    const QString b = file(QStringLiteral("b.txt"), "cat b");
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    addTargets({a, b});
    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);

    // Were the fields used, "cat a" would become "cXt X" instead of "dog a".
    setFields(QStringLiteral("a"), QStringLiteral("X"));
    // The new content still contains "cat", so a run that did not notice the change would write
    // "dog b, changed".
    QVERIFY(writeFile(b, "cat b, changed"));
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(child<QPushButton>(w, "replaceChecked"), Qt::LeftButton);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(readAll(a), QByteArray("dog a"));
    QCOMPARE(readAll(b), QByteArray("cat b, changed"));
    // The run's account, in the results window that opens after a failure,
    // says why the file was left.
    ResultsWindow* results = window_->resultsWindow();
    QVERIFY(results != nullptr);
    // The results window may show itself only after runFinished was sent, so its visibility is
    // waited for and not checked at once.
    QVERIFY(QTest::qWaitFor([results] { return results->isVisible(); }, kWaitMs));
    QVERIFY2(results->accountText().contains(b + QStringLiteral(": changed since the preview, left as it is")),
             qPrintable(results->accountText()));

    // The run went into the undo journal like any other: Undo Last Run
    // takes it back.
    results->close();
    child<QAction>(window_.get(), "actionUndoLastRun")->trigger();
    // The undo asks first, in a box that stays open after trigger() has returned. The active modal
    // widget is polled until that box appears, and any other kind of widget leaves the pointer
    // null.
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor([&box] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr;
    }, kWaitMs));
    // An undo announces its end with the same signal as a run. A new spy keeps the earlier run's
    // signal out of the count.
    QSignalSpy undone(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(qobject_cast<QPushButton*>(box->defaultButton()), Qt::LeftButton);
    QVERIFY(undone.wait(kWaitMs));
    QCOMPARE(readAll(a), QByteArray("cat a"));
    // The undo restores only what the run wrote, so the later edit of b.txt survives.
    QCOMPARE(readAll(b), QByteArray("cat b, changed"));
}

// Settings the run would refuse are refused before any preview, with the
// run's message.
void PreviewWindowTest::refusedSettingsOpenNoPreview() {
    // The list holds a valid file, which leaves the empty Find field as the only reason for a
    // refusal.
    addTargets({file(QStringLiteral("a.txt"), "cat")});
    setFields(QString(), QStringLiteral("dog"));
    child<QAction>(window_.get(), "actionPreview")->trigger();
    // In a fresh main window, null shows that the settings were checked before a preview window
    // was made. The box is left open for cleanup() to remove.
    QVERIFY(window_->previewWindow() == nullptr);
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor([&box] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr;
    }, kWaitMs));
    QCOMPARE(box->text(), QStringLiteral("Type the text to find in the Find field."));
}

// With the search modes on, the preview says which are in effect and shows
// each match with its expansion, as the run then writes it; a template the
// pattern cannot fill opens no preview.
void PreviewWindowTest::searchModesShowEachMatchWithItsExpansion() {
    const QString a = file(QStringLiteral("a.txt"), "mail bob@host now\nBOB@HOST\n");
    // For "bob@host" group 1 is "bob" and group 2 "host", giving "host at bob". The second line's
    // match is all in capitals, so keeping its case form also raises the template's own word:
    // "HOST AT BOB", not "HOST at BOB".
    setFields(QStringLiteral("(\\w+)@(\\w+)"), QStringLiteral("$2 at $1"));
    child<QCheckBox>(window_.get(), "Check1")->setChecked(false);
    child<QAction>(window_.get(), "actionRegularExpression")->setChecked(true);
    child<QAction>(window_.get(), "actionPreserveCase")->setChecked(true);
    addTargets({a});
    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    const QString said = child<QLabel>(w, "previewSettings")->text();
    QVERIFY2(said.contains(QStringLiteral("case ignored, as a regular expression, keeping each match's case form")),
             qPrintable(said));
    QAbstractItemModel* matches = child<QTreeView>(w, "previewMatches")->model();
    QCOMPARE(matches->rowCount(), 2);
    const auto change = [matches](int row, int column) { return matches->index(row, column).data().toString(); };
    QCOMPARE(change(0, PreviewMatchModel::BeforeColumn), QStringLiteral("mail bob@host now"));
    QCOMPARE(change(0, PreviewMatchModel::AfterColumn), QStringLiteral("mail host at bob now"));
    QCOMPARE(change(1, PreviewMatchModel::AfterColumn), QStringLiteral("HOST AT BOB"));

    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(child<QPushButton>(w, "replaceChecked"), Qt::LeftButton);
    QVERIFY(finished.wait(20000));
    QCOMPARE(readAll(a), QByteArray("mail host at bob now\nHOST AT BOB\n"));

    // Closing hides the window but does not destroy it, as the pointer is used again below.
    // Without this step the last check would see the window of the earlier, successful preview.
    w->close();
    // The pattern has one group, so "$2" refers to nothing.
    setFields(QStringLiteral("(\\w+)"), QStringLiteral("$2"));
    child<QAction>(window_.get(), "actionPreview")->trigger();
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor([&box] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr;
    }));
    QCOMPARE(box->text(),
             QStringLiteral("The replacement refers to group 2, but the regular expression has only 1 group."));
    QVERIFY(!w->isVisible());
}

// Stop ends the preview before its next file; what was read stays listed
// and can still be replaced.
void PreviewWindowTest::stopEndsThePreview() {
    QStringList paths;
    // There must be enough files for the preview to be still running when Stop is clicked, which
    // the isPreviewing() check confirms.
    for (int i = 0; i < 3000; ++i)
        paths << file(QStringLiteral("f%1.txt").arg(i), "a cat");
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    addTargets(paths);

    // Triggered directly, because previewAndWait() would return only after the preview had ended.
    child<QAction>(window_.get(), "actionPreview")->trigger();
    PreviewWindow* w = window_->previewWindow();
    QVERIFY(w != nullptr);
    QVERIFY(w->isPreviewing());
    QSignalSpy done(w, &PreviewWindow::previewFinished);
    QTest::mouseClick(child<QPushButton>(w, "previewStop"), Qt::LeftButton);
    QVERIFY(done.wait(kWaitMs));
    QVERIFY(!w->isPreviewing());
    // How many files were read depends on timing, so only the upper bound is fixed, and none at
    // all is allowed.
    const int rows = filesOf(w)->rowCount();
    QVERIFY2(rows < paths.size(), qPrintable(QString::number(rows)));
    QVERIFY(child<QLabel>(w, "previewProgressText")->text().startsWith(QStringLiteral("Stopped after")));
    QVERIFY(!child<QPushButton>(w, "previewStop")->isEnabled());
    // Every file contains a match, so a single listed row is enough to give the button something
    // to replace.
    QCOMPARE(child<QPushButton>(w, "replaceChecked")->isEnabled(), rows > 0);
}

// The tests run in the order in which the class declares them, not in the order of their bodies,
// so the two defined below take part like the others.
QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"

// Preview Again over a list emptied since: nothing of the earlier preview
// stays, neither its files nor the changes of the file selected then.
void PreviewWindowTest::clearedListLeavesNothingOfTheEarlierPreview() {
    const QString one = file(QStringLiteral("one.txt"), "the cat");
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    addTargets({one});
    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    auto* matchesLabel = child<QLabel>(w, "previewMatchesLabel");
    // Makes sure that there is something to clear, as otherwise the checks after the second
    // preview would prove nothing.
    QVERIFY2(matchesLabel->text().startsWith(QStringLiteral("Changes in ")), qPrintable(matchesLabel->text()));

    child<TargetList>(window_.get(), "List1")->clear();
    QSignalSpy done(w, &PreviewWindow::previewFinished);
    QTest::mouseClick(child<QPushButton>(w, "previewAgain"), Qt::LeftButton);
    // wait() reports only signals that arrive while it is waiting. With an empty list the preview
    // can end within the click, so the spy's count is looked at first.
    QVERIFY(done.count() > 0 || done.wait(20000));
    QCOMPARE(child<QLabel>(w, "previewProgressText")->text(), QStringLiteral("The list is empty."));
    QCOMPARE(filesOf(w)->rowCount(), 0);
    QVERIFY2(!matchesLabel->text().contains(QStringLiteral("one.txt")), qPrintable(matchesLabel->text()));
    QCOMPARE(child<QTreeView>(w, "previewMatches")->model()->rowCount(), 0);
}

// A reason in the Note column reads from its start when it is cut.
void PreviewWindowTest::noteIsCutAtItsEnd() {
    // A file that does not exist gives its row a reason in the Note column.
    const QString missing = dir_->filePath(QStringLiteral("missing.txt"));
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    addTargets({missing});
    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    auto* view = child<QTreeView>(w, "previewFiles");
    const QModelIndex note = filesOf(w)->index(0, PreviewFileModel::NoteColumn);
    // Prepared as the view does for painting, with the view's own cut as the starting value, so a
    // delegate that leaves the mode alone would be noticed.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.textElideMode = view->textElideMode();
    auto* delegate = qobject_cast<QStyledItemDelegate*>(view->itemDelegateForIndex(note));
    QVERIFY(delegate);
    // The cut each column's delegate paints with (initStyleOption is protected).
    struct Probe : QStyledItemDelegate {
        // Naming the protected method through a derived class makes it accessible, while the
        // pointer has the type of a QStylesItemDelegate member and so can be applied to d, which
        // is no Probe. The call is still virtual, so an override in the column's delegate is the
        // one that runs.
        static void init(QStyledItemDelegate* d, QStyleOptionViewItem* o, const QModelIndex& i) {
            (d->*(&Probe::initStyleOption))(o, i);
        }
    };
    Probe::init(delegate, &option, note);
    QCOMPARE(option.textElideMode, Qt::ElideRight);
    // The file column keeps its cut in the middle.
    QStyleOptionViewItem fileOption;
    // A new option is needed, because the first one already carries the changes made by the Note
    // column's delegate.
    fileOption.initFrom(view);
    fileOption.textElideMode = view->textElideMode();
    const QModelIndex fileIndex = filesOf(w)->index(0, PreviewFileModel::FileColumn);
    // If this column has no delegate of that type, the option keeps the view's mode, which must
    // then itself be the cut in the middle.
    if (auto* d = qobject_cast<QStyledItemDelegate*>(view->itemDelegateForIndex(fileIndex)))
        Probe::init(d, &fileOption, fileIndex);
    QCOMPARE(fileOption.textElideMode, Qt::ElideMiddle);
}

// A file with more matches than the limit: its note says how many the limit
// stopped, with the run's words.
void PreviewWindowTest::saysHowManyMatchesTheLimitStopped() {
    const QString many = file(QStringLiteral("many.txt"), "cat cat cat cat cat");
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    child<QLineEdit>(window_.get(), "Text7")->setText(QStringLiteral("2"));
    addTargets({many});

    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    PreviewFileModel* files = filesOf(w);
    QCOMPARE(files->rowCount(), 1);
    QCOMPARE(files->index(0, PreviewFileModel::CountColumn).data().toString(), QStringLiteral("2"));
    QCOMPARE(files->index(0, PreviewFileModel::NoteColumn).data().toString(),
             QStringLiteral("the limit stopped 3 more"));
}

// Entries reach the window a few at a time; changing files are listed above
// the others, so a file that arrives first may be moved down. Until the user
// picks a file, the top row stays selected and its changes are shown; the
// user's pick is kept from then on, the preview's end included.
void PreviewWindowTest::firstChangingFileIsSelectedWhateverArrivesFirst_data() {
    QTest::addColumn<QStringList>("arrivals");  // name:changes, or name:! for a failed one
    QTest::newRow("no match, then changing") << QStringList{"none:0", "two:2", "one:1"};
    QTest::newRow("failed and no match, then changing") << QStringList{"bad:!", "none:0", "three:3"};
    QTest::newRow("changing first") << QStringList{"two:2", "none:0", "one:1"};
    QTest::newRow("nothing changes") << QStringList{"none:0", "bad:!"};
}

void PreviewWindowTest::firstChangingFileIsSelectedWhateverArrivesFirst() {
    QFETCH(QStringList, arrivals);
    PreviewWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, kWaitMs));
    auto* runner = w.findChild<PreviewRunner*>(QStringLiteral("previewRunner"));
    QVERIFY(runner != nullptr);
    auto* fileView = child<QTreeView>(&w, "previewFiles");
    PreviewFileModel* files = filesOf(&w);
    QAbstractItemModel* matches = child<QTreeView>(&w, "previewMatches")->model();
    auto* matchesLabel = child<QLabel>(&w, "previewMatchesLabel");

    // What the top row shows in the changes list: its own changes.
    const auto checkTopShown = [&] {
        QCOMPARE(fileView->currentIndex().row(), 0);
        QVERIFY(fileView->selectionModel()->isRowSelected(0));
        const PreviewFileModel::Row& top = files->rowAt(0);
        QCOMPARE(matches->rowCount(), static_cast<int>(top.matches->size()));
        for (int i = 0; i < matches->rowCount(); ++i)
            QCOMPARE(matches->index(i, PreviewMatchModel::BeforeColumn).data().toString(),
                     top.shownPath.mid(top.shownPath.lastIndexOf(QLatin1Char('/')) + 1).prepend(QStringLiteral("cat ")));
        QVERIFY2(matchesLabel->text().contains(top.shownPath), qPrintable(matchesLabel->text()));
    };

    bool anyChanging = false;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        const QStringList parts = arrivals[i].split(QLatin1Char(':'));
        const bool failed = parts[1] == QLatin1String("!");
        const int changes = failed ? 0 : parts[1].toInt();
        anyChanging = anyChanging || changes > 0;
        std::vector<PreviewRunner::Entry> one;
        one.push_back(previewEntry(static_cast<std::size_t>(i), parts[0].toStdString(), changes,
                                   failed ? "cannot open: no such file" : ""));
        emit runner->entriesReady(one);
        QCOMPARE(files->rowCount(), static_cast<int>(i + 1));
        QCOMPARE(files->rowAt(0).changes, anyChanging);
        checkTopShown();
        if (QTest::currentTestFailed())
            return;
    }
    emit runner->finished(PreviewRunner::Outcome{});
    checkTopShown();
    if (QTest::currentTestFailed())
        return;

    // The user picks the last row; later arrivals and the end keep it.
    const int picked = files->rowCount() - 1;
    const std::string pickedPath = files->rowAt(picked).path;
    QTest::mouseClick(fileView->viewport(), Qt::LeftButton, {},
                      fileView->visualRect(files->index(picked, 0)).center());
    QCOMPARE(fileView->currentIndex().row(), picked);
    std::vector<PreviewRunner::Entry> more;
    more.push_back(previewEntry(static_cast<std::size_t>(arrivals.size()), "later", 4));
    emit runner->entriesReady(more);
    emit runner->finished(PreviewRunner::Outcome{});
    QCOMPARE(files->rowAt(fileView->currentIndex().row()).path, pickedPath);
    QCOMPARE(matches->rowCount(), static_cast<int>(files->rowAt(fileView->currentIndex().row()).matches->size()));
}

// Each match of a file has its own box; the file's box is checked, partly
// checked or unchecked over them, and sets them all. Both lists show the
// same checks.
void PreviewWindowTest::eachMatchIsCheckedOnItsOwn() {
    PreviewWindow* w = previewTwoFiles();
    QVERIFY(w != nullptr);
    auto* fileView = child<QTreeView>(w, "previewFiles");
    PreviewFileModel* files = filesOf(w);
    const QModelIndex two = files->index(0, PreviewFileModel::FileColumn);
    fileView->expand(two);
    QVERIFY(QTest::qWaitFor([&] { return files->rowCount(two) == 3; }, kWaitMs));
    const auto state = [](const QModelIndex& i) { return i.data(Qt::CheckStateRole).toInt(); };
    const auto match = [&](int row) { return files->index(row, 0, two); };
    QCOMPARE(match(0).data(PreviewFileModel::PlaceRole).toString(), QStringLiteral("1:3"));
    QCOMPARE(match(2).data(PreviewFileModel::PlaceRole).toString(), QStringLiteral("3:9"));
    const QString totals = QStringLiteral("checked: %1 files, %2 replacements");
    auto* totalsLabel = child<QLabel>(w, "previewTotals");

    // The second match, unchecked from the keyboard.
    fileView->setFocus();
    fileView->setCurrentIndex(match(1));
    QTest::keyClick(fileView, Qt::Key_Space);
    QCOMPARE(state(match(1)), int(Qt::Unchecked));
    QCOMPARE(state(match(0)), int(Qt::Checked));
    QCOMPARE(state(two), int(Qt::PartiallyChecked));
    QVERIFY2(totalsLabel->text().contains(totals.arg(2).arg(3)), qPrintable(totalsLabel->text()));
    QAbstractItemModel* lower = child<QTreeView>(w, "previewMatches")->model();
    QCOMPARE(state(lower->index(1, PreviewMatchModel::PlaceColumn)), int(Qt::Unchecked));
    QCOMPARE(state(lower->index(2, PreviewMatchModel::PlaceColumn)), int(Qt::Checked));

    // Every match on line 3, then every match in the file, from the context menu's commands.
    fileView->setCurrentIndex(match(2));
    child<QAction>(w, "previewUncheckLine")->trigger();
    QCOMPARE(state(match(1)), int(Qt::Unchecked));
    QCOMPARE(state(match(2)), int(Qt::Unchecked));
    QCOMPARE(state(match(0)), int(Qt::Checked));
    child<QAction>(w, "previewCheckLine")->trigger();
    QCOMPARE(state(match(1)), int(Qt::Checked));
    QCOMPARE(state(two), int(Qt::Checked));
    child<QAction>(w, "previewUncheckFile")->trigger();
    QCOMPARE(state(two), int(Qt::Unchecked));
    QVERIFY2(totalsLabel->text().contains(QStringLiteral("checked: 1 file, 1 replacement")),
             qPrintable(totalsLabel->text()));

    // A box in the lower list checks its match in the tree; Space sets it
    // from any column of the row.
    auto* matchView = child<QTreeView>(w, "previewMatches");
    matchView->setFocus();
    matchView->setCurrentIndex(lower->index(0, PreviewMatchModel::BeforeColumn));
    QTest::keyClick(matchView, Qt::Key_Space);
    QCOMPARE(state(match(0)), int(Qt::Checked));
    QCOMPARE(state(two), int(Qt::PartiallyChecked));

    // The file's box: partly checked goes to all checked, then to none.
    fileView->setFocus();
    fileView->setCurrentIndex(two);
    QTest::keyClick(fileView, Qt::Key_Space);
    QCOMPARE(state(two), int(Qt::Checked));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(state(match(i)), int(Qt::Checked));
    QTest::keyClick(fileView, Qt::Key_Space);
    QCOMPARE(state(two), int(Qt::Unchecked));
    QCOMPARE(state(match(1)), int(Qt::Unchecked));

    // Check All and Uncheck All set every match.
    QTest::mouseClick(child<QPushButton>(w, "previewCheckAll"), Qt::LeftButton);
    QCOMPARE(state(two), int(Qt::Checked));
    QCOMPARE(state(match(2)), int(Qt::Checked));
    QTest::mouseClick(child<QPushButton>(w, "previewUncheckAll"), Qt::LeftButton);
    QCOMPARE(state(files->index(1, 0)), int(Qt::Unchecked));
    QCOMPARE(state(match(0)), int(Qt::Unchecked));
    QVERIFY(!child<QPushButton>(w, "replaceChecked")->isEnabled());
}

// The plan names each checked match by its place, length and what goes in,
// in file order, with the file's identity and checksum; a file with no
// checked match is left out, and a match the filter hides keeps its check.
void PreviewWindowTest::planHoldsExactlyTheCheckedMatches() {
    PreviewFileModel files;
    std::vector<PreviewRunner::Entry> entries;
    entries.push_back(previewEntry(0, "a", 3));
    entries.push_back(previewEntry(1, "b", 2));
    entries.push_back(previewEntry(2, "c", 0));
    for (PreviewRunner::Entry& e : entries) {
        e.file.identity = tressel::FileIdentity{};
        e.file.identity->size = 100 + e.index;
        e.file.checksum = 7000 + e.index;
        for (std::size_t i = 0; i < e.file.matches.size(); ++i) {
            e.file.matches[i].offset = 10 * i;
            e.file.matches[i].length = 3;
            e.file.matches[i].replacement = "dog";
        }
    }
    entries[0].file.matches[2].after = {"a big dog", 2, 7, false, false};
    entries[0].file.matches[2].replacement = "big dog";
    files.add(entries);
    files.setMatchesChecked(0, {1}, false);
    files.setMatchesChecked(1, {0, 1}, false);
    files.setFilter(QStringLiteral("dog b"));  // hides a's matches but the last
    QCOMPARE(files.rowCount(), 1);

    const PreviewFileModel::Plan plan = files.checkedPlan();
    QCOMPARE(plan.targets, std::vector<std::string>{"/previewed/a"});
    QCOMPARE(plan.identities.size(), std::size_t(1));
    QCOMPARE(plan.identities[0].size, std::uint64_t(100));
    QCOMPARE(plan.plans.size(), std::size_t(1));
    QVERIFY(plan.plans[0].has_value());
    const tressel::FilePlan& a = *plan.plans[0];
    QCOMPARE(a.checksum, std::uint64_t(7000));
    QCOMPARE(a.identity.size, std::uint64_t(100));
    QCOMPARE(a.matches.size(), std::size_t(2));
    QCOMPARE(a.matches[0].offset, std::uint64_t(0));
    QCOMPARE(a.matches[0].length, std::uint64_t(3));
    QCOMPARE(a.matches[0].replacement, std::string("dog"));
    QCOMPARE(a.matches[1].offset, std::uint64_t(20));
    QCOMPARE(a.matches[1].replacement, std::string("big dog"));
}

// A file with more matches than the preview lists: checked whole, its plan is
// completed with every match (the file as previewed); one of its listed
// matches unchecked, it is refused, since the matches never shown cannot be
// decided; changed since, completing its plan fails.
void PreviewWindowTest::planOfAFileWithMoreMatchesThanListed() {
    const QString path = dir_->filePath(QStringLiteral("many.txt"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1500; ++i)
            f.write("cat\n");
    }
    tressel::ReplaceSettings settings;
    settings.findText = "cat";
    settings.replacement = "dog";
    settings.passLimitText = "2000";
    tressel::EditBuffer buffer;
    tressel::PreviewOptions options;
    options.checksum = true;  // as the window's preview
    auto previewed = tressel::runPreview({QFile::encodeName(path).toStdString()}, settings, buffer, options);
    QVERIFY(previewed.ok());
    QVERIFY(previewed->files.at(0).matchesCut());
    PreviewFileModel files;
    std::vector<PreviewRunner::Entry> entries{PreviewRunner::Entry{0, previewed->files.at(0)}};
    files.add(entries);

    QCOMPARE(files.checkedReplacementCount(), std::uint64_t(1500));
    PreviewFileModel::Plan plan = files.checkedPlan();
    QCOMPARE(plan.cut, std::vector<std::size_t>{0});
    QVERIFY(plan.partlyCut.isEmpty());
    QCOMPARE(completeCutFiles(plan, settings), QString());
    QVERIFY(plan.cut.empty());
    QCOMPARE(plan.plans.at(0)->matches.size(), std::size_t(1500));
    QCOMPARE(plan.plans[0]->matches.back().offset, std::uint64_t(4 * 1499));
    QCOMPARE(plan.reviewed.at(0)->size(), std::size_t(1500));

    files.setMatchesChecked(0, {999}, false);
    QCOMPARE(files.checkedReplacementCount(), std::uint64_t(999));
    plan = files.checkedPlan();
    QVERIFY(plan.targets.empty());
    QCOMPARE(plan.partlyCut, QStringList{shownName(QFile::encodeName(path))});
    files.setMatchesChecked(0, {999}, true);

    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write("cat\n");
    }
    plan = files.checkedPlan();
    QVERIFY(!completeCutFiles(plan, settings).isEmpty());
}

// Replace Checked asks for the run over the files with a checked match, with
// the plan of those matches.
void PreviewWindowTest::replaceCheckedHandsTheRunThePlan() {
    QString two, one;
    PreviewWindow* w = previewTwoFiles(&two, &one);
    QVERIFY(w != nullptr);
    PreviewFileModel* files = filesOf(w);
    files->setMatchesChecked(0, {1}, false);  // the first "cat" of line 3
    // The checked changes as a patch: the unchecked match stays in its line.
    const PreviewFileModel::Plan checked = files->checkedPlan();
    const QString patchPath = dir_->filePath(QStringLiteral("checked.patch"));
    tressel::ReplaceSettings patchSettings;
    patchSettings.findText = "cat";
    patchSettings.replacement = "dog";
    auto written = writePlanAsPatch(QFile::encodeName(patchPath).toStdString(), checked.targets, checked.plans,
                                    patchSettings);
    QVERIFY2(written.ok(), written.ok() ? "" : written.error().message.c_str());
    QFile patch(patchPath);
    QVERIFY(patch.open(QIODevice::ReadOnly));
    const QByteArray diff = patch.readAll();
    QVERIFY2(diff.contains("--- a/two.txt\n+++ b/two.txt\n") && diff.contains("\n-cat and cat\n+cat and dog\n") &&
                 diff.contains("\n-the cat\n"),
             diff.constData());
    std::vector<std::string> targets;
    std::vector<std::optional<tressel::FilePlan>> plans;
    connect(w, &PreviewWindow::replaceRequested, this,
            [&](const std::vector<std::string>& t, const tressel::ReplaceSettings&,
                const std::vector<tressel::FileIdentity>&, const std::vector<std::optional<tressel::FilePlan>>& p) {
                targets = t;
                plans = p;
            });
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(child<QPushButton>(w, "replaceChecked"), Qt::LeftButton);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(targets, (std::vector<std::string>{QFile::encodeName(two).toStdString(), QFile::encodeName(one).toStdString()}));
    QCOMPARE(plans.size(), std::size_t(2));
    QVERIFY(plans[0] && plans[1]);
    std::vector<std::uint64_t> offsets;
    for (const tressel::PlannedMatch& m : plans[0]->matches) {
        offsets.push_back(m.offset);
        QCOMPARE(m.replacement, std::string("dog"));
    }
    QCOMPARE(offsets, (std::vector<std::uint64_t>{2, 17}));
    QCOMPARE(plans[1]->matches.size(), std::size_t(1));
    QCOMPARE(plans[1]->matches[0].offset, std::uint64_t(4));
    QCOMPARE(plans[0]->matches[0].length, std::uint64_t(3));
    QVERIFY(plans[0]->checksum != 0);
    // Exactly the checked matches were replaced.
    QCOMPARE(readAll(two), QByteArray("a dog\nno\ncat and dog\n"));
    QCOMPARE(readAll(one), QByteArray("the dog"));

    // The run's account lists the lines replaced under each file.
    ResultsWindow* results = window_->resultsWindow();
    QVERIFY(results != nullptr);
    auto* view = results->findChild<QAbstractItemView*>(QStringLiteral("resultsView"));
    QVERIFY(view != nullptr);
    view->setCurrentIndex(view->model()->index(0, 0));
    QAbstractItemModel* lines = results->findChild<QTreeView*>(QStringLiteral("resultsLines"))->model();
    QCOMPARE(lines->rowCount(), 2);
    QCOMPARE(lines->index(0, PreviewMatchModel::PlaceColumn).data().toString(), QStringLiteral("1:3"));
    QCOMPARE(lines->index(1, PreviewMatchModel::PlaceColumn).data().toString(), QStringLiteral("3:9"));
    QCOMPARE(lines->index(0, PreviewMatchModel::AfterColumn).data().toString(), QStringLiteral("a dog"));
    view->setCurrentIndex(view->model()->index(1, 0));
    QCOMPARE(lines->rowCount(), 1);
    QCOMPARE(lines->index(0, PreviewMatchModel::BeforeColumn).data().toString(), QStringLiteral("the cat"));
}

// The filter keeps the files whose name holds the text, with all their
// matches, and the files with a line holding it, with those lines.
void PreviewWindowTest::filterNarrowsToFilesOrLines() {
    PreviewWindow* w = previewTwoFiles();
    QVERIFY(w != nullptr);
    PreviewFileModel* files = filesOf(w);
    auto* filter = child<QLineEdit>(w, "previewFilter");
    QTest::keyClicks(filter, QStringLiteral("AND"));
    QCOMPARE(files->rowCount(), 1);
    QVERIFY(files->index(0, 0).data().toString().endsWith(QStringLiteral("two.txt")));
    QModelIndex top = files->index(0, 0);
    while (files->canFetchMore(top))
        files->fetchMore(top);
    QCOMPARE(files->rowCount(top), 2);
    QCOMPARE(files->index(0, 0, top).data(PreviewFileModel::PlaceRole).toString(), QStringLiteral("3:1"));
    QCOMPARE(child<QTreeView>(w, "previewMatches")->model()->rowCount(), 2);

    filter->clear();
    QTest::keyClicks(filter, QStringLiteral("one.t"));
    QCOMPARE(files->rowCount(), 1);
    top = files->index(0, 0);
    QVERIFY(top.data().toString().endsWith(QStringLiteral("one.txt")));
    files->fetchMore(top);
    QCOMPARE(files->rowCount(top), 1);

    filter->clear();
    QCOMPARE(files->rowCount(), 2);
    QTest::keyClicks(filter, QStringLiteral("nowhere"));
    QCOMPARE(files->rowCount(), 0);
}

void PreviewWindowTest::commandLinesSplitAsAShellWould_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");  // empty: refused
    const QString file = QStringLiteral("/d/it's a \"file\" %l.txt");
    QTest::newRow("plain") << "ed +%l:%c %f" << QStringList{"ed", "+12:5", file};
    QTest::newRow("inside an argument") << "code --goto %f:%l:%c" << QStringList{"code", "--goto", file + ":12:5"};
    QTest::newRow("single quotes") << "'my ed' '%f' 'a\\b'" << QStringList{"my ed", file, "a\\b"};
    QTest::newRow("double quotes") << "vim \"+call cursor(%l, %c)\" \"a\\\"b\\\\c\\d\""
                                   << QStringList{"vim", "+call cursor(12, 5)", "a\"b\\c\\d", };
    QTest::newRow("backslash") << "my\\ ed x\\'y" << QStringList{"my ed", "x'y"};
    QTest::newRow("percent") << "ed 100%% %q %" << QStringList{"ed", "100%", "%q", "%"};
    QTest::newRow("blanks") << "  ed \t  %f  " << QStringList{"ed", file};
    QTest::newRow("no shell") << "ed $HOME `x` *;rm" << QStringList{"ed", "$HOME", "`x`", "*;rm"};
    QTest::newRow("open quote") << "ed 'x" << QStringList{};
    QTest::newRow("empty") << "  " << QStringList{};
}

void PreviewWindowTest::commandLinesSplitAsAShellWould() {
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    const std::optional<QStringList> got =
        editorArguments(command, QStringLiteral("/d/it's a \"file\" %l.txt"), 12, 5);
    if (arguments.isEmpty())
        QVERIFY(!got);
    else
        QCOMPARE(got.value_or(QStringList{QStringLiteral("(refused)")}), arguments);
}

// Enter on a match, in either list, and a double-click run the editor
// command with the file, line and column, without a shell.
void PreviewWindowTest::matchOpensInTheEditorAtItsLineAndColumn() {
    const QString two = file(QStringLiteral("it's two $x.txt"), "a cat\nno\ncat and cat\n");
    setFields(QStringLiteral("cat"), QStringLiteral("dog"));
    addTargets({two});
    const QString editor = file(QStringLiteral("fake editor"),
                                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out.tmp\"\n"
                                "mv \"$0.out.tmp\" \"$0.out\"\n");
    QVERIFY(QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    UserSettings().setEditorCommand(QStringLiteral("'%1' --line=%l -c %c %f").arg(editor));
    PreviewWindow* w = previewAndWait();
    QVERIFY(w != nullptr);
    const QString said = editor + QStringLiteral(".out");
    const auto opened = [&](const QByteArray& expected) {
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(said); }, kWaitMs));
        QCOMPARE(readAll(said), expected);
        QVERIFY(QFile::remove(said));
    };

    auto* matchView = child<QTreeView>(w, "previewMatches");
    matchView->setFocus();
    matchView->setCurrentIndex(matchView->model()->index(2, PreviewMatchModel::BeforeColumn));
    QTest::keyClick(matchView, Qt::Key_Return);
    opened("--line=3\n-c\n9\n" + QFile::encodeName(two) + "\n");
    if (QTest::currentTestFailed())
        return;

    auto* fileView = child<QTreeView>(w, "previewFiles");
    PreviewFileModel* files = filesOf(w);
    const QModelIndex top = files->index(0, 0);
    fileView->expand(top);
    QVERIFY(QTest::qWaitFor([&] { return files->rowCount(top) == 3; }, kWaitMs));
    const QRect row = fileView->visualRect(files->index(0, 0, top));
    // A double-click comes after a press of its own.
    QTest::mouseClick(fileView->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(fileView->viewport(), Qt::LeftButton, {}, row.center());
    opened("--line=1\n-c\n3\n" + QFile::encodeName(two) + "\n");
}

// Once a run or an undo has happened since the preview was made, it says it
// is out of date and replaces nothing.
void PreviewWindowTest::previewIsOutOfDateOnceARunHasHappened() {
    QString two, one;
    PreviewWindow* w = previewTwoFiles(&two, &one);
    QVERIFY(w != nullptr);
    auto* replace = child<QPushButton>(w, "replaceChecked");
    QVERIFY(replace->isEnabled());
    QVERIFY(!w->isOutOfDate());

    // A run from the main window, over "cat" → "cow".
    setFields(QStringLiteral("cat"), QStringLiteral("cow"));
    QSignalSpy finished(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(child<QPushButton>(window_.get(), "Command1"), Qt::LeftButton);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(readAll(one), QByteArray("the cow"));
    if (ResultsWindow* results = window_->resultsWindow())
        results->close();

    QVERIFY(w->isOutOfDate());
    QVERIFY(!replace->isEnabled());
    QVERIFY(!child<QPushButton>(w, "previewSavePatch")->isEnabled());
    QVERIFY2(child<QLabel>(w, "previewTotals")->text().contains(QStringLiteral("This preview is out of date")),
             qPrintable(child<QLabel>(w, "previewTotals")->text()));
    QSignalSpy asked(w, &PreviewWindow::replaceRequested);
    replace->click();  // refused even when reached
    QMetaObject::invokeMethod(replace, "clicked");
    QCOMPARE(asked.count(), 0);
    QVERIFY(!window_->isRunning());
    QCOMPARE(readAll(two), QByteArray("a cow\nno\ncow and cow\n"));

    // Preview Again makes a preview that holds again.
    QSignalSpy done(w, &PreviewWindow::previewFinished);
    setFields(QStringLiteral("cow"), QStringLiteral("cat"));
    QTest::mouseClick(child<QPushButton>(w, "previewAgain"), Qt::LeftButton);
    QVERIFY(done.count() > 0 || done.wait(kWaitMs));
    QVERIFY(!w->isOutOfDate());
    QVERIFY(replace->isEnabled());

    // So does an undo.
    child<QAction>(window_.get(), "actionUndoLastRun")->trigger();
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor([&box] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr;
    }, kWaitMs));
    QSignalSpy undone(window_.get(), &FindReplaceWindow::runFinished);
    QTest::mouseClick(qobject_cast<QPushButton*>(box->defaultButton()), Qt::LeftButton);
    QVERIFY(undone.wait(kWaitMs));
    QCOMPARE(readAll(one), QByteArray("the cat"));
    QVERIFY(w->isOutOfDate());
    QVERIFY(!replace->isEnabled());
}

// Copy puts the selected rows on the clipboard, a match as "file:line:column:".
void PreviewWindowTest::copyPutsTheSelectedRowsOnTheClipboard() {
    QString two;
    PreviewWindow* w = previewTwoFiles(&two);
    QVERIFY(w != nullptr);
    auto* fileView = child<QTreeView>(w, "previewFiles");
    PreviewFileModel* files = filesOf(w);
    const QModelIndex top = files->index(0, 0);
    fileView->expand(top);
    QVERIFY(QTest::qWaitFor([&] { return files->rowCount(top) == 3; }, kWaitMs));
    fileView->setFocus();
    fileView->selectionModel()->select(files->index(2, 0, top),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fileView->selectionModel()->select(top, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(w->selectedText(), QStringLiteral("%1\t3\tUTF-8\n%1:3:9: cat and cat \u2192 dog and dog").arg(two));
}

// The preferences offer the common editors' command lines and keep the one chosen.
void PreviewWindowTest::preferencesOfferEditorsAndKeepTheCommand() {
    QCOMPARE(UserSettings().editorCommand(), QString());
    PreferencesDialog dialog(window_.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, kWaitMs));
    auto* presets = child<QComboBox>(&dialog, "editorPresets");
    auto* command = child<QLineEdit>(&dialog, "editorCommand");
    const int kate = presets->findText(QStringLiteral("Kate"));
    QVERIFY(kate > 0);
    presets->setCurrentIndex(kate);
    emit presets->activated(kate);
    QCOMPARE(command->text(), QStringLiteral("kate --line %l --column %c %f"));
    QVERIFY(editorArguments(command->text(), QStringLiteral("/a b"), 2, 3).has_value());
    QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(UserSettings().editorCommand(), QStringLiteral("kate --line %l --column %c %f"));
    // Every preset splits into words.
    for (const EditorPreset& p : editorPresets())
        QVERIFY2(p.command.isEmpty() || splitCommandLine(p.command).has_value(), qPrintable(p.command));
}
