#pragma once

#include <QStyledItemDelegate>

// A text cell whose text is centred vertically and set 6 points in from the
// left, in the panels' dark slate colour.
class MyTextFieldCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the text goes in a cell of the given bounds, for a text of the
    // given height.
    static QRect titleRectForBounds(const QRect &bounds, int textHeight);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
