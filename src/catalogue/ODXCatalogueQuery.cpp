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

void ODXCatalogueQuery::start(const QString &userName, Body body, Finished finished, Failed failed)
{
    joinFinished();
    auto query = std::make_unique<Running>();
    query->finished = std::move(finished);
    query->failed = std::move(failed);
    query->wrapper.setDelegate(query.get());
    // A master that cannot be opened is reported by the query itself.
    query->wrapper.initializeDatabaseAtPath(catalogueFolder(), userName, true);
    Running *raw = query.get();
    std::lock_guard<std::mutex> lock(mLock);
    raw->thread = std::thread([raw, body = std::move(body)] {
        body(raw->wrapper);
        raw->done = true;
    });
    mRunning.push_back(std::move(query));
}
