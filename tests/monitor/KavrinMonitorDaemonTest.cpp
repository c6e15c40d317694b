// The monitor's commands against the real scheduling daemon: Backup now runs
// a job through the engine and the storage utility; pause, resume and cancel
// reach the running transfer, of a drive account or of a server account.
#include "MonitorTestFiles.h"
#include "RsyncServerKit.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorPauseFiles.h"
#include "monitor/monitor/KavrinMonitorStatusItem.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVVolumes.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMenu>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include "KWTempDir.h"
#include <cstring>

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
    // The rsync adapters running for this test, each with the rsync it runs
    // stopped where it was: a held transfer. False while none runs.
    bool rsyncHeld() const
    {
        int held = 0;
        for (pid_t pid : KVWorkspaceExtensions::getAllProcessIDsWithName(kwtest::binDir() + "/kw-rsync-adapter")) {
            if (!kwtest::readFile(QString("/proc/%1/cmdline").arg(pid)).contains(mHome.path().toUtf8()))
                continue;
            const QByteArray kids = kwtest::readFile(QString("/proc/%1/task/%1/children").arg(pid)).trimmed();
            if (kids.isEmpty())
                return false;
            for (const QByteArray &kid : kids.split(' ')) {
                const QByteArray stat = kwtest::readFile(QString("/proc/%1/stat").arg(QString::fromLatin1(kid)));
                const qsizetype close = stat.lastIndexOf(')');
                if (close < 0 || close + 2 >= stat.size() || stat.at(close + 2) != 'T')
                    return false;
            }
            ++held;
        }
        return held > 0;
    }
    // The files below a folder by their path in it, with their bytes.
    static QMap<QString, QByteArray> treeOf(const QString &root)
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out.insert(path.mid(root.size()), kwtest::readFile(path));
        }
        return out;
    }
    static qint64 bytesBelow(const QString &root)
    {
        qint64 total = 0;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            total += QFileInfo(it.next()).size();
        return total;
    }
    QProcess mDaemon;
};

} // namespace

TEST_F(MonitorDaemonTest, BackupNowRunsAJobThatPauseResumeAndCancelReach)
{
    kwtest::TempDir drive;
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

TEST_F(MonitorDaemonTest, AScheduledServerJobPausedFromTheTrayMenuSendsNothingUntilResumed)
{
    kwtest::RsyncServerKit kit;
    kit.addAccount("carol", "carol-secret");
    ASSERT_TRUE(kit.start()) << kit.error().toStdString();
    // The monitor's table with the tunnel pointed at the kit, for this
    // process and the daemon.
    QVariantMap table = KVPlist::read(kwtest::shareDir() + "/monitor/Localizable.plist").toMap();
    ASSERT_FALSE(table.isEmpty());
    const quint16 tunnelPort = kwtest::freeLoopbackPort();
    table.insert("STunnelLocalPort", QString::number(tunnelPort));
    table.insert("STunnelRemotePort", QString::number(kit.tlsPort()));
    table.insert("STunnelAuthorityFile", kit.authorityFile());
    const QString tablePath = mHome.path() + "/monitor-table.plist";
    ASSERT_TRUE(KVPlist::write(tablePath, table));
    SVConfigurationTable::setTablePath(tablePath);
    SVConfigurationTable::reset();

    const QString onServer = kit.accountFolder("carol") + "/RSYNC_ACC";
    ASSERT_TRUE(QDir().mkpath(onServer));
    const QString docs = mHome.path() + "/docs";
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(kwtest::writeFile(QString("%1/file%2.txt").arg(docs).arg(i), QByteArray("figures ") + QByteArray::number(i)));
    // Two large files that keep the transfer going a while.
    QRandomGenerator rng(37);
    for (int i = 0; i < 2; ++i) {
        QByteArray data(48 * 1048576, Qt::Uninitialized);
        for (qsizetype j = 0; j + 4 <= data.size(); j += 4) {
            const quint32 v = rng.generate();
            std::memcpy(data.data() + j, &v, 4);
        }
        ASSERT_TRUE(kwtest::writeFile(QString("%1/Big/large-%2.bin").arg(docs).arg(i), data));
    }
    backupSet("carol", {docs});
    login("carol");
    // A server account: its login details as its login stored them.
    ASSERT_TRUE(writePlist(userFile("LoginDetailsFilePath", "carol"),
                           QVariantMap{{"KavrinUsername", "carol"}, {"SolvaneUserName", "carol"},
                                       {"Password", KVStringExtensions::encryptedString("carol-secret")},
                                       {"serverName", "127.0.0.1"}}));
    // A daily job whose time has just come.
    KavrinScheduleItem daily = job("carol", KavrinScheduleItem::Daily, KavrinScheduleItem::StatusNone,
                                   QDateTime::currentDateTime().addSecs(-1));
    daily.processReferenceFile = userFile("BackupsetPath", "carol");
    daily.serverName = "127.0.0.1";
    daily.isUseSSL = true;
    archive({daily});

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KW_TIMING", "SchedulingDaemonPoll=0.1");
    env.insert("KW_CONFIG_TABLE", tablePath);
    mDaemon.setProcessEnvironment(env);
    mDaemon.setProcessChannelMode(QProcess::ForwardedChannels);
    mDaemon.start(kwtest::binDir() + "/kw-scheduling-daemon", {});
    ASSERT_TRUE(mDaemon.waitForStarted(5000));

    C controller;
    controller.awakeFromNib();
    KavrinMonitorStatusItem statusItem(&controller);
    QAction *pause = statusItem.action(C::PauseResumeItem);
    ASSERT_NE(pause, nullptr);
    const auto trace = [&] { return kwtest::readFile(file("DaemonTraceFilePath")).right(3000); };
    ASSERT_TRUE(kwtest::waitUntil([&] { return lastStatus() == KavrinScheduleItem::InProgress && bytesBelow(onServer) > 0; },
                                  60000))
        << "the daemon did not start the job: status " << lastStatus() << "\n" << trace().constData();
    controller.checkForTotalQuota();
    ASSERT_TRUE(pause->isEnabled());
    ASSERT_EQ(pause->text(), "Pause the scheduled job");

    // The user chooses the pause in the monitor's menu.
    pause->trigger();
    EXPECT_EQ(pause->text(), "Resume the scheduled job");
    ASSERT_TRUE(kwtest::waitUntil([&] { return rsyncHeld(); }, 15000)) << "the transfer goes on\n" << trace().constData();
    EXPECT_TRUE(trace().contains("The scheduled backup of carol is paused"));
    // Held: once what rsync had sent before it stopped has landed (it is in
    // the tunnels' and the server's buffers a while), not a byte more
    // reaches the server.
    ASSERT_TRUE(kwtest::waitUntil([&] { return kit.settled({tunnelPort}); }, 15000))
        << "bytes still on their way to the server";
    const qint64 held = bytesBelow(onServer);
    EXPECT_FALSE(kwtest::waitUntil([&] { return bytesBelow(onServer) != held; }, 2000))
        << held << " bytes on the server when held, " << bytesBelow(onServer) << " since";
    EXPECT_TRUE(rsyncHeld());
    EXPECT_EQ(lastStatus(), KavrinScheduleItem::InProgress);
    EXPECT_LT(held, 2 * 48 * 1048576);

    pause->trigger();
    EXPECT_EQ(pause->text(), "Pause the scheduled job");
    ASSERT_TRUE(kwtest::waitUntil([&] { return lastStatus() == KavrinScheduleItem::Completed; }, 180000))
        << "status " << lastStatus() << "\n" << trace().constData();
    EXPECT_TRUE(trace().contains("The scheduled backup of carol is resumed"));
    EXPECT_EQ(treeOf(onServer + docs), treeOf(docs));
}
