// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QRect>
#include <QSize>
#include <span>

class QScreen;

// Converts twips (1/1440 inch) to device-independent pixels through a
// screen's logical DPI, times a layout scale factor (1 = the size the layout
// was drawn for); the factor is one for both directions unless a vertical
// one is given apart.
class TwipsMetrics {
public:
    static constexpr double kTwipsPerInch = 1440.0;

    TwipsMetrics(double logicalDpiX, double logicalDpiY, double scale = 1.0, double scaleY = 0.0);
    // The logical DPI of screen (96 when screen is null).
    static TwipsMetrics forScreen(const QScreen* screen, double scale = 1.0);

    double dpiX() const { return dpiX_; }
    double dpiY() const { return dpiY_; }
    // The horizontal scale factor (the only one unless scaleY() differs).
    double scale() const { return scale_; }
    double scaleY() const { return scaleY_; }
    // The same DPI with another scale factor for both directions.
    TwipsMetrics withScale(double scale) const { return TwipsMetrics(dpiX_, dpiY_, scale); }
    // The same DPI with a horizontal and a vertical scale factor.
    TwipsMetrics withScales(double scaleX, double scaleY) const { return TwipsMetrics(dpiX_, dpiY_, scaleX, scaleY); }

    // A coordinate, rounded to the nearest pixel.
    int x(int twips) const;
    int y(int twips) const;
    // A rectangle given by its left, top, width and height in twips. Its
    // edges are rounded, not its size, so rectangles that touch in twips
    // touch in pixels and an edge lands on x(left + width) exactly.
    QRect rect(int left, int top, int width, int height) const;
    QSize size(int width, int height) const;

private:
    double dpiX_;
    double dpiY_;
    double scale_;
    double scaleY_;
};

// A control's rectangle in twips and the pixels its content needs.
struct TwipsFit {
    QRect twips;
    QSize needed;
};

// The smallest scale factor >= 1 (to within 0.1 %) at which every fit's
// rectangle, converted by base.withScale(factor).rect(), is at least as wide
// and as high as its needed size. Fits with an empty twips width (or height)
// are not considered in that direction.
double layoutScaleToFit(const TwipsMetrics& base, std::span<const TwipsFit> fits);
