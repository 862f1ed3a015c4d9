// SPDX-License-Identifier: Apache-2.0
#include "splash_window.h"
#include "command_line.h"
#include "startup.h"
#include "target_list.h"
#include "tressel/version.h"
#include "window_test_support.h"

#include <QApplication>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace std::chrono_literals;
using tressel::SplashWindow;

namespace {

// Searches hidden top-level windows as well as visible ones, so a window can be found before it is
// first shown. A null result means that no window of that name exists, which one test relies on to
// prove that the splash is gone.
QWidget* topLevel(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(objectName))
            return w;
    return nullptr;
}

// Compares each colour channel on its own and ignores alpha. The limit is inclusive: with a
// tolerance of 6, red values 100 and 106 match, while 100 and 107 do not.
bool closeTo(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Notes, on the main window's first Show event, what the splash window was doing.
class ShowWatch : public QObject {
public:
    // Keeps a reference to the caller's signal spy, not a copy, so the spy must be declared before
    // this object and outlive it.
    ShowWatch(QWidget* main, SplashWindow* splash, const QSignalSpy& presented)
        : splash_(splash), presented_(presented)
    {
        main->installEventFilter(this);
    }

    int shows = 0;
    // Starts as true, the failing value, so a Show event that never arrives cannot pass for a
    // hidden splash.
    bool splashVisibleAtShow = true;
    qsizetype presentedAtShow = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The left operand guards the increment, so shows counts Show events alone. The snapshot
        // is taken at the first one only; later ones raise the count, which lets a test detect a
        // window shown twice.
        if (event->type() == QEvent::Show && ++shows == 1) {
            splashVisibleAtShow = splash_ && splash_->isVisible();
            presentedAtShow = presented_.count();
        }
        // The base class returns false, so the event still reaches the window and watching does
        // not change its behaviour.
        return QObject::eventFilter(watched, event);
    }

private:
    // Turns null when the splash is deleted, which the filter then reads as not visible.
    QPointer<SplashWindow> splash_;
    const QSignalSpy& presented_;
};

// What a modal box showed before it was closed with its OK button.
struct BoxSeen {
    // Stays false when no modal widget was caught, so callers check it before they trust the other
    // fields.
    bool found = false;
    bool isMessageBox = false;
    bool modal = false;
    QString title;
    QString text;
    QString informativeText;
    int buttons = 0;
    QMessageBox::StandardButtons standard;
};

// Runs act, which is expected to open a modal box, and closes that box from the event loop
// (polling, so nothing here can wait on a box that never opens or never closes).
BoxSeen runAndCloseModalBox(const std::function<void()>& act)
{
    // The timer can fire only while act runs an event loop, as a blocking modal box does. If act
    // opens a box and returns without running a loop, the poll is stopped first and found stays
    // false.
    BoxSeen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // No box is up yet, so the timer keeps running and looks again 10 ms later.
        if (!modal)
            return;
        // Stopped before the box is touched, so that events handled during the click cannot run
        // this lambda a second time.
        poll.stop();
        seen.found = true;
        seen.modal = modal->isModal();
        seen.title = modal->windowTitle();
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Another kind of modal window is closed too, because act could otherwise stay blocked.
        // isMessageBox stays false and tells the caller.
        if (!box) {
            modal->close();
            return;
        }
        seen.isMessageBox = true;
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.buttons = int(box->buttons().size());
        seen.standard = box->standardButtons();
        // button() gives null when the box has no OK button; reject() then ends the box so that
        // act can still return.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    });
    poll.start();
    act();
    poll.stop();
    return seen;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase before the
// rest. A slot whose name ends in _data is not a test but supplies the rows for the slot it is
// named after.
class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void artIsStoredWithFewColours();
    void splashWindowIsFramelessFixedAndPlaced();
    void splashShowsThePicture();
    void mainWindowAppearsOnlyAfterSplashAndDelay();
    void aboutShowsTheSameBoxAndChangesNothing();
    void closingTheMainWindowEndsTheEventLoop();
    void commandLinePathsAreFullPaths_data();
    void commandLinePathsAreFullPaths();
    void commandLineFilesAndFoldersReachTheList();

private:
    std::unique_ptr<TemporarySettings> settings_;
    // The directory is removed together with the test object, so it stays valid for the whole run.
    QTemporaryDir state_;
};

void StartupTest::initTestCase()
{
    // The main window's undo journal and settings stay out of the user's home.
    settings_ = std::make_unique<TemporarySettings>();
    QVERIFY(state_.isValid());
    // Has to be set before the first Startup is built, since the variable applies to the whole
    // process from here on.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
}

void StartupTest::artIsStoredWithFewColours()
{
    const struct {
        const char* path;
        QSize size;
        int maxColours;
    } cases[] = {
        {":/images/splash.png", {290, 332}, 256},
        {":/images/tressel-32.png", {32, 32}, 16},
        {":/images/tressel-16.png", {16, 16}, 16},
    };
    for (const auto& c : cases) {
        const QImage image(QString::fromLatin1(c.path));
        QVERIFY2(!image.isNull(), c.path);
        QCOMPARE(image.size(), c.size);
        // Checked ahead of the colour counts because colorCount() is the length of the colour
        // table, and an image that is not indexed has none and reports 0.
        QCOMPARE(image.format(), QImage::Format_Indexed8);
        QVERIFY2(image.colorCount() <= c.maxColours, c.path);
        QVERIFY2(image.colorCount() >= 4, c.path);  // a picture, not a blank
    }
}

void StartupTest::splashWindowIsFramelessFixedAndPlaced()
{
    SplashWindow splash;
    QCOMPARE(splash.objectName(), QStringLiteral("Firstfrm"));
    QVERIFY(splash.isWindow());
    QCOMPARE(splash.windowType(), Qt::SplashScreen);
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(splash.findChildren<QWidget*>().isEmpty());  // no controls

    const QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // A twip is 1/1440 inch, so at 96 dpi the value is divided by 15: 4395 by 5040 twips gives 293
    // by 336 pixels, and the position 2445, 1485 gives 163, 99. Each axis uses its own dpi.
    const auto px = [](int twips, qreal dpi) { return qRound(twips * dpi / 1440.0); };
    const qreal dpiX = screen->logicalDotsPerInchX();
    const qreal dpiY = screen->logicalDotsPerInchY();
    const QSize client(px(4395, dpiX), px(5040, dpiY));
    QCOMPARE(splash.size(), client);
    // Equal minimum and maximum sizes are what make the window fixed.
    QCOMPARE(splash.minimumSize(), client);
    QCOMPARE(splash.maximumSize(), client);

    // The position counts from the corner of the full screen, but the check below uses the
    // available area, which leaves out panels and docks. When the window does not fit there, only
    // the placement checks are skipped; the flag and size checks have already run.
    const QPoint wanted = screen->geometry().topLeft() + QPoint(px(2445, dpiX), px(1485, dpiY));
    if (!screen->availableGeometry().contains(QRect(wanted, client)))
        QSKIP("the test screen is too small for the window's usual place");
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash, kWaitMs));
    QCOMPARE(splash.geometry(), QRect(wanted, client));
    // The frame equals the client area only when the window system adds no border or title bar.
    QCOMPARE(splash.frameGeometry(), splash.geometry());
}

void StartupTest::splashShowsThePicture()
{
    SplashWindow splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash, kWaitMs));

    // Both images are brought to RGB32 so that their pixels compare directly. The expected one
    // takes its size from the shot, because the face differs from the 290 by 332 picture: at 96
    // dpi it is 293 by 336.
    const QImage shot = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage picture(QStringLiteral(":/images/splash.png"));
    QVERIFY(!picture.isNull());
    // The picture fills the whole face, scaled to it when the screen's DPI asks for that.
    const QImage expected =
        picture.scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);

    // Samples the centre of each cell in a 9 by 9 grid, 81 points in all. For a width of 293 the
    // first column is 293 * 1 / 18 = 16 and the last 293 * 17 / 18 = 276, so a sample never falls
    // outside the image.
    constexpr int kSteps = 9;
    int mismatches = 0;
    QList<QRgb> seen;
    for (int i = 0; i < kSteps; ++i) {
        for (int j = 0; j < kSteps; ++j) {
            const QPoint p(shot.width() * (2 * i + 1) / (2 * kSteps),
                           shot.height() * (2 * j + 1) / (2 * kSteps));
            const QRgb want = expected.pixel(p);
            // Mismatches are counted instead of ending the test, so the log names each bad point
            // before the comparison with 0 fails.
            if (!closeTo(shot.pixel(p), want, 6)) {
                ++mismatches;
                qWarning("pixel %d,%d: shown %08x, picture %08x", p.x(), p.y(), shot.pixel(p),
                         want);
            }
            // Collects the colours of the expected picture, not of the screen shot. Matching a
            // flat picture would prove little, hence the minimum of ten different colours below.
            if (!seen.contains(want))
                seen.append(want);
        }
    }
    QCOMPARE(mismatches, 0);
    QVERIFY(seen.size() >= 10);  // the samples cover the picture, not one flat colour
    // The corners too: nothing of the window's own background shows at the edges.
    for (const QPoint p : {QPoint(0, 0), QPoint(shot.width() - 1, shot.height() - 1)})
        QVERIFY(closeTo(shot.pixel(p), expected.pixel(p), 6));
}

void StartupTest::mainWindowAppearsOnlyAfterSplashAndDelay()
{
    constexpr auto kDelay = 300ms;
    tressel::Startup startup(kDelay);

    const QList<QSize> iconSizes = QApplication::windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(16, 16)));
    QVERIFY(iconSizes.contains(QSize(32, 32)));

    QWidget* main = topLevel("findRfrm");
    // A guarded pointer, because the splash is deleted while this test still uses it.
    QPointer<SplashWindow> splash = qobject_cast<SplashWindow*>(topLevel("Firstfrm"));
    QVERIFY(main);
    QVERIFY(splash);
    QCOMPARE(startup.mainWindow(), main);
    QVERIFY(!main->isVisible());
    QVERIFY(!splash->isVisible());  // nothing is shown before start()
    // The splash stands centred where the main window then opens.
    const QPoint offset = splash->geometry().center() - main->frameGeometry().center();
    // Integer centres round, so a distance of up to 2 pixels, both axes added together, still
    // counts as centred.
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));

    // Both spies and the watch must be in place before start(), or a signal or Show event sent
    // early would be missed.
    QSignalSpy presented(splash.data(), &SplashWindow::presented);
    QSignalSpy mainShown(&startup, &tressel::Startup::mainWindowShown);
    ShowWatch watch(main, splash, presented);
    QElapsedTimer clock;
    clock.start();
    startup.start();
    startup.start();  // a second call changes nothing
    QVERIFY(splash->isVisible());
    QVERIFY(!main->isVisible());

    // Painting and activating the splash again must not start the wait over or twice.
    QVERIFY(QTest::qWaitFor([&] { return !presented.isEmpty(); }, kWaitMs));
    if (splash) {
        splash->repaint();
        splash->activateWindow();
    }
    QVERIFY(!main->isVisible());

    QVERIFY(QTest::qWaitFor([&] { return main->isVisible(); }, kWaitMs));
    // The clock starts before start(), so it also covers the time the splash needs to appear and
    // can only read longer than the delay. The limit is 300 * 9 / 10 = 270 ms, since Qt's coarse
    // timers may fire up to 5% early.
    QVERIFY(clock.elapsed() >= std::chrono::milliseconds(kDelay).count() * 9 / 10);
    QCOMPARE(watch.shows, 1);
    QVERIFY(!watch.splashVisibleAtShow);
    QCOMPARE(watch.presentedAtShow, 1);
    QCOMPARE(presented.count(), 1);
    QCOMPARE(mainShown.count(), 1);

    // The splash is gone for good, so it cannot keep the program alive.
    QVERIFY(splash.isNull());
    QVERIFY(!startup.splash());
    QVERIFY(!topLevel("Firstfrm"));

    // Activation comes from the window system some time after the window is visible, so it is
    // waited for before the focus is read.
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == main; }, kWaitMs));
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Text1"));

    // A delay started again by now would fire before this marker, which is
    // armed for twice as long: timers fire in the order of their deadlines.
    bool markerFired = false;
    QTimer::singleShot(2 * kDelay, [&markerFired] { markerFired = true; });
    QVERIFY(QTest::qWaitFor([&] { return markerFired; }, kWaitMs));
    QCOMPARE(watch.shows, 1);
    QCOMPARE(mainShown.count(), 1);
}

void StartupTest::aboutShowsTheSameBoxAndChangesNothing()
{
    tressel::Startup startup(0ms);
    startup.start();
    QWidget* main = startup.mainWindow();
    QVERIFY(main);
    QVERIFY(QTest::qWaitFor([&] { return main->isVisible(); }, kWaitMs));

    auto* text1 = main->findChild<QLineEdit*>(QStringLiteral("Text1"));
    auto* text2 = main->findChild<QLineEdit*>(QStringLiteral("Text2"));
    auto* text7 = main->findChild<QLineEdit*>(QStringLiteral("Text7"));
    auto* text8 = main->findChild<QLineEdit*>(QStringLiteral("Text8"));
    auto* check1 = main->findChild<QCheckBox*>(QStringLiteral("Check1"));
    auto* list1 = main->findChild<TargetList*>(QStringLiteral("List1"));
    auto* about = main->findChild<QPushButton*>(QStringLiteral("Command3"));
    QVERIFY(text1 && text2 && text7 && text8 && check1 && list1 && about);

    QTest::keyClicks(text1, QStringLiteral("needle"));
    QTest::keyClicks(text2, QStringLiteral("thread"));
    // Selecting first makes the typed digit replace what the field holds; otherwise it would be
    // added to that text and the comparison with "5" would fail.
    text7->selectAll();
    QTest::keyClicks(text7, QStringLiteral("5"));
    QTest::mouseClick(check1, Qt::LeftButton);
    QCOMPARE(list1->addPath("/tmp/tressel-startup-test.txt"), TargetList::AddResult::Added);

    // Reads the live widgets at each call, so the same lambda gives the state before the box opens
    // and after each closing.
    const auto fields = [&] {
        return QStringList{text1->text(), text2->text(), text7->text(), text8->text(),
                           check1->isChecked() ? "checked" : "unchecked",
                           QString::number(list1->count()), list1->model()->index(0, 0).data().toString()};
    };
    const QStringList before = fields();
    // Only the first five entries have fixed values here. The list's count and first row are
    // checked solely for staying the same.
    QCOMPARE(before.mid(0, 5),
             (QStringList{"needle", "thread", "5", "", "unchecked"}));

    const QString credit = QStringLiteral(
        "Tressel, \u00A9 1996 the Tressel authors, https://tressel.org/\n"
        "Contact: maintainers@tressel.org");
    // Repeating the round shows that closing the box leaves nothing behind that alters the next
    // one.
    for (int round = 0; round < 3; ++round) {
        const BoxSeen seen = runAndCloseModalBox([&] { QTest::mouseClick(about, Qt::LeftButton); });
        QVERIFY(seen.found);
        QVERIFY(seen.isMessageBox);
        QVERIFY(seen.modal);
        QCOMPARE(seen.title, QStringLiteral("Tressel"));
        QCOMPARE(seen.text, credit);
        // The version macro is joined to its neighbours at compile time, so it must be a string
        // literal. Taking it from the header keeps this check right when the version changes.
        QCOMPARE(seen.informativeText, QStringLiteral("Version " TRESSEL_VERSION
                                                      ". Licensed under the Apache License, Version 2.0.\n"
                                                      "Report bugs at https://tressel.org/issues"));
        QCOMPARE(seen.buttons, 1);
        QCOMPARE(seen.standard, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(QTest::qWaitFor([] { return !QApplication::activeModalWidget(); }, kWaitMs));
        QCOMPARE(fields(), before);
        QVERIFY(main->isVisible());
    }
}

void StartupTest::closingTheMainWindowEndsTheEventLoop()
{
    tressel::Startup startup(50ms);
    // Closing is put off by 50 ms so that it happens from the event loop, after the signal's
    // handlers have returned. The window is the timer's context object, so the call is dropped if
    // the window is destroyed first.
    connect(&startup, &tressel::Startup::mainWindowShown, &startup, [&] {
        QTimer::singleShot(50, startup.mainWindow(), &QWidget::close);
    });
    // Turns a loop that would never end into a failure: the guard exits with 1 and the comparison
    // with 0 below fails.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(kWaitMs);

    startup.start();
    // As the program's own main() does: the loop must end once the main window is closed.
    QCOMPARE(QApplication::exec(), 0);
    guard.stop();
    QVERIFY(!startup.splash());
    QVERIFY(!startup.mainWindow()->isVisible());
}

void StartupTest::commandLinePathsAreFullPaths_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<QByteArray>("currentDir");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<QStringList>("refused");
    // Values are streamed in the order of the columns above: arguments, current directory,
    // expected paths, refusals.
    QTest::newRow("none") << QByteArrayList{} << QByteArray("/home/u") << QByteArrayList{} << QStringList{};
    QTest::newRow("relative and full")
        << QByteArrayList{"a.txt", "/etc/x", "sub/b"} << QByteArray("/home/u")
        << QByteArrayList{"/home/u/a.txt", "/etc/x", "/home/u/sub/b"} << QStringList{};
    QTest::newRow("current dir is the root")
        << QByteArrayList{"a"} << QByteArray("/") << QByteArrayList{"/a"} << QStringList{};
    // The byte E9 followed by a dot is not valid UTF-8, so a path that passed through a UTF-8
    // string would not come back the same. That is why paths are byte arrays here.
    QTest::newRow("bytes kept exactly")
        << QByteArrayList{"caf\xe9.txt", "new\nline"} << QByteArray("/d")
        << QByteArrayList{"/d/caf\xe9.txt", "/d/new\nline"} << QStringList{};
    QTest::newRow("an option left is refused; '-' is a name")
        << QByteArrayList{"--bogus", "a", "-"} << QByteArray("/d") << QByteArrayList{"/d/a", "/d/-"}
        << QStringList{QStringLiteral("--bogus: unknown option")};
    // Only the first -- ends the options and is dropped; the second is an ordinary name and
    // becomes /d/--.
    QTest::newRow("names after --")
        << QByteArrayList{"--", "-x", "--"} << QByteArray("/d") << QByteArrayList{"/d/-x", "/d/--"}
        << QStringList{};
    QTest::newRow("no current dir: relative names stay relative")
        << QByteArrayList{"a", "/b"} << QByteArray() << QByteArrayList{"a", "/b"} << QStringList{};
}

void StartupTest::commandLinePathsAreFullPaths()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(QByteArray, currentDir);
    QFETCH(QByteArrayList, expected);
    QFETCH(QStringList, refused);
    // The first element stands for the program name, which must not turn up among the paths: the
    // row "none" expects an empty list.
    std::vector<QByteArray> storage{"tressel"};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // These pointers lead into the buffers owned by storage, so storage must be complete before
    // the loop and stay unchanged until the call returns.
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    const tressel::CommandLinePaths got =
        tressel::commandLinePaths(static_cast<int>(argv.size()), argv.data(), currentDir);
    QCOMPARE(QByteArrayList(got.paths.begin(), got.paths.end()), expected);
    QCOMPARE(got.refused, refused);
}

void StartupTest::commandLineFilesAndFoldersReachTheList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray root = QFile::encodeName(dir.path());
    // Reports failure when the file cannot be opened or when fewer than the 4 bytes of "text" are
    // accepted.
    const auto make = [&](const QByteArray& name) {
        QFile f(QFile::decodeName(root + '/' + name));
        return f.open(QIODevice::WriteOnly) && f.write("text") == 4;
    };
    // Creates both folder levels, which must exist before the files inside them can be opened for
    // writing.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder/sub")));
    QVERIFY(make("one.txt") && make("folder/a.txt") && make("folder/sub/b.txt"));

    tressel::Startup startup(10ms);
    startup.start({{root + "/one.txt", root + "/folder", root + "/missing.txt"},
                   {QStringLiteral("--bogus: unknown option")}});
    auto* list1 = startup.mainWindow()->findChild<TargetList*>(QStringLiteral("List1"));
    QVERIFY(list1);
    // Three entries are expected: one.txt, plus a.txt and sub/b.txt found inside the folder. The
    // missing file adds none. The count is polled, so the list may fill after start() has
    // returned.
    QTRY_COMPARE_WITH_TIMEOUT(list1->count(), 3, 15000);
    const std::vector<std::string> paths = list1->paths();
    QCOMPARE(paths.front(), (root + "/one.txt").toStdString());
    // Only presence is checked, so the order of the files found within the folder is left open.
    QVERIFY(std::find(paths.begin(), paths.end(), (root + "/folder/sub/b.txt").toStdString()) != paths.end());
    // The missing name is refused by name, as for a drop, after the option.
    QMessageBox* refused = nullptr;
    // The condition, with its assignment, runs again at each poll, so refused ends up holding the
    // box last found. The null test comes first and keeps text() from being called before a box
    // exists.
    QTRY_VERIFY_WITH_TIMEOUT((refused = startup.mainWindow()->findChild<QMessageBox*>()) != nullptr &&
                                 refused->text().contains(QStringLiteral("missing.txt")),
                             15000);
    QVERIFY2(refused->text().indexOf(QStringLiteral("--bogus: unknown option")) <
                 refused->text().indexOf(QStringLiteral("missing.txt")),
             qPrintable(refused->text()));
    refused->close();
}

// Supplies a main() that creates the QApplication these widget tests need. The moc include after
// it is required because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(StartupTest)
#include "startup_test.moc"
