// SPDX-License-Identifier: Apache-2.0
#include "main_window_layout.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "window_support.h"

namespace {

// Client area and control rectangles in twips (left, top, width, height).
constexpr int kClientWidth = 7305;
constexpr int kClientHeight = 5760;
constexpr int kWindowLeft = 1515;
constexpr int kWindowTop = 1050;
constexpr int kDividerX = 2520;

struct ControlPlace {
    const char* name;
    int left, top, width, height;
};

constexpr ControlPlace kPlaces[] = {
    {"Drive1", 120, 120, 2295, 315},    {"Dir1", 120, 480, 2295, 2505},
    {"Label4", 120, 3120, 2295, 255},   {"File1", 120, 3360, 2295, 2205},
    {"Label8", 2880, 120, 4095, 255},   {"Label1", 2640, 720, 495, 255},
    {"Text1", 3360, 720, 3855, 285},    {"Label2", 2640, 1080, 615, 255},
    {"Text2", 3360, 1080, 3855, 285},   {"Check1", 3000, 1440, 1335, 255},
    {"Label7", 4680, 1440, 615, 255},   {"Text8", 5280, 1440, 1935, 285},
    {"Label5", 2640, 1800, 1935, 255},  {"Text7", 4560, 1800, 495, 285},
    {"Label6", 5160, 1800, 2055, 255},  {"Command1", 2640, 2160, 1455, 495},
    {"C", 4200, 2160, 735, 495},        {"Command2", 5040, 2160, 855, 495},
    {"Command3", 6000, 2160, 1215, 495}, {"Label3", 2640, 2760, 4575, 255},
    {"List1", 2640, 3000, 4575, 2595},
};

// Each label and the field whose text baseline it shares.
constexpr std::pair<const char*, const char*> kLabelRows[] = {
    {"Label1", "Text1"}, {"Label2", "Text2"}, {"Label7", "Text8"},
    {"Label5", "Text7"}, {"Label6", "Text7"},
};

// The room a button's caption needs, the style's margins included. The
// caption is left out of the style option so that the style's minimum
// button width, a matter of looks, does not count as a need.
QSize buttonNeed(const QPushButton* b) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.features = b->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
    if (b->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    const QFontMetrics fm = b->fontMetrics();
    const QSize text = fm.size(Qt::TextShowMnemonic, b->text());
    return b->style()->sizeFromContents(QStyle::CT_PushButton, &opt,
                                        QSize(text.width(), std::max(text.height(), fm.height())), b);
}

QStyleOptionFrame lineEditOption(const QLineEdit* e) {
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->contentsRect();
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    return opt;
}

// The height at which a line edit's text line is not cut: the font's height
// plus the frame. (The style's size hint adds a floor and padding, looks
// rather than needs.)
int lineEditNeededHeight(const QLineEdit* e) {
    return e->fontMetrics().height() + e->height() - MainWindowLayout::lineEditTextArea(e).height();
}

int comboNeededHeight(const QComboBox* c) {
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    return c->fontMetrics().height() + opt.rect.height() - field.height();
}

QSize contentNeed(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w))
        return buttonNeed(b);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->sizeHint();
    if (auto* c = qobject_cast<QCheckBox*>(w))
        return c->sizeHint();
    // Fields and the drive chooser: one line of text must fit in height;
    // their width is not set by a caption.
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return QSize(0, lineEditNeededHeight(e));
    if (auto* c = qobject_cast<QComboBox*>(w))
        return QSize(0, comboNeededHeight(c));
    return QSize(0, 0);
}

// Where a line edit draws the baseline of its text, in its own coordinates;
// the same computation as QLineEdit's painting with centred text.
int lineEditBaseline(const QLineEdit* e) {
    const QRect r = MainWindowLayout::lineEditTextArea(e);
    const QFontMetrics fm = e->fontMetrics();
    return r.y() + (r.height() - fm.height() + 1) / 2 + fm.ascent();
}

// The largest coordinate up to `logical` that lands on a whole device pixel
// at ratio (itself where none does within a few pixels).
int wholeDevicePixel(int logical, qreal ratio) {
    for (int v = logical; v > logical - 8; --v) {
        const qreal device = v * ratio;
        if (std::abs(device - std::round(device)) < 0.01)
            return v;
    }
    return logical;
}

}  // namespace

MainWindowLayout::MainWindowLayout(QWidget* window, QWidget* body, QWidget* menuBar, QWidget* modesBar)
    : window_(window), body_(body), menuBar_(menuBar), modesBar_(modesBar),
      metrics_(TwipsMetrics::forScreen(window->screen())) {}

QRect MainWindowLayout::lineEditTextArea(const QLineEdit* e) {
    const QStyleOptionFrame opt = lineEditOption(e);
    return e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
}

std::vector<TwipsFit> MainWindowLayout::captionFits() const {
    std::vector<TwipsFit> fits;
    for (const ControlPlace& p : kPlaces) {
        auto* w = body_->findChild<QWidget*>(QString::fromLatin1(p.name));
        fits.push_back({QRect(p.left, p.top, p.width, p.height), contentNeed(w)});
    }
    // The modes' row is as wide as the client area and must hold its buttons
    // and words.
    fits.push_back({QRect(0, 0, kClientWidth, 0), QSize(modesBar_->minimumSizeHint().width(), 0)});
    return fits;
}

double MainWindowLayout::scaleForCaptions() const {
    return layoutScaleToFit(metrics_.withScale(1.0), captionFits());
}

std::pair<double, double> MainWindowLayout::axisScalesForCaptions() const {
    // A fit without a twips height counts only in width, and the other way.
    std::vector<TwipsFit> widths = captionFits();
    std::vector<TwipsFit> heights = widths;
    for (TwipsFit& f : widths)
        f.twips.setHeight(0);
    for (TwipsFit& f : heights)
        f.twips.setWidth(0);
    const TwipsMetrics unit = metrics_.withScale(1.0);
    return {layoutScaleToFit(unit, widths), layoutScaleToFit(unit, heights)};
}

int MainWindowLayout::listShrinkRoom() const {
    // Each list keeps four rows and its frame.
    const auto* dir = body_->findChild<QWidget*>(QStringLiteral("Dir1"));
    const int rows = 4 * dir->fontMetrics().lineSpacing() + 2 * dir->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const auto height = [this](int twipsHeight) { return metrics_.y(twipsHeight); };
    const int leftLists = height(2505) + height(2205);
    return std::max(0, std::min(leftLists - 2 * rows, height(2595) - rows));
}

int MainWindowLayout::listSqueezeRoom() const {
    // The left column keeps a dozen characters of a name and its caption's
    // longest word (the caption wraps); the client area stays as wide as the
    // modes' row needs.
    const auto* dir = body_->findChild<QWidget*>(QStringLiteral("Dir1"));
    const auto* label4 = body_->findChild<QLabel*>(QStringLiteral("Label4"));
    const int frame = 2 * dir->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    int word = 0;
    for (const QString& w : label4->text().split(QLatin1Char(' ')))
        word = std::max(word, label4->fontMetrics().size(Qt::TextShowMnemonic, w).width());
    const int least = std::max(word + 1, 12 * dir->fontMetrics().averageCharWidth() + frame);
    const int width = metrics_.x(120 + 2295) - metrics_.x(120);
    const int client = metrics_.x(kClientWidth);
    return std::max(0, std::min(width - least, client - modesBar_->minimumSizeHint().width()));
}

QSize MainWindowLayout::clientSize() const {
    return metrics_.size(kClientWidth, kClientHeight) - QSize(squeeze_, 0) + QSize(0, flowExtra_);
}

std::vector<std::pair<QWidget*, QRect>> MainWindowLayout::flowRightColumn(int* extra) const {
    // The right column's rows in the table, top to bottom; a field takes
    // what its line leaves, down to a few characters.
    struct Row {
        std::vector<const char*> names;
    };
    static const Row kRows[] = {
        {{"Label8"}},
        {{"Label1", "Text1"}},
        {{"Label2", "Text2"}},
        {{"Check1", "Label7", "Text8"}},
        {{"Label5", "Text7", "Label6"}},
        {{"Command1", "C", "Command2", "Command3"}},
        {{"Label3"}},
    };
    const auto place = [this](const char* name) {
        for (const ControlPlace& p : kPlaces)
            if (std::string_view(p.name) == name)
                return metrics_.rect(p.left, p.top, p.width, p.height).translated(-squeeze_, 0);
        return QRect();
    };
    const int lineStart = metrics_.x(2640) - squeeze_;
    const int lineEnd = metrics_.x(7215) - squeeze_;
    const int gapX = metrics_.x(2640 + 105) - metrics_.x(2640);
    const int gapY = metrics_.y(1440 + 75) - metrics_.y(1440);
    std::vector<std::pair<QWidget*, QRect>> placed;
    int shift = 0;
    for (const Row& row : kRows) {
        int tableBottom = 0;
        for (const char* name : row.names)
            tableBottom = std::max(tableBottom, place(name).bottom() + 1);
        const QRect first = place(row.names.front());
        int x = first.left();
        int top = first.top() + shift;
        int lineHeight = 0;
        for (const char* name : row.names) {
            auto* w = body_->findChild<QWidget*>(QString::fromLatin1(name));
            const QRect table = place(name);
            auto* field = qobject_cast<QLineEdit*>(w);
            const bool flexible = field != nullptr && std::string_view(name) != "Text7";
            int width = 0;
            if (flexible) {
                width = 8 * w->fontMetrics().averageCharWidth() + w->width() - lineEditTextArea(field).width();
            } else if (field != nullptr) {
                // The limit field shows its whole value.
                width = std::max(table.width(), field->fontMetrics().horizontalAdvance(field->text()) + field->width() -
                                                    lineEditTextArea(field).width() + 4);
            } else {
                width = contentNeed(w).width();
            }
            width = std::min(width, lineEnd - lineStart);
            if (x > lineStart && x + width > lineEnd) {
                top += lineHeight + gapY;
                x = lineStart;
                lineHeight = 0;
            }
            if (flexible)
                width = std::max(width, lineEnd - x);
            int height = table.height();
            // A caption wider than the whole line wraps onto lines of its own.
            if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap())
                height = std::max(height, label->heightForWidth(width));
            placed.emplace_back(w, QRect(x, top, width, height));
            x += width + gapX;
            lineHeight = std::max(lineHeight, height);
        }
        shift = std::max(shift, top + lineHeight - tableBottom);
    }
    *extra = shift;
    return placed;
}

int MainWindowLayout::barsHeight() const {
    return menuBar_->sizeHint().height() + modesBar_->sizeHint().height();
}

QSize MainWindowLayout::fitSize() {
    // A style sheet's font is only known once the controls are polished.
    window_->ensurePolished();
    // The layout grows until every caption fits in the user's font; the font
    // is never made smaller. What the screen cannot hold scrolls (layout()).
    metrics_ = metrics_.withScale(scaleForCaptions());
    squeeze_ = 0;
    const QSize room = clientRoom(window_).size();
    const auto fits = [&] {
        const QSize client = metrics_.size(kClientWidth, kClientHeight);
        return client.width() - listSqueezeRoom() <= room.width() &&
               client.height() + barsHeight() - listShrinkRoom() <= room.height();
    };
    // Where the layout's proportions do not fit the screen, each direction
    // grows only as far as its own captions need.
    if (!fits()) {
        const auto [x, y] = axisScalesForCaptions();
        metrics_ = metrics_.withScales(x, y);
    }
    // A client area that must scroll one way takes the scroll bar's room
    // beside it, so that it need not scroll the other way too.
    const int bar = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_);
    const QSize table = metrics_.size(kClientWidth, kClientHeight);
    const bool tall = table.height() + barsHeight() - listShrinkRoom() > room.height();
    // Too wide: the left column's lists give up width before anything
    // scrolls sideways.
    if (const int over = table.width() + (tall ? bar : 0) - room.width(); over > 0)
        squeeze_ = std::min(over, listSqueezeRoom());
    // Still too wide: the layout is narrowed to the screen and the right
    // column's rows and the modes' row wrap, growing down instead.
    reflow_ = false;
    flowExtra_ = 0;
    auto* modesRow = qobject_cast<QBoxLayout*>(modesBar_->layout());
    if (modesRow != nullptr)
        modesRow->setDirection(QBoxLayout::LeftToRight);
    if (table.width() - squeeze_ + (tall ? bar : 0) > room.width()) {
        reflow_ = true;
        squeeze_ = 0;
        if (modesRow != nullptr)
            modesRow->setDirection(QBoxLayout::TopToBottom);
        const double narrower = double(room.width() - bar) / metrics_.x(kClientWidth);
        metrics_ = metrics_.withScales(metrics_.scale() * narrower, metrics_.scaleY());
        wrapCaptions();
        flowRightColumn(&flowExtra_);
    }
    const bool scrollsDown = tall || reflow_;
    const QSize client = clientSize();
    QSize full(client.width(), client.height() + barsHeight());
    if (scrollsDown)
        full.rwidth() += bar;
    else if (full.width() > room.width())
        full.rheight() += bar;
    // Larger is allowed, the lists taking the extra room; smaller only where
    // the screen has no room for the whole layout.
    window_->setMinimumSize(full.boundedTo(room));
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return full.boundedTo(room);
}

void MainWindowLayout::place() {
    const QSize size = fitSize();
    // Placed in twips from the screen's top-left corner, kept on the screen.
    const TwipsMetrics unscaled = metrics_.withScale(1.0);
    QPoint pos(unscaled.x(kWindowLeft), unscaled.y(kWindowTop));
    if (const QScreen* s = window_->screen())
        pos += s->geometry().topLeft();
    fitOnScreen(window_, size, pos);
    layout();
}

void MainWindowLayout::refit() {
    fitOnScreen(window_, fitSize());
    layout();
}

void MainWindowLayout::layout() {
    const QSize client = clientSize();
    const int menuHeight = menuBar_->sizeHint().height();
    const int modesHeight = modesBar_->sizeHint().height();
    // Below the menu bar: the modes' row and the client area.
    const QSize area(window_->width(), std::max(0, window_->height() - menuHeight));
    // A short screen takes room from the lists first, down to a few rows
    // each; only what is still missing scrolls.
    const int shrink = listShrinkRoom();
    const QSize smallest(client.width(), modesHeight + client.height() - shrink);
    if (scroll_ == nullptr && (area.width() < smallest.width() || area.height() < smallest.height())) {
        // The modes' row and the client area scroll at the font's size
        // rather than shrinking with it; the menu bar stays in view.
        scroll_ = new QScrollArea(window_);
        scroll_->setObjectName(QStringLiteral("clientScroll"));
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setWidgetResizable(false);
        // Tab goes to the controls; the area scrolls to the one focused.
        scroll_->setFocusPolicy(Qt::NoFocus);
        auto* scrolled = new QWidget;
        modesBar_->setParent(scrolled);
        body_->setParent(scrolled);
        scroll_->setWidget(scrolled);
        modesBar_->show();
        body_->show();
        scroll_->show();
    }
    QSize shown = area;
    if (scroll_ != nullptr) {
        // The room left beside the scroll bars that are needed.
        const int bar = scroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
        bool horizontal = false;
        bool vertical = false;
        for (int round = 0; round < 2; ++round) {
            horizontal = area.width() - (vertical ? bar : 0) < smallest.width();
            vertical = area.height() - (horizontal ? bar : 0) < smallest.height();
        }
        shown = area - QSize(vertical ? bar : 0, horizontal ? bar : 0);
        scroll_->setGeometry(0, menuHeight, area.width(), area.height());
    }
    const QSize extra(std::max(0, shown.width() - client.width()),
                      std::max(-shrink, shown.height() - modesHeight - client.height()));
    placeControls(extra);
    menuBar_->setGeometry(0, 0, window_->width(), menuHeight);
    if (scroll_ != nullptr) {
        const int width = client.width() + extra.width();
        modesBar_->setGeometry(0, 0, width, modesHeight);
        body_->move(0, modesHeight);
        scroll_->widget()->resize(width, modesHeight + client.height() + extra.height());
    } else {
        modesBar_->setGeometry(0, menuHeight, window_->width(), modesHeight);
        body_->move(0, menuHeight + modesHeight);
    }
}

void MainWindowLayout::placeControls(QSize extra) {
    const int dx = extra.width();
    const int dy = extra.height();
    const int dirGrows = dy / 2;
    for (const ControlPlace& p : kPlaces) {
        QRect r = metrics_.rect(p.left, p.top, p.width, p.height);
        const std::string_view name(p.name);
        // A squeezed left column: its controls narrower, the rest moved left.
        if (p.left < kDividerX)
            r.setWidth(r.width() - squeeze_);
        else
            r.translate(-squeeze_, 0);
        // The directory and file lists share the extra height, the target
        // list takes all the extra width and height.
        if (name == "Dir1") {
            r.setHeight(r.height() + dirGrows);
        } else if (name == "Label4") {
            r.translate(0, dirGrows);
        } else if (name == "File1") {
            r.translate(0, dirGrows);
            r.setHeight(r.height() + dy - dirGrows);
        } else if (name == "List1") {
            r.setSize(r.size() + QSize(dx, dy));
        } else if (name == "Label3" || name == "Text1" || name == "Text2") {
            // The find and replacement fields widen with the window too.
            r.setWidth(r.width() + dx);
        }
        // Under a fractional device pixel ratio (1.5 at QT_FONT_DPI=144) a
        // frame whose bottom edge falls between device pixels loses its
        // bottom line: the lists end on a whole device pixel.
        if (name == "Dir1" || name == "File1" || name == "List1")
            r.setBottom(wholeDevicePixel(r.bottom() + 1, window_->devicePixelRatioF()) - 1);
        body_->findChild<QWidget*>(QString::fromLatin1(p.name))->setGeometry(r);
    }
    wrapCaptions();
    if (reflow_) {
        int grown = 0;
        for (const auto& [w, r] : flowRightColumn(&grown))
            w->setGeometry(r);
        auto* list1 = body_->findChild<QWidget*>(QStringLiteral("List1"));
        list1->move(list1->x(), list1->y() + grown);
    }
    // A caption the squeezed column cannot hold on one line takes two, the
    // file list below it giving up the height.
    auto* label4 = body_->findChild<QLabel*>(QStringLiteral("Label4"));
    label4->setWordWrap(false);
    if (label4->sizeHint().width() > label4->width()) {
        label4->setWordWrap(true);
        const int grow = std::max(0, label4->heightForWidth(label4->width()) - label4->height());
        label4->resize(label4->width(), label4->height() + grow);
        auto* file1 = body_->findChild<QWidget*>(QStringLiteral("File1"));
        file1->setGeometry(file1->geometry().adjusted(0, grow, 0, 0));
    }
    // The divider runs the full height of the client area, centred on its x.
    const QSize client = clientSize() + extra;
    auto* line1 = body_->findChild<QFrame*>(QStringLiteral("Line1"));
    line1->setGeometry(metrics_.x(kDividerX) - squeeze_ - 1, 0, 3, client.height());
    if (!reflow_)
        fitLimitField();
    alignLabelsWithFields();

    body_->resize(client);
}

void MainWindowLayout::wrapCaptions() {
    // Only with the rows: the heading and the target list's caption, and any
    // other caption wider than a whole line.
    const int line = metrics_.x(7215) - metrics_.x(2640);
    for (const char* name : {"Label8", "Label3", "Label1", "Label2", "Label7", "Label5", "Label6"}) {
        auto* label = body_->findChild<QLabel*>(QString::fromLatin1(name));
        label->setWordWrap(false);
        const bool always = std::string_view(name) == "Label8" || std::string_view(name) == "Label3";
        label->setWordWrap(reflow_ && (always || label->sizeHint().width() > line));
    }
}

void MainWindowLayout::fitLimitField() {
    auto* field = body_->findChild<QLineEdit*>(QStringLiteral("Text7"));
    auto* before = body_->findChild<QLabel*>(QStringLiteral("Label5"));
    auto* after = body_->findChild<QLabel*>(QStringLiteral("Label6"));
    const auto* rowEnd = body_->findChild<QWidget*>(QStringLiteral("Text1"));
    const int frame = field->width() - lineEditTextArea(field).width();
    const int need = field->fontMetrics().horizontalAdvance(field->text()) + frame + 4;
    field->setToolTip(QString());
    if (need <= field->width())
        return;
    // Between the end of the caption before it and the start of the one
    // after it, that caption ending where the find field ends (a wider
    // window gives more).
    const auto textWidth = [](const QLabel* l) { return l->fontMetrics().size(Qt::TextShowMnemonic, l->text()).width(); };
    const int gap = std::max(2, field->fontMetrics().averageCharWidth() / 2);
    const int from = before->x() + textWidth(before) + gap;
    const int to = rowEnd->geometry().right() + 1 - textWidth(after) - gap;
    const int width = std::max(field->width(), std::min(need, to - from));
    const int left = std::max(from, std::min(field->x(), to - width));
    if (left < before->geometry().right() + 1)
        before->resize(std::max(textWidth(before), left - before->x()), before->height());
    field->setGeometry(left, field->y(), width, field->height());
    const int afterLeft = std::max(after->x(), left + width + gap);
    after->setGeometry(afterLeft, after->y(), std::max(textWidth(after), rowEnd->geometry().right() + 1 - afterLeft),
                       after->height());
    // What still does not fit is in the tooltip.
    if (need > width)
        field->setToolTip(field->text());
}

void MainWindowLayout::alignLabelsWithFields() {
    for (const auto& [labelName, fieldName] : kLabelRows) {
        auto* label = body_->findChild<QLabel*>(QString::fromLatin1(labelName));
        auto* field = body_->findChild<QLineEdit*>(QString::fromLatin1(fieldName));
        // Wrapped onto another line than its field's.
        if (label->y() >= field->geometry().bottom() || field->y() >= label->geometry().bottom()) {
            label->setContentsMargins(0, 0, 0, 0);
            continue;
        }
        const QFontMetrics fm = label->fontMetrics();
        const int textTop = field->y() + lineEditBaseline(field) - fm.ascent();
        QRect r = label->geometry();
        if (textTop < r.top())
            r.moveTop(textTop);
        const int margin = textTop - r.top();
        label->setContentsMargins(0, margin, 0, 0);
        r.setHeight(std::max(r.height(), margin + fm.height()));
        label->setGeometry(r);
    }
    // The check box centres its caption, as the status line centres its
    // text: sharing the line's top and height puts both on one baseline.
    auto* matchCase = body_->findChild<QCheckBox*>(QStringLiteral("Check1"));
    const auto* status = body_->findChild<QLineEdit*>(QStringLiteral("Text8"));
    QRect check = matchCase->geometry();
    if (check.y() >= status->geometry().bottom() || status->y() >= check.bottom())
        return;
    check.setTop(status->y());
    check.setHeight(std::max(status->height(), matchCase->height()));
    matchCase->setGeometry(check);
}

