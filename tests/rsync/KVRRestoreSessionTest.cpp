// Restore sessions of the engine against a scripted rsync executable:
// single files dealt into blocks by folder, folders expanded by a listing,
// failed and cancelled listings, names that cannot be restored.

#include "KVREngineFixture.h"

namespace {

using RestoreSession = kvrtest::FakeRsyncTest;

QVariantMap item(const QString &name, const QString &type)
{
    return {{"FileName", name}, {"FileType", type}};
}

// The block files of the session: parent line first.
QList<QStringList> blocks(const KVRBackupManager &e)
{
    QList<QStringList> out;
    for (int n = 0; n < e.blockCount(); ++n)
        out << QString::fromUtf8(kwtest::readFile(e.blockFile(n))).split('\n');
    return out;
}

// A listing line of the adapter: permissions, size, time, name.
QString listed(const QString &perm, qint64 size, const QString &name)
{
    return QString("[%1][%2][2024/03/05 13:07:09][%3]").arg(perm).arg(size).arg(name);
}

KVRBackupManager &restore(KVRBackupManager &e, const QVariantList &items)
{
    e.setFileFolderSetForOperation(items);
    e.startRestore();
    return e;
}

TEST_F(RestoreSession, SingleFilesAreDealtByFolder)
{
    struct Case {
        const char *name;
        QStringList files;
        QList<QStringList> blocks; // parent line, then names
    };
    QStringList many;
    for (int i = 0; i < 1901; ++i)
        many << QString("RSYNC_ACC/home/a/f%1").arg(i);
    const Case cases[] = {
        {"three in one folder",
         {"RSYNC_ACC/home/a/n1", "RSYNC_ACC/home/a/n2", "RSYNC_ACC/home/a/n3"},
         {{"/RSYNC_ACC/home/a", "n2"}, {"/RSYNC_ACC/home/a", "n1", "n3"}}},
        {"two folders never share a block",
         {"RSYNC_ACC/x/a1", "RSYNC_ACC/x/a2", "RSYNC_ACC/y/b1"},
         {{"/RSYNC_ACC/x", "a2"}, {"/RSYNC_ACC/x", "a1"}, {"/RSYNC_ACC/y", "b1"}}},
        {"a file of a snapshot comes from the snapshot",
         {"BackUp_nightly.3/RSYNC_ACC/home/a/v1.2.txt"},
         {{"BackUp_nightly.3/RSYNC_ACC/home/a", "v1.2.txt"}}},
        {"a file at the top", {"top.txt"}, {{"/", "top.txt"}}},
    };
    for (const Case &c : cases) {
        resetFake();
        KVRBackupManager &e = makeEngine(fakeRsync(), true);
        QVariantList items;
        for (const QString &f : c.files)
            items << item(f, "File");
        restore(e, items);
        ASSERT_TRUE(waitForEnd()) << c.name;
        settle();
        EXPECT_EQ(mRecorder.events, (QStringList{"start", "success"})) << c.name;
        EXPECT_EQ(blocks(e), c.blocks) << c.name;
        // Each block ran against its own folder on the server.
        for (const kvrtest::FakeRun &r : blockRuns()) {
            const QStringList args =
                QString::fromUtf8(kwtest::readFile(mFake.path() + QString("/runs/%1.args").arg(r.number))).split('\n');
            EXPECT_EQ(args.at(args.size() - 2), e.backupSourceFolder()) << c.name;
            EXPECT_TRUE(args.at(args.size() - 3).startsWith("alice@127.0.0.1::solvane/")) << c.name;
        }
    }

    resetFake();
    KVRBackupManager &e = makeEngine(fakeRsync(), true);
    QVariantList items;
    for (const QString &f : many)
        items << item(f, "File");
    restore(e, items);
    ASSERT_TRUE(waitForEnd());
    const QList<QStringList> b = blocks(e);
    ASSERT_EQ(b.size(), 3);
    EXPECT_EQ(b[0].size(), 951);
    EXPECT_EQ(b[1].size(), 951);
    EXPECT_EQ(b[2].size(), 2);
    EXPECT_EQ(mRecorder.events, (QStringList{"start", "success"}));
}

TEST_F(RestoreSession, ChosenFoldersAreExpandedByListingTheServer)
{
    // 2,000 files in one folder (and a subfolder entry that is not fetched).
    QStringList lines = {listed("drwxr-xr-x", 4096, "."), listed("drwxr-xr-x", 4096, "sub")};
    qint64 bytes = 0;
    for (int i = 0; i < 2000; ++i) {
        lines << listed("-rw-r--r--", i, QString("sub/file-%1.txt").arg(i));
        bytes += i;
    }
    kwtest::writeFile(mFake.path() + "/listing", lines.join('\n').toUtf8() + "\n");
    KVRBackupManager &e = makeEngine(fakeRsync(), true);
    restore(e,
            {item("RSYNC_ACC/home/a/Docs", "Folder"), item("RSYNC_ACC/home/a/one.txt", "File")});
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(mRecorder.events, (QStringList{"start", QString("listed:%1").arg(bytes), "success"}));

    // The listing ran through the session's tunnel, below the folder.
    QStringList listings;
    for (const kvrtest::FakeRun &r : runs())
        if (r.list == "listing")
            listings << r.paths.join(' ');
    EXPECT_EQ(listings, QStringList{"alice@127.0.0.1::solvane/RSYNC_ACC/home/a/Docs/"});

    // Every file once, with its path below the module; the chosen file in a
    // block of its own below the module root too.
    QStringList all;
    for (const QStringList &b : blocks(e)) {
        EXPECT_EQ(b.first(), "") << "relative to the module root";
        all += b.mid(1);
    }
    all.sort();
    EXPECT_EQ(all.size(), 2001);
    EXPECT_EQ(all.count("RSYNC_ACC/home/a/one.txt"), 1);
    EXPECT_EQ(all.count("/RSYNC_ACC/home/a/Docs/sub/file-1999.txt"), 1);
    EXPECT_EQ(all.filter("/sub/file-").size(), 2000);
    EXPECT_EQ(e.filesConsideredforOperation(), 2001);
}

TEST_F(RestoreSession, FailedOrCancelledListingsStillEndTheSession)
{
    // A listing that fails: the folder is reported, the chosen file still
    // comes, and the session is no success.
    listingDoes("fail");
    KVRBackupManager &e = makeEngine(fakeRsync(), true);
    restore(e, {item("RSYNC_ACC/home/a/one.txt", "File"), item("RSYNC_ACC/home/a/Gone", "Folder")});
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(mRecorder.startingWith("fail:"), QStringList{"fail:Sync down completed**"});
    EXPECT_EQ(mRecorder.finals, 1);
    EXPECT_EQ(mRecorder.errorFiles, QStringList{"RSYNC_ACC/home/a/Gone"});
    EXPECT_EQ(e.failureFileCount(), 1);

    // A listing that fails with an account answer ends the session at once.
    resetFake();
    listingDoes("critical");
    kwtest::writeFile(mFake.path() + "/critical", "@ERROR: password mismatch (auth failed on module solvane)");
    KVRBackupManager &p = makeEngine(fakeRsync(), true);
    restore(p, {item("RSYNC_ACC/home/a/Docs", "Folder")});
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(mRecorder.finals, 1);
    ASSERT_EQ(mRecorder.startingWith("fail:").size(), 1);
    EXPECT_TRUE(mRecorder.startingWith("fail:").first().startsWith("fail:@ERROR: password mismatch"));
    EXPECT_EQ(p.errorCode(), 1005);

    // Cancelled while the folder is being listed.
    resetFake();
    listingDoes("hang");
    KVRBackupManager &c = makeEngine(fakeRsync(), true);
    restore(c, {item("RSYNC_ACC/home/a/Docs", "Folder")});
    ASSERT_TRUE(kwtest::waitUntil([&] { return runs().size() == 1; }));
    c.CancelBackupProcess();
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(mRecorder.events, (QStringList{"start", "cancel"}));

    // Names that would leave the target folder are refused and named.
    resetFake();
    KVRBackupManager &n = makeEngine(fakeRsync(), true);
    restore(n, {item("RSYNC_ACC/../../etc/passwd", "File"), item("RSYNC_ACC/ok.txt", "File")});
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(mRecorder.errorFiles, QStringList{"RSYNC_ACC/../../etc/passwd"});
    EXPECT_EQ(mRecorder.startingWith("fail:"), QStringList{"fail:Sync down completed**"});
    EXPECT_EQ(blocks(n), (QList<QStringList>{{"/RSYNC_ACC", "ok.txt"}}));
}

} // namespace
