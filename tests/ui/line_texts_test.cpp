// SPDX-License-Identifier: Apache-2.0
// Texts across lines in the window: the editor of Search → Edit Texts
// Across Lines…, the single-line fields that hold what it gives, and
// Search → Line Ends Match Any Style.

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "line_break_field.h"
#include "line_texts_dialog.h"
#include "window_test_support.h"

namespace {

// The character a field shows in place of a line break. CR LF and LF both appear as a single mark,
// so the mark alone does not tell which line end the text holds.
const QChar kMark{0x21B5};

}  // namespace

// Drives the window as a user would: the helpers open the editor from the menu, type into it and
// press its buttons, and the tests then compare the fields, the reopened editor or the files after
// a run. Every test starts on a window opened by init() and closed by cleanup(), so none depends
// on what another one entered.
class LineTextsTest : public MainWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { initWindowTestCase(); }
    void init() { openFirstStartWindow(); }
    void cleanup() { closeWindow(); }

    void editorPutsTheTextsIntoTheFields();
    // Qt Test calls this first, then runs the function of the same name once per row, with init()
    // and cleanup() around each row.
    void runUsesTheTextsAcrossLines_data();
    void runUsesTheTextsAcrossLines();
    void typingReplacesTextOfSeveralLines();
    void mixedLineEndsStayWhileUnedited();
    void cancelChangesNothing();
    void anyLineEndIsRemembered();

private:
    // Opens the editor from the menu and waits for it.
    LineTextsDialog* openEditor() {
        child<QAction>("actionEditTextsAcrossLines")->trigger();
        LineTextsDialog* dialog = nullptr;
        // The lookup is repeated on each poll, so a dialog created some time after the trigger is
        // still found, and one that exists but is hidden does not count as open.
        const bool shown = QTest::qWaitFor(
            [&] {
                dialog = window_->findChild<LineTextsDialog*>(QStringLiteral("lineTextsDialog"));
                return dialog != nullptr && dialog->isVisible();
            },
            kWaitMs);
        // qFatal ends the whole run, so callers can use the returned pointer without checking it.
        if (!shown)
            qFatal("the editor did not open");
        return dialog;
    }
    // Finds a control by object name and type together; a control of that name but another type
    // counts as missing and ends the run too.
    template <class T>
    static T* in(QWidget* dialog, const char* name) {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // Types lines into an editor field, Return between them.
    static void typeLines(QPlainTextEdit* edit, const QStringList& lines) {
        edit->setFocus();
        // The editor opens on what the field holds, so that text is selected and deleted first;
        // otherwise the typed lines would be added to it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Delete);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Return goes only between lines: three lines take two Returns, and the text gets no
            // line end after its last line.
            if (i > 0)
                QTest::keyClick(edit, Qt::Key_Return);
            QTest::keyClicks(edit, lines[i]);
        }
    }
    static void chooseLineEnds(QComboBox* box, const QString& ends) {
        // The entry is found by its data, such as "\r\n", not by its caption. findData gives -1
        // for an unknown value, and the check below returns before that could clear the selection.
        const int at = box->findData(ends);
        QVERIFY(at >= 0);
        box->setFocus();
        box->setCurrentIndex(at);
    }
    static bool pressOk(LineTextsDialog* dialog) {
        QTest::mouseClick(in<QDialogButtonBox>(dialog, "lineTextsButtons")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        // Waits for the dialog to hide before the caller reads the fields; false means it was
        // still open after kWaitMs.
        return QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, kWaitMs);
    }
    // Gives both texts through the editor.
    void giveTexts(const QStringList& find, const QString& findEnds, const QStringList& replacement,
                   const QString& replacementEnds) {
        LineTextsDialog* dialog = openEditor();
        typeLines(in<QPlainTextEdit>(dialog, "findLines"), find);
        chooseLineEnds(in<QComboBox>(dialog, "findLineEnds"), findEnds);
        typeLines(in<QPlainTextEdit>(dialog, "replaceLines"), replacement);
        chooseLineEnds(in<QComboBox>(dialog, "replaceLineEnds"), replacementEnds);
        QVERIFY(pressOk(dialog));
    }
};

void LineTextsTest::editorPutsTheTextsIntoTheFields() {
    // The two texts get different line ends, to show that each keeps its own.
    giveTexts({"one", "two"}, "\r\n", {"1", "2", "3"}, "\n");
    auto* find = child<QLineEdit>("Text1");
    auto* replace = child<QLineEdit>("Text2");
    QCOMPARE(find->text(), QStringLiteral("one") + kMark + QStringLiteral("two"));
    QCOMPARE(replace->text(), QStringLiteral("1") + kMark + QStringLiteral("2") + kMark + QStringLiteral("3"));
    QVERIFY(find->isReadOnly());
    QVERIFY2(find->toolTip().contains(QStringLiteral("CR LF")), qPrintable(find->toolTip()));
    // The editor opens on what the fields hold, its line ends said.
    LineTextsDialog* again = openEditor();
    // QPlainTextEdit gives "\n" between lines whatever the text's line ends are, so CR LF shows
    // only in the combo box, the label and findText().
    QCOMPARE(in<QPlainTextEdit>(again, "findLines")->toPlainText(), QStringLiteral("one\ntwo"));
    QCOMPARE(in<QComboBox>(again, "findLineEnds")->currentData().toString(), QStringLiteral("\r\n"));
    QVERIFY2(in<QLabel>(again, "findSays")->text().contains(QStringLiteral("CR LF")),
             qPrintable(in<QLabel>(again, "findSays")->text()));
    QCOMPARE(again->findText(), QStringLiteral("one\r\ntwo"));
    QCOMPARE(again->replacement(), QStringLiteral("1\n2\n3"));
}

// The last three columns are the contents expected in each file after the run. With bytes as they
// are, "one\r\ntwo" is found only in crlf.txt: the match becomes "1\n2" and the "\r\n" after it
// stays, giving "1\n2\r\n".
void LineTextsTest::runUsesTheTextsAcrossLines_data() {
    QTest::addColumn<bool>("anyLineEnd");
    QTest::addColumn<QByteArray>("lf");
    QTest::addColumn<QByteArray>("crlf");
    QTest::addColumn<QByteArray>("cr");
    // The find text has CR LF line ends, the replacement LF.
    QTest::newRow("bytes as they are") << false << QByteArray("one\ntwo\n") << QByteArray("1\n2\r\n")
                                       << QByteArray("one\rtwo\r");
    // Now the find text matches in all three files, and the replacement's line break takes the
    // style of the file: "one\rtwo\r" becomes "1\r2\r", although the replacement was given with
    // LF.
    QTest::newRow("any line end") << true << QByteArray("1\n2\n") << QByteArray("1\r\n2\r\n")
                                  << QByteArray("1\r2\r");
}

void LineTextsTest::runUsesTheTextsAcrossLines() {
    QFETCH(bool, anyLineEnd);
    QFETCH(QByteArray, lf);
    QFETCH(QByteArray, crlf);
    QFETCH(QByteArray, cr);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString files[] = {dir.filePath("lf.txt"), dir.filePath("crlf.txt"), dir.filePath("cr.txt")};
    QVERIFY(writeFile(files[0], "one\ntwo\n"));
    QVERIFY(writeFile(files[1], "one\r\ntwo\r\n"));
    QVERIFY(writeFile(files[2], "one\rtwo\r"));
    for (const QString& f : files)
        addTarget(f);
    giveTexts({"one", "two"}, "\r\n", {"1", "2"}, "\n");
    QAction* any = child<QAction>("actionAnyLineEnd");
    QVERIFY(any->isCheckable());
    // trigger() toggles the action, so it is called only when the state differs from the one the
    // row asks for.
    if (any->isChecked() != anyLineEnd)
        any->trigger();
    QVERIFY(runAndWait());
    QCOMPARE(readAll(files[0]), lf);
    QCOMPARE(readAll(files[1]), crlf);
    QCOMPARE(readAll(files[2]), cr);
}

void LineTextsTest::typingReplacesTextOfSeveralLines() {
    giveTexts({"old", "text"}, "\n", {"a", "b"}, "\n");
    auto* find = child<QLineEdit>("Text1");
    find->setFocus();
    QTest::keyClick(find, Qt::Key_End);  // moving does not edit
    QVERIFY(find->isReadOnly());
    // The first key drops the whole text of two lines and makes the field editable; the others add
    // to it, which leaves "cat" and no trace of "old" or "text".
    QTest::keyClicks(find, "cat");
    QCOMPARE(find->text(), QStringLiteral("cat"));
    QVERIFY(!find->isReadOnly());
    // Backspace too starts a text of one line: an empty one.
    auto* replace = child<QLineEdit>("Text2");
    replace->setFocus();
    QTest::keyClick(replace, Qt::Key_Backspace);
    QCOMPARE(replace->text(), QString());
    QTest::keyClicks(replace, "dog");
    LineTextsDialog* dialog = openEditor();
    QCOMPARE(dialog->findText(), QStringLiteral("cat"));
    QCOMPARE(dialog->replacement(), QStringLiteral("dog"));
    QVERIFY(in<QLabel>(dialog, "findSays")->text().contains(QStringLiteral("One line")));
}

void LineTextsTest::mixedLineEndsStayWhileUnedited() {
    // A text with mixed line ends reaches the field as the history would give it.
    child<QLineEdit>("Text1")->setText(QStringLiteral("a\r\nb\nc"));
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("a") + kMark + "b" + kMark + "c");
    LineTextsDialog* dialog = openEditor();
    auto* ends = in<QComboBox>(dialog, "findLineEnds");
    // The box has a separate entry for a text whose line ends differ, with "mixed" as its data.
    QCOMPARE(ends->currentData().toString(), QStringLiteral("mixed"));
    // OK without an edit must hand back the very same text, CR LF after "a" and LF after "b".
    QVERIFY(pressOk(dialog));
    dialog = openEditor();
    QCOMPARE(dialog->findText(), QStringLiteral("a\r\nb\nc"));
    // Once edited, as the first line end was.
    auto* lines = in<QPlainTextEdit>(dialog, "findLines");
    lines->setFocus();
    lines->moveCursor(QTextCursor::End);
    QTest::keyClick(lines, Qt::Key_Return);
    QTest::keyClicks(lines, "d");
    // The edit gives every break the first one's style: the LF after "b" turns into CR LF, and the
    // new break before "d" is CR LF as well.
    QCOMPARE(dialog->findText(), QStringLiteral("a\r\nb\r\nc\r\nd"));
}

void LineTextsTest::cancelChangesNothing() {
    typeSettings("cat", "dog", true, "99");
    LineTextsDialog* dialog = openEditor();
    typeLines(in<QPlainTextEdit>(dialog, "findLines"), {"x", "y"});
    QTest::mouseClick(in<QDialogButtonBox>(dialog, "lineTextsButtons")->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, kWaitMs));
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("cat"));
    // Had the two typed lines reached the field, it would be read-only.
    QVERIFY(!child<QLineEdit>("Text1")->isReadOnly());
}

void LineTextsTest::anyLineEndIsRemembered() {
    QAction* any = child<QAction>("actionAnyLineEnd");
    QVERIFY(!any->isChecked());
    any->trigger();
    giveTexts({"a", "b"}, "\n", {"c"}, "\n");
    // The second window can know the setting and the text only from what the first one stored, so
    // it must be closed before the next is opened.
    window_->close();
    openWindow();
    QVERIFY(child<QAction>("actionAnyLineEnd")->isChecked());
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("a") + kMark + "b");
}

// Supplies main() with the application object. The moc output is included below because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(LineTextsTest)
#include "line_texts_test.moc"
