// The first-use guides of the main window: over the local tree and the backup
// set while the login form waits, gone once the user is logged in; the
// restore tab's guide after a first login only, once, hidden again after a
// while.

#include "KWLoginThroughView.h"
#include "KWSessionTestSupport.h"

#include "app/views/BackupViewController.h"
#include "app/views/BackupsetViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/RemoteViewController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "platform/KVTiming.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Takes the main window through login, one backup and two visits of the restore tab, once for each
// login case, and checks when its guide labels are visible. SetUp shortens the timings, starts the
// test account service, attaches a drive and writes the one file to back up. The test body makes
// the app itself, after storing what the later login case needs. From there the order counts: the
// backup must have ended before a listing can bring its rows, and that listing makes the guide due
// for the next visit. TearDown takes back the process-wide hooks and settings.
class QuietOpener : public KVOpener
{
public:
    bool openURL(const QUrl &) override { return true; }
    bool openFile(const QString &) override { return true; }
    bool launchApplication(const QString &) override { return false; }
};

// One login situation. With firstLogin false the test body stores login details for ann before it
// makes the app, and it returns early once the restore guide has stayed away.
struct GuideCase
{
    // Becomes the end of the test's name through the generator below, so it may hold only letters,
    // digits and underscores.
    const char *name;
    bool firstLogin;
};

class MainWindowGuidesTest : public ::testing::TestWithParam<GuideCase>
{
protected:
    kwtest::TempHome home;
    std::unique_ptr<kwtest::AccountService> service;
    // Null until the test body makes it, so the body can still store login details first. Declared
    // after the service, and so destroyed before it.
    std::unique_ptr<kwtest::MainApplication> app;
    // The texts of the alert panes answered so far, printed when the backup does not end in time.
    QStringList alerts;

    void SetUp() override
    {
        // This value goes in through the environment and not through KVTiming::set, so TearDown
        // has to unset the variable besides clearing KVTiming.
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "BackupRetryShortPause", "BackupEnumerationRecheck", "RestoreEndPause"})
            KVTiming::set(name, 0.03);
        for (const char *name : {"BackupFirstBlockPause", "ProgressSyncLinePause", "FolderWalkPause",
                                 "CatalogueJournalPause"})
            KVTiming::set(name, 0);
        KVTiming::set("CatalogueJournalTick", 0.05);
        // Has to fit two needs: long enough for the checks and the screenshot to find the restore
        // guide still showing, short enough for it to go within the 20000 ms wait that follows.
        KVTiming::set("RemoteGuideHide", 1.0);
        // Each pane gets the answer 1, so no alert waits for a click. The lambda holds this, so
        // the hook has to be removed before the fixture goes.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alerts << pane.mMessageString->text();
            return std::optional<int>(1);
        });
        KVWorkspaceExtensions::setOpener(std::make_shared<QuietOpener>());
        service = std::make_unique<kwtest::AccountService>(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
        ASSERT_TRUE(service->start());
        ASSERT_TRUE(kwtest::useServiceTable(*service, home.path()));
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        kwtest::storeDestinationDrive("ann", "Drive");
        ASSERT_TRUE(kwtest::writeFile(set() + "/Docs/a.txt", "contents of a\n"));
        // The computer's folder in the account, as the monitor's settings keep it.
        const QString computers = SVLocalizedString("MultipleMacStatePath");
        QDir().mkpath(QFileInfo(computers).path());
        ASSERT_TRUE(KVPlist::write(
            computers, QVariantMap{{"ann", QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "annlaptop"}}}}));
    }

    void TearDown() override
    {
        // The app goes first, while the opener, the answer hook and the test drive are still in
        // place.
        app.reset();
        KVWorkspaceExtensions::setOpener(nullptr);
        AlertPaneWindowController::setAnswerHook(nullptr);
        kwtest::detachTestDrive();
        qunsetenv("KW_TIMING");
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    // The folder given to the tree for backup. SetUp puts Docs/a.txt below it, so there is
    // something to send.
    QString set() const { return home.path() + "/Fixture"; }

    void openSection(int row)
    {
        // The row is a page value of KVTabViewController. visualItemRect() answers in viewport
        // coordinates, so the click has to go to the viewport and not to the list itself.
        QListWidget *sections = app->tabs()->mTableView;
        QTest::mouseClick(sections->viewport(), Qt::LeftButton, {},
                          sections->visualItemRect(sections->item(row)).center());
    }

    // Refresh on the restore tab until a listing brought the backup's rows
    // (the catalogue takes the backup in a moment after it ended).
    bool listBackup()
    {
        RemoteViewController *restore = app->controller.remoteViewController();
        QSignalSpy listed(restore, &RemoteViewController::folderListed);
        // At most 60 rounds with 200 ms between them, so about 12 seconds of pauses besides the
        // listings. A round without any listing in 10000 ms gives up at once.
        for (int attempt = 0; attempt < 60; ++attempt) {
            // Emptied before the click, so a listing of the round before is not taken for this
            // one's answer.
            listed.clear();
            QTest::mouseClick(restore->mRefreshButton, Qt::LeftButton);
            if (!kwtest::waitUntil([&] { return !listed.isEmpty(); }, 10000))
                return false;
            // A listing can come back without the backup's rows, so the signal alone does not do.
            // This flag is expected in both login cases; whether the guide is then shown is
            // settled on the next visit.
            if (app->tabs()->regularGuidePending())
                return true;
            QTest::qWait(200);
        }
        return false;
    }
};

INSTANTIATE_TEST_SUITE_P(Logins, MainWindowGuidesTest,
                         ::testing::Values(GuideCase{"First", true}, GuideCase{"Later", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST_P(MainWindowGuidesTest, GuidesShowWhileTheLoginWaitsAndTheRestoreGuideOnceAfterAFirstLogin)
{
    const bool first = GetParam().firstLogin;
    if (!first) {
        // ann logged in here before (her login details are kept) and chose
        // not to be remembered.
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        for (int id : {31, 19}) {
            const QString details = KVSupportFileManager::kvFileManager()->pathForApplicationFile(id);
            QDir().mkpath(QFileInfo(details).path());
            ASSERT_TRUE(KVPlist::write(details, QVariantMap{{"KavrinUsername", "ann"}, {"RememberDetails", 0}}));
        }
        // The name ann is set only while the two detail files are written, and replaced before the
        // app is made.
        KVSupportFileManager::kvFileManager()->setKavrinUserName(QString());
    }
    app = std::make_unique<kwtest::MainApplication>();
    BackupViewController *backup = app->controller.backupViewController();
    BackupsetViewController *list = app->controller.backupsetViewController();
    RemoteViewController *restore = app->controller.remoteViewController();
    ASSERT_TRUE(backup && list && restore);

    // The login form waits: the guides say what to do on the backup tab,
    // once the window has laid out what it shows.
    ASSERT_TRUE(app->login()->isLoginWindowVisible());
    QCoreApplication::processEvents();
    QLabel *treeGuide = backup->mImgView1;
    EXPECT_TRUE(treeGuide->isVisible());
    EXPECT_TRUE(backup->localTreeView()->isAncestorOf(treeGuide));
    // geometry() is relative to the label's parent, so this comparison holds as long as the label
    // is a direct child of the tree view.
    EXPECT_TRUE(backup->localTreeView()->rect().contains(treeGuide->geometry())) << "the tree's guide is cut off";
    EXPECT_TRUE(list->mImgView1->isVisible());
    EXPECT_FALSE(treeGuide->text().isEmpty());
    EXPECT_TRUE(list->rect().contains(list->mImgView1->geometry()))
        << "the list's guide is cut off: " << list->mImgView1->geometry().width() << "x"
        << list->mImgView1->geometry().height() << "+" << list->mImgView1->x() << "+" << list->mImgView1->y()
        << " in " << list->width() << "x" << list->height();
    if (first) {
        EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "BackupGuide").isEmpty());
    }

    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", "pw", &error)) << error.toStdString();
    EXPECT_FALSE(treeGuide->isVisible());
    EXPECT_FALSE(list->mImgView1->isVisible());

    // A backup, then the restore tab lists it.
    FileSystemController *tree = app->controller.fileSystemController();
    tree->addPathForBackup(KVVolumes::maskedPath(set()));
    tree->saveDataToDisk();
    QStringList ended;
    // Connected before the click, so an early end is not missed.
    QObject::connect(backup, &BackupViewController::backupEnded, [&](const QString &o) { ended << o; });
    QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !ended.isEmpty(); }, 120000))
        << backup->mOpLabel->text().toStdString() << " | " << alerts.join(" | ").toStdString();
    // The whole list is compared, so another outcome, or a second end signalled by then, fails as
    // well.
    ASSERT_EQ(ended, QStringList{"success"});
    openSection(KVTabViewController::RestorePage);
    ASSERT_TRUE(listBackup()) << "the restore tree never listed the backup";

    // The next visit of Restore shows the guide after a first login only.
    openSection(KVTabViewController::BackupPage);
    openSection(KVTabViewController::RestorePage);
    // The visit uses up the flag in both cases, also where no guide is shown.
    EXPECT_FALSE(app->tabs()->regularGuidePending());
    QLabel *guide = restore->mImgView1;
    if (!first) {
        EXPECT_FALSE(guide->isVisible());
        return;
    }
    ASSERT_TRUE(guide->isVisible());
    EXPECT_TRUE(restore->mOutlineView->isAncestorOf(guide));
    EXPECT_TRUE(restore->mOutlineView->rect().contains(guide->geometry())) << "the guide is cut off";
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "RestoreGuide").isEmpty());
    // It goes by itself, and does not come back.
    EXPECT_TRUE(kwtest::waitUntil([&] { return !guide->isVisible(); }, 20000));
    // The new listing makes the flag true again. The guide staying hidden on the next visit
    // therefore comes from its having been shown before, not from nothing being due.
    ASSERT_TRUE(listBackup());
    openSection(KVTabViewController::BackupPage);
    openSection(KVTabViewController::RestorePage);
    EXPECT_FALSE(app->tabs()->regularGuidePending());
    EXPECT_FALSE(guide->isVisible());
}
