/*
 * Finds the renditions in a work folder, writes their paths to a list file and lets Backup upload
 * that list. backupFolder() runs the whole sequence on the calling thread and tells the delegate
 * the end, while backupImageList() makes the tries and sets the status. The running upload is
 * reachable through a pointer guarded by mBackupLock, so that another thread can stop it.
 */
#include "engine/ThumbnailBackupManager.h"

#include "engine/Backup.h"
#include "engine/ThumbnailBackupHandler.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "platform/KVTiming.h"
#include "platform/KVWholeFile.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <thread>

namespace {

const QString kSourceFile = QStringLiteral("BACKUP_SOURCE_FILE");
const QString kDestination = QStringLiteral("DESTINATION_PATH");
const QString kRelativePath = QStringLiteral("RELATIVE_PATH");

} // namespace

ThumbnailBackupManager::ThumbnailBackupManager() = default;

bool ThumbnailBackupManager::isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

void ThumbnailBackupManager::backupFolder(const QString &workFolder, const QString &remotePath)
{
    if (workFolder.isEmpty() || remotePath.isEmpty()) {
        // The status is set before the delegate is called, because the receiver reads it there to
        // decide whether the work folder can go.
        mBackupStatus = false;
        if (thumbnailBackupDelegate)
            thumbnailBackupDelegate->didThumbnailBackupFinished(this);
        return;
    }

    QStringList lines;
    mUnlisted.clear();
    const QDateTime now = QDateTime::currentDateTime();
    // The cut goes by length and does not compare the text. With "/" as sync folder path it is 1,
    // and "/a/b.jpg_THINT" is listed as "a/b.jpg_THINT".
    const qsizetype cut = mSyncFolderPath.size();
    QDirIterator it(workFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = QLatin1Char('/') + QDir(workFolder).relativeFilePath(file);
        if (relative.size() <= cut
            || !(relative.endsWith(QLatin1String("THINT")) || relative.endsWith(QLatin1String("THTIN"))
                 || relative.endsWith(QLatin1String("THSML"))))
            continue;
        if (relative.contains(QLatin1Char('\n')) || relative.contains(QLatin1Char('\r'))) {
            mUnlisted.append(file);
            SVLogger::logInteractiveTrace(
                QStringLiteral("Thumbnails: %1 not uploaded: its name holds a line break").arg(file));
            continue;
        }
        QFile rendition(file);
        // setFileTime() needs an open file; ReadWrite without Truncate keeps the content. A file
        // that cannot be opened is listed all the same.
        if (rendition.open(QIODevice::ReadWrite))
            rendition.setFileTime(now, QFileDevice::FileModificationTime);
        lines.append(relative.mid(cut));
    }

    if (lines.isEmpty()) {
        SVUtility::removeFolder(workFolder);
    } else {
        const QString source = workFolder + QStringLiteral("/source.txt");
        lines.sort();
        if (!KVWholeFile::writeText(source, lines.join(QLatin1Char('\n')))) {
            mBackupStatus = false;
        } else {
            if (thumbnailBackupDelegate)
                thumbnailBackupDelegate->didThumbnailBackupStarted(this);
            backupImageList({{kSourceFile, source},
                             {kDestination, remotePath},
                             {kRelativePath, workFolder + mSyncFolderPath}});
        }
    }
    if (thumbnailBackupDelegate)
        thumbnailBackupDelegate->didThumbnailBackupFinished(this);
}

void ThumbnailBackupManager::backupImageList(const QVariantMap &request)
{
    const QString relative = request.value(kRelativePath).toString();
    if (relative.isEmpty()) {
        setBackupSuccessStatus(true);
        return;
    }
    const QString sourceFile = request.value(kSourceFile).toString();
    const QString destination = request.value(kDestination).toString();
    const QString errorFile = relative + QStringLiteral("/error.rtf");

    bool success = false;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        // Emptied before a try, so that it starts without the messages of the one before.
        KVWholeFile::writeText(errorFile, QString());
        Backup upload(exePath(), UserName(), Password(), portString(), ServerIP(), errorFile, relative, destination,
                      false, isODXUser(), isDefaultKey(), privateKeyPath());
        upload.SetDelegate(this);
        upload.setUploadLogFlag(false);
        upload.setThumbnailUploadFlag(true);
        {
            std::lock_guard<std::mutex> guard(mBackupLock);
            backup = &upload;
        }
        // The flag is read after the pointer was published: a cancel that came earlier is seen
        // here, a later one finds the upload to stop.
        const int result = isUploadCanceled ? -1 : upload.BackupData(sourceFile, destination);
        {
            // The upload lives in this pass of the loop only, so the pointer must be cleared
            // before it is destroyed. The lock also waits for a stopProcess() under way.
            std::lock_guard<std::mutex> guard(mBackupLock);
            backup = nullptr;
        }
        if (result == 0) {
            success = true;
            break;
        }
        if (attempt == 5 || isUploadCanceled)
            break;
        std::this_thread::sleep_for(KVTiming::duration("ThumbnailUploadRetryPause", 5));
    }
    if (!success)
        SVLogger::logInteractiveTrace(QStringLiteral("Thumbnails: the upload of %1 failed").arg(sourceFile));
    isUploadCanceled = false;
    setBackupSuccessStatus(success);
}

bool ThumbnailBackupManager::cancelThumbnailBackup()
{
    std::lock_guard<std::mutex> guard(mBackupLock);
    // Set even when no upload is registered: a cancel during the pause between two tries returns
    // false, yet the next try is not started and the loop ends.
    isUploadCanceled = true;
    if (!backup)
        return false;
    backup->stopProcess();
    return true;
}
