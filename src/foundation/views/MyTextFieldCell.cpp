/*
 * Paints an item in two passes: the style draws the cell without its text, then the text is drawn
 * elided in the rectangle from titleRectForBounds.
 */
#include "foundation/views/MyTextFieldCell.h"

#include "foundation/views/KVDrawing.h"

#include <QApplication>
#include <QPainter>

QRect MyTextFieldCell::titleRectForBounds(const QRect &bounds, int textHeight)
{
    // A text 14 high in a cell 24 high starts 5 below the top. The width is clamped at 0 for cells
    // narrower than the inset.
    const int y = bounds.y() + (bounds.height() - textHeight) / 2;
    return QRect(bounds.x() + 6, y, std::max(0, bounds.width() - 6), textHeight);
}

void MyTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    const QFontMetrics metrics(opt.font);
    const QRect r = titleRectForBounds(opt.rect, metrics.height());
    // The view reuses this painter for other cells, so font and pen are restored.
    painter->save();
    painter->setFont(opt.font);
    // A slate grey on light grounds; the palette's text on a dark one.
    const QColor ink = KVDrawing::isDark(opt.palette) ? opt.palette.text().color() : KVDrawing::rgb(0.2, 0.3, 0.35);
    painter->setPen((opt.state & QStyle::State_Selected) ? opt.palette.highlightedText().color() : ink);
    painter->drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(text, Qt::ElideRight, r.width()));
    painter->restore();
}
