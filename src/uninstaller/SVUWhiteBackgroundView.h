#pragma once

#include <QWidget>

// A panel that draws a one-point gray frame along its bounds and nothing else.
class SVUWhiteBackgroundView : public QWidget
{
    Q_OBJECT

public:
    explicit SVUWhiteBackgroundView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
