// SPDX-License-Identifier: Apache-2.0
// The rules window and Search → Presets, driven from the main window as a
// user drives them, and the presets shared with the command line.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTreeView>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "add_folder_dialog.h"
#include "find_replace_window.h"
#include "preset_menu.h"
#include "preview_models.h"
#include "preview_window.h"
#include "results_window.h"
#include "rules_model.h"
#include "rules_window.h"
#include "target_list.h"
#include "tressel/presets.h"
#include "tressel/rules.h"
#include "window_test_support.h"

namespace {

// Sets the two texts and leaves every other field at its default, so a test sets only the flags it
// is about.
tressel::Rule rule(std::string find, std::string replacement) {
    tressel::Rule r;
    r.findText = std::move(find);
    r.replacement = std::move(replacement);
    return r;
}

}  // namespace

// Works the rules window and the presets menu through their widgets, then checks what arrived in
// the rules model, the main window's fields and modes row, the preset files and the rewritten
// texts. Each test gets its own window from init() and loses it in cleanup(). The helpers find
// controls by object name, type through the real key path and wait for dialogs, so renaming a
// control breaks the tests that look it up.
class RulesWindowTest : public MainWindowFixture {
    Q_OBJECT
private slots:
    void initTestCase() { initWindowTestCase(); }
    void init() { openFirstStartWindow(); }
    void cleanup() {
        closeWindow();
        // Presets are files and outlive the window. Two tests save one called "spelling": left
        // behind by a test that stopped midway, it would make the next saveAs() meet the question
        // about replacing it.
        QDir(QString::fromStdString(tressel::presetsDir())).removeRecursively();
    }

    void addEditAndReorder();
    void checksEachRowAsTyped();
    void importsAndExports();
    void refusesABadRuleAndRunsTheList();
    void previewNamesTheRuleOfEachChange();
    void resultsListTheReplacedLinesWithTheirRules();
    void theListIsRememberedBetweenStarts();
    void savesLoadsRenamesAndDeletesPresets();
    void sharesPresetsWithTheCommandLine();

private:
    // Opens the window by its menu action and returns it only once it is exposed and active, so
    // that key presses can follow at once. Failures end the program through qFatal, because the
    // bare return inside QVERIFY does not fit a function that returns a value.
    RulesWindow* openRules() {
        child<QMenu>("searchMenu")->findChild<QAction*>(QStringLiteral("actionRules"))->trigger();
        RulesWindow* w = window_->rulesWindow();
        if (w == nullptr || !QTest::qWaitForWindowExposed(w, kWaitMs))
            qFatal("the rules window did not open");
        // A window counts as active while its parent is; the keys must go to it.
        const bool active = QTest::qWaitFor(
            [w] {
                // activateWindow() only asks the window system, so the request is repeated at each
                // poll until it is granted.
                if (QApplication::activeWindow() != w)
                    w->activateWindow();
                return QApplication::activeWindow() == w;
            },
            kWaitMs);
        if (!active)
            qFatal("the rules window does not become active");
        return w;
    }
    template <class T>
    static T* in(QWidget* w, const char* name) {
        // A missing name ends the program here, so callers use the result without a null check.
        T* found = w->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    // Types into the cell as a user does: the editor opens on the key.
    static void typeInto(QTableView* table, int row, int column, const QString& text) {
        table->setFocus();
        table->setCurrentIndex(table->model()->index(row, column));
        QTest::keyClick(table, Qt::Key_F2);
        // The editor just opened has the focus (a closed one may linger until deleted).
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY2(editor != nullptr && editor->objectName() == QLatin1String("ruleEditor"),
                 qPrintable(QString::fromLatin1(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") + QApplication::activeWindow()->objectName()));
        // Selecting the old text makes the keys replace it instead of adding to it. The editor
        // stays open afterwards: a caller presses Return itself, or first checks the row while it
        // is still being edited.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
    }
    // The space key goes through the view as a user's would, not through setData(), so a check box
    // that is not offered keeps its value. addEditAndReorder() relies on that for Preserve Case.
    static void toggle(QTableView* table, int row, int column) {
        table->setFocus();
        table->setCurrentIndex(table->model()->index(row, column));
        QTest::keyClick(table, Qt::Key_Space);
    }
    // This label tells whether the single pair or the rule list is in force, so the tests read it
    // after each change to the list.
    QString modesText() const { return child<QLabel>("ModesLabel")->text(); }
    // The open dialog of that name, once it is there.
    template <class T>
    static T* waitForDialog(const char* name) {
        // Polls for the active modal widget, which works because the click or trigger that opens a
        // dialog returns while the dialog is still up. A dialog opened with a blocking exec()
        // would never let the test get here.
        T* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                found = qobject_cast<T*>(QApplication::activeModalWidget());
                return found != nullptr && found->objectName() == QLatin1String(name);
            },
            kWaitMs);
        // The name is compared again because, after a timeout, found may hold a dialog of the
        // right type but with another name. The caller then gets null and its QVERIFY fails.
        return found != nullptr && found->objectName() == QLatin1String(name) ? found : nullptr;
    }
    static QString presetFile(const QString& name) {
        // The preset's name goes into the file name unchanged, spaces and ampersands included:
        // "British & American" is stored as "British & American.preset".
        return QString::fromStdString(tressel::presetsDir()) + QLatin1Char('/') + name + QStringLiteral(".preset");
    }
    // Saves the current search through Search → Presets → Save Current Search….
    void saveAs(const QString& name) {
        QMenu* presets = child<QMenu>("menuPresets");
        window_->presetMenu()->rebuild();
        presets->findChild<QAction*>(QStringLiteral("actionSavePreset"))->trigger();
        auto* dialog = waitForDialog<QInputDialog>("presetNameDialog");
        QVERIFY(dialog);
        dialog->setTextValue(name);
        // Whatever the name leads to, a warning or the question about replacing, is left open for
        // the caller to wait for and answer.
        dialog->accept();
    }
    // Finds a preset's action in the Presets menu itself, whose items load, or in the named
    // submenu for renaming or deleting. It returns null when there is none, which tests also use
    // to show that a preset is absent.
    QAction* presetItem(const char* menu, const QString& name) {
        // The rebuild brings in presets that reached the folder without the window's help, written
        // by writeFile() or by the command line.
        window_->presetMenu()->rebuild();
        QMenu* m = QLatin1String(menu) == QLatin1String("menuPresets")
                       ? child<QMenu>("menuPresets")
                       : child<QMenu>("menuPresets")->findChild<QMenu*>(QString::fromLatin1(menu));
        // The match is on the action's data, the plain name, because the visible text doubles an
        // ampersand.
        for (QAction* a : m->actions())
            if (a->data().toString() == name)
                return a;
        return nullptr;
    }
};

void RulesWindowTest::addEditAndReorder() {
    // This pair is overridden by the list further on and has to be back, unchanged, once the list
    // is cleared.
    typeSettings("single", "pair", true, "99");
    QCOMPARE(modesText(), QStringLiteral("Searching plain text"));
    RulesWindow* w = openRules();
    auto* table = in<QTableView>(w, "rulesTable");
    RulesModel* model = window_->rulesModel();

    QTest::mouseClick(in<QPushButton>(w, "rulesAdd"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 1);
    // The new row's find cell is being edited; each key reaches the list.
    QLineEdit* editor = table->findChild<QLineEdit*>(QStringLiteral("ruleEditor"));
    QVERIFY(editor != nullptr);
    // Focus can arrive a little after the click, so it is waited for. Keys sent earlier could miss
    // the editor.
    QTRY_VERIFY(editor->hasFocus());
    QTest::keyClicks(editor, "cat");
    QCOMPARE(model->rules()[0].findText, std::string("cat"));
    QTest::keyClick(editor, Qt::Key_Return);
    typeInto(table, 0, RulesModel::ReplacementColumn, QStringLiteral("dog"));
    QTest::keyClick(table->focusWidget(), Qt::Key_Return);

    // The main window runs the list now: its fields are off, its modes row says so.
    QCOMPARE(modesText(), QStringLiteral("Replacing by 1 rule"));
    QVERIFY(!child<QLineEdit>("Text1")->isEnabled());
    QVERIFY(!child<QLineEdit>("Text2")->isEnabled());
    // The tool tip is there only while the list has taken over the field; the end of the test
    // finds it empty again.
    QVERIFY(!child<QLineEdit>("Text1")->toolTip().isEmpty());

    QTest::mouseClick(in<QPushButton>(w, "rulesAdd"), Qt::LeftButton);
    // The editor is taken from the focus this time, since a search by name could return the first
    // row's closed editor, not yet deleted.
    QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("ruleEditor"));
    QTest::keyClicks(QApplication::focusWidget(), "dog");
    QTest::keyClick(table->focusWidget(), Qt::Key_Return);
    typeInto(table, 1, RulesModel::ReplacementColumn, QStringLiteral("cat"));
    QTest::keyClick(table->focusWidget(), Qt::Key_Return);
    toggle(table, 1, RulesModel::MatchCaseColumn);
    toggle(table, 1, RulesModel::PreserveCaseColumn);  // offered once Match Case is off
    QCOMPARE(modesText(), QStringLiteral("Replacing by 2 rules"));
    QVERIFY(!model->rules()[1].matchCase && model->rules()[1].preserveCase);
    // Preserve Case is not offered while the row matches case.
    toggle(table, 0, RulesModel::PreserveCaseColumn);
    QVERIFY(!model->rules()[0].preserveCase);

    table->setCurrentIndex(model->index(1, RulesModel::FindColumn));
    // Row 1 is the last of two, so it cannot go down. Moved up to row 0 it can no longer go up,
    // and the buttons follow the current row each time.
    QVERIFY(!in<QPushButton>(w, "rulesDown")->isEnabled());
    QTest::mouseClick(in<QPushButton>(w, "rulesUp"), Qt::LeftButton);
    QCOMPARE(model->rules()[0].findText, std::string("dog"));
    QCOMPARE(model->rules()[1].findText, std::string("cat"));
    QCOMPARE(table->currentIndex().row(), 0);  // the moved rule stays current
    QVERIFY(!in<QPushButton>(w, "rulesUp")->isEnabled());
    QTest::mouseClick(in<QPushButton>(w, "rulesDown"), Qt::LeftButton);
    QCOMPARE(model->rules()[1].findText, std::string("dog"));

    // A rule switched off is not counted; with none on, the pair is back.
    toggle(table, 1, RulesModel::EnabledColumn);
    // The list is now cat, dog with dog switched off, so one rule counts. Switching off row 0 as
    // well leaves none, although both rows are still in the list.
    QCOMPARE(modesText(), QStringLiteral("Replacing by 1 rule"));
    toggle(table, 0, RulesModel::EnabledColumn);
    QCOMPARE(modesText(), QStringLiteral("Searching plain text"));
    QVERIFY(child<QLineEdit>("Text1")->isEnabled());
    // With row 0 on again, removing it leaves only the disabled "dog". Rules Clear then has to
    // take out a rule that is switched off too.
    toggle(table, 0, RulesModel::EnabledColumn);

    table->setCurrentIndex(model->index(0, RulesModel::FindColumn));
    QTest::mouseClick(in<QPushButton>(w, "rulesRemove"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->rules()[0].findText, std::string("dog"));
    QTest::mouseClick(in<QPushButton>(w, "rulesClear"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 0);
    // Clearing the list gives back the single pair as it was.
    QCOMPARE(modesText(), QStringLiteral("Searching plain text"));
    QVERIFY(child<QLineEdit>("Text1")->isEnabled());
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("single"));
    QCOMPARE(child<QLineEdit>("Text2")->text(), QStringLiteral("pair"));
    QVERIFY(child<QLineEdit>("Text1")->toolTip().isEmpty());
}

void RulesWindowTest::checksEachRowAsTyped() {
    RulesWindow* w = openRules();
    auto* table = in<QTableView>(w, "rulesTable");
    RulesModel* model = window_->rulesModel();
    auto* status = in<QLabel>(w, "rulesStatus");
    // Asks the model afresh at each call, because the verdict changes with every key typed.
    const auto check = [model](int row) {
        return model->data(model->index(row, RulesModel::CheckColumn)).toString();
    };

    QTest::mouseClick(in<QPushButton>(w, "rulesAdd"), Qt::LeftButton);
    QCOMPARE(check(0), QStringLiteral("Type the text to find."));
    // The row must be a regular expression before the text goes in: "(c" is fine as plain text and
    // is wrong only as a pattern, where the group is never closed.
    toggle(table, 0, RulesModel::RegexColumn);
    typeInto(table, 0, RulesModel::FindColumn, QStringLiteral("(c"));
    // Checked with the editor still open, key by key.
    QVERIFY2(check(0).contains(QStringLiteral("not valid")), qPrintable(check(0)));
    QVERIFY2(status->text().contains(QStringLiteral("row 1")), qPrintable(status->text()));
    // The pattern grows from "(c" to "(c)at", which has exactly one group. That is why "$2" is
    // refused below and "$1" is accepted.
    QTest::keyClicks(table->focusWidget(), ")at");
    QCOMPARE(check(0), QStringLiteral("OK"));
    QTest::keyClick(table->focusWidget(), Qt::Key_Return);
    typeInto(table, 0, RulesModel::ReplacementColumn, QStringLiteral("$2"));
    QVERIFY2(check(0).contains(QStringLiteral("group 2")), qPrintable(check(0)));
    // Backspace turns "$2" into "$" and the next key makes it "$1". Only the finished text is
    // checked, not the lone "$" in between.
    QTest::keyClick(table->focusWidget(), Qt::Key_Backspace);
    QTest::keyClicks(table->focusWidget(), "1");
    QCOMPARE(check(0), QStringLiteral("OK"));
    QCOMPARE(status->text(), QStringLiteral("Find and Replace runs 1 rule."));
}

void RulesWindowTest::importsAndExports() {
    QTemporaryDir dir;
    RulesWindow* w = openRules();
    RulesModel* model = window_->rulesModel();
    QString chosen;
    // Stands in for the file dialog for both import and export. It captures chosen by reference,
    // so setting that variable before a click decides which file the click uses.
    w->setFileChooser([&chosen](RulesWindow::Choose) { return chosen; });
    // Rows without flags take the main window's modes.
    child<QToolButton>("WholeWords")->click();
    // Between them the lines hold a comment, a row without flags, a row with two flags, a blank
    // line and a row with escapes. In the file itself the last row reads A\tB, a tab, x\\y, a tab
    // and i, so its texts become A, a tab, B and x\y.
    writeFile(dir.filePath("rules.txt"), "# swaps\ncat\tdog\ndog\tcat\tir\n\nA\\tB\tx\\\\y\ti\n");
    chosen = dir.filePath("rules.txt");
    QTest::mouseClick(in<QPushButton>(w, "rulesImport"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 3);
    std::vector<tressel::Rule> want{rule("cat", "dog"), rule("dog", "cat"), rule("A\tB", "x\\y")};
    // Only the row without a flags field takes Whole Words from the main window. The rows marked
    // "ir" and "i" state their own modes, so it stays off for them.
    want[0].wholeWords = true;
    // The source line counts the comment and the blank line as well, which gives 2, 3 and 5 for
    // the three rules.
    want[0].sourceLine = 2;
    want[1].matchCase = false;
    want[1].regex = true;
    want[1].sourceLine = 3;
    want[2].matchCase = false;
    want[2].sourceLine = 5;
    QVERIFY(model->rules() == want);
    QCOMPARE(modesText(), QStringLiteral("Replacing by 3 rules"));

    // A file refused adds nothing, and the message names its line.
    writeFile(dir.filePath("bad.txt"), "a\tb\nno tab here\n");
    chosen = dir.filePath("bad.txt");
    QTest::mouseClick(in<QPushButton>(w, "rulesImport"), Qt::LeftButton);
    auto* box = waitForDialog<QMessageBox>("rulesWarning");
    QVERIFY(box);
    QVERIFY2(box->text().contains(QStringLiteral("bad.txt:2: no tab")), qPrintable(box->text()));
    box->accept();
    // The first line of bad.txt was a proper rule. Still having 3 rows shows that the import takes
    // the whole file or nothing.
    QCOMPARE(model->rowCount(), 3);

    // Export writes the list in the same format; a disabled rule as a comment.
    toggle(in<QTableView>(w, "rulesTable"), 2, RulesModel::EnabledColumn);
    chosen = dir.filePath("out.rules");
    QTest::mouseClick(in<QPushButton>(w, "rulesExport"), Qt::LeftButton);
    // The first rule now carries an explicit "w": the mode it took from the main window at import
    // has become its own. The tab and the backslash inside the third rule are escaped again, so
    // that they cannot be taken for separators.
    QCOMPARE(readAll(chosen), QByteArray("cat\tdog\tw\ndog\tcat\tir\n#A\\tB\tx\\\\y\ti\n"));
    // Read back, the enabled rules are the same.
    model->setRules({});
    // chosen still names out.rules, so this click reads the file just written. Its third line
    // starts with "#" and is skipped as a comment, which leaves two rows.
    QTest::mouseClick(in<QPushButton>(w, "rulesImport"), Qt::LeftButton);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->rules()[1].findText, std::string("dog"));
    QVERIFY(model->rules()[1].regex);

    // A write that fails (a folder that is not there, also for root) says why.
    chosen = dir.filePath("missing/out.rules");
    // The folder "missing" was never created, so the file cannot be opened for writing whatever
    // rights the user has.
    QTest::mouseClick(in<QPushButton>(w, "rulesExport"), Qt::LeftButton);
    box = waitForDialog<QMessageBox>("rulesWarning");
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("The rules could not be written to ") + chosen),
             qPrintable(box->text()));
    box->accept();
    QVERIFY(!QFile::exists(chosen));
}

void RulesWindowTest::refusesABadRuleAndRunsTheList() {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    writeFile(file, "cat");
    addTarget(file);
    typeSettings("", "", true, "99");  // an empty find field does not matter with rules
    window_->rulesModel()->setRules({rule("cat", "dog"), rule("dog", "cat")});
    // The open parenthesis makes this rule invalid only as a regular expression. Appended after
    // two good rules it has index 2, which the message counts from one as rule 3.
    tressel::Rule bad = rule("(x", "y");
    bad.regex = true;
    window_->rulesModel()->append({bad});

    // Refused before anything runs, naming the row, and the list is shown.
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    QMessageBox* box = openMessageBox();
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("Rule 3 of the list cannot be run: ")), qPrintable(box->text()));
    box->accept();
    QVERIFY(window_->rulesWindow() && window_->rulesWindow()->isVisible());
    QVERIFY(!window_->isRunning());
    // The first rule alone would have turned "cat" into "dog", so the unchanged text shows that
    // the good rules were not run ahead of the bad one.
    QCOMPARE(readAll(file), QByteArray("cat"));

    // A rule switched off is not run, so it is not refused.
    window_->rulesModel()->setData(window_->rulesModel()->index(2, RulesModel::EnabledColumn), Qt::Unchecked,
                                   Qt::CheckStateRole);
    // The third rule is still in the list and still invalid; only its Enabled box has changed
    // since the refusal.
    QVERIFY(runAndWait());
    QVERIFY(window_->resultsWindow());
    // The run was given the list: its account names it.
    const QString context = window_->resultsWindow()->findChild<QLabel*>(QStringLiteral("resultsContext"))->text();
    // The disabled rule is left out of the count, and the limit of 99 typed into the main window
    // holds for a run by rules too.
    QVERIFY2(context.startsWith(QStringLiteral("2 rules, the first “cat” → “dog”, the first 99 in each file")),
             qPrintable(context));
    // The fields stay off after the run, as the list is still in use.
    QVERIFY(!child<QLineEdit>("Text1")->isEnabled());
    QCOMPARE(modesText(), QStringLiteral("Replacing by 2 rules"));
}

void RulesWindowTest::previewNamesTheRuleOfEachChange() {
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    writeFile(file, "a cat");
    addTarget(file);
    typeSettings("a", "b", true, "99");
    // Triggers the preview and returns its window once the preview is complete, or null if that
    // takes too long. It waits only when a preview is still going, because one that has already
    // ended sends no further signal. The cast gives both returns the same type, which the lambda
    // needs.
    const auto preview = [this] {
        child<QMenu>("searchMenu")->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
        PreviewWindow* w = window_->previewWindow();
        if (w != nullptr && w->isPreviewing()) {
            QSignalSpy done(w, &PreviewWindow::previewFinished);
            if (!done.wait(kWaitMs))
                return static_cast<PreviewWindow*>(nullptr);
        }
        return w;
    };
    PreviewWindow* w = preview();
    QVERIFY(w);
    auto* matches = w->findChild<QTreeView*>(QStringLiteral("previewMatches"));
    QVERIFY(matches->isColumnHidden(PreviewMatchModel::RuleColumn));  // a single pair: no Rule column

    window_->rulesModel()->setRules({rule("cat", "dog"), rule("bird", "fish")});
    // The second preview must reuse the same window, as matches was looked up in the first one and
    // is read again below.
    QCOMPARE(preview(), w);
    QVERIFY(!matches->isColumnHidden(PreviewMatchModel::RuleColumn));
    QAbstractItemModel* model = matches->model();
    QCOMPARE(model->headerData(PreviewMatchModel::RuleColumn, Qt::Horizontal).toString(), QStringLiteral("Rule"));
    // "a cat" holds "cat" once and "bird" not at all, so there is one row. Rules are numbered from
    // one, as in the rules window, hence "1: cat".
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, PreviewMatchModel::RuleColumn).data().toString(), QStringLiteral("1: cat"));
    QCOMPARE(model->index(0, PreviewMatchModel::RuleColumn).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Rule 1: “cat” → “dog”"));
    QCOMPARE(w->findChild<QLabel*>(QStringLiteral("previewSettings"))->text(),
             QStringLiteral("Replace by 2 rules, each with its own modes, at most 99 in each file."));
    // The tree's match rows name their rule too.
    QAbstractItemModel* tree = w->findChild<QTreeView*>(QStringLiteral("previewFiles"))->model();
    const QModelIndex top = tree->index(0, 0);
    while (tree->canFetchMore(top))
        tree->fetchMore(top);  // match rows are fetched as the view asks
    // The top row is the only file and the one match hangs below it. Counting before the loop
    // above had fetched everything could miss it.
    QCOMPARE(tree->rowCount(top), 1);
    const QModelIndex row = tree->index(0, 0, top);
    QCOMPARE(row.data(PreviewFileModel::RuleRole).toString(), QStringLiteral("1: cat"));
    QVERIFY2(row.data().toString().endsWith(QStringLiteral("(rule 1: cat)")), qPrintable(row.data().toString()));
}

// Every run's account lists the lines it replaced under each rewritten file,
// with the rule behind each change when a rule list was used, and says when
// it lists only the first ones.
void RulesWindowTest::resultsListTheReplacedLinesWithTheirRules() {
    QTemporaryDir dir;
    const QString pets = dir.filePath("pets.txt");
    const QString many = dir.filePath("many.txt");
    writeFile(pets, "a cat\nthe dog and the cat");
    // This gives 1,005 matches on a single line, just over the 1,000 that are listed and well
    // under the limit of 2,000, so the list is cut short while the run is not.
    writeFile(many, QByteArray("cat ").repeated(1005));
    addTarget(pets);
    addTarget(many);
    typeSettings("", "", true, "2000");
    window_->rulesModel()->setRules({rule("cat", "dog"), rule("dog", "cat")});
    QVERIFY(runAndWait());
    // Both rules work on the original text. Run one after the other, the second would turn each
    // new "dog" back into "cat" and the last line would read "the cat and the cat".
    QCOMPARE(readAll(pets), QByteArray("a dog\nthe cat and the dog"));
    ResultsWindow* results = window_->resultsWindow();
    QVERIFY(results);
    auto* files = results->findChild<QAbstractItemView*>(QStringLiteral("resultsView"));
    auto* linesView = results->findChild<QTreeView*>(QStringLiteral("resultsLines"));
    auto* label = results->findChild<QLabel*>(QStringLiteral("resultsLinesLabel"));
    QVERIFY(files && linesView && label);
    QAbstractItemModel* lines = linesView->model();
    // Looks for the path in every cell, so the test does not depend on the column that shows it or
    // on the order of the files. Making the row current is what fills the list of lines.
    const auto select = [&](const QString& path) {
        for (int row = 0; row < files->model()->rowCount(); ++row)
            for (int c = 0; c < files->model()->columnCount(); ++c)
                if (files->model()->index(row, c).data().toString() == path)
                    files->setCurrentIndex(files->model()->index(row, 0));
    };
    select(pets);
    QVERIFY(!linesView->isColumnHidden(PreviewMatchModel::RuleColumn));
    QCOMPARE(lines->headerData(PreviewMatchModel::RuleColumn, Qt::Horizontal).toString(), QStringLiteral("Rule"));
    QCOMPARE(lines->rowCount(), 3);
    const QString want[][3] = {{"1:3", "a dog", "1: cat"}, {"2:5", "the cat and the dog", "2: dog"},
                               {"2:17", "the cat and the dog", "1: cat"}};
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(lines->index(row, PreviewMatchModel::PlaceColumn).data().toString(), want[row][0]);
        QCOMPARE(lines->index(row, PreviewMatchModel::AfterColumn).data().toString(), want[row][1]);
        QCOMPARE(lines->index(row, PreviewMatchModel::RuleColumn).data().toString(), want[row][2]);
    }
    QVERIFY2(label->text().startsWith(QStringLiteral("Lines replaced in ")), qPrintable(label->text()));
    select(many);
    // The rows stop at 1,000, but the label still gives the full total of 1,005.
    QCOMPARE(lines->rowCount(), 1000);
    QVERIFY2(label->text().startsWith(QStringLiteral("The first 1,000 of the 1,005 lines replaced in ")),
             qPrintable(label->text()));

    // A single find text: the lines without a Rule column.
    window_->rulesModel()->setRules({});
    // Drops many.txt from the targets, so the next run covers pets.txt alone.
    child<TargetList>("List1")->clear();
    addTarget(pets);
    typeSettings("dog", "bird", true, "99");
    QVERIFY(runAndWait());
    results = window_->resultsWindow();
    QVERIFY(results);
    select(pets);
    // linesView and lines were looked up after the first run, so this also needs the second run to
    // show its account in the same window.
    QVERIFY(linesView->isColumnHidden(PreviewMatchModel::RuleColumn));
    QCOMPARE(lines->rowCount(), 2);
    QCOMPARE(lines->index(1, PreviewMatchModel::AfterColumn).data().toString(), QStringLiteral("the cat and the bird"));
}

// The list comes back at the next start as it was left: texts with tabs and
// line breaks, each rule's modes, a rule switched off; an emptied list stays
// empty.
void RulesWindowTest::theListIsRememberedBetweenStarts() {
    // A tab in one text and a line break in the other would split the rule if the stored form did
    // not escape them.
    tressel::Rule swap = rule("cat\tdog", "dog\ncat");
    swap.matchCase = false;
    swap.preserveCase = true;
    // The replacement ends in a single backslash, where a careless escape would swallow whatever
    // follows it in the stored form.
    tressel::Rule pattern = rule("c(a)t", "$1\\");
    pattern.regex = true;
    pattern.wholeWords = true;
    tressel::Rule off = rule("bird", "fish");
    off.enabled = false;
    // The disabled rule sits in the middle, so its place in the order is checked along with its
    // state. It is kept, yet the modes row counts only two of the three.
    const std::vector<tressel::Rule> want{swap, off, pattern};
    window_->rulesModel()->setRules(want);
    // Closing and reopening stands for a restart: the new window has its own model, so the rules
    // it shows have to come from what was stored.
    closeWindow();
    openWindow();
    QCOMPARE(window_->rulesModel()->rules(), want);
    QCOMPARE(modesText(), QStringLiteral("Replacing by 2 rules"));
    QVERIFY(!child<QLineEdit>("Text1")->isEnabled());

    // An empty list has to replace the stored one; if it were simply not saved, the three rules
    // would come back.
    window_->rulesModel()->setRules({});
    closeWindow();
    openWindow();
    QVERIFY(window_->rulesModel()->rules().empty());
    QVERIFY(child<QLineEdit>("Text1")->isEnabled());
}

void RulesWindowTest::savesLoadsRenamesAndDeletesPresets() {
    typeSettings("colour", "color", false, "5");
    child<QToolButton>("RegularExpression")->click();
    child<QToolButton>("PreserveCase")->click();
    AddFolderSettings folders;
    folders.include = QStringLiteral("*.txt; *.md");
    folders.exclude = QStringLiteral("build");
    folders.hidden = true;
    window_->setAddFolderSettings(folders);
    window_->rulesModel()->setRules({rule("a", "b")});

    QVERIFY(!presetItem("menuPresets", QStringLiteral("spelling")));
    saveAs(QStringLiteral("spelling"));
    // Reads the preset through the core, not the window, so this checks what was written and not
    // merely that the window can read its own file.
    auto loaded = tressel::loadPreset(tressel::presetsDir(), "spelling");
    // error() is meaningful only after a failed load, so the message is picked by testing the
    // result first.
    QVERIFY2(loaded, loaded ? "" : loaded.error().message.c_str());
    QCOMPARE(loaded->settings.findText, std::string("colour"));
    QCOMPARE(loaded->settings.passLimitText, std::string("5"));
    QVERIFY(!loaded->settings.matchCase && loaded->settings.regex && loaded->settings.preserveCase);
    QCOMPARE(loaded->settings.rules.size(), std::size_t{1});
    // The window holds the patterns as one text, "*.txt; *.md". The preset holds them one by one,
    // without the blank after the semicolon, and loading joins them again.
    QCOMPARE(loaded->include, (std::vector<std::string>{"*.txt", "*.md"}));
    QCOMPARE(loaded->exclude, std::vector<std::string>{"build"});
    QVERIFY(loaded->hidden && !loaded->binary);

    // Everything changed, then the preset loaded: all of it back.
    window_->rulesModel()->setRules({});
    typeSettings("x", "y", true, "99");
    // The button was on when the preset was saved, so this second click switches it off and
    // loading has something to restore.
    child<QToolButton>("RegularExpression")->click();
    window_->setAddFolderSettings({});
    QAction* item = presetItem("menuPresets", QStringLiteral("spelling"));
    QVERIFY(item);
    item->trigger();
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("colour"));
    QCOMPARE(child<QLineEdit>("Text2")->text(), QStringLiteral("color"));
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("5"));
    QVERIFY(!child<QCheckBox>("Check1")->isChecked());
    QVERIFY(child<QToolButton>("RegularExpression")->isChecked());
    QVERIFY(child<QToolButton>("PreserveCase")->isChecked());
    QCOMPARE(window_->rulesModel()->rowCount(), 1);
    QCOMPARE(modesText(), QStringLiteral("Replacing by 1 rule"));
    QCOMPARE(window_->addFolderSettings().include, QStringLiteral("*.txt; *.md"));
    QVERIFY(window_->addFolderSettings().hidden);

    // A bad name is refused with its reason; an existing one is replaced only when asked.
    saveAs(QStringLiteral(".hidden"));
    auto* box = waitForDialog<QMessageBox>("presetWarning");
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("The preset name \".hidden\" starts with '.': choose another."));
    box->accept();
    // Now the search has no rules while the saved preset has one, so the number of rules in the
    // file tells whether it was replaced.
    window_->rulesModel()->setRules({});
    saveAs(QStringLiteral("spelling"));
    box = waitForDialog<QMessageBox>("presetReplaceQuestion");
    QVERIFY(box);
    box->reject();
    // The question was declined, so the file still holds its one rule.
    QCOMPARE(tressel::loadPreset(tressel::presetsDir(), "spelling")->settings.rules.size(), std::size_t{1});
    saveAs(QStringLiteral("spelling"));
    box = waitForDialog<QMessageBox>("presetReplaceQuestion");
    QVERIFY(box);
    QPushButton* replace = nullptr;
    // The button is found by its role, so its label can be reworded without touching the test.
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::AcceptRole)
            replace = qobject_cast<QPushButton*>(b);
    QVERIFY(replace);
    replace->click();
    // Tried repeatedly, as the file may be written only after the click has returned. The empty
    // list shows that the new search took the old one's place.
    QTRY_VERIFY(tressel::loadPreset(tressel::presetsDir(), "spelling")->settings.rules.empty());

    // Rename, then delete.
    QAction* rename = presetItem("menuRenamePreset", QStringLiteral("spelling"));
    QVERIFY(rename);
    rename->trigger();
    auto* dialog = waitForDialog<QInputDialog>("presetNameDialog");
    QVERIFY(dialog);
    // The prompt starts with the present name, so a user can edit it instead of typing it again.
    QCOMPARE(dialog->textValue(), QStringLiteral("spelling"));
    dialog->setTextValue(QStringLiteral("British & American"));
    dialog->accept();
    QVERIFY(!QFile::exists(presetFile(QStringLiteral("spelling"))));
    QVERIFY(QFile::exists(presetFile(QStringLiteral("British & American"))));
    QVERIFY(presetItem("menuPresets", QStringLiteral("British & American")));
    // Qt menus take a single ampersand as the mark of a shortcut key, so the item's text doubles
    // it to show one. The file name and the action's data keep the single one.
    QCOMPARE(presetItem("menuPresets", QStringLiteral("British & American"))->text(),
             QStringLiteral("British && American"));

    QAction* remove = presetItem("menuDeletePreset", QStringLiteral("British & American"));
    QVERIFY(remove);
    remove->trigger();
    box = waitForDialog<QMessageBox>("presetDeleteQuestion");
    QVERIFY(box);
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::AcceptRole)
            b->click();
    QTRY_VERIFY(!QFile::exists(presetFile(QStringLiteral("British & American"))));
    QVERIFY(!presetItem("menuPresets", QStringLiteral("British & American")));

    // A damaged preset is refused, naming it and its line.
    writeFile(presetFile(QStringLiteral("broken")), "[search]\nlimit=3\nlimit=4\n");
    QAction* broken = presetItem("menuPresets", QStringLiteral("broken"));
    QVERIFY(broken);
    broken->trigger();
    box = waitForDialog<QMessageBox>("presetWarning");
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(QStringLiteral("The preset \"broken\" is damaged: ")) &&
                 box->text().endsWith(QStringLiteral("broken.preset:3: \"limit\" is given twice in one section")),
             qPrintable(box->text()));
    box->accept();
    // Still the 5 from the preset loaded earlier, not 3 or 4: a damaged preset changes nothing,
    // not even through the lines before the error.
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("5"));
}

void RulesWindowTest::sharesPresetsWithTheCommandLine() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("d");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/skip")));
    // Of the three files only this one passes both filters: b.md has the wrong ending and c.txt
    // lies in the excluded folder.
    writeFile(folder + QStringLiteral("/a.txt"), "Colour colour colour");
    writeFile(folder + QStringLiteral("/b.md"), "colour");
    writeFile(folder + QStringLiteral("/skip/c.txt"), "colour");

    // Saved by the window, run by the command line.
    typeSettings("colour", "color", false, "2");
    AddFolderSettings filters;
    filters.include = QStringLiteral("*.txt");
    filters.exclude = QStringLiteral("skip");
    window_->setAddFolderSettings(filters);
    saveAs(QStringLiteral("spelling"));
    QVERIFY(QFile::exists(presetFile(QStringLiteral("spelling"))));
    QProcess batch;
    batch.setWorkingDirectory(dir.path());
    // Nothing here says where the presets are kept, so the program has to find the window's folder
    // by itself.
    batch.start(QStringLiteral(TRESSEL_BATCH), {QStringLiteral("--preset=spelling"), folder});
    QVERIFY(batch.waitForFinished(kWaitMs));
    QVERIFY2(batch.exitCode() == 0, batch.readAllStandardError().constData());
    // All three words match because case is ignored, but the limit is 2, so the last stays. The
    // first becomes "color" in small letters, as Preserve Case was not asked for.
    QCOMPARE(readAll(folder + QStringLiteral("/a.txt")), QByteArray("color color colour"));
    QCOMPARE(readAll(folder + QStringLiteral("/b.md")), QByteArray("colour"));
    QCOMPARE(readAll(folder + QStringLiteral("/skip/c.txt")), QByteArray("colour"));

    // Saved by the command line, loaded by the window.
    batch.start(QStringLiteral(TRESSEL_BATCH), {QStringLiteral("--save-preset=from the shell"), QStringLiteral("-w"),
                                                QStringLiteral("--include=*.md"), QStringLiteral("--binary"),
                                                QStringLiteral("--limit=7"), QStringLiteral("gray"), QStringLiteral("grey")});
    QVERIFY(batch.waitForFinished(kWaitMs));
    QVERIFY2(batch.exitCode() == 0, batch.readAllStandardError().constData());
    QAction* item = presetItem("menuPresets", QStringLiteral("from the shell"));
    QVERIFY(item);
    item->trigger();
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("gray"));
    QCOMPARE(child<QLineEdit>("Text2")->text(), QStringLiteral("grey"));
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("7"));
    // The command line said nothing about case, and the preset then loads with Match Case on.
    QVERIFY(child<QCheckBox>("Check1")->isChecked());
    QVERIFY(child<QToolButton>("WholeWords")->isChecked());
    QCOMPARE(window_->addFolderSettings().include, QStringLiteral("*.md"));
    // The window still had "skip" here from the first half of the test. A preset without an
    // exclude pattern clears it, so loading replaces the folder settings and does not merge them.
    QCOMPARE(window_->addFolderSettings().exclude, QString());
    QVERIFY(window_->addFolderSettings().binary);
    QCOMPARE(modesText(), QStringLiteral("Searching: whole words"));

    // Every match, saved by the command line: stored as "all", shown as the
    // largest limit the field holds, and said so.
    batch.start(QStringLiteral(TRESSEL_BATCH), {QStringLiteral("--save-preset=every"), QStringLiteral("--limit=all"),
                                                QStringLiteral("gray"), QStringLiteral("grey")});
    QVERIFY(batch.waitForFinished(kWaitMs));
    QVERIFY2(batch.exitCode() == 0, batch.readAllStandardError().constData());
    // The line breaks on both sides make this match a whole line, so a longer value that begins
    // with "all" would not pass.
    QVERIFY(readAll(presetFile(QStringLiteral("every"))).contains("\nlimit=all\n"));
    item = presetItem("menuPresets", QStringLiteral("every"));
    QVERIFY(item);
    item->trigger();
    // This is 2^64 - 1, the largest unsigned 64-bit number. The field takes digits only in this
    // case, so the status line has to say that every match is meant.
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("18446744073709551615"));
    QVERIFY2(window_->fullStatus().startsWith(QStringLiteral("The preset replaces every match")),
             qPrintable(window_->fullStatus()));
}

QTEST_MAIN(RulesWindowTest)
#include "rules_window_test.moc"
