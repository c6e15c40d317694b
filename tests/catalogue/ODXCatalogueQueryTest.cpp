#include "catalogue/ODXCatalogueQuery.h"

#include "KWTestSupport.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Whether the thread sleeps (as it does while it waits to join another).
bool threadSleeps(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype paren = text.lastIndexOf(')');
    return paren > 0 && text.size() > paren + 2 && text.at(paren + 2) == 'S';
}

TEST(ODXCatalogueQueryTest, AQueryStartedWhileTheObjectGoesIsRefusedAndNoThreadIsLeft)
{
    kwtest::TempHome home;
    auto *query = new ODXCatalogueQuery;
    const pid_t mainThread = ::gettid();
    std::atomic<bool> destroying{false};
    std::atomic<bool> laterBodyRan{false};
    std::mutex errorLock;
    QString laterError;

    // No catalogue here: the first query fails, and its failure handler
    // starts the next one once the destructor waits for this thread.
    query->start(
        QStringLiteral("nobody"), [](KVDatabaseWrapper &w) { w.fetchChildrenForPath(QString()); }, {},
        [&](const QString &) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!(destroying && threadSleeps(mainThread)) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            query->start(
                QStringLiteral("nobody"), [&](KVDatabaseWrapper &) { laterBodyRan = true; }, {},
                [&](const QString &error) {
                    std::lock_guard<std::mutex> lock(errorLock);
                    laterError = error;
                });
        });
    destroying = true;
    delete query; // would end the program if a thread were left unjoined

    EXPECT_FALSE(laterBodyRan);
    std::lock_guard<std::mutex> lock(errorLock);
    EXPECT_TRUE(laterError.contains("not started")) << laterError.toStdString();
}

} // namespace
