/*
 * Turns a widget filled by one image label into a click area: a press is reported to the delegate
 * first and then handed to QWidget, which lets it travel on to the parent.
 */
#include "foundation/views/EventCatcherView.h"

#include "foundation/views/EventCatcherViewDelegate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

EventCatcherView::EventCatcherView(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    mStatusImageView = new QLabel(this);
    mStatusImageView->setObjectName("statusImageView");
    // The label covers the whole area; without this attribute a press would be delivered to the
    // label first.
    mStatusImageView->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(mStatusImageView);
}

void EventCatcherView::mousePressEvent(QMouseEvent *event)
{
    if (mDelegate)
        mDelegate->viewWasClicked(event);
    QWidget::mousePressEvent(event);
}
