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
    layout->setContentsMargins(0, kBandHeight, 0, 0);
    layout->addWidget(mPages);
}

void KVTabView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), KVDrawing::paleFill());
    const QRectF band(0.0, 0.0, width(), kBandHeight);
    p.fillRect(band, KVDrawing::bandGradient(band, 270));
    p.setPen(QPen(KVDrawing::bandLine(), KVDrawing::kBandLineWidth));
    p.drawLine(QPointF(0.0, kBandHeight - 2.0), QPointF(width(), kBandHeight - 2.0));
    p.end();
    if (mDelegate)
        mDelegate->didRefreshTab();
}
