// SPDX-License-Identifier: Apache-2.0
#include "startup.h"

#include "find_replace_window.h"
#include "splash_window.h"

#include <QApplication>
#include <QIcon>

#include <utility>

namespace tressel {

Startup::Startup(std::chrono::milliseconds delay, QObject* parent) : QObject(parent)
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/images/tressel-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/images/tressel-32.png"), QSize(32, 32));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("tressel"));
    QGuiApplication::setQuitOnLastWindowClosed(true);

    splash_ = new SplashWindow;
    main_ = new FindReplaceWindow;
    // The splash stands where the main window then opens.
    splash_->centreOn(main_->frameGeometry());

    delay_.setSingleShot(true);
    delay_.setInterval(delay);
    connect(&delay_, &QTimer::timeout, this, &Startup::showMainWindow);
    connect(splash_, &SplashWindow::presented, this, &Startup::onSplashPresented);
}

Startup::~Startup()
{
    delete splash_;
    delete main_;
}

void Startup::start(CommandLinePaths given)
{
    if (started_)
        return;
    started_ = true;
    given_ = std::move(given);
    splash_->show();
    // A platform that never paints or activates the splash must not keep the program waiting.
    QTimer::singleShot(kPresentTimeout, this, &Startup::onSplashPresented);
}

SplashWindow* Startup::splash() const { return splash_; }

QWidget* Startup::mainWindow() const { return main_; }

void Startup::onSplashPresented()
{
    if (waiting_)
        return;
    waiting_ = true;
    delay_.start();
}

void Startup::showMainWindow()
{
    if (splash_)
        splash_->hide();
    if (main_) {
        main_->show();
        main_->raise();
        main_->activateWindow();
    }
    // Deleted only once the main window is up, so that no moment passes without a window.
    delete splash_;
    if (auto* window = qobject_cast<FindReplaceWindow*>(main_.data());
        window && (!given_.paths.empty() || !given_.refused.isEmpty()))
        window->openPaths(std::exchange(given_.paths, {}), std::exchange(given_.refused, {}));
    emit mainWindowShown();
}

}  // namespace tressel
