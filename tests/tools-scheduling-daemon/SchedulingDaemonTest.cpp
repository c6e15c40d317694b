/*
 * Runs the daemon program in a home of its own and judges it by what it leaves there: job
 * statuses, scheduler state, running user, trace, and the files on the drive or server. A test
 * sets up accounts and backup sets, writes the job list, then either runs one pass with --once or
 * keeps the daemon running and steers it through the files it shares with the monitor and the main
 * application. Status and trace waits keep test and daemon in step. Only the table of next start
 * times calls SchedulingDaemon directly.
 */
#include "SchedulingDaemon.h"
#include "KWTempDir.h"

#include "KWAccountService.h"
#include "KWSchedulerFixture.h"
#include "KWTestSupport.h"
#include "RsyncServerKit.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "monitor/monitor/KavrinMonitorPauseFiles.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinScheduleDates.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVPlist.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <cstring>

using Files = KavrinSchedulerDaemonFiles;
using kwtest::SchedulerHome;

namespace {

// Taken once when the test program loads, so a job set to kNow is already due when a test writes
// it.
const QDateTime kNow = QDateTime::currentDateTime();

// Every file of the storage utility's runs takes this long, so a job lasts
// long enough to be stopped, paused or killed while it runs.
void slowTransfers(SchedulerHome &home, double secondsPerFile)
{
    // Call this before the daemon starts, since a process gets its environment at launch. With 0.5
    // the file holds "stall 0.5", which stretches 40 files to about 20 s.
    const QString faults = home.home() + "/faults.txt";
    ASSERT_TRUE(kwtest::writeFile(faults, QByteArray("stall ") + QByteArray::number(secondsPerFile) + "\n"));
    home.setEnv("KVODX_FAULTS", faults);
}

} // namespace

TEST(SchedulingDaemon, RunsTheImmediateJobOfTheCommandFileAndWritesItsStatus)
{
    const struct
    {
        const char *name;
        bool driveAttached;
        int status;
    } cases[] = {{"drive attached", true, KavrinScheduleItem::Completed},
                 {"no drive", false, KavrinScheduleItem::Canceled}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerHome home;
        const QString set = home.addDriveAccount("alice", 2);
        if (!c.driveAttached) {
            // The account now names a drive that is not attached, while its backup set stays
            // valid.
            ASSERT_TRUE(kwtest::writeFile(SchedulerHome::userFile("DestinationDrivePath", "alice"), "Other Drive"));
        }
        // One job is a second overdue and the other an hour away, so a single pass must run the
        // first and leave the second alone.
        const KavrinScheduleItem immediate = SchedulerHome::job("alice", KavrinScheduleItem::Immediate, kNow.addSecs(-1), set);
        const KavrinScheduleItem later = SchedulerHome::job("bob", KavrinScheduleItem::Daily, kNow.addSecs(3600), set);
        ASSERT_TRUE(SchedulerHome::writeJobs({immediate, later}));
        ASSERT_TRUE(Files::queueImmediateJob());

        const kwtest::ProgramRun run = kwtest::runProgram(SchedulerHome::daemonProgram(), {"--once"});
        // The exit status is about the daemon's pass, not the backup: it is 0 even when the job is
        // canceled.
        ASSERT_EQ(run.status, 0) << run.err.constData();

        const QList<KavrinScheduleItem> items = SchedulerHome::jobs();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].status, c.status);
        // Compares the whole item, so any field changed in a job that was not due would show.
        EXPECT_TRUE(items[1] == later);
        // The state is optional: a missing one would not equal "0", so this also checks that it
        // was written.
        EXPECT_EQ(Files::readSchedulerState(), QString("0"));
        EXPECT_EQ(Files::runningUser("Schedule"), QString());
        const QVariantMap failures = KVPlist::read(SchedulerHome::userFile("BackupFailCountFilePath", "alice")).toMap();
        if (c.driveAttached) {
            EXPECT_EQ(home.filesOnDrive("alice"), 2);
            EXPECT_TRUE(failures.isEmpty());
        } else {
            // A failed scheduled backup leaves this flag in the account's fail count file; after a
            // good run the file yields an empty map.
            EXPECT_TRUE(failures.value("ViewScheduleDetails").toBool());
        }
    }
}

TEST(SchedulingDaemon, RecurringJobsMoveToTheirNextStartAfterARun)
{
    const QTimeZone utc = QTimeZone::utc();
    // UTC has no clock changes, so a step of a day or an hour keeps the expected time of day.
    auto at = [&](int month, int day, int hour) { return QDateTime(QDate(2026, month, day), QTime(hour, 0), utc); };
    // 16 March 2026 is a Monday and chosen days count from Sunday as 0, so {0, 3} after Wednesday
    // the 18th gives Sunday the 22nd. Missed starts are skipped, not made up: an hourly job of 10
    // March, run at 10:10 on the 16th, moves to 11:00 that day. A monthly job keeps its day where
    // the month has it, so 15 January seen on 20 June gives 15 July, while 31 January is cut to 28
    // February.
    const struct
    {
        int frequency;
        QList<int> days;
        QDateTime start;
        QDateTime now;
        QDateTime next;
    } cases[] = {
        {KavrinScheduleItem::Hourly, {}, at(3, 16, 10), at(3, 16, 10).addSecs(600), at(3, 16, 11)},
        {KavrinScheduleItem::Hourly, {}, at(3, 10, 10), at(3, 16, 10).addSecs(600), at(3, 16, 11)}, // days missed
        {KavrinScheduleItem::Daily, {}, at(3, 16, 10), at(3, 16, 11), at(3, 17, 10)},
        {KavrinScheduleItem::Weekdays, {}, at(3, 20, 9), at(3, 20, 10), at(3, 23, 9)}, // Friday to Monday
        {KavrinScheduleItem::ChosenWeekdays, {0, 3}, at(3, 18, 9), at(3, 18, 10), at(3, 22, 9)},
        {KavrinScheduleItem::ChosenWeekdays, {9}, at(3, 20, 9), at(3, 20, 10), at(3, 23, 9)}, // no real day: Monday
        {KavrinScheduleItem::Monthly, {}, at(1, 31, 9), at(1, 31, 10), at(2, 28, 9)},
        {KavrinScheduleItem::Monthly, {}, at(1, 15, 9), at(6, 20, 10), at(7, 15, 9)},
        {KavrinScheduleItem::Daily, {}, at(3, 10, 10), at(3, 16, 11), at(3, 17, 10)}, // missed days skipped
        {KavrinScheduleItem::Daily, {}, QDateTime(QDate(2019, 1, 1), QTime(10, 0), utc), at(3, 16, 11), at(3, 17, 10)},
    };
    for (const auto &c : cases) {
        KavrinScheduleItem item;
        item.frequency = c.frequency;
        item.selectedDaysForSchedule = c.days;
        item.scheduleTime = c.start;
        // In each case the expected start lies after `now`; one at or before it would make the job
        // due again at once.
        EXPECT_EQ(SchedulingDaemon::nextStartAfterRun(item, c.now), c.next) << c.frequency << " " << c.start.toString().toStdString();
    }
}

// A chosen-weekdays job whose only day is 9, as a damaged archive holds it:
// the day is dropped when read, and the daemon's pass ends instead of
// spinning while it holds the archive's lock.
TEST(SchedulingDaemon, AWeekdayJobWithoutARealDayEndsItsPass)
{
    SchedulerHome home;
    // The start is five seconds past and the backup set is empty, so the job is due but cannot
    // succeed.
    KavrinScheduleItem job = SchedulerHome::job("alice", KavrinScheduleItem::ChosenWeekdays, kNow.addSecs(-5), QString());
    job.selectedDaysForSchedule = {9};
    job.shouldStartMissedScheduleBackup = true;
    // Written with the day as it stands: the archive layer keeps what it is given.
    ASSERT_TRUE(SchedulerHome::writeJobs({job}));

    // The limit of 30 s turns a daemon that never ends its pass into a failed test instead of a
    // hanging one.
    const kwtest::ProgramRun run = kwtest::runProgram(SchedulerHome::daemonProgram(), {"--once"}, {}, 30000);
    ASSERT_EQ(run.status, 0) << "the daemon did not end its pass: " << run.err.constData();
    const QList<KavrinScheduleItem> items = SchedulerHome::jobs();
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].selectedDaysForSchedule.isEmpty());
    EXPECT_EQ(items[0].status, KavrinScheduleItem::Canceled); // its backup set is missing
    // A canceled run moves a recurring job on as well; otherwise it would stay due and fail again
    // in each pass.
    EXPECT_GT(items[0].scheduleTime, kNow);
    // With no day left the job falls on Monday to Friday, 1 to 5 here. Which of them depends on
    // the day the test runs, so all five are accepted.
    EXPECT_TRUE(QList<int>({1, 2, 3, 4, 5}).contains(KavrinScheduleDates::weekday(items[0].scheduleTime)));
}

TEST(SchedulingDaemon, ASecondDaemonOfTheUserRefusesToStart)
{
    SchedulerHome home;
    QProcess *first = home.startDaemon();
    // The first daemon must be past its start before the second is tried, or the two would race
    // for the lock.
    ASSERT_TRUE(SchedulerHome::waitForTrace("The scheduling daemon started"));

    // Without --once a daemon that wrongly got the lock would keep running, so the time limit ends
    // it.
    const kwtest::ProgramRun second = kwtest::runProgram(SchedulerHome::daemonProgram(), {}, {}, 30000);
    // The same status that the user units name in RestartPreventExitStatus.
    EXPECT_EQ(second.status, 3);
    EXPECT_TRUE(second.err.contains(QString("already running for this user (process %1)").arg(first->processId()).toUtf8()))
        << second.err.constData();
    EXPECT_EQ(first->state(), QProcess::Running);

    // The lock goes with its holder: after the first one ends, a new one runs.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(20000));
    // terminate() sends SIGTERM; ending with 0 means the daemon handled it, and a unit with
    // Restart=on-failure leaves it stopped.
    EXPECT_EQ(first->exitCode(), 0);
    QProcess *next = home.startDaemon();
    // The trace still holds the first daemon's start line, so only the new process's own number
    // proves that this one started.
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return SchedulerHome::daemonTrace().contains(QString("started (process %1)").arg(next->processId()));
    }));
}

TEST(SchedulingDaemon, TheDaemonEndsWhenTheUsersFilesAreGone)
{
    SchedulerHome home;
    QProcess *daemon = home.startDaemon();
    ASSERT_TRUE(SchedulerHome::waitForTrace("The scheduling daemon started"));
    // Removing the lock file is enough to stand for the lost files; no signal is sent, so the
    // daemon has to notice by itself.
    ASSERT_TRUE(QFile::remove(SVLocalizedString("SchedulingDaemonLockFile")));
    ASSERT_TRUE(daemon->waitForFinished(20000));
    // The exit code means something only after a normal exit, so this is checked first.
    EXPECT_EQ(daemon->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon->exitCode(), 0);
}

TEST(SchedulingDaemon, TwoImmediateRequestsInARowBothRun)
{
    SchedulerHome home;
    const QString set = home.addDriveAccount("alice", 2);
    home.startDaemon();
    // The daemon is already running, so the job has to be in the list before the request that
    // makes it look there.
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Immediate, kNow, set)}));
    ASSERT_TRUE(Files::queueImmediateJob());
    ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::Completed));
    // The status can turn to Completed before the state is back at "0"; the second request waits
    // for both, so that it meets an idle daemon.
    ASSERT_TRUE(kwtest::waitUntil([] { return Files::readSchedulerState() == QString("0"); }));

    // The finished job stays listed; the next request is a new job.
    kwtest::writeFile(home.sourceFolder("alice") + "/file-9.txt", "added later");
    // Read again so that the first job goes back as Completed. Writing the earlier copy would list
    // it as not yet run.
    QList<KavrinScheduleItem> items = SchedulerHome::jobs();
    items << SchedulerHome::job("alice", KavrinScheduleItem::Immediate, QDateTime::currentDateTime(), set);
    ASSERT_TRUE(SchedulerHome::writeJobs(items));
    ASSERT_TRUE(Files::queueImmediateJob());
    ASSERT_TRUE(SchedulerHome::waitForStatus(1, KavrinScheduleItem::Completed));
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::Completed);
    // Two files from the first run and the one added between the requests, which shows that the
    // second job did a backup of its own.
    EXPECT_EQ(home.filesOnDrive("alice"), 3);
}

TEST(SchedulingDaemon, AStopOrTheCutOffEndsTheRunningJob)
{
    const struct
    {
        const char *name;
        bool cutOff;
        const char *reason;
    } cases[] = {{"stop word", false, "stopped by the user"}, {"cut-off time", true, "cut-off time"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerHome home;
        // 40 files at 0.5 s need about 20 s, far more than the 4 s until the cut-off, so neither
        // case can finish by itself first.
        slowTransfers(home, 0.5);
        const QString set = home.addDriveAccount("alice", 40);
        if (c.cutOff) {
            // The preferences are keyed by user name, with each account's cut-off settings in a
            // map of its own.
            const QVariantMap prefs{{"alice", QVariantMap{{"EnableCutoffTimeKey", true},
                                                          {"CutoffTimeKey", QDateTime::currentDateTime().addSecs(4)}}}};
            ASSERT_TRUE(SchedulerHome::writePlist(KavrinSchedulerController::pathForApplicationFile(13), prefs));
        }
        ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Immediate, kNow, set)}));
        home.startDaemon();
        // No request is queued here: the daemon finds the due job in the list when it starts.
        ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::InProgress));
        EXPECT_EQ(Files::runningUser("Schedule"), QString("alice"));
        if (!c.cutOff) {
            // With one file on the drive the transfer is surely under way, so the stop hits a
            // running copy and not its preparation.
            ASSERT_TRUE(kwtest::waitUntil([&] { return home.filesOnDrive("alice") > 0; }));
            ASSERT_TRUE(Files::writeSchedulerState(Files::stopRunningJob()));
        }
        ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::Canceled));
        // Canceled is also the status of a failed job; only the trace tells that it ended for the
        // expected reason.
        EXPECT_TRUE(SchedulerHome::daemonTrace().contains(c.reason)) << SchedulerHome::daemonTrace().toStdString();
        EXPECT_LT(home.filesOnDrive("alice"), 40);
        EXPECT_EQ(Files::runningUser("Schedule"), QString());
        // A missing state counts as idle here, just as "0" does.
        EXPECT_EQ(Files::readSchedulerState().value_or("0"), QString("0"));
    }
}

TEST(SchedulingDaemon, APauseFromTheMonitorHoldsTheTransferUntilResumed)
{
    SchedulerHome home;
    // 15 files at 0.2 s take about 3 s, which leaves time to pause before the end.
    slowTransfers(home, 0.2);
    const QString set = home.addDriveAccount("alice", 15);
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Immediate, kNow, set)}));
    home.startDaemon();
    ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::InProgress));

    // The call returns the throttle value it replaced, which the resume below needs to put back;
    // an empty result means that the pause was not written.
    const auto former = Files::pauseScheduledJob("alice", true);
    ASSERT_TRUE(former.has_value());
    // The pause is only a file until the daemon acts on it, so the checks wait for its trace line.
    ASSERT_TRUE(SchedulerHome::waitForTrace("The scheduled backup of alice is paused"));
    // The engine's own throttle file, which the storage utility reads.
    const QString engineThrottle = Files::runningScheduledOperationFolder("alice") + "/SVThrottle";
    // The folder's name goes on after "scheduled-" with a part that belongs to the run, so only
    // the beginning can be compared.
    EXPECT_TRUE(engineThrottle.startsWith(SchedulerHome::userFile("UserFolder", "alice") + "/Operation/Backup/scheduled-"))
        << engineThrottle.toStdString();
    // -1 is the throttle value that holds the transfer.
    EXPECT_EQ(kwtest::readFile(engineThrottle).trimmed(), "-1");
    const int held = home.filesOnDrive("alice");
    // A paused job is still a running one; the pause has no status of its own.
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::InProgress);

    ASSERT_TRUE(Files::resumeScheduledJob("alice", true, *former));
    ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::Completed));
    EXPECT_EQ(home.filesOnDrive("alice"), 15);
    // Fewer than 15 files during the pause shows that it came before the transfer had finished.
    EXPECT_LT(held, 15);
}

TEST(SchedulingDaemon, AJobLeftRunningByAKilledDaemonIsReportedAndTheNextRuns)
{
    SchedulerHome home;
    const QString set = home.addDriveAccount("alice", 40);
    const QString bobSet = home.addDriveAccount("bob", 2);
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Immediate, kNow, set),
                                          SchedulerHome::job("bob", KavrinScheduleItem::Immediate, kNow, bobSet)}));
    {
        // Only the first daemon is slowed, so that it is surely in the middle of alice's job when
        // it is killed.
        slowTransfers(home, 0.5);
        QProcess *daemon = home.startDaemon();
        ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::InProgress));
        // A hard kill leaves no time for tidying up, so the status and the running user stay
        // behind for the next daemon to find.
        kwtest::killHard(daemon);
    }
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::InProgress); // as the killed daemon left it
    EXPECT_EQ(Files::runningUser("Schedule"), QString("alice"));

    home.setEnv("KVODX_FAULTS", "");
    home.startDaemon();
    // Bob's job is second in the list, so its end shows that the leftover job did not block those
    // after it.
    ASSERT_TRUE(SchedulerHome::waitForStatus(1, KavrinScheduleItem::Completed));
    // The interrupted job is closed as Canceled and not run again.
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::Canceled);
    // The interruption is told in three places: the daemon's trace, the scheduled backup log and
    // the flag in the account's fail count file.
    EXPECT_TRUE(SchedulerHome::daemonTrace().contains("The Immediate backup of alice was interrupted"));
    EXPECT_TRUE(QString::fromUtf8(kwtest::readFile(SVLocalizedString("ScheduledBackupLog"))).contains("alice was interrupted"));
    EXPECT_TRUE(KVPlist::read(SchedulerHome::userFile("BackupFailCountFilePath", "alice")).toMap().value("ViewScheduleDetails").toBool());
    EXPECT_EQ(home.filesOnDrive("bob"), 2);
    EXPECT_EQ(Files::runningUser("Schedule"), QString());
}

TEST(SchedulingDaemon, AnAccountThatCannotLogInFailsWithItsMessageAndTheOthersRun)
{
    SchedulerHome home;
    const QString bobSet = home.addDriveAccount("bob", 1);
    // Removed after addDriveAccount, so the backup set is complete and only the login is missing.
    ASSERT_TRUE(QFile::remove(SchedulerHome::userFile("LoginDetailsFilePath", "bob"))); // logged out since
    const QString aliceSet = home.addDriveAccount("alice", 2);
    // The failing job comes first, so alice's can complete only if the daemon goes on after it.
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("bob", KavrinScheduleItem::Immediate, kNow, bobSet),
                                          SchedulerHome::job("alice", KavrinScheduleItem::Immediate, kNow, aliceSet)}));
    home.startDaemon();
    ASSERT_TRUE(SchedulerHome::waitForStatus(1, KavrinScheduleItem::Completed));
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::Canceled);
    EXPECT_TRUE(SchedulerHome::daemonTrace().contains("the account bob cannot log in"));
    EXPECT_EQ(home.filesOnDrive("alice"), 2);
    EXPECT_EQ(home.filesOnDrive("bob"), 0);
}

// The main application backs up interactively: a due job waits until that
// backup is over, and an entry left by a main application that ended holds
// nothing.
TEST(SchedulingDaemon, AnInteractiveBackupIsNeverRunOver)
{
    kwtest::TempDir bin;
    const QString mainApp = bin.path() + "/kavrin-wanderly";
    // The copy of sleep gives the test a live process at the path set as ApplicationExecPath,
    // without the real application.
    ASSERT_TRUE(QFile::copy("/bin/sleep", mainApp));
    SchedulerHome home({{"ApplicationExecPath", mainApp}});
    const QString set = home.addDriveAccount("alice", 2);
    // Set before the daemon starts; otherwise it could take up the due job before the entry is
    // there.
    ASSERT_TRUE(Files::setRunningUser("Interactive", "alice"));
    kwtest::ChildProcesses children;
    QProcess *interactive = children.start(mainApp, {"600"});

    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Immediate, kNow, set)}));
    home.startDaemon();
    ASSERT_TRUE(SchedulerHome::waitForTrace("waits: the main application is backing up alice"));
    // The waiting job is left untouched, not marked as started or canceled, so it can still run
    // later.
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::StatusNone);
    EXPECT_EQ(home.filesOnDrive("alice"), 0);

    kwtest::killHard(interactive); // ended without clearing its entry
    ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::Completed));
    // The daemon also cleared the entry of the ended application, which would otherwise still name
    // alice.
    EXPECT_EQ(Files::runningUser("Interactive"), QString());
    EXPECT_EQ(home.filesOnDrive("alice"), 2);
}

TEST(SchedulingDaemon, RunsTheJobOfAnRsyncAccountThroughTheTunnel)
{
    kwtest::RsyncServerKit kit;
    kit.addAccount("carol", "carol-secret");
    ASSERT_TRUE(kit.start()) << kit.error().toStdString();
    // A free local port keeps the tunnel from clashing with others on the machine; its far end is
    // the test server's TLS port.
    SchedulerHome home({{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                        {"STunnelRemotePort", QString::number(kit.tlsPort())},
                        {"STunnelAuthorityFile", kit.authorityFile()}});
    // The backup goes into this folder on the server, so it is made before the job runs.
    ASSERT_TRUE(QDir().mkpath(kit.accountFolder("carol") + "/RSYNC_ACC"));
    const QString set = home.addBackupSet("carol", 3);
    KavrinScheduleItem job = SchedulerHome::job("carol", KavrinScheduleItem::Immediate, kNow, set);
    job.password = KVStringExtensions::encryptedString("carol-secret"); // as the login details keep it
    job.isUseSSL = true;
    ASSERT_TRUE(SchedulerHome::writeJobs({job}));

    const kwtest::ProgramRun run = kwtest::runProgram(SchedulerHome::daemonProgram(), {"--once"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::Completed) << SchedulerHome::daemonTrace().toStdString();
    EXPECT_TRUE(SchedulerHome::daemonTrace().contains("backup of carol (rsync account)"));
    for (int i = 0; i < 3; ++i) {
        const QString file = QString("%1/file-%2.txt").arg(home.sourceFolder("carol")).arg(i);
        // The source path is absolute and is kept whole on the server, so appending it to
        // RSYNC_ACC gives the copy's place.
        EXPECT_EQ(kwtest::readFile(kit.accountFolder("carol") + "/RSYNC_ACC" + file), kwtest::readFile(file)) << i;
    }
}

TEST(SchedulingDaemon, TheMonitorsPauseHoldsAScheduledRsyncJobUntilResumed)
{
    kwtest::RsyncServerKit kit;
    kit.addAccount("carol", "carol-secret");
    ASSERT_TRUE(kit.start()) << kit.error().toStdString();
    SchedulerHome home({{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                        {"STunnelRemotePort", QString::number(kit.tlsPort())},
                        {"STunnelAuthorityFile", kit.authorityFile()}});
    const QString onServer = kit.accountFolder("carol") + "/RSYNC_ACC";
    ASSERT_TRUE(QDir().mkpath(onServer));
    const QString set = home.addBackupSet("carol", 2);
    // Two large files that take the transfer a while.
    QStringList large;
    // Random data hardly compresses, so the full 96 MB has to cross the tunnel; the fixed seed
    // gives the same bytes in each run.
    QRandomGenerator rng(31);
    for (int i = 0; i < 2; ++i) {
        QByteArray data(48 * 1048576, Qt::Uninitialized);
        // Fills four bytes at a time. 48 * 1048576 is a multiple of 4, so no byte of the
        // uninitialized array is left unset.
        for (qsizetype j = 0; j + 4 <= data.size(); j += 4) {
            const quint32 v = rng.generate();
            std::memcpy(data.data() + j, &v, 4);
        }
        large << QString("%1/large-%2.bin").arg(home.sourceFolder("carol")).arg(i);
        ASSERT_TRUE(kwtest::writeFile(large.last(), data));
    }
    KavrinScheduleItem job = SchedulerHome::job("carol", KavrinScheduleItem::Immediate, kNow, set);
    job.password = KVStringExtensions::encryptedString("carol-secret");
    job.isUseSSL = true;
    ASSERT_TRUE(SchedulerHome::writeJobs({job}));
    const auto serverBytes = [&] {
        qint64 total = 0;
        // Hidden files count too, because rsync writes a file under a temporary name with a
        // leading dot until it is complete.
        QDirIterator it(onServer, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            total += QFileInfo(it.next()).size();
        return total;
    };
    home.startDaemon();
    ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::InProgress));
    // Pausing only after the first bytes arrive makes sure that a transfer is there to be held.
    ASSERT_TRUE(kwtest::waitUntil([&] { return serverBytes() > 0; }, 60000)) << SchedulerHome::daemonTrace().toStdString();

    // The monitor's pause, as its menu writes it.
    ASSERT_TRUE(KavrinMonitorPauseFiles::pause("carol", false, "carol"));
    ASSERT_TRUE(SchedulerHome::waitForTrace("The scheduled backup of carol is paused"))
        << SchedulerHome::daemonTrace().toStdString();
    EXPECT_FALSE(SchedulerHome::daemonTrace().contains("cannot be paused"));
    // What was under way lands; then not a byte more while it is paused.
    qint64 last = serverBytes();
    // Each change in size starts the 400 ms again, so the wait ends only after a full quiet spell,
    // or fails after 15 s.
    QDeadlineTimer still(400);
    ASSERT_TRUE(kwtest::waitUntil([&] {
        const qint64 now = serverBytes();
        if (now != last) {
            last = now;
            still.setRemainingTime(400);
        }
        return still.hasExpired();
    }, 15000));
    const qint64 held = serverBytes();
    // The condition is never true, so this is a plain wait of 1.5 s, after which the byte count
    // must be the same.
    kwtest::waitUntil([] { return false; }, 1500);
    EXPECT_EQ(serverBytes(), held);
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::InProgress);
    // Less than the two large files together, so the transfer was held midway and had not simply
    // ended.
    EXPECT_LT(held, 2 * 48 * 1048576);

    ASSERT_TRUE(KavrinMonitorPauseFiles::resume("carol", false, "carol"));
    ASSERT_TRUE(SchedulerHome::waitForTrace("The scheduled backup of carol is resumed"));
    ASSERT_TRUE(SchedulerHome::waitForStatus(0, KavrinScheduleItem::Completed)) << SchedulerHome::daemonTrace().toStdString();
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two 48 MB arrays. Equal
    // contents show that the pause damaged nothing.
    for (const QString &f : large)
        EXPECT_TRUE(kwtest::readFile(onServer + f) == kwtest::readFile(f)) << f.toStdString();
}

// The account's quota as its login stored it, and what the account service's
// size script says is used: a scheduled backup larger than the rest is
// trimmed, and the session log and the job's end say why.
TEST(SchedulingDaemon, AScheduledRsyncBackupOverTheFreeQuotaIsTrimmedAndTold)
{
    kwtest::RsyncServerKit kit;
    kit.addAccount("carol", "carol-secret");
    ASSERT_TRUE(kit.start()) << kit.error().toStdString();
    // The account service gets the same folder that the rsync server writes to, so the size it
    // reports covers earlier.bin.
    const QJsonObject store{{"user", "carol"}, {"password", "carol-secret"}, {"brand", "kavrin"},
                            {"tree", kit.accountFolder("carol")}};
    kwtest::AccountService service(QJsonObject{{"accounts", QJsonArray{store}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    SchedulerHome home({{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                        {"STunnelRemotePort", QString::number(kit.tlsPort())},
                        {"STunnelAuthorityFile", kit.authorityFile()},
                        {"WebAuthorityFile", service.authorityFile()}});
    const QString onServer = kit.accountFolder("carol") + "/RSYNC_ACC";
    // 6 MB of quota, 3 MB of it used already.
    ASSERT_TRUE(kwtest::writeFile(onServer + "/earlier.bin", QByteArray(3 * 1048576, 'e')));
    // The quota is stored in bytes as text, here 6291456, and quotaServername leads the daemon to
    // the local service.
    ASSERT_TRUE(home.writeLoginDetails("carol", {{"KavrinUsername", "carol"},
                                                 {"SolvaneUserName", "carol"},
                                                 {"Password", KVStringExtensions::encryptedString("carol-secret")},
                                                 {"serverName", "127.0.0.1"},
                                                 {"quotaServername", service.httpsHost()},
                                                 {"KavrinQuota", QString::number(6 * 1048576)}}));
    const QString set = home.addBackupSet("carol", 1);
    const QString small = home.sourceFolder("carol") + "/file-0.txt";
    const QStringList large = {home.sourceFolder("carol") + "/a.bin", home.sourceFolder("carol") + "/b.bin"};
    // Each large file alone fits in the 3 MB that are free, but both need 4 MB, so exactly one has
    // to be left out.
    for (const QString &f : large)
        ASSERT_TRUE(kwtest::writeFile(f, QByteArray(2 * 1048576, 'x')));
    KavrinScheduleItem job = SchedulerHome::job("carol", KavrinScheduleItem::Immediate, kNow, set);
    job.isUseSSL = true;
    ASSERT_TRUE(SchedulerHome::writeJobs({job}));

    const kwtest::ProgramRun run = kwtest::runProgram(SchedulerHome::daemonProgram(), {"--once"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    const QString trace = SchedulerHome::daemonTrace();
    // A trimmed backup counts as Canceled, although part of it was sent.
    EXPECT_EQ(SchedulerHome::statusOf(0), KavrinScheduleItem::Canceled) << trace.toStdString();
    EXPECT_FALSE(service.requests("/cgi-bin/compute_size_long.cgi").isEmpty()) << "the used quota was not asked";
    // Counts the copies that match instead of naming one, since the order of transfer is not fixed
    // here.
    int sent = 0;
    for (const QString &f : large)
        sent += kwtest::readFile(onServer + f) == kwtest::readFile(f) ? 1 : 0;
    EXPECT_EQ(sent, 1) << "one large file fits in the 3 MB free, the other does not";
    // The small file still fits beside the large one, so trimming drops single files and does not
    // stop at the first that is too big.
    EXPECT_EQ(kwtest::readFile(onServer + small), kwtest::readFile(small));

    const QString told = "You have utilized the allocated storage space. For further backups, upgrade your account.";
    EXPECT_TRUE(trace.contains("ended: over quota: " + told)) << trace.toStdString();
    const QDir logs(KVSupportFileManager::standardizedPath(SVLocalizedString("SessionLogsFolderPath")) + "/Backup");
    const QStringList written = logs.entryList(QDir::Files);
    // Exactly one log in the folder makes sure that the one read below belongs to this run.
    ASSERT_EQ(written.size(), 1) << logs.path().toStdString();
    const QString log = QString::fromUtf8(kwtest::readFile(logs.filePath(written.first())));
    EXPECT_TRUE(log.contains("was not backed up: not enough free quota")) << log.toStdString();
    EXPECT_TRUE(log.contains("Error: the backup did not complete: over quota: " + told)) << log.toStdString();
}
