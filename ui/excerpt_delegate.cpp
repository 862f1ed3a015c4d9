#include "excerpt_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPoint>
#include <QTextLayout>
#include <algorithm>

#include "preview_models.h"

ExcerptDelegate::ExcerptDelegate(QColor highlight, QObject* parent)
    : QStyledItemDelegate(parent), highlight_(highlight) {}

void ExcerptDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    const QPoint mark = index.data(PreviewMatchModel::MarkRole).toPoint();
    opt.text.clear();
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget).adjusted(2, 0, -2, 0);
    QTextLayout layout(text, opt.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return;
    }
    line.setLineWidth(1e6);
    layout.endLayout();

    // Shifted left when the change would end past the visible width.
    const qreal markLeft = line.cursorToX(mark.x());
    const qreal markRight = line.cursorToX(mark.x() + mark.y());
    qreal shift = 0;
    const qreal room = area.width();
    if (markRight > room - 8)
        shift = std::min(markLeft - 8, markRight - room + 8);
    shift = std::max<qreal>(0, shift);

    QTextCharFormat format;
    format.setBackground(highlight_);
    QTextLayout::FormatRange range{mark.x(), mark.y(), format};
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const QPointF origin(area.left() - shift, area.top() + (area.height() - line.height()) / 2);

    painter->save();
    painter->setClipRect(area);
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, origin, {range});
    if (mark.y() == 0) {
        // Nothing inserted: a bar where the text goes.
        const QColor bar(highlight_.red(), highlight_.green(), highlight_.blue());
        painter->fillRect(QRectF(origin.x() + markLeft - 1, origin.y(), 2, line.height()), bar);
    }
    painter->restore();
}
