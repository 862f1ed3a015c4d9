// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QRect>
#include <QSize>
#include <utility>
#include <vector>

#include "twips.h"

class QLineEdit;
class QScrollArea;
class QWidget;

// The main window's fixed layout: every control of the client area at its
// place given in twips, converted through the screen's logical DPI.
//
// When the font needs more room than that, the whole layout is scaled by
// one factor so that no caption is cut (where that does not fit the screen,
// by one factor across and another down, each as its captions need); the
// font itself is never changed.
//
// Where the screen is too narrow for that, the left column's lists give up
// width (down to what their caption and a few characters need) before the
// client area scrolls sideways.
//
// Where even that is wider than the screen, the layout is narrowed to the
// screen's width and the right column's rows (and the modes' row) wrap onto
// more lines at their captions' widths, the rows below moving down; the
// client area then scrolls down only.
//
// The window has that size, or where the screen's available room (frame
// included) is smaller, the room's size: the lists give up height first,
// down to a few rows each, then the modes' row and the client area scroll
// below the menu bar. A larger window gives its extra room to the lists, and its extra
// width to the find and replacement fields as well.
// The menu bar and the search modes' row sit above the client area, as wide
// as the window.
class MainWindowLayout {
public:
    // The controls are found in body by their object names.
    MainWindowLayout(QWidget* window, QWidget* body, QWidget* menuBar, QWidget* modesBar);

    // The conversion in use: the screen's DPI and the layout's scale.
    const TwipsMetrics& metrics() const { return metrics_; }
    // The pixels the left column gave up to a narrow screen (0 where none).
    int leftColumnSqueeze() const { return squeeze_; }
    // Chooses the scale for the fonts the controls have, sizes the window
    // to the layout and the screen, places every control and puts the window
    // at its place on the screen.
    void place();
    // The same after a change of font or style, the window kept where it is.
    void refit();
    // Places every control for the window's present size.
    void layout();
    // Whether the right column's rows wrap (the screen is too narrow).
    bool reflowed() const { return reflow_; }

    // The rectangle a line edit draws its text line in, in its own coordinates.
    static QRect lineEditTextArea(const QLineEdit* e);

private:
    // What each control's content needs of its place in the table.
    std::vector<TwipsFit> captionFits() const;
    // The scale at which every caption fits in the font the controls have.
    double scaleForCaptions() const;
    // The same for the width and the height each on its own.
    std::pair<double, double> axisScalesForCaptions() const;
    int barsHeight() const;
    // How much width the left column can give up at the present scale.
    int listSqueezeRoom() const;
    // The client area's size in the table at the present scale, less the
    // left column's squeeze.
    QSize clientSize() const;
    // How much height the lists can give up on a short screen.
    int listShrinkRoom() const;
    // Sets the scale and the window's minimum size; returns the size wanted.
    QSize fitSize();
    // Sets every control's geometry from the table, the lists grown by extra.
    void placeControls(QSize extra);
    // The limit field widens to show its whole value, into the room its
    // two labels' captions leave beside it.
    void fitLimitField();
    void alignLabelsWithFields();
    void wrapCaptions();
    // Where each control above the target list goes when the right
    // column's rows wrap; extra is set to the height they grow by.
    std::vector<std::pair<QWidget*, QRect>> flowRightColumn(int* extra) const;

    QWidget* window_;
    QWidget* body_;
    QWidget* menuBar_;
    QWidget* modesBar_;
    QScrollArea* scroll_ = nullptr;  // made when the screen is too small
    TwipsMetrics metrics_;
    int squeeze_ = 0;
    bool reflow_ = false;
    int flowExtra_ = 0;  // the height the wrapped rows add
};
