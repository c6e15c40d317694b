#pragma once

#include <QWidget>

// The window's background: a rounded pale-to-blue gradient; clicks stop here.
class winBGView : public QWidget
{
    Q_OBJECT

public:
    explicit winBGView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
