// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

// Draws an excerpt on one line with its changed part highlighted (the range
// the model gives in PreviewMatchModel::MarkRole), scrolled so that the
// changed part is in view; an empty changed part (a deletion) shows as a bar.
class ExcerptDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ExcerptDelegate(QColor highlight, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QColor highlight_;
};
