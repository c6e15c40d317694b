// The monitor's commands against the real scheduling daemon: Backup now runs
// a job through the engine and the storage utility; pause, resume and cancel
// reach the running transfer.
#include "MonitorTestFiles.h"

#include "foundation/KVWorkspaceExtensions.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorPauseFiles.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVVolumes.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QProcess>
#include <QTemporaryDir>

using Files = KavrinSchedulerDaemonFiles;
using C = KavrinMonitorController;

namespace {

class MonitorDaemonTest : public MonitorFilesTest
{
protected:
    void TearDown() override
    {
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.terminate();
            if (!mDaemon.waitForFinished(10000))
                mDaemon.kill();
            mDaemon.waitForFinished(5000);
        }
        MonitorFilesTest::TearDown();
    }
    // The names of the backed-up files on the drive (kept versions counted once).
    static int copiedFiles(const QString &root)
    {
        QSet<QString> names;
        QDirIterator it(root, {"file*.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names.insert(QFileInfo(it.next()).fileName());
        return int(names.size());
    }
    static KavrinScheduleItem::Status lastStatus()
    {
        const QList<KavrinScheduleItem> items = archived();
        return items.isEmpty() ? KavrinScheduleItem::StatusNone : KavrinScheduleItem::Status(items.last().status);
    }
    // The bandwidth file named on the command line of the utility running
    // for this test (other tests may run utilities of their own meanwhile).
    QString utilityBandwidthFile() const
    {
        for (pid_t pid : KVWorkspaceExtensions::getAllProcessIDsWithName(kwtest::binDir() + "/kw-storage-utility")) {
            const QList<QByteArray> args = kwtest::readFile(QString("/proc/%1/cmdline").arg(pid)).split('\0');
            for (const QByteArray &a : args)
                if (a.startsWith("--bw-file=") && QString::fromUtf8(a.mid(10)).startsWith(mHome.path() + '/'))
                    return QString::fromUtf8(a.mid(10));
        }
        return {};
    }
    QProcess mDaemon;
};

} // namespace

TEST_F(MonitorDaemonTest, BackupNowRunsAJobThatPauseResumeAndCancelReach)
{
    QTemporaryDir drive;
    ASSERT_TRUE(KVVolumes::attachFolder("Backup Drive", drive.path()));
    ASSERT_TRUE(kwtest::writeFile(userFile("DestinationDrivePath", "alice"), "Backup Drive"));
    const QString docs = mHome.path() + "/docs";
    const int fileCount = 12;
    for (int i = 0; i < fileCount; ++i)
        ASSERT_TRUE(kwtest::writeFile(QString("%1/file%2.txt").arg(docs).arg(i), QByteArray("figures ") + QByteArray::number(i)));
    backupSet("alice", {docs});
    login("alice");
    // A drive account: marked at its login, with its own login details.
    ASSERT_TRUE(writePlist(userFile("OdxUserDetails", "alice"), QVariantMap{{"isOdxUser", "1"}}));
    ASSERT_TRUE(writePlist(userFile("LoginDetailsFilePath", "alice"),
                           QVariantMap{{"KavrinUsername", "alice"}, {"Username", "alice"}, {"SolvaneUserName", "alice"},
                                       {"EncodedPassword", "encoded-alice"}, {"serverName", "127.0.0.1"}}));
    // Each file takes a while, so that the commands find the transfer running.
    const QString faults = mHome.path() + "/faults.txt";
    ASSERT_TRUE(kwtest::writeFile(faults, "stall 0.3\n"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KW_TIMING", "SchedulingDaemonPoll=0.1,StorageUtilityPoll=0.05");
    env.insert("KVODX_FAULTS", faults);
    env.remove("KW_CONFIG_TABLE");
    mDaemon.setProcessEnvironment(env);
    mDaemon.setProcessChannelMode(QProcess::ForwardedChannels);
    mDaemon.start(kwtest::binDir() + "/kw-scheduling-daemon", {});
    ASSERT_TRUE(mDaemon.waitForStarted(5000));

    // The immediate job is due at once (it normally starts 45 seconds on).
    KVTiming::set("ImmediateBackupStartDelay", 0);
    C controller;
    controller.awakeFromNib();
    controller.menuItemSelected(C::BackupNowItem);
    ASSERT_EQ(archived().size(), 1);

    ASSERT_TRUE(kwtest::waitUntil([&] { return lastStatus() == KavrinScheduleItem::InProgress && !utilityBandwidthFile().isEmpty(); },
                                  60000))
        << "the daemon did not start the job: status " << lastStatus() << "\n"
        << kwtest::readFile(file("DaemonTraceFilePath")).right(3000).constData();
    const QString engine = KavrinMonitorPauseFiles::engineThrottleFilePath("alice");
    EXPECT_EQ(utilityBandwidthFile(), engine);
    controller.checkForTotalQuota();
    ASSERT_TRUE(controller.menuModel()->entryWithTag(C::PauseResumeTag)->enabled);

    const auto daemonSaid = [&](const char *line) {
        return kwtest::waitUntil([&] { return kwtest::readFile(file("DaemonTraceFilePath")).contains(line); }, 30000);
    };
    controller.menuItemSelected(C::PauseResumeItem);
    EXPECT_EQ(kwtest::readFile(engine), "-1");
    EXPECT_EQ(controller.menuModel()->entryWithTag(C::PauseResumeTag)->title, "Resume the scheduled job");
    EXPECT_TRUE(daemonSaid("The scheduled backup of alice is paused"));
    controller.menuItemSelected(C::PauseResumeItem);
    EXPECT_EQ(kwtest::readFile(engine), "100");
    EXPECT_TRUE(daemonSaid("The scheduled backup of alice is resumed"));

    // Stop while paused: the held transfer still ends.
    controller.menuItemSelected(C::PauseResumeItem);
    ASSERT_EQ(kwtest::readFile(engine), "-1");
    mPaneAnswer = 1;
    controller.menuItemSelected(C::CancelBackupItem);
    ASSERT_TRUE(kwtest::waitUntil([&] { return lastStatus() == KavrinScheduleItem::Canceled; }, 60000))
        << "status " << lastStatus() << " command " << Files::readSchedulerState().value_or("none").toStdString() << "\n"
        << kwtest::readFile(file("DaemonTraceFilePath")).right(3000).constData();
    EXPECT_LT(copiedFiles(drive.path()), fileCount);
    controller.checkForTotalQuota();
    EXPECT_FALSE(controller.menuModel()->entryWithTag(C::PauseResumeTag)->enabled);
    EXPECT_EQ(controller.menuModel()->entryWithTag(C::PauseResumeTag)->title, "Pause the scheduled job");
    EXPECT_EQ(kwtest::readFile(KavrinMonitorPauseFiles::pauseFilePath("alice", true)), "0");

    // Once the daemon has put the command file back to idle, Backup now runs
    // the whole set.
    ASSERT_TRUE(kwtest::waitUntil([] { return Files::readSchedulerState().value_or("0") == "0"; }, 30000));
    QFile::remove(faults);
    KVTiming::set("ImmediateBackupStartDelay", 1); // not the start of the job that was stopped
    controller.menuItemSelected(C::BackupNowItem);
    ASSERT_TRUE(kwtest::waitUntil([&] { return lastStatus() == KavrinScheduleItem::Completed; }, 60000))
        << "status " << lastStatus();
    EXPECT_EQ(copiedFiles(drive.path()), fileCount);
}
