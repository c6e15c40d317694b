// How long the local tree takes to fill an opened folder of 10,000 entries,
// and how long the main thread's event loop stalls meanwhile: a 10 ms timer
// measures its own lateness. Beside them: the same folder read by the
// listing alone on one thread (no nodes, no rows), and the same timer over an
// idle loop.
//
//   bench_local_tree [ENTRIES] [ROUNDS]      (10000 and 5 when not given)
//
// The first round opens the folder's row; the others refresh it.

#include "app/views/FileSystemController.h"
#include "app/views/FileSystemView.h"
#include "app/views/LocalFolderListing.h"
#include "app/views/LocalTreeModel.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVVolumes.h"

#include "KWEventLoopClock.h"
#include "KWTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using Run = kwtest::LoopRun;

using kwtest::median;

} // namespace

// Builds one large folder on a presented drive, times the bare listing of it, then opens and
// refreshes the same folder in the tree while the event loop is being measured. The order matters:
// the tree is brought to rest with the drive open before the first timed round, so that finding
// the drive is not charged to the fill.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kwtest::TempHome home;
    QApplication app(argc, argv);
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    // At least one round is forced, because the median and the maximum taken at the end need a
    // value.
    const int rounds = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 5;

    const QString folder = home.path() + "/drive/big";
    QDir().mkpath(folder);
    for (int i = 0; i < entries; ++i) {
        // Every tenth entry is a folder, so 10,000 entries are 1,000 folders and 9,000 files: 20
        // makes folder20 and 21 makes file21.txt.
        if (i % 10 == 0)
            QDir().mkdir(QStringLiteral("%1/folder%2").arg(folder).arg(i));
        else
            kwtest::writeFile(QStringLiteral("%1/file%2.txt").arg(folder).arg(i), QByteArray::number(i));
    }
    if (!KVVolumes::attachFolder("Bench", home.path() + "/drive")) {
        std::fprintf(stderr, "cannot present %s as a drive\n", qPrintable(home.path() + "/drive"));
        return 1;
    }
    KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
    // Dropping the last part of this path, as section() does further down, gives the path of the
    // drive itself.
    const QString path = KVVolumes::pathForDrive("Bench") + "/big";

    // The listing alone, on this thread.
    std::vector<qint64> alone;
    for (int r = 0; r < rounds; ++r) {
        LocalListingOptions options;
        options.folderPath = path;
        options.pathOnVolume = "/big";
        options.maskedPath = path;
        QElapsedTimer t;
        t.start();
        const LocalFolderListing listing = listLocalFolder(options, {});
        alone.push_back(t.elapsed());
        // A listing that misses entries would make the ratio meaningless, so the run ends here.
        if (listing.entries.size() != entries) {
            std::fprintf(stderr, "the listing found %d entries, not %d\n", int(listing.entries.size()), entries);
            return 1;
        }
    }

    FileSystemController fsc;
    fsc.setMUserName("ann");
    FileSystemView view(&fsc);
    view.resize(720, 460);
    view.show();
    TreeViewController *tree = fsc.mController();
    // With an empty action this merely runs the loop until the drive has its node and no thread is
    // at work.
    kwtest::measureLoop([] {}, [&] { return tree->nodeForPath(path.section('/', 0, -2)) && fsc.isThreadRunning() == 0; });
    TreeViewNode *drive = tree->nodeForPath(path.section('/', 0, -2));
    // The big folder gets its node only once the drive is open; the wait after this keeps that
    // work out of the first round.
    view.outlineView()->expand(fsc.indexForNode(drive));
    kwtest::measureLoop([] {}, [&] { return tree->nodeForPath(path) && fsc.isThreadRunning() == 0; });

    // The node is looked up again on each check and no pointer is kept across a refresh. The row
    // count alone is not enough: the dummy node must be gone too, so that it cannot make up the
    // number.
    const auto filled = [&] {
        TreeViewNode *node = tree->nodeForPath(path);
        return node && fsc.isThreadRunning() == 0
               && fsc.outlineModel()->rowCount(fsc.indexForNode(node)) == entries
               && !node->loadedChildren().contains(tree->mDummyNode());
    };
    std::vector<qint64> fills, stalls;
    for (int r = 0; r < rounds; ++r) {
        const Run run = kwtest::measureLoop(
            [&] {
                TreeViewNode *node = tree->nodeForPath(path);
                // Only the first round can expand the row; after that it is already open, so the
                // later ones reload it through refreshNode.
                if (r == 0)
                    view.outlineView()->expand(fsc.indexForNode(node));
                else
                    fsc.refreshNode(node);
            },
            filled, 200);
        fills.push_back(run.fillMs);
        stalls.push_back(run.longestStallMs);
    }
    // The condition holds from the start, so the last argument alone sets the length: a median
    // fill of 120 ms gives an idle loop of 320 ms.
    const Run idle = kwtest::measureLoop([] {}, [] { return true; }, median(fills) + 200);

    const qint64 fill = median(fills);
    // The worst round counts here, not the median, so a single long stall is not averaged away.
    const qint64 stall = *std::max_element(stalls.begin(), stalls.end());
    std::printf("folder of %d entries, %d rounds\n", entries, rounds);
    std::printf("  filled in (median):      %5lld ms   budget 300 ms   ratio %.2f\n", (long long)fill, fill / 300.0);
    std::printf("  filled in (slowest):     %5lld ms\n", (long long)*std::max_element(fills.begin(), fills.end()));
    std::printf("  longest event-loop stall:%5lld ms   budget  50 ms   ratio %.2f\n", (long long)stall, stall / 50.0);
    // Times are whole milliseconds, so a small folder can have a median of 0; the ratio is then
    // printed as 0.00 instead of dividing by it.
    std::printf("  listing alone (median):  %5lld ms   fill / listing ratio %.2f\n", (long long)median(alone),
                median(alone) > 0 ? double(fill) / double(median(alone)) : 0.0);
    std::printf("  idle loop longest stall: %5lld ms\n", (long long)idle.longestStallMs);
    KVVolumes::detachDrive("Bench");
    return 0;
}
