#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>

// Colours and gradients shared by the drawn views of both applications.
namespace KVDrawing {

// The two applications draw a few of the shared views differently; the
// monitor chooses its look once at start-up.
enum class Style { MainWindow, Monitor };
inline Style &styleSetting()
{
    static Style style = Style::MainWindow;
    return style;
}
inline Style style() { return styleSetting(); }
inline void setStyle(Style s) { styleSetting() = s; }

inline QColor rgb(double r, double g, double b, double a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Fill of the pale panels.
inline QColor paleFill() { return rgb(0.98, 0.98, 0.98, 0.98); }
// Thin line under a header band.
inline QColor bandLine() { return rgb(0.4549, 0.5529, 0.6196); }
inline constexpr double kBandLineWidth = 0.25;

// A linear gradient across rect at the angle a drawing program measures:
// 90 runs from the bottom edge to the top, 270 from the top to the bottom.
inline QLinearGradient angledGradient(const QRectF &rect, int degrees)
{
    switch (degrees) {
    case 90:
        return QLinearGradient(rect.bottomLeft(), rect.topLeft());
    case 270:
        return QLinearGradient(rect.topLeft(), rect.bottomLeft());
    case 180:
        return QLinearGradient(rect.topRight(), rect.topLeft());
    default:
        return QLinearGradient(rect.topLeft(), rect.topRight());
    }
}

// The blue header band.
inline QLinearGradient bandGradient(const QRectF &rect, int degrees)
{
    QLinearGradient g = angledGradient(rect, degrees);
    g.setColorAt(0.0, rgb(0.49, 0.71, 0.83));
    g.setColorAt(0.9, rgb(0.43, 0.62, 0.78));
    g.setColorAt(1.0, rgb(0.43, 0.62, 0.78));
    return g;
}

} // namespace KVDrawing
