#pragma once

#include <QWidget>

// A panel of the bandwidth-test window: paints the image "bandwidthtest"
// scaled over the whole panel, under the panel's children.
class BandWidthTestView : public QWidget
{
    Q_OBJECT
public:
    explicit BandWidthTestView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
