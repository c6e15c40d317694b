#pragma once

class QMouseEvent;

// Told by an EventCatcherView of each press on it.
class EventCatcherViewDelegate
{
public:
    virtual ~EventCatcherViewDelegate() = default;
    virtual void viewWasClicked(QMouseEvent *event) = 0;
};
