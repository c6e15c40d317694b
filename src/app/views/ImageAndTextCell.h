#pragma once

#include <QStyledItemDelegate>

// Draws a row's 16 by 16 icon (its decoration) left of its text, the text
// cut at its tail. A row without an icon is drawn as a plain text row, 3
// points wider.
class ImageAndTextCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ImageAndTextCell(QObject *parent = nullptr);

    static QSize imageSize() { return QSize(16, 16); }
    // The icon's place in a row of the given bounds: 3 points in, centred
    // vertically.
    static QRect imageRectForBounds(const QRect &bounds);
    // The text's place in a row that has an icon.
    static QRect titleRectForBounds(const QRect &bounds);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
