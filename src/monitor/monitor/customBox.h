/*
 * Declares a plain widget whose size sets the line's length and thickness.
 */
#pragma once

#include <QWidget>

// A grey separator line.
class customBox : public QWidget
{
    Q_OBJECT

public:
    explicit customBox(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *event) override;
};
