#include "app/views/FileSystemController.h"
#include "app/views/FileSystemView.h"
#include "app/views/LocalFolderListing.h"
#include "app/views/LocalTreeModel.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include "KWListedRoot.h"
#include "KWTestSupport.h"
#include "OneVolumeComputerTest.h"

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
#include <QMimeData>
#include <QUrl>
#include <QPainter>
#include <QSignalSpy>
#include "KWTempDir.h"
#include <QTest>
#include <QTreeView>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// A home below the build tree: homes under /tmp would lie in a folder that
// the tree never lists.
QString homeTemplate()
{
    return kwtest::listedRoot(QStringLiteral("local-tree-homes")) + "/home-XXXXXX";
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
        // The session bus is shared with the other tests: this controller
        // hears none of their notifications.
        QObject::disconnect(KVDistributedNotificationCenter::defaultCenter(), nullptr, fsc.get(), nullptr);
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
    // Opens the rows from the boot volume down to the home folder.
    bool openHome() const
    {
        QString path = KVVolumes::bootVolumePath();
        if (!open(path))
            return false;
        for (const QString &part : QDir::homePath().split('/', Qt::SkipEmptyParts)) {
            path += '/' + part;
            if (!open(path))
                return false;
        }
        return true;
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

class LocalTreeViewTest : public OneVolumeComputerTest
{
protected:
    LocalTreeViewTest() : OneVolumeComputerTest(homeTemplate(), QStringLiteral(".mountinfo")) {}

    void SetUp() override
    {
        OneVolumeComputerTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const QString &excluded : SVUtility::defaultExclusionPaths()) {
            if (QDir::homePath() == excluded || QDir::homePath().startsWith(excluded + '/'))
                GTEST_SKIP() << "the build tree lies in " << excluded.toStdString() << ", which the tree never lists";
        }
        for (const char *name : {"Desktop", "Documents/sub", "Music", "Pictures", "projects", "bin"})
            ASSERT_TRUE(QDir(home()).mkpath(name));
        for (const char *name : {"Documents/a.txt", "Documents/b.txt", "Documents/sub/c.txt", "projects/x.txt",
                                 "projects/y.txt", "notes.txt", ".hidden"})
            ASSERT_TRUE(makeFile(home() + '/' + name));
    }
    void TearDown() override
    {
        KVTiming::clear();
        OneVolumeComputerTest::TearDown();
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

};

TEST_F(LocalTreeViewTest, TicksMadeByClickingTheTreeAreSavedAndComeBackAfterARestart)
{
    {
        Window w;
        // The chain down to the home folder puts the standard folders on top.
        ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).size() >= 5 && w.names({}).first() == "Desktop"; }));
        EXPECT_EQ(w.names({}).mid(0, 5), (QStringList{"Desktop", "Music", "Documents", "Pictures", "Computer"}));

        // Down from the volume to the home folder, row by row.
        ASSERT_TRUE(w.openHome());
        // The standard folders, hidden files and the volumes folder stay out
        // of the home folder's rows; a folder named like a system folder stays.
        EXPECT_EQ(w.names(w.index(h(""))), (QStringList{"bin", "projects", "notes.txt"}));
        // The system's own folders stay out of the volume's rows.
        const QStringList top = w.names(w.index(KVVolumes::bootVolumePath()));
        for (const char *system : {"proc", "sys", "dev", "usr", "tmp"})
            EXPECT_FALSE(top.contains(system)) << system;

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

        // A double click on an open row closes it and what is open below it.
        const QModelIndex boot = w.index(KVVolumes::bootVolumePath());
        w.tree()->scrollTo(boot);
        const QPoint on(w.tree()->visualRect(boot).x() + 60, w.tree()->visualRect(boot).center().y());
        QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, on);
        QTest::mouseDClick(w.tree()->viewport(), Qt::LeftButton, {}, on);
        EXPECT_FALSE(w.tree()->isExpanded(boot));
        EXPECT_FALSE(w.tree()->isExpanded(w.index(h(""))));
        EXPECT_TRUE(w.tree()->isExpanded(w.index(h("/Documents"))));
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

    ASSERT_TRUE(w.openHome());
    w.tree()->setCurrentIndex(w.index(h("/Documents/b.txt")));
    // Tall enough for every open row, from the standard folders on top down
    // to the home folder's own rows.
    int rows = 0;
    for (QModelIndex at = w.model()->index(0, 0); at.isValid(); at = w.tree()->indexBelow(at))
        ++rows;
    const int rowHeight = w.tree()->visualRect(w.model()->index(0, 0)).height();
    w.view->resize(720, std::min(2400, w.view->height() - w.tree()->viewport()->height() + rows * rowHeight + 4));
    w.tree()->scrollToTop();
    EXPECT_FALSE(kwtest::saveScreenshot(w.view.get(), "LocalTree").isEmpty());
}


TEST_F(LocalTreeViewTest, UnmountingADriveWhileOneOfItsFoldersIsListedDropsTheListingAndKeepsItsTicks)
{
    kwtest::TempDir drive;
    ASSERT_TRUE(QDir(drive.path()).mkpath("x/y"));
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(makeFile(drive.path() + QStringLiteral("/x/y/f%1").arg(i)));
    ASSERT_TRUE(makeFile(drive.path() + "/x/kept.txt"));
    ASSERT_TRUE(KVVolumes::attachFolder("Data", drive.path()));
    const QString data = KVVolumes::pathForDrive("Data");

    Window w;
    w.fsc->monitorVolumes();
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).contains("Data"); }));
    EXPECT_GE(w.view->volumesPopUpButton()->findText("Data"), 0);
    ASSERT_TRUE(w.open(data));
    ASSERT_TRUE(w.open(data + "/x"));
    w.tick(data + "/x/kept.txt");
    EXPECT_EQ(w.state(data + "/x"), Qt::PartiallyChecked);
    // Kept where the file is on the drive.
    EXPECT_EQ(savedSet(), QStringList{drive.path() + "/x/kept.txt"});

    // y is being listed when the drive goes.
    w.tree()->expand(w.index(data + "/x/y"));
    ASSERT_EQ(w.fsc->isThreadRunning(), 1);
    ASSERT_TRUE(KVVolumes::detachDrive("Data"));
    w.fsc->volumesChanged(data, false);
    EXPECT_EQ(w.node(data), nullptr);
    EXPECT_FALSE(w.names({}).contains("Data"));
    EXPECT_LT(w.view->volumesPopUpButton()->findText("Data"), 0);
    ASSERT_TRUE(w.settled());
    EXPECT_EQ(w.node(data + "/x/y/f0"), nullptr);
    EXPECT_FALSE(savedSet().contains(drive.path() + "/x/kept.txt"));
    EXPECT_TRUE(w.fsc->mController()->getHistorySet().contains(data + "/x/kept.txt"));

    // Mounted again, the drive comes back with its tick.
    ASSERT_TRUE(KVVolumes::attachFolder("Data", drive.path()));
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).contains("Data"); }));
    EXPECT_GE(w.view->volumesPopUpButton()->findText("Data"), 0);
    EXPECT_EQ(w.state(data), Qt::PartiallyChecked);
    ASSERT_TRUE(w.open(data));
    ASSERT_TRUE(w.open(data + "/x"));
    EXPECT_EQ(w.state(data + "/x/kept.txt"), Qt::Checked);
    EXPECT_EQ(savedSet(), QStringList{drive.path() + "/x/kept.txt"});
    KVVolumes::detachDrive("Data");
}

TEST_F(LocalTreeViewTest, ARefreshDuringAListingShowsTheFolderOnceAndKeepsItsTicksAndTheOpenRows)
{
    Window w;
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop"; }));
    ASSERT_TRUE(w.openHome());
    ASSERT_TRUE(w.open(h("/projects")));
    w.tick(h("/projects/x.txt"));
    w.tree()->setCurrentIndex(w.index(h("/notes.txt")));

    QSignalSpy resets(w.model(), &QAbstractItemModel::modelAboutToBeReset);
    ASSERT_TRUE(makeFile(home() + "/projects/new.txt"));
    // Two refreshes one after the other: the first listing comes back stale.
    std::unique_ptr<QMenu> menu(w.fsc->menuForNode(w.node(h("/projects")), w.tree()));
    QAction *refresh = menu->findChild<QAction *>("refreshMenuItem");
    ASSERT_NE(refresh, nullptr);
    refresh->trigger();
    refresh->trigger();
    EXPECT_EQ(w.fsc->isThreadRunning(), 2);
    ASSERT_TRUE(w.listed(h("/projects")));
    EXPECT_EQ(w.names(w.index(h("/projects"))), (QStringList{"new.txt", "x.txt", "y.txt"}));
    EXPECT_EQ(w.state(h("/projects/x.txt")), Qt::Checked);
    EXPECT_EQ(w.state(h("/projects/new.txt")), Qt::Unchecked);
    EXPECT_EQ(w.state(h("/projects")), Qt::PartiallyChecked);
    // Rows were changed in place: what was open and chosen stays so.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(w.tree()->isExpanded(w.index(h("/projects"))));
    EXPECT_TRUE(w.tree()->isExpanded(w.index(h(""))));
    EXPECT_EQ(w.fsc->nodeForIndex(w.tree()->currentIndex()), w.node(h("/notes.txt")));

    // Refreshing the home folder while a folder is listed rebuilds the whole
    // tree from the saved set; the listing that was running is dropped.
    w.tree()->expand(w.index(h("/bin")));
    ASSERT_EQ(w.fsc->isThreadRunning(), 1);
    w.fsc->refreshNode(w.node(h("")));
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop" && w.fsc->isThreadRunning() == 0; }));
    EXPECT_EQ(savedSet(), QStringList{home() + "/projects/x.txt"});
    ASSERT_TRUE(w.openHome());
    EXPECT_EQ(w.state(h("/projects")), Qt::PartiallyChecked);
    ASSERT_TRUE(w.open(h("/projects")));
    EXPECT_EQ(w.state(h("/projects/x.txt")), Qt::Checked);

    // A disconnect while a folder is listed: the listing is dropped, the
    // folder keeps its placeholder and the count of listings returns to 0.
    w.tree()->expand(w.index(h("/bin")));
    ASSERT_EQ(w.fsc->isThreadRunning(), 1);
    w.fsc->setmCancelOperation(true);
    ASSERT_TRUE(w.settled());
    EXPECT_EQ(w.names(w.index(h("/bin"))), QStringList{"Loading..."});
}

TEST_F(LocalTreeViewTest, AReloadRebuildsTheTreeWithTheSavedTicks)
{
    Window w;
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop"; }));
    ASSERT_TRUE(w.openHome());
    ASSERT_TRUE(w.open(h("/projects")));
    w.tick(h("/projects/x.txt"));
    w.tick(h("/Music"));
    // Collapsed and so never shown again before the reload: only the saved
    // set brings it back.
    w.tree()->collapse(w.index(h("/projects")));
    const QStringList before = savedSet();
    ASSERT_EQ(before, (QStringList{home() + "/Music", home() + "/projects/x.txt"}));

    ASSERT_TRUE(w.settled());
    w.fsc->reload();
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop" && w.fsc->isThreadRunning() == 0; }));
    EXPECT_EQ(savedSet(), before);
    EXPECT_EQ(w.state(h("/Music")), Qt::Checked);
    ASSERT_TRUE(w.openHome());
    ASSERT_TRUE(w.open(h("/projects")));
    EXPECT_EQ(w.state(h("/projects/x.txt")), Qt::Checked);
}

TEST_F(LocalTreeViewTest, TheFirstLoginTicksTheStandardFolders)
{
    KVTiming::set("DefaultBackupSetDelay", 0.01);
    Window w;
    // Asked before the chain reached the home folder: the ticks wait for it.
    w.fsc->setDefaultBackupSetCheckStateToOne();
    ASSERT_TRUE(kwtest::waitUntil([&] { return savedSet().size() == 4; }));
    EXPECT_EQ(savedSet(), (QStringList{home() + "/Desktop", home() + "/Documents", home() + "/Music",
                                       home() + "/Pictures"}));
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop" && w.fsc->isThreadRunning() == 0; }));
    for (const char *name : {"/Desktop", "/Documents", "/Music", "/Pictures"})
        EXPECT_EQ(w.state(h(name)), Qt::Checked) << name;
    EXPECT_EQ(w.state(KVVolumes::bootVolumePath()), Qt::PartiallyChecked);
}

TEST_F(LocalTreeViewTest, LinksOddNamesHiddenFilesAndVanishedFoldersAreShownForWhatTheyAre)
{
    ASSERT_TRUE(QFile::link(home() + "/projects", home() + "/shortcut"));
    // A name that is not text, and a real name that reads like its escaped form.
    const QByteArray odd = QFile::encodeName(home()) + "/odd\xff";
    const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(makeFile(home() + "/odd\\xFF"));
    ASSERT_TRUE(QDir(home()).mkpath("going/away"));
    // Hidden entries are listed when the monitor's preference says so.
    const QString preferences = SVLocalizedString("MonitorPreferencesFilePath").replace("~", home());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(preferences).absolutePath()));
    ASSERT_TRUE(KVPlist::write(preferences, QVariantMap{{"ShowHiddenFilesKey ", true}}));
    const QString trace = KVSupportFileManager::standardizedPath(SVLocalizedString("InteractiveTraceFilePath"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(trace).absolutePath()));

    Window w;
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop"; }));
    ASSERT_TRUE(w.openHome());
    const QStringList names = w.names(w.index(h("")));
    EXPECT_TRUE(names.contains(".hidden"));
    EXPECT_TRUE(names.contains(".config"));
    // The volumes folder itself is never listed.
    EXPECT_FALSE(names.contains("Volumes"));

    // A link is a link: shown as such, never opened.
    const QModelIndex link = w.index(h("/shortcut"));
    ASSERT_TRUE(link.isValid());
    EXPECT_FALSE(w.model()->hasChildren(link));
    EXPECT_EQ(link.data(Qt::ToolTipRole).toString(), "Link to " + home() + "/projects");
    EXPECT_TRUE(link.data(Qt::FontRole).value<QFont>().italic());

    // A name that is not text is shown escaped, cannot be ticked or excluded
    // on its own, and the listing reports it; the real name that reads alike
    // is a row of its own.
    const QString oddPath = h("/odd" + QString(QChar(char16_t(0xDCFF))));
    const QModelIndex escaped = w.index(oddPath);
    ASSERT_TRUE(escaped.isValid()) << names.join(" | ").toStdString();
    EXPECT_EQ(escaped.data().toString(), "odd\\xFF");
    EXPECT_FALSE(w.model()->flags(escaped) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(escaped.data(Qt::CheckStateRole).isValid());
    std::unique_ptr<QMenu> menu(w.fsc->menuForNode(w.node(oddPath), w.tree()));
    EXPECT_FALSE(menu->findChild<QAction *>("excludeMenuItem")->isEnabled());
    EXPECT_TRUE(kwtest::readFile(trace).contains("is not valid text; it is shown as odd\\xFF"))
        << kwtest::readFile(trace).toStdString();
    w.tick(h("/odd\\xFF"));
    EXPECT_EQ(savedSet(), QStringList{home() + "/odd\\xFF"});
    w.tick(h("/Documents"));
    w.tick(h(""));
    EXPECT_EQ(w.state(h("")), Qt::Checked);
    EXPECT_EQ(w.node(oddPath)->checkState(), 0);

    // A folder that went away before its listing ends it; nothing else moves.
    ASSERT_TRUE(QDir(home() + "/going").removeRecursively());
    w.tree()->expand(w.index(h("/going")));
    ASSERT_TRUE(w.settled());
    EXPECT_EQ(w.names(w.index(h("/going"))), QStringList{"Loading..."});
    EXPECT_EQ(w.state(h("")), Qt::Checked);
    ::unlink(odd.constData());
}

// While it lives, the superuser's threads made from this one read only what
// the permissions let them (the capabilities that override them are off).
class PermissionsApply
{
public:
    PermissionsApply()
    {
        if (::geteuid() != 0) {
            mOk = true;
            return;
        }
        if (::syscall(SYS_capget, &mHeader, mData) != 0)
            return;
        mSaved = mData[0].effective;
        mData[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        mOk = ::syscall(SYS_capset, &mHeader, mData) == 0;
        mChanged = mOk;
    }
    ~PermissionsApply()
    {
        if (mChanged) {
            mData[0].effective = mSaved;
            ::syscall(SYS_capset, &mHeader, mData);
        }
    }
    bool ok() const { return mOk; }

private:
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mData[2]{};
    quint32 mSaved = 0;
    bool mOk = false;
    bool mChanged = false;
};

TEST_F(LocalTreeViewTest, AFolderThatCannotBeReadIsShownSoAndNeverTickedWithItsParent)
{
    ASSERT_TRUE(QDir(home()).mkpath("locked"));
    ASSERT_TRUE(makeFile(home() + "/locked/inside.txt"));
    ASSERT_TRUE(QFile::setPermissions(home() + "/locked", QFileDevice::WriteOwner));
    PermissionsApply permissions;
    if (!permissions.ok())
        GTEST_SKIP() << "the superuser's capabilities cannot be narrowed here";
    Window w;
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop"; }));
    ASSERT_TRUE(w.openHome());
    const QModelIndex locked = w.index(h("/locked"));
    ASSERT_TRUE(locked.isValid());
    EXPECT_FALSE(w.model()->hasChildren(locked));
    EXPECT_FALSE(w.model()->flags(locked) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(locked.data(Qt::ToolTipRole).toString(), "This folder cannot be read");
    // Ticking the folder above passes it by, and so does the walk up when a
    // sibling is unticked: it never becomes a ticked item of its own.
    w.tick(h(""));
    EXPECT_EQ(w.state(h("")), Qt::Checked);
    EXPECT_EQ(w.node(h("/locked"))->checkState(), 0);
    w.tick(h("/notes.txt"));
    EXPECT_EQ(w.state(h("")), Qt::PartiallyChecked);
    EXPECT_EQ(w.node(h("/locked"))->checkState(), 0);
    EXPECT_FALSE(savedSet().contains(home() + "/locked"));
    EXPECT_TRUE(savedSet().contains(home() + "/projects"));
    QFile::setPermissions(home() + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(LocalTreeViewTest, TheContextMenuNamesTheRowAndExcludesRefreshesAndMeasuresIt)
{
    kwtest::TempDir drive;
    ASSERT_TRUE(makeFile(drive.path() + "/d.bin", QByteArray(3000, 'd')));
    ASSERT_TRUE(KVVolumes::attachFolder("Data", drive.path()));
    Window w;
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop" && w.names({}).contains("Data"); }));
    ASSERT_TRUE(w.openHome());

    struct Row
    {
        QString path;
        bool excluded;
        QString title;
        bool refresh;
        bool size;
    };
    const QList<Row> rows{
        {QString(), false, "Exclude this folder from backup", true, false},
        {h("/notes.txt"), false, "Exclude this file from backup", false, false},
        {h("/projects"), false, "Exclude this folder from backup", true, true},
        {h("/notes.txt"), true, "Remove this file from exclude", false, false},
        {h("/projects"), true, "Remove this folder from exclude", true, true},
    };
    for (const Row &row : rows) {
        TreeViewNode *node = row.path.isEmpty() ? nullptr : w.node(row.path);
        if (node)
            node->setIsExcluded(row.excluded);
        std::unique_ptr<QMenu> menu(w.fsc->menuForNode(node, w.tree()));
        const QList<QAction *> items = menu->actions();
        ASSERT_GE(items.size(), 2);
        EXPECT_EQ(items.at(1)->text(), row.title) << row.path.toStdString();
        EXPECT_EQ(menu->findChild<QAction *>("refreshMenuItem")->isEnabled(), row.refresh);
        EXPECT_EQ(menu->findChild<QAction *>("excludeMenuItem")->isEnabled(), node != nullptr);
        EXPECT_EQ(menu->findChild<QAction *>("folderSizeMenuItem")->isEnabled(), row.size);
        if (node)
            node->setIsExcluded(false);
    }

    // Exclude: the row and what is listed below it turn orange.
    ASSERT_TRUE(w.open(h("/projects")));
    std::unique_ptr<QMenu> menu(w.fsc->menuForNode(w.node(h("/projects")), w.tree()));
    menu->findChild<QAction *>("excludeMenuItem")->trigger();
    const QColor orange = QColor::fromRgbF(1.0f, 0.5f, 0.09f);
    EXPECT_EQ(w.index(h("/projects")).data(Qt::ForegroundRole).value<QColor>(), orange);
    EXPECT_EQ(w.index(h("/projects/x.txt")).data(Qt::ForegroundRole).value<QColor>(), orange);
    EXPECT_FALSE(w.index(h("/notes.txt")).data(Qt::ForegroundRole).isValid());

    // Folder sizes: a folder is measured by the walker, a drive shows its used space.
    menu.reset(w.fsc->menuForNode(w.node(h("/projects")), w.tree()));
    menu->findChild<QAction *>("folderSizeMenuItem")->trigger();
    const QModelIndex size = w.index(h("/projects")).siblingAtColumn(LocalTreeModel::Size);
    EXPECT_EQ(size.data().toString(), "Calculating...");
    ASSERT_TRUE(kwtest::waitUntil([&] { return size.data().toString() != "Calculating..."; }));
    EXPECT_EQ(size.data().toString(), SVUtility::formatedFileSizeForOutlineView(QVariant::fromValue(quint64(2))));
    const QString data = KVVolumes::pathForDrive("Data");
    // Other programs write to the same disk meanwhile: the shown figure is
    // compared in a moment when the used space stood still around it.
    const auto used = [&] {
        return SVUtility::formatedFileSizeAsString(QVariant::fromValue(SVUtility::volumeUsedSpace(data)));
    };
    QString before, shown, after;
    EXPECT_TRUE(kwtest::waitUntil([&] {
        before = used();
        w.fsc->getFolderSize(w.node(data));
        shown = w.index(data).siblingAtColumn(LocalTreeModel::Size).data().toString();
        after = used();
        return before == after;
    }));
    EXPECT_EQ(shown, after);

    // The menu as the user sees it, over the tree.
    w.tree()->setCurrentIndex(w.index(h("/projects")));
    w.tree()->scrollTo(w.index(h("/projects")), QAbstractItemView::PositionAtTop);
    const QRect rect = w.tree()->visualRect(w.index(h("/projects")));
    menu.reset(w.fsc->menuForNode(w.node(h("/projects")), w.tree()));
    const QPoint at = w.tree()->viewport()->mapTo(w.view.get(), rect.center());
    menu->popup(w.view->mapToGlobal(at));
    ASSERT_TRUE(kwtest::waitUntil([&] { return menu->isVisible(); }));
    QPixmap shot = w.view->grab();
    {
        QPainter painter(&shot);
        painter.drawPixmap(w.view->mapFromGlobal(menu->pos()), menu->grab());
    }
    QLabel frame;
    frame.setPixmap(shot);
    frame.resize(shot.size());
    EXPECT_FALSE(kwtest::saveScreenshot(&frame, "LocalTreeContextMenu").isEmpty());
    menu->hide();
    KVVolumes::detachDrive("Data");
}

TEST_F(LocalTreeViewTest, FilesDroppedFromTheFileManagerAreTicked)
{
    Window w;
    ASSERT_TRUE(kwtest::waitUntil([&] { return w.names({}).value(0) == "Desktop"; }));
    ASSERT_TRUE(w.openHome());
    QMimeData text;
    text.setText(home() + "/notes.txt");
    EXPECT_FALSE(w.model()->canDropMimeData(&text, Qt::CopyAction, -1, -1, {}));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(home() + "/notes.txt"), QUrl("https://example.org/x"),
                   QUrl::fromLocalFile(home() + "/projects/y.txt")});
    ASSERT_TRUE(w.model()->canDropMimeData(&files, Qt::CopyAction, -1, -1, {}));
    EXPECT_TRUE(w.model()->dropMimeData(&files, Qt::CopyAction, -1, -1, {}));
    EXPECT_EQ(w.state(h("/notes.txt")), Qt::Checked);
    EXPECT_EQ(w.state(h("/projects")), Qt::PartiallyChecked);
    EXPECT_EQ(savedSet(), (QStringList{home() + "/notes.txt", home() + "/projects/y.txt"}));

    // A file made after its folder was listed gets a row of its own, as a file.
    ASSERT_TRUE(makeFile(home() + "/later.txt", "abc"));
    QMimeData later;
    later.setUrls({QUrl::fromLocalFile(home() + "/later.txt")});
    EXPECT_TRUE(w.model()->dropMimeData(&later, Qt::CopyAction, -1, -1, {}));
    const QModelIndex row = w.index(h("/later.txt"));
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(w.state(h("/later.txt")), Qt::Checked);
    EXPECT_FALSE(w.model()->hasChildren(row));
    EXPECT_EQ(row.siblingAtColumn(LocalTreeModel::Size).data().toString(),
              SVUtility::formatedFileSizeForOutlineView(QVariant::fromValue(quint64(3))));

    // A file dropped into a folder while that folder is being listed keeps
    // its tick when the listing comes back.
    w.tree()->expand(w.index(h("/Documents")));
    ASSERT_EQ(w.fsc->isThreadRunning(), 1);
    QMimeData during;
    during.setUrls({QUrl::fromLocalFile(home() + "/Documents/a.txt")});
    EXPECT_TRUE(w.model()->dropMimeData(&during, Qt::CopyAction, -1, -1, {}));
    ASSERT_TRUE(w.listed(h("/Documents")));
    EXPECT_EQ(w.names(w.index(h("/Documents"))), (QStringList{"sub", "a.txt", "b.txt"}));
    EXPECT_EQ(w.state(h("/Documents/a.txt")), Qt::Checked);
    EXPECT_EQ(w.state(h("/Documents/b.txt")), Qt::Unchecked);
    EXPECT_TRUE(savedSet().contains(home() + "/Documents/a.txt"));
}

TEST_F(LocalTreeViewTest, TheTreeCanBeShownWithoutThePopUp)
{
    FileSystemController fsc;
    QObject::disconnect(KVDistributedNotificationCenter::defaultCenter(), nullptr, &fsc, nullptr);
    QWidget tab;
    fsc.volumesPopUpButton()->setParent(&tab);
    FileSystemView view(&fsc, nullptr, false);
    view.show();
    EXPECT_EQ(fsc.volumesPopUpButton()->parent(), &tab);
    EXPECT_EQ(view.findChild<QComboBox *>(), nullptr);
    EXPECT_EQ(fsc.outlineView(), view.outlineView());
    EXPECT_TRUE(kwtest::waitUntil([&] {
        return fsc.outlineModel()->rowCount() > 0 && fsc.outlineModel()->index(0, 0).data().toString() == "Desktop";
    }));
}

TEST(LocalFolderListingNames, BytesThatAreNotTextAreEscapedAndNothingElse)
{
    const struct
    {
        QByteArray bytes;
        bool text;
        QString shown;
    } cases[] = {
        {"plain.txt", true, "plain.txt"},
        {"caf\xc3\xa9 \xf0\x9f\x93\x81", true, QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x81")},
        {"back\\slash", true, "back\\slash"},
        {"latin1 \xe9t\xe9", false, "latin1 \\xE9t\\xE9"},
        {"overlong \xc0\xaf", false, "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", false, "surrogate \\xED\\xA0\\x80"},
        {"cut \xe2\x82", false, "cut \\xE2\\x82"},
        {"mixed \xff and \\", false, "mixed \\xFF and \\\\"},
        // A line break would draw the name over the next row.
        {"two\nlines \\", true, "two\\nlines \\\\"},
        {"ends\r", true, "ends\\r"},
    };
    for (const auto &c : cases) {
        bool ok = !c.text;
        EXPECT_EQ(shownName(nameForBytes(c.bytes, &ok)), c.shown) << c.bytes.toStdString();
        EXPECT_EQ(ok, c.text) << c.bytes.toStdString();
    }
}

} // namespace
