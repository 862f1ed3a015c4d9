// SPDX-License-Identifier: Apache-2.0
#include "twips.h"

#include <QScreen>
#include <algorithm>
#include <cmath>

// Turns layout measures in twips into whole pixels, and finds how far a layout must grow for its
// content to fit. The constructor swaps a DPI or scale that is not positive for a usable one;
// scaleY_ falls back on scale_, so scale_ must stay declared before it. layoutScaleToFit() tries
// its factors through rect(), so the answer takes in the rounding of the edges.
TwipsMetrics::TwipsMetrics(double logicalDpiX, double logicalDpiY, double scale, double scaleY)
    : dpiX_(logicalDpiX > 0 ? logicalDpiX : 96.0), dpiY_(logicalDpiY > 0 ? logicalDpiY : 96.0),
      scale_(scale > 0 ? scale : 1.0), scaleY_(scaleY > 0 ? scaleY : scale_) {}

TwipsMetrics TwipsMetrics::forScreen(const QScreen* screen, double scale) {
    if (!screen)
        return TwipsMetrics(96.0, 96.0, scale);
    return TwipsMetrics(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY(), scale);
}

// At 96 DPI and scale 1 a pixel is 15 twips: 100 twips are 6.67 pixels, which gives 7.
int TwipsMetrics::x(int twips) const {
    return static_cast<int>(std::lround(twips * dpiX_ * scale_ / kTwipsPerInch));
}

int TwipsMetrics::y(int twips) const {
    return static_cast<int>(std::lround(twips * dpiY_ * scaleY_ / kTwipsPerInch));
}

QRect TwipsMetrics::rect(int left, int top, int width, int height) const {
    const int l = x(left);
    const int t = y(top);
    // The width depends on where the rectangle starts: at 15 twips to a pixel, left 10 and width
    // 10 have both edges at 1, so the width is 0, where size() gives 1.
    return QRect(l, t, x(left + width) - l, y(top + height) - t);
}

QSize TwipsMetrics::size(int width, int height) const {
    return QSize(x(width), y(height));
}

namespace {

bool fitsAt(const TwipsMetrics& m, const TwipsFit& f) {
    const QRect r = m.rect(f.twips.x(), f.twips.y(), f.twips.width(), f.twips.height());
    return (f.twips.width() <= 0 || r.width() >= f.needed.width()) &&
           (f.twips.height() <= 0 || r.height() >= f.needed.height());
}

}  // namespace

double layoutScaleToFit(const TwipsMetrics& base, std::span<const TwipsFit> fits) {
    // The scale of base is left out, since withScale() replaces it below: the factor found is
    // absolute. 100 twips at 96 DPI that need 10 pixels give 10 / 6.67 = 1.5.
    const double pxPerTwipX = base.dpiX() / TwipsMetrics::kTwipsPerInch;
    const double pxPerTwipY = base.dpiY() / TwipsMetrics::kTwipsPerInch;
    // The unrounded ratio is a lower bound; rounding the edges can cost up to
    // one more pixel, which the loop below adds in small steps.
    double factor = 1.0;
    for (const TwipsFit& f : fits) {
        if (f.twips.width() > 0)
            factor = std::max(factor, f.needed.width() / (f.twips.width() * pxPerTwipX));
        if (f.twips.height() > 0)
            factor = std::max(factor, f.needed.height() / (f.twips.height() * pxPerTwipY));
    }
    const auto allFit = [&](double s) {
        const TwipsMetrics m = base.withScale(s);
        return std::all_of(fits.begin(), fits.end(), [&](const TwipsFit& f) { return fitsAt(m, f); });
    };
    // One more pixel on the narrowest span is always enough, so this ends.
    for (int i = 0; i < 100000 && !allFit(factor); ++i)
        factor *= 1.001;
    return factor;
}
