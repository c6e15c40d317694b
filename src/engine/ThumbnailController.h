#pragma once

#include "engine/ThumbnailBackupHandler.h"
#include "engine/ThumbnailBackupManager.h"
#include "engine/ThumbnailGenerator.h"
#include "engine/Thumbnailhandler.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <thread>

class ThumbnailControllerHandler;

// One thumbnail batch: a work folder of its own, a generator that makes the
// renditions of the batch's images there and an uploader that puts them into
// the backup beside the images. The end of the batch is always reported
// (didThumbnailOperationFinished, on the upload thread), also when some
// images gave no thumbnails; those are in unreadableImages().
//
// User details: "username", "EncodedPassword", "server", "port",
// "isODXUser", "isDefaultKey", "EncodedKey", "ExePath", "destination" (the
// upload goes to "/<destination>") and "SyncFolderPath" (cut off the front
// of every listed rendition; "/").
class ThumbnailController : public Thumbnailhandler, public ThumbnailBackupHandler
{
public:
    static constexpr int kPruneAgeSeconds = 14400;

    // Takes the work folder for the batch and creates it. When a folder of
    // that name is already there (a batch started in the same second), a
    // sibling with a number added is taken instead: see destinationFolder().
    ThumbnailController(const QString &destinationFolder, const QVariantMap &userDetails);
    ~ThumbnailController() override;
    ThumbnailController(const ThumbnailController &) = delete;
    ThumbnailController &operator=(const ThumbnailController &) = delete;

    // Lists prefix + path for every path, then starts the generation.
    void startThumbnailGenerationAndUploadForFiles(const QStringList &paths, const QString &prefix);
    void checkAndConstructSourceFiles(const QString &path);
    void generateAndBackupThumbnails();

    void didThumbnailGeneratorStarted(ThumbnailGenerator *generator) override;
    void didThumbnailGeneratorFinished(ThumbnailGenerator *generator) override;
    void didThumbnailGenerationFailed(ThumbnailGenerator *generator) override;
    void didThumbnailBackupStarted(ThumbnailBackupManager *manager) override;
    void didThumbnailBackupFinished(ThumbnailBackupManager *manager) override;

    // Starts the upload on a thread of the controller's own.
    void thumbnailBackup();
    // Stops the batch (the account it works for went): no upload starts
    // after this, one in progress is stopped, the work folder goes; the end
    // of the batch is still reported.
    void cancel();
    bool isCancelled() const { return mCancelled; }
    void startThumbnailBackup();

    // Moves a rendition folder or file of the work folder after a rename.
    void resolveForRenameFrom(const QString &from, const QString &to);
    void removeThumbnailFolder();

    QString destinationFolder() const { return mDestinationFolder; }
    void setDestinationFolder(const QString &folder) { mDestinationFolder = folder; }
    bool isOnlyBackup() const { return mOnlyBackup; }
    void setOnlyBackup(bool flag) { mOnlyBackup = flag; }
    // Not owned.
    void setDelegate(ThumbnailControllerHandler *handler) { delegate = handler; }

    // Images of the batch that gave no thumbnails (missing, unreadable or
    // refused by the image tool).
    QStringList unreadableImages() const { return mThumbnailGenerator.unreadableImages(); }
    // True when the renditions reached the backup.
    bool isUploaded() const { return thumbnailBackupManager.isBackupSuccess(); }

private:
    void pruneOldWorkFolders();

    QVariantMap mUserDetails;
    QString mDestinationFolder;
    // Cleared from the main thread while the upload thread may read it.
    std::atomic<ThumbnailControllerHandler *> delegate{nullptr};
    bool mOnlyBackup = false;
    std::atomic<bool> mCancelled{false};
    ThumbnailBackupManager thumbnailBackupManager;
    ThumbnailGenerator mThumbnailGenerator;
    std::thread mUploadThread;
};
