/*
 * Loads the picture once at construction and paints it as a texture brush, so a larger widget
 * shows it repeated.
 */
#include "monitor/monitor/ArrowView.h"

#include "foundation/KVImages.h"

#include <QPainter>

ArrowView::ArrowView(QWidget *parent) : QWidget(parent), mArrowImage(KVImages::imageNamed(QStringLiteral("KavrinTrayHelp.png")))
{
    setObjectName("arrowView");
}

void ArrowView::paintEvent(QPaintEvent *)
{
    // A missing picture leaves the window see-through.
    if (mArrowImage.isNull())
        return;
    QPainter p(this);
    p.fillRect(rect(), QBrush(mArrowImage));
}
