#pragma once

#include <QString>

// The names KVVolumes gives the volumes folder and its drives, apart from
// the class itself: programs that only address drives by path (the storage
// utility) take these without its event-loop side (mount table watching).
class KVVolumeNames
{
public:
    // The volumes folder when no settings source names one:
    // "kavrin-wanderly/Volumes" in the user's data folder.
    static QString defaultFolder();

    // A drive name fills a path only when it is a single path component: not
    // empty, not "." or "..", without "/", NUL or a line break.
    static bool isValidDriveName(const QString &name);
};
