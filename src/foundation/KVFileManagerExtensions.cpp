/*
 * Creates a folder with its missing parents, then checks that the path is a folder.
 */
#include "foundation/KVFileManagerExtensions.h"

#include <QDir>
#include <QFileInfo>

bool KVFileManagerExtensions::createDirectoryHierarchyAtPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (!QDir().mkpath(path))
        return false;
    return QFileInfo(path).isDir();
}
