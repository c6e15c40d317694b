/*
 * Runs whole restores against a faked catalogue and reads back the numbered block files that the
 * engine wrote. The maker installed in SetUp hands the engine a FakeSearch for its folder
 * listings; each search filters the shared Catalogue on its own thread and reports to the engine
 * through the search delegate. The restore helper waits for a completion before it reads File_0,
 * File_1 and so on. A test therefore fills the catalogue before it calls restore, and asks for new
 * temporary paths before each further run.
 */
#include "KWSessionTestSupport.h"
#include "KWTestSupport.h"

#include "engine/KVFolderSearch.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <atomic>
#include <mutex>
#include <thread>

// How the restore road turns the chosen items into restore blocks, with a
// catalogue stand-in that answers on a thread of its own, as the real search
// does, and a utility that does nothing.
namespace {

// Search threads read the lists and the folder function without a lock, so a test may change them
// only while no restore is running. The counter is atomic because a search thread writes it and
// the test reads it; -1 means that no delivery has been handled yet.
struct Catalogue
{
    QStringList files;         // catalogue paths; a folder's ends with "/"
    QSet<QString> failing;     // roots whose search fails
    std::function<QString()> blockFolder; // where the engine writes its blocks
    std::atomic<int> blocksWhenDataWasHandled{-1};
};

class FakeSearch : public KVFolderSearch
{
public:
    explicit FakeSearch(Catalogue *catalogue)
        : mCatalogue(catalogue)
    {
    }
    // The threads use this object and its delegate, so they must end before it goes. Destroying a
    // std::thread that is still joinable would also terminate the program.
    ~FakeSearch() override
    {
        for (std::thread &t : mThreads)
            if (t.joinable())
                t.join();
    }
    void setDelegate(KVFolderSearchDelegate *delegate) override { mDelegate = delegate; }
    void setExecutorPath(const QString &) override {}
    void setUser(std::shared_ptr<User>) override {}
    void setProxyDetails(std::shared_ptr<ProxyController>) override {}
    void setPathRoot(const QString &path) override { mRoot = path; }
    QString rootPath() const override { return mRoot; }
    void setSearchKey(const QString &) override {}
    void cancelSearch() override {}
    QVariantList fileList() const override
    {
        std::lock_guard<std::mutex> lock(mLock);
        return mFound;
    }
    void startSearch() override
    {
        // The root is copied before the thread starts, so a later setPathRoot cannot change a
        // search that is already running.
        const QString root = mRoot;
        std::lock_guard<std::mutex> lock(mLock);
        mThreads.emplace_back([this, root] {
            // The comparison is exact, so a failing root has to be listed with its closing slash.
            // A failed search sends neither data nor a finish.
            if (mCatalogue->failing.contains(root)) {
                mDelegate->searchDidFailWithError("LDB cannot be accessed", this);
                return;
            }
            // The stand-in matches the root as a plain prefix, as a careless
            // catalogue would: the engine's root must end with "/".
            QVariantList found;
            for (const QString &f : mCatalogue->files)
                if (f.startsWith(root))
                    found << QVariantMap{{"FileName", f}, {"FileSize", "10"}};
            {
                // The lock covers only the assignment. If it were held during the delegate calls
                // below, a delegate that asks for fileList would wait for it forever on this same
                // thread.
                std::lock_guard<std::mutex> l(mLock);
                mFound = found;
            }
            mDelegate->searchDidReceiveData(found, this);
            // Counting between the data and the finish shows which blocks the engine wrote while
            // it handled the delivery itself.
            mCatalogue->blocksWhenDataWasHandled =
                int(QDir(mCatalogue->blockFolder()).entryList({"File_*"}, QDir::Files).size());
            mDelegate->searchDidFinishSuccessfully(this);
        });
    }

private:
    Catalogue *mCatalogue;
    KVFolderSearchDelegate *mDelegate = nullptr;
    QString mRoot;
    mutable std::mutex mLock;
    QVariantList mFound;
    std::vector<std::thread> mThreads;
};

QVariantMap file(const QString &name) { return {{"FileName", name}, {"FileType", "File"}}; }
QVariantMap folder(const QString &name) { return {{"FileName", name}, {"FileType", "Folder"}}; }

class RestoreBlocks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::reset();
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
        support = home.dataDir() + "/kavrin-wanderly/Users/ann";
        // The folder is asked for at each use because createTempFilePaths is called again between
        // runs; a path stored here could be out of date.
        catalogue.blockFolder = [this] { return engine.operationFolder(); };
        KVFolderSearch::setMaker([this] { return std::make_unique<FakeSearch>(&catalogue); });

        engine.setDelegate(&delegate);
        engine.setRelativeOperation(true);
        engine.setApplicationSupportFolder(support);
        engine.setBackupSourceFolder(home.path() + "/Restored");
        engine.setDestinationPath("/Drive/KavrinWanderly/ann");
        engine.setForOB(true);
        engine.setRestore(true);
        engine.createTempFilePaths();
        engine.setCancel(false);
        engine.userInfo().setUserName("ann");
        engine.userInfo().setODXServerIP("odx.example");
        // This program does nothing and exits with status 0, so each transfer run succeeds and a
        // failed session must come from the listing or the selection.
        engine.setExecutorPath("/bin/true");
    }
    void TearDown() override
    {
        // The maker is shared by the whole process and holds a pointer to this fixture, so it must
        // not stay behind for the next test.
        KVFolderSearch::setMaker(nullptr);
        KVTiming::clear();
    }

    // Runs the restore to its completion, then a little longer so that a
    // second completion would show; answers the blocks in order.
    QStringList restore(const QVariantList &items)
    {
        engine.setFileFolderSetForOperation(items);
        engine.startRestore();
        // A fatal assertion cannot be used here, since it returns without a value. After a timeout
        // the function goes on and answers the blocks there are.
        EXPECT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 30000));
        kwtest::waitUntil([] { return false; }, 200);
        QStringList blocks;
        // Reading stops at the first missing number, so a gap in the numbering would hide the
        // blocks behind it and show up as a wrong list.
        for (int n = 0; QFileInfo::exists(catalogue.blockFolder() + "/File_" + QString::number(n)); ++n)
            blocks << QString::fromUtf8(kwtest::readFile(catalogue.blockFolder() + "/File_" + QString::number(n)));
        return blocks;
    }

    kwtest::TempHome home;
    QString support;
    Catalogue catalogue;
    RecordingDelegate delegate;
    // Declared last and so destroyed first, while the delegate and the catalogue it was connected
    // to still exist.
    ODXBackupManager engine;
};

// The marker line of blocks of chosen files.
const QString M = QStringLiteral("$$$$$$$$$$$$$$###############");

} // namespace

TEST_F(RestoreBlocks, ChosenItemsBecomeBlocks)
{
    const QStringList docs = {"/Mac1/Users/jo/Docs/a.txt", "/Mac1/Users/jo/Docs/empty/", "/Mac1/Users/jo/Docs/sub/b.txt",
                              "/Mac1/Users/jo/Docs2/c.txt", "/Mac1/Users/jo/Pics/p.jpg"};
    // In a folder's block the first line is the parent path and the names below are relative to
    // it: the folder Mac1/Users/jo/Docs gives "/Mac1/Users/jo/" and then "Docs/a.txt". Chosen
    // files keep their names as given, below the marker line. Docs2 shares its first letters with
    // Docs, so it would slip in if the search root had no closing slash.
    struct Case
    {
        const char *name;
        QVariantList items;
        QStringList blocks;
        QStringList completions;
    } cases[] = {
        {"one file: a marker-only block, then the file", {file("Mac1/Users/jo/z.txt")},
         {M, M + "\nMac1/Users/jo/z.txt"}, {"success"}},
        {"a folder, not its sibling; an empty folder inside it comes as a folder", {folder("Mac1/Users/jo/Docs")},
         {"/Mac1/Users/jo/\nDocs/empty/", "/Mac1/Users/jo/\nDocs/a.txt\nDocs/sub/b.txt"}, {"success"}},
        {"files before folders, folders in order",
         {folder("Mac1/Users/jo/Pics"), file("Mac1/x.txt"), folder("Mac1/Users/jo/Docs2")},
         {M, M + "\nMac1/x.txt", "/Mac1/Users/jo/\nPics/p.jpg", "/Mac1/Users/jo/\nDocs2/c.txt"}, {"success"}},
        {"nothing chosen", {}, {},
         {"fail:Unable to get the filelist due to following reasons:\n1. Empty folder(s) selected for restore.\n2. "
          "Intermittent internet connection."}},
        {"only an empty folder", {folder("Mac1/Users/jo/Empty")}, {}, {"success"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        catalogue.files = docs;
        delegate = RecordingDelegate();
        // Without new paths, "nothing chosen" would find the four blocks of the case before it.
        engine.createTempFilePaths();
        EXPECT_EQ(restore(c.items), c.blocks);
        EXPECT_EQ(delegate.completions(), c.completions);
        EXPECT_EQ(delegate.events.count("start"), 1);
    }
    // The delegate is replaced for each case, so this sees only the last one: an empty folder is
    // reported as a file error while the session still succeeds. That case has to stay at the end
    // of the table.
    EXPECT_EQ(delegate.fileErrors, QStringList{"Empty Folder encountered:/Mac1/Users/jo/Empty"});
}

TEST_F(RestoreBlocks, AFolderThatCannotBeListedIsReportedAndTheOthersGoOn)
{
    catalogue.files = {"/Mac1/A/1.txt", "/Mac1/B/2.txt", "/Mac1/C/3.txt"};
    catalogue.failing = {"/Mac1/B/"};
    const QStringList blocks = restore({folder("Mac1/A"), folder("Mac1/B"), folder("Mac1/C")});
    // The folder that failed uses up no block number: C follows A directly as File_1.
    EXPECT_EQ(blocks, QStringList({"/Mac1/\nA/1.txt", "/Mac1/\nC/3.txt"}));
    EXPECT_EQ(delegate.fileErrors, QStringList{"Unable to list the folder /Mac1/B: LDB cannot be accessed"});
    // Part of the selection was not restored: no success.
    EXPECT_EQ(delegate.completions(), QStringList{"fail:"});

    // With nothing listed at all the session fails as well.
    catalogue.failing = {"/Mac1/A/"};
    delegate = RecordingDelegate();
    engine.createTempFilePaths();
    EXPECT_TRUE(restore({folder("Mac1/A")}).isEmpty());
    ASSERT_EQ(delegate.completions().size(), 1);
    EXPECT_TRUE(delegate.completions().first().startsWith("fail:Unable to get the filelist"));
}

TEST_F(RestoreBlocks, ALargeDeliveryIsWrittenBeforeTheListingEnds)
{
    for (int i = 0; i < 1900; ++i)
        catalogue.files << QString("/Mac1/Big/f%1.txt").arg(i, 4, 10, QChar('0'));
    const QStringList blocks = restore({folder("Mac1/Big")});
    // The 1900 files fill exactly two blocks of 950, and both were on disk before the search
    // reported its end. The next check also rules out an empty third block.
    EXPECT_EQ(catalogue.blocksWhenDataWasHandled.load(), 2);
    ASSERT_EQ(blocks.size(), 2);
    QSet<QString> listed;
    for (const QString &b : blocks) {
        QStringList lines = b.split('\n');
        // Taking the parent line off first leaves only file lines to be counted.
        EXPECT_EQ(lines.takeFirst(), "/Mac1/");
        EXPECT_EQ(lines.size(), 950);
        for (const QString &l : lines)
            listed.insert(l);
    }
    // Two blocks of 950 lines with 1900 different names between them mean that no file was lost or
    // listed twice at the boundary.
    EXPECT_EQ(listed.size(), 1900);
    EXPECT_TRUE(listed.contains("Big/f1899.txt"));
    EXPECT_EQ(delegate.completions(), QStringList{"success"});
}

TEST_F(RestoreBlocks, TheRestoreToTheBackedUpPlacesIsRefusedWithAMessage)
{
    catalogue.files = {"/Mac1/Users/jo/Docs/a.txt"};
    engine.setRestoreMirrorPath(true);
    // The selection mixes a folder and a file because each is turned into blocks in its own way,
    // and the refusal must come before either writes one.
    EXPECT_TRUE(restore({folder("Mac1/Users/jo/Docs"), file("Mac1/Users/jo/z.txt")}).isEmpty());
    EXPECT_EQ(delegate.completions(), QStringList{"fail:Files cannot be restored to the places they were backed up "
                                                  "from. Restore them into a folder instead."});
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Restored/Docs"));

    // Without the flag the same selection is restored into the folder.
    engine.setRestoreMirrorPath(false);
    delegate = RecordingDelegate();
    engine.createTempFilePaths();
    EXPECT_FALSE(restore({folder("Mac1/Users/jo/Docs")}).isEmpty());
}
