#include "foundation/views/KVGroundView.h"

#include "foundation/views/KVDrawing.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>

KVGroundView::KVGroundView(QWidget *parent) : QWidget(parent)
{
    // Its rounded corners let the window's ground show: it does not claim
    // to paint every pixel.
    setFocusPolicy(Qt::ClickFocus);
}

void KVGroundView::setItemSelected(int item)
{
    if (mSelectedItem == item)
        return;
    mSelectedItem = item;
    update();
}

QRect KVGroundView::resizeRect() const
{
    return QRect(width() - 16, height() - 16, 16, 16);
}

QRect KVGroundView::selectionMarkerRect() const
{
    if (KVDrawing::style() == KVDrawing::Style::Monitor) {
        // The monitor's side table: rows 42 apart, a shorter marker.
        const int offsets[] = {70, 112, 154, 196};
        const int d = offsets[std::clamp(mSelectedItem, 0, 3)];
        return QRect(0, d - 39, 5, 38);
    }
    int d = 257;
    switch (mSelectedItem) {
    case 0: d = 101; break;
    case 1: d = 153; break;
    case 2: d = 205; break;
    default: break;
    }
    // Measured from the top: the marker's top edge lies d - 49 below it.
    return QRect(0, d - 49, 5, 48);
}

void KVGroundView::paintEvent(QPaintEvent *)
{
    // Always drawn from the whole rectangle, so a partial repaint cannot
    // move the marker or the band.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Down to the bottom edge, as the tab view beside it: no strip of
    // another colour under the panel.
    const QRectF r = QRectF(rect()).adjusted(1.0, 4.0, -1.0, -1.5);
    QPainterPath path;
    path.addRoundedRect(r, 4.5, 4.5);
    p.fillPath(path, KVDrawing::paleFill(palette()));
    p.setPen(QPen(KVDrawing::rgb(0.3922, 0.5569, 0.6457), 2.5));
    p.drawPath(path);
    p.setClipPath(path);

    p.fillRect(selectionMarkerRect(), KVDrawing::paleFill(palette()));

    const bool monitor = KVDrawing::style() == KVDrawing::Style::Monitor;
    const double bandHeight = monitor ? 13.0 : 42.0;
    const QRectF band(2.0, 0.0, width() - 4.0, bandHeight);
    p.fillRect(band, KVDrawing::bandGradient(band, 270));
    p.setPen(QPen(KVDrawing::bandLine(), KVDrawing::kBandLineWidth));
    p.drawLine(QPointF(2.0, bandHeight - 2.0), QPointF(width() - 2.0, bandHeight - 2.0));
}

void KVGroundView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    QWindow *handle = window()->windowHandle();
    if (!handle)
        return;
    // The window manager moves or resizes the window; a fixed frame
    // arithmetic would not hold where the compositor places windows.
    if (resizeRect().contains(event->position().toPoint()))
        handle->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
    else
        handle->startSystemMove();
}
