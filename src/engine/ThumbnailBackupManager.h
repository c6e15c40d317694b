#pragma once

#include "engine/KVUploadAccount.h"
#include "engine/StateUpdater.h"

#include <QString>
#include <QVariantMap>
#include <atomic>
#include <mutex>

class Backup;
class ThumbnailBackupHandler;

// Uploads the renditions of a thumbnail work folder into the backup with the
// one-shot uploader in thumbnail mode: each rendition lands beside its image.
// Up to five tries, ThumbnailUploadRetryPause (5 s) apart.
class ThumbnailBackupManager : public StateUpdater, public KVUploadAccount
{
public:
    ThumbnailBackupManager();

    // Lists every "_THINT", "_THSML" and "_THTIN" file of the work folder in
    // its "source.txt" (without the sync folder path in front) and uploads
    // them to remotePath. An empty list removes the work folder instead.
    // didThumbnailBackupFinished() follows in every case.
    void backupFolder(const QString &workFolder, const QString &remotePath);
    // Keys "BACKUP_SOURCE_FILE", "DESTINATION_PATH", "RELATIVE_PATH".
    void backupImageList(const QVariantMap &request);
    // Stops the upload in progress; true when one was stopped.
    bool cancelThumbnailBackup();
    static bool isDirectory(const QString &path);

    bool isBackupSuccess() const { return mBackupStatus; }
    void setBackupSuccessStatus(bool flag) { mBackupStatus = flag; }
    // Files of the work folder left out because a line break in the name
    // keeps them from a one-path-per-line list.
    QStringList unlistedFiles() const { return mUnlisted; }

    QString syncFolderPath() const { return mSyncFolderPath; }
    void setSyncFolderPath(const QString &value) { mSyncFolderPath = value; }
    // Not owned.
    void setBackupDelegate(ThumbnailBackupHandler *delegate) { thumbnailBackupDelegate = delegate; }

private:
    QString mSyncFolderPath;
    ThumbnailBackupHandler *thumbnailBackupDelegate = nullptr;
    std::atomic<bool> mBackupStatus{false};
    std::mutex mBackupLock;
    Backup *backup = nullptr; // the upload in progress, guarded by mBackupLock
    std::atomic<bool> isUploadCanceled{false};
    QStringList mUnlisted;
};
