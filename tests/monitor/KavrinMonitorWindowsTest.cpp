// The monitor's status window and session logs, its account web pages and
// update check, and its two switches, as the controller drives them.
#include "MonitorTestFiles.h"

#include "KWAccountService.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/views/LogViewController.h"
#include "monitor/monitor/DisplayController.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorMessageWindow.h"
#include "monitor/monitor/KavrinMonitorQuestionWindow.h"
#include "monitor/monitor/MonitorProxyController.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrlQuery>

using C = KavrinMonitorController;

namespace {

// Takes the place of the desktop's opener, so that a test can check what would have been opened
// without starting a browser. Opening reports success, so the controller goes on as if the page
// had been shown, and the lists keep the order of the calls.
class RecordingOpener : public KVOpener
{
public:
    bool openURL(const QUrl &url) override
    {
        urls.append(url);
        return true;
    }
    bool openFile(const QString &path) override
    {
        files.append(path);
        return true;
    }
    bool launchApplication(const QString &) override { return false; }
    QList<QUrl> urls;
    QStringList files;
};

class MonitorWindowsTest : public MonitorFilesTest
{
protected:
    // The recorder is installed after the base fixture is set up and removed before that one is
    // torn down, so nothing a test does through the controller reaches the real desktop.
    void SetUp() override
    {
        MonitorFilesTest::SetUp();
        KVWorkspaceExtensions::setOpener(mOpener);
    }
    void TearDown() override
    {
        KVWorkspaceExtensions::setOpener(nullptr);
        // The version belongs to the process, not to the fixture: without this the 1.5 set by the
        // update test would still be there for the next test.
        QCoreApplication::setApplicationVersion(QString());
        MonitorFilesTest::TearDown();
    }
    // The monitor's table with every web host at the service.
    void useService(const kwtest::AccountService &service, const QVariantMap &more = {})
    {
        // Starts from the installed table on each call, so settings of an earlier call do not pile
        // up. The entries in more go in first; the authority file and the web hosts follow and win
        // if a key occurs in both.
        QVariantMap table = KVPlist::read(kwtest::shareDir() + "/monitor/Localizable.plist").toMap();
        for (auto it = more.begin(); it != more.end(); ++it)
            table.insert(it.key(), it.value());
        table.insert("WebAuthorityFile", service.authorityFile());
        // The four hosts all point at the one local service, so a page or request meant for any of
        // them stays on this machine.
        for (const char *host : {"AccountWebHost", "KavrinWebHost", "SolvaneWebHost", "VersionCheckHost"})
            table.insert(host, service.httpsHost());
        const QString path = mHome.path() + "/monitor-table.plist";
        ASSERT_TRUE(KVPlist::write(path, table));
        SVConfigurationTable::setTablePath(path);
    }
    // Stores a login the way the controller reads it, with the password encrypted. With remember
    // at 1 the tests below get account pages through a token; with 0, and the main application not
    // running, they get the public pages.
    static void loginWith(const QString &user, const QString &password, int remember)
    {
        ASSERT_TRUE(writePlist(file("LastUserLoginDetailsFilePath"),
                               QVariantMap{{"KavrinUsername", user},
                                           {"Username", user},
                                           {"Password", KVStringExtensions::encryptedString(password)},
                                           {"RememberDetails", qlonglong(remember)}}));
    }
    static void plan(const QString &user, const char *text)
    {
        ASSERT_TRUE(kwtest::writeFile(userFile("RootUserFolder", user) + "/.plan.txt", text));
    }
    // Gives the text of the message window while it is shown. No window yet and a hidden window
    // both give an empty string, so comparing with "" checks that nothing is being said.
    static QString message(const C &c)
    {
        return c.messageWindow() && c.messageWindow()->isVisible() ? c.messageWindow()->text() : QString();
    }
    // The name must be an entry of the menu model, as the result is dereferenced unchecked. Tests
    // call this anew after an action instead of keeping the reference.
    static const KavrinMonitorMenuEntry &item(const C &c, const char *name) { return *c.menuModel()->entry(name); }

    // Held by the fixture as well as handed to KVWorkspaceExtensions, so a test can read and clear
    // the lists while the controller uses the opener.
    std::shared_ptr<RecordingOpener> mOpener = std::make_shared<RecordingOpener>();
};

// --- Status window and session logs ----------------------------------------------

TEST_F(MonitorWindowsTest, StatusWindowShowsTheAccountFromTheMenuAndTheLastSessionFromItsReport)
{
    login("alice");
    // Both numbers are megabytes: 3072 / 1024 is 3 GB and 10240 / 1024 is 10 GB, the text expected
    // in the window below, and 30 % of the space is used.
    quota("alice", 10240, 3072);
    plan("alice", "Personal");
    const QDateTime next = QDateTime::currentDateTime().addDays(1);
    archive({job("alice", KavrinScheduleItem::Daily, KavrinScheduleItem::StatusNone, next)});
    DisplayController display(file("SessionLogsFolderPath"));
    C controller;
    // The menu offers the status window just when there is one: the entry is hidden until a
    // DisplayController is set, which also makes the controller its delegate.
    EXPECT_FALSE(item(controller, C::StatusWindowItem).visible);
    controller.setDisplayController(&display);
    EXPECT_TRUE(item(controller, C::StatusWindowItem).visible);
    EXPECT_EQ(display.delegate(), &controller);
    controller.awakeFromNib();

    controller.menuItemSelected(C::StatusWindowItem);
    ASSERT_TRUE(display.desktopNotificationWin->isVisible());
    EXPECT_EQ(display.usernameLabel->text(), "alice");
    EXPECT_EQ(display.mQuotaLabel->text(), "3 GB out of 10 GB");
    EXPECT_TRUE(display.mNextJobLabel->text().startsWith("Your next scheduled backup will start on"))
        << display.mNextJobLabel->text().toStdString();
    // The expected time comes from an item built with the same date, so the check does not depend
    // on the day the test runs or on how the date is written.
    EXPECT_TRUE(display.mNextJobLabel->text().contains(
        KavrinScheduleItem(job("alice", KavrinScheduleItem::Daily, 0, next)).scheduleTimeString()));
    EXPECT_FALSE(display.backupStatusView->isVisible()); // asked for by the user
    EXPECT_FALSE(display.upgradeView->isVisible());      // personal, 30 %

    // A scheduled session's end: its counts and its log.
    const QString log = file("SessionLogsFolderPath") + "/Backup/12-19-2026-07-00-00";
    ASSERT_TRUE(kwtest::writeFile(log, "Backup finished\n"));
    // A report is the controller's own account details with the results of the session added. The
    // counts are strings and agree with each other: 120 copied, 4000 in sync and 2 failed make
    // 4122.
    QVariantMap report = controller.constructDetailsforDesktopNotificationWindowForUser("alice");
    report.insert("NextScheduledItem", KavrinScheduleItem(job("alice", KavrinScheduleItem::Daily, 0, next)).scheduleTimeString());
    report.insert("SuccessCount", "120");
    report.insert("SyncFileCount", "4000");
    report.insert("FailureCount", "2");
    report.insert("TotalCount", "4122");
    report.insert("SessionLogPath", log);
    // A message is a list of a body and a type. The type may come as a number or as its text: "1"
    // here and 1 further down are the same report.
    controller.didReceiveIPCMessage({report, "1"});
    // The log path of the report is remembered, and openLogfile below opens that file without
    // being told which.
    EXPECT_EQ(controller.sessionLogScheduledBackup(), log);
    EXPECT_TRUE(display.backupStatusView->isVisible());
    EXPECT_EQ(display.SuccessFileCountNumberLabel->text(), "120 files");
    EXPECT_EQ(display.FailureFileCountNumberLabel->text(), "2 files");
    EXPECT_EQ(display.totalFileCountNumberLabel->text(), "4122 files");
    EXPECT_FALSE(kwtest::saveScreenshot(display.desktopNotificationWin, "MonitorStatus").isEmpty());
    controller.openLogfile();
    EXPECT_EQ(mOpener->files, QStringList{log});

    // A report the sender hides shows nothing; the other types.
    display.closeWindow();
    // The window has just been closed, so finding it still hidden after the report shows that the
    // report did not bring it up.
    report.insert("ShouldForceHide", "YES");
    controller.didReceiveIPCMessage({report, 1});
    EXPECT_FALSE(display.desktopNotificationWin->isVisible());
    // Type 4 carries the state of the scheduled backup: Start sets the progress flag, Terminate
    // clears it, and the status window takes its text for the next job from that flag.
    controller.didReceiveIPCMessage({"Start", 4});
    EXPECT_TRUE(controller.isOperationInProgress());
    controller.showStatusWindow();
    EXPECT_EQ(display.mNextJobLabel->text(), "Scheduled backup is in progress");
    controller.didReceiveIPCMessage({"Terminate", "4"});
    EXPECT_FALSE(controller.isOperationInProgress());
    controller.didReceiveIPCMessage({"Working", 2});
    EXPECT_EQ(controller.menuModel()->toolTip(), "Working");
    // Two types with no meaning here, a type that is no number and a message without a type. The
    // flag is off and the tooltip reads Working beforehand, so a Start wrongly acted on would show
    // in the checks that follow.
    for (const QVariantList &ignored : QList<QVariantList>{{"Start", 5}, {"x", 7}, {"Start", "four"}, {"Start"}})
        controller.didReceiveIPCMessage(ignored);
    EXPECT_FALSE(controller.isOperationInProgress());
    EXPECT_EQ(controller.menuModel()->toolTip(), "Working");
}

TEST_F(MonitorWindowsTest, SessionLogsListInFolderOrderDeleteOnlyInsideAndOpenInTheBrowser)
{
    const QString logs = file("SessionLogsFolderPath");
    // The names cover the forms the list must take: with and without seconds in the time, directly
    // in the log folder and, below, in a subfolder named for the operation.
    ASSERT_TRUE(kwtest::writeFile(logs + "/Backup 01-02-2011-10-11-12", "a"));
    ASSERT_TRUE(kwtest::writeFile(logs + "/Backup 01-03-2011-09-00", "b"));
    ASSERT_TRUE(kwtest::writeFile(logs + "/Restore/12-18-2026-10-00-00", "restored\n"));
    ASSERT_TRUE(kwtest::writeFile(logs + "/.hidden", "x"));
    const QString outside = mHome.path() + "/keep.txt";
    ASSERT_TRUE(kwtest::writeFile(outside, "keep"));
    // A link named like a log that points outside the log folder. It is listed as a row, and
    // deleting that row must remove the link and leave its target alone.
    ASSERT_TRUE(QFile::link(outside, logs + "/Backup 01-04-2011-09-00"));

    C controller;
    controller.viewLog();
    ASSERT_TRUE(controller.sessionLogWindow()->isVisible());
    const auto &rows = controller.sessionLogArray();
    // Two plain logs, the link and the log in Restore; the hidden file is left out.
    ASSERT_EQ(rows.size(), 4);
    QStringList inFolderOrder;
    // The order of an unsorted folder is up to the file system, so the expected list is read from
    // the folder in the same way and not written down here. Restore is replaced by the one log
    // inside it.
    for (const QString &name : QDir(logs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (!name.startsWith('.'))
            inFolderOrder << (name == "Restore" ? logs + "/Restore/12-18-2026-10-00-00" : logs + '/' + name);
    QStringList listed;
    for (const auto &row : rows)
        listed << row.filePath;
    EXPECT_EQ(listed, inFolderOrder);
    EXPECT_EQ(controller.sessionLogTableView()->model()->rowCount(), 4);

    // Deleting everything removes the logs and the link, never the file it
    // points to.
    controller.deleteSelectedSessionLogs({0, 1, 2, 3});
    EXPECT_TRUE(controller.sessionLogArray().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside));
    // Deleting the log in it leaves the subfolder itself in place.
    EXPECT_TRUE(QFileInfo(logs + "/Restore").isDir());
    // QDir::System makes a link with a missing target show up too, so an empty list means that the
    // link is gone as well. Hidden files are not asked for, so .hidden does not count.
    EXPECT_EQ(QDir(logs).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot), QStringList{});

    ASSERT_TRUE(kwtest::writeFile(logs + "/Backup/12-19-2026-08-00-00", "Backup of 3 files\n"));
    controller.menuItemSelected(C::ViewLogsItem);
    ASSERT_NE(controller.logViewController(), nullptr);
    EXPECT_TRUE(controller.sessionLogBrowserWindow()->isVisible());
    EXPECT_EQ(controller.logViewController()->rootPath(), logs);
    // With the older logs deleted this is the one log left, and the browser shows it without a
    // selection by the user.
    EXPECT_EQ(controller.logViewController()->shownLogPath(), logs + "/Backup/12-19-2026-08-00-00");
    controller.closeSeesionLog();
    EXPECT_FALSE(controller.sessionLogBrowserWindow()->isVisible());
}

// --- Web pages and the update check -------------------------------------------------

TEST_F(MonitorWindowsTest, AccountPagesOpenWithATokenAndThePasswordOnlyInTheRequestBody)
{
    // The characters are chosen for the form body: unescaped, the & would end the field after one
    // letter and the + would be read as a space, and the service would refuse the login.
    const QString password = "p&ss w=rd+1";
    kwtest::AccountService service(QJsonObject{
        {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", password}, {"brand", "kavrin"}}}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    useService(service);
    loginWith("alice", password, 1);
    C controller;
    controller.awakeFromNib();

    // One way to ask for a page and the op_type it must send. An empty item stands for the
    // password change, which is called directly as it has no menu entry here.
    struct Case
    {
        const char *item;
        const char *type;
    };
    const Case cases[] = {{C::LaunchWebItem, "home"}, {C::UpgradeItem, "upgrade"}, {C::ReferItem, "referral"}, {"", "pwd_chng"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        mOpener->urls.clear();
        if (*c.item)
            controller.menuItemSelected(c.item);
        else
            controller.changePassword(); // from the preferences
        // The request is still under way when the call returns. The connection becomes null once
        // the answer has been handled, which is what the wait looks for.
        ASSERT_NE(controller.accessTokenConnection(), nullptr);
        ASSERT_TRUE(kwtest::waitUntil([&] { return controller.accessTokenConnection() == nullptr; }, 30000));
        ASSERT_EQ(mOpener->urls.size(), 1);
        const QUrl page = mOpener->urls.first();
        EXPECT_EQ(page.scheme(), "https");
        // The service gives its address as host:port, so the two parts of the page's address are
        // joined for the comparison.
        EXPECT_EQ(page.host() + ":" + QString::number(page.port()), service.httpsHost());
        EXPECT_EQ(page.path(), "/qmanager/desktop/Auto");
        EXPECT_FALSE(QUrlQuery(page).queryItemValue("token").isEmpty());
        const QJsonObject request = service.requests("/qmanager/desktop/getToken").last();
        EXPECT_EQ(request.value("method").toString(), "POST");
        EXPECT_EQ(request.value("scheme").toString(), "https");
        EXPECT_EQ(request.value("target").toString(), "/qmanager/desktop/getToken");
        // The service masks the password in its record, so this checks the fields and the op_type.
        // That the password arrived intact follows from the token in the page's address.
        EXPECT_EQ(request.value("body").toString(), QString("uid=alice&pwd=***&op_type=") + c.type);
    }

    // The password was sent (the service took it), yet no address and no
    // file of the home holds it in the clear.
    const QString trace = file("MonitorTraceFilePath");
    EXPECT_TRUE(kwtest::readFile(trace).contains("Asking a web token"));
    for (const QUrl &url : mOpener->urls)
        EXPECT_FALSE(url.toString().contains("p&ss")) << url.toString().toStdString();
    // The field name is looked for, not the password: the target of a request must not carry the
    // login form at all.
    for (const QJsonObject &r : service.requests())
        EXPECT_FALSE(r.value("target").toString().contains("pwd")) << r.value("target").toString().toStdString();
    // Hidden files are searched too. The login file may hold the password in its encrypted form;
    // what must not be found is its plain bytes.
    QDirIterator it(mHome.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(kwtest::readFile(path).contains(password.toUtf8())) << path.toStdString();
    }

    // A password the service refuses opens nothing.
    loginWith("alice", "wrong", 1);
    mOpener->urls.clear();
    // The login file was rewritten under a controller that is already running, so this also shows
    // that the stored login is read again for a request. The connection ends and no page opens.
    controller.launchWeb();
    ASSERT_TRUE(kwtest::waitUntil([&] { return controller.accessTokenConnection() == nullptr; }, 30000));
    EXPECT_TRUE(mOpener->urls.isEmpty());
}

TEST_F(MonitorWindowsTest, DisconnectedAccountWithoutRememberedLoginGetsThePublicPages)
{
    // The service knows no account, so a token could not be had from it; the last check of the
    // test is that none was even asked for.
    kwtest::AccountService service(QJsonObject{{"accounts", QJsonArray{}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // The main application does not run (a path no program of another
    // test runs from).
    useService(service, {{"ApplicationExecPath", mHome.path() + "/bin/kavrin-wanderly"}});
    loginWith("alice", "secret", 0);
    C controller;
    EXPECT_TRUE(controller.isDisconnnectedUser("alice"));
    EXPECT_FALSE(controller.shouldShowWebFiles());
    // The five calls need no wait between them or after them: a public page takes no token, so it
    // is opened before the call returns, and the recorded order is the order of the calls.
    controller.launchWeb();
    controller.changePassword();
    controller.referKavrinCall();
    controller.upgradeAccount();
    controller.onlineHelp();
    EXPECT_EQ(controller.accessTokenConnection(), nullptr);
    const QString home = "https://" + service.httpsHost();
    QStringList opened;
    for (const QUrl &url : mOpener->urls)
        opened << url.toString();
    // In call order: the web page and the password change lead to the site's root, referral and
    // upgrade to its index page, and the help to the online guide.
    EXPECT_EQ(opened, (QStringList{home + "/", home + "/", home + "/index.html", home + "/index.html",
                                   home + "/wanderly/help/mac/default.htm"}));
    EXPECT_TRUE(service.requests("/qmanager/desktop/getToken").isEmpty());
}

TEST_F(MonitorWindowsTest, UpdateCheckAnswersNewerOrSameWithoutHoldingTheMonitor)
{
    // The key is the name the monitor sends as appln, so the service answers 1.5 for it, against
    // which the test sets 1.0 and then 1.5 as the running version.
    kwtest::AccountService service(
        QJsonObject{{"accounts", QJsonArray{}}, {"latestVersions", QJsonObject{{"KavrinWanderlyMac", "1.5"}}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    useService(service);
    C controller;

    // An older build: the update window, and Yes opens the download page.
    QCoreApplication::setApplicationVersion("1.0");
    // The check must not block the menu: right after the call there is a connection but no window,
    // and the window comes with the answer.
    controller.menuItemSelected(C::UpdateSoftwareItem);
    ASSERT_NE(controller.versionCheckConnection(), nullptr); // asked, not yet answered
    EXPECT_EQ(controller.softwareUpdateWindow(), nullptr);
    ASSERT_TRUE(kwtest::waitUntil([&] { return controller.versionCheckConnection() == nullptr; }, 30000));
    ASSERT_NE(controller.softwareUpdateWindow(), nullptr);
    // The controller keeps this window after it is closed, so the same pointer serves further down
    // to check that the later answers do not show it again.
    KavrinMonitorQuestionWindow *window = controller.softwareUpdateWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), "Kavrin Wanderly");
    EXPECT_EQ(window->text(), "Do you want to upgrade to the latest version of Kavrin Wanderly?");
    EXPECT_FALSE(kwtest::saveScreenshot(window, "MonitorSoftwareUpdate").isEmpty());
    QTest::mouseClick(window->mYesButton, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(mOpener->urls.size(), 1);
    EXPECT_EQ(mOpener->urls[0].toString(), "https://" + service.httpsHost() + "/downloads/wanderly/KavrinWanderly.dmg");
    // The version in the query is the one set on the application above, so the service is asked
    // about the running build.
    EXPECT_EQ(service.requests("/cgi-bin/check_version_upgrades_svwin_new.cgi").last().value("target").toString(),
              "/cgi-bin/check_version_upgrades_svwin_new.cgi?appln=KavrinWanderlyMac&version=1.0");

    // The latest build: said so.
    QCoreApplication::setApplicationVersion("1.5");
    controller.updateSoftware();
    ASSERT_TRUE(kwtest::waitUntil([&] { return controller.versionCheckConnection() == nullptr; }, 30000));
    EXPECT_EQ(message(controller), "The latest version of Kavrin Wanderly is already installed on your computer.");
    EXPECT_FALSE(window->isVisible());

    // A failing service: nothing is shown.
    controller.messageWindow()->hide();
    // The service now answers the check with status 500. The message window was hidden just
    // before, so an empty message means that the failure did not bring it back with its old text.
    service.setFaults(QJsonArray{QJsonObject{{"path", "/cgi-bin/check_version_upgrades_svwin_new.cgi"}, {"kind", "status"},
                                             {"status", 500}}});
    controller.updateSoftware();
    ASSERT_TRUE(kwtest::waitUntil([&] { return controller.versionCheckConnection() == nullptr; }, 30000));
    EXPECT_EQ(message(controller), "");
    EXPECT_FALSE(window->isVisible());
}

// --- Switches -----------------------------------------------------------------------

TEST_F(MonitorWindowsTest, RemoteManagementSwitchWritesTheAccountsEntryAndHonoursTheRemoteProgramsState)
{
    // Two files work together: this one holds the accounts that have the switch on, the other the
    // state the remote program reports for an account.
    const QString state = file("WebmanagementFilePath");
    const QString temp = file("WebmanagementFilePathTemp");
    // Built before anyone has logged in, so it has no account. The call goes past the disabled
    // menu item on purpose: it must explain itself and must not create the file.
    C none;
    none.awakeFromNib();
    EXPECT_FALSE(item(none, C::WebManagementItem).enabled);
    none.webManagement();
    EXPECT_EQ(message(none), "Login to the Kavrin application and enable the Remote Manage feature.");
    EXPECT_FALSE(QFileInfo::exists(state));

    login("alice");
    // The entry of another account is there from the start and must survive alice's switch being
    // turned on and off.
    ASSERT_TRUE(writePlist(state, QVariantMap{{"bob", "1"}}));
    C controller;
    controller.awakeFromNib();
    EXPECT_EQ(controller.previouslyLoggedInUser(), "alice");
    EXPECT_TRUE(item(controller, C::WebManagementItem).enabled);
    controller.menuItemSelected(C::WebManagementItem);
    EXPECT_TRUE(item(controller, C::WebManagementItem).checked);
    EXPECT_EQ(KVPlist::read(state).toMap(), (QVariantMap{{"alice", "1"}, {"bob", "1"}}));
    controller.checkForTotalQuota(); // the refresh keeps it
    EXPECT_TRUE(item(controller, C::WebManagementItem).checked);
    controller.menuItemSelected(C::WebManagementItem);
    EXPECT_FALSE(item(controller, C::WebManagementItem).checked);
    // Off removes the account's entry instead of writing a 0, so being listed is what counts as
    // on.
    EXPECT_EQ(KVPlist::read(state).toMap(), (QVariantMap{{"bob", "1"}}));

    // The remote program stopped for the account: the switch stays off.
    ASSERT_TRUE(writePlist(temp, QVariantMap{{"alice", QVariantMap{{"User_State", "4"}}}}));
    // The switch is off at this point and would go on with this call; the reported state 4 stops
    // that, and no entry is written.
    controller.webManagement();
    EXPECT_FALSE(item(controller, C::WebManagementItem).checked);
    EXPECT_FALSE(KVPlist::read(state).toMap().contains("alice"));

    // Its credentials were refused while on: said, and the entry goes.
    ASSERT_TRUE(writePlist(state, QVariantMap{{"alice", "1"}}));
    ASSERT_TRUE(writePlist(temp, QVariantMap{{"alice", QVariantMap{{"User_State", "2"}}}}));
    // Here no one clicks: the regular refresh finds state 2 beside an entry that is on, shows the
    // message and removes the entry, which leaves an empty file.
    controller.checkForTotalQuota();
    EXPECT_EQ(message(controller), "Authentication failed. Login to Kavrin with your updated credentials.");
    EXPECT_FALSE(item(controller, C::WebManagementItem).checked);
    EXPECT_EQ(KVPlist::read(state).toMap(), QVariantMap{});

    // An internal-support installation asks first; Cancel leaves it off.
    QFile::remove(temp);
    // An empty file is enough, as it is its presence that brings up the question. The reported
    // state was removed first, or it could decide the switch before the answer does.
    ASSERT_TRUE(kwtest::writeFile(file("MagicFile"), ""));
    mPaneAnswer = 0;
    controller.webManagement();
    EXPECT_FALSE(item(controller, C::WebManagementItem).checked);
    // One question so far, so the switches made earlier in this test went through without asking.
    ASSERT_EQ(mPaneTexts.size(), 1);
    EXPECT_TRUE(mPaneTexts[0].contains("Would you like to enable Remote Manage in this machine?"));
    mPaneAnswer = 1;
    controller.webManagement();
    EXPECT_TRUE(item(controller, C::WebManagementItem).checked);
    EXPECT_EQ(KVPlist::read(state).toMap(), (QVariantMap{{"alice", "1"}}));
}

TEST_F(MonitorWindowsTest, ContinuousProtectionSwitchAsksAndWritesTheAccountsFile)
{
    login("alice");
    const QString cdp = userFile("CDPFilePath", "alice");
    C controller;
    controller.awakeFromNib();
    EXPECT_TRUE(item(controller, C::CDPItem).visible);
    EXPECT_FALSE(item(controller, C::CDPItem).checked);

    // On: the switch-on window; No changes nothing.
    controller.menuItemSelected(C::CDPItem);
    // The argument picks the window: false gives the one for switching on, true the one for
    // switching off. It is null while that window has not been made.
    KavrinMonitorQuestionWindow *on = controller.cdpWindow(false);
    ASSERT_NE(on, nullptr);
    EXPECT_TRUE(on->isVisible());
    EXPECT_TRUE(on->text().startsWith("On enabling this option"));
    EXPECT_FALSE(kwtest::saveScreenshot(on, "MonitorContinuousProtection").isEmpty());
    QTest::mouseClick(on->mNoButton, Qt::LeftButton);
    EXPECT_FALSE(on->isVisible());
    // No leaves no trace: the account's file is not even created.
    EXPECT_FALSE(QFileInfo::exists(cdp));

    // The notice to other programs goes through this center; unless it is connected, the wait for
    // the notification below could not succeed.
    KVDistributedNotificationCenter *center = KVDistributedNotificationCenter::defaultCenter();
    ASSERT_TRUE(center->isConnected());
    QStringList posted;
    // With the controller as context the connection ends when the controller does, so the lambda
    // is not called for notifications that come after this test.
    QObject::connect(center, &KVDistributedNotificationCenter::notificationReceived, &controller,
                     [&](const QString &name) { posted << name; });
    controller.menuItemSelected(C::CDPItem);
    QTest::mouseClick(on->mYesButton, Qt::LeftButton);
    EXPECT_TRUE(item(controller, C::CDPItem).checked);
    // The notification comes back through the event loop, hence the wait. Others may arrive as
    // well, so the list is searched and not compared as a whole.
    EXPECT_TRUE(kwtest::waitUntil([&] { return posted.contains("CDPStateModified"); }));
    EXPECT_EQ(KVPlist::read(cdp).toMap(), (QVariantMap{{"Enabled", "1"}, {"Username", "alice"}, {"Frequency", "1"}}));
    controller.checkForTotalQuota();
    EXPECT_TRUE(item(controller, C::CDPItem).checked);

    // Off: the switch-off window.
    controller.menuItemSelected(C::CDPItem);
    KavrinMonitorQuestionWindow *off = controller.cdpWindow(true);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(off->text().startsWith("On disabling this option"));
    QTest::mouseClick(off->mYesButton, Qt::LeftButton);
    EXPECT_FALSE(item(controller, C::CDPItem).checked);
    // Unlike the remote management switch, off keeps the file and its other values and writes "0".
    EXPECT_EQ(KVPlist::read(cdp).toMap(), (QVariantMap{{"Enabled", "0"}, {"Username", "alice"}, {"Frequency", "1"}}));

    // Another account's file leaves the item off.
    ASSERT_TRUE(writePlist(cdp, QVariantMap{{"Enabled", "1"}, {"Username", "bob"}}));
    // The file lies at alice's path but names bob. The refresh compares the name inside with the
    // logged-in account, so Enabled "1" does not tick the item.
    controller.checkForTotalQuota();
    EXPECT_FALSE(item(controller, C::CDPItem).checked);

    // The main application's notifications show and hide the item.
    controller.removeCdpItem();
    EXPECT_FALSE(item(controller, C::CDPItem).visible);
    controller.addCdpItem();
    // The second call must change nothing, since the notification may arrive while the item is
    // already shown.
    controller.addCdpItem();
    EXPECT_TRUE(item(controller, C::CDPItem).visible);
}

TEST_F(MonitorWindowsTest, UserNamesThatAreNoSinglePathComponentSwitchNothing)
{
    // The name of the account becomes a part of file paths, so one with a slash or a parent
    // reference could lead out of the account's folder. Such a login counts as no login at all.
    for (const QString user : {"../alice", "a/b", ".."}) {
        SCOPED_TRACE(user.toStdString());
        login(user);
        C controller;
        controller.awakeFromNib();
        EXPECT_EQ(controller.previouslyLoggedInUser(), "");
        // Called directly, as a disabled item would hide the answer. The user gets the message and
        // the window with the question is not made.
        controller.ContinuousDataProtectionSelected();
        EXPECT_EQ(message(controller), "Login to the Kavrin application and enable Continuous backup feature.");
        EXPECT_EQ(controller.cdpWindow(false), nullptr);
    }
    EXPECT_FALSE(QFileInfo::exists(file("WebmanagementFilePath")));
}

TEST_F(MonitorWindowsTest, RunningProgramsAreCountedByTheirExactExecutable)
{
    // A private copy of sleep under this test's home gives a program path that no other process
    // runs from, so the counts can be exact.
    const QString program = mHome.path() + "/bin/KVWebManagement";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(program).absolutePath()));
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    C controller;
    EXPECT_EQ(controller.isApplicationRunning(program), 0);
    // A process that only names the path on its command line is not it.
    QProcess named;
    named.start("/bin/sleep", {"30", program});
    ASSERT_TRUE(named.waitForStarted());
    EXPECT_EQ(controller.isApplicationRunning(program), 0);
    QProcess running;
    running.start(program, {"30"});
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_EQ(controller.isApplicationRunning(program), 1);
    // The running program's path is the beginning of this one, so a comparison by prefix or part
    // would be caught here.
    EXPECT_EQ(controller.isApplicationRunning(program + "2"), 0);
    running.kill();
    named.kill();
    // A kill does not wait for the end; this collects the processes before their QProcess objects
    // go out of scope.
    running.waitForFinished();
    named.waitForFinished();
}

} // namespace

TEST_F(MonitorWindowsTest, TheHelpItemAndTheProxySectionOpenTheBrandingsGuideInstalledWithThePrograms)
{
    // The two guides are laid out differently, one with its pages in html and the other in pages,
    // so the table names full paths and the test would notice a path built from one fixed pattern.
    const struct
    {
        const char *table;
        const char *title;
        const char *index;
        const char *proxy;
    } brands[] = {{"monitor", "Kavrin Wanderly Help", "KavrinHelp/index.html", "KavrinHelp/html/proxy.htm"},
                  {"monitor-solvane", "Solvane Wanderly Help", "SolvaneHelp/index.html", "SolvaneHelp/pages/proxy.htm"}};
    for (const auto &b : brands) {
        SCOPED_TRACE(b.table);
        // Set before the controller and the proxy section are made, so both take their titles and
        // help paths from this branding's table.
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/" + b.table + "/Localizable.plist");
        mOpener->files.clear();
        C controller;
        EXPECT_EQ(item(controller, C::HelpItem).title, b.title);
        EXPECT_TRUE(item(controller, C::HelpItem).visible);
        controller.menuItemSelected(C::HelpItem);
        MonitorProxyController section;
        // The button is found by its object name, so that name must stay as it is; without a match
        // this would click on a null pointer.
        QTest::mouseClick(section.findChild<QPushButton *>("proxyHelpButton"), Qt::LeftButton);
        const QString help = kwtest::shareDir() + "/help/";
        // The opener keeps the call order: the menu's help item first, then the button of the
        // proxy section.
        EXPECT_EQ(mOpener->files, (QStringList{help + b.index, help + b.proxy}));
        // The recorder accepts any path, so the comparison alone would pass for pages that do not
        // exist; this checks that they are installed.
        for (const QString &page : std::as_const(mOpener->files))
            EXPECT_TRUE(QFileInfo(page).isFile()) << page.toStdString();
    }
}
