// The main application beside the real scheduling daemon: a scheduled backup
// of the account runs while the application logs in and the user presses
// Backup. The scheduled backup goes on to its end with every file on the
// drive; the application says that a backup is running and backs up only
// once the scheduled one has ended.

#include "KWListedRoot.h"
#include "KWLoginThroughView.h"

#include "app/views/BackupViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVUtility.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinScheduleItem.h"
#include "platform/KVFileLock.h"
#include "platform/KVTiming.h"

#include "KWSessionTestSupport.h"

#include <QDirIterator>
#include <QProcess>
#include <QSet>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Runs the daemon as a real child process and the application inside the test process. The two
// meet through the schedule archive and the drive attached for the test's home folder, so the
// helpers read the archive, the trace file and the drive rather than asking either side.
class ScheduledBesideInteractive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set in the environment so that child processes inherit it, while the KVTiming::set calls
        // below change the timings inside this process.
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "BackupRetryShortPause", "BackupEnumerationRecheck"})
            KVTiming::set(name, 0.03);
        for (const char *name : {"BackupFirstBlockPause", "ProgressSyncLinePause", "FolderWalkPause", "CatalogueJournalPause"})
            KVTiming::set(name, 0);
        KVTiming::set("CatalogueJournalTick", 0.05);
        KVTiming::set("BackupQuotaRefreshDelay", 0.05);
        // Answers each alert with 1 at once, so no pane waits for a user, and keeps its text for
        // the test to check. The hook captures this fixture, so TearDown must remove it.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alerts << pane.mMessageString->text();
            return std::optional<int>(1);
        });
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        // A home below an excluded path would leave tick() waiting for a row that never comes. The
        // added slash keeps the match to whole folder names: with /tmp excluded, /tmp/x is skipped
        // but /tmpx is not.
        for (const QString &excluded : SVUtility::defaultExclusionPaths())
            if (home.path().startsWith(excluded + '/'))
                GTEST_SKIP() << "the build tree lies in " << excluded.toStdString() << ", which the tree never lists";
    }

    void TearDown() override
    {
        // The application goes first, while the daemon, the answer hook and the drive it may still
        // use are in place.
        app.reset();
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            // The daemon gets 20 seconds to stop by itself before it is killed. The wait after
            // that lets a killed process be reaped before the drive is detached.
            if (!daemon.waitForFinished(20000))
                daemon.kill();
            daemon.waitForFinished(5000);
        }
        AlertPaneWindowController::setAnswerHook(nullptr);
        kwtest::detachTestDrive();
        qunsetenv("KW_TIMING");
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    static QString userFile(const char *key, const QString &user)
    {
        // The localized value is a path pattern in which %@ stands for the account name, so a
        // single key gives a separate file for each user.
        return KVSupportFileManager::standardizedPath(SVLocalizedString(QLatin1String(key)).replace("%@", user));
    }
    static bool writePlist(const QString &path, const QVariant &value)
    {
        return QDir().mkpath(QFileInfo(path).path()) && KVPlist::write(path, value);
    }

    static QList<KavrinScheduleItem> jobs()
    {
        QList<KavrinScheduleItem> items;
        // The daemon works on the same archive, so the read happens under the file lock, which is
        // released when the function returns.
        KVFileLock lock(KavrinScheduleArchive::path());
        KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items);
        return items;
    }
    static int jobStatus()
    {
        // Looks at the first entry, which is enough because the test writes a single job; -1 means
        // that the archive gave no entries.
        const QList<KavrinScheduleItem> items = jobs();
        return items.isEmpty() ? -1 : items.first().status;
    }
    static QString daemonTrace() { return QString::fromUtf8(kwtest::readFile(SVLocalizedString("DaemonTraceFilePath"))); }

    // A storage utility runs for this test's home (other tests run their own).
    bool utilityRuns() const
    {
        // The process name alone would also match utilities of tests running in parallel. The
        // arguments in /proc are separated by NUL bytes, and mid(10) cuts off the ten characters
        // of "--bw-file=", leaving a path that must lie below this home.
        for (pid_t pid : KVWorkspaceExtensions::getAllProcessIDsWithName(kwtest::binDir() + "/kw-storage-utility"))
            for (const QByteArray &a : kwtest::readFile(QString("/proc/%1/cmdline").arg(pid)).split('\0'))
                if (a.startsWith("--bw-file=") && QString::fromUtf8(a.mid(10)).startsWith(home.path() + '/'))
                    return true;
        return false;
    }

    // The names of the set's files found on the drive below the folder.
    static QSet<QString> namesOnDrive(const QString &folder)
    {
        // A set of bare names ignores the subfolder a file landed in. That suffices because the
        // test gives each file its own number, but a name found twice would count once.
        QSet<QString> names;
        QDirIterator it(folder, {"file*.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names.insert(QFileInfo(it.next()).fileName());
        return names;
    }

    // Ticks the folder's check box with a real mouse click. A failed ASSERT leaves just this
    // helper, and the calling test goes on.
    void tick(const QString &folder)
    {
        FileSystemController *tree = app->controller.fileSystemController();
        ASSERT_TRUE(tree);
        QTreeView *outline = tree->outlineView();
        const QString path = KVVolumes::fullPath(folder);
        // Looked up afresh at each use, because a model index may go stale while the tree is still
        // loading.
        auto row = [&] { return tree->indexForNode(tree->mController()->nodeForPath(path)); };
        // The node must exist, the tree's thread must be done and the row must be laid out; an
        // index that is not visible has an empty rectangle, which would send the click nowhere.
        ASSERT_TRUE(kwtest::waitUntil([&] {
            return row().isValid() && tree->isThreadRunning() == 0 && outline->visualRect(row()).height() > 0;
        })) << "no row for " << path.toStdString();
        outline->scrollTo(row());
        // Taken after scrollTo, since scrolling moves the row. The click lands 13 pixels in from
        // the row's left edge, and the check state read afterwards proves that it hit the box.
        const QRect rect = outline->visualRect(row());
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(rect.x() + 13, rect.center().y()));
        ASSERT_EQ(row().data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    }

    static QString homeTemplate() { return kwtest::listedRoot(QStringLiteral("scheduled-beside-homes")) + "/home-XXXXXX"; }

    // Declared first and so destroyed last, after the application and the daemon that use files
    // below it.
    kwtest::TempHome home{homeTemplate()};
    std::unique_ptr<kwtest::MainApplication> app;
    QProcess daemon;
    QStringList alerts, outcomes;
};

} // namespace

TEST_F(ScheduledBesideInteractive, AScheduledBackupRunningWhileTheApplicationLogsInAndBacksUpCompletesWhole)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));

    // What an earlier login of ann left: the account's marker, its login
    // details, its drive and computer folder, its backup set.
    const QString docs = home.path() + "/Documents";
    const int fileCount = 30;
    QSet<QString> names;
    // The remainder by 3 spreads the files over d0, d1 and d2, ten in each: file7.txt goes to d1.
    // The backups therefore have to descend into subfolders.
    for (int i = 0; i < fileCount; ++i) {
        const QString name = QString("file%1.txt").arg(i);
        ASSERT_TRUE(kwtest::writeFile(QString("%1/d%2/%3").arg(docs).arg(i % 3).arg(name), QByteArray("figures ") + name.toUtf8()));
        names.insert(name);
    }
    ASSERT_TRUE(writePlist(userFile("OdxUserDetails", "ann"), QVariantMap{{"isOdxUser", "1"}}));
    ASSERT_TRUE(writePlist(userFile("LoginDetailsFilePath", "ann"),
                           QVariantMap{{"KavrinUsername", "ann"}, {"Username", "ann"}, {"SolvaneUserName", "ann"},
                                       {"EncodedPassword", "encoded-ann"}, {"serverName", "127.0.0.1"}}));
    ASSERT_TRUE(kwtest::writeFile(userFile("DestinationDrivePath", "ann"), "Drive"));
    ASSERT_TRUE(writePlist(SVLocalizedString("MultipleMacStatePath"),
                           QVariantMap{{"ann", QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "annlaptop"}}}}));
    const QString set = home.path() + "/Backupset-ann.plist";
    ASSERT_TRUE(writePlist(set, QVariantList{docs}));

    // The scheduled backup is due now; each file takes a while, so that it
    // still runs when the application has logged in.
    KavrinScheduleItem job;
    job.username = job.kavrinUserName = "ann";
    job.frequency = KavrinScheduleItem::Immediate;
    job.scheduleTime = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).toLocalTime();
    // Differs from the computer folder annlaptop, so the files of the two backups can be told
    // apart on the drive.
    job.destination = "Scheduled";
    job.processReferenceFile = set;
    job.serverName = "127.0.0.1";
    {
        // The braces end the lock before the daemon starts and before jobStatus() takes the same
        // lock.
        KVFileLock lock(KavrinScheduleArchive::path());
        ASSERT_TRUE(KavrinScheduleArchive::write(KavrinScheduleArchive::path(), {job}));
    }
    const QString faults = home.path() + "/faults.txt";
    ASSERT_TRUE(kwtest::writeFile(faults, "stall 0.25\n"));
    // A copy of the environment: the fault file reaches the daemon and its children but not this
    // process, and KW_TIMING replaces the value from SetUp for them alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KW_TIMING", "SchedulingDaemonPoll=0.1,StorageUtilityPoll=0.05");
    env.insert("KVODX_FAULTS", faults);
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(kwtest::binDir() + "/kw-scheduling-daemon", {});
    ASSERT_TRUE(daemon.waitForStarted(5000));
    // Waits for the status and for the storage utility together, so that a job merely marked as
    // started does not pass for one that is transferring.
    ASSERT_TRUE(kwtest::waitUntil([&] { return jobStatus() == KavrinScheduleItem::InProgress && utilityRuns(); }, 60000))
        << "the scheduled backup did not start\n" << daemonTrace().right(3000).toStdString();

    // The application logs in and the user backs the same folder up.
    app = std::make_unique<kwtest::MainApplication>();
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", "pw", &error)) << error.toStdString();
    BackupViewController *tab = app->controller.backupViewController();
    ASSERT_TRUE(tab);
    // The lambda writes to a member of the fixture, which holds because TearDown destroys the
    // application before the members go.
    QObject::connect(tab, &BackupViewController::backupEnded, [this](const QString &o) { outcomes << o; });
    tick(docs);
    // Without this check a scheduled backup that had already ended would make the missing alert
    // below look like an error of the application.
    ASSERT_EQ(jobStatus(), KavrinScheduleItem::InProgress) << "the scheduled backup ended too soon for this test";
    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
    // Expects the second alert, already recorded when the click returns. value(1) gives an empty
    // string if there were fewer than two, so the check fails with the collected texts instead of
    // reading past the list.
    EXPECT_EQ(alerts.value(1), "Backup is in progress. Wait till it is complete to begin the backup on this machine.")
        << alerts.join(" | ").toStdString();
    EXPECT_TRUE(tab->mBackupButton->isEnabled());

    // The scheduled backup completes, every file of the set on the drive.
    ASSERT_TRUE(kwtest::waitUntil([&] { return jobStatus() != KavrinScheduleItem::InProgress; }, 120000));
    EXPECT_EQ(jobStatus(), KavrinScheduleItem::Completed) << daemonTrace().right(3000).toStdString();
    // The trace line may be written after the archive shows the new status, hence a wait of its
    // own.
    EXPECT_TRUE(kwtest::waitUntil([] { return daemonTrace().contains(" backup of ann ended: completed"); }, 10000))
        << daemonTrace().right(3000).toStdString();
    EXPECT_EQ(namesOnDrive(kwtest::driveAccountFolder() + "/Scheduled"), names);
    EXPECT_TRUE(outcomes.isEmpty()) << outcomes.join(", ").toStdString();

    // Now the application's backup runs, whole.
    alerts.clear();
    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 120000)) << alerts.join(" | ").toStdString();
    // Comparing the whole list also shows that the backup reported its end exactly once.
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_EQ(namesOnDrive(kwtest::driveAccountFolder() + "/annlaptop"), names);
}
