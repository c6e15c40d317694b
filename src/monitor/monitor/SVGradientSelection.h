#pragma once

#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;
class QTableView;
class QWidget;

// Draws a selected row with a stretched picture in place of the platform's
// highlight (the monitor's tables and outlines).
namespace SVGradientSelection {

// Stretches the picture over (row x, row y, width, height - 2); a missing
// picture or an empty row draws nothing.
void drawRowPicture(QPainter &painter, const QPixmap &picture, const QRect &row);

// Paints the selected rows of the table on its viewport (before the cells
// are drawn over them).
void paintSelectedRows(QTableView &table, const QPixmap &picture);

// Makes the platform's highlight invisible, so the picture shows through.
void hidePlatformHighlight(QWidget &view);

} // namespace SVGradientSelection
