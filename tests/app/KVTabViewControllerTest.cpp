#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "catalogue/ODXQuotaController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"

#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <QCoreApplication>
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

class TabViewTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;
    QStringList alertTitles;

    void SetUp() override
    {
        ASSERT_TRUE(kwtest::useTableWith(home.path(), {}));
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
        alertTitles.clear();
    }

    void clickRow(KVTabViewController &tabs, int row)
    {
        QListWidget *list = tabs.mTableView;
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(TabViewTest, ClickingASectionShowsItsViewAndReturnInTheSearchFieldOpensSearchOrTrash)
{
    QMainWindow window;
    KVTabViewController *tabs = new KVTabViewController;
    QLabel backup("backup"), restore("restore"), log("log");
    tabs->setControllers({&backup, &restore, &log, nullptr}, &window);
    window.resize(800, 500);
    window.show();
    ASSERT_EQ(window.centralWidget(), tabs);
    EXPECT_EQ(tabs->mTabView->currentWidget(), &backup);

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
    EXPECT_EQ(tabs->selectedRow(), 1);
    EXPECT_EQ(tabs->currentPage(), KVTabViewController::SearchPage);
    tabs->displayTrashViewForMenu();
    QTest::keyClick(tabs->mSearchField, Qt::Key_Return);
    EXPECT_EQ(tabs->currentPage(), KVTabViewController::TrashPage);
    // Leaving for another section resets the field to the ordinary search.
    clickRow(*tabs, 0);
    EXPECT_EQ(tabs->mSearchField->placeholderText(), "Search your wanderly");
    EXPECT_TRUE(tabs->mSearchField->text().isEmpty());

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
        EXPECT_EQ(tabs.mQuotaProgressIndicator->value(), c.percent);
        EXPECT_EQ(tabs.mQuotaProgressIndicator->format(), c.format);
        EXPECT_EQ(alertTitles, c.alert ? QStringList{"Quota Exceeded"} : QStringList{});
        const QVariantMap stored = controller.getQuotaDetails();
        EXPECT_DOUBLE_EQ(stored.value("TOTALQUOTASIZE").toDouble(), c.storedTotal);
    }
}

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
    EXPECT_EQ(tabs.mQuotaProgressIndicator->value(), 25);
    tabs.ODXQuotaCalculationDidFailWithError("no reply", &file);
    EXPECT_EQ(tabs.mQuotaProgressIndicator->value(), 25);
}

TEST_F(TabViewTest, FolderSizeResultsSetTheStorageUsedText)
{
    KVTabViewController tabs;
    tabs.mQuotaLable->setText("before");
    // The results come from the calculation's thread, queued.
    tabs.FolderSizeCalculationDidFinishSuccessfully(nullptr, {{"fileSize", "-1"}});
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
    EXPECT_FALSE(tabs.QuotaCalculationIndicator->isHidden());
    // A second click while it runs starts no second calculation.
    tabs.viewWasClicked();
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
    EXPECT_EQ(regular + refresh, 0);
    clickRow(tabs, 1);
    EXPECT_EQ(regular, 1);
    EXPECT_EQ(refresh, 1);
    EXPECT_FALSE(tabs.regularGuidePending());
    clickRow(tabs, 0);
    clickRow(tabs, 1);
    EXPECT_EQ(regular, 1);
    EXPECT_EQ(refresh, 1);
}

} // namespace
