// The adapter in front of Debian's rsync against the kit's rsync daemon on
// loopback (no tunnel here; the tunnel has its own tests).

#include "KWTestSupport.h"
#include "RsyncServerKit.h"

#include <QDir>
#include <QRandomGenerator>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Result = kwtest::ProgramRun;

// Each test gets its own kit server with one account and its own temporary work folder, since
// gtest builds a new fixture object per test. Sources lie below mSource; the list, cancel, error
// and size files lie in mOp.
class RsyncAdapterDaemon : public ::testing::Test
{
protected:
    // The account is added before the daemon starts. A failed ASSERT here keeps gtest from running
    // the test body, so the tests can count on a running daemon. mSource is only named here;
    // makeFile() fills it.
    void SetUp() override
    {
        mKit.addAccount("alice", "alice-secret");
        ASSERT_TRUE(mKit.start()) << mKit.error().toStdString();
        mOp = mWork.path() + "/Operation/Backup";
        mSource = mWork.path() + "/home/alice";
        QDir().mkpath(mOp);
        // The transfer blocks name this file in --chk-cancel. With "1" in it the adapter carries
        // on; a "3" would stop it with status 20, as the process tests show.
        kwtest::writeFile(mOp + "/intCancel", "1");
    }

    // Runs the adapter with the password in the environment, so it is not among the arguments. The
    // file paths are set for both engines, which lets a test check that just the chosen engine's
    // files get written.
    Result run(const QStringList &args, const QString &password = "alice-secret")
    {
        QStringList env{"RSYNC_PASSWORD=" + password};
        for (const char *e : {"A", "B"}) {
            // %1 stands twice in each pattern and both places take the engine letter: "A" gives
            // KW_RSYNC_LIST_A=<mOp>/ListA.
            env << QStringLiteral("KW_RSYNC_LIST_%1=%2/List%1").arg(e, mOp)
                << QStringLiteral("KW_RSYNC_INCLIST_%1=%2/IncList%1").arg(e, mOp)
                << QStringLiteral("KW_RSYNC_SIZE_%1=%2/Size%1").arg(e, mOp);
        }
        return kwtest::runProgram(kwtest::binDir() + "/kw-rsync-adapter", args, env);
    }

    QString port() const { return QStringLiteral("--port=%1").arg(mKit.daemonPort()); }

    // The first-block vector of a backup of the listed files.
    QStringList backupBlock(const QStringList &files)
    {
        // One absolute path per line, with no line break after the last. Each call overwrites
        // SourceA, so a block must be run before the next one is built.
        kwtest::writeFile(mOp + "/SourceA", files.join('\n').toUtf8());
        return {"--compress", "-v", "-t", "--inplace", "--bwlimit=32765", "--relative", "--timeout=900", port(),
                "--errlog-from=" + mOp + "/ErrorA", "--progress", "--block-size=30720",
                "--files-from=" + mOp + "/SourceA", "--chk-cancel=" + mOp + "/intCancel", "/",
                "alice@127.0.0.1::solvane/RSYNC_ACC/"};
    }

    // The backup sends from "/" with --relative, so a file's whole local path is rebuilt below
    // RSYNC_ACC. localPath has to be absolute: its leading slash is the separator here.
    QString onServer(const QString &localPath) const
    {
        return mKit.accountFolder("alice") + "/RSYNC_ACC" + localPath;
    }

    // The name may contain subfolders, as in "docs/report 1.txt". EXPECT is used because gtest's
    // ASSERT macros can't stand in a function that returns a value.
    QString makeFile(const QString &name, const QByteArray &data)
    {
        const QString path = mSource + '/' + name;
        EXPECT_TRUE(kwtest::writeFile(path, data));
        return path;
    }

    // The transfer type on the line that ends the file, or "" when none did.
    static QByteArray finishedType(const QByteArray &out, const QString &path)
    {
        // The adapter prints names without the leading slash, so the first character of the path
        // is dropped before comparing.
        const QByteArray name = path.mid(1).toUtf8();
        for (const QByteArray &line : out.split('\n')) {
            // A file can have several progress lines; the one at 100 percent ends it. The type is
            // the ninth field: splitting at ']' leaves "[FULL", and mid(1) takes off the bracket.
            // The name comes last, so a name such as "with blank [1].txt" can't shift that index.
            if (line.endsWith('[' + name + ']') && line.contains("][100]["))
                return line.split(']').at(8).mid(1);
        }
        return {};
    }

    kwtest::RsyncServerKit mKit;
    kwtest::TempDir mWork;
    QString mOp;
    QString mSource;
};

// The fixed seed gives the same bytes on each run. It also makes a shorter result the beginning of
// a longer one: randomBytes(50000) equals the first 50000 bytes of randomBytes(60000).
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char &c : data)
        c = static_cast<char>(gen.bounded(256));
    return data;
}

TEST_F(RsyncAdapterDaemon, BackupBlockLandsByteForByteAndReportsEachFile)
{
    // The files cover a small text, 14 blocks of data (400000 bytes at 30720 a block, the last one
    // partial), an empty file, a name with blanks and brackets, and a name outside ASCII.
    const QStringList files = {
        makeFile("a.txt", "hello\n"),
        makeFile("big.bin", randomBytes(400000)),
        makeFile("empty", ""),
        makeFile("with blank [1].txt", "blank\n"),
        makeFile("caf\xc3\xa9.txt", "accent\n"),
    };
    const Result first = run(backupBlock(files));
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    for (const QString &f : files) {
        EXPECT_EQ(kwtest::readFile(onServer(f)), kwtest::readFile(f)) << f.toStdString();
        EXPECT_EQ(finishedType(first.out, f), "FULL") << f.toStdString() << "\n" << first.out.toStdString();
    }

    // Again: everything in sync. Then one file changed (one byte, and ten
    // more at the end, so that rsync's size check sees it): a delta transfer.
    const Result second = run(backupBlock(files));
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    for (const QString &f : files)
        EXPECT_EQ(finishedType(second.out, f), "FILE IN SYNC") << f.toStdString();

    QByteArray changed = kwtest::readFile(files.at(1));
    // XOR with a value other than zero is sure to change the byte. Offset 200000 lies in the
    // seventh block, so the whole blocks around it still match the server's copy and need not be
    // sent again.
    changed[200000] = static_cast<char>(changed.at(200000) ^ 0x55);
    changed.append("0123456789");
    kwtest::writeFile(files.at(1), changed);
    const Result third = run(backupBlock(files));
    ASSERT_EQ(third.status, 0) << third.err.toStdString();
    EXPECT_EQ(finishedType(third.out, files.at(1)), "INCREMENTAL");
    EXPECT_EQ(finishedType(third.out, files.at(0)), "FILE IN SYNC");
    EXPECT_EQ(kwtest::readFile(onServer(files.at(1))), changed);
}

TEST_F(RsyncAdapterDaemon, MissingFileIsAFileFailureInTheErrorLog)
{
    const QString present = makeFile("here.txt", "here\n");
    // gone.txt is listed but never created. rsync goes on with the other files and ends with 23,
    // its status for a partial transfer, so the present file must still arrive.
    const Result r = run(backupBlock({present, mSource + "/gone.txt"}));
    EXPECT_EQ(r.status, 23);
    EXPECT_EQ(kwtest::readFile(onServer(present)), QByteArray("here\n"));
    const QByteArray log = kwtest::readFile(mOp + "/ErrorA");
    EXPECT_TRUE(log.contains("gone.txt\" failed: No such file or directory")) << log.toStdString();
    // These are the words RsyncErrorFilter puts in place of rsync's "some files/attrs were not
    // transferred".
    EXPECT_TRUE(log.contains("some files could not be transferred")) << log.toStdString();
}

TEST_F(RsyncAdapterDaemon, DryRunWritesTheSizeFilesAndSendsNothing)
{
    const QString same = makeFile("same.txt", "same\n");
    const QString changed = makeFile("changed.bin", randomBytes(50000));
    ASSERT_EQ(run(backupBlock({same, changed})).status, 0);
    // Only the local file grows, from 50000 to 60000 bytes. The new size makes rsync see the
    // change even if both versions carry the same modification time.
    kwtest::writeFile(changed, randomBytes(60000));
    const QString added = makeFile("new file.bin", randomBytes(3000));

    kwtest::writeFile(mOp + "/SourceB", QStringList{same, changed, added}.join('\n').toUtf8());
    // -J picks engine B, so the results go to ListB, IncListB and SizeB. New files belong in the
    // first, files that differ from the server's copy in the second.
    const Result r = run({"-v", "-t", "-J", "--compress", "--inplace", port(), "--timeout=90", "--block-size=30720",
                          "--progress", "--relative", "--files-from=" + mOp + "/SourceB", "/",
                          "alice@127.0.0.1::solvane/RSYNC_ACC"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(kwtest::readFile(mOp + "/ListB"), added.toUtf8());
    EXPECT_EQ(kwtest::readFile(mOp + "/IncListB"), changed.toUtf8());
    // 60000 for the changed file plus 3000 for the new one. The changed file counts with its full
    // size, not just the 10000 bytes it gained, and same.txt adds nothing.
    EXPECT_EQ(kwtest::readFile(mOp + "/SizeB"), QByteArray("63000"));
    EXPECT_FALSE(QFile::exists(onServer(added)));
    // The server still has the 50000 bytes of the first backup, which shows that the dry run sent
    // no data.
    EXPECT_EQ(kwtest::readFile(onServer(changed)).size(), 50000);
    EXPECT_FALSE(QFile::exists(mOp + "/ListA"));
}

TEST_F(RsyncAdapterDaemon, ListingGivesOneLinePerEntry)
{
    const QString file = makeFile("docs/report 1.txt", "12345");
    ASSERT_EQ(run(backupBlock({file})).status, 0);
    // A single remote path and no destination asks for a listing. The slash at its end makes the
    // names relative to that folder, hence "docs/report 1.txt" below.
    const Result r = run({"-n", "-r", "-v", "-t", "--timeout=90", port(), "--progress", "--block-size=30720",
                          "alice@127.0.0.1::solvane/RSYNC_ACC" + mSource + "/"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[drwxr-xr-x]")) << r.out.toStdString();
    QByteArray line;
    for (const QByteArray &l : r.out.split('\n')) {
        if (l.endsWith("][docs/report 1.txt]"))
            line = l;
    }
    EXPECT_TRUE(line.startsWith("[-rw")) << r.out.toStdString();
    // The size has a field of its own: "12345" is 5 bytes.
    EXPECT_TRUE(line.contains("][5][")) << line.toStdString();

    const Result missing = run({"-n", "-r", "-v", "-t", "--timeout=90", port(), "--progress",
                                "alice@127.0.0.1::solvane/NoSuchFolder/"});
    EXPECT_NE(missing.status, 0);
    EXPECT_TRUE(missing.err.contains("kvodx error:")) << missing.err.toStdString();
}

TEST_F(RsyncAdapterDaemon, RestoreBlockFetchesFilesIntoTheTarget)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the kit's daemon serves restores of listed files only as root (it needs to change root)";
    const QString a = makeFile("Documents/a.txt", "first\n");
    const QString b = makeFile("Documents/b.bin", randomBytes(70000));
    ASSERT_EQ(run(backupBlock({a, b})).status, 0);
    const QString target = mWork.path() + "/Restore";
    QDir().mkpath(target);
    // The names are relative to the remote Documents folder given as the source, unlike the
    // absolute names of a backup, so the files land directly in the target.
    kwtest::writeFile(mOp + "/SourceB", "a.txt\nb.bin");
    const Result r = run({"--compress", "-v", "-t", "--timeout=900", port(), "--errlog-from=" + mOp + "/ErrorB",
                          "--progress", "--block-size=30720", "--files-from=" + mOp + "/SourceB",
                          "--chk-cancel=" + mOp + "/intCancel",
                          "alice@127.0.0.1::solvane/RSYNC_ACC" + mSource + "/Documents/", target});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(kwtest::readFile(target + "/a.txt"), kwtest::readFile(a));
    EXPECT_EQ(kwtest::readFile(target + "/b.bin"), kwtest::readFile(b));
    // finishedType() cuts off the first character, so a slash is put before the relative name.
    EXPECT_EQ(finishedType(r.out, "/b.bin"), "FULL") << r.out.toStdString();
}

TEST_F(RsyncAdapterDaemon, WrongPasswordGivesThePasswordMismatchPhrase)
{
    // The daemon's refusal reaches the client as a password mismatch, both on standard error and
    // in the error log. The missing RSYNC_ACC folder shows that nothing was stored.
    const Result r = run(backupBlock({makeFile("a.txt", "x")}), "not-the-password");
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(r.err.contains("@ERROR: password mismatch")) << r.err.toStdString();
    EXPECT_TRUE(kwtest::readFile(mOp + "/ErrorA").contains("@ERROR: password mismatch"));
    EXPECT_FALSE(QFile::exists(mKit.accountFolder("alice") + "/RSYNC_ACC"));
}

TEST_F(RsyncAdapterDaemon, ServerAnswersReachTheClientAsTheyStand)
{
    for (const char *answer : {"@ERROR: account has been cancelled", "@ERROR: account has been expired",
                               "@ERROR: account is under maintenance", "@ERROR: password mismatch"}) {
        // A new greeter for each answer takes the daemon's place and gives just that one line.
        kwtest::RsyncGreetingServer greeter;
        ASSERT_TRUE(greeter.start(answer));
        QStringList args = backupBlock({makeFile("a.txt", "x")});
        // port() returns the same text that backupBlock() put into the list, so the whole option
        // is exchanged and the adapter talks to the greeter.
        args.replaceInStrings(port(), QStringLiteral("--port=%1").arg(greeter.port()));
        const Result r = run(args);
        EXPECT_EQ(r.status, 5) << answer;
        EXPECT_TRUE(r.err.contains(answer)) << answer << "\n" << r.err.toStdString();
        EXPECT_TRUE(kwtest::readFile(mOp + "/ErrorA").contains(answer)) << answer;
        // The process id is read before stop(), so that the end of that very process can be
        // checked afterwards.
        const qint64 pid = greeter.pid();
        greeter.stop();
        EXPECT_TRUE(kwtest::processEnded(pid)) << answer;
    }
}

} // namespace
