/*
 * Paints a rounded panel and keeps its colour settings. The constructor loads the defaults, the
 * setters store a colour and request a repaint depending on the gradient flag, and paintEvent()
 * picks one brush for both the fill and the outline. The static path helper also serves callers
 * that have no panel.
 */
#include "monitor/monitor/RoundedCornersView.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/KVImages.h"

#include <QPainter>
#include <QPainterPath>

RoundedCornersView::RoundedCornersView(QWidget *parent) : QWidget(parent)
{
    setDefaults();
}

void RoundedCornersView::setDefaults()
{
    mBorderWidth = 2.0;
    mBorderColor = Qt::gray;
    mTitleColor = Qt::white;
    mGradientStartColor = QColor::fromRgbF(0.9765f, 0.9882f, 0.9961f);
    mGradientEndColor = QColor::fromRgbF(0.7922f, 0.8588f, 0.9137f);
    mBackgroundColor = Qt::red;
    mDrawsGradientBackground = true;
}

void RoundedCornersView::setGradientStartColor(const QColor &c)
{
    // Stored in RGB form, whatever colour model the caller used.
    mGradientStartColor = c.toRgb();
    if (mDrawsGradientBackground)
        update();
}

void RoundedCornersView::setGradientEndColor(const QColor &c)
{
    mGradientEndColor = c.toRgb();
    if (mDrawsGradientBackground)
        update();
}

void RoundedCornersView::setBackgroundColor(const QColor &c)
{
    mBackgroundColor = c;
    if (!mDrawsGradientBackground)
        update();
}

QPainterPath RoundedCornersView::bezierPathWithRoundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    // The int casts drop fractions, so a width of 10.7 becomes 10 and the outline starts on whole
    // coordinates.
    path.addRoundedRect(QRectF(int(rect.x()), int(rect.y()), int(rect.width()), int(rect.height())), radius, radius);
    return path;
}

void RoundedCornersView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The light pattern under a dark theme's light text would hide it: there
    // the window's own colour is the ground.
    const QPixmap pattern = KVDrawing::isDark(palette()) ? QPixmap() : KVImages::imageNamed(QStringLiteral("LoginWinBg.png"));
    // A null pattern means either a dark theme, which takes the window colour, or a picture that
    // could not be loaded, which falls back to the gradient's start colour.
    const QBrush brush = !pattern.isNull()                 ? QBrush(pattern)
                         : KVDrawing::isDark(palette()) ? palette().window()
                                                        : QBrush(mGradientStartColor);
    p.fillPath(bezierPathWithRoundedRect(rect()), brush);
    // The pen uses the same brush, so the outline, set in by one pixel on each side, blends with
    // the fill.
    p.setPen(QPen(brush, 0.5));
    p.drawPath(bezierPathWithRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1)));
}
