// The restore road of the session engine: the chosen items become restore
// blocks, files directly, folders through the catalogue search, one folder
// after the other; the blocks then run like a backup's, with the same
// progress, error classification, retries and single completion.
#include "engine/ODXBackupManager.h"

#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/User.h"

#include <QFileInfo>

namespace {

// Turns the chosen items into lists of paths and hands them on to be dealt into blocks. Directly
// chosen files go first, as one list led by a marker. Folders follow one at a time: a search is
// started for a folder, its results gather in a pending list shared under a lock, and its finish
// or failure callback empties that list and moves to the next folder. The folder being listed is
// kept in a member that the path conversion reads, so pending paths must be taken before the next
// folder starts. Cancellation is checked at each stage.
constexpr int kProxySettingsFile = 56;
const QString kEmptyFilelist = QStringLiteral(
    "Unable to get the filelist due to following reasons:\n1. Empty folder(s) selected for restore.\n2. "
    "Intermittent internet connection.");
const char *const kMirrorRestoreRefused =
    "Files cannot be restored to the places they were backed up from. Restore them into a folder instead.";

// The search's own copy of the account.
std::shared_ptr<User> copyOfAccount(const User &from)
{
    // The copy is made field by field, so a setting added to the account reaches the search only
    // if it is copied here too.
    auto user = std::make_shared<User>();
    user->setUserName(from.UserName());
    user->setPassword(from.Password());
    user->setPrivateKey(from.PrivateKey());
    user->setPort(from.Port());
    user->setODXServerIP(from.ODXServerIP());
    user->setWebServerIP(from.WebServerIP());
    user->setMEncodedKey(from.mEncodedKey());
    user->setMEncodedPassword(from.mEncodedPassword());
    user->setODXUser(from.isODXUser());
    user->setISDefaultKey(from.isDefaultKey());
    return user;
}

} // namespace

void ODXBackupManager::startRestore()
{
    ExecuteRestore();
}

void ODXBackupManager::ExecuteRestore()
{
    // endRestoreCancelled tests this flag and posts the Cancel completion only while it is still
    // false.
    isFirstTime = false;
    setProxyObjectWithSettingsFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(kProxySettingsFile));
    trace(QStringLiteral("In ExecuteRestore"));

    resetSession(true);
    if (mDestinationPath.isEmpty())
        mDestinationPath = QStringLiteral("/");
    // Stays true when nothing was chosen. The loop below sets it to false at the first item, and
    // it then remains false until the listing ends or is cancelled.
    mFilesEnumerationDone = true;
    mRestoreListingFailed = false;
    // The start is announced before the mirror check, so a refused restore also has its start
    // reported.
    if (mDelegate)
        mDelegate->operationDidStart(this);
    if (shouldRestoreMirrorPath) {
        // Nothing offers the restore to the places the files were backed up
        // from: refused rather than restored into the wrong folders.
        trace(QStringLiteral("Restore to the backed-up places refused"));
        postToMain([this] { finishSession(Completion::Failure, QString::fromLatin1(kMirrorRestoreRefused)); });
        return;
    }

    mFolderCountForRelativeRestore = 0;
    mFolderSetForRelativeRestore.clear();
    {
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        mSelectedFilePaths.clear();
    }
    for (const QVariant &entry : std::as_const(mFileFolderSetForOperation)) {
        if (mIsBackupCancel) {
            endRestoreCancelled();
            return;
        }
        mFilesEnumerationDone = false;
        const QVariantMap item = entry.toMap();
        const QString name = item.value(QStringLiteral("FileName")).toString();
        if (item.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder")) {
            mFolderSetForRelativeRestore << name;
        } else {
            std::lock_guard<std::mutex> g(mLockforSelectedFile);
            // The marker goes in once, ahead of the first file. With folders only, the list stays
            // empty and is not taken for a list of chosen files.
            if (mSelectedFilePaths.isEmpty())
                mSelectedFilePaths << kRestoreMarker;
            mSelectedFilePaths << name;
            ++filesConsideredforOp;
        }
    }
    if (mIsBackupCancel) {
        endRestoreCancelled();
        return;
    }

    // The chosen files leave the pending list before the first search starts. Otherwise folder
    // results would be appended behind the marker and be treated as chosen files.
    takePendingRestorePaths();
    if (mFolderSetForRelativeRestore.isEmpty()) {
        mFilesEnumerationDone = true;
        blocksChanged();
        return;
    }
    listRestoreFolder(0);
}

// A cancel before any block was started: no run will report it.
void ODXBackupManager::endRestoreCancelled()
{
    mFilesEnumerationDone = true;
    if (!isFirstTime)
        postToMain([this] { finishSession(Completion::Cancel); });
    blocksChanged();
}

void ODXBackupManager::takePendingRestorePaths()
{
    QStringList pending;
    {
        // The swap empties the shared list under the lock, and the writing then works on the local
        // copy with the lock released.
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        pending.swap(mSelectedFilePaths);
    }
    writeRestoreSetToOperationFiles(pending);
}

// "/Mac1/Users/jo/Docs/sub/b.txt" below the listed folder "/Mac1/Users/jo/Docs"
// is "Docs/sub/b.txt" (and an empty folder "/Mac1/Users/jo/Docs/" is
// "Docs/"); a path outside it is nothing.
QString ODXBackupManager::pathBelowListedFolder(const QString &path) const
{
    const QString folder = mFolderForRelativeRestoreWrite;
    if (folder.isEmpty() || !path.startsWith(folder + u'/'))
        return QString();
    if (path.size() == folder.size() + 1)
        return QFileInfo(folder).fileName() + u'/';
    // The folder in the example above has 19 characters, so the part kept from the path is
    // "/sub/b.txt", put behind the folder's own name "Docs".
    return QFileInfo(folder).fileName() + path.mid(folder.size());
}

void ODXBackupManager::writeRestoreBlocks(QStringList paths)
{
    // The first entry decides the form: with the marker the paths are kept whole, without it they
    // are search results and are made relative to the listed folder.
    const bool markerForm = !paths.isEmpty() && paths.first() == kRestoreMarker;
    if (markerForm)
        paths.removeFirst();
    // Every block of chosen files begins with the marker; a path outside
    // the listed folder stays out.
    if (!markerForm) {
        for (QString &path : paths)
            path = pathBelowListedFolder(path);
    }
    dealIntoBlocks(paths, markerForm ? kRestoreMarker : QString(), true);
    // The flag is false while folders are still being listed, so an empty batch in between does
    // not end the session as a failure.
    if (mBackupsetFileCount == 0 && mFilesEnumerationDone)
        postToMain([this] { finishSession(Completion::Failure, kEmptyFilelist); });
}

void ODXBackupManager::listRestoreFolder(int index)
{
    const QString folder = QLatin1Char('/') + mFolderSetForRelativeRestore.value(index);
    mFolderForRelativeRestoreWrite = folder;
    mRestoreFolderFiles = 0;
    // The search is made once and reused for the following folders. Account, executor path and
    // proxy are handed over only at that moment, while root and key are set again for each folder.
    if (!mSearchController) {
        mSearchController = KVFolderSearch::make();
        if (mSearchController) {
            mSearchController->setDelegate(this);
            mSearchController->setExecutorPath(SVLocalizedString(QStringLiteral("ExecuterPathODX")));
            mSearchController->setUser(copyOfAccount(mUserObject));
            std::lock_guard<std::mutex> g(mProxyLock);
            mSearchController->setProxyDetails(mProxyObject);
        }
    }
    if (!mSearchController) {
        // Going through the failure callback reports this folder and moves on, so without a search
        // each remaining folder is reported in turn and the listing still reaches its end.
        searchDidFailWithError(QStringLiteral("no catalogue search is available"), nullptr);
        return;
    }
    // The root ends with "/": "Docs" does not take in its sibling "Docs2".
    mSearchController->setPathRoot(folder + u'/');
    mSearchController->setSearchKey(QStringLiteral(""));
    mSearchController->startSearch();
}

void ODXBackupManager::searchDidStart(KVFolderSearch *search)
{
    (void)search;
}

void ODXBackupManager::searchDidReceiveData(const QVariantList &found, KVFolderSearch *search)
{
    // Results arriving after a cancel are dropped. The session is not ended here; the finish and
    // failure callbacks do that.
    if (mIsBackupCancel) {
        if (search)
            search->cancelSearch();
        return;
    }
    bool full = false;
    {
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        for (const QVariant &entry : found) {
            const QVariantMap file = entry.toMap();
            // An empty folder ends with "/": it is restored as a folder.
            const QString name = file.value(QStringLiteral("FileName")).toString();
            if (name.isEmpty() || name == QLatin1String("/"))
                continue;
            mSelectedFilePaths << name;
            ++filesConsideredforOp;
            ++mRestoreFolderFiles;
            mTotalBytes += file.value(QStringLiteral("FileSize")).toLongLong();
        }
        // Tested after the whole delivery, so a batch may exceed kBatchSize. The result is carried
        // out of the locked scope because takePendingRestorePaths locks the same mutex, which is
        // not recursive.
        full = mSelectedFilePaths.size() >= kBatchSize;
    }
    if (full)
        takePendingRestorePaths();
}

void ODXBackupManager::searchDidFinishSuccessfully(KVFolderSearch *search)
{
    // The count is reset for each folder, so this concerns only the one just listed. An empty
    // folder is reported but does not count as a failure.
    if (search && mRestoreFolderFiles == 0 && mDelegate)
        mDelegate->operationDidReceiveErrors(
            QStringLiteral("Empty Folder encountered:%1").arg(mFolderForRelativeRestoreWrite), QString(), this);
    if (mIsBackupCancel) {
        endRestoreCancelled();
        return;
    }
    takePendingRestorePaths();
    nextRestoreFolder();
}

void ODXBackupManager::searchDidFailWithError(const QString &error, KVFolderSearch *search)
{
    (void)search;
    if (mIsBackupCancel) {
        endRestoreCancelled();
        return;
    }
    // The folder's files are not restored: the user hears which, and the
    // session cannot end as a success.
    const QString folder = mFolderForRelativeRestoreWrite;
    trace(QStringLiteral("Unable to list %1 for restore: %2").arg(folder, error));
    if (mDelegate)
        mDelegate->operationDidReceiveErrors(QStringLiteral("Unable to list the folder %1: %2").arg(folder, error), folder,
                                            this);
    ++mFailureCount;
    mRestoreListingFailed = true;
    // Paths received before the search failed are still handed on, and this must happen before the
    // next folder replaces the one they are made relative to.
    takePendingRestorePaths();
    nextRestoreFolder();
}

void ODXBackupManager::nextRestoreFolder()
{
    // The counter is the index of the folder just listed; raised first, it gives the next one.
    // With two folders it goes from 0 to 1, then to 2, which ends the listing.
    const int next = ++mFolderCountForRelativeRestore;
    if (next < mFolderSetForRelativeRestore.size()) {
        listRestoreFolder(next);
        return;
    }
    endRestoreListing();
}

void ODXBackupManager::endRestoreListing()
{
    if (mIsBackupCancel) {
        endRestoreCancelled();
        return;
    }
    // Set before blocksChanged, so that call already finds the listing complete.
    mFilesEnumerationDone = true;
    blocksChanged();
    if (mDelegate)
        mDelegate->operationDidFinishFileListGeneration(mTotalBytes.load());
    // With no file considered, the outcome is decided here. Two empty folders end as Success; one
    // empty and one that could not be listed end as Failure.
    if (filesConsideredforOp == 0) {
        if (mRestoreListingFailed)
            postToMain([this] { finishSession(Completion::Failure, kEmptyFilelist); });
        else
            postToMain([this] { finishSession(Completion::Success); });
    }
}
