/*
 * Runs listings and searches on a small catalogue and checks what reaches the delegates, how often
 * and on which thread. The fixture writes journals and merges them into the master on an attached
 * drive; a test then gives a controller its user, delegate and root, starts it and waits for the
 * reply's ends counter. Listings report on the main thread. Searches report on other threads, so
 * SearchReply guards its data with a mutex, and it can start the next search from inside the
 * finished callback.
 */
#include "catalogue/ODXListingController.h"
#include "KWTempDir.h"
#include "catalogue/ODXListingControllerDelegateProtocol.h"
#include "catalogue/ODXSearchController.h"
#include "catalogue/ODXSearchControllerDelegateProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/User.h"
#include "platform/KVMainThread.h"
#include "platform/KVVolumes.h"

#include "CatalogueFixture.h"
#include "KWTestSupport.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The drive "Catalogue" with the master of user jo, as the registry finds it.
class CatalogueOnDrive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the drive must be attached before it is chosen as destination, and
        // both drive and user are part of the path asked for next.
        ASSERT_TRUE(KVVolumes::attachFolder("Catalogue", backing.path()));
        bool changed = false;
        KVSupportFileManager::kvFileManager()->setDestinationDrive("Catalogue", &changed);
        KVSupportFileManager::kvFileManager()->setKavrinUserName("jo");
        folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
        ASSERT_TRUE(folder.startsWith(KVVolumes::pathForDrive("Catalogue") + "/KavrinWanderly/jo/LDBNew"))
            << folder.toStdString();
        ASSERT_TRUE(QDir().mkpath(folder));
        QList<JournalRow> rows;
        // Docs and Docs2 share a prefix, which shows whether a search below one strays into the
        // other. old.txt and gone.txt are deleted again by the second journal, which leaves Empty
        // without a file.
        for (const char *f : {"/Users/jo/Docs/a.txt", "/Users/jo/Docs/sub/b.txt", "/Users/jo/Docs2/c.txt",
                              "/Users/jo/Docs/old.txt", "/Users/jo/Empty/gone.txt", "/Users/jo/z.txt"})
            rows.append({true, f});
        writeJournal(folder, rows);
        // Deletions carry the /Mac1 prefix that the added paths above lack; results come back with
        // it too. This journal is written after the first, as it refers to files added there.
        writeJournal(folder, {{false, "/Mac1/Users/jo/Docs/old.txt"}, {false, "/Mac1/Users/jo/Empty/gone.txt"}});
        QString error;
        // Merges both journals into the master, which is what the controllers read.
        ASSERT_TRUE(DataBaseWrapper().updateMasterDataBase(folder, "jo", &error)) << error.toStdString();
        QDir().mkpath(KVVolumes::pathForDrive("Catalogue") + "/KavrinWanderly/jo/Mac1");
    }
    // The attached drives are held outside the test object, so "Catalogue" would still be there
    // for the next test. The test of the unreadable catalogue has detached it already, so the call
    // is repeated there.
    void TearDown() override { KVVolumes::detachDrive("Catalogue"); }

    // A template, so that it takes the listing and the search controller alike; all it needs is a
    // userInfo().
    template <typename Controller>
    void prepare(Controller &controller)
    {
        controller.userInfo().setUserName("jo");
    }

    kwtest::TempHome home;
    kwtest::TempDir backing;
    QString folder;
};

struct ListingReply : ODXListingControllerDelegateProtocol
{
    void fileListingDidStart(ODXListingController *) override { startedOnMain = KVMainThread::isMainThread(); }
    void fileListingDidFinishSuccessfully(ODXListingController *c) override
    {
        finishedOnMain = KVMainThread::isMainThread();
        // Rows become strings such as D:/Mac1/Users/jo/Docs/ or F:a.txt, in the order of the list,
        // so a wrong order fails as well.
        for (const QVariant &row : c->fileList())
            rows << row.toMap().value("FileType").toString() + ":" + row.toMap().value("FileName").toString();
        // Raised after the other fields are filled, so a wait for ends finds the reply complete.
        ++ends;
    }
    void fileListingDidFailWithError(const QString &e, ODXListingController *) override
    {
        error = e;
        ++ends;
    }
    bool startedOnMain = false;
    bool finishedOnMain = false;
    QStringList rows;
    QString error;
    int ends = 0;
};

// Records each search of a controller; optionally starts the next search
// from inside the finished callback, as the restore engine does.
struct SearchReply : ODXSearchControllerDelegateProtocol
{
    void searchDidReceiveData(const QVariantList &results, ODXSearchController *) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const QVariant &r : results)
                batches << r.toMap().value("FileName").toString();
            // Counts callbacks, not results: one batch of 2000 rows adds 1.
            ++deliveries;
        }
        // Wakes the finished callback of an earlier search, which may be waiting for this
        // delivery.
        delivered.notify_all();
    }
    void searchDidFinishSuccessfully(ODXSearchController *c) override
    {
        // The list is read inside the callback because the controller has emptied it once the
        // search is over. It is sorted so that the comparison does not hang on the order.
        QStringList seen;
        for (const QVariant &r : c->fileList())
            seen << r.toMap().value("FileName").toString();
        seen.sort();
        {
            std::lock_guard<std::mutex> lock(mutex);
            perSearch << seen.join(",");
            // Has to be false already at this point, or the next search could not be started from
            // here.
            stillRunning = c->isRunning();
            onMain = KVMainThread::isMainThread();
        }
        // A search that has a successor returns without raising ends. With three entries in next,
        // four searches run and ends goes up once, after the last, which is what the tests wait
        // for.
        if (!next.isEmpty()) {
            c->setPathRoot(next.takeFirst());
            c->setSearchKey("");
            std::unique_lock<std::mutex> lock(mutex);
            // Taken before the start: a quick search could otherwise deliver first, be counted in,
            // and leave the wait below without the rise it looks for.
            const int before = deliveries;
            // The new search delivers on another thread and needs this mutex, so it must not be
            // held across the start.
            lock.unlock();
            c->startSearch();
            // Return only once the next search has delivered, so that
            // anything this search does after its callback meets the next
            // one's results.
            lock.lock();
            // The wait gives up the mutex while it sleeps, and the time limit keeps a missing
            // delivery from hanging the test.
            delivered.wait_for(lock, std::chrono::seconds(10), [&] { return deliveries > before; });
            return;
        }
        ++ends;
    }
    void searchDidFailWithError(const QString &e, ODXSearchController *) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        error = e;
        ++ends;
    }
    std::mutex mutex;
    std::condition_variable delivered;
    int deliveries = 0;
    QStringList batches, perSearch, next;
    QString error;
    // Starts as true, as does onMain, so the false that the tests expect must have been set by the
    // callback.
    bool stillRunning = true;
    bool onMain = true;
    // Atomic because the tests poll it without taking the mutex.
    std::atomic<int> ends{0};
};

} // namespace

TEST_F(CatalogueOnDrive, ListingOfTheTopAndOfAFolder)
{
    // The top level gives the bare name Mac1, folders further down their full path with a closing
    // slash, and files just their name. The deleted old.txt is missing from Docs, while Empty is
    // still listed although its one file is gone. An unknown folder gives an empty list, not an
    // error.
    struct Case
    {
        QString root;
        QStringList rows;
    } cases[] = {
        {"", {"D:Mac1"}},
        {"Mac1/Users/jo", {"D:/Mac1/Users/jo/Docs/", "D:/Mac1/Users/jo/Docs2/", "D:/Mac1/Users/jo/Empty/", "F:z.txt"}},
        {"Mac1/Users/jo/Docs", {"D:/Mac1/Users/jo/Docs/sub/", "F:a.txt"}},
        {"Mac1/Users/nobody", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root.toStdString());
        ODXListingController controller;
        prepare(controller);
        ListingReply reply;
        controller.setDelegate(&reply);
        controller.setPathRoot(c.root);
        controller.startListing();
        // Checked without a wait: the start callback has come by the time startListing() returns.
        EXPECT_TRUE(reply.startedOnMain);
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.ends == 1; }));
        EXPECT_TRUE(reply.finishedOnMain);
        EXPECT_EQ(reply.rows, c.rows);
        EXPECT_TRUE(reply.error.isEmpty());
    }
}

TEST_F(CatalogueOnDrive, SearchBelowAFolder)
{
    // An empty key finds everything below the root, and * stands for any text. A % is an ordinary
    // character, so it matches no file here. Searching Docs leaves out Docs2, and the deleted
    // files are not found.
    struct Case
    {
        QString root;
        QString key;
        QString found;
    } cases[] = {
        {"/Mac1/Users/jo/Docs", "", "/Mac1/Users/jo/Docs/a.txt,/Mac1/Users/jo/Docs/sub/b.txt"},
        {"/Mac1/Users/jo", "*.txt", "/Mac1/Users/jo/Docs/a.txt,/Mac1/Users/jo/Docs/sub/b.txt,"
                                    "/Mac1/Users/jo/Docs2/c.txt,/Mac1/Users/jo/z.txt"},
        {"/Mac1/Users/jo", "b*", "/Mac1/Users/jo/Docs/sub/b.txt"},
        {"/Mac1/Users/jo", "%", ""},
        {"/Mac1/Users/jo/Empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.root + " " + c.key).toStdString());
        SearchReply reply; // outlives the controller, whose threads call it
        ODXSearchController controller;
        prepare(controller);
        controller.setDelegate(&reply);
        controller.setPathRoot(c.root);
        controller.setSearchKey(c.key);
        controller.startSearch();
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.ends == 1; }));
        std::lock_guard<std::mutex> lock(reply.mutex);
        EXPECT_EQ(reply.perSearch, QStringList{c.found});
        EXPECT_FALSE(reply.stillRunning);
        // Unlike a listing, a search does not call back on the main thread.
        EXPECT_FALSE(reply.onMain);
        EXPECT_FALSE(controller.isRunning());
        // After the callback the controller holds no results, so they have to be taken while it
        // runs.
        EXPECT_TRUE(controller.fileList().isEmpty());
    }
}

// Each search started from inside the previous one's finished callback sees
// exactly its own results there, an empty folder included.
TEST_F(CatalogueOnDrive, SearchesInARowKeepTheirOwnResults)
{
    // "/Mac1/Users/jo/z" is taken as a folder: it does not take in z.txt.
    const QStringList expected = {"/Mac1/Users/jo/Docs/a.txt,/Mac1/Users/jo/Docs/sub/b.txt",
                                  "/Mac1/Users/jo/Docs2/c.txt", "", ""};
    // Whether one search's clean-up meets the next one's results depends on thread timing, so a
    // single round could pass by luck.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        SearchReply reply; // outlives the controller, whose threads call it
        ODXSearchController controller;
        prepare(controller);
        // With the first root this makes four searches, matching the four entries of expected; the
        // last two find nothing.
        reply.next = {"/Mac1/Users/jo/Docs2", "/Mac1/Users/jo/Empty", "/Mac1/Users/jo/z"};
        controller.setDelegate(&reply);
        controller.setPathRoot("/Mac1/Users/jo/Docs");
        controller.setSearchKey("");
        controller.startSearch();
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.ends == 1; }));
        std::lock_guard<std::mutex> lock(reply.mutex);
        EXPECT_EQ(reply.perSearch, expected);
    }
}

// Asked for batches, a search hands each result over once, in the order of
// the catalogue, the first batch small; the finished callback still sees
// them all.
TEST_F(CatalogueOnDrive, SearchInBatchesHandsEachResultOverOnce)
{
    QList<JournalRow> rows;
    QStringList expected;
    for (int i = 0; i < 2300; ++i) {
        // Five digits with leading zeros make the order of the names that of the numbers. The
        // names run from f00000 to f02299, so the key f0 used below matches all 2300.
        const QString f = QString("/Users/jo/Many/f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        rows.append({true, f});
        expected << "/Mac1" + f;
    }
    writeJournal(folder, rows);
    QString error;
    // Adds the new rows to the master that SetUp() has already filled.
    ASSERT_TRUE(DataBaseWrapper().updateMasterDataBase(folder, "jo", &error)) << error.toStdString();

    // Both ways must hand over the same rows in the same order; what differs is the number of
    // deliveries.
    for (bool batches : {false, true}) {
        SCOPED_TRACE(batches);
        SearchReply reply; // outlives the controller, whose threads call it
        ODXSearchController controller;
        prepare(controller);
        controller.setDelegate(&reply);
        controller.setDeliversInBatches(batches);
        controller.setPathRoot("/Mac1/Users/jo/Many");
        controller.setSearchKey("f0");
        controller.startSearch();
        ASSERT_TRUE(kwtest::waitUntil([&] { return reply.ends == 1; }));
        std::lock_guard<std::mutex> lock(reply.mutex);
        EXPECT_EQ(reply.batches, expected);
        // In batches, 2300 results come as 50 + 2000 + 250; otherwise as one delivery.
        EXPECT_EQ(reply.deliveries, batches ? 3 : 1); // 50, 2000, the rest
        // SearchReply sorted its list before joining it, so the expected names are sorted in the
        // same way.
        QStringList all = expected;
        all.sort();
        EXPECT_EQ(reply.perSearch, QStringList{all.join(",")});
    }
}

TEST_F(CatalogueOnDrive, CancelledSearchStillDelivers)
{
    SearchReply reply; // outlives the controller, whose threads call it
    ODXSearchController controller;
    prepare(controller);
    controller.setDelegate(&reply);
    controller.setPathRoot("/Mac1/Users/jo/Docs2");
    controller.setSearchKey("");
    controller.startSearch();
    // Called straight after the start. The search still hands over its result and ends with a
    // callback, so a caller has to ask searchWasCancelled() to tell it from a full run.
    controller.cancelSearch();
    ASSERT_TRUE(kwtest::waitUntil([&] { return reply.ends == 1; }));
    EXPECT_TRUE(controller.searchWasCancelled());
    std::lock_guard<std::mutex> lock(reply.mutex);
    EXPECT_EQ(reply.batches, QStringList{"/Mac1/Users/jo/Docs2/c.txt"});
}

// Without the drive the catalogue cannot be read: both controllers end with
// their failure callback instead of leaving the caller waiting.
TEST_F(CatalogueOnDrive, UnreadableCatalogueEndsWithAFailure)
{
    // Detached after SetUp() has built the catalogue, so the one thing wrong is that it cannot be
    // reached.
    KVVolumes::detachDrive("Catalogue");
    ODXListingController listing;
    prepare(listing);
    ListingReply listed;
    listing.setDelegate(&listed);
    listing.setPathRoot("Mac1/Users/jo");
    listing.startListing();
    ASSERT_TRUE(kwtest::waitUntil([&] { return listed.ends == 1; }));
    EXPECT_EQ(listed.error, "LDB cannot be accessed");

    SearchReply found; // outlives the controller, whose threads call it
    ODXSearchController search;
    prepare(search);
    search.setDelegate(&found);
    search.setSearchKey("");
    // No root was set: the search has to fail on the catalogue regardless.
    search.startSearch();
    ASSERT_TRUE(kwtest::waitUntil([&] { return found.ends == 1; }));
    EXPECT_EQ(found.error, "LDB cannot be accessed");
    // A failure must clear the running state just as a finished search does.
    EXPECT_FALSE(search.isRunning());
}
