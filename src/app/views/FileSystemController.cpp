/*
 * Backs a file tree for choosing what to back up: it lists folders, keeps ticks and exclusions,
 * and mirrors both to files and to a monitor process. A folder without rows gets a "Loading..."
 * row, is listed on a pool thread by fetchchildrenForItem, and is filled in applyListing through a
 * queued call. The generation counter, the per-folder tickets and the cancel flag decide whether a
 * returning listing still counts. Stored ticks must be loaded into the tree's pending set before
 * the folders are listed, because applyListing matches new rows against that set. Each listing on
 * the way to the home folder starts the next one.
 */
#include "app/views/FileSystemController.h"

#include "app/views/KVTreePaths.h"
#include "app/views/LocalFolderListing.h"
#include "app/views/LocalTreeModel.h"
#include "foundation/FolderEnumerator.h"
#include "foundation/SVLogger.h"

#include "foundation/KVDistributedNotificationCenter.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVFileLock.h"
#include "platform/KVKeyedArchive.h"
#include "platform/KVMainThread.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"
#include "platform/KVWholeFile.h"

#include <QAction>
#include <QComboBox>
#include <QDBusArgument>
#include <QHeaderView>
#include <QStandardPaths>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <unistd.h>

// The two ToMonitor names are posted from here; the two FromMonitor names arrive in
// onNotification. Both ends must use the same text, so a changed string cuts the link without an
// error.
const QString FileSystemController::kExclusionToMonitor = QStringLiteral("SolvaneMonitorWanderlyAddRemoveFileToExclude");
const QString FileSystemController::kTimeMachineToMonitor =
    QStringLiteral("SolvaneWanderlyMonitorTimeMachineFileBackup");
const QString FileSystemController::kExclusionFromMonitor = QStringLiteral("SolvaneWanderlyAddRemoveFileToExclude");
const QString FileSystemController::kTimeMachineFromMonitor = QStringLiteral("SolvaneWanderlyTimeMachineFileBackup");
const QString FileSystemController::kTimeMachineFolderName = QStringLiteral("Backups.backupdb");

namespace {

const QString kUserExclusionKey = QStringLiteral("User specified Exclusion");
const QString kHistoryFileName = QStringLiteral("OutlineViewDemoHistory.plist");
const QString kLoading = QStringLiteral("Loading...");

// A path without a slash comes back whole, and one that ends in a slash gives an empty string.
// Callers comparing the result with a folder name therefore need paths without a trailing slash.
QString lastComponent(const QString &path)
{
    return path.section('/', -1);
}

// A path that does not exist has no valid date and gives an empty string, so the row's date column
// stays blank.
QString modificationDateText(const QString &path)
{
    const QDateTime date = QFileInfo(path).lastModified();
    return date.isValid() ? date.toString(QStringLiteral("MM-dd-yyyy HH:mm:ss")) : QString();
}

// QFileInfo::exists follows links and answers false for a link whose target is gone. The second
// test still counts such a link as present, so a ticked one stays pending instead of moving to the
// history.
bool existsAt(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Fills the user name into a path template from the string table. A lookup that returns its own
// key means there is no entry, and gives an empty path, as does a user name that could change the
// folder by being more than one path component. Callers treat an empty path as "no such file".
QString userTemplatePath(const QString &key, const QString &user)
{
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return QString();
    const QString value = SVLocalizedString(key);
    if (value.isEmpty() || value == key)
        return QString();
    return KVSupportFileManager::standardizedPath(QString(value).replace(QStringLiteral("%@"), user));
}

// Makes sure the folder that will hold the file exists. A folder created here is narrowed to its
// owner; one that is already there keeps its permissions. Callers rule out an empty path first.
bool makeFolderFor(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir(folder).exists())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// A QSet has no fixed order, so sorting gives the same file content for the same set of paths.
QStringList sortedList(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

} // namespace

FileSystemController::FileSystemController(QObject *parent)
    : QObject(parent), mCenter(KVDistributedNotificationCenter::defaultCenter())
{
    mDefaultExclusions = SVUtility::defaultExclusionPaths();
    // The volumes folder itself is added to the exclusions that each listing receives, next to the
    // defaults from SVUtility.
    mDefaultExclusions.append(KVVolumes::volumesFolder());
    connect(mCenter, &KVDistributedNotificationCenter::notificationReceived, this,
            &FileSystemController::onNotification);
    mTree.setDelegate(this);
    mTree.setRootNodeWithPath(KVVolumes::volumesFolder());
    mTree.setDummyNodeWithMessage(kLoading);
    mModel = new LocalTreeModel(this, this);
    // At most four folders are listed at once; further requests wait in the pool's queue.
    mListingPool.setMaxThreadCount(4);
    // Created without a parent so that a window can take it over later. If none has by the end,
    // the destructor deletes it.
    mVolumes = new QComboBox;
    mVolumes->setObjectName(QStringLiteral("volumesPopUpButton"));
    connect(mVolumes, &QComboBox::activated, this, [this](int index) { clickedDestMenu(mVolumes->itemText(index)); });
    addVolumesToPopupButton();
}

// The pool's jobs hold a plain pointer to this object, so they must end before any member goes.
// Raising the generation makes running listings stop early, and waitForDone then waits for them.
// The size calculators, which report to this object, are released while it is still whole.
FileSystemController::~FileSystemController()
{
    ++mGeneration;
    mListingPool.waitForDone();
    mSizeCalculators.clear();
    mTree.setDelegate(nullptr);
    if (mVolumes && !mVolumes->parent())
        delete mVolumes;
}

// The link goes both ways: a new delegate is handed this controller at once. Passing null just
// drops the old one.
void FileSystemController::setDelegate(FileSystemControllerDelegate *delegate)
{
    mDelegate = delegate;
    if (mDelegate)
        mDelegate->setFileSystemObject(this);
}

// ---- stored files ---------------------------------------------------------------

QString FileSystemController::backupSetFilePath() const
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(10);
}

// The history lies beside the backup set file in a folder named after the user: "/x/set.plist" and
// user "ann" give "/x/ann/OutlineViewDemoHistory.plist". Asking for the path also creates that
// folder. The result is empty when either part is unusable.
QString FileSystemController::historyArchivePath() const
{
    const QString setFile = backupSetFilePath();
    if (setFile.isEmpty() || !KVSupportFileManager::isSinglePathComponent(mUserName))
        return QString();
    const QString folder = QFileInfo(setFile).absolutePath() + '/' + mUserName;
    QDir().mkpath(folder);
    return folder + '/' + kHistoryFileName;
}

QString FileSystemController::sizeFilePath() const
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(48);
}

QString FileSystemController::sizeFlagFilePath() const
{
    return KVSupportFileManager::kvFileManager()->pathForApplicationFile(49);
}

QString FileSystemController::timeMachineReferenceFilePath() const
{
    return userTemplatePath(QStringLiteral("TimeMachineReferenceFilePath"), mUserName);
}

QString FileSystemController::monitorPreferencesPath()
{
    return KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("MonitorPreferencesFilePath")));
}

// Looks for the monitor's executable among this user's processes. A lookup that returns its own
// key counts as "not configured", hence as not running.
bool FileSystemController::isMonitorRunning()
{
    const QString monitor = SVLocalizedString(QStringLiteral("MonitorExecPath"));
    return !monitor.isEmpty() && monitor != QLatin1String("MonitorExecPath") && KVProcesses::isRunning(monitor, ::getuid());
}

// A missing file or an empty path is a valid, empty list. A file that is there but cannot be read,
// is not a list, or holds something other than strings is a failure. After a failure, out may hold
// the entries read so far, so callers must check the result before using it.
bool FileSystemController::readStringList(const QString &path, QStringList *out, QString *error) const
{
    out->clear();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return true;
    QString why;
    const QVariant value = KVPlist::read(path, &why);
    if (!value.isValid() || value.typeId() != QMetaType::QVariantList) {
        if (error)
            *error = QStringLiteral("%1 cannot be read: %2").arg(path, why.isEmpty() ? QStringLiteral("not a list") : why);
        return false;
    }
    for (const QVariant &entry : value.toList()) {
        if (entry.typeId() != QMetaType::QString) {
            if (error)
                *error = QStringLiteral("%1 holds an entry that is not a path").arg(path);
            return false;
        }
        out->append(entry.toString());
    }
    return true;
}

// Joins the backup set file, the Time Machine list and the history, then splits the paths anew by
// whether they exist now. A path from the history whose drive has returned thus becomes pending
// again, and a ticked path that is gone moves to the history. Each failure returns before the
// tree's sets are touched.
bool FileSystemController::loadDataFromDisk(QString *error)
{
    QStringList timeMachine;
    QStringList saved;
    if (!readStringList(timeMachineReferenceFilePath(), &timeMachine, error))
        return false;
    QString setError;
    if (!readStringList(backupSetFilePath(), &saved, &setError)) {
        // Remembered so that saveDataToDisk does not replace the unreadable file with an empty
        // list.
        mBackupSetProblem = setError;
        if (error)
            *error = setError;
        return false;
    }
    mBackupSetProblem.clear();

    const QString historyPath = historyArchivePath();
    if (!historyPath.isEmpty() && QFileInfo::exists(historyPath)) {
        QVariant history;
        QString why;
        if (!KVKeyedArchive::readFile(historyPath, KVKeyedArchive::defaultKey(), &history, &why)) {
            if (error)
                *error = QStringLiteral("%1 cannot be read: %2").arg(historyPath, why);
            return false;
        }
        if (history.isValid()) {
            // The archive must hold exactly the QSet<QString> that saveHistoryDataToDisk writes.
            // Another type is reported as an error, not read as an empty history, since the
            // history file is rewritten further down.
            if (history.metaType() != QMetaType::fromType<QSet<QString>>()) {
                if (error)
                    *error = QStringLiteral("%1 does not hold a set of paths").arg(historyPath);
                return false;
            }
            const QSet<QString> set = history.value<QSet<QString>>();
            saved.append(QStringList(set.cbegin(), set.cend()));
        }
    }

    QSet<QString> pending;
    QSet<QString> missing;
    const auto sort = [&](const QString &stored) {
        // Both forms reach this point: masked paths from the set file and
        // the reference list, full paths from the history archive.
        const QString full = KVVolumes::fullPath(stored);
        if (existsAt(full))
            pending.insert(full);
        else
            missing.insert(full);
    };
    // Time Machine folders in the saved set are skipped, because the reference list decides
    // whether they are ticked. One that was removed from that list would otherwise return through
    // the set file.
    for (const QString &path : std::as_const(saved)) {
        if (lastComponent(path) != kTimeMachineFolderName)
            sort(path);
    }
    for (const QString &path : std::as_const(timeMachine))
        sort(path);

    // Both save calls below read their content from the tree, so the new sets have to be in place
    // first.
    mTree.setBackupSet(pending);
    mTree.setHistorySet(missing);
    saveHistoryDataToDisk();
    saveDataToDisk();
    return true;
}

// Writes the ticked paths in masked form, together with history entries whose drive is detached.
// The size file and the delegate follow after a successful write, and just when a delegate is set.
void FileSystemController::saveDataToDisk()
{
    const QString path = backupSetFilePath();
    if (path.isEmpty() || !makeFolderFor(path))
        return;
    QSet<QString> set = mTree.getMaskedBackupSet();
    // What is ticked on a drive that is not attached now stays in the set
    // (in the volumes folder's form: nothing tells where its files are), so
    // that a backup names it as not backed up instead of leaving it out
    // unsaid; the history ticks it again once the drive is back.
    for (const QString &missing : mTree.getHistorySet()) {
        if (!KVVolumes::detachedDriveOf(missing).isEmpty())
            set.insert(missing);
    }
    const QStringList paths = sortedList(set);
    // A set file that could not be read stays until the user ticks something.
    if (!mBackupSetProblem.isEmpty() && paths.isEmpty())
        return;
    // Getting here after a read problem means there is at least one path to store, so the new list
    // may now replace the file.
    mBackupSetProblem.clear();
    bool written = false;
    {
        // The inner block releases this lock before the size file's own lock is taken and before
        // the delegate is called.
        KVFileLock lock(path);
        written = KVPlist::write(path, QVariant(paths));
    }
    if (written && mDelegate) {
        saveBackupSetForSizeCalculation(paths);
        mDelegate->BackupSetSavedAtPath(path);
    }
}

// Writes an empty list instead of deleting the file, so that readers still find a valid set. The
// tree's pending set is emptied in any case, also when the write did not succeed.
void FileSystemController::saveEmptyDataToDisk()
{
    const QString path = backupSetFilePath();
    bool written = false;
    if (!path.isEmpty() && makeFolderFor(path)) {
        KVFileLock lock(path);
        written = KVPlist::write(path, QVariant(QVariantList()));
    }
    if (written && mDelegate) {
        saveBackupSetForSizeCalculation({});
        mDelegate->BackupSetSavedAtPath(path);
    }
    mTree.setBackupSet({});
}

// Stores the set as a QSet<QString>, the type loadDataFromDisk insists on, readable and writable
// for the owner alone.
void FileSystemController::saveHistoryDataToDisk()
{
    const QString path = historyArchivePath();
    if (path.isEmpty())
        return;
    KVKeyedArchive::writeToFile(path, QVariant::fromValue(mTree.getHistorySet()), KVKeyedArchive::defaultKey(),
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// Builds the table of sizes anew from the given paths, so entries that left the set drop out. A
// folder keeps its earlier text or starts as "--"; a file gets its size in bytes, and a missing
// one "0". For example, a folder stored as "500" stays "500", while a new 20-byte file becomes
// "20".
bool FileSystemController::saveBackupSetForSizeCalculation(const QStringList &maskedPaths)
{
    const QString path = sizeFilePath();
    if (path.isEmpty() || !makeFolderFor(path))
        return false;
    bool written = false;
    {
        KVFileLock lock(path);
        // The old table is read under the same lock as the write, so a change by another holder of
        // the lock cannot fall between the two.
        const QVariantMap old = KVPlist::read(path).toMap();
        QVariantMap sizes;
        for (const QString &item : maskedPaths) {
            const QFileInfo info(KVVolumes::fullPath(item));
            if (info.isDir())
                sizes.insert(item, old.value(item, QStringLiteral("--")).toString());
            else
                sizes.insert(item, info.exists() ? QString::number(info.size()) : QStringLiteral("0"));
        }
        // Up to three attempts are made, with a pause before the second and third. The lock is
        // held throughout, and the pause blocks the calling thread.
        for (int attempt = 0; attempt < 3 && !written; ++attempt) {
            if (attempt > 0)
                QThread::msleep(KVTiming::milliseconds("SizeFileRetryPause", 1.0));
            written = KVPlist::write(path, sizes);
        }
    }
    // The flag file carries the user name and is written whether or not the sizes were stored; the
    // result speaks for the size table alone.
    const QString flag = sizeFlagFilePath();
    if (!flag.isEmpty())
        KVWholeFile::writeText(flag, mUserName);
    return written;
}

// ---- refresh --------------------------------------------------------------------

void FileSystemController::refreshLocalView()
{
    // Cancelling first matters: the first reloadData would otherwise list an empty root again.
    // With the flag set it just shows the cleared tree. The second reloadData, with the flag off
    // and a new root, starts the fresh listing.
    setmCancelOperation(true);
    mTree.clearAllNodes();
    reloadData();
    setmCancelOperation(false);
    mTree.setRootNodeWithPath(KVVolumes::volumesFolder());
    reloadData();
}

// First half of a full refresh: it leaves the tree empty and cancelled, so no folder is listed
// until RefreshWithinitialize turns listing on again.
void FileSystemController::RefreshWithoutinitialize()
{
    setmCancelOperation(true);
    mTree.clearAllNodes();
    reloadData();
}

void FileSystemController::RefreshWithinitialize()
{
    setmCancelOperation(false);
    mTree.setRootNodeWithPath(KVVolumes::volumesFolder());
    reloadData();
}

// Turning the flag off does not revive older listings: they carry the generation from before and
// are dropped in applyListing. Turning it on is what raises the generation, so a short on-and-off
// is enough to shed the running work.
void FileSystemController::setmCancelOperation(bool cancel)
{
    if (cancel) {
        // Running listings stop at their next entry and are dropped.
        ++mGeneration;
        mTickets.clear();
    }
    mCancel = cancel;
}

// Brings the model in line with the tree, then starts the root's listing if the root has no rows.
// That listing comes back through the event queue, so applyListing calling reloadData does not
// nest.
void FileSystemController::reloadData()
{
    mModel->sync();
    listRootWhenEmpty();
    emit treeReloaded();
}

// ---- exclusions -----------------------------------------------------------------

void FileSystemController::excludefilePath(TreeViewNode *clickedNode)
{
    // Flips the exclusion of one row and of the loaded rows below it. A running monitor is told by
    // notification; without one, the change is written straight into the monitor's preferences.
    if (!clickedNode)
        return;
    const bool exclude = !clickedNode->isExcluded();
    clickedNode->setIsExcluded(exclude);
    const QString masked = KVVolumes::maskedPath(clickedNode->fullPath());
    if (!isMonitorRunning()) {
        writeFilePathToExcludePreferences(masked, exclude ? 1 : 0);
    } else {
        // The kind of change is the key and the masked path is its value. Outgoing messages spell
        // the key "remove", whereas incoming ones are read with "Remove".
        mCenter->postNotificationName(kExclusionToMonitor, QString(),
                                      {{exclude ? QStringLiteral("add") : QStringLiteral("remove"), masked}});
    }
    excludeNode(clickedNode);
    reloadData();
}

// Records 1 for excluded and 0 for no longer excluded; the entry stays in the table in both cases.
// The user's section and its exclusion table must already exist, as neither is created here.
// Without them nothing is recorded and the result is false.
bool FileSystemController::writeFilePathToExcludePreferences(const QString &maskedPath, int status)
{
    const QString path = monitorPreferencesPath();
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    KVFileLock lock(path);
    const QVariant read = KVPlist::read(path);
    // A file that cannot be read is left as it is.
    if (read.typeId() != QMetaType::QVariantMap)
        return false;
    QVariantMap preferences = read.toMap();
    bool recorded = false;
    if (preferences.value(mUserName).typeId() == QMetaType::QVariantMap) {
        QVariantMap user = preferences.value(mUserName).toMap();
        if (user.value(kUserExclusionKey).typeId() == QMetaType::QVariantMap) {
            // Each toMap gives a copy, so the change has to be put back level by level: the
            // exclusions into the user's section, and that into the preferences. Leaving out one
            // insert would lose the change.
            QVariantMap exclusions = user.value(kUserExclusionKey).toMap();
            exclusions.insert(maskedPath, qlonglong(status));
            user.insert(kUserExclusionKey, exclusions);
            preferences.insert(mUserName, user);
            recorded = true;
        }
    }
    return KVPlist::write(path, preferences) && recorded;
}

// Applies an exclusion change sent by the monitor. An object other than exactly "Remove" counts as
// an addition.
void FileSystemController::ExlucdeFiles(const QString &object, const QVariantMap &userInfo)
{
    const bool remove = object == QLatin1String("Remove");
    QStringList paths;
    if (remove) {
        paths.append(userInfo.value(QStringLiteral("Remove")).toString());
    } else {
        // The added paths may arrive as one string, as a D-Bus value that is still undecoded, or
        // as a ready list. The undecoded form has to be streamed out, since toStringList would
        // give nothing for it.
        const QVariant added = userInfo.value(QStringLiteral("add"));
        if (added.typeId() == QMetaType::QString)
            paths = QStringList{added.toString()};
        else if (added.metaType() == QMetaType::fromType<QDBusArgument>())
            added.value<QDBusArgument>() >> paths;
        else
            paths = added.toStringList();
    }
    for (const QString &path : std::as_const(paths)) {
        if (path.isEmpty())
            continue;
        // A path with a row changes that row and the loaded rows below it. A path without one is
        // kept in mUserSpecifiedExclusion, in the form it was sent, and is handed to later
        // listings.
        if (TreeViewNode *node = mTree.nodeForPath(KVVolumes::fullPath(path))) {
            node->setIsExcluded(!remove);
            excludeNode(node);
        } else if (remove) {
            mUserSpecifiedExclusion.removeAll(path);
        } else if (!mUserSpecifiedExclusion.contains(path)) {
            mUserSpecifiedExclusion.append(path);
        }
    }
    reloadData();
}

// Copies the folder's state down over the children's own settings. It stops at files and at
// folders not marked as expanded; rows created by a later listing take the exclusion from their
// parent in applyListing.
void FileSystemController::excludeNode(TreeViewNode *node)
{
    if (!node || node->isAFile() || !node->isExpanded())
        return;
    for (TreeViewNode *child : node->loadedChildren()) {
        child->setIsExcluded(node->isExcluded());
        excludeNode(child);
    }
}

// ---- Time Machine folders -------------------------------------------------------

bool FileSystemController::writeTimeMachineList(const QStringList &list)
{
    // Takes no lock itself: both callers hold the file's lock across reading, changing and writing
    // the list.
    const QString path = timeMachineReferenceFilePath();
    if (path.isEmpty() || !makeFolderFor(path))
        return false;
    return KVPlist::write(path, QVariant(list));
}

// Must run before the row's tick is toggled, because it reads the old state: 1 means the row is
// about to be unticked and its path leaves the list; any other state adds it. Rows with another
// name are ignored.
void FileSystemController::handleTimeMachineNode(TreeViewNode *node)
{
    if (!node || node->relativePath() != kTimeMachineFolderName)
        return;
    const QString path = timeMachineReferenceFilePath();
    if (path.isEmpty())
        return;
    const QString masked = KVVolumes::maskedPath(node->fullPath());
    {
        KVFileLock lock(path);
        QStringList list;
        // A list that cannot be read is left alone; writing now would replace it with a single
        // entry.
        if (!readStringList(path, &list, nullptr))
            return;
        if (node->checkState() == 1) {
            if (!QFileInfo::exists(path))
                return;
            list.removeOne(masked);
        } else {
            list.append(masked);
        }
        if (!writeTimeMachineList(list))
            return;
    }
    // Sent after the block above has released the lock, so that a listener can read the new list
    // without waiting for this function.
    mCenter->postNotificationName(kTimeMachineToMonitor);
}

// Takes a path out of the Time Machine list when no node is at hand. It does nothing for other
// folder names or when there is no list file, and like handleTimeMachineNode it posts after the
// lock is released.
void FileSystemController::handleTimeMachinePath(const QString &maskedPath)
{
    const QString path = timeMachineReferenceFilePath();
    if (lastComponent(maskedPath) != kTimeMachineFolderName || path.isEmpty() || !QFileInfo::exists(path))
        return;
    {
        KVFileLock lock(path);
        QStringList list;
        if (!readStringList(path, &list, nullptr))
            return;
        list.removeOne(maskedPath);
        if (!writeTimeMachineList(list))
            return;
    }
    mCenter->postNotificationName(kTimeMachineToMonitor);
}

void FileSystemController::addRemoveTimeMachineFilesToBackupSet(const QString &object, const QVariantMap &userInfo)
{
    // Only a Time Machine folder at the top of one of this user's volumes
    // (the boot volume's as "/Backups.backupdb") joins or leaves the set.
    const QString path = userInfo.value(object == QLatin1String("add") ? QStringLiteral("add") : QStringLiteral("Remove")).toString();
    // The parent of the parent must be the volumes folder, or the parent must be a mounted volume.
    // Below the volumes folder, "Disk/Backups.backupdb" passes, while "Disk/old/Backups.backupdb"
    // fails unless "Disk/old" is itself a mount.
    const bool topOfVolume = path == QLatin1Char('/') + kTimeMachineFolderName ||
                             (lastComponent(path) == kTimeMachineFolderName &&
                              (QFileInfo(QFileInfo(path).path()).path() == KVVolumes::volumesFolder() ||
                               SVUtility::listMountedVolumesPaths().contains(QFileInfo(path).path())));
    if (!topOfVolume)
        return;
    if (object == QLatin1String("add")) {
        const QString path = KVVolumes::fullPath(userInfo.value(QStringLiteral("add")).toString());
        mTree.addNodeWithPath(path, 1, true, QStringLiteral("-"), QString(), modificationDateText(path));
    } else {
        mTree.removeNodeWithPath(KVVolumes::fullPath(userInfo.value(QStringLiteral("Remove")).toString()));
    }
}

void FileSystemController::onNotification(const QString &name, const QString &object, const QVariantMap &userInfo)
{
    if (name == kExclusionFromMonitor)
        ExlucdeFiles(object, userInfo);
    else if (name == kTimeMachineFromMonitor)
        addRemoveTimeMachineFilesToBackupSet(object, userInfo);
}

// ---- path actions ---------------------------------------------------------------

void FileSystemController::Add(const QString &path)
{
    // Uses the path exactly as given, unlike addPathForBackup, which first turns it into the full
    // form.
    if (path.isEmpty())
        return;
    mTree.addNodeWithPath(path, 1, QFileInfo(path).isDir(), QStringLiteral("a"), QString(), QStringLiteral("a"));
}

void FileSystemController::Delete(const QString &path)
{
    mTree.removeNodeWithPath(path);
}

void FileSystemController::DeleteFullNode(const QString &path)
{
    mTree.deleteNodeFromTreeWithPath(path);
}

void FileSystemController::addPathForBackup(const QString &path)
{
    // Accepts a masked or a full path, since nodes are looked up by the full form. The row is
    // added ticked; a folder shows "-" for its size, a file its formatted size.
    const QString full = KVVolumes::fullPath(path);
    // A dropped file that gets a node of its own is a file, not a folder.
    const bool isDir = QFileInfo(full).isDir();
    mTree.addNodeWithPath(full, 1, isDir, isDir ? QStringLiteral("-")
                                             : SVUtility::formatedFileSizeForOutlineView(
                                                   QVariant::fromValue(quint64(QFileInfo(full).size()))),
                          QString(), modificationDateText(full));
}

// ---- volumes and the destination drive ------------------------------------------

QStringList FileSystemController::volumeNames() const
{
    // Hidden names are the volumes folder's own: a drive's link is put in
    // place under one (".NAME.PID.link") and renamed to the drive's name.
    return QDir(KVVolumes::volumesFolder())
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
}

void FileSystemController::addVolumesToPopupButton()
{
    if (!mVolumes)
        return;
    // The remembered names are updated even when no volume is found, but then the box keeps its
    // old entries.
    const QStringList names = volumeNames();
    mKnownVolumes = names;
    if (names.isEmpty())
        return;
    mVolumes->clear();
    mVolumes->addItems(names);
}

void FileSystemController::clickedDestMenu(const QString &driveName)
{
    // Selecting the text here does not call this method again, because QComboBox::activated is
    // sent for a user's choice and not for a change made by code.
    if (mVolumes && mVolumes->currentText() != driveName)
        mVolumes->setCurrentText(driveName);
    emit DestinationDriveSelected(mVolumes);
}

// May be called repeatedly: each call renews the remembered names, but the signal is connected
// once. A second connection would compare the volumes twice for each change.
void FileSystemController::monitorVolumes()
{
    mKnownVolumes = volumeNames();
    if (mFollowingVolumes)
        return;
    mFollowingVolumes = true;
    connect(KVVolumes::monitor(), &KVVolumes::volumesChanged, this, [this] {
        const QStringList now = volumeNames();
        // A copy is needed because volumesChanged edits mKnownVolumes while the loops run. With
        // {A, B} before and {B, C} now, A is removed and then C added. A renamed drive is
        // therefore handled as one removal and one addition.
        const QStringList before = mKnownVolumes;
        for (const QString &name : before) {
            if (!now.contains(name))
                volumesChanged(KVVolumes::pathForDrive(name), false);
        }
        for (const QString &name : now) {
            if (!before.contains(name))
                volumesChanged(KVVolumes::pathForDrive(name), true);
        }
        mKnownVolumes = now;
    });
}

// Adds or removes one volume in the tree, the drive box and the remembered names together. A new
// volume comes unticked (state 0). The lookups in the box and in the names keep a volume reported
// twice from appearing twice there.
void FileSystemController::volumesChanged(const QString &devicePath, bool mounted)
{
    const QString name = lastComponent(devicePath);
    if (mounted) {
        mTree.addNodeWithPath(devicePath, 0, true, QStringLiteral("-"), QString(), modificationDateText(devicePath));
        if (mVolumes && mVolumes->findText(name) < 0)
            mVolumes->addItem(name);
        if (!mKnownVolumes.contains(name))
            mKnownVolumes.append(name);
    } else {
        mTree.deleteNodeFromTreeWithPath(devicePath);
        if (mVolumes) {
            const int index = mVolumes->findText(name);
            if (index >= 0)
                mVolumes->removeItem(index);
        }
        mKnownVolumes.removeAll(name);
    }
}

// ---- folder sizes ---------------------------------------------------------------

void FileSystemController::didCalculateSizeofFolder(quint64 size, const QString &path, FolderEnumerator *walker)
{
    // The report can come from the calculator's own thread, so the work is posted to the main
    // thread, where the tree is changed. The guarded pointer covers a controller that was deleted
    // before the post runs.
    QPointer<FileSystemController> self(this);
    KVMainThread::post([self, size, path, walker] {
        if (!self)
            return;
        // The calculator's thread ends right after this report.
        if (walker) {
            // Dropping the entry destroys the calculator. That happens here and not inside its
            // callback, where it would be destroyed while still running. The pointer serves just
            // for comparison.
            auto &list = self->mSizeCalculators;
            list.erase(std::remove_if(list.begin(), list.end(), [walker](const auto &c) { return c.get() == walker; }),
                       list.end());
        }
        // The path may be reported in full or masked form, so the lookup is tried both ways. If
        // the row is gone by now, the size is dropped.
        TreeViewNode *node = self->mTree.nodeForPath(path);
        if (!node)
            node = self->mTree.nodeForPath(KVVolumes::fullPath(path));
        if (!node)
            return;
        node->setFileSize(SVUtility::formatedFileSizeForOutlineView(QVariant::fromValue(size)));
        self->reloadData();
    });
}

// ---- the outline view -----------------------------------------------------------

namespace {

using KVTreePaths::isSameOrInside;
using KVTreePaths::joinedPath;

} // namespace

void FileSystemController::setOutlineView(QTreeView *view)
{
    mOutlineView = view;
    if (!view)
        return;
    // The model and view are joined before the signals are connected, so the handlers below can
    // resolve their indexes through the model.
    TreeItemModel::setUpOutlineView(view, mModel, {70, 150});
    view->setAcceptDrops(true);
    view->setDragDropMode(QAbstractItemView::DropOnly);
    view->setDefaultDropAction(Qt::CopyAction);

    connect(view, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        outlineViewItemDidExpand(nodeForIndex(index));
    });
    connect(view, &QTreeView::doubleClicked, this, &FileSystemController::expandeNode);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint &at) {
        const QModelIndex index = view->indexAt(at);
        // popup returns at once, so the menu has to outlive this handler; WA_DeleteOnClose frees
        // it when it closes.
        QMenu *menu = menuForNode(nodeForIndex(index), view);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(view->viewport()->mapToGlobal(at));
    });
    // Without a view the root is not listed, so a call to reloadData before this point had no
    // effect on it. The first listing starts here.
    listRootWhenEmpty();
}

TreeViewNode *FileSystemController::nodeForIndex(const QModelIndex &index) const
{
    return mModel->nodeForIndex(index);
}

QModelIndex FileSystemController::indexForNode(TreeViewNode *node) const
{
    return mModel->indexForNode(node);
}

// Starts the root's listing when there is a view, listing is not cancelled and the root has no
// rows. The "Loading..." row added here makes the count non-zero, so the next reloadData does not
// start a second listing.
void FileSystemController::listRootWhenEmpty()
{
    TreeViewNode *root = mTree.mRootItem();
    if (!mOutlineView || !root || mCancel || root->numberOfChildren() != 0)
        return;
    root->children();
    root->appendChild(mTree.mDummyNode());
    mModel->sync();
    fetchchildrenForItem(root);
}

void FileSystemController::toggleCheckBoxState(TreeViewNode *node)
{
    if (!node || node == mTree.mDummyNode() || node->isUnselectable())
        return;
    // Has to come before the toggle: it tells from the old state whether the path joins or leaves
    // the Time Machine list.
    handleTimeMachineNode(node);
    mTree.toggleCheckboxStateforNode(node);
}

// Lists a folder on its first expansion. Any child, even the "Loading..." row, means a listing is
// running or done, so opening the folder again does not repeat the work.
void FileSystemController::outlineViewItemDidExpand(TreeViewNode *node)
{
    if (!node || node->isAFile() || node == mTree.mDummyNode() || node->isUnselectable())
        return;
    if (!node->children().isEmpty())
        return;
    node->appendChild(mTree.mDummyNode());
    reloadData();
    fetchchildrenForItem(node);
}

void FileSystemController::expandeNode(const QModelIndex &index)
{
    TreeItemModel::toggleExpansion(mOutlineView, index);
}

// With the home folder at "home/ann" on the boot volume, the volume itself, "home" and "home/ann"
// belong to the chain, while "usr" or "home/ann/Music" do not.
bool FileSystemController::isOnHomeChain(const QString &path) const
{
    // The boot volume and the folders from it down to the home folder.
    const QString home = TreeViewController::homeFolderPath();
    return isSameOrInside(path, KVVolumes::bootVolumePath()) && isSameOrInside(home, path);
}

void FileSystemController::refreshNode(TreeViewNode *clicked)
{
    if (clicked == mTree.mDummyNode())
        clicked = nullptr;
    // The folders on the way to home are opened automatically and feed the rows at the top of the
    // root, so refreshing one of them rebuilds the whole tree. The stored sets are read first, so
    // that the new rows find their ticks.
    if (!clicked || isOnHomeChain(clicked->fullPath())) {
        loadDataFromDisk();
        refreshLocalView();
        return;
    }
    if (clicked->isAFile())
        return;
    const QModelIndex index = indexForNode(clicked);
    if (clicked->isExpanded()) {
        {
            std::lock_guard<std::recursive_mutex> lock(*mTree.mutex());
            // The slash at the end keeps neighbours apart: refreshing "a" must not touch the nodes
            // of "ab".
            const QString below = clicked->fullPath() + '/';
            auto &nodes = mTree.mMapTable()->nodes;
            // A ticked row waits for the new listing unless a ticked row
            // above it stands for it.
            for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
                const TreeViewNode *node = it.value().get();
                if (it.key().startsWith(below) && node->checkState() == 1
                    && !(node->parent() && node->parent()->checkState() == 1))
                    mTree.mBackupSet().insert(it.key());
            }
            // The table holds the nodes, so removing them can free them. The folder's child list
            // is replaced under the same lock, before anything can follow its old pointers.
            for (auto it = nodes.begin(); it != nodes.end();) {
                if (it.key().startsWith(below)) {
                    it = nodes.erase(it);
                } else {
                    ++it;
                }
            }
            clicked->setChildren({mTree.mDummyNode()});
        }
        mTickets.remove(clicked->fullPath());
        reloadData();
        // Expanding sends the view's signal to outlineViewItemDidExpand, which finds the
        // "Loading..." row and returns. The listing is started once, by the call below.
        if (mOutlineView && index.isValid() && !mOutlineView->isExpanded(index))
            mOutlineView->expand(index);
        fetchchildrenForItem(clicked);
        return;
    }
    // For a collapsed folder, expanding is enough: the signal handler lists it if it has no rows
    // yet.
    if (mOutlineView && index.isValid())
        mOutlineView->expand(index);
}

void FileSystemController::reload()
{
    // The count falls when a result has been handled in applyListing, so a finished listing that
    // still waits in the event queue also holds this off.
    if (mRunningListings.load() != 0)
        return;
    // The ticks are saved first, since they are lost with the root and read back from these files.
    saveDataToDisk();
    saveHistoryDataToDisk();
    if (TreeViewNode *root = mTree.mRootItem())
        mTree.deleteNodeFromTreeWithPath(root->fullPath());
    // Deleting the root empties the sets of ticked and missing paths: read
    // them back, so that the rebuilt tree shows what was ticked before.
    loadDataFromDisk();
    setmCancelOperation(false);
    if (!mTree.mRootItem())
        mTree.setRootNodeWithPath(KVVolumes::volumesFolder());
    reloadData();
}

void FileSystemController::getFolderSize(TreeViewNode *clicked)
{
    if (!clicked || clicked == mTree.mDummyNode())
        return;
    clicked->setFileSize(QStringLiteral("Calculating..."));
    reloadData();
    const QString path = clicked->fullPath();
    const QString real = KVVolumes::maskedPath(path);
    // A mounted volume shows its used space straight away, without a walk through its files. A row
    // whose masked path is "/" but whose full path is not is left out of this shortcut and is
    // counted like a folder.
    if (path == QLatin1String("/") || (real != QLatin1String("/") && SVUtility::listMountedVolumesPaths().contains(real))) {
        clicked->setFileSize(SVUtility::formatedFileSizeAsString(QVariant::fromValue(SVUtility::volumeUsedSpace(real))));
        reloadData();
        return;
    }
    // The calculator works on after this method returns, so it is kept in mSizeCalculators until
    // didCalculateSizeofFolder takes it out.
    auto calculator = std::make_unique<FolderEnumerator>();
    calculator->setDelegate(this);
    calculator->shouldEnumerateFolder(true);
    calculator->startFolderSizeCalculation({path});
    mSizeCalculators.push_back(std::move(calculator));
}

// Builds the context menu for a row, or for the empty area when there is none or it is the
// "Loading..." row. In the empty area Refresh is the one enabled item and stands for the whole
// tree. Unselectable rows have all three items disabled.
QMenu *FileSystemController::menuForNode(TreeViewNode *clicked, QWidget *parent)
{
    if (clicked == mTree.mDummyNode())
        clicked = nullptr;
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("localTreeMenu"));
    QAction *refresh = menu->addAction(QStringLiteral("Refresh"));
    refresh->setObjectName(QStringLiteral("refreshMenuItem"));
    QString excludeTitle = QStringLiteral("Exclude this folder from backup");
    if (clicked) {
        if (clicked->isExcluded())
            excludeTitle = clicked->isAFile() ? QStringLiteral("Remove this file from exclude")
                                              : QStringLiteral("Remove this folder from exclude");
        else
            excludeTitle = clicked->isAFile() ? QStringLiteral("Exclude this file from backup")
                                              : QStringLiteral("Exclude this folder from backup");
    }
    QAction *exclude = menu->addAction(excludeTitle);
    exclude->setObjectName(QStringLiteral("excludeMenuItem"));
    menu->addSeparator();
    QAction *size = menu->addAction(QStringLiteral("Calculate Folder Size"));
    size->setObjectName(QStringLiteral("folderSizeMenuItem"));

    const bool folder = clicked && !clicked->isAFile() && !clicked->isUnselectable();
    refresh->setEnabled(!clicked || folder);
    exclude->setEnabled(clicked && !clicked->isUnselectable());
    size->setEnabled(folder);

    QPointer<FileSystemController> self(this);
    const QString path = clicked ? clicked->fullPath() : QString();
    // The node is looked up again when the item is chosen: the tree may have
    // changed while the menu was open.
    const auto node = [self, path]() -> TreeViewNode * {
        return self && !path.isEmpty() ? self->mTree.nodeForPath(path) : nullptr;
    };
    connect(refresh, &QAction::triggered, this, [this, node, path] {
        // An empty path means the menu was opened on the empty area. If a row was clicked but is
        // gone by now, nothing may happen, because refreshNode without a node would rebuild the
        // whole tree.
        TreeViewNode *n = node();
        if (!path.isEmpty() && !n)
            return;
        refreshNode(n);
    });
    connect(exclude, &QAction::triggered, this, [this, node] { excludefilePath(node()); });
    connect(size, &QAction::triggered, this, [this, node] { getFolderSize(node()); });
    return menu;
}

// ---- listing --------------------------------------------------------------------

void FileSystemController::fetchchildrenForItem(TreeViewNode *node)
{
    if (mCancel || !node || node->isAFile())
        return;
    // The job's input is copied here, on the calling thread, so the pool thread does not have to
    // read the tree.
    LocalListingOptions options;
    options.folderPath = node->fullPath();
    options.isVolumesFolder = node == mTree.mRootItem();
    options.showHidden = SVUtility::ShowHiddenFilesKey();
    const QString volumes = KVVolumes::volumesFolder();
    if (!options.isVolumesFolder && isSameOrInside(options.folderPath, volumes)) {
        // For "Disk/a/b" below the volumes folder, the first slash is at 4 and the path on the
        // volume becomes "/a/b". For "Disk" itself there is no slash, and it stays empty.
        const QString rest = options.folderPath.mid(volumes.size() + 1);
        const int slash = rest.indexOf('/');
        options.pathOnVolume = slash < 0 ? QString() : rest.mid(slash);
    }
    options.maskedPath = KVVolumes::maskedPath(options.folderPath);
    options.defaultExclusions = mDefaultExclusions;
    options.volumesFolder = volumes;
    options.userExclusions = mUserSpecifiedExclusion;

    // The ticket names the newest listing of this folder: inserting it replaces an older one,
    // whose result is then ignored. The generation covers the whole tree in the same way.
    const quint64 ticket = ++mLastTicket;
    const quint64 generation = mGeneration.load();
    mTickets.insert(options.folderPath, ticket);
    // Counted before the job starts and taken back in applyListing, so reload sees the listing
    // from request to result.
    ++mRunningListings;
    const QString path = options.folderPath;
    mListingPool.start([this, options, node, path, ticket, generation] {
        // Pool threads are reused for many listings; the thread-local flag lowers the priority
        // once for each thread.
        thread_local bool lowered = false;
        if (!lowered) {
            lowerCurrentThreadPriority();
            lowered = true;
        }
        const LocalFolderListing listing =
            listLocalFolder(options, [this, generation] { return mGeneration.load() != generation; });
        // The result goes to the controller's own thread, where the tree is changed. The job
        // carries the node pointer along without following it, because the node may be gone by
        // then.
        QMetaObject::invokeMethod(
            this, [this, node, path, ticket, generation, listing] { applyListing(node, path, ticket, generation, listing); },
            Qt::QueuedConnection);
    });
}

void FileSystemController::applyListing(TreeViewNode *node, const QString &path, quint64 ticket, quint64 generation,
                                        const LocalFolderListing &listing)
{
    // Takes the listing off the running count on each way out of this method, including the early
    // returns. A missed one would block reload for good.
    struct Done
    {
        std::atomic<int> &count;
        ~Done() { --count; }
    } done{mRunningListings};

    for (const QString &line : listing.problems)
        SVLogger::logInteractiveTrace(line);
    // Stale: the tree was cleared or refreshed, the folder was removed or
    // listed anew since this listing started.
    if (generation != mGeneration.load() || mCancel || mTree.nodeForPath(path) != node
        || mTickets.value(path) != ticket)
        return;
    mTickets.remove(path);
    if (listing.outcome == LocalFolderListing::Outcome::Cancelled)
        return;
    if (listing.outcome == LocalFolderListing::Outcome::Vanished) {
        SVLogger::logInteractiveTrace(QStringLiteral("The folder %1 went away while it was listed").arg(path));
        return;
    }

    // New rows inherit ticked or unticked from the folder. A mixed folder (-1) says nothing about
    // a single child, so its children start at 0 and get their ticks from the pending paths.
    const int state = node->checkState();
    const int childState = (state == 0 || state == 1) ? state : 0;
    // In the home folder the standard folders are left out of the rows, because
    // addDefaultBackupsetToRoot shows them at the top of the root.
    const bool isHome = path == TreeViewController::homeFolderPath();
    QSet<QString> standard;
    if (isHome) {
        const QStringList folders = TreeViewController::standardFolderPaths();
        standard = QSet<QString>(folders.cbegin(), folders.cend());
    }

    QList<TreeViewNode *> children;
    children.reserve(listing.entries.size());
    {
        std::lock_guard<std::recursive_mutex> lock(*mTree.mutex());
        // The ticked paths waiting below this folder: the names that are
        // pending themselves, and those with pending paths further down.
        QSet<QString> &pending = mTree.mBackupSet();
        QSet<QString> pendingNames;
        QSet<QString> pendingAbove;
        // With "x" and "y/z" pending below this folder, "x" goes into pendingNames and will be
        // ticked, while "y" goes into pendingAbove and will be shown as mixed.
        const QString below = joinedPath(path, QString());
        for (const QString &p : std::as_const(pending)) {
            if (!p.startsWith(below))
                continue;
            const QString rest = p.mid(below.size());
            const int slash = rest.indexOf('/');
            if (slash < 0)
                pendingNames.insert(rest);
            else
                pendingAbove.insert(rest.left(slash));
        }
        // Nodes added to this folder while it was being listed (a mount, a
        // drop, a tick from the monitor) are newer than the listing: they
        // are kept, with their state, in place of new ones.
        QHash<QString, TreeViewNode *> earlier;
        for (TreeViewNode *c : node->loadedChildren()) {
            if (c != mTree.mDummyNode())
                earlier.insert(c->relativePath(), c);
        }
        for (const LocalFolderEntry &entry : listing.entries) {
            const QString childPath = joinedPath(path, entry.name);
            // take also removes the name from the map, so what remains after the loop are the
            // nodes the listing does not contain. They are appended at the end.
            TreeViewNode *child = earlier.take(entry.name);
            const bool kept = child != nullptr;
            if (kept) {
                child->setIsAFile(!entry.isDir);
                child->setFileSize(entry.sizeText);
                child->setModificationDate(entry.dateText);
            } else {
                child = TreeViewNode::initWithPath(childPath, node, childState, entry.isDir, entry.sizeText, QString(),
                                                   entry.dateText, mTree.mMapTable());
                child->setIsExpanded(false);
            }
            // An exclusion from any source holds: the node's own, the user's list, or the folder
            // above. A listing can add one but does not lift one.
            child->setIsExcluded(child->isExcluded() || entry.userExcluded || node->isExcluded());
            child->setIsLink(entry.isLink);
            if (entry.isLink)
                child->setNote(QStringLiteral("Link to %1").arg(entry.linkTarget));
            if (!entry.nameIsText || entry.unreadable) {
                // This comes before the test for pending names, so such a row stays unticked even
                // below a ticked folder, and a pending path for it stays in the set.
                child->setIsUnselectable(true);
                child->setCheckBoxState(0);
                child->setNote(!entry.nameIsText
                                   ? QStringLiteral("This name is not valid text and cannot be chosen on its own")
                                   : QStringLiteral("This folder cannot be read"));
            } else if (pendingNames.contains(entry.name)) {
                // From here on the node carries the tick, so the path leaves the pending set.
                child->setCheckBoxState(1);
                pending.remove(childPath);
            } else if (!kept && pendingAbove.contains(entry.name)) {
                // The deeper paths stay pending until this child is listed itself. A kept node is
                // passed over, as its own state is newer.
                child->setCheckBoxState(-1);
            }
            // The node has been created and can be found by its path; it is just not shown under
            // home. addDefaultBackupsetToRoot relies on finding it.
            if (isHome && standard.contains(childPath))
                continue;
            children.append(child);
        }
        for (TreeViewNode *added : std::as_const(earlier)) {
            if (!(isHome && standard.contains(added->fullPath())))
                children.append(added);
        }
    }

    // A folder whose only entry is ticked is ticked itself, and so is each
    // folder above whose only child it is; the root stays mixed.
    if (listing.entries.size() == 1 && !children.isEmpty() && children.first()->checkState() == 1) {
        // The listing's count is tested and not that of the rows, because in the home folder the
        // standard folders are missing from the rows and one remaining row would look like an only
        // child.
        node->setCheckBoxState(1);
        for (TreeViewNode *a = node->parent(); a && a != mTree.mRootItem() && a->loadedChildren().size() == 1;
             a = a->parent())
            a->setCheckBoxState(1);
    }

    // Replaces the "Loading..." row. It has to come before the next call, which for the home
    // folder moves nodes to the root and otherwise may start the listing of one of these children.
    node->setChildren(children);
    fetchDefaultBackupSet(node);
    reloadData();
    emit folderListed(path);
}

// Walks from the root to the home folder, one step for each finished listing: the root leads to
// the boot volume, and each folder on the chain to the next. At home it ends by filling the top of
// the root.
void FileSystemController::fetchDefaultBackupSet(TreeViewNode *node)
{
    if (mCancel || !node)
        return;
    const QString path = node->fullPath();
    const QString home = TreeViewController::homeFolderPath();
    const QString boot = KVVolumes::bootVolumePath();
    QString next;
    if (node == mTree.mRootItem()) {
        next = boot;
    } else if (path == home) {
        addDefaultBackupsetToRoot();
        return;
    } else if (isOnHomeChain(path)) {
        // With home at "home/ann" on the boot volume, the volume leaves "home/ann" as the rest,
        // and its first part, "home", is listed next.
        const QString rest = home.mid(joinedPath(path, QString()).size());
        next = joinedPath(path, rest.section('/', 0, 0));
    }
    if (next.isEmpty())
        return;
    TreeViewNode *nextNode = mTree.nodeForPath(next);
    // The chain ends at a file or at a folder that cannot be chosen. A folder that has rows
    // already, even the "Loading..." row, is not listed a second time.
    if (!nextNode || nextNode->isAFile() || nextNode->isUnselectable() || nextNode->numberOfChildren() != 0)
        return;
    nextNode->children();
    nextNode->appendChild(mTree.mDummyNode());
    fetchchildrenForItem(nextNode);
}

void FileSystemController::addDefaultBackupsetToRoot()
{
    TreeViewNode *root = mTree.mRootItem();
    if (mCancel || !root)
        return;
    // In the order Desktop, Music, Documents, Pictures.
    const QStringList standard = TreeViewController::standardFolderPaths();
    QList<TreeViewNode *> top;
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::MusicLocation,
                                QStandardPaths::DocumentsLocation, QStandardPaths::PicturesLocation}) {
        // A location counts when it is among the standard folders and has a node. Two locations
        // can name the same folder; the check below keeps it from being shown twice.
        const QString path = KVVolumes::fullPath(QStandardPaths::writableLocation(location));
        TreeViewNode *folder = standard.contains(path) ? mTree.nodeForPath(path) : nullptr;
        if (folder && !top.contains(folder))
            top.append(folder);
    }
    QList<TreeViewNode *> list = root->loadedChildren();
    // Folders already at the root are taken out before they are put in front, so running this
    // after each refresh does not double them.
    list.removeIf([&top](TreeViewNode *n) { return top.contains(n); });
    root->setChildren(top + list);
}

void FileSystemController::setDefaultBackupSetCheckStateToOne()
{
    // The timer is tied to this object, so nothing runs if the controller is destroyed during the
    // delay.
    QTimer::singleShot(KVTiming::milliseconds("DefaultBackupSetDelay", 5.0), this,
                       &FileSystemController::addDefaultBackupset);
}

// Ticks the standard folders and saves the set. A folder already at 1 is left alone, since
// toggling it would take the tick away; mixed and unticked ones are toggled. Standard paths that
// are not folders on disk are passed over.
void FileSystemController::addDefaultBackupset()
{
    for (const QString &path : TreeViewController::standardFolderPaths()) {
        if (TreeViewNode *folder = mTree.nodeForPath(path)) {
            if (folder->checkState() != 1)
                mTree.toggleCheckboxStateforNode(folder);
        } else if (QFileInfo(path).isDir()) {
            // Not listed yet: ticked now, it shows ticked once listed.
            mTree.addNodeWithPath(path, 1, true, QStringLiteral("-"), QString(), modificationDateText(path));
        }
    }
    reloadData();
    saveDataToDisk();
}
