/*
 * Checks how the main window presents itself after a first login: whether its texts are readable
 * under a dark theme, and what a screen reader is told about it. Both tests go through
 * loginWithTickedFolders(), which starts the service, makes the app, logs ann in and returns once
 * the folder tree shows its ticks and has come to rest. One test then opens page after page and
 * hands the text areas it measures there to the readability check. The other flattens the
 * accessible objects into a list and looks them up by role and name.
 */
#include "app/views/BackupViewController.h"
#include "app/views/BackupsetViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/LocalTreeModel.h"
#include "app/views/ProgressViewController.h"
#include "foundation/views/KVLevelIndicator.h"
#include "foundation/views/LogViewController.h"
#include "app/shell/KVAttachedWindow.h"

#include "KWDarkTheme.h"
#include "KWListedRoot.h"
#include "KWLoginThroughView.h"
#include "KWSessionTestSupport.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

namespace {

// The main window after a first login of ann, whose standard folders the
// login ticked: the home folder's row ticked, the computer's partly.
class MainWindowLookTest : public ::testing::Test
{
protected:
    // The ASSERTs in here leave only this helper, not the test, so a caller has to look at
    // HasFatalFailure() before it uses app or tree.
    void loginWithTickedFolders()
    {
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        kwtest::storeDestinationDrive("ann", "Drive");
        // Made before the app, so the folders are already there when the first login looks for
        // something to tick.
        for (const char *folder : {"Desktop", "Documents", "Music", "Pictures"})
            ASSERT_TRUE(QDir().mkpath(home.path() + "/" + folder));
        ASSERT_TRUE(kwtest::writeFile(home.path() + "/Documents/a.txt", "a"));
        KVTiming::set("DefaultBackupSetDelay", 0.01);

        app = std::make_unique<kwtest::MainApplication>();
        ASSERT_NE(app->login(), nullptr);
        ASSERT_NE(app->login()->loginWindow(), nullptr);
        ASSERT_TRUE(kwtest::waitUntil([&] { return app->login()->loginWindow()->isVisible(); }, 10000));
        // The form is on screen and not filled in yet, so this is the place for a test to look at
        // it. Without a function set, the login simply goes on.
        if (beforeLogin)
            beforeLogin();
        QString error;
        ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", "pw", &error)) << error.toStdString();
        FileSystemController *files = app->controller.fileSystemController();
        ASSERT_NE(files, nullptr);
        tree = files->outlineView();
        ASSERT_NE(tree, nullptr);
        // The ticks arrive some time after the login. Once the home folder is ticked, the
        // computer's row above it turns from unticked to partly ticked, which is what the wait
        // looks for.
        ASSERT_TRUE(kwtest::waitUntil([&] { return stateOf(KVVolumes::bootVolumePath()) == Qt::PartiallyChecked; }, 20000))
            << "the first login ticked no standard folder";
        // The ticks can show while a thread of the file controller is still at work, so the tests
        // start only after the count is back to 0.
        ASSERT_TRUE(kwtest::waitUntil([&] { return files->isThreadRunning() == 0; }, 20000));
    }
    // Goes from path to node to index anew at each call, because a plain QModelIndex must not be
    // kept while the model may change.
    QModelIndex rowOf(const QString &path) const
    {
        FileSystemController *files = app->controller.fileSystemController();
        return files->indexForNode(files->mController()->nodeForPath(path));
    }
    Qt::CheckState stateOf(const QString &path) const
    {
        // An invalid index yields an empty value, which toInt() turns into 0, that is
        // Qt::Unchecked. A row that is not there yet thus reads as unticked, and a wait can simply
        // ask again.
        return static_cast<Qt::CheckState>(rowOf(path).data(Qt::CheckStateRole).toInt());
    }

    // Outside the temporary folder, which the tree leaves out: the home's
    // folders are listed.
    kwtest::TempHome home{kwtest::listedRoot(QStringLiteral("look-homes")) + "/home-XXXXXX"};
    kwtest::AccountService service{kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")})};
    // Declared after the service, so the app is destroyed while the service is still there.
    std::unique_ptr<kwtest::MainApplication> app;
    // Not owned: it points into the app, and is null until loginWithTickedFolders() has set it.
    QTreeView *tree = nullptr;
    // Called once the login window is visible. It has to be set before loginWithTickedFolders() is
    // called.
    std::function<void()> beforeLogin;
};

} // namespace

// Under the Fusion style with a dark palette, every text of the main
// window's pieces stands out from what is drawn behind it: the login form,
// the header and the side panel with its drawn section list and quota bar,
// the tabs with their trees and tables, the progress panel.
TEST_F(MainWindowLookTest, UnderADarkThemeEveryTextStandsOutFromItsGround)
{
    // Set up before the app is made, so the login form is drawn with the dark palette too.
    kwtest::DarkTheme dark;
    beforeLogin = [this] {
        KVAttachedWindow *loginWindow = app->login()->loginWindow();
        kwtest::expectReadable("the login window", loginWindow, kwtest::labelAreas(loginWindow));
    };
    loginWithTickedFolders();
    if (HasFatalFailure())
        return;
    KVTabViewController *tabs = app->tabs();
    QWidget *window = app->window.get();

    // One page of the window with the texts to check on it. The areas are a function and not a
    // ready list, because they can be measured only after the page has been opened.
    struct Piece
    {
        QString name;
        int page;
        std::function<std::vector<kwtest::TextArea>()> areas;
    };
    const std::vector<Piece> pieces{
        {"the backup tab", KVTabViewController::BackupPage,
         [&] {
             std::vector<kwtest::TextArea> areas = kwtest::labelAreas(window);
             // The drawn section list: the text right of the icons.
             for (int row = 0; row < tabs->mTableView->count(); ++row) {
                 QListWidgetItem *item = tabs->mTableView->item(row);
                 // The left edge moves in by the icon's width plus 8, so the icon's own colours do
                 // not count as text. With an icon 24 pixels wide, for example, the first 32
                 // pixels are left out.
                 areas.push_back({"section \"" + item->text() + "\"",
                                  kwtest::inRoot(window, tabs->mTableView->viewport(),
                                         tabs->mTableView->visualItemRect(item).adjusted(
                                             tabs->mTableView->iconSize().width() + 8, 0, 0, 0))});
             }
             // Drawn in inward by 4 at the sides and 3 above and below, which keeps the bar's edge
             // out of the measured area.
             areas.push_back({"quota bar", kwtest::inRoot(window, tabs->mQuotaProgressIndicator,
                                                  tabs->mQuotaProgressIndicator->rect().adjusted(4, 3, -4, -3))});
             areas.push_back({"search field's hint", kwtest::inRoot(window, tabs->mSearchField,
                                                           tabs->mSearchField->rect().adjusted(3, 3, -3, -3))});
             QAbstractItemModel *model = tree->model();
             areas.push_back(kwtest::cellArea(window, tree, model->index(0, LocalTreeModel::DateModified), "local tree's date"));
             areas.push_back({"local tree's header",
                              kwtest::inRoot(window, tree->header(), tree->header()->rect().adjusted(24, 2, -2, -2))});
             // Takes each visible table that has a row, and of it the last cell of the first row.
             // Empty tables are passed over, as they have no cell to measure.
             for (QTableView *table : window->findChildren<QTableView *>())
                 if (table->isVisible() && table->model() && table->model()->rowCount() > 0)
                     areas.push_back(kwtest::cellArea(window, table,
                                              table->model()->index(0, table->model()->columnCount() - 1),
                                              table->objectName() + " cell"));
             return areas;
         }},
        {"the restore tab", KVTabViewController::RestorePage, [&] { return kwtest::labelAreas(window); }},
        {"the log tab", KVTabViewController::LogPage,
         [&] {
             std::vector<kwtest::TextArea> areas = kwtest::labelAreas(window);
             LogViewController *logs = app->controller.logViewController();
             // An empty log leaves only the page's labels to check.
             if (logs && logs->mOutlineView->model() && logs->mOutlineView->model()->rowCount() > 0)
                 areas.push_back(kwtest::cellArea(window, logs->mOutlineView, logs->mOutlineView->model()->index(0, 0),
                                          "log list", 24));
             return areas;
         }},
    };
    for (const Piece &piece : pieces) {
        tabs->mTableView->setCurrentRow(piece.page);
        // Lets the page just chosen be laid out and painted before areas() measures it.
        QApplication::processEvents();
        kwtest::expectReadable(piece.name, window, piece.areas());
    }
    tabs->mTableView->setCurrentRow(KVTabViewController::BackupPage);
    QApplication::processEvents();
    EXPECT_FALSE(kwtest::saveScreenshot(window, "MainWindowDark").isEmpty());

    // The progress panel as a running backup fills it.
    ProgressViewController panel;
    panel.resize(420, 200);
    panel.show();
    panel.setEstimatedTime("00:02:10");
    panel.setElapsedTime("00:00:05");
    panel.setFilePath("/home/ann/Documents/report.odt");
    panel.setSpeedtext("1.2 MB/s");
    panel.setProgressStatus("Backup Progress");
    panel.setPercentage("42");
    // The texts were set after the panel was shown. Activating the layout places the labels at
    // once, before their areas are read.
    panel.layout()->activate();
    kwtest::expectReadable("the progress panel", &panel, kwtest::labelAreas(&panel));
}

namespace {

// A copy of what an accessible object said at the time of the walk. Later changes of a widget do
// not reach it, so a test has to walk again to see them.
struct AccessibleNode
{
    QString name;
    QString description;
    QAccessible::Role role;
    QAccessible::State state;
};

// The accessible objects below iface, depth first, as a screen reader walks
// them.
void walk(QAccessibleInterface *iface, std::vector<AccessibleNode> &out, int depth = 0)
{
    // Ends at a missing or invalid object, and bounds the recursion: with the start at depth 0,
    // objects down to depth 40 are taken.
    if (!iface || !iface->isValid() || depth > 40)
        return;
    // An object goes in before its children, so the one the walk began with is the first of the
    // list.
    out.push_back({iface->text(QAccessible::Name), iface->text(QAccessible::Description), iface->role(),
                   iface->state()});
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), out, depth + 1);
}

// Gives the first node with both this role and this name, or null. The pointer leads into the
// vector and is good only until that is cleared or refilled.
const AccessibleNode *findNode(const std::vector<AccessibleNode> &nodes, QAccessible::Role role, const QString &name)
{
    for (const AccessibleNode &n : nodes)
        if (n.role == role && n.name == name)
            return &n;
    return nullptr;
}

} // namespace

// A screen reader walking the main window after the login meets the search
// field, the section list, the trees and tables and the quota bar by their
// names, and hears the tree's ticks: the home folder ticked, the computer
// holding it partly ticked.
TEST_F(MainWindowLookTest, AScreenReaderFindsTheNamedWidgetsAndTheTicksStates)
{
    loginWithTickedFolders();
    if (HasFatalFailure())
        return;
    QWidget *window = app->window.get();
    const QString desktop = KVVolumes::fullPath(home.path() + "/Desktop");
    ASSERT_EQ(stateOf(desktop), Qt::Checked);
    // scrollTo() also expands the rows above Desktop. A tree view offers a screen reader only rows
    // whose parents are expanded, so without this step the search for Desktop could come up empty.
    tree->scrollTo(rowOf(desktop));
    QApplication::processEvents();

    std::vector<AccessibleNode> nodes;
    walk(QAccessible::queryAccessibleInterface(window), nodes);
    ASSERT_FALSE(nodes.empty());

    const struct
    {
        QAccessible::Role role;
        const char *name;
    } named[] = {
        {QAccessible::EditableText, "Search the backed up files"},
        {QAccessible::List, "Sections"},
        {QAccessible::Tree, "Files on this computer"},
        {QAccessible::Table, "Backup set"},
    };
    // Role and name must both fit, so a label that merely bears the same text does not count.
    for (const auto &n : named)
        EXPECT_NE(findNode(nodes, n.role, n.name), nullptr) << n.name;

    // The quota bar tells its figure.
    const AccessibleNode *quota = nullptr;
    for (const AccessibleNode &n : nodes)
        if (n.name == "Storage quota used")
            quota = &n;
    ASSERT_NE(quota, nullptr);
    // With no figure known, the bar is expected to say so and not to claim 0 %.
    EXPECT_EQ(quota->description, "Unknown");
    app->tabs()->mQuotaProgressIndicator->setPercentage(36);
    // From here on quota points to a node that is gone, so the new figure is read from a fresh
    // walk that begins at the bar itself.
    nodes.clear();
    walk(QAccessible::queryAccessibleInterface(app->tabs()->mQuotaProgressIndicator), nodes);
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.front().description, "36 %");

    // The ticks of the tree's rows.
    nodes.clear();
    walk(QAccessible::queryAccessibleInterface(tree), nodes);
    // The computer's name is read from the model, since it need not be the same on every machine.
    const QString computer = rowOf(KVVolumes::bootVolumePath()).data().toString();
    const AccessibleNode *partly = findNode(nodes, QAccessible::TreeItem, computer);
    const AccessibleNode *ticked = findNode(nodes, QAccessible::TreeItem, "Desktop");
    ASSERT_NE(partly, nullptr) << computer.toStdString();
    ASSERT_NE(ticked, nullptr);
    EXPECT_TRUE(partly->state.checkable);
    // Partly ticked does not count as checked in the accessible state, so only the description
    // tells this row from an unticked one.
    EXPECT_FALSE(partly->state.checked);
    EXPECT_EQ(partly->description, "partly ticked");
    EXPECT_TRUE(ticked->state.checked);
    EXPECT_EQ(ticked->description, "ticked");
}
