// The adapter's hold on its rsync child: the cancel file, signals, and its
// own death, with a scripted rsync that waits until it is stopped.

#include "KWTestSupport.h"
#include "RsyncServerKit.h"

#include <QProcess>
#include "KWTempDir.h"
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Holds one adapter run with its own folder and environment. The environment and the cancel file
// have to be changed before start(), which hands them to the adapter.
class AdapterRun
{
public:
    AdapterRun()
    {
        mEnv = QProcessEnvironment::systemEnvironment();
        mEnv.insert("KW_RSYNC_PROGRAM", QStringLiteral(KW_TEST_SOURCE_DIR "/fake-rsync.sh"));
        mEnv.insert("FAKE_RSYNC_RECORD", record());
        mEnv.insert("FAKE_RSYNC_HANG", "1");
        mEnv.insert("KW_TIMING", "RsyncAdapterCancelPoll=0.05");
        kwtest::writeFile(cancelFile(), "1");
    }

    QString cancelFile() const { return mDir.path() + "/intCancel"; }
    // The start of a file name: the scripted rsync adds ".pid" and ".args" to it.
    QString record() const { return mDir.path() + "/rsync"; }
    QProcessEnvironment &env() { return mEnv; }
    QProcess &adapter() { return mAdapter; }

    void start()
    {
        mAdapter.setProcessEnvironment(mEnv);
        mAdapter.start(kwtest::binDir() + "/kw-rsync-adapter",
                       {"-v", "--errlog-from=" + mDir.path() + "/ErrorA", "--chk-cancel=" + cancelFile(), "/",
                        "u@127.0.0.1::solvane/RSYNC_ACC/"});
        // This waits for the adapter alone; its child may not be running yet, which is what
        // childPid() is for.
        ASSERT_TRUE(mAdapter.waitForStarted());
    }

    // The scripted rsync's process id, once it runs.
    qint64 childPid()
    {
        const QString pidFile = record() + ".pid";
        // Waits for content, not just for the file, which can exist before the id is in it. After
        // 20 seconds the result is 0, which the callers check for.
        if (!kwtest::waitUntil([&] { return !kwtest::readFile(pidFile).trimmed().isEmpty(); }, 20000))
            return 0;
        return kwtest::readFile(pidFile).trimmed().toLongLong();
    }

private:
    // Members are destroyed in reverse order, so QProcess ends an adapter still running before its
    // folder is removed.
    kwtest::TempDir mDir;
    QProcessEnvironment mEnv;
    QProcess mAdapter;
};

TEST(RsyncAdapterProcess, CancelFileStopsTheRunAndItsChild)
{
    AdapterRun run;
    run.start();
    const qint64 child = run.childPid();
    ASSERT_GT(child, 0);
    // The child must be alive first, or its end below would prove nothing about the cancel file.
    EXPECT_FALSE(kwtest::processEnded(child));

    // The line break belongs to the test: "3" counts with it here and without it in the next test.
    kwtest::writeFile(run.cancelFile(), "3\n");
    ASSERT_TRUE(run.adapter().waitForFinished(30000));
    EXPECT_EQ(run.adapter().exitCode(), 20);
    EXPECT_TRUE(run.adapter().readAllStandardError().contains("kw-rsync-adapter: stopped on request"));
    EXPECT_TRUE(kwtest::waitUntil([&] { return kwtest::processEnded(child); }));
}

TEST(RsyncAdapterProcess, CancelledBeforeTheStartRunsNothing)
{
    AdapterRun run;
    // Replaces the "1" from the constructor before the adapter can read it.
    kwtest::writeFile(run.cancelFile(), "3");
    run.start();
    ASSERT_TRUE(run.adapter().waitForFinished(30000));
    EXPECT_EQ(run.adapter().exitCode(), 20);
    EXPECT_FALSE(QFile::exists(run.record() + ".args"));
}

TEST(RsyncAdapterProcess, ChildDiesWithTheAdapter)
{
    // SIGKILL can't be caught, so the child has to end without any help from the adapter.
    for (int sig : {SIGKILL, SIGTERM, SIGHUP}) {
        AdapterRun run;
        run.start();
        const qint64 child = run.childPid();
        ASSERT_GT(child, 0) << sig;
        ::kill(static_cast<pid_t>(run.adapter().processId()), sig);
        ASSERT_TRUE(run.adapter().waitForFinished(30000)) << sig;
        EXPECT_TRUE(kwtest::waitUntil([&] { return kwtest::processEnded(child); })) << "signal " << sig;
        if (sig != SIGKILL) {
            EXPECT_EQ(run.adapter().exitStatus(), QProcess::NormalExit) << sig;
            // For the signals it can catch, the adapter exits by itself: SIGTERM gives 128 + 15 =
            // 143 and SIGHUP 128 + 1 = 129.
            EXPECT_EQ(run.adapter().exitCode(), 128 + sig) << sig;
        }
    }
}

TEST(RsyncAdapterProcess, MissingRsyncIsReported)
{
    AdapterRun run;
    run.env().insert("KW_RSYNC_PROGRAM", "/nonexistent/rsync");
    run.start();
    ASSERT_TRUE(run.adapter().waitForFinished(30000));
    // 127 is the shell's status for a command that was not found.
    EXPECT_EQ(run.adapter().exitCode(), 127);
    EXPECT_TRUE(run.adapter().readAllStandardError().contains("kw-rsync-adapter: cannot run /nonexistent/rsync"));
}

} // namespace
