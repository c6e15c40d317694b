// The restore tab's tree against listings the test answers itself: stale
// answers after a refresh or a logout, names that cannot be restored safely,
// a listing that never answers, an unreadable catalogue; and the walk for
// Time Machine folders after a restore.

#include "BackupTabFixture.h"

#include "app/views/RemoteTreeModel.h"
#include "app/views/RemoteViewController.h"
#include "foundation/views/KVAnimatedTextField.h"

#include <QAbstractItemModelTester>
#include <QThreadPool>
#include <QTreeView>

namespace {

// The tab with its listings answered by the test: each started listing is
// recorded with its ticket.
class ScriptedRemoteView : public RemoteViewController
{
public:
    struct Asked
    {
        QString path;
        quint64 ticket;
    };
    QList<Asked> asked;

protected:
    void startListing(const QString &path, quint64 ticket) override { asked.append({path, ticket}); }
};

QVariantList records(const QStringList &entries)
{
    // "D:name" a folder, "F:name" a file of 10 bytes.
    QVariantList out;
    for (const QString &e : entries)
        out << QVariantMap{{"FileName", e.mid(2)},
                           {"FileType", e.left(1)},
                           {"FileSize", "10"},
                           {"FileModificationDate", "12/01/2026 10:00:00"}};
    return out;
}

class RemoteViewTest : public kwtest::BackupTabTest
{
protected:
    void SetUp() override
    {
        kwtest::BackupTabTest::SetUp();
        loginODX();
        // The storage figure the login asks for is in before the test goes
        // on: the tab controller waits for its query when it goes.
        ASSERT_TRUE(kwtest::waitUntil([&] { return !tabs->isStorageCalculationRunning(); }, 30000));
    }
    void TearDown() override
    {
        view.reset();
        kwtest::BackupTabTest::TearDown();
    }

    template <typename View = ScriptedRemoteView>
    View *makeView()
    {
        auto *made = new View;
        view.reset(made);
        made->setMainController(controller.get());
        made->setUserInfo(controller->userObject());
        made->setProgressViewController(new ProgressViewController);
        made->resize(700, 400);
        made->show();
        tester = std::make_unique<QAbstractItemModelTester>(made->outlineModel(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        return made;
    }

    QStringList rows(const QModelIndex &parent = QModelIndex()) const
    {
        QStringList names;
        RemoteTreeModel *model = view->outlineModel();
        for (int r = 0; r < model->rowCount(parent); ++r)
            names << model->index(r, 0, parent).data().toString();
        return names;
    }

    std::unique_ptr<RemoteViewController> view;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace

TEST_F(RemoteViewTest, OnlyTheListingOfTheCurrentTreeFillsIt)
{
    ScriptedRemoteView *tab = makeView();
    tab->initializers();
    ASSERT_EQ(tab->asked.size(), 1);
    EXPECT_EQ(rows(), QStringList{"Loading..."});

    // A refresh while the first listing still runs: its answer is stale.
    tab->refresh();
    ASSERT_EQ(tab->asked.size(), 2);
    tab->listingDidFinish(tab->asked[0].ticket, records({"D:Old", "F:old.txt"}));
    EXPECT_EQ(rows(), QStringList{"Loading..."});
    tab->listingDidFinish(tab->asked[1].ticket, records({"F:b.txt", "D:annlaptop", "F:A.txt"}));
    EXPECT_EQ(rows(), QStringList({"annlaptop", "A.txt", "b.txt"}));
    // A second answer of the same listing changes nothing.
    tab->listingDidFinish(tab->asked[1].ticket, records({"D:Other"}));
    EXPECT_EQ(rows(), QStringList({"annlaptop", "A.txt", "b.txt"}));

    // A folder's listing answered after the tree was refreshed, and after a
    // logout, is dropped too.
    const QModelIndex mac1 = view->outlineModel()->index(0, 0);
    tab->mOutlineView->expand(mac1);
    ASSERT_EQ(tab->asked.size(), 3);
    EXPECT_EQ(tab->asked[2].path, "annlaptop");
    EXPECT_EQ(rows(mac1), QStringList{"Loading..."});
    tab->refresh();
    tab->listingDidFinish(tab->asked[2].ticket, records({"D:Users"}));
    EXPECT_EQ(rows(), QStringList{"Loading..."});
    tab->listingDidFinish(tab->asked[3].ticket, records({"D:annlaptop"}));
    tab->stopForDisconnect();
    tab->listingDidFinish(tab->asked[3].ticket, records({"D:annlaptop"}));
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_EQ(tab->runningListingCount(), 0);
}

TEST_F(RemoteViewTest, NamesThatCannotBeRestoredSafelyAreRefusedAndReported)
{
    ScriptedRemoteView *tab = makeView();
    tab->initializers();
    tab->listingDidFinish(tab->asked[0].ticket, records({"D:annlaptop"}));
    const QModelIndex mac1 = view->outlineModel()->index(0, 0);
    tab->mOutlineView->expand(mac1);
    ASSERT_EQ(tab->asked.size(), 2);
    // The catalogue's folders come as full paths; a listing may also hold
    // names that would leave the restore folder.
    tab->listingDidFinish(tab->asked[1].ticket,
                          records({"D:/annlaptop/home/", "F:../escape.txt", "F:a/b.txt", "D:..", "F:.", "D:/Other/x/",
                                   "F:", "F:fine.txt", "F:.hidden"}));
    EXPECT_EQ(rows(mac1), QStringList({"home", "fine.txt"}));
    EXPECT_EQ(tab->mOutputLabel->text(),
              "6 item(s) in annlaptop have names that cannot be restored safely and are not shown.");
    EXPECT_EQ(view->outlineModel()->index(1, RemoteTreeModel::Size, mac1).data().toString(), "10 B");
    EXPECT_EQ(view->outlineModel()->index(0, RemoteTreeModel::Size, mac1).data().toString(), "-");

    // Nothing ticked: the restore asks for a choice and starts nothing.
    QTest::mouseClick(tab->mRestoreButton, Qt::LeftButton);
    EXPECT_EQ(alertTitles, QStringList{"No files/folders selected for restore"});
    EXPECT_FALSE(tab->isRestoreRunning());
}

TEST_F(RemoteViewTest, ALargeFolderIsBuiltAwayFromTheWindowAndTakenInWhole)
{
    ScriptedRemoteView *tab = makeView();
    tab->initializers();
    tab->listingDidFinish(tab->asked[0].ticket, records({"D:annlaptop"}));
    TreeViewNode *mac1 = tab->nodeForRemotePath("annlaptop");
    ASSERT_TRUE(mac1);
    tab->mOutlineView->expand(view->outlineModel()->index(0, 0));
    ASSERT_EQ(tab->asked.size(), 2);

    // More entries than are built in place, in no order, with a name that is
    // refused and one that comes twice.
    QStringList entries;
    for (int i = 1999; i >= 0; --i)
        entries << (i % 4 == 0 ? QStringLiteral("D:dir%1").arg(i, 4, 10, QChar('0'))
                               : QStringLiteral("F:%1ile%2.txt").arg(i % 2 ? "f" : "F").arg(i, 4, 10, QChar('0')));
    entries << "F:../escape.txt" << "F:File0002.txt";
    tab->listingDidFinish(tab->asked[1].ticket, records(entries));
    // The folder is ticked while its children are built: they come in ticked.
    tab->toggleCheckBoxState(mac1);
    EXPECT_EQ(tab->runningListingCount(), 1);
    const QModelIndex at = view->outlineModel()->index(0, 0);
    EXPECT_EQ(rows(at), QStringList{"Loading..."});
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab->runningListingCount() == 0; }, 20000));

    const QStringList shown = rows(at);
    ASSERT_EQ(shown.size(), 2000);
    EXPECT_EQ(shown.mid(0, 2), QStringList({"dir0000", "dir0004"}));
    EXPECT_EQ(shown.mid(500, 3), QStringList({"file0001.txt", "File0002.txt", "file0003.txt"}));
    EXPECT_EQ(tab->mOutputLabel->text(),
              "1 item(s) in annlaptop have names that cannot be restored safely and are not shown.");
    TreeViewNode *file = tab->nodeForRemotePath("annlaptop/file0001.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent(), mac1);
    EXPECT_EQ(file->checkState(), 1);
    EXPECT_EQ(view->outlineModel()->index(500, RemoteTreeModel::Size, at).data().toString(), "10 B");

    // The tree is refreshed while the folder's large listing is built: the
    // answer is dropped.
    tab->RefreshRemoteView(mac1);
    ASSERT_EQ(tab->asked.size(), 3);
    tab->listingDidFinish(tab->asked[2].ticket, records(entries));
    EXPECT_EQ(tab->runningListingCount(), 1);
    tab->refresh();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rows(), QStringList{"Loading..."});
    EXPECT_FALSE(tab->nodeForRemotePath("annlaptop/file0001.txt"));
}

TEST_F(RemoteViewTest, AListingThatNeverAnswersEndsWithAMessage)
{
    KVTiming::set("RemoteListingTimeout", 0.05);
    ScriptedRemoteView *tab = makeView();
    tab->initializers();
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab->mListingMessage->isVisible(); }, 5000));
    EXPECT_EQ(tab->mListingMessage->text(),
              "Unable to list your backup (the listing did not answer in time). Click Refresh to try again.");
    EXPECT_FALSE(rows().contains("Loading..."));
    // Its answer, should it come after all, is dropped.
    tab->listingDidFinish(tab->asked[0].ticket, records({"D:annlaptop"}));
    EXPECT_TRUE(rows().isEmpty());
    QTest::mouseClick(tab->mRefreshButton, Qt::LeftButton);
    EXPECT_FALSE(tab->mListingMessage->isVisible());
    tab->listingDidFinish(tab->asked[1].ticket, records({"D:annlaptop"}));
    EXPECT_EQ(rows(), QStringList{"annlaptop"});
}

TEST_F(RemoteViewTest, AMissingCatalogueGivesAMessageInTheTab)
{
    RemoteViewController *tab = makeView<RemoteViewController>();
    // The drive with the catalogue is gone.
    KVVolumes::detachDrive("Drive");
    tab->initializers();
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab->mListingMessage->isVisible(); }, 10000))
        << rows().join(",").toStdString() << " running " << tab->runningListingCount();
    EXPECT_EQ(tab->mListingMessage->text(),
              "Unable to list your backup (LDB cannot be accessed). Click Refresh to try again.");
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(RemoteViewTest, TimeMachineFoldersAreFoundUpToFiveLevelsBelowTheDestination)
{
    const QString destination = home.path() + "/Restored";
    // A folder of five components is still looked into; one of six is not.
    for (const char *folder : {"Item/a/b/Backups.backupdb", "Item/a/b/c/d/Backups.backupdb",
                               "Item/a/b/c/d/e/Backups.backupdb", "Item/.hidden/Backups.backupdb",
                               "Other/Backups.backupdb"})
        ASSERT_TRUE(QDir().mkpath(destination + "/" + folder));
    QStringList found = RemoteViewController::timeMachineFoldersBelow(destination, "annlaptop/home/ann/Item");
    found.sort();
    EXPECT_EQ(found, QStringList({destination + "/Item/a/b/Backups.backupdb",
                                  destination + "/Item/a/b/c/d/Backups.backupdb"}));
}
