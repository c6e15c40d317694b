#pragma once

#include <QWidget>

class QPropertyAnimation;

// A shadowed window without frame; a click anywhere hides it.
class BorderlessWindow : public QWidget
{
    Q_OBJECT

public:
    explicit BorderlessWindow(QWidget *parent = nullptr);

    // Puts the window just below anchor (the tray item) when its place is
    // known, inside the screen; otherwise centred on the screen.
    void placeNear(const QRect &anchor);
    // A shake of the window: down and up by 7 % of its height, three times,
    // over 3.5 seconds. The caller owns and starts it.
    QPropertyAnimation *shakeAnimation(const QRect &frame);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};
