// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the window tests.

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "find_replace_window.h"
#include "history_runner.h"
#include "results_window.h"
#include "target_list.h"
#include "tressel/journal.h"

// How long a window test waits for what should happen (a window shown, a
// worker done): long enough for a loaded machine under a sanitizer. A passing
// test goes on as soon as the condition holds, so it costs nothing there.
constexpr int kWaitMs = 60000;

// Points the program's settings at a fresh temporary directory for as long as
// it lives, so a test never reads or writes the user's own. Create it before
// any window.
class TemporarySettings {
public:
    TemporarySettings() {
        if (!dir_.isValid()) qFatal("no temporary directory for the settings");
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, dir_.path());
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()).constData(), 1);
    }
    QString path() const { return dir_.path(); }
    // Forgets everything saved so far.
    void clear() const {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tressel"),
                           QStringLiteral("tressel"));
        settings.clear();
        settings.sync();
    }

private:
    QTemporaryDir dir_;
};

// The text a caption shows: mnemonic marks dropped, "&&" shown as "&".
inline QString shownText(const QString& caption) {
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
        text += caption[i];
    }
    return text;
}

// A file's whole content, or "<unreadable>".
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<unreadable>");
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The main window tests' fixture: a main window shown and active for each
// test, with the settings and the undo journal in directories of the test's
// own. A test class derives from it and calls initWindowTestCase(),
// openFirstStartWindow() and closeWindow() from its initTestCase(), init()
// and cleanup().
class MainWindowFixture : public QObject {
protected:
    void initWindowTestCase() {
        // The undo journal and the settings go to directories of the test's own,
        // never to the user's home.
        settings_ = std::make_unique<TemporarySettings>();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));  // "2,000"
        QVERIFY(state_.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        QCOMPARE(QString::fromStdString(tressel::Journal::defaultDir()), state_.filePath("tressel"));
    }
    void openFirstStartWindow() {
        settings_->clear();  // every test starts as the first start does
        openWindow();
    }
    void closeWindow() {
        while (QWidget* modal = QApplication::activeModalWidget())
            delete modal;
        window_.reset();
        // Each test starts with an empty undo history.
        QVERIFY(tressel::Journal(tressel::Journal::defaultDir()).forget());
    }

    template <class T>
    T* child(const char* name) const {
        T* w = window_->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // Types the settings into the fields as a user would.
    void typeSettings(const QString& find, const QString& replacement, bool matchCase, const QString& limit) {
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
    // A new main window, shown and active, with the settings saved so far.
    void openWindow() {
        window_ = std::make_unique<FindReplaceWindow>();
        window_->show();
        QVERIFY(QTest::qWaitForWindowActive(window_.get(), kWaitMs));
    }
    void addTarget(const QString& path) { child<TargetList>("List1")->addPath(QFile::encodeName(path)); }
    // Presses "Find and Replace" and waits until the run has ended.
    bool runAndWait() {
        QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
        return QTest::qWaitFor([this] { return !window_->isRunning(); }, kWaitMs);
    }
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
    QStringList listOldFiles(const QTemporaryDir& dir, int count) {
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
    ResultsWindow* shownResults() const {
        ResultsWindow* r = window_->resultsWindow();
        return r && r->isVisible() ? r : nullptr;
    }

    std::unique_ptr<FindReplaceWindow> window_;
    QTemporaryDir state_;
};
