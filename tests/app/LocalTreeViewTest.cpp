#include "app/views/FileSystemController.h"
#include "app/views/FileSystemView.h"
#include "app/views/LocalTreeModel.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// A home below the build tree: homes under /tmp would lie in a folder that
// the tree never lists.
QString homeTemplate()
{
    const QString parent = QStringLiteral(KW_BUILD_DIR) + "/local-tree-homes";
    QDir().mkpath(parent);
    return parent + "/home-XXXXXX";
}

bool makeFile(const QString &path, const QByteArray &data = "x")
{
    return kwtest::writeFile(path, data);
}

// One controller with its widget, as the backup tab shows it.
struct Window
{
    Window()
    {
        fsc = std::make_unique<FileSystemController>();
        fsc->setMUserName(QStringLiteral("ann"));
        tester = std::make_unique<QAbstractItemModelTester>(fsc->outlineModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        view = std::make_unique<FileSystemView>(fsc.get());
        view->resize(720, 460);
        view->show();
    }
    ~Window()
    {
        view.reset();
        tester.reset();
        fsc.reset();
    }
    QTreeView *tree() const { return view->outlineView(); }
    LocalTreeModel *model() const { return fsc->outlineModel(); }
    TreeViewNode *node(const QString &path) const { return fsc->mController()->nodeForPath(path); }
    QModelIndex index(const QString &path) const { return fsc->indexForNode(node(path)); }
    // The listings started so far are back and applied.
    bool settled(int timeoutMs = 10000) const
    {
        return kwtest::waitUntil([this] { return fsc->isThreadRunning() == 0; }, timeoutMs);
    }
    bool listed(const QString &path) const
    {
        return kwtest::waitUntil(
            [this, path] {
                TreeViewNode *n = node(path);
                return n && n->isExpanded() && fsc->isThreadRunning() == 0
                       && !n->loadedChildren().contains(fsc->mController()->mDummyNode());
            },
            10000);
    }
    QStringList names(const QModelIndex &parent) const
    {
        QStringList list;
        for (int r = 0; r < model()->rowCount(parent); ++r)
            list.append(model()->index(r, 0, parent).data().toString());
        return list;
    }
    Qt::CheckState state(const QString &path) const
    {
        return static_cast<Qt::CheckState>(index(path).data(Qt::CheckStateRole).toInt());
    }
    // Opens a row with a double click on its name, and waits for its listing.
    bool open(const QString &path) const
    {
        const QModelIndex at = index(path);
        if (!at.isValid())
            return false;
        tree()->scrollTo(at);
        const QRect rect = tree()->visualRect(at);
        // The press of a double click comes with the click before it.
        const QPoint on(rect.x() + 60, rect.center().y());
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, on);
        QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, on);
        if (!tree()->isExpanded(at))
            return false;
        return listed(path);
    }
    // Clicks the row's check box.
    void tick(const QString &path) const
    {
        const QModelIndex at = index(path);
        tree()->scrollTo(at);
        const QRect rect = tree()->visualRect(at);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                          QPoint(rect.x() + ImageAndTextAndCheckBoxInset, rect.center().y()));
    }
    static constexpr int ImageAndTextAndCheckBoxInset = 5 + 8;

    std::unique_ptr<FileSystemController> fsc;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::unique_ptr<FileSystemView> view;
};

class LocalTreeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::reset();
        mVolumes = mHome.path() + "/Volumes";
        const QString folder = mVolumes;
        KVVolumes::setSettingsSource([folder] { return KVVolumes::Settings{folder, QStringLiteral("Computer")}; });
        mTable = mHome.path() + "/.mountinfo";
        ASSERT_TRUE(kwtest::writeFile(mTable, "22 1 259:2 / / rw - ext4 /dev/sda1 rw\n"));
        KVVolumes::setMountTablePath(mTable);
        ASSERT_TRUE(KVVolumes::refresh());
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        for (const QString &excluded : SVUtility::defaultExclusionPaths()) {
            if (QDir::homePath() == excluded || QDir::homePath().startsWith(excluded + '/'))
                GTEST_SKIP() << "the build tree lies in " << excluded.toStdString() << ", which the tree never lists";
        }
        for (const char *name : {"Desktop", "Documents/sub", "Music", "Pictures", "projects", "bin"})
            ASSERT_TRUE(QDir(home()).mkpath(name));
        for (const char *name : {"Documents/a.txt", "Documents/b.txt", "Documents/sub/c.txt", "projects/x.txt",
                                 "notes.txt", ".hidden"})
            ASSERT_TRUE(makeFile(home() + '/' + name));
    }
    void TearDown() override
    {
        KVTiming::clear();
        KVVolumes::setMountTablePath(QString());
        KVVolumes::setSettingsSource({});
    }

    static QString home() { return QDir::homePath(); }
    // The tree's path of a path on the boot volume.
    static QString t(const QString &path) { return KVVolumes::fullPath(path); }
    static QString h(const QString &relative) { return t(home() + relative); }
    QString setFile() const { return KVSupportFileManager::kvFileManager()->pathForApplicationFile(10); }
    QStringList savedSet() const
    {
        QStringList list = KVPlist::read(setFile()).toStringList();
        list.sort();
        return list;
    }

    kwtest::TempHome mHome{homeTemplate()};
    QString mVolumes;
    QString mTable;
};

TEST_F(LocalTreeViewTest, TicksMadeByClickingTheTreeAreSavedAndComeBackAfterARestart)
{
    {
        Window w;
        // The chain down to the home folder puts the standard folders on top.
        ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).size() >= 5 && w.names({}).first() == "Desktop"; }));
        EXPECT_EQ(w.names({}).mid(0, 5), (QStringList{"Desktop", "Documents", "Music", "Pictures", "Computer"}));

        // Down from the volume to the home folder, row by row.
        QString path = KVVolumes::bootVolumePath();
        ASSERT_TRUE(w.open(path));
        for (const QString &part : home().split('/', Qt::SkipEmptyParts)) {
            path += '/' + part;
            ASSERT_TRUE(w.open(path)) << path.toStdString();
        }
        // The standard folders, hidden files and the volumes folder stay out
        // of the home folder's rows; a folder named like a system folder stays.
        EXPECT_EQ(w.names(w.index(h(""))), (QStringList{"bin", "projects", "notes.txt"}));

        w.tick(h("/Documents"));
        EXPECT_EQ(w.state(h("/Documents")), Qt::Checked);
        EXPECT_EQ(savedSet(), QStringList{home() + "/Documents"});

        ASSERT_TRUE(w.open(h("/Documents")));
        EXPECT_EQ(w.names(w.index(h("/Documents"))), (QStringList{"sub", "a.txt", "b.txt"}));
        EXPECT_EQ(w.state(h("/Documents/a.txt")), Qt::Checked);
        w.tick(h("/Documents/a.txt"));
        EXPECT_EQ(w.state(h("/Documents/a.txt")), Qt::Unchecked);
        EXPECT_EQ(w.state(h("/Documents")), Qt::PartiallyChecked);
        EXPECT_EQ(savedSet(), (QStringList{home() + "/Documents/b.txt", home() + "/Documents/sub"}));
    }

    Window w;
    ASSERT_TRUE(w.fsc->loadDataFromDisk());
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).size() >= 5 && w.names({}).first() == "Desktop"; }));
    EXPECT_EQ(w.state(h("/Documents")), Qt::PartiallyChecked);
    ASSERT_TRUE(w.open(h("/Documents")));
    EXPECT_EQ(w.state(h("/Documents/a.txt")), Qt::Unchecked);
    EXPECT_EQ(w.state(h("/Documents/b.txt")), Qt::Checked);
    EXPECT_EQ(w.state(h("/Documents/sub")), Qt::Checked);
    EXPECT_EQ(savedSet(), (QStringList{home() + "/Documents/b.txt", home() + "/Documents/sub"}));

    QString path = KVVolumes::bootVolumePath();
    ASSERT_TRUE(w.open(path));
    for (const QString &part : home().split('/', Qt::SkipEmptyParts)) {
        path += '/' + part;
        ASSERT_TRUE(w.open(path));
    }
    w.tree()->setCurrentIndex(w.index(h("/Documents/b.txt")));
    w.tree()->scrollTo(w.index(h("")), QAbstractItemView::PositionAtTop);
    w.tree()->scrollToTop();
    EXPECT_FALSE(kwtest::saveScreenshot(w.view.get(), "LocalTree").isEmpty());
}

} // namespace
