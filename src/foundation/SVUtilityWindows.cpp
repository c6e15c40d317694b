/*
 * Tells whether a widget is the active window, answering false without a QApplication.
 */
#include "foundation/SVUtility.h"

#include <QApplication>
#include <QWidget>

bool SVUtility::isFrontWindow(const QWidget *window)
{
    if (!window || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    return QApplication::activeWindow() == window;
}
