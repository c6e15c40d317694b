#include "app/views/BackupViewController.h"
#include "app/views/BackupsetViewController.h"
#include "app/views/ProgressViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/RemoteViewController.h"
#include "app/views/SearchViewController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/LogViewController.h"
#include "foundation/views/logNode.h"

#include "KWLoginThroughView.h"
#include "KWSessionTestSupport.h"

#include "foundation/views/KVGroundView.h"
#include "foundation/views/KVProgressIndicator.h"

#include <QComboBox>
#include <QTextBrowser>
#include <gtest/gtest.h>

// The log page and the backup-set list as the main window builds them.
TEST(MainWindowTabsTest, TheLogPageListsTheSessionLogsAndTheBackupPageItsSet)
{
    kwtest::TempHome home;
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
    kwtest::storeDestinationDrive("ann", "Drive");

    // A log of an older layout waits in the folder: the login moves it.
    const QString root = KVSupportFileManager::standardizedPath(SVLocalizedString("SessionLogsFolderPath"));
    ASSERT_TRUE(kwtest::writeFile(root + "/Backup-12-18-2026-21-00-00", "Files backed up: 4\n"));

    kwtest::MainApplication app;
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "pw", &error)) << error.toStdString();

    LogViewController *logs = app.controller.logViewController();
    ASSERT_NE(logs, nullptr);
    EXPECT_TRUE(QFileInfo(root + "/Backup/12-18-2026-21-00-00").isFile());
    app.tabs()->mTableView->setCurrentRow(KVTabViewController::LogPage);
    ASSERT_NE(logs->rootItem(), nullptr);
    EXPECT_EQ(logs->mTextView->toPlainText(), "Files backed up: 4\n");
    EXPECT_TRUE(logs->isVisible());
    EXPECT_FALSE(kwtest::saveScreenshot(app.window.get(), "MainWindowLogs").isEmpty());

    BackupsetViewController *set = app.controller.backupsetViewController();
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(set->isTimerRunning());
    app.tabs()->mTableView->setCurrentRow(KVTabViewController::BackupPage);
    EXPECT_TRUE(set->isVisible());

    // The drawn look: a drive account knows no total, so the pie is an empty
    // ring; figures from the storage with a total fill it.
    EXPECT_EQ(app.tabs()->mQuotaPie->filledDegrees(), 0.0);
    app.tabs()->ODXQuotaCalculationDidFinishSuccessfully(
        nullptr, {{"usedquota", 18.0 * 1024 * 1024 * 1024}, {"totalquota", 50.0 * 1024 * 1024 * 1024}});
    EXPECT_NEAR(app.tabs()->mQuotaPie->filledDegrees(), 360.0 * 18 / 50, 0.01);
    EXPECT_EQ(app.tabs()->mGroundView->selectedItem(), int(KVTabViewController::BackupPage));
    EXPECT_FALSE(kwtest::saveScreenshot(app.window.get(), "MainWindowDrawn").isEmpty());
}

// Each tab names where the backup is: the folder of the destination drive
// (never the volumes folder), in a label that fits its text, and follows the
// user's choice of another drive.
TEST(MainWindowTabsTest, EachTabShowsTheDestinationDrivesFolderAndFollowsAChangeOfDrive)
{
    kwtest::TempHome home;
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
    const QString other = home.path() + "/other stick";
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(KVVolumes::attachFolder("Other", other));
    kwtest::storeDestinationDrive("ann", "Drive");
    // Leaving a drive that holds a backup asks first: "Yes".
    AlertPaneWindowController::setAnswerHook([](AlertPaneWindowController &) { return std::optional<int>(0); });

    kwtest::MainApplication app;
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "pw", &error)) << error.toStdString();

    QLabel *backup = app.controller.backupViewController()->mBackupPathLable;
    QLabel *restore = app.controller.remoteViewController()->mBackupPathLable;
    QLabel *search = app.controller.searchViewController()->mBackupPathLable;
    const auto expectShown = [&](const QString &folder) {
        EXPECT_EQ(backup->text(), "Backup Path: " + folder);
        EXPECT_EQ(backup->toolTip(), folder);
        EXPECT_EQ(restore->text(), "[Location: " + folder + "]");
        EXPECT_EQ(search->text(), "[Location: " + folder + "]");
        for (QLabel *label : {backup, restore, search})
            EXPECT_FALSE(label->text().contains(KVVolumes::volumesFolder())) << label->text().toStdString();
    };
    expectShown(home.path() + "/backing");

    // On its tab each label is as wide as its text.
    app.tabs()->mTableView->setCurrentRow(KVTabViewController::RestorePage);
    ASSERT_TRUE(kwtest::waitUntil([&] { return restore->isVisible(); }));
    EXPECT_GE(restore->width(), restore->fontMetrics().horizontalAdvance(restore->text()));
    EXPECT_FALSE(kwtest::saveScreenshot(app.window.get(), "RestoreLocation").isEmpty());

    QComboBox *popUp = app.controller.fileSystemController()->volumesPopUpButton();
    const int index = popUp->findText("Other");
    ASSERT_GE(index, 0);
    popUp->setCurrentIndex(index);
    emit popUp->activated(index);
    ASSERT_EQ(app.controller.currentDestinationDrive(), "Other");
    expectShown(other);
    AlertPaneWindowController::setAnswerHook(nullptr);
    KVVolumes::detachDrive("Other");
    kwtest::detachTestDrive();
}
