/*
 * Takes one batch from the list of images to the finished upload. The constructor prepares the
 * work folder and both workers; the generator's callbacks lead to thumbnailBackup(), which starts
 * mUploadThread, and the uploader's callbacks on that thread clean up and report the end. Images
 * must be listed before the generation starts. mCancelled is looked at before an upload starts and
 * again when it has ended.
 */
#include "engine/ThumbnailController.h"

#include "engine/ThumbnailControllerHandler.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Creates a new owner-only folder at path, or at path-2, path-3, ... when
// that is taken; "" when none can be made (no parent, no access).
QString makeUniqueFolder(const QString &path)
{
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? path : QStringLiteral("%1-%2").arg(path).arg(n);
        // mkdir() tests and takes the name in one step, so two batches cannot end up with the same
        // folder; a separate existence test would leave a gap.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0)
            return candidate;
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

} // namespace

ThumbnailController::ThumbnailController(const QString &destinationFolder, const QVariantMap &userDetails)
    : mUserDetails(userDetails)
{
    thumbnailBackupManager.setBackupSuccessStatus(false);
    thumbnailBackupManager.setBackupDelegate(this);
    thumbnailBackupManager.SetUserName(userDetails.value(QStringLiteral("username")).toString());
    thumbnailBackupManager.SetPassword(userDetails.value(QStringLiteral("EncodedPassword")).toString());
    thumbnailBackupManager.SetServerIP(userDetails.value(QStringLiteral("server")).toString());
    thumbnailBackupManager.SetPortStr(userDetails.value(QStringLiteral("port")).toString());
    thumbnailBackupManager.SetODXUser(userDetails.value(QStringLiteral("isODXUser")).toBool());
    thumbnailBackupManager.SetDefaultKeyFlag(userDetails.value(QStringLiteral("isDefaultKey")).toBool());
    thumbnailBackupManager.SetPrivateKeyPath(userDetails.value(QStringLiteral("EncodedKey")).toString());
    thumbnailBackupManager.SetExecutorPath(userDetails.value(QStringLiteral("ExePath")).toString());
    thumbnailBackupManager.setSyncFolderPath(userDetails.value(QStringLiteral("SyncFolderPath")).toString());

    mThumbnailGenerator.setDelegate(this);
    mThumbnailGenerator.setInternediateSize1(QSizeF(1280, 960));
    mThumbnailGenerator.setIntermediateSize2(QSizeF(135, 135));
    mThumbnailGenerator.setIntermediateSize3(QSizeF(40, 40));

    QString folder = destinationFolder;
    // With the slash left on, the sibling of "/t/Thumbs_1/" would be "/t/Thumbs_1/-2", inside the
    // folder instead of beside it. The size test keeps "/" itself.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString made = makeUniqueFolder(folder);
    if (made.isEmpty())
        SVLogger::logInteractiveTrace(
            QStringLiteral("Thumbnails: cannot create the work folder %1").arg(destinationFolder));
    mDestinationFolder = made.isEmpty() ? folder : made;
    // Must follow makeUniqueFolder(), since the folder really made may carry a number.
    mThumbnailGenerator.setDestinationFolder(mDestinationFolder);
}

ThumbnailController::~ThumbnailController()
{
    mThumbnailGenerator.wait();
    if (mUploadThread.joinable()) {
        // The handler may delete the controller from its end callback, which runs on the upload
        // thread. A thread cannot join itself, and destroying a joinable std::thread ends the
        // program.
        if (mUploadThread.get_id() == std::this_thread::get_id())
            mUploadThread.detach();
        else
            mUploadThread.join();
    }
}

void ThumbnailController::startThumbnailGenerationAndUploadForFiles(const QStringList &paths, const QString &prefix)
{
    // Joined as they are: the slash between prefix and path must be in one of them.
    for (const QString &path : paths)
        mThumbnailGenerator.saveSourceFilesList(prefix + path);
    mThumbnailGenerator.generateThumbnails();
}

void ThumbnailController::checkAndConstructSourceFiles(const QString &path)
{
    mThumbnailGenerator.saveSourceFilesList(path);
}

void ThumbnailController::generateAndBackupThumbnails()
{
    mThumbnailGenerator.generateThumbnails();
}

void ThumbnailController::didThumbnailGeneratorStarted(ThumbnailGenerator *generator)
{
    (void)generator;
}

void ThumbnailController::didThumbnailGeneratorFinished(ThumbnailGenerator *generator)
{
    (void)generator;
    thumbnailBackup();
}

void ThumbnailController::didThumbnailGenerationFailed(ThumbnailGenerator *generator)
{
    // The images that could be read still get their thumbnails.
    const QStringList missing = generator->unreadableImages();
    // The two-text arg() fills %2 and %3 in one pass, so a "%3" within the folder name is not
    // taken for a place marker.
    SVLogger::logInteractiveTrace(QStringLiteral("Thumbnails: %1 image(s) of the batch in %2 gave no thumbnails: %3")
                                      .arg(missing.size())
                                      .arg(mDestinationFolder, missing.join(QStringLiteral(", "))));
    thumbnailBackup();
}

void ThumbnailController::cancel()
{
    // Set before the upload is stopped, so that its end callback already sees the flag and removes
    // the folder although the upload failed.
    mCancelled = true;
    thumbnailBackupManager.cancelThumbnailBackup();
}

void ThumbnailController::thumbnailBackup()
{
    if (mCancelled) {
        removeThumbnailFolder();
        // Loaded once into a local, because the pointer may be cleared by another thread between
        // the test and the call.
        if (ThumbnailControllerHandler *handler = delegate.load())
            handler->didThumbnailOperationFinished(this);
        return;
    }
    // Assigning to a joinable std::thread ends the program, so an earlier upload is waited for,
    // which blocks the caller meanwhile.
    if (mUploadThread.joinable())
        mUploadThread.join();
    mUploadThread = std::thread([this] { startThumbnailBackup(); });
}

void ThumbnailController::startThumbnailBackup()
{
    thumbnailBackupManager.backupFolder(mDestinationFolder,
                                        QLatin1Char('/') + mUserDetails.value(QStringLiteral("destination")).toString());
}

void ThumbnailController::didThumbnailBackupStarted(ThumbnailBackupManager *manager)
{
    (void)manager;
    QFile marker(mDestinationFolder + QStringLiteral("/thumbnail_progress"));
    // Creating the marker also renews the modification time of the folder, which is what the
    // pruning of other batches goes by.
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.close();
}

void ThumbnailController::didThumbnailBackupFinished(ThumbnailBackupManager *manager)
{
    // After a failure without a cancel the folder stays, and the pruning of a later batch can
    // remove it.
    if (manager->isBackupSuccess() || mCancelled)
        SVUtility::removeFolder(mDestinationFolder);
    pruneOldWorkFolders();
    if (ThumbnailControllerHandler *handler = delegate.load())
        handler->didThumbnailOperationFinished(this);
}

// Work folders that failed batches left behind are removed once they have
// not changed for kPruneAgeSeconds; a running batch keeps changing its own.
void ThumbnailController::pruneOldWorkFolders()
{
    const QFileInfo own(mDestinationFolder);
    const QDir parent = own.dir();
    const QDateTime now = QDateTime::currentDateTime();
    const QFileInfoList entries =
        parent.entryInfoList({QStringLiteral("Thumbs_*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == own.fileName())
            continue;
        // 14400 s are four hours: a folder last changed at 08:00 goes from 12:00 on. A time in the
        // future gives a negative number, so that folder stays.
        if (entry.lastModified().secsTo(now) >= kPruneAgeSeconds)
            SVUtility::removeFolder(entry.filePath());
    }
}

void ThumbnailController::resolveForRenameFrom(const QString &from, const QString &to)
{
    // Appended without a slash, so from and to have to begin with one.
    const QString oldPath = mDestinationFolder + from;
    const QString newPath = mDestinationFolder + to;
    if (!QFileInfo::exists(oldPath))
        return;
    // rename() creates no folders, so the new parent has to be there first.
    QDir().mkpath(QFileInfo(newPath).absolutePath());
    QDir().rename(oldPath, newPath);
}

void ThumbnailController::removeThumbnailFolder()
{
    if (QFileInfo::exists(mDestinationFolder))
        SVUtility::removeFolder(mDestinationFolder);
}
