// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "command_line.h"

#include <chrono>

class QWidget;

namespace tressel {

class SplashWindow;

// The program's start-up: the splash window first, then the main window.
//
// Construction sets the application's icon and creates both windows hidden. start() shows
// the splash window. The first time the splash is activated or painted (or kPresentTimeout
// after start(), should neither happen), a single-shot timer
// of the given delay starts; when it fires, the splash is hidden, the main window is shown,
// raised and activated, and the splash is deleted, so that closing the main window leaves
// no window behind and the application quits. The main window is never shown before that.
// Destroying the object destroys whichever of the two windows still exists.
class Startup : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSplashDelay{1000};
    // How long start() waits for the splash to be presented before going on regardless.
    static constexpr std::chrono::milliseconds kPresentTimeout{5000};

    explicit Startup(std::chrono::milliseconds delay = kSplashDelay, QObject* parent = nullptr);
    ~Startup() override;

    // Shows the splash window. Calls after the first do nothing. The files
    // and folders of the command line are added to the main window's target
    // list as a drop there is, once it is shown; what was refused is listed
    // with the names that cannot be added.
    void start(CommandLinePaths given = {});

    // The splash window until it is deleted, then null.
    SplashWindow* splash() const;
    // The main window ("findRfrm"); null only if something else deleted it.
    QWidget* mainWindow() const;

signals:
    // Emitted once, right after the main window has been shown.
    void mainWindowShown();

private:
    void onSplashPresented();
    void showMainWindow();

    QPointer<SplashWindow> splash_;
    QPointer<QWidget> main_;
    QTimer delay_;
    CommandLinePaths given_;
    bool started_ = false;
    bool waiting_ = false;
};

}  // namespace tressel
