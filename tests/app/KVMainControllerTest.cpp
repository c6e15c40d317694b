/*
 * Tests the main controller from start-up through login to destination changes, quota alerts, the
 * monitor process and the upgrade page. A fake login view supplies the user and account details,
 * login() feeds them to the controller, and the cases then read the account files, the catalogue
 * manager and the delete controllers that result. The fixture gives each test its own home,
 * configuration table and attached drive, and answers alerts in place of a user. A destination has
 * to be stored before a login, so storeDestination() comes first. Much of this state is shared by
 * the process, so TearDown() clears it again.
 */
#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/KVMainController.h"
#include "catalogue/KavrinDBManager.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "platform/KVVolumes.h"

#include "KWAccountService.h"
#include "KWTestSupport.h"
#include "foundation/KVWorkspaceExtensions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>

#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>

namespace {

// A login view without a window. It returns the details a test puts into its fields and records
// what the controller asks of it, so no login starts unless the test makes one.
class FakeLoginView : public KVLoginViewInterface
{
public:
    QVariantMap user;
    QVariantMap account;
    bool disconnected = false;
    bool floatingShown = false;
    bool autoLoginStarted = false;

    QVariantMap loggedInUserDetails() const override { return user; }
    QVariantMap loggedInAccountDetails() const override { return account; }
    bool isDisconnected() const override { return disconnected; }
    void setIsDisconnected(bool value) override { disconnected = value; }
    // Set by a test before the login, because it decides whether the controller announces a
    // completed first login.
    bool firstTime = false;
    bool isFirstTimeLogin() const override { return firstTime; }
    void autoLogin() override { autoLoginStarted = true; }
    void displayFloatingWindow() override { floatingShown = true; }
    void hideFloatingWindow() override { floatingShown = false; }
};

// Password and private key are scrambled, as the controller expects them; after a login its user
// object holds them in the clear, here "secret" and "my key". The two Encoded entries are plain
// placeholders.
QVariantMap odxUser(const QString &name)
{
    return {{"KavrinUsername", name},
            {"KavrinPassword", KVStringExtensions::encryptedString("secret")},
            {"pvtkey", KVStringExtensions::encryptedString("my key")},
            {"serverName", "127.0.0.1"},
            {"webServerName", "127.0.0.1"},
            {"EncodedPassword", "encpw"},
            {"EncodedKey", "enckey"}};
}

// The flag IsODX selects the kind of delete controller a login creates, and the plan text ends up
// in the account's plan file.
QVariantMap odxAccount()
{
    return {{"IsODX", true}, {"EncType", "PRIVATE"}, {"AccountPlan", "Personal 50 GB"}};
}

// This kind of account has two names, and the user object takes the second: logging in as "bert"
// gives "bert-store".
QVariantMap rsyncUser(const QString &name)
{
    return {{"KavrinUsername", name},
            {"KavrinPassword", KVStringExtensions::encryptedString("shown")},
            {"SolvaneUserName", name + "-store"},
            {"Password", KVStringExtensions::encryptedString("stored")},
            {"serverName", "127.0.0.1"},
            {"quotaServername", "127.0.0.1"}};
}

// Qt also reports the current user's own rights in separate bits. Masking them off lets a file
// with mode 0600 compare equal to just owner read and write.
QFileDevice::Permissions ownerBits(const QString &path)
{
    return QFile::permissions(path) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                       QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// A home of its own, the main application's table with the monitor at a path
// of the test, and a drive "Backups" that is the stored destination.
class MainControllerTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;
    QString monitorPath;
    QString drivePath;

    void SetUp() override
    {
        // The monitor's path lies inside the temporary home, so looking up or stopping processes
        // by that path cannot hit a monitor belonging to anyone else.
        monitorPath = home.path() + "/bin/monitor-standin";
        useTable(kwtest::shareDir() + "/main/Localizable.plist");
        // The function captures the fixture and is asked later, so TearDown() has to take it out
        // before the fixture goes away.
        KVVolumes::setSettingsSource([this] {
            return KVVolumes::Settings{home.path() + "/Volumes", "Computer"};
        });
        drivePath = home.path() + "/drive";
        QDir().mkpath(drivePath);
        ASSERT_TRUE(KVVolumes::attachFolder("Backups", drivePath));
        KVVolumes::refresh();
        // Answers alerts in place of a user and notes their titles. The answer is read when an
        // alert appears, so a test may change alertAnswer between two calls.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alertTitles << pane.mTitleString->text();
            return std::optional<int>(alertAnswer);
        });
    }

    void TearDown() override
    {
        // The hook captures the fixture, just as the settings source does, so neither may stay
        // installed after the test. The monitor process, the drive and the catalogue managers
        // would likewise outlive the test if they were left.
        AlertPaneWindowController::setAnswerHook(nullptr);
        KVProcesses::stopMatching(monitorPath, getuid());
        KVVolumes::detachDrive("Backups");
        KavrinDBManager::shutDownAll();
        KVVolumes::setSettingsSource({});
    }

    // The table at path with the monitor of this test and the given values.
    void useTable(const QString &path, const QVariantMap &values = {})
    {
        QVariantMap table = KVPlist::read(path).toMap();
        // Stops at a missing or unreadable table. An ASSERT in a helper leaves the helper and not
        // the calling test, which goes on with a recorded failure.
        ASSERT_FALSE(table.isEmpty());
        table.insert("MonitorExecPath", monitorPath);
        // Comes last so that a value given by the caller replaces one of the same key from the
        // file.
        table.insert(values);
        // Repeated calls write to the same file, so a later table replaces the earlier one
        // completely instead of adding to it.
        const QString tablePath = home.path() + "/Localizable.plist";
        ASSERT_TRUE(KVPlist::write(tablePath, table));
        SVConfigurationTable::setTablePath(tablePath);
        SVConfigurationTable::reset();
    }

    // Selects the user before asking for the file's path, then writes the path of the drive
    // "Backups" as plain text. The drive must already be attached, which SetUp() has done.
    void storeDestination(const QString &user)
    {
        KVSupportFileManager::kvFileManager()->setKavrinUserName(user);
        const QString file = KVSupportFileManager::kvFileManager()->pathForApplicationFile(70);
        ASSERT_TRUE(kwtest::writeFile(file, KVVolumes::pathForDrive("Backups").toUtf8()));
    }

    // Fills the view first, since the controller may ask it for the same details during the login.
    // Resetting the called-once flag lets the same controller go through several logins in one
    // test.
    void login(KVMainController &controller, FakeLoginView &view, const QVariantMap &user,
               const QVariantMap &account)
    {
        view.user = user;
        view.account = account;
        controller.setPvtKeyValidatedcalledOnce(false);
        controller.loginSuccessfulWithDetails(user, account);
    }

    QString file(int id) { return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id); }

    QStringList alertTitles;
    // The number of the button pressed: 1 is "No" in the destination question and 0 is "Continue"
    // in the quota alert.
    int alertAnswer = 1;
};

// Runs the start-up twice on the same home. The first makes the folders, the home path file, the
// release file and the link to the program; the second must notice the release file and leave a
// removed link removed.
TEST_F(MainControllerTest, StartUpCreatesItsFoldersAndFilesAndTheFirstRunLinkOnlyOnce)
{
    {
        KVMainController controller;
        FakeLoginView view;
        controller.setLoginView(&view);
        controller.awakeFromNib();
        EXPECT_TRUE(view.autoLoginStarted);
    }
    EXPECT_TRUE(QFileInfo(file(20)).isDir());
    EXPECT_EQ(kwtest::readFile(file(0) + "/userhomePath.txt"), home.path().toUtf8());
    EXPECT_EQ(kwtest::readFile(file(3)), SVLocalizedString("ReleaseDate").toUtf8());
    // The link must name the resolved path of the running program, so the expected side is made
    // canonical first.
    EXPECT_EQ(QFileInfo(file(4)).symLinkTarget(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());

    // Later starts leave the link alone once the release file exists.
    ASSERT_TRUE(QFile::remove(file(4)));
    // No login view is set this time, so start-up also has to work without one.
    KVMainController again;
    again.awakeFromNib();
    EXPECT_FALSE(QFileInfo(file(4)).isSymLink());
}

// Checks both the content and the modes of the files a login leaves behind. Details and key are
// stored scrambled, in files with mode 0600 inside folders with mode 0700, while the user object
// in memory has them in the clear.
TEST_F(MainControllerTest, LoginWritesTheAccountFilesWithPrivateModes)
{
    storeDestination("anna");
    const QString marker = home.path() + "/.local/share/kavrin-wanderly/anna/disconFile";
    KVMainController controller;
    FakeLoginView view;
    controller.setLoginView(&view);
    controller.awakeFromNib();
    // Leaves the marker of a disconnected account, so that the login below can be seen to remove
    // it.
    controller.onDisconnect();
    ASSERT_EQ(controller.disconnectFilePath(), marker);
    ASSERT_TRUE(QFileInfo::exists(marker));

    login(controller, view, odxUser("anna"), odxAccount());

    // Both files hold the login details exactly as they were passed in, with the secrets still
    // scrambled.
    for (int id : {31, 19}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(KVPlist::read(file(id)).toMap(), odxUser("anna"));
        EXPECT_EQ(ownerBits(file(id)), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    for (int id : {31, 19, 67, 66}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ownerBits(QFileInfo(file(id)).absolutePath()),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EXPECT_EQ(kwtest::readFile(file(67)), KVStringExtensions::encryptedString("my key").toUtf8());
    EXPECT_EQ(ownerBits(file(67)), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // This file keeps keys by user name, whereas the one checked just before holds a single bare
    // key.
    EXPECT_EQ(KVPlist::read(file(66)).toMap().value("anna").toString(),
              KVStringExtensions::encryptedString("my key"));
    EXPECT_EQ(KVPlist::read(file(62)).toMap(), (QVariantMap{{"isOdxUser", "1"}}));
    EXPECT_EQ(kwtest::readFile(file(33) + "/.plan.txt"), QByteArray("Personal 50 GB"));
    EXPECT_EQ(KVPlist::read(SVLocalizedString("WebmanagementFilePath")).toMap().value("anna").toString(), "1");
    EXPECT_FALSE(QFileInfo::exists(marker));

    const User &user = controller.userObject();
    EXPECT_EQ(user.UserName(), "anna");
    EXPECT_EQ(user.Password(), "secret");
    EXPECT_EQ(user.PrivateKey(), "my key");
    EXPECT_TRUE(user.isODXUser());
    // The account was given with the encryption type "PRIVATE" and a key of its own, so it must
    // not count as one using the default key.
    EXPECT_FALSE(user.isDefaultKey());
    EXPECT_EQ(controller.currentDestinationDrive(), "Backups");
    EXPECT_EQ(controller.currentBackupPath(), KVVolumes::pathForDrive("Backups") + "/KavrinWanderly/anna");
    // An ordinary login with its destination in place must neither ask nor complain.
    EXPECT_TRUE(alertTitles.isEmpty());
}

// A login sets the user's entry to "1", whether there was none or it was "2". When the magic file
// is present the login must not even create the state file.
TEST_F(MainControllerTest, WebManagementStateFollowsTheLoginUnlessTheMagicFileExists)
{
    struct Case
    {
        const char *name;
        bool magicFile;
        QString before; // the user's entry before the login; "" none
        QString after;  // "" no file
    };
    const Case cases[] = {
        {"no state yet", false, "", "1"},
        {"state 2 becomes 1", false, "2", "1"},
        {"magic file leaves it alone", true, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString state = SVLocalizedString("WebmanagementFilePath");
        // The cases share one home, so both files are removed first; otherwise the state left by
        // one case would decide the next.
        QFile::remove(state);
        QFile::remove(SVLocalizedString("MagicFile"));
        if (c.magicFile) {
            // An empty file is enough, because its presence is what counts.
            ASSERT_TRUE(kwtest::writeFile(SVLocalizedString("MagicFile"), ""));
        }
        if (!c.before.isEmpty()) {
            QDir().mkpath(QFileInfo(state).absolutePath());
            ASSERT_TRUE(KVPlist::write(state, QVariantMap{{"anna", c.before}}));
        }
        storeDestination("anna");
        KVMainController controller;
        FakeLoginView view;
        controller.setLoginView(&view);
        login(controller, view, odxUser("anna"), odxAccount());
        if (c.after.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(state));
        } else {
            EXPECT_EQ(KVPlist::read(state).toMap().value("anna").toString(), c.after);
        }
    }
}

// A quota result may come in after the login is complete and so lead to a second completion. That
// must not replace the catalogue manager or the delete controller already in use.
TEST_F(MainControllerTest, LoginCompletesOnceEvenWhenAQuotaResultArrivesAfterIt)
{
    storeDestination("anna");
    KVMainController controller;
    FakeLoginView view;
    controller.setLoginView(&view);
    login(controller, view, odxUser("anna"), odxAccount());
    // Holding a shared pointer keeps this manager alive, so a new one could not turn up at the
    // same address and pass the comparison by chance.
    const auto manager = controller.dbManager();
    ODXDeleteController *deleter = controller.odxDeleteController();
    ASSERT_TRUE(manager);
    ASSERT_NE(deleter, nullptr);

    // The negative figure is raised to zero before it is stored. Both are written as scrambled
    // text with six decimals, so 2048 becomes "2048.000000" and -3 becomes "0.000000".
    controller.updateQuotaDetails({{"TOTALQUOTASIZE", 2048.0}, {"USEDQUOTASIZE", -3.0}});
    controller.onSuccessfulLogin();
    EXPECT_EQ(controller.dbManager(), manager);
    EXPECT_EQ(controller.odxDeleteController(), deleter);

    // The figures are stored scrambled and read back as numbers.
    const QVariantMap stored = KVPlist::read(file(18)).toMap();
    EXPECT_EQ(stored.value("TOTALQUOTASIZE").toString(), KVStringExtensions::encryptedString("2048.000000"));
    EXPECT_EQ(stored.value("USEDQUOTASIZE").toString(), KVStringExtensions::encryptedString("0.000000"));
    EXPECT_DOUBLE_EQ(controller.getQuotaDetails().value("TOTALQUOTASIZE").toDouble(), 2048.0);
}

// One controller goes through three logins, switching from one kind of account to the other and
// back, which shows that nothing of the previous kind survives a login.
TEST_F(MainControllerTest, EveryLoginReplacesTheCatalogueManagerAndTheDeleteControllerOfItsKind)
{
    struct Case
    {
        const char *name;
        QVariantMap user;
        QVariantMap account;
        bool odx;
        QString storeName;
    };
    const Case cases[] = {
        {"ODX account", odxUser("anna"), odxAccount(), true, "anna"},
        {"rsync account", rsyncUser("bert"), {}, false, "bert-store"},
        {"ODX account again", odxUser("anna"), odxAccount(), true, "anna"},
    };
    KVMainController controller;
    FakeLoginView view;
    controller.setLoginView(&view);
    // Keeps the manager of the previous login alive until the next has been compared with it, so a
    // reused address cannot make two managers look the same.
    std::shared_ptr<KavrinDBManagerProtocol> previous;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeDestination(c.user.value("KavrinUsername").toString());
        // False for the first login and true for the later two, which the login then has to clear.
        view.disconnected = previous != nullptr;
        login(controller, view, c.user, c.account);
        // Taken together the two checks require exactly one delete controller, of the kind the
        // account calls for.
        EXPECT_EQ(controller.odxDeleteController() != nullptr, c.odx);
        EXPECT_EQ(controller.rsyncDeleteController() != nullptr, !c.odx);
        EXPECT_EQ(controller.userObject().isODXUser(), c.odx);
        EXPECT_EQ(controller.userObject().UserName(), c.storeName);
        EXPECT_FALSE(view.disconnected);
        const auto manager = controller.dbManager();
        ASSERT_TRUE(manager);
        EXPECT_NE(manager, previous);
        previous = manager;
    }
}

// Without a file both figures are 0. With a file that lacks the total, the total becomes 5120, and
// a negative used figure becomes 0. Scrambled text and plain numbers are both accepted.
TEST_F(MainControllerTest, StoredQuotaFiguresBecomeNumbers)
{
    struct Case
    {
        const char *name;
        QVariantMap stored; // empty: no file
        double total;
        double used;
    };
    const Case cases[] = {
        {"no file", {}, 0, 0},
        {"scrambled texts",
         {{"TOTALQUOTASIZE", KVStringExtensions::encryptedString("100.5")},
          {"USEDQUOTASIZE", KVStringExtensions::encryptedString("20")}},
         100.5, 20},
        {"numbers as they stand", {{"TOTALQUOTASIZE", 300.0}, {"USEDQUOTASIZE", 7.0}}, 300, 7},
        {"total missing", {{"USEDQUOTASIZE", 7.0}}, 5120, 7},
        {"used negative", {{"TOTALQUOTASIZE", 300.0}, {"USEDQUOTASIZE", -4.0}}, 300, 0},
    };
    // No login takes place here, so the user whose quota file is read has to be named by hand.
    KVSupportFileManager::kvFileManager()->setKavrinUserName("anna");
    KVMainController controller;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file(18));
        if (!c.stored.isEmpty()) {
            QDir().mkpath(QFileInfo(file(18)).absolutePath());
            ASSERT_TRUE(KVPlist::write(file(18), c.stored));
        }
        const QVariantMap figures = controller.getQuotaDetails();
        EXPECT_DOUBLE_EQ(figures.value("TOTALQUOTASIZE").toDouble(), c.total);
        EXPECT_DOUBLE_EQ(figures.value("USEDQUOTASIZE").toDouble(), c.used);
    }
}

TEST_F(MainControllerTest, TheMonitorIsStartedOnlyWhenItIsNotRunning)
{
    QDir().mkpath(QFileInfo(monitorPath).absolutePath());
    // Puts a small program where the table says the monitor is, so a real process can be started
    // and found by that path.
    ASSERT_TRUE(QFile::copy(kwtest::binDir() + "/kw-monitor-standin", monitorPath));
    QFile::setPermissions(monitorPath, QFile::permissions(monitorPath) | QFileDevice::ExeOwner);
    ASSERT_TRUE(KVProcesses::find(monitorPath, getuid()).isEmpty());

    KVMainController controller;
    controller.launchMonitor();
    ASSERT_TRUE(kwtest::waitUntil([&] { return KVProcesses::isRunning(monitorPath, getuid()); }, 20000));
    // The process ids are compared, not just their number: a monitor that was stopped and started
    // again would give a list of the same length but with another id.
    const QList<pid_t> running = KVProcesses::find(monitorPath, getuid());

    // A second start finds the monitor by its path and starts nothing.
    controller.launchMonitor();
    EXPECT_EQ(KVProcesses::find(monitorPath, getuid()), running);
}

TEST_F(MainControllerTest, AMonitorThatCannotBeStartedByItsPathIsStartedByName)
{
    // The configured path holds no program; one of that name is on the search path.
    const QString folder = home.path() + "/path-bin";
    QDir().mkpath(folder);
    // The file name must equal the last part of the configured path, "monitor-standin", since that
    // is what is looked up on the search path.
    const QString byName = folder + "/monitor-standin";
    ASSERT_TRUE(QFile::copy(kwtest::binDir() + "/kw-monitor-standin", byName));
    QFile::setPermissions(byName, QFile::permissions(byName) | QFileDevice::ExeOwner);
    // The search path belongs to the whole process, so the old value is kept and put back before
    // the results are checked. The test's folder goes in front to win over any program of the same
    // name.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", folder.toUtf8() + ":" + path);
    ASSERT_FALSE(QFileInfo::exists(monitorPath));

    KVMainController controller;
    controller.launchMonitor();
    // The result is stored instead of checked at once, so the process is stopped and the search
    // path restored even when the start failed.
    const bool started = kwtest::waitUntil([&] { return KVProcesses::isRunning(byName, getuid()); }, 20000);
    // Once running by name, a second start starts nothing more.
    const QList<pid_t> running = KVProcesses::find(byName, getuid());
    controller.launchMonitor();
    const QList<pid_t> after = KVProcesses::find(byName, getuid());
    // Needed here because TearDown() stops processes by the configured path, which this one does
    // not run from.
    KVProcesses::stopMatching(byName, getuid());
    qputenv("PATH", path);
    EXPECT_TRUE(started);
    EXPECT_EQ(after, running);
}

// The process posts and receives through the same center, so a notification makes the full trip
// over the bus. The first half checks that a list of paths survives it, the second that a
// completed login posts its message.
TEST_F(MainControllerTest, NotificationsTravelOverTheSessionBus)
{
    KVDistributedNotificationCenter *center = KVDistributedNotificationCenter::defaultCenter();
    ASSERT_TRUE(center->isConnected());
    QList<QPair<QString, QVariantMap>> seen;
    const auto received = [&seen](const QString &name) {
        for (const auto &entry : seen)
            if (entry.first == name)
                return entry.second;
        return QVariantMap();
    };
    // Separate from the lookup above, which returns an empty map when there is no match and so
    // cannot tell that from a notification without content.
    const auto hasReceived = [&seen](const QString &name) {
        for (const auto &entry : seen)
            if (entry.first == name)
                return true;
        return false;
    };
    // Other tests share the bus: only this process's notifications count,
    // and earlier tests' notifications may still arrive.
    QObject context;
    QObject::connect(center, &KVDistributedNotificationCenter::notificationReceived, &context,
                     [&](const QString &name, const QString &object, QVariantMap info) {
                         if (center->currentSender() != center->uniqueBusName())
                             return;
                         // Files the object under its own key among the other values, so one map
                         // carries the whole notification for the checks.
                         info.insert("object", object);
                         seen.append({name, info});
                     });

    // The monitor's exclusion change, with its array of paths.
    ASSERT_TRUE(center->postNotificationName("SolvaneWanderlyAddRemoveFileToExclude", "add",
                                             {{"add", QStringList{"/a b", "/Volumes/Other/c"}}}));
    ASSERT_TRUE(kwtest::waitUntil([&] { return hasReceived("SolvaneWanderlyAddRemoveFileToExclude"); }, 20000));
    const QVariantMap exclusion = received("SolvaneWanderlyAddRemoveFileToExclude");
    EXPECT_EQ(exclusion.value("object").toString(), "add");
    EXPECT_EQ(exclusion.value("add").toStringList(), (QStringList{"/a b", "/Volumes/Other/c"}));

    // A completed login tells the monitor to enable its preferences.
    storeDestination("anna");
    KVMainController controller;
    FakeLoginView view;
    controller.setLoginView(&view);
    // Drops the exclusion notification, so that what follows can come only from later traffic.
    seen.clear();
    login(controller, view, odxUser("anna"), odxAccount());
    EXPECT_TRUE(kwtest::waitUntil([&] { return hasReceived("SolvaneWanderlyEnablePreferencesNotification"); }, 20000));
}

// Walks through three changes: a switch without a question, a switch refused by the user, and a
// switch to a drive that does not exist. After each the drive name and the stored path must agree
// with one another.
TEST_F(MainControllerTest, ChangingTheDestinationAsksOnlyWhenTheOldDriveHoldsABackup)
{
    storeDestination("anna");
    const QString other = home.path() + "/other";
    QDir().mkpath(other);
    ASSERT_TRUE(KVVolumes::attachFolder("Other", other));
    KVVolumes::refresh();
    KVMainController controller;
    FakeLoginView view;
    controller.setLoginView(&view);
    login(controller, view, odxUser("anna"), odxAccount());
    const auto first = controller.dbManager();

    // Only ".DS_Store" and one entry (the catalogue folder the login made):
    // switches without a question.
    const QString account = drivePath + "/KavrinWanderly/anna";
    ASSERT_TRUE(kwtest::writeFile(account + "/.DS_Store", "x"));
    // Makes sure of the starting point: ".DS_Store" and the catalogue folder give 2 entries. The
    // hidden one is not counted as backup data, which leaves a single entry and no reason to ask.
    ASSERT_EQ(QDir(account).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
    controller.destinationDriveDidChange("Other");
    EXPECT_TRUE(alertTitles.isEmpty());
    EXPECT_EQ(controller.currentDestinationDrive(), "Other");
    EXPECT_EQ(kwtest::readFile(file(70)), KVVolumes::pathForDrive("Other").toUtf8());
    // The catalogue lies on the destination drive, so changing the drive also needs another
    // manager.
    EXPECT_NE(controller.dbManager(), first);

    // Back to "Backups" while "Other" holds a backup; "No" keeps "Other".
    ASSERT_TRUE(kwtest::writeFile(other + "/KavrinWanderly/anna/one", "x"));
    // Two further entries beside the catalogue folder make this drive count as holding a backup.
    ASSERT_TRUE(kwtest::writeFile(other + "/KavrinWanderly/anna/two", "x"));
    const auto second = controller.dbManager();
    alertAnswer = 1;
    controller.destinationDriveDidChange("Backups");
    EXPECT_EQ(alertTitles, QStringList{"Kavrin Wanderly"});
    EXPECT_EQ(controller.currentDestinationDrive(), "Other");
    EXPECT_EQ(kwtest::readFile(file(70)), KVVolumes::pathForDrive("Other").toUtf8());
    // The refusal must come before anything is changed, so the very same manager is still in use.
    EXPECT_EQ(controller.dbManager(), second);

    // A drive that is not there is refused and changes nothing.
    alertTitles.clear();
    // This is refused outright with another title, and no answer could let it through.
    controller.destinationDriveDidChange("Missing");
    EXPECT_EQ(alertTitles, QStringList{"Permission denied!"});
    EXPECT_EQ(controller.currentDestinationDrive(), "Other");
    EXPECT_EQ(kwtest::readFile(file(70)), KVVolumes::pathForDrive("Other").toUtf8());
    KVVolumes::detachDrive("Other");
}

TEST_F(MainControllerTest, TheLoginViewsCallbacksReachTheirTargets)
{
    KVMainController controller;
    FakeLoginView view;
    controller.setLoginView(&view);
    const struct
    {
        const char *name;
        std::function<void()> call;
    } showsTheLoginWindow[] = {
        {"loginFailed", [&] { controller.loginFailed(); }},
        {"willNeedToConfigureAccountForUser", [&] { controller.willNeedToConfigureAccountForUser("anna"); }},
        {"configureAccountFailed", [&] { controller.configureAccountFailed("refused", "anna"); }},
    };
    // The flag is lowered before each call, or the first callback that shows the window would make
    // the later ones pass as well.
    for (const auto &c : showsTheLoginWindow) {
        SCOPED_TRACE(c.name);
        view.floatingShown = false;
        c.call();
        EXPECT_TRUE(view.floatingShown);
    }

    // Only a first login of the user ticks the standard folders; the guide
    // of a first login is hidden again when the login completes.
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        storeDestination("anna");
        QStringList firstLogins;
        QList<bool> guide;
        QObject::connect(&controller, &KVMainController::firstLoginCompleted,
                         [&](const QString &user) { firstLogins << user; });
        QObject::connect(&controller, &KVMainController::guideDisplayChanged, [&](bool shown) { guide << shown; });
        view.firstTime = first;
        if (first)
            controller.willLoginForFirstTime("anna");
        login(controller, view, odxUser("anna"), odxAccount());
        EXPECT_EQ(firstLogins, first ? QStringList{"anna"} : QStringList{});
        EXPECT_EQ(guide, first ? (QList<bool>{true, false}) : QList<bool>{false});
        // The handlers refer to lists that end with this round of the loop, so they must be
        // disconnected before the next login emits again.
        QObject::disconnect(&controller, nullptr, nullptr, nullptr);
    }
}

// Takes the place of the desktop's opener, so no browser starts. It accepts web addresses and
// reports failure for files and applications, which these tests do not expect to be opened.
class RecordingOpener : public KVOpener
{
public:
    QList<QUrl> urls;
    bool openURL(const QUrl &url) override
    {
        urls.append(url);
        return true;
    }
    bool openFile(const QString &) override { return false; }
    bool launchApplication(const QString &) override { return false; }
};

// The upgrade first asks the account host for a token and opens the page only when one is given. A
// local service that knows a single password plays the host, so one case succeeds and the other is
// turned down.
TEST_F(MainControllerTest, UpgradeOpensTheAccountPageOnlyWithATokenFromTheHost)
{
    kwtest::AccountService service(QJsonObject{
        {"accounts", QJsonArray{QJsonObject{{"user", "anna"}, {"password", "secret"}, {"brand", "kavrin"}}}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // Directs the controller to the local service. The host entry is passed as an extra value so
    // that it replaces whatever the service's table holds.
    useTable(service.configTable(), {{"AccountWebHost", service.httpsHost()}});
    auto opener = std::make_shared<RecordingOpener>();
    KVWorkspaceExtensions::setOpener(opener);

    struct Case
    {
        const char *name;
        QString password; // scrambled into the login details
        bool opens;
    };
    const Case cases[] = {{"password the host knows", "secret", true}, {"wrong password", "wrong", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        opener->urls.clear();
        storeDestination("anna");
        KVMainController controller;
        FakeLoginView view;
        controller.setLoginView(&view);
        QVariantMap user = odxUser("anna");
        // Replaces the good password from the sample details, scrambled in the same way, so the
        // two cases differ in nothing else.
        user.insert("KavrinPassword", KVStringExtensions::encryptedString(c.password));
        login(controller, view, user, odxAccount());
        controller.upgrade();
        // The token request runs in the background. Waiting until its connection is gone covers
        // both outcomes, so finding no opened page afterwards is a real result and not just an
        // early look.
        ASSERT_TRUE(kwtest::waitUntil([&] { return controller.accessTokenConnection() == nullptr; }, 30000));
        ASSERT_EQ(opener->urls.size(), c.opens ? 1 : 0);
        if (c.opens) {
            const QUrl page = opener->urls.first();
            EXPECT_EQ(page.host() + ":" + QString::number(page.port()), service.httpsHost());
            EXPECT_EQ(page.path(), "/qmanager/desktop/Auto");
            // The token differs from run to run, so the check stops at its name.
            EXPECT_TRUE(page.query().startsWith("token="));
        }
    }
    // The first request is the one from the case with the right password.
    EXPECT_EQ(service.requests("/qmanager/desktop/getToken").first().value("body").toString(),
              "uid=anna&pwd=***&op_type=upgrade"); // the log masks the password
    KVWorkspaceExtensions::setOpener(nullptr);
}

// Two calls in a row must give one alert. Allowing it again gives exactly one more, while the
// other branding shows none in either round.
TEST_F(MainControllerTest, TheQuotaAlertShowsOncePerWindowAndOnlyInTheKavrinBranding)
{
    struct Case
    {
        const char *name;
        const char *table;
        QStringList shown;
    };
    const Case cases[] = {{"Kavrin", "/main/Localizable.plist", {"Quota Exceeded"}},
                          {"Solvane", "/main-solvane/Localizable.plist", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The branding comes from the table, so it has to be in place before the controller is
        // made.
        useTable(kwtest::shareDir() + c.table);
        alertTitles.clear();
        alertAnswer = 0; // "Continue"
        KVMainController controller;
        controller.displayQuotaExceedMessage();
        controller.displayQuotaExceedMessage();
        EXPECT_EQ(alertTitles, c.shown);
        // The disconnect window allows it once more.
        controller.setshouldDisplayQuotaMessageOnce(true);
        // Cleared so that the second comparison counts the new alert alone.
        alertTitles.clear();
        controller.displayQuotaExceedMessage();
        EXPECT_EQ(alertTitles, c.shown);
    }
}

} // namespace
