/*
 * Builds rounded-rectangle paths and paints two-colour gradients for the monitor's hand-drawn
 * views, keeping no state between calls.
 */
#include "monitor/monitor/KVBezierPathExtensions.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

QPainterPath KVBezierPathExtensions::bezierPathWithRoundedRect(const QRectF &rect, double cornerRadius)
{
    QPainterPath path;
    appendBezierPathWithRoundedRect(path, rect, cornerRadius);
    return path;
}

void KVBezierPathExtensions::appendBezierPathWithRoundedRect(QPainterPath &path, const QRectF &rect, double cornerRadius)
{
    if (rect.isEmpty())
        return;
    if (cornerRadius <= 0.0) {
        path.addRect(rect);
        return;
    }
    // Half the smaller side is the largest radius at which opposite corners still meet: a 100 by
    // 20 rectangle asked for 15 gets 10, so its short ends become half circles.
    const double r = std::min(cornerRadius, std::min(rect.width(), rect.height()) / 2.0);
    path.addRoundedRect(rect, r, r);
}

void KVBezierPathExtensions::linearGradientFill(QPainter &painter, const QRectF &rect, const QColor &start,
                                                const QColor &end, bool horizontal)
{
    // The save and restore pair keeps the antialiasing hint set here from changing what the caller
    // paints next.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g = horizontal ? QLinearGradient(QPointF(0, rect.y()), QPointF(0, rect.y() + rect.height()))
                                   : QLinearGradient(QPointF(0, 0), QPointF(rect.x() + rect.width(), 0));
    g.setColorAt(0.0, start.toRgb());
    g.setColorAt(1.0, end.toRgb());
    // Beyond its start the fill keeps the start colour, and it ends at the
    // end of its axis.
    g.setSpread(QGradient::PadSpread);
    painter.fillRect(rect, g);
    painter.restore();
}
