/*
 * Shows selected rows of a table on a picture chosen by whether the window is active, not by
 * keyboard focus. The constructor prepares selection mode and palette; each paint looks the
 * picture up and draws it before the cells.
 */
#include "monitor/monitor/SVGradientTableView.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/KVImages.h"
#include "monitor/monitor/SVGradientSelection.h"

#include <QPainter>

SVGradientTableView::SVGradientTableView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    SVGradientSelection::hidePlatformHighlight(*this);
    // White under the light look; a dark theme keeps its own ground, which
    // its text reads on.
    if (!KVDrawing::isDark(palette())) {
        // Copied after hidePlatformHighlight() has run, so the transparent highlight is kept when
        // this palette is set.
        QPalette pal = palette();
        pal.setColor(QPalette::Base, Qt::white);
        setPalette(pal);
    }
}

QPixmap SVGradientTableView::selectionPicture() const
{
    return KVImages::imageNamed(isActiveWindow() ? QStringLiteral("selectionGradientBlue")
                                                 : QStringLiteral("selectionGradientGrey"));
}

void SVGradientTableView::paintEvent(QPaintEvent *event)
{
    SVGradientSelection::paintSelectedRows(*this, selectionPicture());
    QTableView::paintEvent(event);
}
