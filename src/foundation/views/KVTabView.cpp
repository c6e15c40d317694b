#include "foundation/views/KVTabView.h"

#include "foundation/views/KVDrawing.h"
#include "foundation/views/KVTabViewDelegate.h"

#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

KVTabView::KVTabView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    mPages = new QStackedWidget(this);
    mPages->setObjectName("tabPages");
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, bandHeight(), 0, 0);
    layout->addWidget(mPages);
}

int KVTabView::bandHeight()
{
    return KVDrawing::style() == KVDrawing::Style::Monitor ? 6 : kBandHeight;
}

void KVTabView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The view tells Qt it covers every pixel, so nothing is cleared below
    // it: the pale fill, which lets a little of the window show through, is
    // laid over the window's own colour, never over what was drawn before.
    p.fillRect(rect(), palette().window().color().rgb());
    p.fillRect(rect(), KVDrawing::paleFill(palette()));
    const bool monitor = KVDrawing::style() == KVDrawing::Style::Monitor;
    const QRectF band(0.0, 0.0, width(), bandHeight());
    p.fillRect(band, KVDrawing::bandGradient(band, 270));
    p.setPen(QPen(KVDrawing::bandLine(), KVDrawing::kBandLineWidth));
    p.drawLine(QPointF(0.0, bandHeight() - 2.0), QPointF(width(), bandHeight() - 2.0));
    p.end();
    // The monitor's tab views tell nobody.
    if (mDelegate && !monitor)
        mDelegate->didRefreshTab();
}
