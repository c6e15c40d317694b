/*
 * Shows selected rows of a table on a picture that depends on keyboard focus. The pictures are
 * loaded once in the constructor and chosen again at each paint.
 */
#include "monitor/monitor/SVGradientSelectionTableView.h"

#include "foundation/KVImages.h"
#include "monitor/monitor/SVGradientSelection.h"

SVGradientSelectionTableView::SVGradientSelectionTableView(QWidget *parent)
    : QTableView(parent),
      mGradientBlueImage(KVImages::imageNamed(QStringLiteral("highlight_blue"))),
      mGradientGreyImage(KVImages::imageNamed(QStringLiteral("highlight_grey")))
{
    // paintSelectedRows() asks for selectedRows(), which reports fully selected rows only, so
    // selection has to work by whole rows.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    SVGradientSelection::hidePlatformHighlight(*this);
}

QPixmap SVGradientSelectionTableView::selectionPicture() const
{
    return hasFocus() ? mGradientBlueImage : mGradientGreyImage;
}

void SVGradientSelectionTableView::paintEvent(QPaintEvent *event)
{
    // Must come before the base class paints, or the picture would cover the cells.
    SVGradientSelection::paintSelectedRows(*this, selectionPicture());
    QTableView::paintEvent(event);
}
