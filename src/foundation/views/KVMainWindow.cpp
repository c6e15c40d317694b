#include "foundation/views/KVMainWindow.h"

#include "foundation/views/KVMainWindowDelegate.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>

KVMainWindow::KVMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setMouseTracking(true);
    qApp->installEventFilter(this);
}

KVMainWindow::~KVMainWindow()
{
    qApp->removeEventFilter(this);
}

bool KVMainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && mDelegate && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        // A press that no widget takes travels up to the parents as copies
        // with the same time stamp: it is told once.
        const auto *press = static_cast<QMouseEvent *>(event);
        const bool told = press->timestamp() == mLastPressTime && press->button() == mLastPressButton;
        if (!told && (press->button() == Qt::LeftButton || press->button() == Qt::RightButton)) {
            mLastPressTime = press->timestamp();
            mLastPressButton = press->button();
            mDelegate->hideDisconnectView();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
