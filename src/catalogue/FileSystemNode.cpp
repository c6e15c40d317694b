#include "catalogue/FileSystemNode.h"

FileSystemNode::FileSystemNode(const QString &filePath, const QString &fileSize, const QString &modificationDate,
                               bool isFile, const QString &version)
    : mFullPath(filePath)
    , mFileSize(fileSize)
    , mModificationDate(modificationDate)
    , mFileVersion(version)
    , mIsAFile(isFile)
{
    // The last component, as the platform's path operations take it: a
    // closing "/" does not make an empty name.
    QString trimmed = filePath;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    mRelativePath = trimmed == "/" ? trimmed : trimmed.mid(trimmed.lastIndexOf('/') + 1);
}
