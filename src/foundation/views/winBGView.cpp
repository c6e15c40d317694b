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
    // Near white to a pale blue; on a dark palette from the window's colour
    // to the same colour tinged with the band's blue.
    QColor top = KVDrawing::rgb(0.98, 0.98, 0.99), bottom = KVDrawing::rgb(0.78, 0.86, 0.91);
    if (KVDrawing::isDark(palette())) {
        top = palette().color(QPalette::Window);
        bottom = KVDrawing::mix(top, KVDrawing::rgb(0.43, 0.62, 0.78), 0.18);
    }
    g.setColorAt(0.0, top);
    g.setColorAt(0.9, bottom);
    g.setColorAt(1.0, bottom);
    p.fillPath(path, g);
}

void winBGView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void winBGView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
