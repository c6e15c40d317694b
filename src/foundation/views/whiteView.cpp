/*
 * Paints a rounded panel in the palette's pale fill, one pixel in from the sides and four from top
 * and bottom, and accepts mouse presses and releases so the parent never gets them.
 */
#include "foundation/views/whiteView.h"

#include "foundation/views/KVDrawing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

whiteView::whiteView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

void whiteView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1.0, 4.0, -1.0, -4.0), 4.5, 4.5);
    p.fillPath(path, KVDrawing::paleFill(palette(), 1.0));
}

void whiteView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void whiteView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
