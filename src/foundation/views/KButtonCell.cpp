/*
 * Paints a flat push button in two layers: a rounded bezel only while isDown() holds, then the
 * label through the style. The press and release handlers keep a separate flag that also covers
 * the right button, for which isDown() stays false and no bezel appears.
 */
#include "foundation/views/KButtonCell.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

KButtonCell::KButtonCell(QWidget *parent) : QPushButton(parent)
{
    setFlat(true);
}

KButtonCell::KButtonCell(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setFlat(true);
}

void KButtonCell::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    if (isDown()) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 5.5, 4.5);
        // The clip rounds the corners of the rectangular fill. It also cuts the outer half of the
        // 1.5 wide outline drawn along the same path.
        p.setClipPath(path);
        p.fillRect(rect(), palette().base());
        p.setPen(QPen(Qt::gray, 1.5));
        p.drawPath(path);
        p.setClipping(false);
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    option.features |= QStyleOptionButton::Flat;
    // Without these states the style neither shifts the label while pressed nor marks the focus.
    option.state &= ~(QStyle::State_Sunken | QStyle::State_HasFocus);
    p.drawControl(QStyle::CE_PushButtonLabel, option);
}

void KButtonCell::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        mMouseIn = true;
    QPushButton::mousePressEvent(event);
}

void KButtonCell::mouseReleaseEvent(QMouseEvent *event)
{
    // Cleared before the base class emits clicked(), so a connected slot already sees mouseIn() as
    // false.
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        mMouseIn = false;
    QPushButton::mouseReleaseEvent(event);
}
