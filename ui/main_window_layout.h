// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QRect>
#include <QSize>

#include "twips.h"

class QLineEdit;
class QWidget;

// The main window's fixed layout: every control of the client area at its
// place given in twips, converted through the screen's logical DPI.
//
// When the default font needs more room than that, the whole layout, window
// included, is scaled by one factor so that no caption is cut; where that
// would not fit the screen's available room, the scale is the largest that
// fits and the font shrinks with it. The window has at least that size; when
// it is larger, the lists take the extra room. The menu bar and the search
// modes' row sit above the client area, as wide as it.
class MainWindowLayout {
public:
    // The controls are found in body by their object names.
    MainWindowLayout(QWidget* window, QWidget* body, QWidget* menuBar, QWidget* modesBar);

    // The conversion in use: the screen's DPI and the layout's scale.
    const TwipsMetrics& metrics() const { return metrics_; }
    // Chooses the scale (shrinking the fonts where the screen is too small),
    // sizes the window to the layout, places every control and puts the
    // window at its place on the screen.
    void place();
    // Sets every control's geometry from the table, the lists grown by extra.
    void layout(QSize extra);

    // The rectangle a line edit draws its text line in, in its own coordinates.
    static QRect lineEditTextArea(const QLineEdit* e);

private:
    // The scale at which every caption fits in the font the controls have.
    double scaleForCaptions() const;
    void alignLabelsWithFields();

    QWidget* window_;
    QWidget* body_;
    QWidget* menuBar_;
    QWidget* modesBar_;
    TwipsMetrics metrics_;
};
