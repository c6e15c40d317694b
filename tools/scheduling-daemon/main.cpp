// kw-scheduling-daemon: runs the scheduled and immediate backups that the
// monitor writes into the schedule archive.
//
//   kw-scheduling-daemon [--once]
//
// --once makes one pass and waits for the job it started, if any. The files
// are those of the monitor's configuration table; the poll period is the
// timing "SchedulingDaemonPoll".
#include "SchedulingDaemon.h"

#include "foundation/SVLocalizedString.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
    SchedulingDaemon daemon;
    QObject::connect(&daemon, &SchedulingDaemon::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    daemon.start(app.arguments().contains(QStringLiteral("--once")));
    return app.exec();
}
