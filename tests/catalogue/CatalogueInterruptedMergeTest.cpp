#include "CatalogueFixture.h"

#include "KWTestSupport.h"

#include <QProcess>

// A merge killed half-way leaves a master that opens as it was before, and
// the journal merges on the next run with nothing lost or counted twice.
TEST(CatalogueInterruptedMerge, KilledMidMergeThenMergedAgain)
{
    CatalogueDrive drive;
    writeJournal(drive.folder(), {{true, "/Users/jo/before.txt", "2024-01-01 00:00:00 +0000", 1},
                                  {true, "/Users/jo/Docs/0.txt", "2024-01-01 00:00:00 +0000", 1}});
    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));

    QList<JournalRow> rows;
    for (int i = 0; i < 3000; ++i)
        rows.append({true, QString("/Users/jo/Docs/%1.txt").arg(i), "2024-02-02 00:00:00 +0000", 2});
    const QString journal = writeJournal(drive.folder(), rows);

    QProcess child;
    child.start(kwtest::binDir() + "/kw_catalogue_test_child",
                {"merge", drive.folder(), drive.user(), "1500"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(kwtest::waitUntil([&] {
        child.waitForReadyRead(10);
        return child.peek(64).contains("paused") || child.state() == QProcess::NotRunning;
    }, 60000));
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
    // Half the rows are in the master's open transaction.
    EXPECT_TRUE(QFileInfo::exists(drive.master() + "-journal"));
    child.kill();
    ASSERT_TRUE(child.waitForFinished());

    EXPECT_TRUE(QFileInfo::exists(journal));
    {
        KVSQLiteDatabase master;
        ASSERT_TRUE(master.open(drive.master()));
        KVSQLiteStatement check = master.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.next());
        EXPECT_EQ(check.text(0), "ok");
        check = KVSQLiteStatement();
        KVSQLiteStatement count = master.prepare("SELECT count(*), sum(FILE_SIZE) FROM svfile");
        ASSERT_TRUE(count.next());
        EXPECT_EQ(count.int64(0), 2);
        EXPECT_EQ(count.int64(1), 2);
    }

    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    EXPECT_FALSE(QFileInfo::exists(journal));
    KVSQLiteDatabase master;
    ASSERT_TRUE(master.open(drive.master()));
    // 3000 files of Docs (0.txt taken over by the new journal) and before.txt.
    KVSQLiteStatement count = master.prepare(
        "SELECT count(*), count(DISTINCT NAME), sum(FILE_SIZE) FROM svfile");
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.int64(0), 3001);
    EXPECT_EQ(count.int64(1), 3001);
    EXPECT_EQ(count.int64(2), 1 + 3000 * 2);
    count = KVSQLiteStatement();
    KVSQLiteStatement folders = master.prepare("SELECT count(*) FROM svfolder");
    ASSERT_TRUE(folders.next());
    EXPECT_EQ(folders.int64(0), 5); // /, /Mac1/, /Mac1/Users/, .../jo/, .../Docs/
}
