// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QStyledItemDelegate>

// Draws items as QStyledItemDelegate does and, when an item's text does not
// show whole (elided, or running past the view's visible part), gives the
// whole text as its tooltip. Items that show whole get no tooltip.
class CutTextToolTipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // True when the text of index, drawn in option.rect of view, is not seen
    // whole.
    bool isTextCut(const QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const;
};
