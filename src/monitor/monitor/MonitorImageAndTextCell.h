#pragma once

#include <QStyledItemDelegate>

namespace kvmonitor {

// The monitor's icon-and-text cell: the title follows the 16-point image
// with a gap of 3, at the cell's own top (not centred).
class ImageAndTextCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kImageSize = 16;
    using QStyledItemDelegate::QStyledItemDelegate;

    static QRect titleRectForBounds(const QRect &bounds, bool hasImage);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

} // namespace kvmonitor
