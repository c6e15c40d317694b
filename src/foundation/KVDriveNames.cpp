#include "foundation/KVDriveNames.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

const char *const KVDriveNames::kEscape = "_SVNAME";

namespace {

const char *const kThumbnailSuffixes[] = {"_THINT", "_THSML", "_THTIN", "_THVID"};

// "_SVVER" followed by nothing but digits at the end: where it begins, or -1.
qsizetype versionSuffixAt(const QByteArray &name)
{
    // The digits at the end first: most names end in none.
    qsizetype digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        --digits;
    if (digits == name.size() || digits < 6 || !QByteArrayView(name).sliced(digits - 6, 6).startsWith("_SVVER"))
        return -1;
    return digits - 6;
}

} // namespace

bool KVDriveNames::needsEscape(const QByteArray &name)
{
    // Every name of the drive's own has an underscore or begins with a dot:
    // most names have neither, and are told at once.
    if (!name.startsWith('.') && !name.contains('_'))
        return false;
    if (name.endsWith("_chk") || name.endsWith(kEscape) || name.startsWith(".kvodx-") || versionSuffixAt(name) >= 0)
        return true;
    for (const char *suffix : kThumbnailSuffixes) {
        if (name.endsWith(suffix))
            return true;
    }
    return false;
}

QByteArray KVDriveNames::stored(const QByteArray &name)
{
    QByteArray escaped = needsEscape(name) ? name + kEscape : name;
    if (escaped.size() <= kLongestStoredName)
        return escaped;
    // Too long to take the drive's own suffixes: a shorter form, the name's
    // beginning (whole characters) and a hash of the whole name.
    qsizetype cut = kLongPrefix;
    while (cut > 0 && (uchar(name.at(cut)) & 0xC0) == 0x80)
        --cut;
    return name.left(cut) + '~' + QCryptographicHash::hash(name, QCryptographicHash::Sha256).toHex().left(16) + kEscape;
}

QString KVDriveNames::stored(const QString &name)
{
    return QFile::decodeName(stored(QFile::encodeName(name)));
}

QByteArray KVDriveNames::user(const QByteArray &storedName)
{
    return storedName.endsWith(kEscape) ? storedName.chopped(qsizetype(qstrlen(kEscape))) : storedName;
}

QString KVDriveNames::user(const QString &storedName)
{
    return QFile::decodeName(user(QFile::encodeName(storedName)));
}

bool KVDriveNames::isOwnFile(const QByteArray &storedName)
{
    return !storedName.endsWith(kEscape) && needsEscape(storedName);
}

bool KVDriveNames::splitVersionName(const QByteArray &storedName, QByteArray *name, int *version)
{
    const qsizetype at = versionSuffixAt(storedName);
    if (at <= 0 || storedName.size() - at - 6 > 9)
        return false;
    *name = storedName.left(at);
    *version = storedName.mid(at + 6).toInt();
    return *version > 0;
}

bool KVDriveNames::splitThumbnailName(const QByteArray &storedName, QByteArray *name, QByteArray *suffix)
{
    for (const char *s : kThumbnailSuffixes) {
        if (storedName.size() > qsizetype(qstrlen(s)) && storedName.endsWith(s)) {
            *suffix = s;
            *name = storedName.chopped(qsizetype(qstrlen(s)));
            return true;
        }
    }
    return false;
}

bool KVDriveNames::isPhotoThumbnailPath(const QString &path)
{
    static const QStringList photoExtensions = {
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("dib"),
        QStringLiteral("rle"), QStringLiteral("gif"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("jpe"), QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("jp2"),
        QStringLiteral("psd"), QStringLiteral("tga")};
    QByteArray photo, suffix;
    if (!splitThumbnailName(path.toUtf8(), &photo, &suffix) || suffix == "_THVID")
        return false;
    const QString name = QString::fromUtf8(photo).section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && photoExtensions.contains(name.mid(dot + 1).toLower());
}
