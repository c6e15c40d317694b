// How long the restore tab's tree takes to fill an opened folder of 10,000
// backed-up entries of a drive account, and how long the main thread's event
// loop stalls meanwhile: a 10 ms timer measures its own lateness. Beside
// them: the same folder listed by the catalogue alone (the listing
// controller, no nodes, no rows), and the same timer over an idle loop.
//
//   bench_remote_tree [ENTRIES] [ROUNDS]      (10000 and 5 when not given)
//
// The first round opens the folder's row; the others list it again.

#include "app/views/RemoteTreeModel.h"
#include "app/views/RemoteViewController.h"
#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXListingController.h"
#include "catalogue/ODXListingControllerDelegateProtocol.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/User.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include "KWSessionTestSupport.h"
#include "KWEventLoopClock.h"
#include "KWTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using Run = kwtest::LoopRun;

using kwtest::median;

// Fills the catalogue as the backup tab does, one backed-up file at a time.
struct CatalogueOwner : KVMainControllerProtocol
{
    User user;
    // Where this run's catalogue is kept. It is set before the catalogue is created, because the
    // catalogue gets at it only through this object.
    QString backupPath;
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return "/Mac1"; }
    QString currentBackupPath() override { return backupPath; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

// The end of a listing is read from rows: -1 means no answer yet, 0 or more means finished. A
// failure sets 0 rather than leaving -1, so the wait in main ends and the count check there stops
// the program.
struct ListingAlone : ODXListingControllerDelegateProtocol
{
    int rows = -1;
    void fileListingDidFinishSuccessfully(ODXListingController *c) override { rows = int(c->fileList().size()); }
    void fileListingDidFailWithError(const QString &e, ODXListingController *) override
    {
        std::fprintf(stderr, "listing failed: %s\n", qPrintable(e));
        rows = 0;
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is built, so this has to come
    // first. It lets the bench run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kwtest::TempHome home;
    QApplication app(argc, argv);
    // Text that is no number becomes 0. For the entries that means an empty folder; the rounds are
    // raised to at least 1, since the medians and the maximum below need one value to work on.
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5;

    KVTiming::set("CatalogueJournalTick", 0.05);
    KVTiming::set("CatalogueJournalPause", 0);
    if (!kwtest::beginDriveSession(home.path())) {
        std::fprintf(stderr, "cannot present a folder as a drive\n");
        return 1;
    }
    bool changed = false;
    KVSupportFileManager::kvFileManager()->setDestinationDrive("Drive", &changed);
    {
        // The owner is declared before the catalogue, which keeps a pointer to it, so it is
        // destroyed after it. The block ends before any measuring, so building the catalogue is in
        // none of the times.
        CatalogueOwner owner;
        owner.user.setUserName("ann");
        owner.backupPath = kwtest::driveAccountFolder();
        QDir().mkpath(owner.backupPath + "/Mac1");
        auto catalogue = KavrinDBManager::create();
        catalogue->setMainController(&owner);
        // The catalogue takes in files that are there.
        for (int i = 0; i < entries; ++i) {
            // Each number gives exactly one direct child of "big": 0, 10, 20 and so on a folder
            // with one file in it, the others a plain file. With 10000 that is 1000 folders and
            // 9000 files, and so the row count can be compared with entries.
            const QString path = i % 10 == 0 ? QStringLiteral("%1/big/folder%2/inside.txt").arg(home.path()).arg(i)
                                             : QStringLiteral("%1/big/file%2.txt").arg(home.path()).arg(i);
            kwtest::writeFile(path, QByteArray::number(i));
            catalogue->addBackedUpFile(path);
        }
        catalogue->shutDown();
    }
    // A remote path starts with the computer's name and has no leading slash: a home of /tmp/x
    // gives Mac1/tmp/x/big.
    const QString folder = "Mac1" + home.path() + "/big";

    // The listing alone.
    std::vector<qint64> alone;
    // Controller and reply are new in each round, so rows starts at -1 again and an earlier answer
    // cannot end the wait.
    for (int r = 0; r < rounds; ++r) {
        ODXListingController listing;
        listing.userInfo().setUserName("ann");
        ListingAlone reply;
        listing.setDelegate(&reply);
        listing.setPathRoot(folder);
        const Run run = kwtest::measureLoop([&] { listing.startListing(); }, [&] { return reply.rows >= 0; });
        alone.push_back(run.fillMs);
        // A short listing would give a time that looks too good, so a wrong count ends the bench
        // instead of being reported.
        if (reply.rows != entries) {
            std::fprintf(stderr, "the catalogue lists %d entries, not %d\n", reply.rows, entries);
            return 1;
        }
    }

    User user;
    user.setUserName("ann");
    user.setODXUser(true);
    RemoteViewController view;
    view.setUserInfo(user);
    view.resize(720, 460);
    view.show();
    view.initializers();
    RemoteTreeModel *model = view.outlineModel();
    // Makes a test for "this folder is open and complete": its node exists, no listing is running,
    // the row is expanded and the dummy child is gone. The path is captured by value because the
    // test outlives this call, and the node is looked up anew each time because it may not exist
    // yet.
    const auto listed = [&](const QString &path) {
        return [&view, path] {
            TreeViewNode *node = view.nodeForRemotePath(path);
            return node && view.runningListingCount() == 0 && node->isExpanded()
                   && !node->loadedChildren().contains(view.treeController()->mDummyNode());
        };
    };
    // Starts nothing itself; it only waits until the root is listed, so that the first name below
    // has a row.
    kwtest::measureLoop([] {}, listed(""));
    // Down to the folder's parent, row by row.
    QString above;
    // Leaves out the last name, whose opening is what gets measured. Mac1/tmp/x/big opens Mac1,
    // then Mac1/tmp, then Mac1/tmp/x; each must be listed before the next has a node to expand.
    for (const QString &name : folder.section('/', 0, -2).split('/')) {
        above = above.isEmpty() ? name : above + '/' + name;
        TreeViewNode *node = view.nodeForRemotePath(above);
        if (!node) {
            std::fprintf(stderr, "no row %s\n", qPrintable(above));
            return 1;
        }
        view.mOutlineView->expand(view.indexForNode(node));
        kwtest::measureLoop([] {}, listed(above));
    }

    // Asks listed() first, so the row count is taken only when the node is known to exist. The
    // count makes sure that the rows are in the model and not just that the listing has ended.
    const auto filled = [&] {
        TreeViewNode *node = view.nodeForRemotePath(folder);
        return listed(folder)() && model->rowCount(view.indexForNode(node)) == entries;
    };
    std::vector<qint64> fills, stalls;
    for (int r = 0; r < rounds; ++r) {
        // After the first round the row is already expanded, and expanding it again would list
        // nothing; the later rounds therefore ask for a refresh.
        const Run run = kwtest::measureLoop(
            [&] {
                TreeViewNode *node = view.nodeForRemotePath(folder);
                if (r == 0)
                    view.mOutlineView->expand(view.indexForNode(node));
                else
                    view.RefreshRemoteView(node);
            },
            filled, 200);
        fills.push_back(run.fillMs);
        stalls.push_back(run.longestStallMs);
    }
    // The condition holds from the start, so the length comes from the last argument: the median
    // fill plus the 200 that the rounds above pass too. A fill of 250 gives 450.
    const Run idle = kwtest::measureLoop([] {}, [] { return true; }, median(fills) + 200);

    const qint64 fill = median(fills);
    // The worst of all rounds, not the median: stalls of 20, 20 and 120 ms are reported as 120, a
    // ratio of 2.40.
    const qint64 stall = *std::max_element(stalls.begin(), stalls.end());
    // The budgets are only printed for comparison; going over them does not change the exit
    // status.
    std::printf("backed-up folder of %d entries, %d rounds\n", entries, rounds);
    std::printf("  filled in (median):      %5lld ms   budget 300 ms   ratio %.2f\n", (long long)fill, fill / 300.0);
    std::printf("  filled in (slowest):     %5lld ms\n", (long long)*std::max_element(fills.begin(), fills.end()));
    std::printf("  longest event-loop stall:%5lld ms   budget  50 ms   ratio %.2f\n", (long long)stall, stall / 50.0);
    // A listing of less than a millisecond can have a median of 0, and the ratio is then printed
    // as 0.00 instead of being divided.
    std::printf("  listing alone (median):  %5lld ms   fill / listing ratio %.2f\n", (long long)median(alone),
                median(alone) > 0 ? double(fill) / double(median(alone)) : 0.0);
    std::printf("  idle loop longest stall: %5lld ms\n", (long long)idle.longestStallMs);
    kwtest::endDriveSession();
    return 0;
}
