/*
 * Reaches the monitor by two ways: a launch file written before the process is started, and a
 * notification posted on the bus. Both the running check and the start take the executable's path
 * from the same setting, and without a usable path the monitor counts as not running and cannot be
 * started.
 */
#include "foundation/KVMonitorHandOver.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVProcesses.h"
#include "platform/KVWholeFile.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

QString monitorExecutable()
{
    const QString path = SVLocalizedString(QStringLiteral("MonitorExecPath"));
    // Only an absolute path is taken; a key handed back unresolved has no leading slash and so
    // gives no monitor.
    return path.startsWith('/') ? path : QString();
}

} // namespace

bool KVMonitorHandOver::isMonitorRunning()
{
    const QString monitor = monitorExecutable();
    return !monitor.isEmpty() && KVProcesses::isRunning(monitor, getuid());
}

bool KVMonitorHandOver::startMonitorWithWord(const QString &word)
{
    const QString launchFile =
        KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("MonitorLaunchFilePath")));
    // With an empty word the launch file is left as it was, and the monitor is still started.
    if (launchFile.startsWith('/') && !word.isEmpty()) {
        QDir().mkpath(QFileInfo(launchFile).absolutePath());
        KVWholeFile::writeText(launchFile, word);
    }
    const QString monitor = monitorExecutable();
    return !monitor.isEmpty() && KVWorkspaceExtensions::launchApplication(monitor);
}

void KVMonitorHandOver::openPreferences(const QString &word)
{
    if (!isMonitorRunning())
        startMonitorWithWord(word);
    KVDistributedNotificationCenter::defaultCenter()->postNotificationName(
        QStringLiteral("SolvaneWanderlyOpenPreferencesNotification"), word);
}
