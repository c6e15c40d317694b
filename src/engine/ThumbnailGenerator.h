#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class Thumbnailhandler;

// Turns a list of image paths into three JPEG renditions each, mirrored under
// a work folder: for /home/u/Pictures/a.jpg the files
// <work>/home/u/Pictures/a.jpg_THINT, _THSML and _THTIN, made by the image
// tool (configuration key ImageToolPath).
//
// Paths are collected into numbered source lists ("source_<n>.svthmtxt",
// property-list arrays of at most 450 paths) in the work folder; a run works
// through every list on a thread of its own and removes each list when done.
// An image that is missing or cannot be read is skipped and noted, and the
// run goes on with the others; the end of the run is always reported.
class ThumbnailGenerator
{
public:
    static constexpr int kPathsPerList = 450;
    enum ThumbnailType { Intermediate = 0, Small = 1, Tiny = 2 };

    // The argument is not used: the list starts empty and the counter at 0.
    explicit ThumbnailGenerator(const QStringList &files = QStringList());
    ~ThumbnailGenerator();
    ThumbnailGenerator(const ThumbnailGenerator &) = delete;
    ThumbnailGenerator &operator=(const ThumbnailGenerator &) = delete;

    // Lower-cased extension among tif, tiff, bmp, dib, rle, gif, jpg, jpeg,
    // jpe, jfif, png, jp2, psd, tga.
    bool isSupportedFileType(const QString &path) const;
    // Adds a supported path to the current list; the 450th path writes the
    // list out as the next source list.
    void saveSourceFilesList(const QString &path);

    // Runs the image tool: converts to JPEG, scaling into size unless the
    // image already fits. True for the three rendition types when the tool
    // made the file.
    bool scaleImage(const QString &image, int width, int height, QSizeF size, const QString &quality,
                    const QString &saveAs, int imageType, int thumbnailType);
    // Crops the centred square of the shorter side into saveAs; false (and
    // nothing done) when the target is wider than that side or the image is
    // already square, or when the tool failed.
    bool cropImage(const QString &image, int width, int height, QSizeF size, const QString &saveAs);
    // Runs the image tool with the arguments and waits; true when it ended
    // with status 0.
    bool executeThumbnailGenerator(const QStringList &arguments);
    // Creates the image's folders below the work folder; the mirrored folder
    // with a closing "/", or "" when the path cannot be mirrored.
    QString createDestinationHeirarchy(const QString &path);
    static int imageType(const QString &path);
    // The pixel size of the image; both 0 when it cannot be read.
    static void calImageSize(const QString &path, int *width, int *height);

    // The run, on the calling thread.
    void start();
    void generateThumbnailsSync() { start(); }
    // The run on a new thread of the generator's own.
    void generateThumbnails();
    // Waits for the thread of generateThumbnails() to end.
    void wait();

    // Rewrites the source lists after renames (old path -> new path): an
    // existing entry stays, a missing one under an old path takes the new
    // form when that exists. False at the first entry that cannot be placed.
    bool regenarateThumbnailSetWith(const QVariantMap &renames);

    QString destinationFolder() const { return mDestinationFolder; }
    void setDestinationFolder(const QString &folder) { mDestinationFolder = folder; }
    void setInternediateSize1(QSizeF size) { mIntermediateSize1 = size; }
    QSizeF intermediateSize1() const { return mIntermediateSize1; }
    void setIntermediateSize2(QSizeF size) { mIntermediateSize2 = size; }
    QSizeF intermediateSize2() const { return mIntermediateSize2; }
    void setIntermediateSize3(QSizeF size) { mIntermediateSize3 = size; }
    QSizeF intermediateSize3() const { return mIntermediateSize3; }
    void setDelegate(Thumbnailhandler *delegate) { thumbnailDelegate = delegate; }

    // Images of the last run that gave no renditions or only some of them:
    // missing, unreadable, or refused by the image tool.
    QStringList unreadableImages() const;

private:
    void writeSourceList();
    bool makeRenditions(const QString &path);

    QSizeF mIntermediateSize1;
    QSizeF mIntermediateSize2;
    QSizeF mIntermediateSize3;
    QString mDestinationFolder;
    QStringList filesListArray;
    QStringList mFileExtensions;
    int fileCounter = 0;
    Thumbnailhandler *thumbnailDelegate = nullptr;

    mutable std::mutex mLock; // mUnreadable
    QStringList mUnreadable;
    std::thread mThread;
    // False once the generator is gone: the end of a run still queued for
    // the main thread is then dropped.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};
