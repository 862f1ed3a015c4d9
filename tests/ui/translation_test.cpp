// SPDX-License-Identifier: Apache-2.0
// The program's windows take the translation for the user's locale from the
// data directories when one is installed. Run with a German locale (see
// CMakeLists.txt) and a translation made from translation_test_de.ts.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "find_replace_window.h"
#include "target_list.h"
#include "window_test_support.h"

class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void windowsTakeTheInstalledTranslation();

private:
    std::unique_ptr<TemporarySettings> settings_;
    QTemporaryDir data_;
};

void TranslationTest::initTestCase() {
    QCOMPARE(QLocale::system().language(), QLocale::German);
    settings_ = std::make_unique<TemporarySettings>();
    QVERIFY(data_.isValid());
    // Installed as a package would: <data dir>/tressel/translations.
    QVERIFY(QDir(data_.path()).mkpath(QStringLiteral("tressel/translations")));
    QVERIFY(QFile::copy(QStringLiteral(TRESSEL_TEST_QM), data_.filePath(QStringLiteral("tressel/translations/tressel_de.qm"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
    qputenv("XDG_STATE_HOME", QFile::encodeName(data_.filePath(QStringLiteral("state"))));
}

void TranslationTest::windowsTakeTheInstalledTranslation() {
    FindReplaceWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("Command1"))->text(), QStringLiteral("Suchen und Erset&zen"));
    // Plural forms come from the translation too.
    auto* list = window.findChild<TargetList*>(QStringLiteral("List1"));
    auto* label = window.findChild<QLabel*>(QStringLiteral("Label3"));
    list->addPaths({"/nowhere/a"});
    QVERIFY2(shownText(label->text()).startsWith(QStringLiteral("In dieser 1 Datei")), qPrintable(label->text()));
    list->addPaths({"/nowhere/b"});
    QVERIFY2(shownText(label->text()).startsWith(QStringLiteral("In diesen 2 Dateien")), qPrintable(label->text()));
    // A text the translation lacks stays English.
    QCOMPARE(shownText(window.findChild<QPushButton*>(QStringLiteral("C"))->text()), QStringLiteral("Clear"));
}

QTEST_MAIN(TranslationTest)
#include "translation_test.moc"
