/*
 * Keeps one process-wide maker behind a mutex; make() calls a copy after releasing the lock, so a
 * maker may itself call setMaker() without deadlock.
 */
#include "engine/KVFolderSearch.h"

#include <mutex>

namespace {

std::mutex &makerLock()
{
    static std::mutex lock;
    return lock;
}

KVFolderSearch::Maker &maker()
{
    static KVFolderSearch::Maker m;
    return m;
}

} // namespace

void KVFolderSearch::setMaker(Maker m)
{
    std::lock_guard<std::mutex> lock(makerLock());
    maker() = std::move(m);
}

std::unique_ptr<KVFolderSearch> KVFolderSearch::make()
{
    Maker m;
    {
        std::lock_guard<std::mutex> lock(makerLock());
        m = maker();
    }
    return m ? m() : nullptr;
}
