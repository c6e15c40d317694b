/*
 * Answers folder size requests from the catalogue, each on a new thread with its own wrapper that
 * reports back to this object. Folder, user and path are read on the caller's thread and captured
 * by value, so a later setFilePath() affects only later requests. The result arrives as a map
 * whose Status chooses the delegate's callback.
 */
#include "catalogue/ODXFolderSizeController.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/User.h"

ODXFolderSizeController::ODXFolderSizeController(QObject *parent)
    : ODXOperationController(true, parent)
{
}

ODXFolderSizeController::~ODXFolderSizeController()
{
    // The threads call back into this object, so they must end before its members go. Finished
    // ones also stay in mQueries until they are joined here.
    for (std::thread &query : mQueries) {
        if (query.joinable())
            query.join();
    }
}

void ODXFolderSizeController::setFilePath(const QString &path)
{
    // Null and empty differ: "" passes this check and is stored.
    if (path.isNull())
        return;
    std::lock_guard<std::mutex> lock(mPathLock);
    mFilePathText = path;
}

QString ODXFolderSizeController::mFilePath() const
{
    std::lock_guard<std::mutex> lock(mPathLock);
    return mFilePathText;
}

void ODXFolderSizeController::startFolderSizeCalculation()
{
    const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
    const QString user = mUserObject->UserName();
    const QString path = mFilePath();
    mQueries.emplace_back([this, folder, user, path]() {
        KVDatabaseWrapper wrapper;
        // A master that cannot be set up answers "LDB cannot be accessed".
        wrapper.initializeDatabaseAtPath(folder, user, true);
        wrapper.setDelegate(this);
        wrapper.getProperties(path);
    });
}

void ODXFolderSizeController::queryFinishedWithOutput(const QVariant &output)
{
    const QVariantMap result = output.toMap();
    const QString status = result.value(QStringLiteral("Status")).toString();
    if (!mDelegateObj)
        return;
    // A status other than these two reaches neither callback.
    if (status == QLatin1String("Success"))
        mDelegateObj->FolderSizeCalculationDidFinishSuccessfully(this, result);
    else if (status == QLatin1String("Failure"))
        mDelegateObj->FolderSizeCalculationDidFailWithError(result.value(QStringLiteral("ErrorMssg")).toString(),
                                                             this);
}
