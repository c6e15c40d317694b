/*
 * Draws a cell in two passes: the style paints the item without its text and icon, then paint adds
 * both itself at the top left, using titleRectForBounds to place the title.
 */
#include "monitor/monitor/MonitorImageAndTextCell.h"

#include <QApplication>
#include <QPainter>

namespace kvmonitor {

QRect ImageAndTextCell::titleRectForBounds(const QRect &bounds, bool hasImage)
{
    if (!hasImage)
        return bounds;
    // With an image, bounds at x 10 and 100 wide give a title at x 29, 81 wide.
    return QRect(bounds.x() + kImageSize + 3, bounds.y(), bounds.width() - (kImageSize + 3), bounds.height());
}

void ImageAndTextCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString text = opt.text;
    const QIcon icon = opt.icon;
    // Text and icon are emptied after being copied, or the style would draw them a second time.
    opt.text.clear();
    opt.icon = QIcon();
    QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const bool hasImage = !icon.isNull();
    if (hasImage)
        icon.paint(painter, QRect(opt.rect.x(), opt.rect.y(), kImageSize, kImageSize));
    const QRect title = titleRectForBounds(opt.rect, hasImage);
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color((opt.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(title, Qt::AlignLeft | Qt::AlignTop,
                      QFontMetrics(opt.font).elidedText(text, Qt::ElideRight, title.width()));
    painter->restore();
}

} // namespace kvmonitor
