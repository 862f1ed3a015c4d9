// SPDX-License-Identifier: Apache-2.0
#include "cut_text_tooltip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

// Decides, when a tooltip is asked for, whether an item's text fits where it is drawn, measuring
// it with the item's own font and style. helpEvent() shows the full text only if isTextCut() says
// so, and leaves other kinds of help event to the base class.
bool CutTextToolTipDelegate::isTextCut(const QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    // The style draws the text inside a margin on each side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
    // A text 100 pixels wide with a margin of 3 needs 106: it counts as cut in 105 visible pixels,
    // but not in 106.
    const int needed = opt.fontMetrics.horizontalAdvance(opt.text) + 2 * margin;
    const QRect visible = textRect.intersected(view->viewport()->rect());
    return needed > visible.width();
}

bool CutTextToolTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (!index.isValid() || !isTextCut(view, option, index)) {
        // Removes a tooltip still showing for an item the pointer was on before.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view->viewport(),
                       option.rect);
    return true;
}
