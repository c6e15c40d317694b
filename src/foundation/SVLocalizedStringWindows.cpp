/*
 * Adds a message box to the start-up check for programs with windows, leaving the load and the
 * standard error text to the overload that takes a message.
 */
#include "foundation/SVLocalizedString.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

bool SVConfigurationTable::loadForStartUp()
{
    QString message;
    if (loadForStartUp(&message))
        return true;
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QStringLiteral("this program");
    const QString platform = QGuiApplication::platformName();
    // The box waits for an answer, which nobody could give on a platform without a visible
    // display.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) && platform != QLatin1String("offscreen")
        && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QFileInfo(program).fileName(), message);
    return false;
}
