#pragma once

#include <QWidget>

// A white rounded panel; clicks stop here.
class whiteView : public QWidget
{
    Q_OBJECT

public:
    explicit whiteView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
