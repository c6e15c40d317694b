#pragma once

#include <QWidget>

// A red pie that fills clockwise from twelve o'clock as its value runs from
// its minimum to its maximum; a red ring shows the whole.
class KVProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit KVProgressIndicator(QWidget *parent = nullptr);

    void setMinValue(double value);
    void setMaxValue(double value);
    void setDoubleValue(double value);
    double minValue() const { return mMin; }
    double maxValue() const { return mMax; }
    double doubleValue() const { return mValue; }

    // The filled angle in degrees: 0 when maximum equals minimum (nothing
    // to show), may lie outside 0 to 360 for values out of range.
    double filledDegrees() const;

    static double degreesToRadians(double degrees) { return degrees / 57.2958; }

    QSize sizeHint() const override { return QSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double mMin = 0.0;
    double mMax = 100.0;
    double mValue = 0.0;
};
