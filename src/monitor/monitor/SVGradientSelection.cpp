/*
 * Draws row selections as stretched pictures underneath the cells. A view first calls
 * hidePlatformHighlight(), then paints the picture before its normal cell drawing, so that the
 * text ends up on top.
 */
#include "monitor/monitor/SVGradientSelection.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QTableView>

namespace SVGradientSelection {

void drawRowPicture(QPainter &painter, const QPixmap &picture, const QRect &row)
{
    // Leaves two pixels free at the bottom, so a row 20 high gets a picture 18 high and adjacent
    // selected rows stay apart.
    const QRect target(row.x(), row.y(), row.width(), row.height() - 2);
    if (picture.isNull() || target.width() <= 0 || target.height() <= 0)
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawPixmap(target, picture, picture.rect());
    painter.restore();
}

void paintSelectedRows(QTableView &table, const QPixmap &picture)
{
    if (!table.model() || !table.selectionModel())
        return;
    // A widget can be painted on only during its paint event, so call this from the table's
    // paintEvent().
    QPainter painter(table.viewport());
    for (const QModelIndex &index : table.selectionModel()->selectedRows()) {
        const int y = table.rowViewportPosition(index.row());
        // Skips rows wholly above the viewport: y -30 with height 20 ends at -10, while y -10 ends
        // at 10 and is still drawn.
        if (y < 0 && y + table.rowHeight(index.row()) < 0)
            continue;
        drawRowPicture(painter, picture, QRect(0, y, table.viewport()->width(), table.rowHeight(index.row())));
    }
}

void hidePlatformHighlight(QWidget &view)
{
    QPalette pal = view.palette();
    pal.setColor(QPalette::Highlight, Qt::transparent);
    // Selected text keeps the normal text colour, since the highlight it would contrast with is
    // now transparent.
    pal.setColor(QPalette::HighlightedText, pal.color(QPalette::Text));
    view.setPalette(pal);
}

} // namespace SVGradientSelection
