#pragma once

#include "engine/StateUpdater.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <mutex>
#include <thread>

class ImageMDUploadControllerDelegateProtocol;

// Sends the metadata of backed-up photos (digitized time, GPS latitude and
// longitude, camera model) to the account's storage: one record a photo,
// uploaded with the one-shot uploader in its photo-metadata mode on a thread
// of the controller's own.
//
// A run works in a folder "ImageMD_ <date>" of the user's root folder: the
// photo list "ImageList.txt", the records "source.txt" ("--f=<path below the
// sync folder>" and "--a=<time>|<latitude>,<longitude>|<model>" a photo), the
// marker "MDUpdateInProgress.txt" and the uploader's "error.rtf". Every run
// ends with didMetaDataUpdateFinished() on the main thread: photos that went
// missing are left out (missingImages()) and the others are sent.
//
// User details: "username", "password", "server", "port", "isODXUser",
// "isDefaultKey", "privateKeyPath", "ExePath", "destination" (the records go
// to "<destination>/") and "SyncFolderPath" (cut off the front of each path).
class ImageMDUploadController : public StateUpdater
{
public:
    explicit ImageMDUploadController(const QVariantMap &userDetails);
    ~ImageMDUploadController() override;
    ImageMDUploadController(const ImageMDUploadController &) = delete;
    ImageMDUploadController &operator=(const ImageMDUploadController &) = delete;

    void addImages(const QStringList &paths);
    // Takes the queue and starts a run with it on a new thread.
    void startToUpdateImageInfo();
    // The run itself, on the calling thread.
    void updateImageMDInfo(const QStringList &paths);
    // Writes "source.txt" from "ImageList.txt"; false when a listed photo is
    // missing (the others are written all the same).
    bool generateSouceFile();
    // Rebuilds "ImageList.txt" through the recorded renames; false at the
    // first missing photo that no rename explains.
    bool reconstructImageList();
    // Records that the photo at from is now at to.
    void resolveForRenameFrom(const QString &from, const QString &to);
    // Waits for the run's thread to end.
    void wait();

    void setDelegate(ImageMDUploadControllerDelegateProtocol *d) { delegate = d; }
    ImageMDUploadControllerDelegateProtocol *getDelegate() const { return delegate; }

    bool isRunInProgress() const { return isIMDUpdationInProgress; }
    // The last run's work folder.
    QString workFolder() const;
    // Photos of the last run that could not be found.
    QStringList missingImages() const;
    // True when the last run's records reached the storage.
    bool isUploaded() const { return mUploaded; }

private:
    QString makeWorkFolder() const;

    QVariantMap mUserDetails;
    QStringList mImageFiles;
    std::atomic<bool> isIMDUpdationInProgress{false};
    std::mutex mIPLock; // mImageFiles
    mutable std::mutex mRunLock; // destString, renameDict, mMissing
    QString destString;
    QVariantMap renameDict;
    QStringList mMissing;
    std::atomic<bool> mUploaded{false};
    ImageMDUploadControllerDelegateProtocol *delegate = nullptr;
    std::thread mThread;
};
