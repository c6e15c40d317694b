/*
 * Checks that work handed over by a worker thread runs on the main thread, and that run returns
 * only once its work is done.
 */
#include "platform/KVMainThread.h"

#include "KWTestSupport.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(KVMainThread, PostAndRunFromWorkerLandOnMainThread)
{
    std::atomic<bool> postedOnMain{false}, ranOnMain{false}, runReturnedAfter{false};
    std::thread worker([&] {
        KVMainThread::post([&] { postedOnMain = KVMainThread::isMainThread(); });
        bool done = false;
        KVMainThread::run([&] {
            ranOnMain = KVMainThread::isMainThread();
            done = true;
        });
        runReturnedAfter = done;
    });
    // The wait must come before join: joining first would block the main thread while run in the
    // worker still needs it.
    ASSERT_TRUE(kwtest::waitUntil([&] { return runReturnedAfter.load(); }, 5000));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    ASSERT_TRUE(kwtest::waitUntil([&] { return postedOnMain.load(); }, 5000));
}

TEST(KVMainThread, RunOnMainThreadDoesNotDeadlock)
{
    bool ran = false;
    KVMainThread::run([&] { ran = true; });
    EXPECT_TRUE(ran);
}
