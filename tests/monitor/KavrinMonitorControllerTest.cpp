/*
 * Runs the monitor's controller against real files in a temporary home and checks its menu, its
 * windows and the words it leaves for the daemon. A test writes the state first, such as the
 * login, quota and schedule archive, then starts the controller, which reads it; later changes are
 * picked up by checkForTotalQuota, the refresh. Commands go in through menu items and come out as
 * short words in command files or as texts in windows. The last tests add the tray icon, a second
 * branding and the pointer shown after installation.
 */
#include "MonitorTestFiles.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorLoginItem.h"
#include "monitor/monitor/KavrinMonitorMessageWindow.h"
#include "monitor/monitor/KavrinMonitorPauseFiles.h"
#include "platform/KVRunFolder.h"
#include "monitor/monitor/KavrinMonitorStatusItem.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"

#include "foundation/KVStringExtensions.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "KWTempDir.h"
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using Files = KavrinSchedulerDaemonFiles;
using C = KavrinMonitorController;

namespace {

// The fixture's own windows are callbacks that append a word to mCalls, so tests compare the order
// of calls as a list of words. The controller returned by start() must not outlive the fixture,
// since those callbacks point back to it.
class MonitorControllerTest : public MonitorFilesTest
{
protected:
    // The controller as the monitor starts it, with recording windows.
    std::unique_ptr<C> start()
    {
        auto controller = std::make_unique<C>();
        KavrinMonitorWindows windows;
        windows.openPreferences = [this] { mCalls << "preferences"; };
        windows.selectExclusions = [this] { mCalls << "exclusions"; };
        windows.setPreferencesEnabled = [this](bool on) { mCalls << (on ? "enabled" : "disabled"); };
        windows.showErrorReport = [this] { mCalls << "feedback"; };
        // The windows have to be in place before awakeFromNib: it already calls them, for a launch
        // word for example, and menu items whose window is missing stay hidden.
        controller->setWindows(windows);
        controller->awakeFromNib();
        return controller;
    }
    // Reads as empty when there is no message window, so one comparison covers both "no message"
    // and "this message".
    static QString message(const C &c) { return c.messageWindow() ? c.messageWindow()->text() : QString(); }
    // The scheduler's notice of a queued immediate job, while it shows.
    static QString notice(const C &c)
    {
        // A queued backup is announced by the scheduler's own window, not by the controller's
        // message window. The window must also be visible, because an old text may remain in a
        // hidden one.
        const KavrinSchedulerController *s = c.schedulerController();
        return s->mBackupInProgressAlertMessageSchedulerWindow && s->mBackupInProgressAlertMessageSchedulerWindow->isVisible()
                   ? s->mAlertMessageTextField->text()
                   : QString();
    }
    static bool schedulerWindowShown(const C &c)
    {
        const KavrinSchedulerController *s = c.schedulerController();
        return s->schedulerSummaryWindow && s->schedulerSummaryWindow->isVisible();
    }
    static const KavrinMonitorMenuEntry &item(const C &c, const char *name)
    {
        // An unknown name gives this default entry instead of a null pointer, so a missing item
        // shows up as a failed comparison and not as a crash. It is static because the function
        // returns a reference.
        static KavrinMonitorMenuEntry none;
        const KavrinMonitorMenuEntry *e = c.menuModel()->entry(name);
        return e ? *e : none;
    }
    static QString throttleFile(const QString &user) { return userFile("BandwidthThrottleFilePath", user); }
    // A path in the same folder as the given file, for the companions of the throttle file.
    static QString beside(const QString &path, const char *name) { return QFileInfo(path).absolutePath() + '/' + name; }
    QStringList mCalls;
};

} // namespace

TEST_F(MonitorControllerTest, MenuShowsEachStateOfTheAccountAndItsScheduledBackups)
{
    // Taken once, so that the time in the expected sentence is the very time written into the
    // archived jobs.
    const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
    // One state of the account with everything the menu should show for it. An empty text stands
    // for the usual case named beside the field, not for an empty title.
    struct Case
    {
        const char *name;
        std::function<void()> setUp;
        QString toolTip;      // empty: the product's name
        QString statusLine;   // empty: as the tooltip
        QString quotaLine;    // empty: hidden
        bool running;
        QString pauseTitle;
        QString switchTitle;
        QString icon;
        bool blinking;
    };
    const QString paused = "Resume the scheduled job", pause = "Pause the scheduled job";
    const QString disable = "Disable all scheduled jobs", enable = "Enable all scheduled jobs";
    const QString next = "Your next scheduled backup will start on " + job("alice", 2, 0, tomorrow).scheduleTimeString();
    const QString none = "You have no scheduled jobs";
    // A running backup needs two things on disk: a job marked as in progress in the archive and
    // the user's name in the record of the running schedule. These are closures so that the files
    // are written inside each case's own home, not while the table is built.
    auto running = [&] {
        archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, tomorrow)});
        ASSERT_TRUE(Files::setRunningUser("Schedule", "alice"));
    };
    const Case cases[] = {
        {"logged out", [] {}, "", "", "", false, pause, disable, "Wanderly_tray1", false},
        {"idle", [] { login("alice"); quota("alice", 1000, 100); }, none, "", "Storage used: 100 MB of 1000 MB (10%)",
         false, pause, disable, "Wanderly_tray1", false},
        {"scheduled",
         [&] { login("alice"); quota("alice", 1000, 100); archive({job("alice", 2, 0, tomorrow)}); },
         next, "", "Storage used: 100 MB of 1000 MB (10%)", false, pause, disable, "Wanderly_tray1", false},
        {"all disabled",
         [&] {
             login("alice");
             quota("alice", 1000, 100);
             archive({job("alice", 2, 0, tomorrow)});
             Files::setSchedulesEnabled(false);
         },
         "You have disabled all your scheduled job(s)", "", "Storage used: 100 MB of 1000 MB (10%)", false, pause, enable,
         "Wanderly_tray1", false},
        {"running", [&] { login("alice"); quota("alice", 1000, 100); running(); }, "",
         "A scheduled backup is in progress", "Storage used: 100 MB of 1000 MB (10%)", true, pause, disable,
         "Wanderly_tray1", false},
        {"paused",
         [&] {
             login("alice");
             quota("alice", 1000, 100);
             running();
             ASSERT_TRUE(KavrinMonitorPauseFiles::pause("alice", false, "alice"));
         },
         "", "The scheduled backup is paused", "Storage used: 100 MB of 1000 MB (10%)", true, paused, disable,
         "KavrinPauseMenuIcon", false},
        {"over quota", [] { login("alice"); quota("alice", 100, 90); },
         "You have exceeded the allocated quota limit. For further backups you have to upgrade your account. Click the "
         "'Upgrade Storage' menu item to upgrade your Kavrin account",
         "", "Storage used: 90 MB of 100 MB (90%)", false, pause, disable, "KavrinUpgradeMenuIcon", true},
        {"unknown quota", [] { login("alice"); quota("alice", QVariant(), 5); }, none, "", "Storage used: Unknown", false,
         pause, disable, "Wanderly_tray1", false},
        {"unreadable quota", [] { login("alice"); quota("alice", "not a number", "zz"); }, none, "",
         "Storage used: Unknown", false, pause, disable, "Wanderly_tray1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the state is written, so each case starts from an empty home and nothing
        // of the one before it remains. The over-quota case, for instance, would otherwise colour
        // the two after it.
        CaseHome home;
        c.setUp();
        auto controller = start();
        const KavrinMonitorMenuModel &m = *controller->menuModel();
        SCOPED_TRACE(m.describe().toStdString());
        const QString toolTip = c.toolTip.isEmpty() ? QString("Kavrin Wanderly") : c.toolTip;
        EXPECT_EQ(m.toolTip(), toolTip);
        // Where the status line has no text of its own, it repeats the tooltip. While a backup
        // runs or is paused the two differ: the tooltip keeps the product's name and the line
        // tells the state.
        EXPECT_EQ(item(*controller, C::StatusLineItem).title, c.statusLine.isEmpty() ? toolTip : c.statusLine);
        // The status line is there to be read and can't be clicked in any state.
        EXPECT_FALSE(item(*controller, C::StatusLineItem).enabled);
        EXPECT_EQ(item(*controller, C::QuotaItem).visible, !c.quotaLine.isEmpty());
        if (!c.quotaLine.isEmpty()) {
            EXPECT_EQ(item(*controller, C::QuotaItem).title, c.quotaLine);
        }
        // Pause and cancel act on a running job, so they are enabled in the running and paused
        // cases alone.
        EXPECT_EQ(m.entryWithTag(C::PauseResumeTag)->enabled, c.running);
        EXPECT_EQ(m.entryWithTag(C::CancelBackupTag)->enabled, c.running);
        EXPECT_EQ(m.entryWithTag(C::PauseResumeTag)->title, c.pauseTitle);
        EXPECT_EQ(m.entryWithTag(C::RemoveAllSchedulesTag)->title, c.switchTitle);
        EXPECT_EQ(m.iconName(), c.icon);
        EXPECT_EQ(controller->isBlinking(), c.blinking);
        // Items every state has, with the scheduler's submenu under 2013.
        EXPECT_TRUE(item(*controller, C::BackupNowItem).enabled);
        ASSERT_NE(m.entryWithTag(C::SchedulerMenuTag), nullptr);
        // The submenu has the same five entries in each state; what changes is their titles and
        // whether they are enabled.
        EXPECT_EQ(m.entryWithTag(C::SchedulerMenuTag)->submenu.size(), 5);
    }
}

TEST_F(MonitorControllerTest, ADamagedScheduleListIsNamedInTheStatusAndKeptAsItIs)
{
    // The daemon runs no scheduled backup from a list it cannot read; the
    // tray says so, where the user looks, and the file stays for them.
    login("alice");
    quota("alice", 1000, 100);
    const QString path = KavrinScheduleArchive::path();
    // Cut off in the middle of a tag, as a half-written file would be.
    const QByteArray garbled("<?xml version=\"1.0\"?><plist><dict><key>$top</key><stri");
    ASSERT_TRUE(kwtest::writeFile(path, garbled));
    auto controller = start();
    controller->checkForTotalQuota();
    const QString tip = controller->menuModel()->toolTip();
    EXPECT_TRUE(tip.startsWith("Scheduled backups cannot run: the schedule list " + path + " cannot be read"))
        << tip.toStdString();
    EXPECT_EQ(item(*controller, C::StatusLineItem).title, tip);
    // Compared byte for byte after a start and a refresh: neither may replace the damaged list
    // with an empty one.
    EXPECT_EQ(kwtest::readFile(path), garbled);
}

// The limit is compared with the rounded space left. Of 100 MB with 89.4 used, 10.6 remain and
// round to 11, which is still enough; with 90 used exactly 10 remain and the icon starts to blink.
TEST_F(MonitorControllerTest, QuotaBlinksAtTenMegabytesLeftAndStopsWhenSpaceIsFreed)
{
    login("alice");
    quota("alice", 100, 89.4); // 10.6 left: rounds to 11
    auto controller = start();
    EXPECT_FALSE(controller->isQuotaExceeded());

    quota("alice", 100, 90);
    controller->checkForTotalQuota();
    EXPECT_TRUE(controller->isBlinking());
    QStringList shown;
    // Notes the icon name at each change. Three changes are enough to see both the warning picture
    // and the normal one, whichever comes first.
    QObject::connect(controller->menuModel(), &KavrinMonitorMenuModel::iconChanged, controller.get(),
            [&] { shown << controller->menuModel()->iconName(); });
    ASSERT_TRUE(kwtest::waitUntil([&] { return shown.size() >= 3; }, 10000));
    EXPECT_TRUE(shown.contains("KavrinUpgradeMenuIcon"));
    EXPECT_TRUE(shown.contains("Wanderly_tray1"));

    // 110 MB are left now. Stopping the blinking must also put back the normal icon, wherever in
    // its rhythm it was.
    quota("alice", 200, 90);
    controller->checkForTotalQuota();
    EXPECT_FALSE(controller->isBlinking());
    EXPECT_EQ(controller->menuModel()->iconName(), "Wanderly_tray1");
}

TEST_F(MonitorControllerTest, QuotaFiguresForTheStatusWindowReadNumbersAndScrambledTexts)
{
    // Totals and used space in MB, as a number or as scrambled text, with the texts expected for
    // the window. 2048 becomes 2 GB while 1000 stays in MB, as it is below 1024. 333 of 1000 is
    // 33.3 and shows as 33. A missing or zero total has no percentage to divide by and gives
    // "Unknown", and a negative used space counts as 0.
    const struct
    {
        const char *name;
        QVariant total, used;
        const char *usedText, *totalText, *percent;
    } cases[] = {
        {"numbers", 2048.0, 512.0, "512 MB", "2 GB", "25"},
        {"scrambled texts", KVStringExtensions::encryptedString("1000"), KVStringExtensions::encryptedString("333"),
         "333 MB", "1000 MB", "33"},
        {"negative used", 100.0, -5.0, "0 bytes", "100 MB", "0"},
        {"no total", QVariant(), 40.0, "40 MB", "0 bytes", "Unknown"},
        {"zero total", 0, 0, "0 bytes", "0 bytes", "Unknown"},
    };
    login("alice");
    // The account type is the content of this small file in the user's folder.
    ASSERT_TRUE(kwtest::writeFile(userFile("RootUserFolder", "alice") + "/.plan.txt", "Business"));
    // Used without awakeFromNib: the figures are read from the files at each call, so one
    // controller serves all the cases.
    C controller;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quota("alice", c.total, c.used);
        const QVariantMap d = controller.constructDetailsforDesktopNotificationWindowForUser("alice");
        EXPECT_EQ(d.value("Username").toString(), "alice");
        EXPECT_EQ(d.value("UsedQuota").toString(), c.usedText);
        EXPECT_EQ(d.value("TotalQuota").toString(), c.totalText);
        EXPECT_EQ(d.value("PercentageQuota").toString(), c.percent);
        EXPECT_EQ(d.value("AccountType").toString(), "Business");
    }
    // Without the file both figures read as 0, not as an error.
    QFile::remove(userFile("UserDetailsPath", "alice"));
    const QVariantMap missing = controller.getQuotaDetailsForUser("alice");
    EXPECT_EQ(missing.value("TOTALQUOTASIZE").toDouble(), 0.0);
    EXPECT_EQ(missing.value("USEDQUOTASIZE").toDouble(), 0.0);
}

TEST_F(MonitorControllerTest, BackupNowQueuesOneImmediateJobOnlyOverAnIdleCommandFile)
{
    const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
    // Each row sets the command file, the archive, the login and a possible interactive run, then
    // gives what must be found afterwards. "2" is the word for a queued immediate backup and "0"
    // the idle word. A job is added in the rows that announce a start: over one job of another
    // user the archive grows to 2, over an empty one to 1.
    const struct
    {
        const char *name;
        const char *state; // nullptr: no file
        bool otherJob;     // the archive holds a job already
        bool loggedIn;
        bool interactiveRuns;
        const char *after; // the command file afterwards (nullptr: none)
        int jobsAfter;
        QString message;
        QString pane;
    } cases[] = {
        {"no command file", nullptr, true, true, false, "2", 2,
         "The immediate backup has been scheduled, it will commence in a few seconds", ""},
        {"idle", "0", true, true, false, "2", 2, "The immediate backup has been scheduled, it will commence in a few seconds", ""},
        {"already queued", "2", true, true, false, "2", 1,
         "Immediate schedule has already been scheduled. Please try after it completes.", ""},
        {"stale word, empty archive", "2", false, true, false, "2", 1,
         "The immediate backup has been scheduled, it will commence in a few seconds", ""},
        {"not logged in", "0", true, false, false, "0", 1, "Please login to the Kavrin and configure a backup set", ""},
        {"interactive backup runs", "0", true, true, true, "0", 1, "",
         "Backup is in progress. Wait till it is complete to begin the backup on this machine."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaseHome home;
        // Pane texts collect in the fixture, not in the home, so a new home doesn't clear them.
        mPaneTexts.clear();
        if (c.loggedIn)
            login("alice");
        backupSet("alice", {home.path() + "/docs"});
        // The archived job belongs to another user and is a daily one. It makes the archive
        // non-empty, which is what sets the "already queued" row apart from the stale word over an
        // empty archive.
        if (c.otherJob)
            archive({job("bob", KavrinScheduleItem::Daily, 0, tomorrow)});
        if (c.state) {
            ASSERT_TRUE(Files::writeSchedulerState(c.state));
        }
        if (c.interactiveRuns) {
            ASSERT_TRUE(Files::setRunningUser("Interactive", "alice"));
        }
        auto controller = start();
        // Goes through the menu command, so the check also covers the way from the item to the
        // method.
        controller->menuItemSelected(C::BackupNowItem);

        // An absent file reads as no value, which is different from a file holding an empty word.
        EXPECT_EQ(Files::readSchedulerState(), c.after ? std::optional<QString>(c.after) : std::nullopt);
        const QList<KavrinScheduleItem> items = archived();
        EXPECT_EQ(items.size(), c.jobsAfter);
        // The text tells where to look: a success appears in the scheduler's notice, a refusal in
        // the controller's message window. The row with the interactive run expects no message
        // there and a pane instead.
        const bool queued = c.message.contains("commence");
        EXPECT_EQ(queued ? notice(*controller) : message(*controller), c.message);
        EXPECT_EQ(mPaneTexts.join('|'), c.pane);
        if (queued) {
            // The new job goes to the end of the archive, so last() is the one just queued; its
            // reference file is the user's backup set.
            const KavrinScheduleItem &queued = items.last();
            EXPECT_EQ(queued.frequency, KavrinScheduleItem::Immediate);
            EXPECT_EQ(queued.kavrinUserName, "alice");
            EXPECT_EQ(queued.processReferenceFile, userFile("BackupsetPath", "alice"));
            ASSERT_TRUE(controller->queuedImmediateJob().has_value());
        }
    }
}

TEST_F(MonitorControllerTest, BackupNowAfterTheDaemonFinishedTheLastOneQueuesAnother)
{
    login("alice");
    backupSet("alice", {mHome.path() + "/docs"});
    auto controller = start();
    controller->backupNow();
    ASSERT_EQ(Files::readSchedulerState(), QString("2"));
    // Asked again while the first job still waits: the second request is refused and the command
    // file is left to the first.
    controller->backupNow();
    EXPECT_EQ(message(*controller), "Immediate schedule has already been scheduled. Please try after it completes.");

    // The daemon ran the job, marked it completed and put "0" back.
    QList<KavrinScheduleItem> items = archived();
    ASSERT_EQ(items.size(), 1);
    // The test plays the daemon's part here, in the archive and in the command file. Both are
    // needed, since a word of "2" left over a non-empty archive would be refused.
    items[0].status = KavrinScheduleItem::Completed;
    archive(items);
    ASSERT_TRUE(Files::writeSchedulerState("0"));
    KVTiming::set("ImmediateBackupStartDelay", 90); // a later start than the finished job's
    controller->backupNow();
    EXPECT_EQ(Files::readSchedulerState(), QString("2"));
    items = archived();
    ASSERT_FALSE(items.isEmpty());
    // The last job must be one that is still to run. How many jobs the list then holds is left
    // open; the finished one may or may not have been kept.
    EXPECT_EQ(items.last().status, KavrinScheduleItem::StatusNone);
}

TEST_F(MonitorControllerTest, PauseAndResumeWriteTheThrottleFilesAndTheEnginesBandwidthFile)
{
    // Pausing writes -1 into the user's throttle file, its companion and the bandwidth file of the
    // running engine, and sets pause.txt to 1. The former values have to survive the end of the
    // monitor, because the one that resumes may be a new process.
    login("alice");
    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, QDateTime::currentDateTime())});
    ASSERT_TRUE(kwtest::writeFile(throttleFile("alice"), "40"));
    // The daemon's engine holds the folder of its run.
    KVRunFolder run;
    ASSERT_TRUE(run.claim(userFile("UserFolder", "alice") + "/Operation/Backup", "scheduled"));
    const QString engine = KavrinMonitorPauseFiles::engineThrottleFilePath("alice");
    ASSERT_EQ(engine, run.path() + "/SVThrottle");
    // Deliberately not the user's 40: after resuming, the engine must get its own 100 back while
    // the user's file returns to 40.
    ASSERT_TRUE(kwtest::writeFile(engine, "100"));
    {
        auto controller = start();
        // The method checks the tag it is given; one that isn't the pause item's must leave the
        // files untouched.
        controller->pauseResume(C::PauseResumeTag + 1); // another item: nothing
        EXPECT_EQ(kwtest::readFile(throttleFile("alice")), "40");

        controller->menuItemSelected(C::PauseResumeItem);
        EXPECT_EQ(kwtest::readFile(throttleFile("alice")), "-1");
        EXPECT_EQ(kwtest::readFile(beside(throttleFile("alice"), "KVThrottleB.txt")), "-1");
        EXPECT_EQ(kwtest::readFile(beside(throttleFile("alice"), "pause.txt")), "1");
        EXPECT_EQ(kwtest::readFile(engine), "-1");
        EXPECT_EQ(controller->menuModel()->entryWithTag(C::PauseResumeTag)->title, "Resume the scheduled job");
        EXPECT_EQ(controller->menuModel()->iconName(), "KavrinPauseMenuIcon");
        controller->checkForTotalQuota(); // a refresh keeps the pause image
        EXPECT_EQ(controller->menuModel()->iconName(), "KavrinPauseMenuIcon");
        // The monitor ends while paused, without resuming.
    }
    // The new controller has no memory of the pause and has to find it in the files, or its first
    // click would pause again instead of resuming.
    auto again = start();
    EXPECT_EQ(again->menuModel()->entryWithTag(C::PauseResumeTag)->title, "Resume the scheduled job");
    again->menuItemSelected(C::PauseResumeItem);
    EXPECT_EQ(kwtest::readFile(throttleFile("alice")), "40");
    // This companion was not there before the pause. On resuming it gets the user's value.
    EXPECT_EQ(kwtest::readFile(beside(throttleFile("alice"), "KVThrottleB.txt")), "40");
    EXPECT_EQ(kwtest::readFile(beside(throttleFile("alice"), "pause.txt")), "0");
    EXPECT_EQ(kwtest::readFile(engine), "100");
    EXPECT_EQ(again->menuModel()->entryWithTag(C::PauseResumeTag)->title, "Pause the scheduled job");
    EXPECT_EQ(again->menuModel()->iconName(), "Wanderly_tray1");

    // Pausing twice keeps the value from before the first pause.
    again->pauseResume(C::PauseResumeTag);
    // A second pause, straight through the file functions, finds -1 in the throttle file. If it
    // saved that as the former value, the resume below would leave the backup paused instead of
    // giving 40.
    ASSERT_TRUE(KavrinMonitorPauseFiles::pause("alice", false, "alice"));
    again->pauseResume(C::PauseResumeTag);
    EXPECT_EQ(kwtest::readFile(throttleFile("alice")), "40");
}

TEST_F(MonitorControllerTest, APauseLeftWhenTheJobEndedIsUndoneAtTheNextRefresh)
{
    login("alice");
    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, QDateTime::currentDateTime())});
    ASSERT_TRUE(kwtest::writeFile(throttleFile("alice"), "70"));
    auto controller = start();
    controller->pauseResume(C::PauseResumeTag);
    ASSERT_EQ(kwtest::readFile(throttleFile("alice")), "-1");

    // The job ends while paused, without anyone choosing to resume. Left alone, the -1 would go on
    // to hold back the next backup, so the refresh puts back the 70 and disables the item.
    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::Canceled, QDateTime::currentDateTime())});
    controller->checkForTotalQuota();
    EXPECT_EQ(kwtest::readFile(throttleFile("alice")), "70");
    EXPECT_EQ(kwtest::readFile(beside(throttleFile("alice"), "pause.txt")), "0");
    EXPECT_EQ(controller->menuModel()->entryWithTag(C::PauseResumeTag)->title, "Pause the scheduled job");
    EXPECT_FALSE(controller->menuModel()->entryWithTag(C::PauseResumeTag)->enabled);
}

TEST_F(MonitorControllerTest, SwitchOfAllScheduledJobsFollowsTheFileNotTheTitle)
{
    auto controller = start();
    // In a fresh home the scheduled jobs count as switched on.
    EXPECT_TRUE(Files::schedulesEnabled());
    controller->menuItemSelected(C::RemoveAllSchedulesItem);
    EXPECT_EQ(Files::readWord(Files::schedulerStatusPath()), QString("0"));
    EXPECT_EQ(controller->menuModel()->entryWithTag(C::RemoveAllSchedulesTag)->title, "Enable all scheduled jobs");

    // Another program switched them back on meanwhile: the next click
    // switches them off, and the title says what the click does next.
    Files::setSchedulesEnabled(true);
    controller->menuItemSelected(C::RemoveAllSchedulesItem);
    EXPECT_EQ(Files::readWord(Files::schedulerStatusPath()), QString("0"));
    controller->menuItemSelected(C::RemoveAllSchedulesItem);
    EXPECT_EQ(Files::readWord(Files::schedulerStatusPath()), QString("1"));
    EXPECT_EQ(controller->menuModel()->entryWithTag(C::RemoveAllSchedulesTag)->title, "Disable all scheduled jobs");

    // The title after a restart also comes from the file.
    Files::setSchedulesEnabled(false);
    auto restarted = start();
    EXPECT_EQ(restarted->menuModel()->entryWithTag(C::RemoveAllSchedulesTag)->title, "Enable all scheduled jobs");
}

TEST_F(MonitorControllerTest, CancelAsksFirstAndWritesTheStopWord)
{
    login("alice");
    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, QDateTime::currentDateTime())});
    // The idle word is written first so that the refused cancel has something to leave unchanged.
    ASSERT_TRUE(Files::writeSchedulerState("0"));
    auto controller = start();
    mPaneAnswer = 0; // Cancel
    controller->menuItemSelected(C::CancelBackupItem);
    EXPECT_EQ(Files::readSchedulerState(), QString("0"));
    mPaneAnswer = 1; // OK
    // "3" is the word that asks the daemon to stop the job. It is written after the question has
    // been answered with OK, and the question comes up at each click.
    controller->menuItemSelected(C::CancelBackupItem);
    EXPECT_EQ(Files::readSchedulerState(), QString("3"));
    EXPECT_EQ(mPaneTexts, QStringList(2, "Are you sure you wish to stop the scheduled backup operation?"));
}

TEST_F(MonitorControllerTest, CutOffStopsTheRunningJobOnceInItsMinute)
{
    login("alice");
    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, QDateTime::currentDateTime())});
    // The seconds are not zero, so a comparison down to the second would miss the cut-off of
    // 14:30:00. The steps below run at 14:29:10, 14:30:10 and 14:30:40.
    const QDateTime now(QDate(2026, 3, 16), QTime(14, 30, 10));
    // The cut-off was set on another day: only its hour and minute count.
    const QVariantMap prefs{{"alice", QVariantMap{{"EnableCutoffTimeKey", true},
                                                  {"CutoffTimeKey", QDateTime(QDate(2025, 1, 2), QTime(14, 30, 0))}}}};
    ASSERT_TRUE(writePlist(file("ApplicationPreferenceFile"), prefs));
    ASSERT_TRUE(Files::writeSchedulerState("0"));
    auto controller = start();
    // The clock can be replaced, which lets the test choose the minute. The first refresh falls
    // one minute early and must write nothing.
    controller->clock = [&] { return now.addSecs(-60); };
    controller->checkForTotalQuota();
    EXPECT_EQ(Files::readSchedulerState(), QString("0"));
    controller->clock = [&] { return now; };
    controller->checkForTotalQuota();
    // The cut-off has a stop word of its own, "5", different from the "3" of a cancel by the user.
    EXPECT_EQ(Files::readSchedulerState(), QString("5"));
    // The daemon took it; later refreshes in that minute leave the file alone.
    ASSERT_TRUE(Files::writeSchedulerState("0"));
    controller->clock = [&] { return now.addSecs(30); };
    controller->checkForTotalQuota();
    EXPECT_EQ(Files::readSchedulerState(), QString("0"));

    ASSERT_TRUE(writePlist(file("ApplicationPreferenceFile"),
                               QVariantMap{{"alice", QVariantMap{{"EnableCutoffTimeKey", false},
                                                                 {"CutoffTimeKey", now}}}}));
    // The same minute a day later, so what holds the controller back is the switched-off setting
    // and not its memory of the earlier stop.
    controller->clock = [&] { return now.addDays(1); };
    controller->checkForTotalQuota();
    EXPECT_EQ(Files::readSchedulerState(), QString("0"));
}

TEST_F(MonitorControllerTest, ShowProgressAsksTheRunningBackupOrSaysNothingRuns)
{
    login("alice");
    auto controller = start();
    controller->menuItemSelected(C::ShowProgressItem);
    EXPECT_EQ(message(*controller), "No backup operation is in progress");
    // With nothing running the request file must not even be created, or a later backup could find
    // an old request in it.
    EXPECT_FALSE(QFileInfo::exists(Files::schedulerProgressPath()));

    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, QDateTime::currentDateTime())});
    // As in the menu test, both the archive and the record of the running user have to say that a
    // backup runs.
    ASSERT_TRUE(Files::setRunningUser("Schedule", "alice"));
    controller->menuItemSelected(C::ShowProgressItem);
    EXPECT_EQ(Files::readWord(Files::schedulerProgressPath()), QString("1"));
}

TEST_F(MonitorControllerTest, LaunchWordIsActedOnOnceAndDeleted)
{
    // The word left in the launch file, and the calls the start must then make, in order. The
    // whole content is compared, so a line end makes it an unknown word. Unknown and empty words
    // open the preferences; the feedback word opens its form instead. Without a login the
    // preferences open and are then disabled.
    const struct
    {
        const char *name;
        QByteArray word;
        bool loggedIn;
        QStringList calls; // after the start-up's own enable/disable
    } cases[] = {
        {"disable", "DisablePreferencesNotification", true, {"enabled", "disabled", "preferences"}},
        {"exclusions", "ViewExclude", true, {"enabled", "exclusions", "preferences"}},
        {"line end is another word", "ViewExclude\n", true, {"enabled", "preferences"}},
        {"feedback", "sendErrorReport", true, {"enabled", "feedback"}},
        {"empty", "", true, {"enabled", "preferences"}},
        {"logged out", "anything", false, {"preferences", "disabled"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaseHome home;
        // The calls collect in the fixture across the rows, so each row has to start from an empty
        // list.
        mCalls.clear();
        if (c.loggedIn)
            login("alice");
        ASSERT_TRUE(kwtest::writeFile(C::launchCommandFilePath(), c.word));
        // Makes sure the file just written lies in the temporary home and not in that of the user
        // running the tests.
        ASSERT_TRUE(C::launchCommandFilePath().startsWith(home.path()));
        auto controller = start();
        EXPECT_EQ(mCalls, c.calls);
        // Deleted whatever the word was, so the next start does not act on it again.
        EXPECT_FALSE(QFileInfo::exists(C::launchCommandFilePath()));
        // Ends up on for a logged-in user unless the word itself switched the preferences off.
        EXPECT_EQ(controller->preferencesEnabled(), c.loggedIn && c.word != "DisablePreferencesNotification");
    }
}

TEST_F(MonitorControllerTest, LoginItemIsAddedOnceForEveryStart)
{
    // The controller returned is dropped at once, so these are two complete starts one after the
    // other. The second must find the entry of the first and add none.
    start();
    start();
    const QDir folder(KavrinMonitorLoginItem::autostartFolder());
    ASSERT_TRUE(folder.path().startsWith(mHome.path()));
    const QStringList entries = folder.entryList({"*.desktop"}, QDir::Files);
    ASSERT_EQ(entries, QStringList{"kavrin-wanderly-monitor.desktop"});
    EXPECT_EQ(KavrinMonitorLoginItem::executableOfEntry(folder.filePath(entries[0])), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(kwtest::readFile(folder.filePath(entries[0])).contains("Hidden=false"));

    // An entry of the user's own for the same program counts as the login item.
    CaseHome other;
    const QString own = KavrinMonitorLoginItem::autostartFolder() + "/my-monitor.desktop";
    // The program is followed by an argument, so the search has to compare the program alone and
    // not the whole Exec line, nor the name of the file.
    ASSERT_TRUE(kwtest::writeFile(own, "[Desktop Entry]\nType=Application\nExec=" +
                                           QCoreApplication::applicationFilePath().toUtf8() + " --quiet\n"));
    start();
    EXPECT_EQ(QDir(KavrinMonitorLoginItem::autostartFolder()).entryList({"*.desktop"}, QDir::Files),
              QStringList{"my-monitor.desktop"});
}

TEST_F(MonitorControllerTest, NotificationsOfTheMainApplicationReachTheMonitor)
{
    // The notifications travel over the session bus, so without one there is nothing to test.
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    login("alice");
    auto controller = start();
    // Leaves out the calls made during the start.
    mCalls.clear();
    KVDistributedNotificationCenter *center = KVDistributedNotificationCenter::defaultCenter();
    center->postNotificationName("SolvaneWanderlyDisablePreferencesNotification");
    // Delivery takes a turn of the event loop, so each post is followed by a wait for its effect
    // before the next one goes out.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !controller->preferencesEnabled(); }));
    center->postNotificationName("SolvaneWanderlyEnablePreferencesNotification");
    ASSERT_TRUE(kwtest::waitUntil([&] { return controller->preferencesEnabled(); }));
    center->postNotificationName("SolvaneWanderlyOpenPreferencesNotification", "ViewExclude");
    ASSERT_TRUE(kwtest::waitUntil([&] { return mCalls.contains("preferences"); }));
    // Other tests on the shared session bus post the main application's
    // notifications too: this test's own arrive in order among them.
    const QStringList expected{"disabled", "enabled", "exclusions", "preferences"};
    qsizetype next = 0;
    // Counts how many of the expected calls are found in their order and passes over the others. A
    // list of disabled, enabled, feedback, exclusions, preferences still gives 4; with exclusions
    // before enabled it would not.
    for (const QString &call : std::as_const(mCalls))
        if (next < expected.size() && call == expected[next])
            ++next;
    EXPECT_EQ(next, expected.size()) << mCalls.join(", ").toStdString();
    center->postNotificationName("ShowRestoreProgress");
    ASSERT_TRUE(kwtest::waitUntil([&] { return controller->isRestoreProgress(); }));
    // No scheduled backup runs here; the flag set by the notification is what makes the request go
    // out.
    controller->showProgress(); // a restore runs: progress is asked for
    EXPECT_EQ(Files::readWord(Files::schedulerProgressPath()), QString("1"));
    center->postNotificationName("HideRestoreProgress");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !controller->isRestoreProgress(); }));
}

TEST_F(MonitorControllerTest, ScheduleWindowOpensOnceWhenTheDaemonAsksForIt)
{
    login("alice");
    const QString request = userFile("BackupFailCountFilePath", "alice");
    // The daemon asks for the window by setting this entry to true.
    ASSERT_TRUE(writePlist(request, QVariantMap{{"ViewScheduleDetails", true}}));
    auto controller = start();
    EXPECT_TRUE(schedulerWindowShown(*controller));
    // The controller sets the entry back to false once it has opened the window. Without that,
    // each refresh would open it again after the user closed it.
    EXPECT_EQ(KVPlist::read(request).toMap().value("ViewScheduleDetails"), QVariant(false));
    controller->schedulerController()->schedulerSummaryWindow->close();
    controller->checkForTotalQuota();
    EXPECT_FALSE(schedulerWindowShown(*controller));

    // The user can still open the window from the menu, with no request in the file.
    controller->menuItemSelected(C::ManageSchedulesItem);
    EXPECT_TRUE(schedulerWindowShown(*controller));
}

TEST_F(MonitorControllerTest, MenuItemsOfWindowsNotYetThereStayOut)
{
    // No setWindows here, unlike in start(): the preferences and status window items have nothing
    // to open and are hidden.
    C controller;
    controller.awakeFromNib();
    EXPECT_FALSE(controller.menuModel()->entry(C::PreferencesItem)->visible);
    EXPECT_FALSE(controller.menuModel()->entry(C::StatusWindowItem)->visible);
    EXPECT_TRUE(controller.menuModel()->entry(C::SendFeedbackItem)->visible); // the scheduler's form
    EXPECT_TRUE(controller.menuModel()->entry(C::ManageSchedulesItem)->enabled);
    auto full = start();
    EXPECT_TRUE(full->menuModel()->entry(C::PreferencesItem)->visible);
}

namespace {
// Reports success for a program without starting it and keeps its path.
class RecordingOpener : public KVOpener
{
public:
    bool openURL(const QUrl &) override { return false; }
    bool openFile(const QString &) override { return false; }
    bool launchApplication(const QString &path) override
    {
        launched << path;
        return true;
    }
    QStringList launched;
};
} // namespace

TEST_F(MonitorControllerTest, OpenTheMainApplicationStartsItsProgram)
{
    auto opener = std::make_shared<RecordingOpener>();
    KVWorkspaceExtensions::setOpener(opener);
    auto controller = start();
    controller->menuItemSelected(C::LaunchApplicationItem);
    // Taken out before the ASSERT below, which would leave the test early and the opener in place
    // for later tests. The test's own pointer keeps the recorded list alive.
    KVWorkspaceExtensions::setOpener(nullptr);
    ASSERT_EQ(opener->launched.size(), 1);
    EXPECT_EQ(opener->launched[0], kwtest::binDir() + "/kavrin-wanderly");
}

TEST_F(MonitorControllerTest, WithoutATrayTheUserIsToldOnce)
{
    auto controller = start();
    KavrinMonitorStatusItem statusItem(controller.get());
    // show() answers false where the desktop has no tray, and the user learns of it through the
    // controller's message window.
    ASSERT_FALSE(statusItem.show()); // offscreen: no tray
    ASSERT_NE(controller->messageWindow(), nullptr);
    EXPECT_TRUE(controller->messageWindow()->text().contains("no tray"));
    EXPECT_EQ(controller->messageWindow()->title(), "Kavrin Wanderly");
    controller->messageWindow()->mOkButton->click();
    EXPECT_FALSE(controller->messageWindow()->isVisible());

    // A new controller in the same home: that the user was told must be remembered beyond the life
    // of the first one.
    auto second = start();
    KavrinMonitorStatusItem again(second.get());
    EXPECT_FALSE(again.show());
    EXPECT_EQ(second->messageWindow(), nullptr);
}

TEST_F(MonitorControllerTest, TrayMenuFollowsTheModelAndSendsItsCommands)
{
    login("alice");
    quota("alice", 10240, 2560);
    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, QDateTime::currentDateTime())});
    ASSERT_TRUE(Files::setRunningUser("Schedule", "alice"));
    ASSERT_TRUE(kwtest::writeFile(throttleFile("alice"), "100"));
    auto controller = start();
    KavrinMonitorStatusItem statusItem(controller.get());
    QMenu *menu = statusItem.menu();
    // The tray menu's actions are found by the same names as the model's entries and carry the
    // entry's tag as data. The tray side holds no state of its own: a click goes to the
    // controller, which changes the model, and the action's text follows.
    QAction *pause = statusItem.action(C::PauseResumeItem);
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->data().toInt(), C::PauseResumeTag);
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_EQ(statusItem.trayIcon()->toolTip(), controller->menuModel()->toolTip());

    pause->trigger();
    EXPECT_EQ(kwtest::readFile(throttleFile("alice")), "-1");
    EXPECT_EQ(pause->text(), "Resume the scheduled job");
    // The same action now resumes, and the throttle file gets back its 100.
    pause->trigger();
    EXPECT_EQ(kwtest::readFile(throttleFile("alice")), "100");

    // The rest builds one picture of the menu and its submenu. Both must be really on screen
    // before they are grabbed, or their sizes would not be settled.
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QMenu *scheduler = statusItem.action(C::SchedulerItem)->menu();
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(scheduler->objectName(), "schedulerSubMenu");
    menu->setActiveAction(statusItem.action(C::SchedulerItem));
    // Placed at the right edge of the menu, level with the item it belongs to.
    scheduler->popup(menu->geometry().topRight() + QPoint(0, menu->actionGeometry(statusItem.action(C::SchedulerItem)).top()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scheduler));
    // Both menus side by side, as the tray shows them.
    QWidget sheet;
    sheet.setObjectName("menuSheet");
    // Room for both menus side by side with 12 pixels around them; the extra 60 in height allows
    // for the submenu starting lower than the menu.
    sheet.resize(menu->width() + scheduler->width() + 24, std::max(menu->height(), scheduler->height() + 60) + 24);
    sheet.setAutoFillBackground(true);
    const QPixmap left = menu->grab(), right = scheduler->grab();
    QPixmap canvas(sheet.size());
    canvas.fill(QColor(230, 230, 230));
    {
        // In a block of its own, so that painting has ended before the pixmap is handed to the
        // label.
        QPainter p(&canvas);
        p.drawPixmap(12, 12, left);
        p.drawPixmap(12 + left.width(), 12 + menu->actionGeometry(statusItem.action(C::SchedulerItem)).top(), right);
    }
    // A child of the sheet but declared after it, so it is destroyed first and takes itself off
    // its parent; the sheet then has no child left to delete.
    QLabel shot(&sheet);
    shot.setPixmap(canvas);
    shot.resize(canvas.size());
    EXPECT_FALSE(kwtest::saveScreenshot(&sheet, "MonitorMenu").isEmpty());
    scheduler->close();
    menu->close();

    controller->displayWindowWithAlertMsg("Immediate schedule has already been scheduled. Please try after it completes.");
    KavrinMonitorMessageWindow *window = controller->messageWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_FALSE(window->mApplicationIcon->pixmap().isNull());
    EXPECT_FALSE(kwtest::saveScreenshot(window, "MonitorMessage").isEmpty());
}

TEST_F(MonitorControllerTest, SecondBrandingKeepsItsNameAndImageAndTakesTheUserNameKey)
{
    // The second branding's table, its application at a path that holds none.
    QVariantMap table = KVPlist::read(kwtest::shareDir() + "/monitor-solvane/Localizable.plist").toMap();
    // Set to a path with no program, so that the launch at the end has to fail.
    table.insert("ApplicationExecPath", kwtest::binDir() + "/no-such-program");
    kwtest::TempDir tableDir;
    ASSERT_TRUE(KVPlist::write(tableDir.filePath("Localizable.plist"), table));
    SVConfigurationTable::setTablePath(tableDir.filePath("Localizable.plist"));
    // The record holds two names. This branding takes the one under "Username", so the logged-in
    // user is "alice" and not the address.
    ASSERT_TRUE(writePlist(file("LastUserLoginDetailsFilePath"),
                           QVariantMap{{"KavrinUsername", "alice@example.com"}, {"Username", "alice"}}));
    // 5 MB left would set the first branding blinking. Here the icon and tooltip stay as they are,
    // even with a job scheduled, and the quota line alone shows the figures.
    quota("alice", 100, 95);
    archive({job("alice", KavrinScheduleItem::Daily, 0, QDateTime::currentDateTime().addDays(1))});
    auto controller = start();
    EXPECT_EQ(controller->loggedInUserName(), "alice");
    EXPECT_EQ(controller->menuModel()->toolTip(), "Solvane Wanderly");
    EXPECT_EQ(controller->menuModel()->iconName(), "trayicon");
    EXPECT_FALSE(controller->isBlinking());
    EXPECT_EQ(controller->menuModel()->entry(C::QuotaItem)->title, "Storage used: 95 MB of 100 MB (95%)");
    EXPECT_EQ(controller->menuModel()->entry(C::LaunchApplicationItem)->title, "Open Solvane Wanderly");
    controller->launchApplication(); // no such program: said so
    EXPECT_EQ(message(*controller), "Solvane Wanderly could not be started.");
}

TEST_F(MonitorControllerTest, TrayPointerShowsOnceAfterTheInstallation)
{
    // The pointer is shown if this file exists; its content doesn't matter, and the test writes it
    // empty.
    const QString marker = file("TrayHelpMarkerPath");
    ASSERT_TRUE(marker.startsWith(mHome.path()));
    // Shortens the time until the window closes by itself to a twentieth of a second, so the wait
    // at the end is brief.
    KVTiming::set("TrayHelpClose", 0.05);
    auto controller = start();
    controller->showTrayHelp(QRect()); // no marker: nothing
    EXPECT_EQ(controller->trayHelpWindow(), nullptr);

    ASSERT_TRUE(kwtest::writeFile(marker, ""));
    controller->showTrayHelp(QRect()); // the tray did not say where: centred
    ASSERT_NE(controller->trayHelpWindow(), nullptr);
    EXPECT_TRUE(controller->trayHelpWindow()->isVisible());
    EXPECT_EQ(controller->trayHelpWindow()->size(), QSize(307, 99));
    // Removed as soon as the pointer is shown, so it won't come up at the next start.
    EXPECT_FALSE(QFileInfo::exists(marker));
    // After closing, the controller answers null again, as before the first call.
    EXPECT_TRUE(kwtest::waitUntil([&] { return controller->trayHelpWindow() == nullptr; }));
}
