// Kavrin Wanderly Monitor: the tray monitor. Built as
// "solvane-wanderly-monitor" it shows the second branding.
#include "foundation/KVDesktopIdentity.h"
#include "foundation/KVSecretStore.h"
#include "foundation/SVLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/KVDrawing.h"
#include "monitor/monitor/DisplayController.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorPreferences.h"
#include "monitor/monitor/KavrinMonitorStatusItem.h"
#include "monitor/scheduler/KavrinSchedulerDaemonLauncher.h"
#include "platform/KVCommandLineInfo.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>

namespace {

#ifdef KW_SECOND_BRANDING
constexpr const char *kProgram = "solvane-wanderly-monitor";
#else
constexpr const char *kProgram = "kavrin-wanderly-monitor";
#endif

const KVCommandLineInfo::Program kInfo{
    kProgram, "",
    "The tray monitor of the backups: schedules, progress, quota and preferences.\n"
    "One monitor runs per desktop session; it starts the scheduling daemon.",
    "", KW_VERSION};

} // namespace

int main(int argc, char **argv)
{
    // Answered before anything is set up: no autostart entry, no daemon.
    if (const int answered = KVCommandLineInfo::answer(argc, argv, kInfo); answered >= 0)
        return answered;
#ifdef KW_SECOND_BRANDING
    qputenv("KW_BRANDING", "solvane");
#endif
    QApplication app(argc, argv);
    if (const int refused = KVCommandLineInfo::refuseArguments(argc, argv, kInfo); refused >= 0)
        return refused;
    QApplication::setQuitOnLastWindowClosed(false);
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
    if (!SVConfigurationTable::loadForStartUp())
        return 1;
    QApplication::setApplicationName(SVLocalizedString(QStringLiteral("ApplicationName")) + QStringLiteral(" Monitor"));
    QApplication::setApplicationVersion(QStringLiteral(KW_VERSION));
    KVDesktopIdentity::apply(SVConfigurationTable::Application::Monitor);
    KVSecretStore::setTrace(&SVLogger::logMonitorTrace);
    // The shared drawn views take the monitor's look.
    KVDrawing::setStyle(KVDrawing::Style::Monitor);

    // One monitor per user session: a second start leaves the first alone.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString busName = KVDesktopIdentity::applicationId(SVConfigurationTable::Application::Monitor);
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
