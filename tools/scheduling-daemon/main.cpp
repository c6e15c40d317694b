// kw-scheduling-daemon: runs the scheduled and immediate backups that the
// monitor writes into the schedule archive, for the user it runs as.
//
//   kw-scheduling-daemon [--once]
//
// --once makes one pass and waits for the job it started, if any. The files
// are those of the monitor's configuration table; the poll period is the
// timing "SchedulingDaemonPoll". One daemon runs per user: a second one
// says so and ends with status 3. SIGTERM stops the running job (it is
// marked canceled) and ends the daemon.
#include "SchedulingDaemon.h"

#include "foundation/SVLocalizedString.h"
#include "foundation/KVSecretStore.h"
#include "foundation/SVLogger.h"
#include "platform/KVCommandLineInfo.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

const KVCommandLineInfo::Program kInfo{
    "kw-scheduling-daemon", "[--once]",
    "Runs the scheduled and immediate backups of the schedule archive for the user it runs as.\n"
    "It is started by the tray monitor, as the systemd user service of the product.",
    "  --once         make one pass, wait for the job it started, and exit\n", KW_VERSION};

} // namespace

int main(int argc, char **argv)
{
    if (const int answered = KVCommandLineInfo::answer(argc, argv, kInfo); answered >= 0)
        return answered;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--once") != 0) {
            std::fprintf(stderr, "kw-scheduling-daemon: unknown option '%s'\nTry 'kw-scheduling-daemon --help' for more information.\n", argv[i]);
            return 2;
        }
    }
    QCoreApplication app(argc, argv);
    KVSecretStore::setTrace(&SVLogger::logDaemonTrace);
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
    if (!SVConfigurationTable::loadForStartUp())
        return 1;
    SchedulingDaemon daemon;
    // The handler is in place before the lock names this process: whoever
    // reads the process id from it may send SIGTERM at once, and the signal
    // then waits in the pipe until the event loop runs.
    daemon.handleTerminationSignals();
    QString message;
    if (!daemon.acquireInstance(&message)) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        SVLogger::logDaemonTrace(message);
        return message.contains(QLatin1String("already running")) ? 3 : 1;
    }
    QObject::connect(&daemon, &SchedulingDaemon::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    daemon.start(app.arguments().contains(QStringLiteral("--once")));
    return app.exec();
}
