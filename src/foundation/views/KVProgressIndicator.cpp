/*
 * Paints progress as a pie inside a ring. The setters store their values unchecked and ask for a
 * repaint; filledDegrees turns them into an angle, and paintEvent deals with angles outside the
 * circle.
 */
#include "foundation/views/KVProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>

KVProgressIndicator::KVProgressIndicator(QWidget *parent) : QWidget(parent) {}

void KVProgressIndicator::setMinValue(double value)
{
    mMin = value;
    update();
}

void KVProgressIndicator::setMaxValue(double value)
{
    mMax = value;
    update();
}

void KVProgressIndicator::setDoubleValue(double value)
{
    mValue = value;
    update();
}

double KVProgressIndicator::filledDegrees() const
{
    // Guards the division. With a range of 0 to 200, a value of 50 gives 90 degrees.
    if (mMax == mMin)
        return 0.0;
    return 360.0 * (mValue - mMin) / (mMax - mMin);
}

void KVProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 is half the pen's width, which keeps the whole ring inside the widget.
    const QRectF oval = QRectF(rect()).adjusted(1.0, 1.0, -1.0, -1.0);
    p.setPen(QPen(Qt::red, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(oval);

    const double theta = filledDegrees();
    if (theta <= 0.0)
        return;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::red);
    if (theta >= 360.0) {
        p.drawEllipse(oval);
        return;
    }
    // Qt counts angles counter-clockwise from three o'clock in 1/16 degree.
    p.drawPie(oval, 90 * 16, -int(theta * 16.0));
}
