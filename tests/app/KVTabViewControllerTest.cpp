/*
 * Drives a real KVTabViewController under Qt with simulated clicks and key presses, then reads its
 * widgets back to check sections, search, quota bar, storage text, guides and header. Tests that
 * need a logged-in user join the view to a KVMainController, and quota replies are handed straight
 * to the view's callbacks in place of a server. Each test runs in its own temporary home, and
 * alert panes are answered by a hook that records their titles. Folder size results arrive through
 * the event loop, so those tests process events before they look at the label.
 */
#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "catalogue/ODXQuotaController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/views/KVLevelIndicator.h"
#include "platform/KVPlist.h"

#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Shared setup for the tests below. The answer hook is global while the fixture is per test, so
// TearDown has to remove what SetUp installs.
class TabViewTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;
    QStringList alertTitles;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works against a table
        // that was not set up.
        ASSERT_TRUE(kwtest::useTableWith(home.path(), {}));
        // The lambda holds this fixture's address. Left installed after the test, it would append
        // to a destroyed alertTitles at the next pane.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alertTitles << pane.mTitleString->text();
            return std::optional<int>(0); // "Continue"
        });
    }

    void TearDown() override { AlertPaneWindowController::setAnswerHook(nullptr); }

    // A completed login of "anna": the quota figures are stored under her name
    // and a later quota reply does not complete the login again.
    void completeLogin(KVMainController &controller)
    {
        controller.onSuccessfulLogin();
        KVSupportFileManager::kvFileManager()->setKavrinUserName("anna");
        // Drops titles gathered during the login, so that a test sees only the alerts it causes
        // itself.
        alertTitles.clear();
    }

    void clickRow(KVTabViewController &tabs, int row)
    {
        QListWidget *list = tabs.mTableView;
        // visualItemRect gives viewport coordinates, which is why the click goes to the viewport
        // and not to the list. The list needs a layout for the rectangle to be usable, so callers
        // show the view first.
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(TabViewTest, ClickingASectionShowsItsViewAndReturnInTheSearchFieldOpensSearchOrTrash)
{
    QMainWindow window;
    KVTabViewController *tabs = new KVTabViewController;
    // Declared after the window on purpose. The stack of pages takes these labels as children, so
    // they must be destroyed before the window, or it would delete objects that live on the stack.
    QLabel backup("backup"), restore("restore"), log("log");
    tabs->setControllers({&backup, &restore, &log, nullptr}, &window);
    window.resize(800, 500);
    window.show();
    ASSERT_EQ(window.centralWidget(), tabs);
    EXPECT_EQ(tabs->mTabView->currentWidget(), &backup);

    // Row 0 is already open, so the table begins with row 2 to make the first click a real change.
    // It ends on row 2 as well, because the empty search below expects to stay on the Log page.
    const struct
    {
        int row;
        QWidget *shown;
    } clicks[] = {{2, &log}, {1, &restore}, {0, &backup}, {2, &log}};
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.row);
        clickRow(*tabs, c.row);
        EXPECT_EQ(tabs->selectedRow(), c.row);
        EXPECT_EQ(tabs->mTabView->currentWidget(), c.shown);
    }

    // An empty search does nothing; a search text opens the search page under
    // the Restore section, or the trash page while the field searches the trash.
    QTest::keyClick(tabs->mSearchField, Qt::Key_Return);
    EXPECT_EQ(tabs->currentPage(), KVTabViewController::LogPage);
    QTest::keyClicks(tabs->mSearchField, "photo");
    QTest::keyClick(tabs->mSearchField, Qt::Key_Return);
    // The selected row and the shown page are separate: the search page is open while the list
    // still marks row 1.
    EXPECT_EQ(tabs->selectedRow(), 1);
    EXPECT_EQ(tabs->currentPage(), KVTabViewController::SearchPage);
    tabs->displayTrashViewForMenu();
    QTest::keyClick(tabs->mSearchField, Qt::Key_Return);
    EXPECT_EQ(tabs->currentPage(), KVTabViewController::TrashPage);
    // Leaving for another section resets the field to the ordinary search.
    clickRow(*tabs, 0);
    EXPECT_EQ(tabs->mSearchField->placeholderText(), "Search your wanderly");
    EXPECT_TRUE(tabs->mSearchField->text().isEmpty());

    // The strip is filled and made visible first, so that finding it hidden after
    // setControlsStatus(false) shows that the call hid it.
    tabs->setBackupMiniPercentage("42 %");
    tabs->setBackupMiniProgressHidden(false);
    EXPECT_FALSE(kwtest::saveScreenshot(&window, "tab-view").isEmpty());
    tabs->setControlsStatus(false);
    EXPECT_FALSE(tabs->mTableView->isEnabled());
    EXPECT_TRUE(tabs->mBackupMiniProgressBox->isHidden());
}

TEST_F(TabViewTest, QuotaFiguresFillTheBarAndReachTheMainController)
{
    const qlonglong MB = 1024 * 1024;
    // used and total are in bytes, storedTotal in megabytes: a total of 100 * MB is stored as
    // 100.0. format is only compared with "Unknown"; otherwise the expected text is built from
    // percent.
    struct Case
    {
        const char *name;
        QString commandType;
        qlonglong used, total;
        QString format;
        int percent;
        bool alert;
        double storedTotal;
    };
    // The order matters, since the stored total outlives the controller of each case. Half a
    // megabyte of 100 is 0.5 %, shown as 1, and 150 of 100 is held at 100. The last case still
    // reads "Unknown" although 100.0 is stored, because its new view and controller have had no
    // server reply.
    const Case cases[] = {
        {"quarter", "", 25 * MB, 100 * MB, "%p%", 25, false, 100.0},
        {"a little used rounds up", "", MB / 2, 100 * MB, "%p%", 1, false, 100.0},
        {"full", "", 100 * MB, 100 * MB, "%p%", 100, true, 100.0},
        {"over", "", 150 * MB, 100 * MB, "%p%", 100, true, 100.0},
        // An unknown total keeps the total stored by the cases before.
        {"zero total", "", 5 * MB, 0, "Unknown", 0, false, 100.0},
        {"from file before any total", "FromFile", 5 * MB, 0, "Unknown", 0, false, 100.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KVMainController controller;
        completeLogin(controller);
        KVTabViewController tabs;
        tabs.setMainController(&controller);
        ODXQuotaController quota;
        quota.setCommandType(c.commandType);
        tabs.ODXQuotaCalculationDidFinishSuccessfully(
            &quota, {{"usedquota", QString::number(c.used)}, {"totalquota", QString::number(c.total)}});
        // The drawn bar: its percentage and the text across it.
        EXPECT_EQ(tabs.mQuotaProgressIndicator->percentText(),
                  c.format == "Unknown" ? QString("Unknown") : QString("%1 %").arg(c.percent));
        if (c.format != "Unknown") {
            EXPECT_EQ(tabs.mQuotaProgressIndicator->percentage(), c.percent);
        }
        // Using exactly the whole total already raises the alert, so the limit is reached at
        // equality and not only beyond it.
        EXPECT_EQ(alertTitles, c.alert ? QStringList{"Quota Exceeded"} : QStringList{});
        const QVariantMap stored = controller.getQuotaDetails();
        EXPECT_DOUBLE_EQ(stored.value("TOTALQUOTASIZE").toDouble(), c.storedTotal);
    }
}

// The same view gets both replies, so the 200 MB from the server serve the file reply whose own
// total is 0: 50 of 200 gives 25 %. The failure that follows must leave that figure alone.
TEST_F(TabViewTest, AFileQuotaUsesTheTotalOfTheLastServerReply)
{
    KVMainController controller;
    completeLogin(controller);
    KVTabViewController tabs;
    tabs.setMainController(&controller);
    ODXQuotaController server, file;
    file.setCommandType("FromFile");
    const qlonglong MB = 1024 * 1024;
    tabs.ODXQuotaCalculationDidFinishSuccessfully(&server, {{"usedquota", "0"}, {"totalquota", QString::number(200 * MB)}});
    tabs.ODXQuotaCalculationDidFinishSuccessfully(&file, {{"usedquota", QString::number(50 * MB)}, {"totalquota", "0"}});
    EXPECT_EQ(tabs.mQuotaProgressIndicator->percentage(), 25);
    tabs.ODXQuotaCalculationDidFailWithError("no reply", &file);
    EXPECT_EQ(tabs.mQuotaProgressIndicator->percentage(), 25);
}

// A fileSize counts kilobytes, so "2" is shown as 2048 bytes. The value -1 leaves the old text,
// while a failure resets it to 0 B.
TEST_F(TabViewTest, FolderSizeResultsSetTheStorageUsedText)
{
    KVTabViewController tabs;
    tabs.mQuotaLable->setText("before");
    // The results come from the calculation's thread, queued.
    tabs.FolderSizeCalculationDidFinishSuccessfully(nullptr, {{"fileSize", "-1"}});
    // Without this the queued result would not have run yet, and the unchanged text would prove
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs.mQuotaLable->text(), "before");
    tabs.FolderSizeCalculationDidFinishSuccessfully(nullptr, {{"fileSize", "2"}});
    EXPECT_TRUE(kwtest::waitUntil([&] {
        return tabs.mQuotaLable->text() == "Storage space used: " + SVUtility::formatedFileSizeAsString(qlonglong(2048));
    }));
    tabs.FolderSizeCalculationDidFailWithError("failed", nullptr);
    EXPECT_TRUE(kwtest::waitUntil([&] { return tabs.mQuotaLable->text() == "Storage space used: 0 B"; }));
}

TEST_F(TabViewTest, TheStorageStripCountsOnlyForALoggedInUserAndOnceAtATime)
{
    KVMainController controller;
    KVTabViewController tabs;
    tabs.setMainController(&controller);
    // No user yet: a click starts nothing.
    QTest::mouseClick(tabs.mQuotaLable, Qt::LeftButton);
    EXPECT_FALSE(tabs.isStorageCalculationRunning());

    completeLogin(controller);
    controller.userObject().setUserName("anna");
    tabs.viewWasClicked();
    EXPECT_TRUE(tabs.isStorageCalculationRunning());
    // The view is never shown in this test, so isVisible() would be false in either case;
    // isHidden() tells whether the indicator itself was hidden.
    EXPECT_FALSE(tabs.QuotaCalculationIndicator->isHidden());
    // A second click while it runs starts no second calculation.
    tabs.viewWasClicked();
    // Waiting also keeps the view and controller alive until the calculation ends, as both are
    // destroyed when the test returns.
    EXPECT_TRUE(kwtest::waitUntil([&] { return !tabs.isStorageCalculationRunning(); }));
    EXPECT_TRUE(tabs.mQuotaLable->text().startsWith("Storage space used: "));
}


TEST_F(TabViewTest, AGuideWaitingForTheRestoreSectionIsShownOnceWhenItOpens)
{
    KVTabViewController tabs;
    tabs.resize(700, 400);
    tabs.show();
    int regular = 0, refresh = 0;
    QObject::connect(&tabs, &KVTabViewController::restoreGuideRequested, [&] { ++regular; });
    QObject::connect(&tabs, &KVTabViewController::restoreRefreshGuideRequested, [&] { ++refresh; });
    tabs.setDisplayGuide(true);
    tabs.setDisplayRefreshGuide(true);
    clickRow(tabs, 2);
    // Both counters only go up, so a sum of 0 means neither guide was requested.
    EXPECT_EQ(regular + refresh, 0);
    clickRow(tabs, 1);
    EXPECT_EQ(regular, 1);
    EXPECT_EQ(refresh, 1);
    EXPECT_FALSE(tabs.regularGuidePending());
    // Restore has to be left and opened again, since clicking the row already selected would not
    // test a second opening.
    clickRow(tabs, 0);
    clickRow(tabs, 1);
    EXPECT_EQ(regular, 1);
    EXPECT_EQ(refresh, 1);
}

} // namespace

TEST_F(TabViewTest, TheHeaderShowsTheLogoTheSchedulerLineTheVersionAndTheDrawnQuotaBar)
{
    // Stands in for the desktop opener: it notes URLs and launched programs, opens nothing, and
    // reports success each time.
    struct Recorder : KVOpener
    {
        QList<QUrl> urls;
        QStringList launched;
        bool openURL(const QUrl &url) override
        {
            urls << url;
            return true;
        }
        bool openFile(const QString &) override { return true; }
        bool launchApplication(const QString &path) override
        {
            launched << path;
            return true;
        }
    };
    // Shared ownership lets the test read the recorded URLs after the opener has been taken out
    // again.
    auto opener = std::make_shared<Recorder>();
    KVWorkspaceExtensions::setOpener(opener);
    const QString flag = SVLocalizedString("SchedulerStatusFilePath");
    QDir().mkpath(QFileInfo(flag).absolutePath());
    // "0" means disabled. The flag is written before the view is built, so that the scheduler line
    // can start as "Status : Disabled".
    ASSERT_TRUE(kwtest::writeFile(flag, "0"));

    KVMainController controller;
    completeLogin(controller);
    QMainWindow window;
    KVTabViewController *tabs = new KVTabViewController;
    tabs->setControllers({}, &window);
    tabs->setMainController(&controller);
    window.resize(900, 600);
    window.show();

    // The logo, the section icons, the scheduler line as its flag says, the version.
    EXPECT_FALSE(tabs->mLogonButton->icon().isNull());
    EXPECT_EQ(tabs->mLogonButton->property("imageName").toString(), "wanderly_logo.png");
    tabs->setLogoForMainScreen(false);
    EXPECT_EQ(tabs->mLogonButton->property("imageName").toString(), "KVMiniLogo.png");
    tabs->setLogoForMainScreen(true);
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(tabs->mTableView->item(row)->icon().isNull()) << row;
    EXPECT_EQ(tabs->mSchedulerMiniText->text(), "Status : Disabled");
    EXPECT_TRUE(tabs->mVersionLabel->text().startsWith("Version "));
    EXPECT_EQ(KVTabViewController::bundleVersionNumber(), tabs->mVersionLabel->text());
    tabs->setSchedulerMiniHeadingString("Scheduled backup at 10:00");
    EXPECT_EQ(tabs->mSchedulerMiniHeadingText->toolTip(), "For details click on Kavrin icon on the tray");
    tabs->setSchedulerMiniHeadingString("Scheduler");
    EXPECT_TRUE(tabs->mSchedulerMiniHeadingText->toolTip().isEmpty());

    // The drawn quota bar: 37 % of the total, its text across it.
    const qlonglong MB = 1024 * 1024;
    ODXQuotaController quota;
    tabs->ODXQuotaCalculationDidFinishSuccessfully(&quota, {{"usedquota", QString::number(37 * MB)},
                                                            {"totalquota", QString::number(100 * MB)}});
    EXPECT_EQ(tabs->mQuotaProgressIndicator->percentage(), 37);
    EXPECT_EQ(tabs->mQuotaProgressIndicator->percentText(), "37 %");
    EXPECT_EQ(tabs->mQuotaLable->text(), "Storage space used: " + SVUtility::formatedFileSizeAsString(37 * MB));
    EXPECT_FALSE(kwtest::saveScreenshot(&window, "MainWindowHeader").isEmpty());

    // The scheduler button enables a disabled scheduler and shows the Log section.
    QTest::mouseClick(tabs->mSchedulerScreenShowButton, Qt::LeftButton);
    EXPECT_EQ(kwtest::readFile(flag), QByteArray("1"));
    EXPECT_EQ(tabs->mSchedulerMiniText->text(), "Status : Enabled");
    EXPECT_EQ(tabs->selectedRow(), int(KVTabViewController::LogPage));

    // The logo: no desktop program of the maker here, so its home page; any
    // other tag, the product page.
    const QByteArray path = qgetenv("PATH");
    // Points the program search at a folder inside the temporary home, so that a program installed
    // on the test machine cannot be launched instead of a page being opened.
    qputenv("PATH", home.path().toUtf8() + "/no-programs");
    QTest::mouseClick(tabs->mLogonButton, Qt::LeftButton);
    tabs->clickLogo(0);
    qputenv("PATH", path);
    KVWorkspaceExtensions::setOpener(nullptr);
    // PATH and the opener are put back before this line because a failed ASSERT leaves the test at
    // once. It also guards the two index accesses below.
    ASSERT_EQ(opener->urls.size(), 2);
    EXPECT_TRUE(opener->launched.isEmpty());
    EXPECT_EQ(opener->urls[0].path(), "/");
    EXPECT_EQ(opener->urls[1].path(), "/wanderly/");
}
