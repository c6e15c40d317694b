#include "foundation/KVWorkspaceExtensions.h"
#include "KWTempDir.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/KVLevelIndicator.h"
#include "monitor/monitor/DisplayController.h"
#include "monitor/monitor/DisplayControllerDelegate.h"
#include "monitor/monitor/DisplayWindow.h"
#include "platform/KVTiming.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {

class Opener : public KVOpener
{
public:
    bool openURL(const QUrl &) override { return false; }
    // Records the path even when it is told to fail, so a test can see that the editor was tried
    // before the viewer took over.
    bool openFile(const QString &path) override
    {
        opened.append(path);
        return succeed;
    }
    bool launchApplication(const QString &) override { return false; }
    QStringList opened;
    bool succeed = true;
};

class Delegate : public DisplayControllerDelegate
{
public:
    // Keeps the user name handed over by the upgrade button.
    void upgradeAccount(const QString &user) override { upgrades.append(user); }
    QStringList upgrades;
};

class DisplayControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
        SVConfigurationTable::reset();
        mLogs = mHome.path() + "/Logs";
        QDir().mkpath(mLogs);
        // The opener is shared by the whole process, so TearDown has to take it out again;
        // otherwise later tests would go on using this one's.
        KVWorkspaceExtensions::setOpener(mOpener);
    }
    void TearDown() override
    {
        KVWorkspaceExtensions::setOpener(nullptr);
        SVConfigurationTable::reset();
        // Drops the shortened closing time that the notification test sets, which would otherwise
        // apply to later tests.
        KVTiming::clear();
    }

    // The quota figures are ready-made texts, the percentage included; the window shows them as
    // given, so 18.4 GB out of 50 GB need not agree with the percent passed in.
    QVariantMap account(const QString &type, int percent) const
    {
        return {{"Username", "alice@example.org"}, {"UsedQuota", "18.4 GB"}, {"TotalQuota", "50 GB"},
                {"PercentageQuota", QString::number(percent)}, {"AccountType", type},
                {"NextScheduledItem", "Sunday, 20 December 2026 21:00"}};
    }

    kwtest::TempHome mHome;
    QString mLogs;
    std::shared_ptr<Opener> mOpener = std::make_shared<Opener>();
};

} // namespace

TEST_F(DisplayControllerTest, StatusWindowShowsTheAccountAndItsNextBackup)
{
    Delegate delegate;
    DisplayController controller(mLogs);
    controller.setDelegate(&delegate);
    // The first flag marks a request from the menu, where no last session is shown. The second is
    // set for session reports, and with it the upgrade section stays hidden even at 100 percent,
    // as a later call in this test checks.
    controller.displayDesktopNotfn(true, false, account("Personal", 37));
    QWidget *window = controller.desktopNotificationWin;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(controller.usernameLabel->text(), "alice@example.org");
    EXPECT_EQ(controller.mQuotaLabel->text(), "18.4 GB out of 50 GB");
    EXPECT_EQ(controller.quotaInd->percentage(), 37);
    EXPECT_EQ(controller.mNextJobLabel->text(), "Your next scheduled backup will start on Sunday, 20 December 2026 21:00");
    // Asked for from the menu: no last session; a personal account below full: no upgrade.
    EXPECT_FALSE(controller.backupStatusView->isVisible());
    EXPECT_FALSE(controller.upgradeView->isVisible());
    EXPECT_FALSE(kwtest::saveScreenshot(window, "MonitorStatusFromMenu").isEmpty());
    const QPoint first = window->pos();

    QVariantMap full = account("Personal", 100);
    // A status message takes the place of the next-backup sentence, although the map still holds
    // the scheduled time.
    full.insert("StatusMessage", "Scheduled backup is in progress");
    controller.displayDesktopNotfn(true, false, full);
    EXPECT_TRUE(controller.upgradeView->isVisible());
    EXPECT_EQ(controller.mNextJobLabel->text(), "Scheduled backup is in progress");
    // The window is still open from the first call; showing it again puts it 20 pixels further
    // left.
    EXPECT_EQ(window->pos().x(), first.x() - 20);
    QTest::mouseClick(window->findChild<QPushButton *>("upgradeButton"), Qt::LeftButton);
    EXPECT_EQ(delegate.upgrades, QStringList({"alice@example.org"}));

    controller.displayDesktopNotfn(true, true, full);
    EXPECT_FALSE(controller.upgradeView->isVisible());
    // An account of unknown type is offered the upgrade even at 0 percent, and an empty schedule
    // text becomes a sentence of its own.
    QVariantMap none = account("Unknown", 0);
    none.insert("NextScheduledItem", "");
    controller.displayDesktopNotfn(true, false, none);
    EXPECT_EQ(controller.mNextJobLabel->text(), "You have no scheduled jobs");
    EXPECT_TRUE(controller.upgradeView->isVisible());
}

TEST_F(DisplayControllerTest, SessionReportsShowTheirCountsOrTheirErrorGrowingTheWindow)
{
    DisplayController controller(mLogs);
    QVariantMap report = account("Business", 20);
    // A failure count of "0" hides its label rather than showing "0 files".
    report.insert({{"SuccessCount", "12"}, {"SyncFileCount", "300"}, {"FailureCount", "0"}, {"TotalCount", "312"}});
    controller.displayDesktopNotfn(false, true, report);
    EXPECT_TRUE(controller.backupStatusView->isVisible());
    EXPECT_EQ(controller.SuccessFileCountNumberLabel->text(), "12 files");
    EXPECT_EQ(controller.totalFileCountNumberLabel->text(), "312 files");
    EXPECT_FALSE(controller.FailureFileCountNumberLabel->isVisible());
    const int plainHeight = controller.desktopNotificationWin->height();

    // The ten letters take one line and the empty line between takes another, which leaves three
    // for the 150 letters that have to wrap: 1 + 1 + 3 = 5.
    EXPECT_EQ(DisplayController::calculateTotalLinesFromText(QString(10, 'a') + "\n\n" + QString(150, 'b')), 5);
    report.insert("ErrorMessage", QString(10, 'a') + "\n\n" + QString(150, 'b'));
    controller.displayDesktopNotfn(false, true, report);
    EXPECT_FALSE(controller.backupStatusView->isVisible());
    EXPECT_TRUE(controller.mNextJobLabel->text().startsWith("aaaaaaaaaa"));
    // Five lines of 18 points more, the last session's section less.
    EXPECT_EQ(controller.desktopNotificationWin->height(),
              plainHeight + 90 - (controller.backupStatusView->height() + 6));

    report.insert("ShouldForceHide", "YES");
    // Closed first, so that the check below shows whether the report opened the window again; with
    // the force-hide entry it must not.
    controller.closeWindow();
    controller.displayDesktopNotfn(false, true, report);
    EXPECT_FALSE(controller.desktopNotificationWin->isVisible());
}

TEST_F(DisplayControllerTest, SessionLogsListNewestFirstAndDeleteOnlyInsideTheirFolder)
{
    // The date in the name decides the order, month first as the 12-18 of the restore log shows,
    // and the seconds may be missing. The files are not written in date order, so the order on
    // disk can't pass for the right one. The dot file must not be listed.
    ASSERT_TRUE(kwtest::writeFile(mLogs + "/Backup 01-02-2011-10-11-12", "older\n"));
    ASSERT_TRUE(kwtest::writeFile(mLogs + "/Backup 01-03-2011-09-00", "newer\n"));
    ASSERT_TRUE(kwtest::writeFile(mLogs + "/Restore/12-18-2026-22-10-05", "restore\n"));
    ASSERT_TRUE(kwtest::writeFile(mLogs + "/.hidden 01-01-2011-00-00-00", "x"));
    kwtest::TempDir outside;
    ASSERT_TRUE(kwtest::writeFile(outside.path() + "/precious", "keep"));
    // A link inside the log folder whose target lies outside it. It is listed as the oldest log,
    // and deleting it must remove the link and leave the target alone.
    ASSERT_TRUE(QFile::link(outside.path() + "/precious", mLogs + "/Backup 01-01-2010-00-00-00"));

    DisplayController controller(mLogs);
    controller.didClickViewLogs();
    const auto &rows = controller.sessionLogArray();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].description, "Restore");
    EXPECT_EQ(rows[1].filePath, mLogs + "/Backup 01-03-2011-09-00");
    EXPECT_EQ(rows[2].filePath, mLogs + "/Backup 01-02-2011-10-11-12");
    EXPECT_EQ(rows[3].filePath, mLogs + "/Backup 01-01-2010-00-00-00");
    EXPECT_EQ(controller.sessionLogTableView->model()->rowCount(), 4);
    EXPECT_FALSE(kwtest::saveScreenshot(controller.sessionLogWindow, "MonitorLogs").isEmpty());

    // Row numbers refer to the list as it stands before anything is removed: 3 is the link and 1
    // the log of 01-03-2011. If the list shrank between the two, a number could hit the wrong
    // file.
    controller.deleteSelectedSessionLogs({3, 1});
    ASSERT_EQ(controller.sessionLogArray().size(), 2);
    // Asks about the link itself, not about the file it points to.
    EXPECT_FALSE(QFileInfo(mLogs + "/Backup 01-01-2010-00-00-00").isSymLink());
    EXPECT_EQ(kwtest::readFile(outside.path() + "/precious"), "keep");
    EXPECT_FALSE(QFileInfo::exists(mLogs + "/Backup 01-03-2011-09-00"));
    EXPECT_TRUE(QFileInfo::exists(mLogs + "/Backup 01-02-2011-10-11-12"));
}

TEST_F(DisplayControllerTest, LogsOpenInTheEditorOrElseInTheViewer)
{
    ASSERT_TRUE(kwtest::writeFile(mLogs + "/Backup 01-02-2011-10-11-12", "Files backed up: 3\n"));
    DisplayController controller(mLogs);
    // Rows are chosen by number, so the list has to be loaded before one can be opened.
    controller.reloadSessionLogs();
    controller.openSelectedSessionLogs({0});
    EXPECT_EQ(mOpener->opened, QStringList({mLogs + "/Backup 01-02-2011-10-11-12"}));
    EXPECT_FALSE(controller.logViewerWindow->isVisible());
    // With the editor failing, the same call falls back to the built-in viewer, titled with the
    // file's name.
    mOpener->succeed = false;
    controller.openSelectedSessionLogs({0});
    EXPECT_TRUE(controller.logViewerWindow->isVisible());
    EXPECT_EQ(controller.logViewer->toPlainText(), "Files backed up: 3\n");
    EXPECT_EQ(controller.logViewerWindow->windowTitle(), "Backup 01-02-2011-10-11-12");
}

TEST_F(DisplayControllerTest, NotificationWindowClosesByItself)
{
    // Has to be set before the message is shown, so that the window closes after a twentieth of a
    // second.
    KVTiming::set("NotificationWindowClose", 0.05);
    DisplayController controller(mLogs);
    controller.displayMessage({{"Title", "Backup completed"}, {"Message", "Done"}, {"UsedQuota", 40}});
    ASSERT_NE(controller.displayWindow(), nullptr);
    EXPECT_TRUE(controller.displayWindow()->isVisible());
    EXPECT_EQ(controller.displayWindow()->titleField->text(), "Backup completed");
    // The controller gives up its window on closing, so the test asks for it afresh each time
    // instead of keeping a pointer. The macro runs the event loop while it waits.
    QTRY_VERIFY_WITH_TIMEOUT(controller.displayWindow() == nullptr, 5000);
}
