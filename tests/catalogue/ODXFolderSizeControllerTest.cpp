/*
 * Compares the folder sizes and file counts that the controller reports with files of known
 * length. The tests back up and catalogue their files, then measure() asks for one path and waits
 * until the SizeAnswer has had a callback. Sizes follow the catalogue, so a deletion has to be
 * recorded there before a total is measured again. Failures are covered by a catalogue without
 * tables and by a detached drive.
 */
#include "StorageDriveFixture.h"

#include "catalogue/ODXDeleteController.h"
#include "catalogue/ODXFolderSizeController.h"

#include <mutex>

namespace {

// Both outcomes raise calls, so a wait ends on a failure too; ok then tells which of them it was.
struct SizeAnswer : ODXFolderSizeControllerDelegateProtocol
{
    // Held by the callbacks while they fill the fields and by answered() while the test polls.
    std::mutex lock;
    int calls = 0;
    bool ok = false;
    QVariantMap output;
    QString error;

    void FolderSizeCalculationDidFinishSuccessfully(ODXFolderSizeController *, const QVariantMap &o) override
    {
        std::lock_guard<std::mutex> g(lock);
        ok = true;
        output = o;
        ++calls;
    }
    void FolderSizeCalculationDidFailWithError(const QString &e, ODXFolderSizeController *) override
    {
        std::lock_guard<std::mutex> g(lock);
        error = e;
        ++calls;
    }
    bool answered()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls > 0;
    }
};

class ODXFolderSizeControllerTest : public StorageDriveTest
{
protected:
    // Asks for the size of one folder and waits for the answer.
    void measure(const QString &path, SizeAnswer &answer)
    {
        ODXFolderSizeController sizes;
        sizes.userInfo().setUserName("jo");
        sizes.setDelegate(&answer);
        sizes.setFilePath(path);
        sizes.startFolderSizeCalculation();
        // Waiting here also keeps the local controller alive until it has answered. A failed
        // ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(kwtest::waitUntil([&] { return answer.answered(); }));
    }
};

} // namespace

TEST_F(ODXFolderSizeControllerTest, SizesAndCountsOfNestedFoldersMatchTheBackup)
{
    const QString base = local.path();
    // The lengths differ, so a wrong total points to the file that was missed or added. Folder AB
    // starts with the same letter as A: a plain prefix match would give A 1050 bytes instead of
    // 1000.
    const QStringList files = {localFile("A/a1.txt", QByteArray(100, 'a')),
                               localFile("A/B/b1.txt", QByteArray(200, 'b')),
                               localFile("A/B/b2.txt", QByteArray(300, 'c')),
                               localFile("A/B/C/c1.bin", QByteArray(400, 'd')),
                               localFile("AB/x.txt", QByteArray(50, 'e')),
                               localFile("A/Empty/.keep", QByteArray())};
    // A folder without files gives the catalogue nothing to list; its size is expected to be 0
    // with 0 files.
    QDir().mkpath(base + "/A/Empty/Inner");
    backUpAndCatalogue(files);

    // A holds 100 + 200 + 300 + 400 = 1000 bytes in five files, as the empty .keep counts as a
    // file. A trailing slash, the path of a file and an unknown path are answered with success and
    // zeros, not with a failure.
    const struct
    {
        QString path;
        double bytes;
        int count;
    } cases[] = {
        {"", 1050, 6},
        {"/Mac1", 1050, 6},
        {item(base + "/A"), 1000, 5},
        {item(base + "/A/B"), 900, 3},
        {item(base + "/A/B/C"), 400, 1},
        {item(base + "/AB"), 50, 1},
        {item(base + "/A/Empty/Inner"), 0, 0},
        {item(base + "/A") + "/", 0, 0},
        {item(base + "/A/a1.txt"), 0, 0},
        {"/Mac1/none", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        SizeAnswer answer;
        measure(c.path, answer);
        EXPECT_TRUE(answer.ok) << answer.error.toStdString();
        EXPECT_EQ(answer.output.value("Status").toString(), "Success");
        EXPECT_EQ(answer.output.value("fileSize").toString().toDouble(), c.bytes);
        EXPECT_EQ(answer.output.value("FileCount").toString(), QString::number(c.count));
    }
    SizeAnswer whole;
    measure(item(base + "/A"), whole);
    // The loop compared numbers; this fixes the text form, which has one decimal.
    EXPECT_EQ(whole.output.value("fileSize").toString(), "1000.0");

    // A deleted file no longer counts.
    ODXDeleteController deleter;
    deleter.userInfo().setUserName("jo");
    deleter.setDestinationPath(drive + "/");
    // Passes the deletion on to the catalogue, which the next measurement depends on.
    struct : ODXDeleteControllerDelegateProtocol
    {
        std::shared_ptr<KavrinDBManager> catalogue;
        void deleteDidReceiveData(const QString &path) override { catalogue->addFileToDelete(path); }
    } recorder;
    recorder.catalogue = catalogueManager();
    deleter.setDelegate(&recorder);
    deleter.startDelete({item(base + "/A/B/b2.txt")});
    recorder.catalogue->shutDown();
    SizeAnswer after;
    measure(item(base + "/A/B"), after);
    // b2.txt is gone, so 900 - 300 = 600 bytes and 3 - 1 = 2 files remain.
    EXPECT_EQ(after.output.value("fileSize").toString().toDouble(), 600);
    EXPECT_EQ(after.output.value("FileCount").toString(), "2");
}

TEST_F(ODXFolderSizeControllerTest, EmptyAndUnreachableCatalogues)
{
    SizeAnswer empty;
    measure("", empty);
    // A master that has never been merged into holds no tables yet.
    EXPECT_FALSE(empty.ok);
    // The failure arrives with an empty text here, unlike the detached drive below, which has a
    // message.
    EXPECT_EQ(empty.error, "");

    const QString file = localFile("a.txt", "12345");
    backUpAndCatalogue({file});
    SizeAnswer one;
    measure("", one);
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.output.value("fileSize").toString(), "5.0");

    // The same catalogue has just given an answer, so the failure that follows comes from the
    // drive being away.
    KVVolumes::detachDrive("Backup");
    SizeAnswer gone;
    measure("", gone);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.error, "LDB cannot be accessed");
}
