#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

// Rounded rectangles and two-colour axial fills of the monitor's drawn views.
class KVBezierPathExtensions
{
public:
    KVBezierPathExtensions() = delete;

    static QPainterPath bezierPathWithRoundedRect(const QRectF &rect, double cornerRadius);
    // Nothing for an empty rectangle, a plain one for a radius not above 0;
    // the radius is held to half the smaller side.
    static void appendBezierPathWithRoundedRect(QPainterPath &path, const QRectF &rect, double cornerRadius);
    // Fills the painter's clip over rect from start to end: down the
    // rectangle when horizontal, across it otherwise.
    static void linearGradientFill(QPainter &painter, const QRectF &rect, const QColor &start, const QColor &end,
                                   bool horizontal);
};
