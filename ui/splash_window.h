// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QPixmap>
#include <QWidget>

class QEvent;
class QPaintEvent;

namespace tressel {

// The picture window shown while the program starts (object name "Firstfrm").
//
// It has no border, no caption bar and no task-bar entry, cannot be resized and holds no
// controls. Its client area is 4395 x 5040 twips, placed 2445, 1485 twips from the top-left
// of the primary screen (twips become pixels through that screen's logical DPI, 1440 to the
// inch), moved only as far as it takes to keep it whole on a small screen. Its whole face is
// the picture ":/images/splash.png", scaled smoothly to the client area where the DPI makes
// the two differ; the window repaints it by itself whenever the system asks.
class SplashWindow : public QWidget {
    Q_OBJECT

public:
    explicit SplashWindow(QWidget* parent = nullptr);

    // Moves the window so that its centre is area's centre, as far as the
    // available room of the screen there allows.
    void centreOn(const QRect& area);

signals:
    // Emitted once in the window's life: the first time it is activated or painted,
    // whichever comes first (some platforms never activate a splash window).
    void presented();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void markPresented();

    QPixmap picture_;  // as stored in the resources
    QPixmap scaled_;   // picture_ at the window's size in device pixels, made on first paint
    bool presented_ = false;
};

}  // namespace tressel
