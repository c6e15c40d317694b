#include "catalogue/ODXSearchController.h"

#include "catalogue/ODXSearchControllerDelegateProtocol.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/User.h"

#include <memory>

namespace {

// The results of the search whose callbacks run on this thread.
thread_local const ODXSearchController *tDeliveringFor = nullptr;
thread_local const QVariantList *tDelivering = nullptr;

struct Delivering
{
    Delivering(const ODXSearchController *owner, const QVariantList *list)
    {
        tDeliveringFor = owner;
        tDelivering = list;
    }
    ~Delivering()
    {
        tDeliveringFor = nullptr;
        tDelivering = nullptr;
    }
};

} // namespace

ODXSearchController::ODXSearchController(QObject *parent)
    : ODXOperationController(false, parent)
{
}

ODXSearchController::~ODXSearchController() = default;

void ODXSearchController::setSearchKey(const QString &key)
{
    // The catalogue turns "*" into its wildcard and takes "%" and "_" as
    // they are typed, so the key goes to it unchanged.
    mSearchkey = key;
}

QVariantList ODXSearchController::fileList() const
{
    if (tDeliveringFor == this)
        return *tDelivering;
    std::lock_guard<std::mutex> lock(mListLock);
    return mFileList;
}

void ODXSearchController::startSearch()
{
    QVariantMap arguments{{QStringLiteral("SearchKey"), mSearchkey.isNull() ? QStringLiteral("") : mSearchkey},
                          {QStringLiteral("PathRootForSearch"), mRootPath}};
    if (mDeliversInBatches)
        arguments.insert(QStringLiteral("BatchSize"), 2000);
    if (mFindsEmptyFolders)
        arguments.insert(QStringLiteral("WithEmptyFolders"), true);
    if (mDeliversInBatches && !mKeepsResults)
        arguments.insert(QStringLiteral("KeepRows"), false);
    const bool keeps = mKeepsResults || !mDeliversInBatches;
    // Rows this search handed over before its end (its query thread only).
    auto delivered = std::make_shared<qsizetype>(0);
    ODXCatalogueQuery::Finished partial;
    if (mDeliversInBatches)
        partial = [this, delivered](const QVariantList &rows) {
            *delivered += rows.size();
            queryDeliveredPart(rows);
        };
    // Set before the query runs: it may end before this returns.
    _isRunning = true;
    mQueries.start(
        mUserObject->UserName(),
        [arguments](KVDatabaseWrapper &wrapper) { wrapper.searchForKeyInsidePath(arguments); },
        [this, delivered, keeps](const QVariantList &list) {
            // Without kept rows the list holds only what was not handed over.
            queryFinishedWithOutput(list, keeps ? *delivered : 0);
        },
        [this](const QString &error) { queryFailed(error); }, std::move(partial));
    if (mDelegateObj)
        mDelegateObj->searchDidStart(this);
}

void ODXSearchController::queryDeliveredPart(const QVariantList &rows)
{
    Delivering delivering(this, &rows);
    if (mDelegateObj)
        mDelegateObj->searchDidReceiveData(rows, this);
}

void ODXSearchController::queryFinishedWithOutput(const QVariantList &list, qsizetype alreadyDelivered)
{
    Delivering delivering(this, &list);
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(mListLock);
        mFileList = list;
        generation = ++mListGeneration;
    }
    if (mDelegateObj) {
        if (alreadyDelivered == 0)
            mDelegateObj->searchDidReceiveData(list, this);
        else if (alreadyDelivered < list.size())
            mDelegateObj->searchDidReceiveData(list.mid(alreadyDelivered), this);
    }
    _isRunning = false;
    if (mDelegateObj)
        mDelegateObj->searchDidFinishSuccessfully(this);
    // Unless a search started meanwhile has delivered its own.
    std::lock_guard<std::mutex> lock(mListLock);
    if (mListGeneration == generation)
        mFileList.clear();
}

void ODXSearchController::queryFailed(const QString &error)
{
    static const QVariantList none;
    Delivering delivering(this, &none);
    _isRunning = false;
    if (mDelegateObj)
        mDelegateObj->searchDidFailWithError(error, this);
}

void ODXSearchController::cancelSearch()
{
    mSearchWasCancelled = true;
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
}
