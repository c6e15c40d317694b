/*
 * Provides the default volumes folder and the test that keeps a drive name to one path component,
 * so that joining it to the folder names a direct child.
 */
#include "platform/KVVolumeNames.h"

#include <QStandardPaths>

QString KVVolumeNames::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/kavrin-wanderly/Volumes");
}

bool KVVolumeNames::isValidDriveName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (c == '/' || c == QChar(0) || c == '\n' || c == '\r')
            return false;
    }
    return true;
}
