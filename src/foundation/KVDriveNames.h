#pragma once

#include <QByteArray>
#include <QString>

// Names of the entries of a backup on the destination drive. A backed-up
// file or folder is stored under its own name, and the drive keeps its own
// files beside it under names made from that name: "<name>_chk" (the check
// file), "<name>_SVVER001", "<name>_SVVER002", ... (earlier versions),
// "<name>_THINT", "_THSML", "_THTIN", "_THVID" (thumbnails), and names that
// begin with ".kvodx-" (temporary and bookkeeping files).
//
// A user's name that could be taken for one of those (it ends like them,
// begins with ".kvodx-", or ends with the escape "_SVNAME" itself) is stored
// with "_SVNAME" appended, so a user's item and the drive's own files never
// share a name. Every other name is stored as it is, so backups made before
// keep their layout.
//
// A name whose stored form would leave no room for the longest of the
// drive's own suffixes within the file-name limit (255 bytes) is stored
// shorter: its first bytes, "~", 16 digits of a hash of the whole name, and
// the escape. The catalogue keeps the user's name, and every road from a
// user's name to the drive goes through stored().
class KVDriveNames
{
public:
    // The longest stored form kept as it is: "_SVVER001" still fits.
    static constexpr qsizetype kLongestStoredName = 255 - 9;
    static constexpr qsizetype kLongPrefix = kLongestStoredName - 24;
    static bool needsEscape(const QByteArray &name);
    // The name on the drive of a user's item.
    static QByteArray stored(const QByteArray &name);
    static QString stored(const QString &name);
    // The user's name of an item stored under storedName (the inverse of
    // stored for every name that stored gives, but the shortened form).
    static QByteArray user(const QByteArray &storedName);
    static QString user(const QString &storedName);

    // True for a drive's own file: a check file, a kept version, a
    // thumbnail or a ".kvodx-" file (not an item stored with the escape).
    static bool isOwnFile(const QByteArray &storedName);
    // "<name>_SVVER<digits>" -> name and number; false for other names.
    static bool splitVersionName(const QByteArray &storedName, QByteArray *name, int *version);
    // "<name>_THINT" and the like -> name and suffix; false for other names.
    static bool splitThumbnailName(const QByteArray &storedName, QByteArray *name, QByteArray *suffix);

    // True for the path of a photo's thumbnail as a server account keeps it
    // beside the photo: "<photo>_THINT", "_THSML" or "_THTIN", where the
    // photo's name ends with an image extension the thumbnails are made for.
    static bool isPhotoThumbnailPath(const QString &path);

    static const char *const kEscape; // "_SVNAME"
};
