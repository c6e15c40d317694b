/*
 * Paints a progress bar in layers: a gradient over the whole width, the track over the unused
 * right part, then the border and the percentage. setProgressValue() stores the number and
 * requests a repaint, and paintEvent() turns it into a width.
 */
#include "monitor/monitor/ProgressView.h"
#include "foundation/views/KVDrawing.h"

#include "monitor/monitor/KVBezierPathExtensions.h"
#include "monitor/monitor/RoundedCornersView.h"

#include <QPainter>
#include <QPainterPath>

ProgressView::ProgressView(QWidget *parent) : QWidget(parent) {}

void ProgressView::setProgressValue(int percent)
{
    mProgressValue = percent;
    update();
}

void ProgressView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    const QPainterPath clip = KVBezierPathExtensions::bezierPathWithRoundedRect(r, 0.5);
    p.setClipPath(clip);
    KVBezierPathExtensions::linearGradientFill(p, r, QColor::fromRgbF(0.32f, 0.93f, 0.3f),
                                               QColor::fromRgbF(0.27f, 0.6f, 0.25f), true);
    p.setPen(QPen(Qt::black, 1.0));
    p.drawPath(clip);
    // The part not used, from the used share to the right end.
    const double used = double(std::clamp(mProgressValue, 0, 100)) * r.width() / 100.0;
    // The empty part: light grey, or the palette's ground under a dark theme.
    const QColor track = KVDrawing::isDark(palette()) ? palette().color(QPalette::Base) : QColor(Qt::lightGray);
    // Covers the gradient beyond the used share. At 25 on a bar 200 wide, used is 50 and the track
    // spans x 50 to 200; a value above 100 is clamped and leaves a track of width 0.
    p.fillRect(QRectF(r.x() + used, r.y(), r.width() - used, r.height()), track);
    // With the clip still on, the outer border would lose whatever falls outside the inner
    // outline.
    p.setClipping(false);
    p.setPen(QPen(Qt::lightGray, 1.0));
    p.drawPath(RoundedCornersView::bezierPathWithRoundedRect(r, 1.0));
    QFont font = p.font();
    font.setPixelSize(8);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, progressText());
}
