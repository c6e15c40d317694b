#pragma once

#include <QString>
#include <QVariant>

// One row of the flat lists of the main window (search results, versions,
// the backup set). The version-history query makes them.
class FileSystemNode
{
public:
    // isFile is true for a file. The node's name is the path's last component;
    // its size in bytes starts empty.
    FileSystemNode(const QString &filePath, const QString &fileSize, const QString &modificationDate, bool isFile,
                   const QString &version);

    QString fullPath() const { return mFullPath; }
    QString relativePath() const { return mRelativePath; }
    QString fileSize() const { return mFileSize; }
    QString modificationDate() const { return mModificationDate; }
    QString fileVersion() const { return mFileVersion; }
    bool isAFile() const { return mIsAFile; }

    // Invalid until set.
    QVariant sizeInBytes() const { return mSizeInBytes; }
    void setSizeInBytes(const QVariant &size) { mSizeInBytes = size; }

private:
    QString mFullPath;
    QString mRelativePath;
    QString mFileSize;
    QString mModificationDate;
    QString mFileVersion;
    bool mIsAFile;
    QVariant mSizeInBytes;
};
