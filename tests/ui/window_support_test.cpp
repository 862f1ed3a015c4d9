// SPDX-License-Identifier: Apache-2.0
// Every window on small and large screens, at several DPIs and font sizes:
// inside the screen's available geometry with its frame, its buttons
// reachable, no text cut and no text drawn smaller than the user's font.
//
// A screen is set when the offscreen platform starts, so each case runs this
// program again on a screen of its own (onThisScreen).

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QHash>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTextLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "add_folder_dialog.h"
#include "find_replace_window.h"
#include "line_texts_dialog.h"
#include "preferences_dialog.h"
#include "preset_menu.h"
#include "preview_window.h"
#include "results_window.h"
#include "rules_window.h"
#include "undo_history_window.h"
#include "window_support.h"
#include "window_test_support.h"

namespace {

constexpr char kCaseVariable[] = "TRESSEL_SCREEN_CASE";

// The part of w not hidden by an ancestor's edge (a scroll area's viewport
// among them), in w's window's coordinates.
QRect shownPart(const QWidget* w) {
    QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (const QWidget* p = w; !p->isWindow(); ) {
        p = p->parentWidget();
        r &= QRect(p->mapTo(p->window(), QPoint(0, 0)), p->size());
    }
    return r;
}

// What is wrong with window on its screen, each in words; empty when nothing.
QStringList problemsOf(QWidget* window, double pointSize) {
    QStringList problems;
    const QString name = window->objectName();
    const QRect avail = window->screen()->availableGeometry();
    if (!avail.contains(window->frameGeometry()))
        problems << QStringLiteral("%1: frame %2,%3 %4x%5 outside %6x%7")
                        .arg(name).arg(window->frameGeometry().x()).arg(window->frameGeometry().y())
                        .arg(window->frameGeometry().width()).arg(window->frameGeometry().height())
                        .arg(avail.width()).arg(avail.height());
    // Text is reflowed rather than scrolled sideways wherever it can be.
    for (QScrollArea* scroll : window->findChildren<QScrollArea*>())
        if (scroll->isVisibleTo(window) && scroll->horizontalScrollBar()->maximum() > 0)
            problems << QStringLiteral("%1/%2: scrolls sideways by %3 px")
                            .arg(name, scroll->objectName()).arg(scroll->horizontalScrollBar()->maximum());
    // Said to a screen reader: the window and every control it lands on
    // has a role of its own and a name.
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
        iface == nullptr || iface->text(QAccessible::Name).trimmed().isEmpty() ||
        (iface->role() != QAccessible::Window && iface->role() != QAccessible::Dialog &&
         iface->role() != QAccessible::AlertMessage))
        problems << QStringLiteral("%1: not named as a window (role %2, name \"%3\")").arg(name)
                        .arg(iface ? iface->role() : 0).arg(iface ? iface->text(QAccessible::Name) : QString());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        if (w->focusPolicy() != Qt::NoFocus && !qobject_cast<QScrollBar*>(w) &&
            !qobject_cast<QAbstractItemView*>(w->parentWidget())) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
            if (iface == nullptr || iface->text(QAccessible::Name).trimmed().isEmpty() ||
                iface->role() == QAccessible::Client || iface->role() == QAccessible::NoRole)
                problems << QStringLiteral("%1/%2 (%3): no accessible name or role")
                                .arg(name, w->objectName(), QString::fromLatin1(w->metaObject()->className()));
        }
        const QString what = QStringLiteral("%1/%2 (%3)").arg(name, w->objectName(), QString::fromLatin1(w->metaObject()->className()));
        if (w->font().pointSizeF() > 0 && w->font().pointSizeF() < pointSize - 0.01)
            problems << QStringLiteral("%1: font %2 pt").arg(what).arg(w->font().pointSizeF());
        QString text;
        int room = 0;
        int need = 0;
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && label->textFormat() != Qt::RichText) {
            text = label->text();
            need = label->fontMetrics().size(Qt::TextShowMnemonic, text).width();
            room = label->contentsRect().width();
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            text = button->text();
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = text;
            need = button->fontMetrics().size(Qt::TextShowMnemonic, text).width();
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button).width();
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QToolButton*>(w)) {
            text = static_cast<QAbstractButton*>(w)->text();
            need = w->sizeHint().width();
            room = w->width();
        }
        if (!text.isEmpty() && need > room)
            problems << QStringLiteral("%1 \"%2\": needs %3 px, has %4").arg(what, text).arg(need).arg(room);
        // A wrapping label is whole when its lines fit its height and no
        // word (an address) is wider than it.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap() && label->textFormat() == Qt::PlainText) {
            const int lines = label->heightForWidth(label->width());
            if (lines > label->height())
                problems << QStringLiteral("%1 \"%2\": wrapped needs %3 px high, has %4").arg(what, label->text())
                                .arg(lines).arg(label->height());
            // Laid out as the label lays it out: a line may end only at a blank.
            QString text = label->text();
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            QTextLayout layout(text, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(label->contentsRect().width());
                const int end = line.textStart() + line.textLength();
                if (end > 0 && end < text.size() && !text[end - 1].isSpace() && !text[end].isSpace())
                    problems << QStringLiteral("%1 \"%2\": a word is broken at \"%3|%4\"").arg(what, label->text(),
                                    text.mid(line.textStart(), line.textLength()), text.mid(end, 12));
            }
            layout.endLayout();
        }
        // Every button can be reached: wholly shown, inside the screen, once
        // a scroll area it is in has scrolled to it (as Tab does).
        if (qobject_cast<QPushButton*>(w) != nullptr) {
            for (QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget())
                if (auto* scroll = qobject_cast<QScrollArea*>(p))
                    scroll->ensureWidgetVisible(w, 0, 0);
            const QRect whole(w->mapTo(window, QPoint(0, 0)), w->size());
            const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
            // Nor squeezed below the height its text needs.
            if (w->height() < w->minimumSizeHint().height())
                problems << QStringLiteral("%1 \"%2\": %3 px high, needs %4").arg(what, text).arg(w->height())
                                .arg(w->minimumSizeHint().height());
            if (shownPart(w) != whole || !avail.contains(global))
                problems << QStringLiteral("%1 \"%2\": not wholly shown (%3,%4 %5x%6 of %7,%8 %9x%10)")
                                .arg(what, text).arg(shownPart(w).x()).arg(shownPart(w).y()).arg(shownPart(w).width())
                                .arg(shownPart(w).height()).arg(global.x()).arg(global.y()).arg(global.width())
                                .arg(global.height());
        }
    }
    return problems;
}

// The mnemonic letter of text ("&Find" → 'f'), none for none.
QChar mnemonicOf(const QString& text) {
    for (qsizetype i = text.indexOf(QLatin1Char('&')); i >= 0 && i + 1 < text.size();
         i = text.indexOf(QLatin1Char('&'), i + 2))
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
    return QChar();
}

// Letters given to more than one control of window (its menu bar's titles
// among them), and to more than one item of each of its menus.
QStringList repeatedMnemonics(QWidget* window) {
    QStringList problems;
    const auto check = [&problems](const QString& where, const QStringList& texts) {
        QHash<QChar, QString> seen;
        for (const QString& text : texts) {
            const QChar letter = mnemonicOf(text);
            if (letter.isNull())
                continue;
            if (seen.contains(letter))
                problems << QStringLiteral("%1: \"%2\" and \"%3\" share %4").arg(where, seen[letter], text, letter);
            seen.insert(letter, text);
        }
    };
    QStringList texts;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            texts << b->text();
        else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy() != nullptr)
            texts << l->text();
    }
    if (auto* bar = window->findChild<QMenuBar*>()) {
        for (QAction* a : bar->actions())
            texts << a->text();
    }
    check(window->objectName(), texts);
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        QStringList items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                items << a->text();
        check(window->objectName() + QLatin1Char('/') + menu->title(), items);
    }
    return problems;
}

QString sizeAgainstScreen(const QWidget* window) {
    const QRect f = window->frameGeometry();
    const QRect a = window->screen()->availableGeometry();
    return QStringLiteral("%1: frame %2x%3 at %4,%5 on %6x%7").arg(window->objectName()).arg(f.width()).arg(f.height())
        .arg(f.x()).arg(f.y()).arg(a.width()).arg(a.height());
}

}  // namespace

class WindowSupportTest : public MainWindowFixture {
    Q_OBJECT

private slots:
    void windowsFitTheScreen_data();
    void windowsFitTheScreen();
    void onThisScreen();
    void fitOnScreenBoundsAndPlaces();
    void builtInGermanFollowsTheLocale();
    void inGerman();
    void qtButtonsInGerman();
    void inGermanQtButtons();
};

void WindowSupportTest::windowsFitTheScreen_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("points");  // 0: the platform's font
    QTest::addColumn<bool>("styleSheet");
    QTest::newRow("1366x768 96 dpi") << 1366 << 768 << 96 << 0 << false;
    QTest::newRow("1366x768 144 dpi") << 1366 << 768 << 144 << 0 << false;
    QTest::newRow("1366x768 200 dpi") << 1366 << 768 << 200 << 0 << false;
    QTest::newRow("1366x768 96 dpi 20 pt") << 1366 << 768 << 96 << 20 << false;
    QTest::newRow("1366x768 144 dpi 20 pt sheet") << 1366 << 768 << 144 << 20 << true;
    QTest::newRow("1366x768 200 dpi 20 pt") << 1366 << 768 << 200 << 20 << false;
    QTest::newRow("1366x768 200 dpi 20 pt sheet") << 1366 << 768 << 200 << 20 << true;
    QTest::newRow("1920x1080 96 dpi") << 1920 << 1080 << 96 << 0 << false;
    QTest::newRow("1920x1080 144 dpi") << 1920 << 1080 << 144 << 0 << false;
    QTest::newRow("1920x1080 96 dpi 12 pt sheet") << 1920 << 1080 << 96 << 12 << true;
    QTest::newRow("1920x1080 144 dpi 20 pt sheet") << 1920 << 1080 << 144 << 20 << true;
}

void WindowSupportTest::windowsFitTheScreen() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, dpi);
    QFETCH(int, points);
    QFETCH(bool, styleSheet);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QJsonObject screen{{"name", "screen"}, {"x", 0},          {"y", 0},
                             {"width", width},   {"height", height}, {"logicalDpi", dpi},
                             {"logicalBaseDpi", 96}, {"dpr", 1}};
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QVERIFY(writeFile(config, QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson()));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kCaseVariable), QStringLiteral("%1 %2").arg(points).arg(styleSheet ? 1 : 0));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.remove(QStringLiteral("QT_FONT_DPI"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("onThisScreen")});
    QVERIFY(child.waitForFinished(kWaitMs));
    QStringList lines = QString::fromLocal8Bit(child.readAll()).split(QLatin1Char('\n'));
    lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("QWARN")); });
    const QString output = lines.join(QLatin1Char('\n'));
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        qInfo("%s", qPrintable(output));
    QVERIFY(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0);
    // The sizes, for a look at a failing or a passing case alike.
    for (const QString& line : std::as_const(lines))
        if (line.contains(QLatin1String("frame ")) || line.contains(QLatin1String("problem: ")))
            qInfo("%s", qPrintable(line.trimmed()));
}

// Run by windowsFitTheScreen in a program of its own on the case's screen.
void WindowSupportTest::onThisScreen() {
    const QByteArray spec = qgetenv(kCaseVariable);
    if (spec.isEmpty())
        QSKIP("run by windowsFitTheScreen on a screen of its own");
    const QList<QByteArray> parts = spec.split(' ');
    const int points = parts.value(0).toInt();
    const bool styleSheet = parts.value(1) == "1";
    if (points > 0 && styleSheet) {
        qApp->setStyleSheet(QStringLiteral("* { font-size: %1pt; }").arg(points));
    } else if (points > 0) {
        QFont f = QApplication::font();
        f.setPointSize(points);
        QApplication::setFont(f);
    }
    const double pointSize = points > 0 ? points : QApplication::font().pointSizeF();
    initWindowTestCase();
    openFirstStartWindow();
    QStringList problems = problemsOf(window_.get(), pointSize);
    QStringList sizes{sizeAgainstScreen(window_.get())};
    // However its rows wrap, no two controls of the client area overlap
    // (beyond the table's own edges, which touch by a pixel or so).
    const QList<QWidget*> controls = window_->findChild<QWidget*>(QStringLiteral("body"))
                                         ->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const int touching = window_->fontMetrics().height() / 4;
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QRect both = controls[i]->geometry() & controls[j]->geometry();
            if (controls[i]->isVisibleTo(window_.get()) && controls[j]->isVisibleTo(window_.get()) &&
                std::min(both.width(), both.height()) > touching)
                problems << QStringLiteral("%1 and %2 overlap by %3x%4").arg(controls[i]->objectName(),
                                controls[j]->objectName()).arg(both.width()).arg(both.height());
        }
    // Every menu, its submenus among them, opens within the screen's width
    // (a tall one scrolls rather than adding columns).
    for (QMenu* menu : window_->findChildren<QMenu*>()) {
        menu->ensurePolished();
        if (menu->sizeHint().width() > window_->screen()->availableGeometry().width())
            problems << QStringLiteral("menu %1: %2 px wide").arg(menu->title()).arg(menu->sizeHint().width());
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString gone = dir.filePath(QStringLiteral("gone.txt"));
    QVERIFY(writeFile(gone, "a"));
    addTarget(gone);
    QVERIFY(QFile::remove(gone));
    typeSettings(QStringLiteral("a"), QStringLiteral("b"), true, QStringLiteral("99"));
    const auto check = [&](QWidget* w, const char* what) {
        QVERIFY2(w != nullptr, what);
        QVERIFY(QTest::qWaitForWindowExposed(w, kWaitMs));
        // As drawn: once the layouts that new texts asked for have settled.
        (void)QTest::qWaitFor([&] { return problemsOf(w, pointSize).isEmpty(); }, 5000);
        problems << problemsOf(w, pointSize);
        sizes << sizeAgainstScreen(w);
    };
    // The failed file opens the results window.
    QVERIFY(runAndWait());
    QVERIFY(QTest::qWaitFor([this] { return shownResults() != nullptr; }, kWaitMs));
    check(window_->resultsWindow(), "results");
    window_->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
    check(window_->previewWindow(), "preview");
    QVERIFY(QTest::qWaitFor([this] { return !window_->previewWindow()->isPreviewing(); }, kWaitMs));
    window_->previewWindow()->close();
    // A file with matches, reviewed in the preview: the results of the
    // reviewed run with its pane of replaced lines.
    const QString here = dir.filePath(QStringLiteral("here.txt"));
    QVERIFY(writeFile(here, "a line with a match\nand a second\n"));
    addTarget(here);
    window_->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
    PreviewWindow* preview = window_->previewWindow();
    QVERIFY(QTest::qWaitFor([preview] { return !preview->isPreviewing(); }, kWaitMs));
    auto* files = preview->findChild<QAbstractItemView*>(QStringLiteral("previewFiles"));
    QVERIFY(files->model()->rowCount() > 0);
    for (int row = 0; row < files->model()->rowCount(); ++row)
        if (files->model()->index(row, 0).data().toString().contains(QLatin1String("here.txt")))
            files->setCurrentIndex(files->model()->index(row, 0));
    QVERIFY(preview->findChild<QWidget*>(QStringLiteral("previewFilter"))->isVisibleTo(preview));
    // Its labels now name the file and count its changes.
    check(preview, "preview of a file");
    QTest::mouseClick(preview->findChild<QPushButton*>(QStringLiteral("replaceChecked")), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return readAll(here).startsWith("b") && !window_->isRunning(); }, kWaitMs));
    preview->close();
    window_->findChild<QAction*>(QStringLiteral("actionLastRunResults"))->trigger();
    ResultsWindow* results = window_->resultsWindow();
    auto* outcomes = results->findChild<QAbstractItemView*>(QStringLiteral("resultsView"));
    for (int row = 0; row < outcomes->model()->rowCount(); ++row)
        if (outcomes->model()->index(row, 0).data().toString().contains(QLatin1String("here.txt")))
            outcomes->setCurrentIndex(outcomes->model()->index(row, 0));
    QVERIFY(QTest::qWaitFor([results] {
        auto* lines = results->findChild<QWidget*>(QStringLiteral("resultsLines"));
        return lines != nullptr && lines->isVisibleTo(results);
    }, kWaitMs));
    check(results, "results of a reviewed run");
    results->close();
    window_->findChild<QAction*>(QStringLiteral("actionUndoHistory"))->trigger();
    check(window_->undoHistoryWindow(), "undo history");
    window_->undoHistoryWindow()->close();
    window_->findChild<QAction*>(QStringLiteral("actionAddFolder"))->trigger();
    check(window_->findChild<AddFolderDialog*>(), "add folder");
    window_->findChild<AddFolderDialog*>()->close();
    window_->findChild<QAction*>(QStringLiteral("actionRules"))->trigger();
    check(window_->rulesWindow(), "rules");
    window_->rulesWindow()->close();
    window_->findChild<QAction*>(QStringLiteral("actionEditTextsAcrossLines"))->trigger();
    auto* lineTexts = window_->findChild<LineTextsDialog*>();
    check(lineTexts, "texts across lines");
    lineTexts->reject();
    // The presets' dialogs: the name asked for, the question before a delete.
    auto* presets = window_->findChild<PresetMenu*>();
    QVERIFY(presets != nullptr);
    presets->askToSave();
    check(window_->findChild<QInputDialog*>(QStringLiteral("presetNameDialog")), "preset name");
    window_->findChild<QInputDialog*>(QStringLiteral("presetNameDialog"))->reject();
    presets->askToDelete(QStringLiteral("a preset"));
    check(window_->findChild<QMessageBox*>(QStringLiteral("presetDeleteQuestion")), "preset delete");
    window_->findChild<QMessageBox*>(QStringLiteral("presetDeleteQuestion"))->reject();
    QVERIFY(QTest::qWaitFor([this] { return window_->findChild<QMessageBox*>() == nullptr; }, kWaitMs));

    // The preferences are modal: looked at from inside their own event loop.
    bool preferencesSeen = false;
    QTimer::singleShot(0, this, [&] {
        QWidget* dialog = nullptr;
        if (QTest::qWaitFor([&dialog] { return (dialog = QApplication::activeModalWidget()) != nullptr; }, kWaitMs) &&
            QTest::qWaitForWindowExposed(dialog, kWaitMs)) {
            preferencesSeen = true;
            problems << problemsOf(dialog, pointSize);
            sizes << sizeAgainstScreen(dialog);
            static_cast<QDialog*>(dialog)->reject();
        }
    });
    window_->findChild<QAction*>(QStringLiteral("actionPreferences"))->trigger();
    QVERIFY(preferencesSeen);

    // The About box is modal: looked at from inside its own event loop.
    bool seen = false;
    QTimer::singleShot(0, this, [&] {
        QWidget* box = nullptr;
        if (QTest::qWaitFor([&box] { return (box = QApplication::activeModalWidget()) != nullptr; }, kWaitMs) &&
            QTest::qWaitForWindowExposed(box, kWaitMs)) {
            seen = true;
            // The real addresses, each whole (problemsOf checks every word).
            const QString text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            if (!text.contains(QLatin1String("https://tressel.org/")) ||
                !text.contains(QLatin1String("maintainers@tressel.org")))
                problems << QStringLiteral("AboutBox: addresses missing from \"%1\"").arg(text);
            problems << problemsOf(box, pointSize);
            sizes << sizeAgainstScreen(box);
            static_cast<QDialog*>(box)->accept();
        }
    });
    child<QPushButton>("Command3")->click();
    QVERIFY(seen);
    for (const QString& s : sizes)
        qInfo("%s", qPrintable(s));
    for (const QString& p : std::as_const(problems))
        qInfo("problem: %s", qPrintable(p));
    QVERIFY2(problems.isEmpty(), "see the problems above");
    closeWindow();
}

// A window larger than the room is cut to it and moved inside, frame and all.
void WindowSupportTest::fitOnScreenBoundsAndPlaces() {
    QWidget w;
    w.setObjectName(QStringLiteral("plain"));
    const QRect avail = w.screen()->availableGeometry();
    fitOnScreen(&w, avail.size() * 2, avail.bottomRight());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w, kWaitMs));
    QTRY_VERIFY2(avail.contains(w.frameGeometry()), qPrintable(sizeAgainstScreen(&w)));
    QVERIFY(w.width() < avail.width() && w.height() < avail.height());

    // One that fits keeps its size and the place asked for.
    QWidget small;
    fitOnScreen(&small, QSize(200, 100), avail.topLeft() + QPoint(30, 40));
    small.show();
    QVERIFY(QTest::qWaitForWindowExposed(&small, kWaitMs));
    QCOMPARE(small.size(), QSize(200, 100));
    QCOMPARE(small.frameGeometry().topLeft(), avail.topLeft() + QPoint(30, 40));
}

// Runs function of this program again with a German locale and no
// translation of ours installed; what it printed.
QString runInGerman(const char* function, bool* passed) {
    QTemporaryDir empty;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TRESSEL_GERMAN_CASE"), QStringLiteral("1"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), empty.path());
    env.insert(QStringLiteral("XDG_DATA_DIRS"), empty.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(function)});
    const bool finished = empty.isValid() && child.waitForFinished(kWaitMs);
    const QString output = QString::fromLocal8Bit(child.readAll());
    *passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
              !output.contains(QLatin1String("SKIP"));
    return output;
}

// With a German locale and no translation installed, the windows speak the
// German built into the program; a text it does not translate stays English.
void WindowSupportTest::builtInGermanFollowsTheLocale() {
    bool passed = false;
    const QString output = runInGerman("inGerman", &passed);
    QVERIFY2(passed, qPrintable(output));
}

// Qt's own buttons (a message box's Cancel, Yes, No) speak German beside
// ours where Qt's German is installed.
void WindowSupportTest::qtButtonsInGerman() {
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm")))
        QSKIP("Qt's German (qtbase_de.qm) is not installed");
    bool passed = false;
    const QString output = runInGerman("inGermanQtButtons", &passed);
    QVERIFY2(passed, qPrintable(output));
}

// Run by qtButtonsInGerman in a program of its own.
void WindowSupportTest::inGermanQtButtons() {
    if (qgetenv("TRESSEL_GERMAN_CASE").isEmpty())
        QSKIP("run by qtButtonsInGerman with a German locale");
    initWindowTestCase();
    openFirstStartWindow();
    // Ours beside Qt's.
    QCOMPARE(child<QPushButton>("Command1")->text(), QStringLiteral("Suchen und erset&zen"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Tressel"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Abbrechen"));
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
    QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nein"));
    closeWindow();
}

// Run by builtInGermanFollowsTheLocale in a program of its own.
void WindowSupportTest::inGerman() {
    if (qgetenv("TRESSEL_GERMAN_CASE").isEmpty())
        QSKIP("run by builtInGermanFollowsTheLocale with a German locale");
    QCOMPARE(QLocale::system().language(), QLocale::German);
    initWindowTestCase();
    openFirstStartWindow();
    QCOMPARE(child<QPushButton>("Command1")->text(), QStringLiteral("Suchen und erset&zen"));
    QCOMPARE(child<QCheckBox>("Check1")->text(), QStringLiteral("&Groß/klein beachten"));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Tressel"));
    // Plural forms come from the German too.
    addTarget(QStringLiteral("/etc/hostname"));
    QVERIFY(child<QLabel>("Label3")->text().contains(QStringLiteral("Datei")));
    // Every window and menu in German: each Alt+letter names one thing.
    QStringList problems = repeatedMnemonics(window_.get());
    typeSettings(QStringLiteral("a"), QStringLiteral("b"), true, QStringLiteral("99"));
    window_->findChild<QAction*>(QStringLiteral("actionRules"))->trigger();
    QCOMPARE(window_->rulesWindow()->windowTitle(), QStringLiteral("Regeln – Tressel"));
    window_->findChild<QAction*>(QStringLiteral("actionEditTextsAcrossLines"))->trigger();
    window_->findChild<QAction*>(QStringLiteral("actionPreview"))->trigger();
    QVERIFY(QTest::qWaitFor([this] { return !window_->previewWindow()->isPreviewing(); }, kWaitMs));
    window_->findChild<QAction*>(QStringLiteral("actionUndoHistory"))->trigger();
    window_->findChild<QAction*>(QStringLiteral("actionAddFolder"))->trigger();
    for (QWidget* w : {static_cast<QWidget*>(window_->rulesWindow()), static_cast<QWidget*>(window_->findChild<LineTextsDialog*>()),
                       static_cast<QWidget*>(window_->previewWindow()), static_cast<QWidget*>(window_->undoHistoryWindow()),
                       static_cast<QWidget*>(window_->findChild<AddFolderDialog*>())}) {
        QVERIFY(w != nullptr);
        problems << repeatedMnemonics(w);
    }
    PreferencesDialog preferences;
    problems << repeatedMnemonics(&preferences);
    for (const QString& p : std::as_const(problems))
        qInfo("problem: %s", qPrintable(p));
    QVERIFY2(problems.isEmpty(), "see the problems above");
    closeWindow();
}

QTEST_MAIN(WindowSupportTest)
#include "window_support_test.moc"
