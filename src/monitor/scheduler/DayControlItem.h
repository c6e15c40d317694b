#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

// One weekday toggle of a DayControl: the "DaySelected" or "DayDeselected"
// picture, stretched over the whole item, with the day's name on it. A click
// flips the day and tells the control.
class DayControlItem : public QWidget
{
    Q_OBJECT

public:
    explicit DayControlItem(QWidget *parent = nullptr);

    // Weekday 0 (Sunday) to 6 (Saturday).
    void setDay(int day);
    int day() const { return mDay; }

    void setDayState(bool on);
    bool dayState() const { return mState; }

    // "Sunday" ... "Saturday"; empty for a number outside 0 to 6.
    static QString dayName(int day);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void drawString(QPainter &painter, const QString &text, const QColor &color, const QRectF &rect);

    bool mState = false;
    int mDay = 0;
};
