/*
 * Drives KVRProcessLib with real /bin/sh scripts as children and checks what its controller is
 * told. A recording controller gathers the output text, the error text and the end report, and the
 * tests wait on that record or on the runner's own state. Arguments, and the environment where a
 * test sets one, are handed over before startProcess. The controller is created before the runner
 * that points to it, so it is destroyed after it. Each test clears KVTiming as its last step.
 */
#include "platform/KVTiming.h"
#include "rsync/KVRProcessLib.h"
#include "rsync/KVRProcessLibController.h"

#include "KWTestSupport.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include "KWTempDir.h"
#include <QThread>
#include <gtest/gtest.h>

namespace {

struct Controller : KVRProcessLibController
{
    QStringList progress;
    QString errors;
    int finished = 0;
    // The tests expect 23, -1 and 127 here, so -2 still standing shows that no end was ever
    // reported. The true below works the same way for the running state.
    int statusAtEnd = -2;
    bool runningAtEnd = true;
    void updateProgress(const QString &text, KVRProcessLib *) override { progress << text; }
    void getError(const QString &text, KVRProcessLib *) override { errors += text; }
    void processFinishedOfEngine(KVRProcessLib *engine) override
    {
        // A count and not a flag, so that an end reported twice shows up as 2.
        ++finished;
        // Read inside the callback, because the tests check what the runner answers at the moment
        // it reports its end, not some time later.
        statusAtEnd = engine->terminationStatus();
        runningAtEnd = engine->isRunning();
    }
};

// Runs a shell script as the child and waits for its end.
void run(KVRProcessLib &runner, Controller &c, const QString &script)
{
    runner.setArguments({"/bin/sh", "-c", script});
    runner.setEnvironment(QProcessEnvironment::systemEnvironment());
    runner.startProcess();
    // A failed ASSERT leaves only this helper; the calling test still goes on to its own checks.
    ASSERT_TRUE(kwtest::waitUntil([&] { return c.finished > 0; }));
}

TEST(KVRProcessLib, HandsOverWholeLinesAsTheyComplete)
{
    struct Case {
        const char *name;
        const char *script;
        // One entry for each updateProgress call, not for each line: two lines that arrive
        // together are one entry.
        QStringList calls;
    };
    // The sleeps make the pieces arrive as separate reads. "abc" is held back until "def\n"
    // completes it, and "ghi" then waits for its own line end. The bytes 303 and 251 (octal) are
    // the two halves of one UTF-8 character, while 377 can never occur in UTF-8 and becomes
    // U+FFFD. A last line without an end is handed over with "\n" added, in a call of its own.
    const Case cases[] = {
        {"a piece without a line end, then one with a line end in its middle",
         "printf 'abc'; sleep 0.3; printf 'def\\nghi'; sleep 0.3; printf '\\n'",
         {"abcdef\n", "ghi\n"}},
        {"two lines in one piece", "printf 'one\\ntwo\\n'", {"one\ntwo\n"}},
        {"a character split across two reads", "printf 'caf\\303'; sleep 0.3; printf '\\251\\n'", {"caf\u00e9\n"}},
        {"a last line without a line end", "printf 'done\\nlast'", {"done\n", "last\n"}},
        {"a byte that never decodes does not hold up what follows", "printf 'a\\377b\\n'; sleep 0.3; printf 'c\\n'",
         {"a\ufffdb\n", "c\n"}},
    };
    for (const Case &k : cases) {
        Controller c;
        KVRProcessLib runner(&c);
        run(runner, c, k.script);
        // Joining with "|" compares the call boundaries too: "done\n|last\n" differs from a single
        // call with "done\nlast\n".
        EXPECT_EQ(c.progress.join("|").toStdString(), k.calls.join("|").toStdString()) << k.name;
        EXPECT_EQ(c.finished, 1) << k.name;
    }
    KVTiming::clear();
}

TEST(KVRProcessLib, ErrorTextAndStatusReachTheControllerBeforeTheEnd)
{
    Controller c;
    KVRProcessLib runner(&c);
    run(runner, c, "echo 'rsync error: boom' >&2; echo out; exit 23");
    EXPECT_EQ(c.errors, "rsync error: boom\n");
    EXPECT_EQ(c.progress, QStringList{"out\n"});
    EXPECT_EQ(c.statusAtEnd, 23);
    EXPECT_FALSE(c.runningAtEnd);
    EXPECT_EQ(runner.terminationStatus(), 23);
    // The runner counts as running until its end has been reported.
    c.finished = 0;
    // The same runner is used for a second run. Without the reset of the count above, the wait
    // below would be met at once by the first run's end.
    runner.setArguments({"/bin/sh", "-c", "exit 0"});
    runner.startProcess();
    EXPECT_TRUE(runner.isRunning());
    ASSERT_TRUE(kwtest::waitUntil([&] { return c.finished > 0; }));
    EXPECT_FALSE(runner.isRunning());
    KVTiming::clear();
}

TEST(KVRProcessLib, StopsAndFailedStartsEndOnce)
{
    {
        Controller c;
        KVRProcessLib runner(&c);
        runner.stopProcess(); // nothing runs: nothing happens
        runner.stopProcessForRestore();
        // A condition that never holds turns the wait into a 100 ms pause, time enough for an
        // unwanted end report to show up.
        kwtest::waitUntil([] { return false; }, 100);
        EXPECT_EQ(c.finished, 0);

        runner.setArguments({"/bin/sh", "-c", "sleep 30"});
        runner.setEnvironment(QProcessEnvironment::systemEnvironment());
        runner.startProcess();
        // The stop is meant to meet a child that exists, so the test waits for its process id
        // first.
        ASSERT_TRUE(kwtest::waitUntil([&] { return runner.processId() > 0; }));
        runner.stopProcess();
        ASSERT_TRUE(kwtest::waitUntil([&] { return c.finished > 0; }));
        // A stopped child has no exit code of its own; -1 stands for that.
        EXPECT_EQ(c.statusAtEnd, -1);
        kwtest::waitUntil([] { return false; }, 100);
        EXPECT_EQ(c.finished, 1);
    }
    {
        Controller c;
        KVRProcessLib runner(&c);
        kwtest::TempDir dir;
        // The folder is fresh, so nothing of this name can exist in it. A failed start is still
        // reported as an end, with the status a shell gives for a command it cannot find.
        runner.setArguments({dir.path() + "/no-such-program"});
        runner.startProcess();
        ASSERT_TRUE(kwtest::waitUntil([&] { return c.finished > 0; }));
        EXPECT_TRUE(runner.failedToStart());
        EXPECT_EQ(c.statusAtEnd, 127);
        kwtest::waitUntil([] { return false; }, 100);
        EXPECT_EQ(c.finished, 1);
    }
    KVTiming::clear();
}

TEST(KVRProcessLib, ChildGetsOnlyTheEnvironmentItIsGiven)
{
    Controller c;
    KVRProcessLib runner(&c);
    QProcessEnvironment env;
    env.insert("RSYNC_PASSWORD", "s3cret");
    env.insert("PATH", "/usr/bin:/bin");
    runner.setEnvironment(env);
    // ${HOME-unset} gives "unset" only if HOME is missing altogether; a HOME that is set but empty
    // would print nothing.
    runner.setArguments({"/bin/sh", "-c", "echo \"pw=$RSYNC_PASSWORD home=${HOME-unset}\""});
    runner.startProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return c.finished > 0; }));
    EXPECT_EQ(c.progress, QStringList{"pw=s3cret home=unset\n"});
    // The password goes into the child's environment alone and must not appear in that of the test
    // process.
    EXPECT_TRUE(qgetenv("RSYNC_PASSWORD").isEmpty());
    KVTiming::clear();
}

// A hold asked for while the child is still coming up (the event loop has
// not yet seen it start) reaches it; the release lets it go on.
TEST(KVRProcessLib, AHoldAskedAsTheChildStartsReachesIt)
{
    kwtest::TempDir dir;
    const QString ready = dir.filePath("ready"), said = dir.filePath("said");
    Controller c;
    KVRProcessLib runner(&c);
    // The ready file is written after both traps are in place, so once it exists neither signal
    // can be missed. The shell runs a trap only when its current command has ended, and the short
    // sleeps keep that delay near 20 ms.
    runner.setArguments({"/bin/sh", "-c",
                         QString("trap 'echo held >> %2' TSTP; trap 'echo on >> %2' CONT; : > %1; "
                                 "while :; do sleep 0.02; done")
                             .arg(ready, said)});
    runner.setEnvironment(QProcessEnvironment::systemEnvironment());
    runner.startProcess();
    ASSERT_GT(runner.processId(), 0);
    // No event is handled meanwhile, so the runner has not seen the start.
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(ready) && !deadline.hasExpired())
        QThread::msleep(2);
    ASSERT_TRUE(QFileInfo::exists(ready));
    runner.pause(true);
    EXPECT_TRUE(runner.isHeld());
    EXPECT_TRUE(kwtest::waitUntil([&] { return kwtest::readFile(said) == "held\n"; }, 10000)) << kwtest::readFile(said).constData();
    runner.pause(false);
    EXPECT_FALSE(runner.isHeld());
    EXPECT_TRUE(kwtest::waitUntil([&] { return kwtest::readFile(said) == "held\non\n"; }, 10000)) << kwtest::readFile(said).constData();
    EXPECT_EQ(c.finished, 0);
    // The script loops for ever, so only a stop brings the end that the next line waits for.
    runner.stopProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return c.finished > 0; }));
    KVTiming::clear();
}

} // namespace
