#pragma once

#include <QString>
#include <QStringList>

// The user's backup folder on the destination drive and the items in it, as
// the delete and rename controllers reach them.
//
// An item is a path below the user's folder as the restore and search trees
// show it ("/Mac1/Photos/A.JPG"). Nothing outside the user's folder is ever
// named: an item that is empty, "/", holds a "." or ".." component, a NUL
// or a line break, or whose folder lies outside the user's folder once
// links are resolved, is refused.
class KVUserBackupFolder
{
public:
    // "<destination>KavrinWanderly/<user>" (the second branding:
    // "SolvaneWanderly"); the destination is used as given and must be an
    // absolute path, the user name a single path component. "" with the
    // reason otherwise.
    static QString userFolder(const QString &destination, const QString &userName, QString *error);

    // The item's components without empty ones (a leading or doubled "/").
    // false, with nothing stored, for an item that must be refused.
    static bool itemComponents(const QString &item, QStringList *components);

    // The item's full path in the user's folder, each name in its stored
    // form (KVDriveNames); "" with the reason when the
    // item is refused or its folder is not inside the user's folder. A
    // missing item gives its path: the caller finds out that it is missing.
    static QString resolveItem(const QString &userFolder, const QString &item, QString *error);

    // True when path is the folder itself or lies below it, compared by
    // whole components of the resolved paths.
    static bool isInside(const QString &path, const QString &folder);

    // The suffixes of the thumbnail companions that lie beside an item of
    // this name: three for images, four for videos (by the lower-cased
    // extension), none for anything else.
    static QStringList companionSuffixes(const QString &itemName);

    // The text of an errno value.
    static QString errorText(int error);
};
