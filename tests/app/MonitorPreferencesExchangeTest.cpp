// The monitor's exclusion pane and the main application side by side, as
// two programs of one session: the pane's changes reach the local tree over
// the session bus and the next backup, and both write the monitor's
// preferences file without losing each other's changes.

#include "BackupTabFixture.h"
#include "KWListedRoot.h"

#include "app/views/TreeViewController.h"
#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/SVUtility.h"
#include "app/views/TreeViewNode.h"
#include "monitor/monitor/ExcludeViewController.h"
#include "monitor/monitor/GeneralViewController.h"
#include "monitor/monitor/KeyDownInTableView.h"

#include <QTest>
#include "KWTempDir.h"
#include <pwd.h>
#include <unistd.h>
#include <atomic>
#include <thread>

namespace {

class MonitorPreferencesExchange : public kwtest::BackupTabTest
{
protected:
    void SetUp() override
    {
        kwtest::BackupTabTest::SetUp();
        ExcludeViewController::setOpenPanelHook([this](QWidget *, bool) { return chosen; });
        pane = std::make_unique<ExcludeViewController>();
        pane->userInfo().setUserName("ann");
    }
    void TearDown() override
    {
        pane.reset();
        ExcludeViewController::setOpenPanelHook(nullptr);
        kwtest::BackupTabTest::TearDown();
    }

    // The tree's node of a folder, made the way a listing makes it.
    TreeViewNode *node(const QString &path)
    {
        TreeViewController *tree = fileSystem->mController();
        TreeViewNode *at = tree->mRootItem();
        const QString full = KVVolumes::fullPath(path);
        for (const QString &part : full.mid(at->fullPath().size()).split('/', Qt::SkipEmptyParts)) {
            const QString p = at->fullPath() + '/' + part;
            TreeViewNode *next = tree->nodeForPath(p);
            if (!next) {
                next = TreeViewNode::initWithPath(p, at, 0, true, "-", QString(), QString(), tree->mMapTable());
                at->children();
                at->appendChild(next);
            }
            at = next;
        }
        return at;
    }
    QVariantMap userExclusions() const
    {
        return KVPlist::read(FileSystemController::monitorPreferencesPath())
            .toMap()
            .value("ann")
            .toMap()
            .value(ExcludeViewController::kUserExclusion)
            .toMap();
    }
    int rowOf(const QString &path) const
    {
        const auto &rows = pane->exclusionRows();
        for (int i = 0; i < rows.size(); ++i)
            if (rows.at(i).name() == path)
                return i;
        return -1;
    }
    bool backUp()
    {
        outcomes.clear();
        alertAnswers = {1};
        waitForNextSecond();
        tab->backupNow();
        return waitForEnd() && outcomes == QStringList({"success"});
    }

    QStringList chosen;
    std::unique_ptr<ExcludeViewController> pane;
};

} // namespace

TEST_F(MonitorPreferencesExchange, EndToEndAnExclusionAddedInThePaneIsLeftOutOfTheNextBackupUntilRemoved)
{
    ASSERT_TRUE(KVDistributedNotificationCenter::defaultCenter()->isConnected()) << "needs a session bus";
    // The set lies outside the system's folders that the defaults leave out.
    kwtest::TempDir outside(kwtest::listedRoot(QStringLiteral("prefs-sets")) + "/prefs-set-XXXXXX");
    ASSERT_TRUE(outside.isValid());
    const QString set = outside.path();
    const QStringList files = makeFiles(set, 6);
    const QString skip = set + "/skip";
    const QStringList skipped = {skip + "/a.txt", skip + "/deep/b.txt"};
    for (const QString &f : skipped)
        kwtest::writeFile(f, "stays home");
    loginODX();
    writeBackupSet({set});
    TreeViewNode *skipNode = node(skip);
    TreeViewNode *inside = node(skip + "/deep");
    skipNode->setIsExpanded(true);
    pane->loadExcludeSet();

    // Added in the pane: the tree takes it over the bus, the file holds it.
    chosen = {skip};
    QTest::mouseClick(pane->findChild<QPushButton *>("addFolderButton"), Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return skipNode->isExcluded(); }, 10000));
    EXPECT_TRUE(inside->isExcluded());
    EXPECT_EQ(userExclusions(), (QVariantMap{{skip, qlonglong(1)}}));

    ASSERT_TRUE(backUp());
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
    for (const QString &f : skipped)
        EXPECT_FALSE(QFileInfo::exists(onDrive(f))) << f.toStdString();

    // Removed with the delete key: included again in the tree and the backup.
    auto *table = pane->findChild<KeyDownInTableView *>("excludeFilesTable");
    ASSERT_GE(rowOf(skip), 0);
    table->selectRow(rowOf(skip));
    QTest::keyClick(table, Qt::Key_Delete);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !skipNode->isExcluded(); }, 10000));
    EXPECT_FALSE(inside->isExcluded());
    EXPECT_EQ(rowOf(skip), -1);
    EXPECT_TRUE(userExclusions().isEmpty());

    ASSERT_TRUE(backUp());
    for (const QString &f : skipped)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), "stays home") << f.toStdString();
}

TEST_F(MonitorPreferencesExchange, OnlyTimeMachineFoldersAtTheTopOfTheUsersVolumesJoinTheBackupSet)
{
    ASSERT_TRUE(KVDistributedNotificationCenter::defaultCenter()->isConnected()) << "needs a session bus";
    auto *center = KVDistributedNotificationCenter::defaultCenter();
    const QString from = GeneralViewController::ToMainApplication;
    const QString volumes = KVVolumes::volumesFolder();
    const QStringList refused = {"/elsewhere/Backups.backupdb", volumes + "/Disk/deep/Backups.backupdb",
                                 "/tmp/other-home/Volumes/Disk/Backups.backupdb", volumes + "/Disk/Other"};
    QList<TreeViewNode *> refusedNodes;
    for (const QString &p : refused) {
        refusedNodes << node(p);
        refusedNodes.last()->setCheckBoxState(0);
        center->postNotificationName(from, "add", {{"add", p}});
    }
    const QString taken = volumes + "/Disk/Backups.backupdb";
    TreeViewNode *takenNode = node(taken);
    takenNode->setCheckBoxState(0);
    center->postNotificationName(from, "add", {{"add", taken}});
    // One sender's signals arrive in order: the refused ones came first.
    ASSERT_TRUE(kwtest::waitUntil([&] { return takenNode->checkState() == 1; }, 10000));
    for (int i = 0; i < refused.size(); ++i)
        EXPECT_EQ(refusedNodes[i]->checkState(), 0) << refused[i].toStdString();
}

TEST_F(MonitorPreferencesExchange, PaneAndMainApplicationWritingThePreferencesAtOnceLoseNeitherChange)
{
    loginODX();
    pane->loadExcludeSet();

    // The main application writes while the pane has the file in memory:
    // the pane's next save keeps that entry, and the pane shows it.
    ASSERT_TRUE(fileSystem->writeFilePathToExcludePreferences("/from/the/tree", 1));
    pane->addPathsToExclusionList({"/from/the/pane"});
    EXPECT_EQ(userExclusions(), (QVariantMap{{"/from/the/tree", qlonglong(1)}, {"/from/the/pane", qlonglong(1)}}));
    EXPECT_GE(rowOf("/from/the/tree"), 0);

    // Both at the same time, many times over.
    constexpr int kEach = 60;
    std::atomic<bool> treeDone{false};
    std::thread tree([&] {
        for (int i = 0; i < kEach; ++i)
            fileSystem->writeFilePathToExcludePreferences(QString("/tree/%1").arg(i), 1);
        treeDone = true;
    });
    for (int i = 0; i < kEach; ++i)
        pane->addPathsToExclusionList({QString("/pane/%1").arg(i)});
    // The other writer may need this thread's event loop meanwhile.
    EXPECT_TRUE(kwtest::waitUntil([&] { return treeDone.load(); }, 60000));
    tree.join();
    const QVariantMap all = userExclusions();
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(all.value(QString("/tree/%1").arg(i)).toInt(), 1) << i;
        EXPECT_EQ(all.value(QString("/pane/%1").arg(i)).toInt(), 1) << i;
    }
    EXPECT_EQ(all.size(), 2 * kEach + 2);
    // The defaults are the system's folders, never the users' homes.
    const QVariantMap defaults = KVPlist::read(FileSystemController::monitorPreferencesPath())
                                     .toMap()
                                     .value("ann")
                                     .toMap()
                                     .value(ExcludeViewController::kDefaultExclusion)
                                     .toMap();
    EXPECT_TRUE(defaults.contains("/proc"));
    EXPECT_FALSE(defaults.contains("/home"));
    // The login's storage figure is computed meanwhile; it ends first.
    EXPECT_TRUE(kwtest::waitUntil([&] { return !tabs->isStorageCalculationRunning(); }, 30000));
    kwtest::waitUntil([] { return false; }, 100);
}
