// Whole backup sessions of the engine against a scripted rsync executable:
// dealing into blocks, the two engines, retries, failures, cancel and the
// quota pre-check. The tunnel runs for real (to a port where nothing listens).

#include "KVREngineFixture.h"

#include <QDir>
#include <QFile>

namespace {

using kvrtest::FakeRun;
using SessionTest = kvrtest::FakeRsyncTest;

// Reads a block's list as the engine wrote it; empty parts are dropped so that a closing line
// break does not count as a path.
QStringList blockOf(const KVRBackupManager &e, int n)
{
    return QString::fromUtf8(kwtest::readFile(e.blockFile(n))).split('\n', Qt::SkipEmptyParts);
}

TEST_F(SessionTest, FilesAreDealtIntoBlocksForTwoEngines)
{
    struct Case {
        int files;
        QList<int> blockSizes; // block n holds this many paths
        QStringList firstEngines; // which list runs block 0, then block 1
    };
    // Two files are split one to each engine rather than filling one block. At 1900 both blocks
    // hold 950, and one file more opens a third block instead of enlarging either. Which engine
    // gets block 0 depends on the case: a lone file and the large sets start with SourceB, the
    // pair with SourceA.
    const Case cases[] = {
        {1, {1}, {"SourceB"}},
        {2, {1, 1}, {"SourceA", "SourceB"}},
        {1900, {950, 950}, {"SourceB", "SourceA"}},
        {1901, {950, 950, 1}, {"SourceB", "SourceA"}},
    };
    for (const Case &c : cases) {
        // waitForEnd returns as soon as finals is above zero, so a recorder left from the previous
        // round would end the wait before this session had finished.
        mRecorder = kvrtest::Recorder();
        // runs() reads the whole log; without this, the previous round's runs would be counted
        // again.
        QFile::remove(mFake.path() + "/log");
        QFile::remove(mFake.path() + "/count");
        KVRBackupManager &e = backup({folderOf(c.files, QString("set%1").arg(c.files))});
        ASSERT_TRUE(waitForEnd()) << c.files;
        // Waits a little longer so that a second final report, which would be an error, has time
        // to show up in finals().
        settle();
        EXPECT_EQ(finals(), QStringList{"success"}) << c.files;
        EXPECT_EQ(mRecorder.count("start"), 1) << c.files;
        ASSERT_EQ(e.blockCount(), c.blockSizes.size()) << c.files;
        const QList<FakeRun> done = blockRuns();
        ASSERT_EQ(done.size(), c.blockSizes.size()) << c.files;
        QStringList all;
        for (int n = 0; n < c.blockSizes.size(); ++n) {
            EXPECT_EQ(blockOf(e, n).size(), c.blockSizes[n]) << c.files << " block " << n;
            all += blockOf(e, n);
        }
        // The block sizes already add up to the number of files (950 + 950 + 1 = 1901), so an
        // equal number of distinct paths means that none was dealt twice and none was lost.
        all.removeDuplicates();
        EXPECT_EQ(all.size(), c.files) << "every file in one block";
        // Each engine starts with the first block dealt to it.
        for (int n = 0; n < c.firstEngines.size(); ++n) {
            // The two engines run side by side and may log in either order, so the run is looked
            // up by its list name, not by position. The first match is that engine's first block.
            auto it = std::find_if(done.begin(), done.end(), [&](const FakeRun &r) { return r.list == c.firstEngines[n]; });
            ASSERT_NE(it, done.end()) << c.files;
            EXPECT_EQ(it->paths, blockOf(e, n)) << c.files << " block " << n;
        }
        if (c.files == 1) {
            EXPECT_EQ(done.size(), 1);
        }
        // Every run got the password in its own environment, and only there.
        for (const FakeRun &r : done)
            EXPECT_EQ(kwtest::readFile(mFake.path() + QString("/runs/%1.pw").arg(r.number)), "alice-secret");
        EXPECT_TRUE(qgetenv("RSYNC_PASSWORD").isEmpty());
        EXPECT_EQ(e.succesFileCount(), c.files);
    }
}

TEST_F(SessionTest, EverySessionEndsWithOneReport)
{
    // Nothing chosen, an empty folder, a name that cannot be listed, a
    // program that cannot be started.
    {
        backup({});
        ASSERT_TRUE(waitForEnd());
        settle();
        // With nothing chosen, the session fails before it reports a start; the empty folder below
        // does report one, because its contents have to be listed first.
        EXPECT_EQ(mRecorder.events, QStringList{"fail:No Files to backup"});
    }
    {
        mRecorder = kvrtest::Recorder();
        backup({folderOf(0, "empty")});
        ASSERT_TRUE(waitForEnd());
        settle();
        EXPECT_EQ(mRecorder.events, (QStringList{"start", "fail:No Files to backup"}));
        // No process is run for an empty set, not even a dry run.
        EXPECT_TRUE(runs().isEmpty());
    }
    {
        mRecorder = kvrtest::Recorder();
        const QString dir = folderOf(2, "odd");
        // The lists hold one path per line, so a name with a line break in it cannot be written to
        // them. The file is reported by name and counted as failed, and the other two are still
        // sent.
        const QString odd = dir + "/bad\nname";
        kwtest::writeFile(odd, "x");
        KVRBackupManager &e = backup({dir});
        ASSERT_TRUE(waitForEnd());
        settle();
        // The final failure has an empty message; the details have already gone out as an error
        // for the file.
        EXPECT_EQ(finals(), QStringList{"fail:"});
        EXPECT_EQ(mRecorder.errorFiles, QStringList{odd});
        EXPECT_EQ(e.failureFileCount(), 1);
        for (const FakeRun &r : blockRuns())
            EXPECT_FALSE(r.paths.join(' ').contains("bad")) << r.paths.join(' ').toStdString();
        EXPECT_EQ(e.succesFileCount(), 2);
    }
    {
        mRecorder = kvrtest::Recorder();
        // Set up by hand because backup() always uses the scripted executable.
        KVRBackupManager &e = makeEngine(mFake.path() + "/no-such-rsync", false);
        e.setFileFolderSetForOperation({folderOf(1, "one")});
        e.startBackup();
        ASSERT_TRUE(waitForEnd());
        settle();
        EXPECT_EQ(finals().size(), 1);
        EXPECT_TRUE(finals().first().startsWith("fail:Unable to continue the operation")) << finals().first().toStdString();
    }
}

TEST_F(SessionTest, ConnectionFailuresAreRetriedThenGivenUp)
{
    // The first run fails to connect and the second succeeds. The exact event list also shows that
    // a retry does not report a second start.
    plan({"connfail", "ok"});
    backup({folderOf(1)});
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(mRecorder.events, (QStringList{"start", "retry", "success"}));
    ASSERT_EQ(blockRuns().size(), 2);
    EXPECT_EQ(blockRuns()[0].paths, blockRuns()[1].paths) << "the same block again";

    // A block that never gets through: nine retries, then one failure.
    mRecorder = kvrtest::Recorder();
    // The old plan, log and count have to go before the second half, or its runs would be mixed
    // with those above.
    QFile::remove(mFake.path() + "/plan");
    QFile::remove(mFake.path() + "/log");
    QFile::remove(mFake.path() + "/count");
    byDefault("connfail");
    backup({folderOf(1, "other")});
    ASSERT_TRUE(waitForEnd());
    settle();
    // Ten runs in all: the first attempt and nine retries. The fixture's short pauses keep this
    // quick.
    EXPECT_EQ(mRecorder.count("retry"), 9);
    EXPECT_EQ(blockRuns().size(), 10);
    EXPECT_EQ(finals(), QStringList{"fail:Unable to continue the operation. Reason: Connection Failed. Unable to "
                                    "connect to the server. Try later"});
}

TEST_F(SessionTest, MissingFilesAreReportedOnceAndNotRetried)
{
    // Three files make two blocks, and the first file of each is missing: two failures and one
    // success.
    byDefault("missing");
    KVRBackupManager &e = backup({folderOf(3)});
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(mRecorder.count("retry"), 0);
    EXPECT_EQ(finals(), QStringList{"fail:"});
    // Each run's first file is missing: two runs, two files, each named once.
    ASSERT_EQ(blockRuns().size(), 2);
    QStringList missing;
    for (const FakeRun &r : blockRuns())
        missing << r.paths.first();
    // Both lists are sorted because the engines may finish in either order.
    missing.sort();
    QStringList reported = mRecorder.errorFiles;
    reported.sort();
    EXPECT_EQ(reported, missing);
    // The event holds only the reason; the path reaches the delegate as a separate argument and is
    // collected in errorFiles.
    for (const QString &ev : mRecorder.startingWith("error:"))
        EXPECT_TRUE(ev.endsWith(" failed: No such file or directory (2)")) << ev.toStdString();
    EXPECT_EQ(e.failureFileCount(), 2);
    EXPECT_EQ(e.succesFileCount(), 1);
}

TEST_F(SessionTest, CriticalAnswersEndTheSessionAtOnce)
{
    struct Case {
        const char *text;
        int code;
        const char *message;
    };
    // An answer of this kind becomes the final message word for word, except for maintenance,
    // which is reworded and leaves the error code at 0.
    const Case cases[] = {
        {"@ERROR: account has been cancelled", 1001, "fail:@ERROR: account has been cancelled"},
        {"@ERROR: account has been expired", 1001, "fail:@ERROR: account has been expired"},
        {"@ERROR: password mismatch (auth failed on module solvane)", 1005,
         "fail:@ERROR: password mismatch (auth failed on module solvane)"},
        {"@ERROR: account is under maintenance", 0, "fail:Account is under maintenance"},
    };
    for (const Case &c : cases) {
        mRecorder = kvrtest::Recorder();
        QFile::remove(mFake.path() + "/log");
        QFile::remove(mFake.path() + "/count");
        byDefault("critical");
        kwtest::writeFile(mFake.path() + "/critical", c.text);
        // Two rows share code 1001 and so the same folder; its single file is just written again,
        // and the session still has one block.
        KVRBackupManager &e = backup({folderOf(1, QString("c%1").arg(c.code))});
        ASSERT_TRUE(waitForEnd()) << c.text;
        settle();
        EXPECT_EQ(finals(), QStringList{c.message}) << c.text;
        EXPECT_EQ(mRecorder.count("retry"), 0) << c.text;
        EXPECT_EQ(blockRuns().size(), 1) << c.text;
        EXPECT_EQ(e.errorCode(), c.code) << c.text;
    }
}

TEST_F(SessionTest, CancelEndsOnceWhileRunningAndWhileWaitingToRetry)
{
    byDefault("hang");
    KVRBackupManager &e = backup({folderOf(2)});
    // Cancelling has to wait until both engines have logged their run, so that two processes are
    // really hanging when it happens.
    ASSERT_TRUE(kwtest::waitUntil([&] { return blockRuns().size() == 2; }));
    e.CancelBackupProcess();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(finals(), QStringList{"cancel"});
    EXPECT_EQ(kwtest::readFile(e.cancelFile()), "3");

    // Cancelled while a retry waits: the retry is withdrawn.
    KVTiming::set("RsyncRetryPause", 30);
    mRecorder = kvrtest::Recorder();
    QFile::remove(mFake.path() + "/log");
    QFile::remove(mFake.path() + "/count");
    byDefault("connfail");
    KVRBackupManager &w = backup({folderOf(1, "wait")});
    // A single file runs on engine two. Once its run is logged and the engine has stopped, the
    // connection has failed and the retry is waiting. The pause of 30, in place of the fixture's
    // 0.05, keeps it waiting until the cancel arrives.
    ASSERT_TRUE(kwtest::waitUntil([&] { return blockRuns().size() == 1 && !w.engineTwo()->isRunning(); }));
    w.CancelBackupProcess();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(finals(), QStringList{"cancel"});
    // The retry event is sent when a retry begins, not when it is scheduled, so none may appear
    // here although the connection failed.
    EXPECT_EQ(mRecorder.count("retry"), 0);
    EXPECT_EQ(blockRuns().size(), 1);
}

TEST_F(SessionTest, QuotaPreCheckLeavesOutWhatDoesNotFitAndSaysSo)
{
    const QString dir = mHome.path() + "/quota";
    const QString three = dir + "/three.bin";
    kwtest::writeFile(dir + "/half.bin", QByteArray(524288, 'h'));
    kwtest::writeFile(three, QByteArray(3 * 1048576, 't'));
    kwtest::writeFile(dir + "/fifth.bin", QByteArray(209715, 'f'));

    // Unknown free quota: nothing measured, nothing left out.
    {
        backup({dir});
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(finals(), QStringList{"success"});
        for (const FakeRun &r : runs())
            EXPECT_TRUE(r.list.startsWith("Source")) << r.list.toStdString();
        // makeEngine set "/Mac"; the session itself replaced it with the common folder.
        EXPECT_EQ(mEngine->destinationPath(), "RSYNC_ACC");
    }
    // 2 MB free: the 3 MB file stays home and is named.
    mRecorder = kvrtest::Recorder();
    QFile::remove(mFake.path() + "/log");
    QFile::remove(mFake.path() + "/count");
    // backup() would start the session at once, but the free quota has to be set before
    // startBackup.
    KVRBackupManager &e = makeEngine(fakeRsync(), false);
    e.setTotalAvailableQuota(2);
    e.setFileFolderSetForOperation({dir});
    e.startBackup();
    ASSERT_TRUE(waitForEnd());
    settle();
    // Over quota is the one final report, even though the files that fitted (0.5 and 0.2 MB) were
    // sent.
    EXPECT_EQ(finals(), QStringList{"overquota:Quota Exceeded"});
    EXPECT_EQ(mRecorder.errorFiles, QStringList{three});
    QStringList sent;
    for (const FakeRun &r : blockRuns())
        sent += r.paths;
    sent.sort();
    EXPECT_EQ(sent, (QStringList{dir + "/fifth.bin", dir + "/half.bin"}));
    int dryRuns = 0;
    for (const FakeRun &r : runs())
        dryRuns += r.list.startsWith("dry") ? 1 : 0;
    // Three files are dealt into two blocks, and each is measured by one dry run.
    EXPECT_EQ(dryRuns, 2);
    // Every block runs against the one folder of rsync accounts.
    for (const FakeRun &r : blockRuns()) {
        const QString args = QString::fromUtf8(kwtest::readFile(mFake.path() + QString("/runs/%1.args").arg(r.number)));
        // The match includes the single slash after the module, so the double-slash form of later
        // blocks would not pass.
        EXPECT_TRUE(args.endsWith("::solvane/RSYNC_ACC/\n")) << args.toStdString();
    }
}

} // namespace
