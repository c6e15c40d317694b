/*
 * Fills the widget's whole rectangle with grey at each paint.
 */
#include "monitor/monitor/customBox.h"

#include <QPainter>

void customBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::gray);
}
