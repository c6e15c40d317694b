/*
 * Runs photo-metadata uploads in stages that hand data on through files in a work folder: the
 * queued paths become a list, the list becomes EXIF records, and Backup sends the records in up to
 * five attempts. When listed photos are gone, the list is rebuilt through recorded renames and the
 * records are written again before the upload. One lock guards the queue, another the state a run
 * shares with callers. Neither is held during a pause, file work or a delegate call, so a delegate
 * can record renames from its callback.
 */
#include "engine/ImageMDUploadController.h"

#include "engine/Backup.h"
#include "engine/ImageMDUploadControllerDelegateProtocol.h"
#include "engine/ImageProperties.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "platform/KVMainThread.h"
#include "platform/KVTiming.h"
#include "platform/KVWholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

// A file that cannot be opened reads like an empty one, and blank lines are dropped.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// A value inside a record line: line breaks would start a new record.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The path's form in the records: below the sync folder when it lies there.
QString recordPath(const QString &path, const QString &syncFolder)
{
    if (syncFolder.isEmpty())
        return path;
    if (syncFolder == QLatin1String("/") || KVStringExtensions::isChildOfFolder(syncFolder, path)) {
        // With sync folder /data/pics, /data/pics/a/b.jpg leaves /a/b.jpg and becomes a/b.jpg.
        // With / as the sync folder the cut has already taken the slash, hence the test.
        const QString rest = path.mid(syncFolder.size());
        return QDir::cleanPath(rest.startsWith(QLatin1Char('/')) ? rest.mid(1) : rest);
    }
    return path;
}

} // namespace

ImageMDUploadController::ImageMDUploadController(const QVariantMap &userDetails)
    : mUserDetails(userDetails)
{
}

ImageMDUploadController::~ImageMDUploadController()
{
    wait();
}

void ImageMDUploadController::wait()
{
    // Joining the own thread would deadlock, so a call from the run itself detaches instead.
    // Either way mThread is no longer joinable, as assigning a new thread to it requires.
    if (mThread.joinable()) {
        if (mThread.get_id() == std::this_thread::get_id())
            mThread.detach();
        else
            mThread.join();
    }
}

QString ImageMDUploadController::workFolder() const
{
    std::lock_guard<std::mutex> guard(mRunLock);
    return destString;
}

QStringList ImageMDUploadController::missingImages() const
{
    std::lock_guard<std::mutex> guard(mRunLock);
    return mMissing;
}

void ImageMDUploadController::addImages(const QStringList &paths)
{
    std::lock_guard<std::mutex> guard(mIPLock);
    mImageFiles.append(paths);
}

void ImageMDUploadController::startToUpdateImageInfo()
{
    QStringList copy;
    {
        // Copying and clearing under one lock puts a photo added at the same moment into this run
        // or the next, not both or neither.
        std::lock_guard<std::mutex> guard(mIPLock);
        copy = mImageFiles;
        mImageFiles.clear();
    }
    // An earlier run is waited for with the queue unlocked, so addImages() does not block
    // meanwhile; assigning to a thread still joinable would end the program.
    wait();
    mThread = std::thread([this, copy] { updateImageMDInfo(copy); });
}

void ImageMDUploadController::resolveForRenameFrom(const QString &from, const QString &to)
{
    std::lock_guard<std::mutex> guard(mRunLock);
    renameDict.insert(from, to);
}

// "<root>/ImageMD_ <date>", with a number added when a run of the same
// second has it; owner-only.
QString ImageMDUploadController::makeWorkFolder() const
{
    const QString root = KVSupportFileManager::kvFileManager()->pathForApplicationFile(33);
    if (root.isEmpty() || !QDir().mkpath(root))
        return QString();
    const QString base = QStringLiteral("%1/ImageMD_%2")
                             .arg(root, QDateTime::currentDateTime().toString(QStringLiteral(" MM-dd-yyyy-HH-mm-ss")));
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? base : QStringLiteral("%1-%2").arg(base).arg(n);
        // mkdir() tests and creates in one step, so two runs cannot take the same folder. A name
        // already there leads on to "-2", "-3" and so on; another error ends the search.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            return candidate;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

void ImageMDUploadController::updateImageMDInfo(const QStringList &paths)
{
    isIMDUpdationInProgress = true;
    mUploaded = false;
    const QString folder = makeWorkFolder();
    {
        std::lock_guard<std::mutex> guard(mRunLock);
        destString = folder;
        mMissing.clear();
    }

    if (folder.isEmpty()) {
        SVLogger::logInteractiveTrace(QStringLiteral("Photo metadata: no work folder could be made"));
    } else {
        QStringList listed;
        for (const QString &path : paths) {
            if (hasLineBreak(path))
                SVLogger::logInteractiveTrace(
                    QStringLiteral("Photo metadata: %1 left out: its name holds a line break").arg(path));
            else
                listed.append(path);
        }
        KVWholeFile::writeText(folder + QStringLiteral("/ImageList.txt"), listed.join(QLatin1Char('\n')));

        if (!generateSouceFile()) {
            const auto pause = KVTiming::duration("ImageMDRebuildPause", 5);
            // Each try asks the delegate for renames again, so those recorded during a pause count
            // in the next one.
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (reconstructImageList())
                    break;
                std::this_thread::sleep_for(pause);
            }
            // Runs even when the rebuild failed: it takes the new paths into source.txt and renews
            // the missing list. Photos still gone are logged, and the rest go on to the upload.
            if (!generateSouceFile())
                SVLogger::logInteractiveTrace(
                    QStringLiteral("Photo metadata: %1 photo(s) no longer there: %2")
                        .arg(missingImages().size())
                        .arg(missingImages().join(QStringLiteral(", "))));
        }

        KVWholeFile::writeText(folder + QStringLiteral("/MDUpdateInProgress.txt"), QString());
        const QString errorFile = folder + QStringLiteral("/error.rtf");
        const QString source = folder + QStringLiteral("/source.txt");
        const auto retryPause = KVTiming::duration("ImageMDUploadRetryPause", 60);
        for (int attempt = 1; attempt <= 5; ++attempt) {
            // Emptied each time so that no text of a failed attempt is left for the next.
            KVWholeFile::writeText(errorFile, QString());
            Backup upload(mUserDetails.value(QStringLiteral("ExePath")).toString(),
                          mUserDetails.value(QStringLiteral("username")).toString(),
                          mUserDetails.value(QStringLiteral("password")).toString(),
                          mUserDetails.value(QStringLiteral("port")).toString(),
                          mUserDetails.value(QStringLiteral("server")).toString(), errorFile,
                          mUserDetails.value(QStringLiteral("SyncFolderPath")).toString() + QLatin1Char('/'),
                          mUserDetails.value(QStringLiteral("destination")).toString() + QLatin1Char('/'), false,
                          mUserDetails.value(QStringLiteral("isODXUser")).toBool(),
                          mUserDetails.value(QStringLiteral("isDefaultKey")).toBool(),
                          mUserDetails.value(QStringLiteral("privateKeyPath")).toString());
            upload.SetDelegate(this);
            upload.setUploadLogFlag(false);
            upload.setThumbnailUploadFlag(false);
            upload.setshouldUpdateIMD(true);
            if (upload.BackupData(source, QStringLiteral("/")) == 0) {
                mUploaded = true;
                break;
            }
            // No pause follows the fifth attempt, so a failing run waits four times at most.
            if (attempt < 5)
                std::this_thread::sleep_for(retryPause);
        }
        if (!mUploaded)
            SVLogger::logInteractiveTrace(
                QStringLiteral("Photo metadata: the records of %1 photo(s) could not be sent").arg(listed.size()));
    }

    {
        std::lock_guard<std::mutex> guard(mRunLock);
        renameDict.clear();
    }
    if (!folder.isEmpty())
        SVUtility::removeFolder(folder);
    // Cleared before the callback is posted, so the delegate does not find this run still in
    // progress.
    isIMDUpdationInProgress = false;
    // The pointer tested is the one posted, even if setDelegate() is called meanwhile; the
    // delegate and this controller have to exist until the main thread has run the call.
    ImageMDUploadControllerDelegateProtocol *d = delegate;
    if (d)
        KVMainThread::post([this, d] { d->didMetaDataUpdateFinished(this); });
}

bool ImageMDUploadController::generateSouceFile()
{
    const QString folder = workFolder();
    const QString syncFolder = mUserDetails.value(QStringLiteral("SyncFolderPath")).toString();
    QStringList lines;
    QStringList missing;
    for (const QString &path : readLines(folder + QStringLiteral("/ImageList.txt"))) {
        if (!QFileInfo(path).isFile()) {
            missing.append(path);
            continue;
        }
        QString latitude, longitude;
        ImageProperties::getGPSLocation(path, &latitude, &longitude);
        const QString time = ImageProperties::getImageDigitizedTime(path);
        const QString model = ImageProperties::getImageCapturedDeviceInfo(path);
        // Nothing to send: the photo gets no record but does not count as missing.
        if (latitude.isEmpty() && longitude.isEmpty() && time.isEmpty() && model.isEmpty())
            continue;
        // Empty values keep their separators: a photo with just a time gives "--a=2012/05/13
        // 10:20:30|,|". The values go in with one arg() call, so a "%2" inside a model name is not
        // taken for a place marker.
        lines << QStringLiteral("--f=") + recordPath(path, syncFolder)
              << QStringLiteral("--a=%1|%2,%3|%4").arg(oneLine(time), latitude, longitude, oneLine(model));
    }
    {
        std::lock_guard<std::mutex> guard(mRunLock);
        mMissing = missing;
    }
    KVWholeFile::writeText(folder + QStringLiteral("/source.txt"), lines.join(QLatin1Char('\n')));
    return missing.isEmpty();
}

bool ImageMDUploadController::reconstructImageList()
{
    const QString list = workFolder() + QStringLiteral("/ImageList.txt");
    const QStringList paths = readLines(list);
    if (delegate)
        delegate->checkforRenameInfo(this);
    QVariantMap renames;
    {
        // Copied after the delegate was asked, so renames it records in the callback count in this
        // pass.
        std::lock_guard<std::mutex> guard(mRunLock);
        renames = renameDict;
    }
    QStringList rebuilt;
    for (const QString &entry : paths) {
        const QString path = KVSupportFileManager::standardizedPath(entry);
        if (QFileInfo::exists(path)) {
            rebuilt.append(path);
            continue;
        }
        QString placed;
        // Renames are tried in key order until one leads to an existing path. They are not
        // chained, so a photo moved twice needs a rename straight to its last place.
        for (auto it = renames.begin(); it != renames.end() && placed.isEmpty(); ++it) {
            const QString from = KVSupportFileManager::standardizedPath(it.key());
            if (path == from || KVStringExtensions::isChildOfFolder(from, path)) {
                // With /p/old renamed to /p/new, /p/old/a.jpg keeps /a.jpg and becomes
                // /p/new/a.jpg; for a rename of the photo itself nothing is left to add.
                const QString candidate = it.value().toString() + path.mid(from.size());
                if (QFileInfo::exists(candidate))
                    placed = candidate;
            }
        }
        // The list file is still unchanged here, so the next try starts from the same paths.
        if (placed.isEmpty())
            return false;
        rebuilt.append(placed);
    }
    if (!rebuilt.isEmpty())
        KVWholeFile::writeText(list, rebuilt.join(QLatin1Char('\n')));
    return true;
}
