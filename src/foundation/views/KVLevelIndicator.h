#pragma once

#include <QWidget>

// The quota bar: a rounded grey trough with a green bar (red above 98 %)
// and the percentage written across it.
class KVLevelIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit KVLevelIndicator(QWidget *parent = nullptr);

    // Above 100 counts as 100; a negative value changes nothing.
    void setPercentage(int percent);
    // The stored percentage, or 1 for 0 (an empty bar still shows a sliver).
    int percentage() const { return mPercent == 0 ? 1 : int(mPercent); }
    // The text drawn across the bar ("37 %"); empty until a percentage was set.
    QString percentText() const { return mPercentStr; }
    // No percentage known: an empty bar with the text across it.
    void setUnknown(const QString &text);
    // setPercentage with the integer value of the text.
    void takeIntValueFrom(const QString &text);

    QSize sizeHint() const override { return QSize(140, 18); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    unsigned mPercent = 0;
    QString mPercentStr;
};
