#include "platform/KVProcesses.h"

#include "platform/KVTiming.h"

#include "KWTestSupport.h"

#include <QFile>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class KVProcessesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDir.isValid());
        // Programs of their own path, so no other process on the machine can match.
        mSleeper = mDir.path() + "/kw-sleeper";
        mShell = mDir.path() + "/kw-shell";
        ASSERT_TRUE(QFile::copy("/bin/sleep", mSleeper));
        ASSERT_TRUE(QFile::copy("/bin/sh", mShell));
        for (const QString &p : {mSleeper, mShell})
            QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        KVTiming::clear();
    }

    kwtest::TempDir mDir;
    QString mSleeper;
    QString mShell;
    kwtest::ChildProcesses mChildren;
};

TEST_F(KVProcessesTest, ProcessIsFoundByExactPathAndStopped)
{
    QProcess *sleeper = mChildren.start(mSleeper, {"300"});
    // This one only carries the sleeper's path on its command line.
    QProcess *lookalike = mChildren.start("/bin/sh", {"-c", "sleep 300; :", mSleeper});
    ASSERT_TRUE(kwtest::waitUntil([&] { return KVProcesses::isRunning(mSleeper, ::getuid()); }));

    const QList<pid_t> found = KVProcesses::find(mSleeper, ::getuid());
    EXPECT_EQ(found, QList<pid_t>{static_cast<pid_t>(sleeper->processId())});
    const auto info = KVProcesses::info(static_cast<pid_t>(sleeper->processId()));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "kw-sleeper");
    EXPECT_EQ(info->uid, ::getuid());
    EXPECT_TRUE(KVProcesses::find(mSleeper, ::getuid() + 1).isEmpty());
    EXPECT_TRUE(KVProcesses::find(mDir.path() + "/kw-sleep", ::getuid()).isEmpty());

    EXPECT_EQ(KVProcesses::stopMatching(mSleeper, ::getuid()), 1);
    EXPECT_TRUE(sleeper->waitForFinished(10000));
    EXPECT_FALSE(KVProcesses::isRunning(mSleeper, ::getuid()));
    EXPECT_EQ(lookalike->state(), QProcess::Running);
}

TEST_F(KVProcessesTest, ProcessThatIgnoresTermIsKilledAfterTheGracePeriod)
{
    KVTiming::set("ProcessStopGrace", 0.2);
    QProcess *stubborn = mChildren.start(mShell, {"-c", "trap '' TERM; echo ready; read line"});
    ASSERT_TRUE(stubborn->waitForReadyRead(5000));
    EXPECT_EQ(KVProcesses::stop(static_cast<pid_t>(stubborn->processId())), 0);
    EXPECT_TRUE(stubborn->waitForFinished(10000));
    EXPECT_EQ(stubborn->exitStatus(), QProcess::CrashExit);
}

TEST_F(KVProcessesTest, StoppingNothing)
{
    EXPECT_EQ(KVProcesses::stop(0), 0);
    EXPECT_EQ(KVProcesses::stop(-1), 0);
    QProcess *gone = mChildren.start(mSleeper, {"0"});
    const pid_t pid = static_cast<pid_t>(gone->processId());
    ASSERT_TRUE(gone->waitForFinished(5000));
    EXPECT_EQ(KVProcesses::stop(pid), -1);
    EXPECT_FALSE(KVProcesses::info(pid).has_value());
}

TEST_F(KVProcessesTest, ListShowsEachInstance)
{
    mChildren.start(mSleeper, {"300"});
    mChildren.start(mSleeper, {"300"});
    auto instances = [&] {
        int n = 0;
        for (const KVProcesses::Info &i : KVProcesses::list())
            n += i.executable == QFileInfo(mSleeper).canonicalFilePath() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(kwtest::waitUntil([&] { return instances() == 2; }));
}

} // namespace
