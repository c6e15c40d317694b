#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPalette>
#include <QPointF>
#include <QRectF>

#include <algorithm>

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

// True where the palette puts light text on dark grounds (a dark theme).
inline bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

// c1 and c2 mixed, t of the way from c1 to c2.
inline QColor mix(const QColor &c1, const QColor &c2, double t)
{
    return QColor::fromRgbF(float(c1.redF() + (c2.redF() - c1.redF()) * t),
                            float(c1.greenF() + (c2.greenF() - c1.greenF()) * t),
                            float(c1.blueF() + (c2.blueF() - c1.blueF()) * t),
                            float(c1.alphaF() + (c2.alphaF() - c1.alphaF()) * t));
}

// Fill of the pale panels: between the palette's ground for text (Base) and
// the window's, a little nearer the first; an off-white on the default
// light palette, a deep grey on a dark one. The window's text reads on it.
inline QColor paleFill(const QPalette &palette, double alpha = 0.98)
{
    QColor c = mix(palette.color(QPalette::Base), palette.color(QPalette::Window), 0.3125);
    c.setAlphaF(float(alpha));
    return c;
}

// A colour of the light look for text or marks (a warning's red, a hint's
// grey), on a dark palette made light enough to read on the window.
inline QColor readable(const QPalette &palette, const QColor &lightLook)
{
    if (!isDark(palette))
        return lightLook;
    const QColor hsl = lightLook.toHsl();
    return QColor::fromHslF(hsl.hslHueF() < 0 ? 0.0f : hsl.hslHueF(), hsl.hslSaturationF(),
                            std::max(hsl.lightnessF(), 0.72f));
}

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
