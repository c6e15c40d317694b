/*
 * Deletes a list of items one after the other on the calling thread. deleteItem() turns each item
 * into a path inside the user's folder, removes it, reports it to the delegate and then tries its
 * companions. A failed item clears deleteSuccess but the pass goes on, and that flag picks the
 * closing callback.
 */
#include "catalogue/ODXDeleteController.h"

#include "catalogue/KVUserBackupFolder.h"
#include "foundation/User.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace {

const QString kSomeFailed = QStringLiteral("Some of the files could not be deleted. Check Error: in the logs.");

// Removes the entry at path with everything below it, never following a
// link. 0 on success, else the errno value.
int removeEntry(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Checked first because remove_all() counts a missing path as success; here it comes back as
    // ENOENT, so an item that was never there is not reported as deleted.
    if (::lstat(name.constData(), &st) != 0)
        return errno;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(name.toStdString()), ec);
    return ec ? ec.value() : 0;
}

} // namespace

ODXDeleteController::ODXDeleteController(QObject *parent)
    : ODXOperationController(false, parent)
{
}

void ODXDeleteController::pause(bool flag)
{
    if (mDelegateObj)
        mDelegateObj->pause(flag);
}

void ODXDeleteController::startDelete(const QStringList &items)
{
    reloadProxySettings();
    mDeletionCancel = false;
    mDeleteItems = items;
    if (mDelegateObj)
        mDelegateObj->deleteDidStart(this);
    mIsRunning = true;
    deleteSuccess = true;
    while (!mDeleteItems.isEmpty()) {
        // The item leaves the list only after deleteItem() returns, which works on a reference to
        // the list's first string.
        deleteItem(mDeleteItems.first());
        mDeleteItems.removeFirst();
    }
    if (!mDelegateObj)
        return;
    if (deleteSuccess)
        mDelegateObj->deleteDidFinishSuccessfully(this);
    else
        mDelegateObj->deleteDidFailWithError(kSomeFailed, this);
}

void ODXDeleteController::deleteItem(const QString &itemPath)
{
    // "/Mac1/A.JPG" becomes "Mac1/A.JPG"; only one leading slash is dropped, and the success
    // callback puts it back.
    const QString item = itemPath.startsWith(QLatin1Char('/')) ? itemPath.mid(1) : itemPath;
    auto failed = [&](const QString &error) {
        deleteSuccess = false;
        if (mDelegateObj)
            mDelegateObj->deleteDidReceiveErrors(error, item);
    };

    QString error;
    const QString userFolder = KVUserBackupFolder::userFolder(mDestinationPath, mUserObject->UserName(), &error);
    if (userFolder.isEmpty())
        return failed(error);
    const QString full = KVUserBackupFolder::resolveItem(userFolder, item, &error);
    if (full.isEmpty())
        return failed(error);

    struct stat st {};
    // Read before the removal, as nothing is left to ask afterwards. lstat() makes a link to a
    // folder count as a file, so it is reported without a closing slash.
    const bool isFolder = ::lstat(QFile::encodeName(full).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (const int rc = removeEntry(full)) {
        return failed(KVUserBackupFolder::errorText(rc));
    }
    if (mDelegateObj)
        mDelegateObj->deleteDidReceiveData(QLatin1Char('/') + item + (isFolder ? QStringLiteral("/") : QString()));

    // Companions: their failures are not reported.
    if (!isFolder)
        removeEntry(full + QStringLiteral("_chk"));
    // The suffixes depend on the name alone, so they can be found though the item is gone. A
    // companion that does not exist only yields an ignored ENOENT.
    for (const QString &suffix : KVUserBackupFolder::companionSuffixes(QFileInfo(full).fileName()))
        removeEntry(full + suffix);
}
