// The lists and trees of the main window with realistic rows, at the sizes
// the window gives them: no cell shows its text cut (with "…"), whatever the
// depth of a row. Columns of full paths, which leave out their middle by
// design and show the whole path as a tool tip, are not looked at.

#include "BackupTabFixture.h"
#include "KWCutCells.h"

#include "app/views/BackupsetViewController.h"
#include "app/views/FileSystemView.h"
#include "app/views/RemoteTreeModel.h"
#include "app/views/RemoteViewController.h"
#include "app/views/TreeViewNode.h"
#include "app/views/VersionViewController.h"
#include "foundation/views/DraggableTableView.h"
#include "foundation/views/LogViewController.h"

#include <QHeaderView>
#include <QTableView>
#include "KWTempDir.h"
#include <QTreeView>

#include <functional>

namespace {

// The restore tab with its listings answered by the test.
class ListedRemoteView : public RemoteViewController
{
public:
    QList<QPair<QString, quint64>> asked;

protected:
    void startListing(const QString &path, quint64 ticket) override { asked.append({path, ticket}); }
};

QVariantList listing(const QStringList &entries, const QString &version = QString())
{
    // "D:name" a folder, "F:name" a file.
    QVariantList out;
    for (const QString &e : entries)
        out << QVariantMap{{"FileName", e.mid(2)},
                           {"FileType", e.left(1)},
                           {"FileSize", "1048575"},
                           {"FileModificationDate", "12/28/2026 23:58:58"},
                           {"VersionInfo", version}};
    return out;
}

class ColumnWidthsTest : public kwtest::BackupTabTest
{
public:
    void SetUp() override
    {
        kwtest::BackupTabTest::SetUp();
        loginODX();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !tabs->isStorageCalculationRunning(); }, 30000));
    }
    void TearDown() override
    {
        shown.reset();
        KVVolumes::detachDrive("Demo Drive");
        kwtest::BackupTabTest::TearDown();
    }

    // Shows a view at the size the main window gives it.
    void show(QWidget *view, const QSize &size)
    {
        shown.reset(view);
        pictured = view;
        view->resize(size);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    }

    // The restore tree opened down to a file eight levels deep.
    QAbstractItemView *restoreTree()
    {
        auto *tab = new ListedRemoteView;
        tab->setMainController(controller.get());
        tab->setUserInfo(controller->userObject());
        tab->setProgressViewController(new ProgressViewController);
        show(tab, QSize(660, 400));
        tab->initializers();
        const QStringList path{"annlaptop", "home", "annabelle", "Work", "Projects 2026", "Customers", "Documents"};
        QModelIndex at;
        for (int depth = 0; depth < path.size(); ++depth) {
            if (tab->asked.isEmpty())
                return nullptr;
            tab->listingDidFinish(tab->asked.takeLast().second, listing({"D:" + path[depth]}));
            at = tab->outlineModel()->index(0, 0, at);
            tab->mOutlineView->expand(at);
        }
        if (tab->asked.isEmpty())
            return nullptr;
        tab->listingDidFinish(tab->asked.takeLast().second,
                              listing({"F:Quarterly report.txt", "F:Invoices.ods"}, "12"));
        tab->mOutlineView->scrollTo(tab->outlineModel()->index(1, 0, at));
        return tab->mOutlineView;
    }

    // The local tree with the drive "Demo Drive" opened four levels down.
    QAbstractItemView *localTree()
    {
        if (!drive.isValid() || !QDir().mkpath(drive.path() + "/Documents/Work/Projects 2026/Customers"))
            return nullptr;
        kwtest::writeFile(drive.path() + "/Documents/Work/Projects 2026/Customers/Quarterly report.txt", "x");
        if (!KVVolumes::attachFolder("Demo Drive", drive.path()))
            return nullptr;
        // The tree where the backup tab places it, at the tab's size in the
        // main window: the tab sets the tree's columns too.
        tab->setLocalTreeView(new FileSystemView(fileSystem.get()));
        tab->resize(660, 400);
        tab->show();
        if (!QTest::qWaitForWindowExposed(tab.get()))
            return nullptr;
        pictured = tab.get();
        QTreeView *outline = fileSystem->outlineView();
        QString at = KVVolumes::volumesFolder() + "/Demo Drive";
        for (const char *name : {"", "Documents", "Work", "Projects 2026", "Customers"}) {
            if (*name)
                at += "/" + QString(name);
            QModelIndex row;
            if (!kwtest::waitUntil([&] {
                    row = fileSystem->indexForNode(fileSystem->mController()->nodeForPath(at));
                    return row.isValid() && fileSystem->isThreadRunning() == 0;
                }))
                return nullptr;
            outline->expand(row);
        }
        kwtest::waitUntil([&] { return fileSystem->isThreadRunning() == 0; });
        outline->scrollTo(fileSystem->indexForNode(fileSystem->mController()->nodeForPath(at)));
        return outline;
    }

    QAbstractItemView *versionList()
    {
        auto *list = new VersionViewController;
        std::vector<FileSystemNode> rows;
        for (int v = 1; v <= 12; ++v)
            rows.emplace_back("/annlaptop/home/ann/Quarterly report.txt", QString("%1.99 MB").arg(1000 + v),
                              "12/28/2026 23:58:58", true, QString::number(v));
        list->setVersionsArray(rows);
        show(list, QSize(648, 220));
        return list->mVersionTableView;
    }

    QAbstractItemView *backupSet()
    {
        auto *set = new BackupsetViewController;
        set->setBackupSetArray({{"/media/ann/Demo Drive/Documents", "1023.99 MB", "12/28/2026 23:58:58", false, ""},
                                {"/home/ann/Pictures", "999.99 GB", "12/28/2026 23:58:58", false, ""}});
        show(set, QSize(290, 300));
        return set->mBackupsetTableView;
    }

    std::unique_ptr<QWidget> shown;
    QWidget *pictured = nullptr; // the view a screenshot shows
    kwtest::TempDir drive;
};

} // namespace

TEST_F(ColumnWidthsTest, NoListOrTreeCutsTheTextsOfItsRows)
{
    const struct
    {
        const char *view;
        std::function<QAbstractItemView *(ColumnWidthsTest &)> build;
        QSet<int> pathColumns;
        const char *screenshot;
    } cases[] = {
        {"restore tree", &ColumnWidthsTest::restoreTree, {}, "ColumnsRestoreTree"},
        {"local tree", &ColumnWidthsTest::localTree, {}, "ColumnsLocalTree"},
        {"version list", &ColumnWidthsTest::versionList, {}, nullptr},
        {"backup set", &ColumnWidthsTest::backupSet, {0}, nullptr},
    };
    for (const auto &c : cases) {
        QAbstractItemView *view = c.build(*this);
        ASSERT_TRUE(view) << c.view;
        // The view sets its columns once the rows are in.
        QStringList cut;
        kwtest::waitUntil([&] { return (cut = kwtest::cutCells(view, c.pathColumns)).isEmpty(); }, 3000);
        EXPECT_TRUE(cut.isEmpty()) << c.view << ": " << cut.join("; ").toStdString();
        if (c.screenshot) {
            EXPECT_FALSE(kwtest::saveScreenshot(pictured, c.screenshot).isEmpty());
        }
    }
}
