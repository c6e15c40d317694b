/*
 * Turns a destination path into an open folder on a drive. The path is checked as text first, then
 * the drive is opened by path and the rest is walked down from its descriptor. A refusal at any
 * stage sets the reason and returns a folder that is not open.
 */
#include "KvodxDrive.h"

#include "KvodxStore.h"
#include "platform/KVVolumeNames.h"

#include <QDir>

KvodxFolder KvodxDrive::openFolder(const QString &path, bool create, QString *error, bool userNames)
{
    QStringList components;
    if (path.isEmpty() || path == QLatin1String("/")
        || !KvodxFolder::splitRelative(path, &components, error)) {
        *error = QStringLiteral("refusing the destination \"%1\"").arg(path);
        return {};
    }
    // The utility never installs a settings source of the volumes folder, so
    // its folder is the default one.
    const QString volumes = QDir::cleanPath(KVVolumeNames::defaultFolder());
    // Rebuilt from the components, so "/v//d/a/" becomes "/v/d/a". The separator in the prefix
    // test keeps a sibling such as "/v2" from passing for "/v".
    const QString clean = QLatin1Char('/') + components.join(QLatin1Char('/'));
    if (!clean.startsWith(volumes + QLatin1Char('/'))) {
        *error = QStringLiteral("the destination %1 is not a folder on a destination drive").arg(path);
        return {};
    }
    const QStringList below = clean.mid(volumes.size() + 1).split(QLatin1Char('/'));
    if (below.size() < 2 || !KVVolumeNames::isValidDriveName(below.first())) {
        *error = QStringLiteral("the destination %1 is not a folder on a destination drive").arg(path);
        return {};
    }
    // Opened without create, so a drive that is not attached is never replaced by a plain folder
    // of its name.
    KvodxFolder drive = KvodxFolder::openPath(volumes + QLatin1Char('/') + below.first(), false, error);
    if (!drive.isOpen()) {
        *error = QStringLiteral("the drive %1 is not attached").arg(below.first());
        return {};
    }
    QStringList inside = below.mid(1);
    // The first two names stay as given; only those from the third on are mapped to stored forms.
    if (userNames && inside.size() > 2)
        inside = inside.mid(0, 2) + KvodxStore::storedComponents(inside.mid(2));
    QString why;
    KvodxFolder folder = drive.openChild(inside, create, 0700, &why);
    if (!folder.isOpen())
        *error = QStringLiteral("cannot open %1: %2").arg(path, why);
    return folder;
}

QString KvodxDrive::parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QString();
}
