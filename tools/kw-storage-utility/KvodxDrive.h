#pragma once

#include "KvodxFolder.h"

#include <QString>

// Folders on a destination drive. A drive folder is a folder below a drive
// in the volumes folder ("<volumes>/<drive>/<at least one name>"); the
// drive's own entry may be a link (that is how drives appear there), the
// names below it are walked without following links.
class KvodxDrive
{
public:
    // Opens (and with create, makes) a drive folder. Refuses "/", paths
    // with "." or "..", and anything outside the volumes folder. With
    // userNames, the components below "<drive>/<product>/<user>" (the
    // computer folder and the user's folders) are user names, reached
    // through their stored forms.
    static KvodxFolder openFolder(const QString &path, bool create, QString *error, bool userNames = false);

    // The folder that holds the given drive folder ("" for a drive's root).
    static QString parentFolder(const QString &path);
};
