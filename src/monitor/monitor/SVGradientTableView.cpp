#include "monitor/monitor/SVGradientTableView.h"

#include "foundation/KVImages.h"
#include "monitor/monitor/SVGradientSelection.h"

#include <QPainter>

SVGradientTableView::SVGradientTableView(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    SVGradientSelection::hidePlatformHighlight(*this);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::white);
    setPalette(pal);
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
