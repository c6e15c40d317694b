/*
 * Turns a destination, a user name and an item path into a full path on the drive, refusing
 * whatever would leave the user's folder. The result of userFolder is the root that resolveItem
 * expects; resolveItem checks the item's text first, then the real folders on disk. Nothing is
 * kept between calls. Failures come back as an empty string with the reason written through error,
 * which must therefore point to a string.
 */
#include "catalogue/KVUserBackupFolder.h"

#include "foundation/KVDriveNames.h"
#include "foundation/SVUtility.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace {

const QStringList kImageExtensions = {"tif", "tiff", "bmp", "dib", "rle", "gif",
                                      "jpg", "jpeg", "jpe", "jfif", "png"};
const QStringList kVideoExtensions = {"wmv", "avi", "mov", "mpeg", "mpg", "flv", "3gp", "3gpp", "mp4", "m4v"};
const QStringList kImageSuffixes = {"_THINT", "_THSML", "_THTIN"};
const QStringList kVideoSuffixes = {"_THINT", "_THSML", "_THTIN", "_THVID"};

const QString kRefused = QStringLiteral("The item %1 is not inside the backup folder and was left alone.");

} // namespace

QString KVUserBackupFolder::userFolder(const QString &destination, const QString &userName, QString *error)
{
    if (destination.isEmpty() || !destination.startsWith(QLatin1Char('/'))) {
        *error = QStringLiteral("The destination drive is not known.");
        return QString();
    }
    if (userName.isEmpty() || userName == QLatin1String(".") || userName == QLatin1String("..")
        || userName.contains(QLatin1Char('/')) || userName.contains(QChar(0))
        || userName.contains(QLatin1Char('\n')) || userName.contains(QLatin1Char('\r'))) {
        *error = QStringLiteral("The user name cannot name a backup folder.");
        return QString();
    }
    const QString product = SVUtility::isKavrinApplication() ? QStringLiteral("KavrinWanderly")
                                                             : QStringLiteral("SolvaneWanderly");
    // No separator is put after destination, so it has to end in one: "/Volumes/D/" and "ann" give
    // "/Volumes/D/KavrinWanderly/ann".
    return destination + product + QLatin1Char('/') + userName;
}

bool KVUserBackupFolder::itemComponents(const QString &item, QStringList *components)
{
    if (item.contains(QChar(0)) || item.contains(QLatin1Char('\n')) || item.contains(QLatin1Char('\r')))
        return false;
    const QStringList parts = item.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    // Only whole components count: "a..b" is an ordinary name and passes.
    for (const QString &part : parts) {
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    *components = parts;
    return true;
}

bool KVUserBackupFolder::isInside(const QString &path, const QString &folder)
{
    // An empty folder would otherwise make the prefix "/" and so contain every absolute path. An
    // empty path is what resolveItem passes when no ancestor could be resolved.
    if (path.isEmpty() || folder.isEmpty())
        return false;
    if (path == folder)
        return true;
    // The closing slash keeps siblings apart: "/b/ann2/x" is not inside "/b/ann", while "/b/ann/x"
    // is.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString KVUserBackupFolder::resolveItem(const QString &userFolder, const QString &item, QString *error)
{
    QStringList components;
    if (userFolder.isEmpty() || !itemComponents(item, &components)) {
        *error = kRefused.arg(item);
        return QString();
    }
    // On the drive each name has its stored form (KVDriveNames).
    for (QString &component : components)
        component = KVDriveNames::stored(component);
    const QString full = userFolder + QLatin1Char('/') + components.join(QLatin1Char('/'));
    const QString canonicalFolder = QFileInfo(userFolder).canonicalFilePath();
    if (canonicalFolder.isEmpty()) {
        *error = errorText(ENOENT);
        return QString();
    }
    // The item's own last component is never followed: a link is the item.
    // Its folder, or the nearest folder on the way that exists, must lie in
    // the user's folder once links are resolved.
    QString ancestor = QFileInfo(full).absolutePath();
    QString canonicalAncestor = QFileInfo(ancestor).canonicalFilePath();
    // Climbs past folders that don't exist yet: with "/b/ann/Mac1/x" and "/b/ann/Mac1" missing, it
    // ends at "/b/ann". The length check stops it from climbing on above the user's folder.
    while (canonicalAncestor.isEmpty() && ancestor.size() > userFolder.size()) {
        ancestor = QFileInfo(ancestor).absolutePath();
        canonicalAncestor = QFileInfo(ancestor).canonicalFilePath();
    }
    if (!isInside(canonicalAncestor, canonicalFolder)) {
        *error = kRefused.arg(item);
        return QString();
    }
    // The joined path is returned, not the canonical one, so links along it are still in it.
    return full;
}

QStringList KVUserBackupFolder::companionSuffixes(const QString &itemName)
{
    if (SVUtility::isSupportedImageFile(itemName, kImageExtensions))
        return kImageSuffixes;
    if (SVUtility::isSupportedImageFile(itemName, kVideoExtensions))
        return kVideoSuffixes;
    return {};
}

QString KVUserBackupFolder::errorText(int error)
{
    // The text is copied at once, as a later strerror call may overwrite its buffer.
    return QString::fromLocal8Bit(std::strerror(error));
}
