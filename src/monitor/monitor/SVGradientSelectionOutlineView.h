#pragma once

#include <QPixmap>
#include <QTreeView>

// An outline that paints its selected rows with a blue picture while it has
// the focus and a grey one otherwise, selects the row under a right click,
// and drags several rows under a picture with their count.
class SVGradientSelectionOutlineView : public QTreeView
{
    Q_OBJECT

public:
    explicit SVGradientSelectionOutlineView(QWidget *parent = nullptr);

    // The picture shown while rows are dragged; for one row the icon of
    // the file at iconPath.
    QPixmap dragImageForRowsWithIndexes(int rowCount, const QString &iconPath = QString());
    // The picture for the current focus state.
    QPixmap selectionPicture() const;

    void reloadData();
    void expandItem(const QModelIndex &index, bool expandChildren);
    void collapseItem(const QModelIndex &index, bool collapseChildren);

protected:
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QPixmap mGradientBlueImage;
    QPixmap mGradientGreyImage;
    QPixmap mCustomizedDragImage;
};
