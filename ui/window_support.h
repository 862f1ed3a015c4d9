// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QLabel>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QAbstractItemView;
class QResizeEvent;
class QWidget;

// What every Tressel window needs of the application before it is built:
// the accessible role of a window for Tressel's own top-level windows, and
// the program's translations. Each window's constructor calls it; the work
// is done once per application, later calls return at once.
//
// Roles: Qt reports a plain QWidget window as a client area ("filler" to a
// screen reader); the main, preview, results, rules and undo history windows
// and the splash are reported as windows (frames) instead. Splitter handles and
// lines are separators named "Divider"; a combo box that is not editable is
// named by its accessible name (its choice is its value, and its name where
// it has none); a message box's icon is named by what it says; a table
// view's corner is named "Select all"; a menu without a name of its own is
// named by its title.
//
// Menus: every menu scrolls where it is taller than the screen instead of
// opening in columns side by side, which on a small screen at a large font
// are wider than the screen.
//
// Translations: the English texts' plural forms always, then the translation
// for the user's locale (QLocale::system()) when one is installed: built into
// the program, or as tressel_<locale>.qm in a "translations" folder of the
// XDG data directories (for example /usr/share/tressel/translations).
void prepareWindowSupport();

// Every top-level window is sized and placed through these, so that it
// opens wholly inside its screen's available geometry, frame included.

// The frame the window manager draws around w: the one reported once w is
// shown, before that an estimate (a title bar and thin borders).
QMargins windowFrame(const QWidget* w);
// The room w's client area may take: its screen's available geometry less
// the frame (of the primary screen where w has none yet).
QRect clientRoom(const QWidget* w);
// Resizes w to wanted bounded by clientRoom() (and by w's maximum size; a
// minimum size larger than the room is lowered to it), then moves it so that
// its frame's top-left is at frameTopLeft (where it is when not given),
// pushed back inside the available geometry. Then keeps it inside once: when
// it is first shown and its real frame is known, it is fitted again.
void fitOnScreen(QWidget* w, QSize wanted, std::optional<QPoint> frameTopLeft = std::nullopt);
// Only the second half: w stays at its size and is moved inside the screen
// when it is shown, for windows that size themselves (message boxes).
void keepOnScreen(QWidget* w);

// Moves a window of the program's own next to anchor before it is first
// shown, at its size bounded by the screen (once: a window placed or visible
// stays where it is).
void placeBeside(QWidget* w, const QWidget* anchor);

// Gives window one child, a frameless scroll area, and returns the widget
// inside it that is to hold the window's controls and layout: at any size
// the controls keep at least their minimum sizes, and a window the screen
// makes smaller than that scrolls instead of squeezing them.
QWidget* scrolledContent(QWidget* window);

// Alt with a letter that is no mnemonic types nothing into w's text fields
// (those there now, and the editors its item views make for their cells):
// a missed mnemonic must not edit the field.
void refuseAltTyping(QWidget* w);

// Sizes view's name column (a QTableView's or QTreeView's) to the names it
// shows, as far as the view has room beside its other columns, the last
// column keeping at least its heading; the last column takes what is left.
// Measured on the rows in view (a long list costs no more), again whenever
// rows come or go or the view changes size. A name still too long is cut in
// the middle (the model's tooltip, where it gives one, has it whole).
void fitNameColumnFirst(QAbstractItemView* view, int nameColumn);

// A plain-text label that wraps at blanks and asks its layout for the height
// of all its lines at its present width, so that a window short of room
// scrolls rather than cutting its last lines.
class WrappedLabel : public QLabel {
public:
    explicit WrappedLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    // Shows text with its %1 replaced by name (a path): whole where it fits
    // on a line of the label, else cut in its middle, never broken inside,
    // the whole text in the tooltip. Without a name, text as it is. A label
    // shown this way is given its texts this way only.
    void setTextNaming(const QString& text, const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showNaming();

    QString pattern_;
    QString name_;
};
