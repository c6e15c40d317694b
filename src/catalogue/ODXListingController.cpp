/*
 * Fetches the children of one folder with a catalogue query and keeps them for fileList().
 * startListing() hands the work to mQueries; the answer is stored under mListLock, and only then
 * is the finish callback posted to the main thread, so the delegate finds the new rows in place.
 */
#include "catalogue/ODXListingController.h"

#include "catalogue/ODXListingControllerDelegateProtocol.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/User.h"
#include "platform/KVMainThread.h"

#include <QPointer>

ODXListingController::ODXListingController(QObject *parent)
    : ODXOperationController(false, parent)
{
}

ODXListingController::~ODXListingController() = default;

QVariantList ODXListingController::fileList() const
{
    std::lock_guard<std::mutex> lock(mListLock);
    return mFileList;
}

void ODXListingController::startListing()
{
    // The query gets its own copy, so a later setPathRoot() cannot change the path under it.
    const QString root = mRootPath;
    mQueries.start(
        mUserObject->UserName(), [root](KVDatabaseWrapper &wrapper) { wrapper.fetchChildrenForPath(root); },
        [this](const QVariantList &list) { queryFinishedWithOutput(list); },
        [this](const QString &error) {
            // The controller may be gone when the posted call runs; the pointer is then null and
            // nothing is called.
            QPointer<ODXListingController> self(this);
            KVMainThread::post([self, error] {
                if (self && self->mDelegateObj)
                    self->mDelegateObj->fileListingDidFailWithError(error, self);
            });
        });
    if (mDelegateObj)
        mDelegateObj->fileListingDidStart(this);
}

void ODXListingController::queryFinishedWithOutput(const QVariantList &list)
{
    {
        // The inner block frees the lock before the callback is posted, because fileList() takes
        // the same lock.
        std::lock_guard<std::mutex> lock(mListLock);
        mFileList = list;
    }
    QPointer<ODXListingController> self(this);
    KVMainThread::post([self] {
        if (self && self->mDelegateObj)
            self->mDelegateObj->fileListingDidFinishSuccessfully(self);
    });
}

void ODXListingController::cancelListing()
{
    if (mCommandExe->isRunning())
        mCommandExe->stopProcess();
}
