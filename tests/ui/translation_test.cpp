// SPDX-License-Identifier: Apache-2.0
// The program's windows take the translation for the user's locale from the
// data directories when one is installed. Run with a German locale (see
// CMakeLists.txt) and a translation made from translation_test_de.ts.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "find_replace_window.h"
#include "refusal_text.h"
#include "target_list.h"
#include "window_test_support.h"

// Checks that window texts and refusal messages come from a translation installed in the user's
// data directory. initTestCase copies the compiled translation into a temporary directory and
// points the environment there before a test creates a window. The window tests then build their
// own FindReplaceWindow and compare what it shows, German where the translation has the text and
// English where it lacks it. The last test makes no window and asks refusalText directly.
class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowsTakeTheInstalledTranslation();
    void refusedSettingsAreWordedInTheTranslation_data();
    void refusedSettingsAreWordedInTheTranslation();
    void refusalsTakeTheTranslationsPluralForms();

private:
    std::unique_ptr<TemporarySettings> settings_;
    QTemporaryDir data_;
};

void TranslationTest::initTestCase() {
    // A failure here makes Qt Test skip the test functions, so a wrong locale shows up as one
    // clear error and not as many wrong texts.
    QCOMPARE(QLocale::system().language(), QLocale::German);
    settings_ = std::make_unique<TemporarySettings>();
    QVERIFY(data_.isValid());
    // Installed as a package would: <data dir>/tressel/translations.
    QVERIFY(QDir(data_.path()).mkpath(QStringLiteral("tressel/translations")));
    // copy() neither creates directories nor overwrites, so the path has to be made first.
    QVERIFY(QFile::copy(QStringLiteral(TRESSEL_TEST_QM), data_.filePath(QStringLiteral("tressel/translations/tressel_de.qm"))));
    // Set before the first window is created, so a lookup made for a window already finds the
    // temporary directories.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(data_.filePath(QStringLiteral("state"))));
}

void TranslationTest::windowsTakeTheInstalledTranslation() {
    FindReplaceWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // text() keeps the ampersand, so this also checks the Alt letter, here z.
    QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("Command1"))->text(), QStringLiteral("Suchen und Erset&zen"));
    // Plural forms come from the translation too.
    auto* list = window.findChild<TargetList*>(QStringLiteral("List1"));
    auto* label = window.findChild<QLabel*>(QStringLiteral("Label3"));
    // The label counts list entries: one path asks for the singular "Datei", the second for the
    // plural "Dateien".
    list->addPaths({"/nowhere/a"});
    QVERIFY2(shownText(label->text()).startsWith(QStringLiteral("In dieser 1 Datei")), qPrintable(label->text()));
    list->addPaths({"/nowhere/b"});
    QVERIFY2(shownText(label->text()).startsWith(QStringLiteral("In diesen 2 Dateien")), qPrintable(label->text()));
    // A text the translation lacks stays English.
    QCOMPARE(shownText(window.findChild<QPushButton*>(QStringLiteral("C"))->text()), QStringLiteral("Clear"));
}

void TranslationTest::refusedSettingsAreWordedInTheTranslation_data() {
    QTest::addColumn<QString>("find");
    QTest::addColumn<QString>("limit");
    QTest::addColumn<QString>("said");
    // One setting is wrong per row, here the find text beside a usable limit, so the expected
    // sentence can have one cause.
    QTest::newRow("empty find text") << "" << "99"
                                     << QStringLiteral("Geben Sie im Feld Suchen den zu suchenden Text ein.");
    QTest::newRow("limit not a number")
        << "a" << "viele"
        << QStringLiteral("Die Anzahl der zu ersetzenden Treffer je Datei muss eine Zahl ab 1 sein, etwa 99 (sie ist "
                          "„viele“).");
    // Not in the translation: the English sentence.
    QTest::newRow("limit below one")
        << "a" << "0"
        << QStringLiteral("The number of matching items to replace in each file must be 1 or more (it is \"0\").");
}

void TranslationTest::refusedSettingsAreWordedInTheTranslation() {
    QFETCH(QString, find);
    QFETCH(QString, limit);
    QFETCH(QString, said);
    FindReplaceWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<TargetList*>(QStringLiteral("List1"))->addPaths({"/nowhere/a"});
    window.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(find);
    window.findChild<QLineEdit*>(QStringLiteral("Text2"))->setText(QStringLiteral("b"));
    window.findChild<QLineEdit*>(QStringLiteral("Text7"))->setText(limit);
    // Looked up afresh at each use; null when no modal widget is open or it is not a message box.
    const auto openBox = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    // The lines below run while the box is open, so the window has to show it without blocking
    // inside the click.
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return openBox() != nullptr; }, kWaitMs));
    QCOMPARE(openBox()->text(), said);
    QVERIFY(!window.isRunning());
    openBox()->accept();
    // Waits for the box to go before the window is destroyed, so the next row cannot pick up this
    // one.
    QVERIFY(QTest::qWaitFor([&] { return openBox() == nullptr; }, kWaitMs));
}

void TranslationTest::refusalsTakeTheTranslationsPluralForms() {
    // Were refusalText to fall back on the message, "unused" would fail the comparison. The plural
    // follows available, not number: group 3 is named both times, while 1 gives "Gruppe" and 2
    // gives "Gruppen".
    tressel::Error e{.message = "unused", .code = tressel::ErrorCode::ReplacementUnknownGroup, .number = 3,
                     .available = 1};
    QCOMPARE(refusalText(e), QStringLiteral("Die Ersetzung nennt Gruppe 3, aber der reguläre Ausdruck hat nur 1 Gruppe."));
    e.available = 2;
    QCOMPARE(refusalText(e), QStringLiteral("Die Ersetzung nennt Gruppe 3, aber der reguläre Ausdruck hat nur 2 Gruppen."));
}

QTEST_MAIN(TranslationTest)
#include "translation_test.moc"
