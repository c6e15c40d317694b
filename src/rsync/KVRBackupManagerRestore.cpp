// The restore road of the rsync session engine: single files dealt into
// blocks by folder, chosen folders expanded by a listing of the server, one
// search per folder, all at once.

#include "rsync/KVRBackupManager.h"

#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVUtility.h"
#include "rsync/RSyncSearchController.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace {

// The server folder of snapshot N.
QString snapshotFolder(const QString &version)
{
    // An empty version means no snapshot and stays empty, which the callers test for; version 3
    // gives BackUp_nightly.3.
    return version.isEmpty() ? QString() : QStringLiteral("BackUp_nightly.") + version;
}

// The folder part of a path, "/" for none.
QString folderOf(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    // A slash at 0 and no slash at all (-1) both mean the top folder: /a.txt and a.txt give "/",
    // while /docs/a.txt gives /docs.
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

QString nameOf(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole path is the name.
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// A path from the views or from the server's listing that cannot leave the
// target folder and fits one line of a list: otherwise it is reported and
// left out.
bool KVRBackupManager::restorablePath(const QString &path)
{
    // writeRestoreSetList joins paths with line feeds, so a line feed inside a name would turn one
    // entry into two.
    const bool lineSafe = !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')) &&
                          !path.contains(QChar(0));
    bool climbs = false;
    // Whole parts are compared: a/../b is refused, a..b passes.
    for (const QString &part : path.split(QLatin1Char('/')))
        climbs = climbs || part == QLatin1String("..");
    if (lineSafe && !climbs && !path.isEmpty())
        return true;
    ++mLocalFailureCount;
    reportFileError(path, QStringLiteral("was not restored: the name cannot be restored safely"));
    return false;
}

void KVRBackupManager::startRestore()
{
    if (mSessionActive) {
        trace(QStringLiteral("startRestore: a session is running"), true);
        return;
    }
    trace(QStringLiteral("In ExecuteRestore"), true);
    resetSession();
    isRestore = true;
    mIsBackupRunning = false;
    mFilesEnumerationDone = false;
    // Starts from the size set beforehand; searchDidReceiveData adds the size of each listed file
    // it accepts.
    mTotalBytes = qint64(mTotalRestoreFileSize);
    mParentFolderPathEngineOne.clear();
    mParentFolderPathEngineTwo.clear();
    startRSyncOperation();
    setRunningState(true);
    if (mDelegate)
        mDelegate->operationDidStart(this);

    QStringList files;
    QStringList folders;
    for (const QVariant &entry : std::as_const(mFileFolderSetForOperation)) {
        // Without forOB an entry is a plain path and counts as a file. With it, entries are maps,
        // and one whose type is neither Folder nor File is left out.
        if (!forOB) {
            files << entry.toString();
            continue;
        }
        const QVariantMap item = entry.toMap();
        const QString name = item.value(QStringLiteral("FileName")).toString();
        const QString type = item.value(QStringLiteral("FileType")).toString();
        if (type == QLatin1String("Folder"))
            folders << name;
        else if (type == QLatin1String("File"))
            files << name;
    }
    // Runs from the end so that removeAt does not shift the entries still to be looked at.
    for (qsizetype i = files.size() - 1; i >= 0; --i)
        if (!restorablePath(files.at(i)))
            files.removeAt(i);
    for (qsizetype i = folders.size() - 1; i >= 0; --i)
        if (!restorablePath(folders.at(i)))
            folders.removeAt(i);
    // Counts the single files that passed the check; files found below folders are added as their
    // listings come in.
    filesConsideredforOp += files.size();

    if ((!files.isEmpty() || !folders.isEmpty()) && !ensureTunnel())
        return;

    if (folders.isEmpty()) {
        writeRestoreFiles(files);
    } else {
        // With folders chosen, single files go out with their path below
        // the module root, in blocks of their own (never under a folder's
        // snapshot).
        writeRestoreSet(files, QString());
    }

    // Every folder's search is registered before the first starts, so that
    // one that fails at once cannot look like the last.
    QList<RSyncSearchController *> started;
    for (const QString &folder : std::as_const(folders)) {
        const QStringList split = SVUtility::parentFolderAndFilePath(folder);
        const QString snapshot = snapshotFolder(split.at(0));
        const QString parent = split.at(1);
        auto *search = new RSyncSearchController();
        search->setDelegate(this);
        search->setExecutorPath(mSolvaneExecutorPath);
        search->setUser(mUserObject);
        if (mIsSSL && mTunnel)
            search->setTunnelPort(mTunnel->localPort());
        // With version 3 and folder /docs the root is /BackUp_nightly.3/docs/; without a version
        // it is /docs/.
        search->setPathRoot(QDir::cleanPath(QLatin1Char('/') + snapshot + parent) + QLatin1Char('/'));
        search->setSnapshotVersion(snapshot);
        // searchDidReceiveData puts a slash between parent folder and name, so the top folder is
        // passed as an empty string to avoid a double slash.
        search->setParentFolderPath(parent == QLatin1String("/") ? QString() : parent);
        search->setSearchKey(QStringLiteral(""));
        mSearches << search;
        mSearchedFolder.insert(search, folder);
        started << search;
    }
    // Goes over the local list because a search that fails at once is taken out of mSearches by
    // searchEnded; the test also skips the rest once the session is over.
    for (RSyncSearchController *search : std::as_const(started))
        if (mSearches.contains(search) && !mSessionOver)
            search->startSearch();

    // With no folders searchEnded will not run, so the end of the listing is marked here.
    if (folders.isEmpty()) {
        mFilesEnumerationDone = true;
        if (mBackupsetFileCount == 0) {
            // Nothing to fetch: done, unless something chosen was refused.
            post([this] {
                if (failureFileCount() == 0)
                    finishSession(Outcome::Success);
                else
                    finishSession(Outcome::Failure, QStringLiteral("Sync down completed**"));
            });
        }
    }
}

// Deals the files by turns to two lists, one per engine, and cuts both when the folder changes,
// since a list names one folder for all its files. With /x/a, /x/b and /y/c, counted from block 0:
// a goes to B and b to A, the change writes b as block 0 and a as block 1, and c is written after
// the loop as block 2.
void KVRBackupManager::writeRestoreFiles(const QStringList &paths)
{
    QStringList listA, listB;
    auto folderFor = [](const QString &path) {
        const QStringList split = SVUtility::parentFolderAndFilePath(path);
        const QString snapshot = snapshotFolder(split.at(0));
        QString folder = folderOf(split.at(1));
        // For version 3, /docs/a.txt gives BackUp_nightly.3/docs, and /a.txt gives
        // BackUp_nightly.3 with no slash at the end.
        if (!snapshot.isEmpty())
            folder = folder == QLatin1String("/") ? snapshot : snapshot + folder;
        return folder.isEmpty() ? QStringLiteral("/") : folder;
    };
    QString current;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString name = nameOf(SVUtility::parentFolderAndFilePath(paths.at(i)).at(1));
        (i % 2 == 0 ? listB : listA) << name;
        current = folderFor(paths.at(i));
        // The last path takes its own folder as the next one, so no change is seen and the
        // remainder is left to the writes after the loop.
        const QString next = i + 1 < paths.size() ? folderFor(paths.at(i + 1)) : current;
        if (!listA.isEmpty() && (listA.size() > kBlockLimit - 1 || current != next)) {
            writeRestoreSetList(listA, current, mBackupsetFileCount.load(), 1);
            listA.clear();
        }
        // The block count is read again because writing listA may just have raised it.
        if (!listB.isEmpty() && (listB.size() > kBlockLimit - 1 || current != next)) {
            writeRestoreSetList(listB, current, mBackupsetFileCount.load(), 2);
            listB.clear();
        }
    }
    if (!listA.isEmpty())
        writeRestoreSetList(listA, current, mBackupsetFileCount.load(), 1);
    if (!listB.isEmpty())
        writeRestoreSetList(listB, current, mBackupsetFileCount.load(), 2);
}

// Paths go out whole under one parent folder, so lists are cut by size and not by folder. The
// first path goes to list B, so a set of one file goes to engine 2.
void KVRBackupManager::writeRestoreSet(const QStringList &paths, const QString &parentFolder)
{
    QStringList listA, listB;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        (i % 2 == 0 ? listB : listA) << paths.at(i);
        if (listA.size() > kBlockLimit - 1) {
            writeRestoreSetList(listA, parentFolder, mBackupsetFileCount.load(), 1);
            listA.clear();
        }
        if (listB.size() > kBlockLimit - 1) {
            writeRestoreSetList(listB, parentFolder, mBackupsetFileCount.load(), 2);
            listB.clear();
        }
    }
    if (!listA.isEmpty())
        writeRestoreSetList(listA, parentFolder, mBackupsetFileCount.load(), 1);
    if (!listB.isEmpty())
        writeRestoreSetList(listB, parentFolder, mBackupsetFileCount.load(), 2);
}

void KVRBackupManager::writeRestoreSetList(const QStringList &paths, const QString &parentFolder, int number,
                                           int engine)
{
    trace(QStringLiteral("In writeRestoreSetList"), true);
    const QString name = blockFile(number);
    // The first line is the parent folder, empty when none applies, then one path per line: folder
    // /x with a and b gives the lines /x, a, b. The file has to be written before the engine is
    // started on it.
    writeFile(name, parentFolder + QLatin1Char('\n') + paths.join(QLatin1Char('\n')));
    // Holds the next free block number; startRestore and searchEnded read 0 as no block written.
    mBackupsetFileCount = number + 1;
    std::atomic<bool> &started = engine == 1 ? isEngine1Started : isEngine2Started;
    // exchange returns the earlier value, so an engine is started here by its first block; for
    // later blocks just the file is written.
    if (!started.exchange(true))
        ODXfireBackupProcessForEngine(engine, name, number);
    trace(QStringLiteral("Exit of writeRestoreSetList"), true);
}

// ---- folder expansion --------------------------------------------------------------

void KVRBackupManager::takeWaitingPaths(RSyncSearchController *controller, bool onlyBatch)
{
    QStringList batch;
    {
        // The paths are swapped out under the lock and written after it is released, so the lock
        // is not held during file output.
        QMutexLocker lock(&mLockforSelectedFile);
        QStringList &waiting = mWaitingPaths[controller];
        // While the listing goes on, paths are held back until more than kBatchCut wait, which
        // avoids many tiny blocks.
        if (onlyBatch && waiting.size() <= kBatchCut)
            return;
        batch.swap(waiting);
    }
    if (!batch.isEmpty())
        writeRestoreSet(batch, controller->snapshotVersion());
}

void KVRBackupManager::searchDidReceiveData(const QVariantList &results, RSyncSearchController *controller)
{
    // Results that arrive after the session or this search has ended are dropped.
    if (mSessionOver || !mSearches.contains(controller))
        return;
    for (const QVariant &v : results) {
        const QVariantMap result = v.toMap();
        const QString name = result.value(QStringLiteral("FileName")).toString();
        if (name.endsWith(QLatin1Char('/')))
            continue;
        // Parent /docs and name a/b.txt give /docs/a/b.txt. The snapshot is not part of it:
        // takeWaitingPaths passes it on as the list's first line.
        const QString path = controller->parentFolder() + QLatin1Char('/') + name;
        if (!restorablePath(path))
            continue;
        {
            QMutexLocker lock(&mLockforSelectedFile);
            mWaitingPaths[controller] << path;
        }
        ++filesConsideredforOp;
        mTotalBytes += result.value(QStringLiteral("FileSize")).toLongLong();
    }
    takeWaitingPaths(controller, true);
}

void KVRBackupManager::searchDidFinishSuccessfully(RSyncSearchController *controller)
{
    if (!mSearches.contains(controller))
        return;
    if (!mSessionOver) {
        // Writes the remainder whatever its size; this must come before searchEnded, which drops
        // the paths still waiting.
        takeWaitingPaths(controller, false);
        if (mDelegate)
            mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
    }
    searchEnded(controller);
}

void KVRBackupManager::searchDidFailWithError(const QString &error, RSyncSearchController *controller)
{
    if (!mSearches.contains(controller))
        return;
    // When handleCritialErrors returns true, the folder is not counted or reported here, but the
    // search is still retired below.
    if (!mSessionOver && !handleCritialErrors(error)) {
        if (error.contains(QLatin1String("account is under maintenance")))
            mAccountUnderMaintananceErrFlag = true;
        // What was listed is still fetched; the folder counts as failed.
        takeWaitingPaths(controller, false);
        ++mLocalFailureCount;
        const QString reason = error.trimmed().split(QLatin1Char('\n')).last();
        // The chosen folder has to be looked up before searchEnded removes it from the map.
        reportFileError(mSearchedFolder.value(controller),
                        QStringLiteral("could not be listed: %1").arg(reason));
    }
    searchEnded(controller);
}

void KVRBackupManager::searchEnded(RSyncSearchController *controller)
{
    mSearches.removeAll(controller);
    mWaitingPaths.remove(controller);
    mSearchedFolder.remove(controller);
    controller->setDelegate(nullptr);
    // The controller is still on its way out of this call.
    mRetiredSearches << controller;
    // Deletion waits for the event loop, when the controller's own call has returned. It is
    // deleted just if it is still in mRetiredSearches, so a list emptied in the meantime does not
    // lead to a second delete.
    QMetaObject::invokeMethod(
        this,
        [this, controller] {
            if (mRetiredSearches.removeAll(controller) > 0)
                delete controller;
        },
        Qt::QueuedConnection);
    if (mSessionOver || !mSearches.isEmpty())
        return;
    // Every folder is listed: no more blocks will come.
    mFilesEnumerationDone = true;
    // Reached when the last search has ended, so a maintenance error in one folder does not stop
    // the listing of the others here.
    if (mAccountUnderMaintananceErrFlag || mIsBackupCancel) {
        stopChildren();
        if (!busy())
            cleanUpSection();
        return;
    }
    // Counts blocks from single files as well as from folders, so 0 means that nothing at all was
    // handed to an engine.
    if (mBackupsetFileCount == 0) {
        if (failureFileCount() == 0)
            finishSession(Outcome::Success);
        else
            finishSession(Outcome::Failure, QStringLiteral("Sync down completed**"));
        return;
    }
    takeWaitingEngines();
}
