#include "app/views/BackupViewController.h"
#include "app/views/BackupsetViewController.h"
#include "app/views/ProgressViewController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/LogViewController.h"
#include "foundation/views/logNode.h"

#include "KWLoginThroughView.h"
#include "KWSessionTestSupport.h"

#include "foundation/views/KVGroundView.h"
#include "foundation/views/KVProgressIndicator.h"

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
