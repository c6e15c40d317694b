/*
 * Runs each catalogue query on its own thread and keeps its connection, handlers and thread
 * together in one Running record, listed under mLock. start() first joins what has finished, opens
 * the master on the caller's thread and then launches the body; the destructor refuses further
 * queries and joins the rest. Joins are made without the lock, since a handler on a query's thread
 * may itself call start(), which takes it.
 */
#include "catalogue/ODXCatalogueQuery.h"

#include "foundation/KVSupportFileManager.h"

namespace {
constexpr int kCatalogueFolderFile = 44;
}

ODXCatalogueQuery::~ODXCatalogueQuery()
{
    std::list<std::unique_ptr<Running>> all;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // From here on start() refuses, so no thread is added while these
        // are joined (a handler may try to start the next query).
        mClosing = true;
        // Taken out of the shared list so that the joins run unlocked; each record stays alive in
        // this one until its thread has ended.
        all.swap(mRunning);
    }
    for (auto &query : all)
        if (query->thread.joinable())
            query->thread.join();
}

QString ODXCatalogueQuery::catalogueFolder()
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(kCatalogueFolderFile);
}

void ODXCatalogueQuery::joinFinished()
{
    std::list<std::unique_ptr<Running>> finished;
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto it = mRunning.begin(); it != mRunning.end();) {
            // done is set after the body returns, so the join below waits only for the thread's
            // last moments. The id check keeps a thread from joining itself.
            if ((*it)->done.load() && (*it)->thread.get_id() != std::this_thread::get_id()) {
                finished.push_back(std::move(*it));
                it = mRunning.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &query : finished)
        query->thread.join();
}

void ODXCatalogueQuery::start(const QString &userName, Body body, Finished finished, Failed failed, Finished partial)
{
    const auto refuse = [](const Failed &failed) {
        if (failed)
            failed(QStringLiteral("The query was not started: its controller is going away"));
    };
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosing) {
            refuse(failed);
            return;
        }
    }
    joinFinished();
    auto query = std::make_unique<Running>();
    query->finished = std::move(finished);
    query->failed = std::move(failed);
    query->partial = std::move(partial);
    query->wrapper.setDelegate(query.get());
    // A master that cannot be opened is reported by the query itself.
    query->wrapper.initializeDatabaseAtPath(catalogueFolder(), userName, true);
    Running *raw = query.get();
    // Held from the second mClosing check until the record is in mRunning: either the destructor
    // finds this thread to join, or mClosing is seen here and no thread starts.
    std::unique_lock<std::mutex> lock(mLock);
    if (mClosing) {
        // Destruction began while the query was being prepared.
        lock.unlock();
        refuse(query->failed);
        return;
    }
    raw->thread = std::thread([raw, body = std::move(body)] {
        body(raw->wrapper);
        raw->done = true;
    });
    mRunning.push_back(std::move(query));
}
