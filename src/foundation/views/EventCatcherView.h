#pragma once

#include <QWidget>

class EventCatcherViewDelegate;
class QLabel;

// A click area with the pointing-hand cursor: each press goes to the
// delegate, then on to the widget below as usual.
class EventCatcherView : public QWidget
{
    Q_OBJECT

public:
    explicit EventCatcherView(QWidget *parent = nullptr);

    // Not owned; must outlive the view or be cleared.
    void setDelegate(EventCatcherViewDelegate *delegate) { mDelegate = delegate; }
    EventCatcherViewDelegate *delegate() const { return mDelegate; }

    // The image shown in the area (may stay empty).
    QLabel *statusImageView() const { return mStatusImageView; }

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    EventCatcherViewDelegate *mDelegate = nullptr;
    QLabel *mStatusImageView = nullptr;
};
