/*
 * Paints a thin gray frame just inside a panel's bounds.
 */
#include "uninstaller/SVUWhiteBackgroundView.h"

#include <QPainter>

SVUWhiteBackgroundView::SVUWhiteBackgroundView(QWidget *parent) : QWidget(parent) {}

void SVUWhiteBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(Qt::gray, 1));
    // A one-pixel pen covers one pixel more than the rectangle's size, so a panel 100 wide needs
    // 99.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
