/*
 * Places a frameless, always-on-top window beside an anchor rectangle and builds its shake
 * animation. It shows without taking the keyboard focus.
 */
#include "monitor/monitor/BorderlessWindow.h"

#include "monitor/monitor/MonitorUtility.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>

BorderlessWindow::BorderlessWindow(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("borderlessWindow");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void BorderlessWindow::placeNear(const QRect &anchor)
{
    // Where the compositor places every window (Wayland), it also places
    // this one.
    if (!MonitorUtility::canPlaceWindows())
        return;
    // An empty anchor means the tray item's place is unknown; a null screen then leads to the
    // centred placement.
    QScreen *screen = anchor.isValid() && anchor.width() > 0 && anchor.height() > 0
                          ? QGuiApplication::screenAt(anchor.center())
                          : nullptr;
    if (!screen) {
        QScreen *primary = QGuiApplication::primaryScreen();
        const QRect area = primary ? primary->availableGeometry() : QRect(0, 0, 1024, 768);
        move(area.center() - QPoint(width() / 2, height() / 2));
        return;
    }
    const QRect area = screen->availableGeometry();
    // The arrow of the picture points up from its right part.
    QPoint at(anchor.center().x() - width() + 67, anchor.bottom() + 2);
    // An anchor in the lower half of the screen has its panel at the bottom, so the window goes
    // above it.
    if (anchor.center().y() > area.center().y())
        at.setY(anchor.top() - height() - 2);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    move(at);
}

QPropertyAnimation *BorderlessWindow::shakeAnimation(const QRect &frame)
{
    auto *animation = new QPropertyAnimation(this, "pos", this);
    const QPoint origin = frame.topLeft();
    // A frame 200 high gives 14 pixels: +14 at 1/7 of the time, -14 at 2/7, and so on to 6/7.
    const int d = int(0.07 * frame.height());
    animation->setDuration(3500);
    animation->setKeyValueAt(0.0, origin);
    const double steps = 7.0;
    for (int i = 1; i <= 6; ++i)
        animation->setKeyValueAt(i / steps, origin + QPoint(0, (i % 2) ? d : -d));
    animation->setKeyValueAt(1.0, origin);
    return animation;
}

void BorderlessWindow::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    hide();
}
