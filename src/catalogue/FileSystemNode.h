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

    // 1 ticked, 0 not ticked; 0 at creation.
    int checkBoxState() const { return mCheckBoxState; }
    void setCheckBoxState(int state) { mCheckBoxState = state; }

    // Files before folders: -1 when this is a file and other a folder, 1 the
    // other way round, 0 for two of the same kind.
    int compare(const FileSystemNode &other) const
    {
        if (mIsAFile == other.mIsAFile)
            return 0;
        return mIsAFile ? -1 : 1;
    }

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
    int mCheckBoxState = 0;
    QVariant mSizeInBytes;
};
