// Kavrin Wanderly Monitor: the tray monitor. Built as
// "solvane-wanderly-monitor" it shows the second branding.
#include "foundation/SVLocalizedString.h"
#include "foundation/views/KVDrawing.h"
#include "monitor/monitor/DisplayController.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorPreferences.h"
#include "monitor/monitor/KavrinMonitorStatusItem.h"
#include "monitor/scheduler/KavrinSchedulerDaemonLauncher.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>

int main(int argc, char **argv)
{
#ifdef KW_SECOND_BRANDING
    qputenv("KW_BRANDING", "solvane");
#endif
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
    if (!SVConfigurationTable::loadForStartUp())
        return 1;
    QApplication::setApplicationName(SVLocalizedString(QStringLiteral("ApplicationName")) + QStringLiteral(" Monitor"));
    QApplication::setApplicationVersion(QStringLiteral(KW_VERSION));
    // The shared drawn views take the monitor's look.
    KVDrawing::setStyle(KVDrawing::Style::Monitor);

    // One monitor per user session: a second start leaves the first alone.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString busName = KavrinMonitorController::isKavrinApplication() ? QStringLiteral("org.kavrin.Wanderly.Monitor")
                                                                           : QStringLiteral("org.solvane.Wanderly.Monitor");
    if (bus.isConnected() && !bus.registerService(busName))
        return 0;

    KavrinMonitorController controller;
    DisplayController statusWindow;
    controller.setDisplayController(&statusWindow);
    KavrinMonitorStatusItem statusItem(&controller);
    KavrinMonitorPreferences preferences;
    preferences.install(controller);
    QObject::connect(&controller, &KavrinMonitorController::quitRequested, &app, &QApplication::quit, Qt::QueuedConnection);
    controller.awakeFromNib();
    statusItem.show();
    controller.showTrayHelp(statusItem.trayIcon()->geometry());
    // The commands of the menu are carried out by the scheduling daemon.
    KavrinSchedulerDaemonLauncher::startIfNotRunning(&app);
    return app.exec();
}
