// SPDX-License-Identifier: Apache-2.0
#include "splash_window.h"

#include "twips.h"
#include "window_support.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace tressel {

namespace {

// Puts up a fixed-size picture and tells the rest of the program once that it has appeared. The
// constructor turns twips into pixels for the primary screen and keeps the window inside the
// available area; centreOn() can replace that position under the same limits. Painting goes
// through a cached copy scaled to device pixels. Painting while visible and activation both lead
// to markPresented(), whose flag lets the signal out once.
constexpr int kLeftTwips = 2445;
constexpr int kTopTwips = 1485;
constexpr int kWidthTwips = 4395;
constexpr int kHeightTwips = 5040;

}  // namespace

SplashWindow::SplashWindow(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      picture_(QStringLiteral(":/images/splash.png"))
{
    prepareWindowSupport();
    setObjectName(QStringLiteral("Firstfrm"));
    setWindowTitle(tr("Tressel"));  // never shown; names the window to the system
    // Qt no longer clears the background, so paintEvent() has to cover the area itself, even
    // without a picture.
    setAttribute(Qt::WA_OpaquePaintEvent);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const TwipsMetrics twips = TwipsMetrics::forScreen(screen);
    const QSize client = twips.size(kWidthTwips, kHeightTwips);
    setFixedSize(client);

    QPoint pos(twips.x(kLeftTwips), twips.y(kTopTwips));
    if (screen) {
        // On a screen too small for the usual place, the whole picture still shows.
        const QRect avail = screen->availableGeometry();
        pos += screen->geometry().topLeft();
        // right() is the last pixel inside, hence the + 1: 4395 twips at 96 DPI are 293 pixels, so
        // a 1920-pixel area allows x up to 1627. The outer max() wins when the window is wider
        // than the area.
        pos.setX(std::max(avail.left(), std::min(pos.x(), avail.right() + 1 - client.width())));
        pos.setY(std::max(avail.top(), std::min(pos.y(), avail.bottom() + 1 - client.height())));
    }
    move(pos);
}

void SplashWindow::centreOn(const QRect& area)
{
    QPoint pos = area.center() - rect().center();
    // With no screen at that point the position stays unclamped.
    if (const QScreen* screen = QGuiApplication::screenAt(area.center())) {
        const QRect avail = screen->availableGeometry();
        pos.setX(std::max(avail.left(), std::min(pos.x(), avail.right() + 1 - width())));
        pos.setY(std::max(avail.top(), std::min(pos.y(), avail.bottom() + 1 - height())));
    }
    move(pos);
}

void SplashWindow::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.fillRect(event->rect(), palette().window());
    } else {
        const qreal ratio = devicePixelRatioF();
        const QSize device = (QSizeF(size()) * ratio).toSize();
        // The ratio can change with the screen; 293 x 336 at 1.5 needs 440 x 504 device pixels.
        if (scaled_.size() != device || !qFuzzyCompare(scaled_.devicePixelRatio(), ratio)) {
            scaled_ = picture_.size() == device
                          ? picture_
                          : picture_.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_.setDevicePixelRatio(ratio);
        }
        painter.drawPixmap(0, 0, scaled_);
    }
    painter.end();
    // grab() and render() paint a hidden window too; only a visible one counts as presented.
    if (isVisible())
        markPresented();
}

void SplashWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        markPresented();
}

void SplashWindow::markPresented()
{
    if (presented_)
        return;
    // Set before the signal, so that a slot causing another paint cannot emit it again.
    presented_ = true;
    emit presented();
}

}  // namespace tressel
