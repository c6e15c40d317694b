// Restores of an rsync account end to end on loopback (the adapter, the
// session's tunnel, the kit's daemon behind its TLS front), and the
// account answers of a scripted server.

#include "KVREngineFixture.h"

#include <QProcess>
#include <unistd.h>

namespace {

// The form in which a restore takes its entries. A backup is given plain paths instead, as the
// last test here does.
QVariantMap item(const QString &name, const QString &type)
{
    return {{"FileName", name}, {"FileType", type}};
}

// Sets up one account on a running server kit, with a current tree and a snapshot, and an empty
// target folder. The tests start an engine through restore() and then compare the target with the
// account's folder on disk.
class LoopbackRestore : public kvrtest::EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        mKit.addAccount("alice", "alice-secret");
        // The kit has to be running before the next line asks it for its port. If this fails, the
        // test body is not run.
        ASSERT_TRUE(mKit.start()) << mKit.error().toStdString();
        useTable(mKit.tlsPort(), mKit.authorityFile());
        // The account's tree: the current backup and one nightly snapshot.
        const QString home = mKit.accountFolder("alice") + "/RSYNC_ACC/home/alice";
        const QString snap = mKit.accountFolder("alice") + "/BackUp_nightly.2/RSYNC_ACC/home/alice";
        put(home + "/Docs/a.txt", "current a\n");
        put(home + "/Docs/sub dir/b.bin", QByteArray(70000, 'b'));
        put(home + "/Docs/sub dir/v1.2.notes", "dots in the name\n");
        put(home + "/top.txt", "top\n");
        put(snap + "/Old/o.txt", "old o\n");
        put(snap + "/Old/deep/er/p.txt", "old p\n");
        // Has the same path below the snapshot as the current a.txt but other text, so the content
        // tells which of the two trees a restored file came from.
        put(snap + "/Docs/a.txt", "yesterday's a\n");
        mTarget = mHome.path() + "/restored";
        QDir().mkpath(mTarget);
    }

    void put(const QString &path, const QByteArray &data) { ASSERT_TRUE(kwtest::writeFile(path, data)); }

    // Returns as soon as the restore is started; the caller has to wait for the end before looking
    // at the target. The target and the entries are set before startRestore.
    KVRBackupManager &restore(const QVariantList &items, const QString &password = "alice-secret")
    {
        KVRBackupManager &e = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", true, "alice", password);
        e.setBackupSourceFolder(mTarget);
        e.setFileFolderSetForOperation(items);
        e.startRestore();
        return e;
    }

    // diff ends with 0 only if both trees hold the same files with the same content. Differences,
    // a missing folder, a crash, a diff that cannot be started and one that runs over 30 seconds
    // all give false.
    static bool sameTree(const QString &a, const QString &b)
    {
        QProcess diff;
        diff.start("diff", {"-r", a, b});
        return diff.waitForFinished(30000) && diff.exitStatus() == QProcess::NormalExit && diff.exitCode() == 0;
    }

    kwtest::RsyncServerKit mKit;
    QString mTarget;
};

TEST_F(LoopbackRestore, FolderFileAndSnapshotFolderLandWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the kit's daemon serves restores of chosen files only when it can chroot";
    restore({item("RSYNC_ACC/home/alice/Docs", "Folder"), item("RSYNC_ACC/home/alice/top.txt", "File"),
             item("BackUp_nightly.2/RSYNC_ACC/home/alice/Old", "Folder")});
    ASSERT_TRUE(waitForEnd(120000));
    settle();
    EXPECT_EQ(finals(), QStringList{"success"}) << mRecorder.events.join("\n").toStdString();
    EXPECT_EQ(mRecorder.count("start"), 1);
    // Three entries were chosen, but a file needs no listing, so only the two folders are listed.
    EXPECT_EQ(mRecorder.startingWith("listed:").size(), 2) << "one list per folder";

    const QString server = mKit.accountFolder("alice");
    EXPECT_TRUE(sameTree(server + "/RSYNC_ACC/home/alice/Docs", mTarget + "/RSYNC_ACC/home/alice/Docs"));
    // The snapshot's own folder name is dropped on the way:
    // BackUp_nightly.2/RSYNC_ACC/home/alice/Old lands as RSYNC_ACC/home/alice/Old.
    EXPECT_TRUE(sameTree(server + "/BackUp_nightly.2/RSYNC_ACC/home/alice/Old",
                         mTarget + "/RSYNC_ACC/home/alice/Old"));
    EXPECT_EQ(kwtest::readFile(mTarget + "/RSYNC_ACC/home/alice/top.txt"), "top\n");
    // Nothing else came: no other file of the snapshot, nothing of the
    // snapshot's Docs.
    EXPECT_EQ(kwtest::readFile(mTarget + "/RSYNC_ACC/home/alice/Docs/a.txt"), "current a\n");
    EXPECT_FALSE(QFile::exists(mTarget + "/BackUp_nightly.2"));
    ASSERT_FALSE(mRecorder.progress.isEmpty());
    EXPECT_EQ(mRecorder.progress.last()["percentage"], "100.00");
}

TEST_F(LoopbackRestore, SingleFilesComeByNameFromTheirTree)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the kit's daemon serves restores of chosen files only when it can chroot";
    // With files alone chosen, each lands directly in the target under its bare name. In the test
    // above, top.txt was chosen together with folders and kept its whole path.
    restore({item("RSYNC_ACC/home/alice/Docs/sub dir/v1.2.notes", "File"),
             item("BackUp_nightly.2/RSYNC_ACC/home/alice/Docs/a.txt", "File")});
    ASSERT_TRUE(waitForEnd(120000));
    settle();
    EXPECT_EQ(finals(), QStringList{"success"}) << mRecorder.events.join("\n").toStdString();
    EXPECT_EQ(kwtest::readFile(mTarget + "/v1.2.notes"), "dots in the name\n");
    EXPECT_EQ(kwtest::readFile(mTarget + "/a.txt"), "yesterday's a\n");
}

TEST_F(LoopbackRestore, WrongPasswordEndsTheRestoreAtOnce)
{
    KVRBackupManager &e = restore({item("RSYNC_ACC/home/alice/Docs", "Folder")}, "wrong");
    ASSERT_TRUE(waitForEnd());
    settle();
    // An ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(finals().size(), 1);
    EXPECT_TRUE(finals().first().startsWith("fail:@ERROR: password mismatch")) << finals().first().toStdString();
    EXPECT_EQ(e.errorCode(), 1005);
    // A refused password is final, so the engine must not try again.
    EXPECT_EQ(mRecorder.count("retry"), 0);
    EXPECT_TRUE(QDir(mTarget).isEmpty());
}

// The scripted server behind the kit's TLS front answers every connection
// with one account line.
TEST_F(LoopbackRestore, EachAccountAnswerGivesItsCodeAndOneFailure)
{
    struct Case {
        const char *answer;
        // Maintenance is the one answer here that sets no error code, and its text reaches the
        // user reworded and without the "@ERROR:" prefix.
        int code;
        const char *message; // start of the failure text
    };
    const Case cases[] = {
        {"@ERROR: account has been cancelled", 1001, "@ERROR: account has been cancelled"},
        {"@ERROR: account has been expired", 1001, "@ERROR: account has been expired"},
        {"@ERROR: password mismatch", 1005, "@ERROR: password mismatch"},
        {"@ERROR: account is under maintenance", 0, "Account is under maintenance"},
    };
    const QString source = mHome.path() + "/Documents";
    kwtest::writeFile(source + "/a.txt", "a\n");
    kwtest::writeFile(source + "/b.txt", "b\n");
    for (const Case &c : cases) {
        // A greeter gives one fixed answer, so each case gets its own, and the TLS front is
        // stopped and started again to lead to the new port.
        kwtest::RsyncGreetingServer greeter;
        ASSERT_TRUE(greeter.start(c.answer));
        mKit.stopTls();
        ASSERT_TRUE(mKit.startTls(greeter.port())) << mKit.error().toStdString();
        // The same answer has to end a backup and a restore in the same way.
        for (bool isRestore : {false, true}) {
            // Starts from an empty record, so that the counts below belong to this run alone.
            mRecorder = kvrtest::Recorder();
            KVRBackupManager &e = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", isRestore);
            if (isRestore) {
                e.setBackupSourceFolder(mTarget);
                e.setFileFolderSetForOperation({item("RSYNC_ACC/home/alice/Docs", "Folder")});
                e.startRestore();
            } else {
                e.setFileFolderSetForOperation({source});
                e.startBackup();
            }
            ASSERT_TRUE(waitForEnd()) << c.answer;
            settle();
            EXPECT_EQ(finals().size(), 1) << c.answer << " restore " << isRestore;
            // value(0) gives an empty string if there was no final event, so that case fails the
            // check instead of reading outside the list.
            EXPECT_TRUE(finals().value(0).startsWith(QString("fail:") + c.message))
                << c.answer << " restore " << isRestore << ": " << finals().value(0).toStdString();
            EXPECT_EQ(e.errorCode(), c.code) << c.answer << " restore " << isRestore;
            EXPECT_EQ(mRecorder.count("retry"), 0) << c.answer << " restore " << isRestore;
        }
        greeter.stop();
    }
}

} // namespace
