#pragma once

#include <QStyledItemDelegate>

// One cell with a check box, the row's icon and its text (the search
// results). Only a click on the check box's strip at the cell's left edge
// (the first 21 points) flips the tick; a click on the icon or the text
// selects the row and leaves the tick alone.
class ImageAndTextAndCheckBox : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ImageAndTextAndCheckBox(QObject *parent = nullptr);

    static constexpr int kBoxInset = 5;
    static constexpr int kBoxWidth = 16;
    static constexpr int kImageGap = 5;

    // Where check box, icon and text go in a cell of the given frame.
    static QRect checkBoxRect(const QRect &frame);
    static QRect imageRect(const QRect &frame, const QSize &image);
    static QRect titleRect(const QRect &frame, const QSize &image);
    // Whether a click at x (in the view's coordinates) reaches the check box.
    static bool tracksClickAt(const QRect &frame, int x);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
};
