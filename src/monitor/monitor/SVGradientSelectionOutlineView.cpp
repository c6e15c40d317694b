/*
 * Extends a tree view with picture-backed selection, right click selection and its own drag
 * pictures. The constructor loads both selection pictures and hides the platform highlight;
 * drawRow() then lays the picture for the current focus state under each selected row. startDrag()
 * takes the selected rows, lets the model encode them and gets the drag picture from
 * dragImageForRowsWithIndexes().
 */
#include "monitor/monitor/SVGradientSelectionOutlineView.h"

#include "foundation/KVImages.h"
#include "monitor/monitor/SVGradientSelection.h"

#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

SVGradientSelectionOutlineView::SVGradientSelectionOutlineView(QWidget *parent)
    : QTreeView(parent),
      mGradientBlueImage(KVImages::imageNamed(QStringLiteral("highlight_light_blue"))),
      mGradientGreyImage(KVImages::imageNamed(QStringLiteral("highlight_grey")))
{
    SVGradientSelection::hidePlatformHighlight(*this);
}

QPixmap SVGradientSelectionOutlineView::selectionPicture() const
{
    return hasFocus() ? mGradientBlueImage : mGradientGreyImage;
}

void SVGradientSelectionOutlineView::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                                             const QModelIndex &index) const
{
    if (selectionModel() && selectionModel()->isSelected(index)) {
        // Spans the full viewport width, so the picture also covers the indentation and the space
        // after the last column.
        const QRect row(0, option.rect.y(), viewport()->width(), option.rect.height());
        SVGradientSelection::drawRowPicture(*painter, selectionPicture(), row);
    }
    QTreeView::drawRow(painter, option, index);
}

void SVGradientSelectionOutlineView::reloadData()
{
    // Resetting also drops the selection and the expanded rows; a caller that wants them back has
    // to save them first.
    reset();
    viewport()->update();
}

void SVGradientSelectionOutlineView::expandItem(const QModelIndex &index, bool)
{
    // Always without the children, whatever was asked.
    expand(index);
    viewport()->update();
}

// Collapses the item first and then, if asked, walks down through its rows in column 0, so that
// reopening the item shows its children closed. An invalid index stands for the root, so with
// collapseChildren the whole tree is collapsed.
void SVGradientSelectionOutlineView::collapseItem(const QModelIndex &index, bool collapseChildren)
{
    collapse(index);
    if (collapseChildren && model()) {
        for (int row = 0; row < model()->rowCount(index); ++row)
            collapseItem(model()->index(row, 0, index), true);
    }
    viewport()->update();
}

void SVGradientSelectionOutlineView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && selectionModel()) {
            // Replaces the whole selection, so a right click inside several selected rows leaves
            // just the one under the pointer. A click on empty space keeps the selection as it is.
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // NoUpdate moves the current index without touching the selection made just above.
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
        viewport()->repaint();
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

QPixmap SVGradientSelectionOutlineView::dragImageForRowsWithIndexes(int rowCount, const QString &iconPath)
{
    if (rowCount <= 1) {
        static QFileIconProvider icons;
        return icons.icon(QFileInfo(iconPath)).pixmap(32, 32);
    }
    // The picture's name follows the number of digits: 42 rows use drag1, 100 use drag2, 1000 use
    // drag3 and 10000 or more use drag4.
    const char *name = rowCount < 100 ? "drag1" : rowCount < 1000 ? "drag2" : rowCount < 10000 ? "drag3" : "drag4";
    QPixmap picture = KVImages::imageNamed(QString::fromLatin1(name));
    if (picture.isNull())
        picture = QPixmap(40, 24), picture.fill(Qt::darkRed);
    // Pixmaps are implicitly shared, so painting detaches this copy and the number does not show
    // up in other copies of the picture.
    QPainter p(&picture);
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(Qt::white);
    // Two-digit counts start three pixels further left than the others: 42 at x 7, but 5 and 100
    // at x 10.
    const QPoint at = (rowCount >= 10 && rowCount <= 99) ? QPoint(7, 7) : QPoint(10, 7);
    p.drawText(QRect(at, QSize(picture.width() - at.x(), picture.height() - at.y())), Qt::AlignLeft | Qt::AlignTop,
               QString::number(rowCount));
    // Painting has to finish before the pixmap is shared with the member and the caller.
    p.end();
    mCustomizedDragImage = picture;
    return mCustomizedDragImage;
}

void SVGradientSelectionOutlineView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty() || !model())
        return;
    QMimeData *data = model()->mimeData(rows);
    // A model returns null when it cannot encode the rows; no drag starts then.
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // The first row's tooltip serves as the file path, which matters only when a single row is
    // dragged and its icon is shown.
    const QString path = rows.first().data(Qt::ToolTipRole).toString();
    drag->setPixmap(dragImageForRowsWithIndexes(int(rows.size()), path));
    if (rows.size() > 1)
        drag->setHotSpot(QPoint(20, 15));
    // Blocks until the drop or cancel. The resulting action is not used, so no row is removed here
    // after a move.
    drag->exec(supportedActions);
}
