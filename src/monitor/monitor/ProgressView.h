#pragma once

#include <QWidget>

// The notification window's quota bar: green for the used part, light grey
// for the rest, the percentage written across it.
class ProgressView : public QWidget
{
    Q_OBJECT

public:
    explicit ProgressView(QWidget *parent = nullptr);

    void setProgressValue(int percent);
    int progressValue() const { return mProgressValue; }
    // The text drawn across the bar.
    QString progressText() const { return QStringLiteral("%1 %").arg(mProgressValue); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int mProgressValue = 0;
};
