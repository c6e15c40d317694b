// The uninstall stops the user's scheduling daemon: the process whose id its
// instance lock holds, when that process runs the daemon's program.

#include "uninstaller/SVUninstaller.h"

#include "KWTestSupport.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"

#include <QFile>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <unistd.h>

TEST(SVUninstallerSchedulingDaemon, TheRunningDaemonIsStoppedAndAStaleLockStopsNothing)
{
    kwtest::TempHome home;
    kwtest::TempDir bin;
    const QString daemon = bin.path() + "/kw-scheduling-daemon";
    ASSERT_TRUE(QFile::copy(kwtest::binDir() + "/kw-scheduling-daemon", daemon));
    const QString lock = home.dataDir() + "/kavrin-wanderly/Scheduler/SchedulingDaemon.lock"; // the daemon's own
    const QString table = home.path() + "/table.plist";
    ASSERT_TRUE(KVPlist::write(table, QVariantMap{{"ApplicationName", "Kavrin Wanderly"},
                                                  {"SchedulingDaemonExecPath", daemon},
                                                  {"SchedulingDaemonLockFile", lock}}));
    SVConfigurationTable::setTablePath(table);

    // A lock left by a daemon whose process id another program has now.
    kwtest::ChildProcesses children;
    QProcess *other = children.start("/bin/sleep", {"600"});
    ASSERT_TRUE(kwtest::writeFile(lock, QByteArray::number(other->processId()) + "\n"));
    {
        SVUninstaller u;
        u.stopSchedulingDaemon();
        EXPECT_TRUE(u.problems().isEmpty());
    }
    EXPECT_EQ(other->state(), QProcess::Running);

    // The copy reads the monitor's table of the build tree.
    qputenv("KW_CONFIG_TABLE", (kwtest::shareDir() + "/monitor/Localizable.plist").toUtf8());
    QProcess *running = children.start(daemon, {});
    qunsetenv("KW_CONFIG_TABLE");
    ASSERT_TRUE(kwtest::waitUntil([&] { return kwtest::readFile(lock).trimmed() == QByteArray::number(running->processId()); }));
    {
        SVUninstaller u;
        u.stopSchedulingDaemon();
        EXPECT_TRUE(u.problems().isEmpty()) << u.problems().join('\n').toStdString();
    }
    ASSERT_TRUE(running->waitForFinished(10000));
    EXPECT_EQ(running->exitStatus(), QProcess::NormalExit); // asked to end, it ended by itself
    EXPECT_EQ(other->state(), QProcess::Running);
    SVConfigurationTable::setTablePath(QString());
}
