// SPDX-License-Identifier: Apache-2.0
#include "excerpt_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QPoint>
#include <QTextLayout>
#include <algorithm>
#include <memory>

#include "preview_models.h"

// Paints an item in two passes: the style draws everything except the text, then the text is laid
// out as one unwrapped line and drawn with its marked range highlighted. The mark is a QPoint
// whose x is the start and y the length, counted in the text's QChars. Where the mark would end
// out of view, the front of the text is cut off and the mark moved with it before drawing.
ExcerptDelegate::ExcerptDelegate(QColor highlight, QObject* parent)
    : QStyledItemDelegate(parent), highlight_(highlight) {}

namespace {

// One line of text laid out without wrapping.
struct OneLine {
    QTextLayout layout;
    QTextLine line;

    OneLine(const QString& text, const QFont& font) : layout(text, font) {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        line = layout.createLine();
        if (line.isValid())
            line.setLineWidth(1e6);
        layout.endLayout();
    }
};

}  // namespace

void ExcerptDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QString text = opt.text;
    QPoint mark = index.data(PreviewMatchModel::MarkRole).toPoint();
    // Emptied after the copy above, so that the style draws background and selection but no text
    // of its own.
    opt.text.clear();
    const QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const int pad = opt.fontMetrics.averageCharWidth() / 2 + 1;
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget).adjusted(pad, 0, -pad, 0);
    auto shown = std::make_unique<OneLine>(text, opt.font);
    if (!shown->line.isValid())
        return;

    // A change that would end out of sight: the text starts later, behind
    // an ellipsis, so that the change is in view.
    const qreal room = area.width();
    const qreal margin = opt.fontMetrics.averageCharWidth() * 4;
    // A mark at 0 has nothing before it to cut, and the clamp below needs mark.x() to be at least
    // 1.
    if (shown->line.cursorToX(mark.x() + mark.y()) > room - margin && mark.x() > 0) {
        // The smaller shift wins. With room 300, margin 24 and a mark from 400 to 450 it is
        // min(376, 198) = 198; a mark from 400 to 900 gives 376, which keeps its start in view.
        const qreal wanted = std::min(shown->line.cursorToX(mark.x()) - margin,
                                      shown->line.cursorToX(mark.x() + mark.y()) - room + 2 * margin);
        int from = shown->line.xToCursor(std::max<qreal>(0, wanted), QTextLine::CursorOnCharacter);
        from = std::clamp(from, 1, mark.x());
        // The cut must not split a surrogate pair.
        if (text.at(from).isLowSurrogate())
            ++from;
        const QString ellipsis(QChar(u'\u2026'));
        text = ellipsis + text.mid(from);
        // A mark at 50 with 30 characters cut lands at 21, behind the ellipsis.
        mark.setX(mark.x() - from + static_cast<int>(ellipsis.size()));
        shown = std::make_unique<OneLine>(text, opt.font);
    }
    const QTextLine& line = shown->line;

    QTextCharFormat format;
    format.setBackground(highlight_);
    const QTextLayout::FormatRange range{mark.x(), mark.y(), format};
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    const QPointF origin(area.left(), area.top() + (area.height() - line.height()) / 2);

    painter->save();
    painter->setClipRect(area);
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    shown->layout.draw(painter, origin, {range});
    if (mark.y() == 0) {
        // Nothing inserted: a bar where the text goes.
        const QColor bar(highlight_.red(), highlight_.green(), highlight_.blue());
        // The bar is two pixels wide, centred on the position, and ignores the highlight's
        // transparency.
        painter->fillRect(QRectF(origin.x() + line.cursorToX(mark.x()) - 1, origin.y(), 2, line.height()), bar);
    }
    painter->restore();
}
