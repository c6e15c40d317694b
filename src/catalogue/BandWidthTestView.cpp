/*
 * Paints a named image stretched to the widget's current size, whatever its proportions, each time
 * the widget is repainted.
 */
#include "catalogue/BandWidthTestView.h"

#include "foundation/KVImages.h"

#include <QPainter>

BandWidthTestView::BandWidthTestView(QWidget *parent)
    : QWidget(parent)
{
}

void BandWidthTestView::paintEvent(QPaintEvent *event)
{
    const QPixmap image = KVImages::imageNamed(QStringLiteral("bandwidthtest"));
    // Without the image nothing is drawn and the normal background shows.
    if (!image.isNull()) {
        QPainter painter(this);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(1.0);
        painter.drawPixmap(rect(), image);
    }
    QWidget::paintEvent(event);
}
