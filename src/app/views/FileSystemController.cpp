#include "app/views/FileSystemController.h"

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

#include <QComboBox>
#include <QDBusArgument>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <unistd.h>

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

QString lastComponent(const QString &path)
{
    return path.section('/', -1);
}

QString modificationDateText(const QString &path)
{
    const QDateTime date = QFileInfo(path).lastModified();
    return date.isValid() ? date.toString(QStringLiteral("MM-dd-yyyy HH:mm:ss")) : QString();
}

bool existsAt(const QString &path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

QString userTemplatePath(const QString &key, const QString &user)
{
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return QString();
    const QString value = SVLocalizedString(key);
    if (value.isEmpty() || value == key)
        return QString();
    return KVSupportFileManager::standardizedPath(QString(value).replace(QStringLiteral("%@"), user));
}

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
    mDefaultExclusions.append(KVVolumes::volumesFolder());
    connect(mCenter, &KVDistributedNotificationCenter::notificationReceived, this,
            &FileSystemController::onNotification);
    mTree.setDelegate(this);
    mTree.setRootNodeWithPath(KVVolumes::volumesFolder());
    mTree.setDummyNodeWithMessage(kLoading);
    mVolumes = new QComboBox;
    connect(mVolumes, &QComboBox::activated, this, [this](int index) { clickedDestMenu(mVolumes->itemText(index)); });
    addVolumesToPopupButton();
}

FileSystemController::~FileSystemController()
{
    mTree.setDelegate(nullptr);
    if (mVolumes && !mVolumes->parent())
        delete mVolumes;
}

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

bool FileSystemController::isMonitorRunning()
{
    const QString monitor = SVLocalizedString(QStringLiteral("MonitorExecPath"));
    return !monitor.isEmpty() && monitor != QLatin1String("MonitorExecPath") && KVProcesses::isRunning(monitor, ::getuid());
}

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

bool FileSystemController::loadDataFromDisk(QString *error)
{
    QStringList timeMachine;
    QStringList saved;
    if (!readStringList(timeMachineReferenceFilePath(), &timeMachine, error))
        return false;
    if (!readStringList(backupSetFilePath(), &saved, error))
        return false;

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
    for (const QString &path : std::as_const(saved)) {
        if (lastComponent(path) != kTimeMachineFolderName)
            sort(path);
    }
    for (const QString &path : std::as_const(timeMachine))
        sort(path);

    mTree.setBackupSet(pending);
    mTree.setHistorySet(missing);
    saveHistoryDataToDisk();
    saveDataToDisk();
    return true;
}

void FileSystemController::saveDataToDisk()
{
    const QString path = backupSetFilePath();
    if (path.isEmpty() || !makeFolderFor(path))
        return;
    const QStringList paths = sortedList(mTree.getMaskedBackupSet());
    bool written = false;
    {
        KVFileLock lock(path);
        written = KVPlist::write(path, QVariant(paths));
    }
    if (written && mDelegate) {
        saveBackupSetForSizeCalculation(paths);
        mDelegate->BackupSetSavedAtPath(path);
    }
}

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

void FileSystemController::saveHistoryDataToDisk()
{
    const QString path = historyArchivePath();
    if (path.isEmpty())
        return;
    KVKeyedArchive::writeToFile(path, QVariant::fromValue(mTree.getHistorySet()), KVKeyedArchive::defaultKey(),
                                QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool FileSystemController::saveBackupSetForSizeCalculation(const QStringList &maskedPaths)
{
    const QString path = sizeFilePath();
    if (path.isEmpty() || !makeFolderFor(path))
        return false;
    bool written = false;
    {
        KVFileLock lock(path);
        const QVariantMap old = KVPlist::read(path).toMap();
        QVariantMap sizes;
        for (const QString &item : maskedPaths) {
            const QFileInfo info(KVVolumes::fullPath(item));
            if (info.isDir())
                sizes.insert(item, old.value(item, QStringLiteral("--")).toString());
            else
                sizes.insert(item, info.exists() ? QString::number(info.size()) : QStringLiteral("0"));
        }
        for (int attempt = 0; attempt < 3 && !written; ++attempt) {
            if (attempt > 0)
                QThread::msleep(KVTiming::milliseconds("SizeFileRetryPause", 1.0));
            written = KVPlist::write(path, sizes);
        }
    }
    const QString flag = sizeFlagFilePath();
    if (!flag.isEmpty())
        KVWholeFile::writeText(flag, mUserName);
    return written;
}

// ---- refresh --------------------------------------------------------------------

void FileSystemController::refreshLocalView()
{
    mCancel = true;
    mTree.clearAllNodes();
    reloadData();
    mCancel = false;
    mTree.setRootNodeWithPath(KVVolumes::volumesFolder());
    reloadData();
}

void FileSystemController::RefreshWithoutinitialize()
{
    mCancel = true;
    mTree.clearAllNodes();
}

void FileSystemController::RefreshWithinitialize()
{
    mCancel = false;
    mTree.setRootNodeWithPath(KVVolumes::volumesFolder());
    reloadData();
}

void FileSystemController::reloadData()
{
    emit treeReloaded();
}

// ---- exclusions -----------------------------------------------------------------

void FileSystemController::excludefilePath(TreeViewNode *clickedNode)
{
    if (!clickedNode)
        return;
    const bool exclude = !clickedNode->isExcluded();
    clickedNode->setIsExcluded(exclude);
    const QString masked = KVVolumes::maskedPath(clickedNode->fullPath());
    if (!isMonitorRunning()) {
        writeFilePathToExcludePreferences(masked, exclude ? 1 : 0);
    } else {
        mCenter->postNotificationName(kExclusionToMonitor, QString(),
                                      {{exclude ? QStringLiteral("add") : QStringLiteral("remove"), masked}});
    }
    excludeNode(clickedNode);
    reloadData();
}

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
            QVariantMap exclusions = user.value(kUserExclusionKey).toMap();
            exclusions.insert(maskedPath, qlonglong(status));
            user.insert(kUserExclusionKey, exclusions);
            preferences.insert(mUserName, user);
            recorded = true;
        }
    }
    return KVPlist::write(path, preferences) && recorded;
}

void FileSystemController::ExlucdeFiles(const QString &object, const QVariantMap &userInfo)
{
    const bool remove = object == QLatin1String("Remove");
    QStringList paths;
    if (remove) {
        paths.append(userInfo.value(QStringLiteral("Remove")).toString());
    } else {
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
    const QString path = timeMachineReferenceFilePath();
    if (path.isEmpty() || !makeFolderFor(path))
        return false;
    return KVPlist::write(path, QVariant(list));
}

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
    mCenter->postNotificationName(kTimeMachineToMonitor);
}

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
    const QString full = KVVolumes::fullPath(path);
    mTree.addNodeWithPath(full, 1, true, QStringLiteral("-"), QString(), modificationDateText(full));
}

// ---- volumes and the destination drive ------------------------------------------

QStringList FileSystemController::volumeNames() const
{
    return QDir(KVVolumes::volumesFolder())
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
}

void FileSystemController::addVolumesToPopupButton()
{
    if (!mVolumes)
        return;
    const QStringList names = volumeNames();
    mKnownVolumes = names;
    if (names.isEmpty())
        return;
    mVolumes->clear();
    mVolumes->addItems(names);
}

void FileSystemController::clickedDestMenu(const QString &driveName)
{
    if (mVolumes && mVolumes->currentText() != driveName)
        mVolumes->setCurrentText(driveName);
    emit DestinationDriveSelected(mVolumes);
}

void FileSystemController::monitorVolumes()
{
    mKnownVolumes = volumeNames();
    if (mFollowingVolumes)
        return;
    mFollowingVolumes = true;
    connect(KVVolumes::monitor(), &KVVolumes::volumesChanged, this, [this] {
        const QStringList now = volumeNames();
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
    (void)walker;
    QPointer<FileSystemController> self(this);
    KVMainThread::post([self, size, path] {
        if (!self)
            return;
        TreeViewNode *node = self->mTree.nodeForPath(path);
        if (!node)
            node = self->mTree.nodeForPath(KVVolumes::fullPath(path));
        if (!node)
            return;
        node->setFileSize(SVUtility::formatedFileSizeForOutlineView(QVariant::fromValue(size)));
        self->reloadData();
    });
}
