/*
 * Checks the list of the backup set against a real tree controller and real files under the home
 * folder. Ticks made in the tree go to the backup set file, and the view reads that file back and
 * joins it with the separate size file to build its rows. Removal runs the other way, from the
 * rows to the tree's check states and the saved set. The two files on disk are the shared state,
 * so the tests write them first and then have the view read them again.
 */
#include "app/views/BackupsetViewController.h"
#include "app/views/FileSystemController.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/views/DraggableTableView.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"
#include "OneVolumeComputerTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <utime.h>

namespace {

class BackupsetViewControllerTest : public OneVolumeComputerTest
{
protected:
    void SetUp() override
    {
        OneVolumeComputerTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // about here before the tree is built on a half-made set-up.
        if (HasFatalFailure())
            return;
        mTreeHolder = std::make_unique<FileSystemController>();
        mTreeHolder->setMUserName("ann");
        mView.setFileSystemController(mTreeHolder.get());
    }

    // Ticks the full path's node, making the folders above it as the
    // listing would (each with other, unticked items beside it).
    TreeViewNode *tick(const QString &path, bool isDir)
    {
        // Walks down from the root one name at a time. The root's own path is cut off first: with
        // a root of /r, /r/ann/a.txt leaves ann and a.txt. Nodes that exist are reused, so paths
        // ticked one after another share their parent folders.
        TreeViewController *model = tree().mController();
        TreeViewNode *node = model->mRootItem();
        const QStringList parts = path.mid(node->fullPath().size()).split('/', Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size(); ++i) {
            const QString p = node->fullPath() + '/' + parts[i];
            TreeViewNode *next = model->nodeForPath(p);
            if (!next) {
                // Every name before the last must be a folder; only the last one follows isDir.
                const bool dir = i + 1 < parts.size() || isDir;
                next = TreeViewNode::initWithPath(p, node, 0, dir, "-", QString(), QString(), model->mMapTable());
                node->children();
                node->appendChild(next);
                // An unticked neighbour keeps the folders above partly ticked.
                node->appendChild(TreeViewNode::initWithPath(p + ".other", node, 0, false, "-", QString(), QString(),
                                                             model->mMapTable()));
            }
            node = next;
        }
        // This is a toggle, not a set, so a test passes each path once.
        model->toggleCheckboxStateforNode(node);
        return node;
    }
    FileSystemController &tree() const { return *mTreeHolder; }
    QString home(const QString &relative) const { return QDir::homePath() + relative; }
    // The tree is addressed by this form of a path, while the saved set is expected in the plain
    // form that home() gives.
    QString boot(const QString &path) const { return KVVolumes::fullPath(path); }
    QStringList stored() const
    {
        QStringList list = KVPlist::read(tree().backupSetFilePath()).toStringList();
        // Sorted so that comparisons do not hang on the order of saving. Capitals sort before
        // small letters, which puts /Pictures ahead of /notes.txt.
        list.sort();
        return list;
    }

    // Declared before the view, and so destroyed after it: the view holds a plain pointer to this
    // controller.
    std::unique_ptr<FileSystemController> mTreeHolder;
    BackupsetViewController mView;
};

} // namespace

TEST_F(BackupsetViewControllerTest, ListsTheSavedSetFoldersFirstWithSizesAndDropsStaleSizes)
{
    ASSERT_TRUE(QDir().mkpath(home("/Documents")));
    ASSERT_TRUE(kwtest::writeFile(home("/notes.txt"), "hello"));
    ASSERT_TRUE(kwtest::writeFile(home("/Pictures/beach.jpg"), "jpeg"));
    tick(boot(home("/notes.txt")), false);
    tick(boot(home("/Documents")), true);
    tick(boot(home("/Pictures/beach.jpg")), false);
    tree().saveDataToDisk();
    ASSERT_EQ(stored(), QStringList({home("/Documents"), home("/Pictures/beach.jpg"), home("/notes.txt")}));
    // Three entries belong to ticked items and gone.txt to none. The folder's size is text rather
    // than a number, and must reach the list unchanged.
    ASSERT_TRUE(KVPlist::write(tree().sizeFilePath(), QVariantMap{{home("/Documents"), "--"},
                                                                 {home("/notes.txt"), 5},
                                                                 {home("/Pictures/beach.jpg"), 4},
                                                                 {home("/gone.txt"), 9}}));
    mView.readBackupSetFromFile();
    const auto &rows = mView.backupSet();
    ASSERT_EQ(rows.size(), 3u);
    // Row 0 has to be the only folder, whatever order the file holds.
    EXPECT_EQ(mView.objectValue("Filename", 0), home("/Documents"));
    EXPECT_EQ(mView.objectValue("size", 0), "--");
    EXPECT_EQ(mView.objectValue("size", 1).isEmpty(), false);
    EXPECT_FALSE(mView.objectValue("mod", 1).isEmpty());
    // Reading the set also rewrites the size file, which is how the entry without a ticked item
    // disappears.
    EXPECT_FALSE(KVPlist::read(tree().sizeFilePath()).toMap().contains(home("/gone.txt")));
    EXPECT_FALSE(mView.mDefaultLabel->isVisible());

    mView.resize(560, 300);
    mView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mView));
    EXPECT_FALSE(kwtest::saveScreenshot(&mView, "BackupSetTab").isEmpty());
}

TEST_F(BackupsetViewControllerTest, RemovingRowsUnticksThemInTheTreeAndTheSavedSet)
{
    ASSERT_TRUE(kwtest::writeFile(home("/a.txt"), "a"));
    ASSERT_TRUE(kwtest::writeFile(home("/b.txt"), "b"));
    ASSERT_TRUE(kwtest::writeFile(home("/c.txt"), "c"));
    // The nodes of a and b are kept, as their check states show whether a removal in the list
    // reached the tree.
    TreeViewNode *a = tick(boot(home("/a.txt")), false);
    TreeViewNode *b = tick(boot(home("/b.txt")), false);
    tick(boot(home("/c.txt")), false);
    tree().saveDataToDisk();
    ASSERT_TRUE(KVPlist::write(tree().sizeFilePath(),
                               QVariantMap{{home("/a.txt"), 1}, {home("/b.txt"), 1}, {home("/c.txt"), 1}}));
    mView.readBackupSetFromFile();
    ASSERT_EQ(mView.backupSet().size(), 3u);

    // Delete on the selection: rows 0 and 2 (a and c) leave the set; b stays.
    mView.show();
    mView.mBackupsetTableView->selectRow(0);
    // Select without Clear adds row 2 to the selection that selectRow(0) made; otherwise only c
    // would be deleted.
    mView.mBackupsetTableView->selectionModel()->select(mView.mBackupsetTableView->model()->index(2, 0),
                                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    mView.mBackupsetTableView->setFocus();
    QTest::keyClick(mView.mBackupsetTableView, Qt::Key_Delete);
    EXPECT_EQ(a->checkState(), 0);
    EXPECT_EQ(b->checkState(), 1);
    // The test makes no save of its own after the key press, so the removal itself must have
    // written the set.
    EXPECT_EQ(stored(), QStringList({home("/b.txt")}));
    mView.readBackupSetFromFile();
    ASSERT_EQ(mView.backupSet().size(), 1u);
    EXPECT_EQ(mView.objectValue("Filename", 0), home("/b.txt"));

    // Remove All empties the set; the empty list says what to do.
    QTest::mouseClick(mView.mRemoveAllButton, Qt::LeftButton);
    EXPECT_EQ(b->checkState(), 0);
    mView.readBackupSetFromFile();
    EXPECT_TRUE(mView.backupSet().empty());
    EXPECT_TRUE(KVPlist::read(tree().sizeFilePath()).toMap().isEmpty());
    // A child widget counts as visible only while its window is shown, which is why the view was
    // shown earlier in this test.
    EXPECT_TRUE(mView.mDefaultLabel->isVisible());
}

TEST_F(BackupsetViewControllerTest, TheTimerRebuildsOnlyWhileSizesAreBeingWritten)
{
    ASSERT_TRUE(kwtest::writeFile(home("/a.txt"), "a"));
    tick(boot(home("/a.txt")), false);
    tree().saveDataToDisk();
    ASSERT_TRUE(KVPlist::write(tree().sizeFilePath(), QVariantMap{{home("/a.txt"), "--"}}));
    // A size file untouched for a minute: the timer leaves the list alone.
    const QByteArray sizeFile = QFile::encodeName(tree().sizeFilePath());
    // Access and modification time both go back 60 seconds, since the age of the file decides
    // whether the list is rebuilt.
    struct utimbuf old = {time(nullptr) - 60, time(nullptr) - 60};
    ASSERT_EQ(utime(sizeFile.constData(), &old), 0);
    mView.UpdateBackupSetSize(true);
    // Nothing has read the set into this view yet, so an empty list proves that the call skipped
    // the rebuild, though one item is saved.
    EXPECT_TRUE(mView.backupSet().empty());
    // Rewritten just now: it rebuilds.
    ASSERT_TRUE(KVPlist::write(tree().sizeFilePath(), QVariantMap{{home("/a.txt"), 1}}));
    mView.UpdateBackupSetSize(true);
    // The fresh write renewed the modification time, and the same call now yields the one saved
    // row.
    EXPECT_EQ(mView.backupSet().size(), 1u);
    mView.startBackupSetTimer();
    EXPECT_TRUE(mView.isTimerRunning());
    mView.stopTimer();
    EXPECT_FALSE(mView.isTimerRunning());
}

TEST_F(BackupsetViewControllerTest, ADamagedSetFileIsNamedInTheListAndKeptUntilTheUserTicks)
{
    const QString path = tree().backupSetFilePath();
    ASSERT_FALSE(path.isEmpty());
    // The XML stops in the middle of a string, so no part of the set can be taken from it.
    const QByteArray garbled("<?xml version=\"1.0\"?><plist><array><string>/home/ann/Docu");
    ASSERT_TRUE(kwtest::writeFile(path, garbled));
    mView.show();

    // The list says what is wrong, where the user looks for the set, in
    // place of the empty set's hint.
    mView.readBackupSetFromFile();
    QLabel *problem = mView.findChild<QLabel *>("backupSetProblemLabel");
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().startsWith("The backup set " + path + " cannot be read")) << problem->text().toStdString();
    EXPECT_FALSE(mView.mDefaultLabel->isVisible());
    EXPECT_TRUE(mView.backupSet().empty());
    mView.resize(520, 360);
    EXPECT_FALSE(kwtest::saveScreenshot(&mView, "backupset-damaged-file").isEmpty());

    // Reading the tree, rebuilding it and saving it leave the file as it is.
    EXPECT_FALSE(tree().loadDataFromDisk());
    tree().reload();
    tree().saveDataToDisk();
    mView.readBackupSetFromFile();
    EXPECT_EQ(kwtest::readFile(path), garbled);
    EXPECT_TRUE(problem->isVisible());

    // The user's tick makes a new set, and the notice goes.
    ASSERT_TRUE(QDir().mkpath(home("/Documents")));
    tick(boot(home("/Documents")), true);
    // The tick alone writes the file, without saveDataToDisk(), and the new set holds just the
    // ticked folder, with nothing carried over from the damaged text.
    EXPECT_EQ(stored(), QStringList({home("/Documents")}));
    // The notice is judged again on reading, so the view has to read the new file before the label
    // can go.
    mView.readBackupSetFromFile();
    EXPECT_FALSE(problem->isVisible());
}
