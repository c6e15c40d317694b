// The second branding's main window carries a menu bar whose items reach the
// window's own actions; the first branding's window has none.

#include "KWLoginThroughView.h"
#include "KWSessionTestSupport.h"

#include "app/views/BackupViewController.h"
#include "app/views/ProgressViewController.h"
#include "foundation/KVWorkspaceExtensions.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Runs the main window under each of the two brandings and checks that only the second has a menu
// bar, and that its items work. start() has to come before the MainApplication is made, since it
// sets the branding, the account and the opener the app is to find. The test then picks actions by
// object name, triggers them and reads the effect from the section list, the login view or the
// addresses this opener has collected. Nothing is really opened: the opener notes an address and
// reports success.
class RecordingOpener : public KVOpener
{
public:
    QList<QUrl> urls;
    bool openURL(const QUrl &url) override
    {
        urls << url;
        return true;
    }
    bool openFile(const QString &) override { return true; }
    bool launchApplication(const QString &) override { return false; }
};

class MainWindowMenuTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;
    // Shared with KVWorkspaceExtensions, so the test can still read the collected addresses after
    // handing the opener over.
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<kwtest::AccountService> service;

    void start(bool second)
    {
        // Only the second branding is named in the environment. The first one is what the app
        // takes when the variable is not set.
        if (second)
            qputenv("KW_BRANDING", "solvane");
        KVWorkspaceExtensions::setOpener(opener);
        QJsonObject account = kwtest::odxAccount("ann", "pw");
        account.insert("brand", second ? "solvane" : "kavrin");
        service = std::make_unique<kwtest::AccountService>(kwtest::loginFixtures({account}));
        ASSERT_TRUE(service->start());
        // Stays empty for the first branding, so the service table then gets no additions from
        // here.
        QVariantMap table;
        if (second)
            table.insert("ApplicationName", "Solvane Wanderly");
        ASSERT_TRUE(kwtest::useServiceTable(*service, home.path(), table));
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        kwtest::storeDestinationDrive("ann", "Drive");
        KVSupportFileManager::kvFileManager()->setKavrinUserName(QString());
    }

    void TearDown() override
    {
        KVWorkspaceExtensions::setOpener(nullptr);
        kwtest::detachTestDrive();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
        qunsetenv("KW_BRANDING");
    }

    // A missing name is noted with EXPECT, because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    static QAction *item(QMenuBar *bar, const QString &name)
    {
        auto *found = bar->findChild<QAction *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
};

} // namespace

TEST_F(MainWindowMenuTest, TheSecondBrandingsWindowHasAMenuBarThatReachesTheWindowsActions)
{
    start(true);
    // Local to the test, so the app is gone before TearDown removes the opener and the drive.
    kwtest::MainApplication app;
    QMenuBar *bar = app.controller.mainApplicationMenu();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(app.window->menuBar(), bar);
    EXPECT_TRUE(bar->isVisible());
    QStringList titles;
    for (QAction *menu : bar->actions())
        titles << menu->text();
    // The ampersands mark the access keys, and text() returns them along with the title.
    EXPECT_EQ(titles, (QStringList{"&File", "&Account", "&View", "&Tools", "&Help"}));

    // Before a login only what needs no account can be chosen.
    for (const char *name : {"accountSettingsItem", "disconnectItem", "restoreSectionItem", "schedulesItem"})
        EXPECT_FALSE(item(bar, name)->isEnabled()) << name;
    for (const char *name : {"preferencesItem", "quitItem", "signUpItem", "helpItem", "sendErrorReportItem"})
        EXPECT_TRUE(item(bar, name)->isEnabled()) << name;

    QString error;
    // The four items found disabled before are looked at again after this, so the login is what
    // must have enabled them.
    ASSERT_TRUE(kwtest::loginThroughView(app, "ann", "pw", &error)) << error.toStdString();
    for (const char *name : {"accountSettingsItem", "disconnectItem", "restoreSectionItem", "schedulesItem"})
        EXPECT_TRUE(item(bar, name)->isEnabled()) << name;
    // The storage figure and the tree's rows come in after the login. Both are waited for, so the
    // screenshot shows a filled window.
    EXPECT_TRUE(kwtest::waitUntil([&] { return !app.tabs()->isStorageCalculationRunning(); }));
    auto *tree = app.controller.backupViewController()->localTreeView()->findChild<QTreeView *>();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(kwtest::waitUntil([&] { return tree->model()->rowCount() > 1; }));
    EXPECT_FALSE(kwtest::saveScreenshot(app.window.get(), "MainWindowMenuSolvane").isEmpty());

    // The sections of the window.
    item(bar, "restoreSectionItem")->trigger();
    // Read right after trigger() without a wait, so the section has to change within the call.
    EXPECT_EQ(app.tabs()->mTableView->currentRow(), int(KVTabViewController::RestorePage));
    item(bar, "backupSectionItem")->trigger();
    EXPECT_EQ(app.tabs()->mTableView->currentRow(), int(KVTabViewController::BackupPage));

    // Help opens the brand's online help page.
    item(bar, "helpItem")->trigger();
    // Exactly one address, which also shows that neither the login nor the section items opened
    // one.
    ASSERT_EQ(opener->urls.size(), 1);
    // Only the path is compared, so the check does not depend on the host.
    EXPECT_EQ(opener->urls.first().path(), "/help/Mac/default.htm");

    // Disconnect from the menu does what the disconnect window's button does.
    item(bar, "disconnectItem")->trigger();
    EXPECT_TRUE(app.login()->isDisconnected());
    EXPECT_EQ(app.tabs()->loginButton()->text(), "Login to your account ");
    // Disconnecting has to disable the item again, as before the login.
    EXPECT_FALSE(item(bar, "disconnectItem")->isEnabled());
}

TEST_F(MainWindowMenuTest, TheFirstBrandingsWindowHasNoMenuBar)
{
    start(false);
    kwtest::MainApplication app;
    EXPECT_EQ(app.controller.mainApplicationMenu(), nullptr);
    // Searches the window by object name as well, so a bar that was made but not handed out by the
    // controller would be noticed.
    EXPECT_EQ(app.window->findChild<QMenuBar *>("mainApplicationMenuSolvane"), nullptr);
}
