/*
 * Draws a percentage as a filled bar with text across it. The setters store the number and its
 * text together, pass the text to accessibility and ask for a repaint; paintEvent later reads
 * both. The bar's length comes from percentage() and the caption from the stored text, so the two
 * can differ at zero.
 */
#include "foundation/views/KVLevelIndicator.h"

#include "foundation/views/KVDrawing.h"

#include <QPainter>
#include <QPainterPath>

KVLevelIndicator::KVLevelIndicator(QWidget *parent) : QWidget(parent)
{
    setMinimumHeight(16);
}

void KVLevelIndicator::setPercentage(int percent)
{
    if (percent < 0)
        return;
    if (percent > 100)
        percent = 100;
    mPercent = unsigned(percent);
    mPercentStr = QStringLiteral("%1 %").arg(percent);
    // A screen reader reads the figure the bar shows.
    setAccessibleDescription(mPercentStr);
    update();
}

void KVLevelIndicator::setUnknown(const QString &text)
{
    // percentage() answers 1 for this zero, so the bar looks as it does at 0 % and just the text
    // differs.
    mPercent = 0;
    mPercentStr = text;
    setAccessibleDescription(mPercentStr);
    update();
}

void KVLevelIndicator::takeIntValueFrom(const QString &text)
{
    // toInt gives 0 for text that is not a plain whole number: "37" shows 37 %, while "abc" shows
    // 0 %.
    setPercentage(text.trimmed().toInt());
}

void KVLevelIndicator::paintEvent(QPaintEvent *)
{
    // The whole rectangle every time: a partial repaint must not scale the
    // bar to the damaged strip.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath outer;
    outer.addRoundedRect(r, 8.0, 8.0);
    // The clip trims the bar's almost square ends to the track's round corners and hides the outer
    // half of the grey outline.
    p.setClipPath(outer);
    // The empty track: a light grey, or the palette's ground for text on a
    // dark one.
    const bool dark = KVDrawing::isDark(palette());
    p.fillRect(r, dark ? palette().color(QPalette::Base) : KVDrawing::rgb(0.89, 0.89, 0.89));

    const bool full = percentage() > 98;
    // At 37 in a widget 140 wide the bar is 51.8 wide, then 50.8 once half a pixel is taken off
    // each side.
    const QRectF bar = QRectF(r.x(), r.y(), r.width() * percentage() / 100.0, r.height()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g = KVDrawing::angledGradient(bar, 270);
    if (full) {
        g.setColorAt(0.0, KVDrawing::rgb(0.952, 0.66, 0.69));
        g.setColorAt(0.8, KVDrawing::rgb(0.96, 0.19, 0.19));
        g.setColorAt(1.0, KVDrawing::rgb(0.96, 0.19, 0.19));
    } else {
        g.setColorAt(0.0, KVDrawing::rgb(0.32, 0.93, 0.3));
        g.setColorAt(0.8, KVDrawing::rgb(0.27, 0.6, 0.25));
        g.setColorAt(1.0, KVDrawing::rgb(0.27, 0.6, 0.25));
    }
    QPainterPath barPath;
    barPath.addRoundedRect(bar, 0.5, 0.5);
    p.fillPath(barPath, g);
    p.setPen(QPen(Qt::gray, 2.5));
    p.drawPath(outer);

    if (!mPercentStr.isEmpty()) {
        QFont font = p.font();
        font.setBold(true);
        font.setPixelSize(10);
        p.setFont(font);
        p.setPen(full ? QColor(Qt::white) : dark ? palette().color(QPalette::Text) : KVDrawing::rgb(0.2, 0.2, 0.2));
        p.drawText(r, Qt::AlignCenter, mPercentStr);
    }
    QPainterPath inner;
    inner.addRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 7.5, 7.5);
    p.setPen(QPen(palette().window().color(), 1.0));
    p.drawPath(inner);
}
