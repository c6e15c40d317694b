/*
 * Declares a panel widget that holds its own colours and border width and repaints itself when
 * they change. The inline setters request a repaint each time, while the three defined elsewhere
 * do so only when the gradient flag makes their colour relevant.
 */
#pragma once

#include <QColor>
#include <QWidget>

// The rounded content of the notification window, painted with the login
// window's background picture.
class RoundedCornersView : public QWidget
{
    Q_OBJECT

public:
    explicit RoundedCornersView(QWidget *parent = nullptr);

    // Overwrites the colours, the border width and the gradient flag, but requests no repaint; on
    // a visible panel, call update() afterwards.
    void setDefaults();
    // The outline of rect with corners of the radius (5 for the panel).
    static QPainterPath bezierPathWithRoundedRect(const QRectF &rect, double radius = 5.0);

    double borderWidth() const { return mBorderWidth; }
    QColor borderColor() const { return mBorderColor; }
    QColor titleColor() const { return mTitleColor; }
    QColor gradientStartColor() const { return mGradientStartColor; }
    QColor gradientEndColor() const { return mGradientEndColor; }
    QColor backgroundColor() const { return mBackgroundColor; }
    bool drawsGradientBackground() const { return mDrawsGradientBackground; }
    void setBorderColor(const QColor &c) { mBorderColor = c; update(); }
    void setTitleColor(const QColor &c) { mTitleColor = c; update(); }
    void setDrawsGradientBackground(bool draws) { mDrawsGradientBackground = draws; update(); }
    void setGradientStartColor(const QColor &c);
    void setGradientEndColor(const QColor &c);
    void setBackgroundColor(const QColor &c);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double mBorderWidth = 2.0;
    QColor mBorderColor;
    QColor mTitleColor;
    QColor mGradientStartColor;
    QColor mGradientEndColor;
    QColor mBackgroundColor;
    bool mDrawsFullTitleBar = false;
    bool mSelected = false;
    // While true, changes to the gradient colours request a repaint; while false, a change to the
    // background colour does.
    bool mDrawsGradientBackground = true;
};
