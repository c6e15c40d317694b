#include "catalogue/ODXRestoreSearch.h"

ODXRestoreSearch::ODXRestoreSearch()
    : mController(std::make_unique<ODXSearchController>())
{
    mController->setDelegate(this);
    // A restored folder brings its empty folders back too.
    mController->setFindsEmptyFolders(true);
    // A restore expands folders of any size: rows come in batches and are
    // not kept once handed over.
    mController->setDeliversInBatches(true);
    mController->setKeepsResults(false);
}

// The controller goes first: its query threads end before the delegate.
ODXRestoreSearch::~ODXRestoreSearch()
{
    mController.reset();
}

void ODXRestoreSearch::install()
{
    KVFolderSearch::setMaker([] { return std::make_unique<ODXRestoreSearch>(); });
}

void ODXRestoreSearch::searchDidStart(ODXSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidStart(this);
}

void ODXRestoreSearch::searchDidReceiveData(const QVariantList &results, ODXSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidReceiveData(results, this);
}

void ODXRestoreSearch::searchDidFinishSuccessfully(ODXSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidFinishSuccessfully(this);
}

void ODXRestoreSearch::searchDidFailWithError(const QString &error, ODXSearchController *)
{
    if (mDelegate)
        mDelegate->searchDidFailWithError(error, this);
}
