/*
 * Checks how ticks move through a tree of volumes and folders, where 1 is ticked, 0 unticked and
 * -1 mixed. A toggle spreads down to listed children and is summed up in the folders above. Ticked
 * paths without a node wait in the backup set, and the ticks of a deleted volume go to the history
 * set until it is added again. The masked backup set joins ticked nodes and waiting paths into the
 * list to be stored. Tests build the tree with child and chain, act on the controller, and read
 * states, sets and the recorded delegate calls; the last one reads the tree through its model.
 */
#include "app/views/RemoteTreeModel.h"
#include "KWTempDir.h"
#include "app/views/TreeViewController.h"

#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QLocale>
#include <QTimeZone>

#include <iterator>
#include <gtest/gtest.h>

namespace {

// Notes the calls of the tree controller instead of saving or redrawing. The save and reload flags
// are never lowered again, so they tell that a call came at least once, not how often.
class RecordingTreeDelegate : public TreeViewControllerDelegate
{
public:
    void reloadData() override { reloaded = true; }
    void saveDataToDisk() override { savedSet = true; }
    void saveHistoryDataToDisk() override { savedHistory = true; }
    void saveEmptyDataToDisk() override { savedEmpty = true; }
    void setmCancelOperation(bool cancel) override { cancelled = cancel; }
    bool isDummyNodePresent() const override { return local; }

    // The answer given to isDummyNodePresent; the home folder test turns it on.
    bool local = false;
    bool reloaded = false;
    bool savedSet = false;
    bool savedHistory = false;
    bool savedEmpty = false;
    // Holds the last value passed, so true means the listing was told to stop.
    bool cancelled = false;
};

class TreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mVolumes = mHome.path() + "/Volumes";
        // A copy for the lambda, so that the settings source holds its own string and no pointer
        // to the fixture.
        const QString folder = mVolumes;
        KVVolumes::setSettingsSource([folder] { return KVVolumes::Settings{folder, QStringLiteral("Computer")}; });
        mTable = mHome.path() + "/mountinfo";
        // A mount table with the root file system alone, so that the drives of the machine running
        // the test play no part.
        ASSERT_TRUE(kwtest::writeFile(mTable, "22 1 259:2 / / rw - ext4 /dev/sda1 rw\n"));
        KVVolumes::setMountTablePath(mTable);
        tree.setDelegate(&rec);
        tree.setRootNodeWithPath(mVolumes);
        tree.setDummyNodeWithMessage("Loading...");
    }
    void TearDown() override
    {
        // The table path and the settings source are set through static calls and would otherwise
        // stay in force for later tests.
        KVVolumes::setMountTablePath(QString());
        KVVolumes::setSettingsSource({});
    }

    // A listed child: the parent's child list is requested, as a listing does.
    TreeViewNode *child(TreeViewNode *parent, const QString &name, int state, bool isDir = true)
    {
        // A node made here can be found again with nodeForPath, which chain relies on so as not to
        // make a folder twice.
        TreeViewNode *node = TreeViewNode::initWithPath(parent->fullPath() + '/' + name, parent, state, isDir, "-",
                                                        QString(), QString(), tree.mMapTable());
        // Tests that need a folder which was never listed build the child by hand and leave this
        // request out.
        parent->children();
        parent->appendChild(node);
        return node;
    }
    // The node of a path below the volumes folder, made with every folder
    // above it when missing (unticked, listed).
    TreeViewNode *chain(const QString &relative, int state)
    {
        TreeViewNode *node = tree.mRootItem();
        // Skipping empty parts lets the path begin with a slash: "/Disk/A" gives Disk and A. An
        // empty path gives no parts, and the root itself is returned.
        const QStringList parts = relative.split('/', Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size(); ++i) {
            const QString path = node->fullPath() + '/' + parts[i];
            TreeViewNode *next = tree.nodeForPath(path);
            if (!next)
                next = child(node, parts[i], 0);
            node = next;
        }
        // Only the last node gets the state. The folders above it are not adjusted, so a test that
        // needs them mixed sets them with a further call.
        node->setCheckBoxState(state);
        return node;
    }
    QString v(const QString &relative) const { return mVolumes + relative; }

    kwtest::TempHome mHome;
    QString mVolumes;
    QString mTable;
    // Declared before the tree so that it is destroyed after it, and the tree's delegate pointer
    // stays valid to the end.
    RecordingTreeDelegate rec;
    TreeViewController tree;
};

// Fixture R -> A -> {a1 -> {x, y}, a2}; states in the order R A a1 x y a2.
struct ToggleCase
{
    const char *name;
    // The states are set straight on the nodes, so a row can start from a combination that does
    // not add up, such as a ticked folder under an unticked one.
    QList<int> before;
    const char *clicked;
    QList<int> after;
};

TEST_F(TreeTest, ToggleSetsTheNodeItsLoadedDescendantsAndItsAncestors)
{
    // In the first row a1 goes from 1 to 0 and takes x and y along; a2 is still ticked, so A turns
    // mixed. In the second nothing ticked is left, so A and R both fall to 0. The root never
    // becomes ticked through a toggle here: with everything below it ticked it stays at -1. The
    // rows with a ticked folder under an unticked one, a mixed folder under a ticked one and a
    // mixed root keep all their states.
    const QList<ToggleCase> cases = {
        {"untick one child of a ticked folder", {-1, 1, 1, 1, 1, 1}, "a1", {-1, -1, 0, 0, 0, 1}},
        {"untick the only ticked child", {-1, -1, 1, 1, 1, 0}, "a1", {-1, 0, 0, 0, 0, 0}},
        {"untick beside a mixed sibling", {-1, -1, -1, 1, 0, 1}, "a2", {-1, -1, -1, 1, 0, 0}},
        {"tick a folder under an unticked parent", {0, 0, 0, 0, 0, 0}, "a1", {-1, -1, 1, 1, 1, 0}},
        {"tick the last unticked child", {-1, -1, 0, 0, 0, 1}, "a1", {-1, 1, 1, 1, 1, 1}},
        {"tick the last child of a folder", {-1, -1, -1, 1, 0, 1}, "y", {-1, 1, 1, 1, 1, 1}},
        {"ticked under an unticked parent", {-1, 0, 1, 1, 1, 0}, "a1", {-1, 0, 1, 1, 1, 0}},
        {"mixed under a ticked parent", {-1, 1, -1, 1, 0, 1}, "a1", {-1, 1, -1, 1, 0, 1}},
        {"mixed root", {-1, -1, 1, 1, 1, 0}, "R", {-1, -1, 1, 1, 1, 0}},
        {"unticked root ticks everything", {0, 0, 0, 0, 0, 0}, "R", {-1, 1, 1, 1, 1, 1}},
    };
    for (const ToggleCase &c : cases) {
        SCOPED_TRACE(c.name);
        TreeViewController t;
        RecordingTreeDelegate d;
        t.setDelegate(&d);
        t.setRootNodeWithPath(mVolumes);
        TreeViewNode *r = t.mRootItem();
        // The fixture's helpers work on the fixture's tree, while each row here has a tree of its
        // own.
        auto make = [&](TreeViewNode *parent, const QString &name) {
            TreeViewNode *n = TreeViewNode::initWithPath(parent->fullPath() + '/' + name, parent, 0, true, "-",
                                                         QString(), QString(), t.mMapTable());
            parent->children();
            parent->appendChild(n);
            return n;
        };
        TreeViewNode *a = make(r, "A");
        TreeViewNode *a1 = make(a, "a1");
        TreeViewNode *x = make(a1, "x");
        TreeViewNode *y = make(a1, "y");
        TreeViewNode *a2 = make(a, "a2");
        // This order must match the names below and the state lists in the rows, since all of them
        // are read by the same index.
        const QList<TreeViewNode *> nodes = {r, a, a1, x, y, a2};
        const QStringList names = {"R", "A", "a1", "x", "y", "a2"};
        for (int i = 0; i < nodes.size(); ++i)
            nodes[i]->setCheckBoxState(c.before[i]);
        t.toggleCheckboxStateforNode(nodes[names.indexOf(c.clicked)]);
        QList<int> states;
        for (TreeViewNode *n : nodes)
            states.append(n->checkState());
        EXPECT_EQ(states, c.after);
        // Both calls are expected even for the rows in which no state changes.
        EXPECT_TRUE(d.reloaded);
        EXPECT_TRUE(d.savedSet);
    }
}

TEST_F(TreeTest, TickingAFolderWhoseChildrenWereNeverListedTicksTheFolderOnly)
{
    TreeViewNode *a = chain("/Disk/A", 0);
    TreeViewNode *unlisted = TreeViewNode::initWithPath(a->fullPath() + "/b", a, 0, true, "-", QString(), QString(),
                                                        tree.mMapTable());
    // The child is attached without asking the folder for its child list, so the folder still
    // counts as unlisted and its tick must not spread.
    a->appendChild(unlisted);
    a->setIsExpanded(false);
    tree.toggleCheckboxStateforNode(a);
    EXPECT_EQ(a->checkState(), 1);
    EXPECT_EQ(unlisted->checkState(), 0);
}

TEST_F(TreeTest, ToggleDropsThePendingPathsBelowTheNodeOnly)
{
    TreeViewNode *a = chain("/Disk/A", 1);
    // Only the first path lies below the folder. AB merely begins with the same letters, and the
    // folder's own path is not below itself, so both stay.
    tree.setBackupSet({v("/Disk/A/deep/x"), v("/Disk/AB/y"), v("/Disk/A")});
    tree.toggleCheckboxStateforNode(a);
    EXPECT_EQ(tree.mBackupSet(), (QSet<QString>{v("/Disk/AB/y"), v("/Disk/A")}));
}

TEST_F(TreeTest, TheHomeFolderCountsTheStandardFoldersKeptOutOfItsChildList)
{
    rec.local = true;
    const QString home = QDir::homePath();
    const QString documents = KVVolumes::fullPath(home + "/Documents");
    // The rest of the test rests on Documents being a standard folder; otherwise the node made for
    // it below would not count towards home.
    ASSERT_TRUE(TreeViewController::standardFolderPaths().contains(documents));
    // SetUp names the boot volume Computer, so this is the place of the home folder in the tree.
    TreeViewNode *homeNode = chain("/Computer" + home, 0);
    ASSERT_EQ(homeNode->fullPath(), TreeViewController::homeFolderPath());
    TreeViewNode *notes = child(homeNode, "notes", 0);
    // The standard folder hangs below home but is not in its child list.
    TreeViewNode *docs = TreeViewNode::initWithPath(documents, homeNode, 0, true, "-", QString(), QString(),
                                                    tree.mMapTable());
    TreeViewNode *report = child(docs, "report", 0);

    // Ticking every listed child of home leaves home mixed while Documents
    // stays unticked.
    tree.toggleCheckboxStateforNode(notes);
    EXPECT_EQ(homeNode->checkState(), -1);
    EXPECT_EQ(docs->checkState(), 0);

    // Ticking home pushes its state into the standard folders and below.
    tree.toggleCheckboxStateforNode(homeNode);
    EXPECT_EQ(homeNode->checkState(), 1);
    EXPECT_EQ(docs->checkState(), 1);
    EXPECT_EQ(report->checkState(), 1);

    // Unticking notes keeps home mixed: Documents is still ticked.
    tree.toggleCheckboxStateforNode(notes);
    EXPECT_EQ(homeNode->checkState(), -1);
}

TEST_F(TreeTest, AddUnderAFolderThatWasNeverListedLeavesThePathPending)
{
    TreeViewNode *a = chain("/Disk/A", 0);
    // An unlisted folder cannot take a new node, so the path added next has to wait in the backup
    // set.
    a->setIsExpanded(false);
    // The slash at the end is dropped, and the path is stored and looked up without it.
    tree.addNodeWithPath(v("/Disk/A/new/"), 1, true, "-", QString(), QString());
    EXPECT_EQ(tree.nodeForPath(v("/Disk/A/new")), nullptr);
    EXPECT_TRUE(tree.mBackupSet().contains(v("/Disk/A/new")));
    // The waiting path alone is enough to turn the folder and its volume mixed.
    EXPECT_EQ(a->checkState(), -1);
    EXPECT_EQ(tree.nodeForPath(v("/Disk"))->checkState(), -1);
    EXPECT_TRUE(rec.savedHistory);
    EXPECT_TRUE(rec.savedSet);

    // Unticking the pending path takes it out and unticks the folders that
    // were mixed only for it.
    tree.removeNodeWithPath(v("/Disk/A/new"));
    EXPECT_TRUE(tree.mBackupSet().isEmpty());
    EXPECT_EQ(a->checkState(), 0);
}

TEST_F(TreeTest, UntickingAPendingPathIgnoresPendingPathsOfASiblingWithTheSameStart)
{
    // Mixed only because of the waiting path set next; nothing below this folder has a node.
    TreeViewNode *a = chain("/Disk/A", -1);
    tree.setBackupSet({v("/Disk/A/new"), v("/Disk/AB/x")});
    tree.removeNodeWithPath(v("/Disk/A/new"));
    // The path left over begins with the text "/Disk/A" but lies in AB, so it must not keep this
    // folder mixed.
    EXPECT_EQ(a->checkState(), 0);
    EXPECT_EQ(tree.mBackupSet(), QSet<QString>{v("/Disk/AB/x")});
}

TEST_F(TreeTest, AddDeepPathWithOnlyTheRootMakesTheVolumeNodeAndKeepsThePathPending)
{
    tree.mRootItem()->setCheckBoxState(0);
    // The volume gets a node under the root while the full path waits. Volume and root both turn
    // mixed, because something below them is ticked.
    tree.addNodeWithPath(v("/Disk/a/b"), 1, true, "-", QString(), QString());
    TreeViewNode *disk = tree.nodeForPath(v("/Disk"));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->checkState(), -1);
    EXPECT_EQ(disk->parent(), tree.mRootItem());
    EXPECT_EQ(tree.mRootItem()->checkState(), -1);
    EXPECT_EQ(tree.mBackupSet(), QSet<QString>{v("/Disk/a/b")});
}

TEST_F(TreeTest, AddingAnExistingUntickedNodeTicksIt)
{
    TreeViewNode *a = chain("/Disk/A", 0);
    // The path already has a node, so that node goes from 0 to 1.
    tree.addNodeWithPath(a->fullPath(), 1, true, "-", QString(), QString());
    EXPECT_EQ(a->checkState(), 1);
}

TEST_F(TreeTest, AnUnmountedVolumeComesBackWithItsTicksFromTheHistory)
{
    struct Case
    {
        const char *name;
        QStringList ticked; // below the volume
        // The ticked paths expected in the history once the volume is gone.
        QSet<QString> history;
        int volumeStateAfterMount;
        QSet<QString> pendingAfterMount;
    };
    // A volume ticked as a whole comes back ticked with nothing waiting. With only x ticked, the
    // volume comes back mixed and x waits in the backup set, because adding the volume makes no
    // node for x.
    const QList<Case> cases = {
        {"the whole volume", {""}, {v("/Data")}, 1, {}},
        {"a folder on it", {"/x"}, {v("/Data/x")}, -1, {v("/Data/x")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a new root and two empty sets, so ticks left by the row before
        // cannot be counted.
        tree.clearAllNodes();
        tree.setRootNodeWithPath(mVolumes);
        tree.setBackupSet({});
        tree.setHistorySet({});
        // An empty entry stands for the volume itself; without it the volume is only mixed, for
        // the folder ticked below it.
        TreeViewNode *data = chain("/Data", c.ticked.contains("") ? 1 : -1);
        for (const QString &path : c.ticked) {
            if (!path.isEmpty())
                chain("/Data" + path, 1);
        }
        // A sibling whose name begins with the same letters stays untouched.
        TreeViewNode *data2 = chain("/Data2/y", 1);
        chain("/Data2", -1);
        (void)data;

        tree.deleteNodeFromTreeWithPath(v("/Data/"));
        EXPECT_EQ(tree.nodeForPath(v("/Data")), nullptr);
        EXPECT_EQ(tree.getHistorySet(), c.history);
        EXPECT_EQ(tree.nodeForPath(v("/Data2/y")), data2);
        // Data2 is the one volume left under the root.
        EXPECT_EQ(tree.mRootItem()->numberOfChildren(), 1);

        // The state passed is 0, yet the volume comes back ticked or mixed: what the history holds
        // decides.
        tree.addNodeWithPath(v("/Data"), 0, true, "-", QString(), QString());
        TreeViewNode *back = tree.nodeForPath(v("/Data"));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->checkState(), c.volumeStateAfterMount);
        EXPECT_EQ(tree.mBackupSet(), c.pendingAfterMount);
        // The history is used up by the return, so the same ticks cannot be applied a second time.
        EXPECT_TRUE(tree.getHistorySet().isEmpty());
    }
}

TEST_F(TreeTest, DeletingAnUntickedFolderKeepsItOutOfTheSelection)
{
    TreeViewNode *a = chain("/Disk/A", -1);
    chain("/Disk/A/keep", 1);
    chain("/Disk/A/drop", 0);
    // The folder was not ticked, so nothing of it goes to the history, and its ticked sibling
    // keeps the parent mixed.
    tree.deleteNodeFromTreeWithPath(v("/Disk/A/drop"));
    EXPECT_TRUE(tree.getHistorySet().isEmpty());
    EXPECT_EQ(a->checkState(), -1);
    EXPECT_EQ(tree.getMaskedBackupSet(), QSet<QString>{v("/Disk/A/keep")});
}

TEST_F(TreeTest, DeletingTheRootEmptiesTheTreeAndStopsTheListing)
{
    chain("/Disk/A", 1);
    tree.setBackupSet({v("/Disk/B")});
    tree.setHistorySet({v("/Old")});
    tree.deleteNodeFromTreeWithPath(mVolumes);
    EXPECT_EQ(tree.mRootItem(), nullptr);
    EXPECT_TRUE(rec.cancelled);
    // Both sets are emptied with the root, even of paths that had no node in the tree.
    EXPECT_TRUE(tree.mBackupSet().isEmpty());
    EXPECT_TRUE(tree.getHistorySet().isEmpty());
    EXPECT_EQ(tree.nodeForPath(v("/Disk/A")), nullptr);
    // Without a root nothing can be added.
    tree.addNodeWithPath(v("/Disk/A"), 1, true, "-", QString(), QString());
    EXPECT_EQ(tree.nodeForPath(v("/Disk/A")), nullptr);
}

TEST_F(TreeTest, RemoveAllUnticksEveryNodeAndSavesAnEmptySet)
{
    TreeViewNode *a = chain("/Disk/A", 1);
    TreeViewNode *b = chain("/Disk/B", -1);
    // The nodes stay in the tree and only lose their ticks, which is why a and b can still be read
    // afterwards.
    tree.removeAllNode();
    EXPECT_EQ(a->checkState(), 0);
    EXPECT_EQ(b->checkState(), 0);
    EXPECT_EQ(tree.mRootItem()->checkState(), 0);
    // Clearing has a save call of its own, apart from the one that a toggle uses.
    EXPECT_TRUE(rec.savedEmpty);
    EXPECT_TRUE(tree.getAllSelectedNode().isEmpty());
}

TEST_F(TreeTest, TheMaskedBackupSetStoresBootVolumePathsWithoutTheirPrefix)
{
    kwtest::TempDir drive;
    // Makes Data a mounted volume beside the boot volume, which the rows with a ticked root count
    // on.
    ASSERT_TRUE(KVVolumes::attachFolder("Data", drive.path()));
    struct Case
    {
        const char *name;
        QStringList ticked; // below the volumes folder; "" is the root itself
        QStringList pending;
        QSet<QString> expected;
    };
    // The boot volume's name is cut off, so "/Computer/Users/ann" is stored as "/Users/ann" and
    // the volume itself as "/". "/Computer 2/x" keeps its full path because the name must match as
    // a whole. A ticked root alone stands for the boot volume and Data, but with two waiting paths
    // only those two are stored. A path below one that is already stored is left out, while
    // "/Data/xy" beside "/Data/x" is kept.
    const QList<Case> cases = {
        {"nothing", {}, {}, {}},
        {"the boot volume", {"/Computer"}, {}, {"/"}},
        {"a folder of the boot volume", {"/Computer/Users/ann"}, {}, {"/Users/ann"}},
        {"another volume", {"/Data/x"}, {}, {v("/Data/x")}},
        {"a volume whose name begins like the boot volume", {"/Computer 2/x"}, {}, {v("/Computer 2/x")}},
        {"the root stands for every mounted volume", {""}, {}, {"/", v("/Data")}},
        {"pending paths are masked too", {"/Data/x"}, {"/Computer/etc/a"}, {v("/Data/x"), "/etc/a"}},
        {"the root leaves with more than one pending path",
         {""},
         {"/Computer/a", "/Data/b"},
         {"/a", v("/Data/b")}},
        {"the placeholder never counts", {"/Data/x", "Loading..."}, {}, {v("/Data/x")}},
        // A folder ticked, opened and listed anew leaves its ticked children
        // waiting: the folder stands for them.
        {"a path below a ticked folder is not stored again",
         {"/Data/x"},
         {"/Data/x/y", "/Data/x/y/z", "/Data/xy"},
         {v("/Data/x"), v("/Data/xy")}},
        {"nor below a ticked folder of the boot volume",
         {"/Computer/Users/ann"},
         {"/Computer/Users/ann/Documents", "/Computer/Users/annex"},
         {"/Users/ann", "/Users/annex"}},
        {"nor below a waiting folder", {}, {"/Data/x", "/Data/x/y"}, {v("/Data/x")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tree.clearAllNodes();
        tree.setRootNodeWithPath(mVolumes);
        // The placeholder is set again with the new root, since one row ticks it.
        tree.setDummyNodeWithMessage("Loading...");
        QSet<QString> pending;
        for (const QString &p : c.pending)
            pending.insert(v(p));
        tree.setBackupSet(pending);
        for (const QString &t : c.ticked) {
            // The root and the placeholder are ticked directly; any other entry is a path that
            // chain builds first.
            if (t.isEmpty())
                tree.mRootItem()->setCheckBoxState(1);
            else if (t == QLatin1String("Loading..."))
                tree.mDummyNode()->setCheckBoxState(1);
            else
                chain(t, 1);
        }
        // A drive's items are kept where they are on the drive.
        QSet<QString> expected;
        for (const QString &p : c.expected)
            expected.insert(KVVolumes::maskedPath(p));
        EXPECT_EQ(tree.getMaskedBackupSet(), expected);
    }
    // The drive was attached by this test and not by SetUp, so the test has to detach it as well.
    KVVolumes::detachDrive("Data");
}

TEST_F(TreeTest, SortOrderPutsNightlyFoldersFirstThenFoldersThenNames)
{
    TreeViewNode *r = tree.mRootItem();
    TreeViewNode *nightlyB = child(r, "BackUp_nightly_b", 0, false);
    TreeViewNode *nightlyA = child(r, "BackUp_nightly_a", 0, true);
    TreeViewNode *folder = child(r, "zeta", 0, true);
    TreeViewNode *fileLower = child(r, "alpha", 0, false);
    TreeViewNode *fileUpper = child(r, "Beta", 0, false);
    QList<TreeViewNode *> nodes = {fileUpper, folder, nightlyB, fileLower, nightlyA};
    // A negative result of compare means that the first node goes before the second.
    std::sort(nodes.begin(), nodes.end(), [](TreeViewNode *a, TreeViewNode *b) { return a->compare(b) < 0; });
    // The nightly names lead whether they are folders or files. The folder zeta then goes before
    // the files, and alpha before Beta shows that case is ignored, since a capital B sorts before
    // a small a by character code.
    EXPECT_EQ(nodes, (QList<TreeViewNode *>{nightlyA, nightlyB, folder, fileLower, fileUpper}));
    // A file reports -1 children, and asking it for one gives null.
    EXPECT_EQ(fileLower->numberOfChildren(), -1);
    EXPECT_EQ(fileLower->childAtIndex(0), nullptr);
}

} // namespace

// The restore tree shows what the catalogue keeps in the user's own date form,
// the same form the local tree shows, and a name with a line break on one line.
TEST_F(TreeTest, TheRemoteTreeShowsDatesInTheUsersFormAndEachNameOnOneLine)
{
    TreeViewNode *drive = chain("/Disk", 0);
    drive->setIsExpanded(true);
    struct Case
    {
        const char *stored;
        QDateTime at;
    };
    // An offset in the stored text is taken into account: 13:27:08 at -0130 is an hour and a half
    // behind UTC, so the moment is 14:57:08 UTC. The three forms without an offset are read as
    // local time.
    const Case cases[] = {
        {"2026-12-19 13:27:08 +0000", QDateTime(QDate(2026, 12, 19), QTime(13, 27, 8), QTimeZone::utc())},
        {"2026-12-19 13:27:08 -0130", QDateTime(QDate(2026, 12, 19), QTime(14, 57, 8), QTimeZone::utc())},
        {"12/19/2026 13:12:55", QDateTime(QDate(2026, 12, 19), QTime(13, 12, 55))},
        {"12-19-2026 09:02:03", QDateTime(QDate(2026, 12, 19), QTime(9, 2, 3))},
        {"2026/12/19 13:12:55", QDateTime(QDate(2026, 12, 19), QTime(13, 12, 55))},
    };
    QList<TreeViewNode *> files;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        files << child(drive, QString("f%1").arg(i), 0, false);
        files.last()->setModificationDate(cases[i].stored);
    }
    TreeViewNode *odd = child(drive, "two\nlines", 0, false);
    // The callback does nothing because the children were already put in place by hand.
    RemoteTreeModel model(&tree, [](TreeViewNode *) {});
    // The rows as a view asks for them, from the top down.
    QModelIndex driveRow;
    QList<QModelIndex> open{QModelIndex()};
    // Goes down level by level from the invisible top, opening only the root's row, and ends once
    // the row of the drive is found.
    while (!open.isEmpty() && !driveRow.isValid()) {
        const QModelIndex parent = open.takeFirst();
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex row = model.index(r, 0, parent);
            if (model.nodeForIndex(row) == drive)
                driveRow = row;
            else if (model.nodeForIndex(row) == tree.mRootItem())
                open << row;
        }
    }
    ASSERT_TRUE(driveRow.isValid());
    // The extra row is the file with the line break in its name.
    ASSERT_EQ(model.rowCount(driveRow), int(std::size(cases)) + 1);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const QModelIndex at = model.indexForNode(files[i], RemoteTreeModel::DateModified);
        ASSERT_TRUE(at.isValid()) << i;
        // The expected text is built in the local zone and locale, so the test holds wherever it
        // is run.
        EXPECT_EQ(at.data().toString(), QLocale().toString(cases[i].at.toLocalTime(), QLocale::ShortFormat))
            << cases[i].stored;
    }
    const QString name = model.indexForNode(odd, RemoteTreeModel::FileName).data().toString();
    EXPECT_FALSE(name.contains('\n'));
    // The line break is shown as two characters, a backslash and an n.
    EXPECT_EQ(name, "two\\nlines");
}
