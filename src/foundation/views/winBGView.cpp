#include "foundation/views/winBGView.h"

#include "foundation/views/KVDrawing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

winBGView::winBGView(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

void winBGView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath path;
    path.addRoundedRect(r, 7.0, 7.0);
    QLinearGradient g = KVDrawing::angledGradient(r, 270);
    g.setColorAt(0.0, KVDrawing::rgb(0.98, 0.98, 0.99));
    g.setColorAt(0.9, KVDrawing::rgb(0.78, 0.86, 0.91));
    g.setColorAt(1.0, KVDrawing::rgb(0.78, 0.86, 0.91));
    p.fillPath(path, g);
}

void winBGView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void winBGView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
