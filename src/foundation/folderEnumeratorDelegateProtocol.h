#pragma once

#include "foundation/KVFileStamps.h"

#include <QString>
#include <QVariantMap>

class FolderEnumerator;

// Callbacks of the folder walker. Every callback is optional; they arrive on
// the thread that runs the walk.
class folderEnumeratorDelegateProtocol
{
public:
    virtual ~folderEnumeratorDelegateProtocol() = default;

    // Before each top-level item is measured.
    virtual void willStartSizeCalculationForFolder(const QString &path) { (void)path; }
    // Every plain file or symbolic link met inside a folder, in directory
    // order; in getFolderSize() also each top-level path that is not a folder.
    virtual void didFoundFile(const QString &path) { (void)path; }
    // The same for a file met inside a folder, with the size the walker read
    // (of the link itself for a link); by default just didFoundFile().
    virtual void didFoundFileOfSize(const QString &path, quint64 size)
    {
        (void)size;
        didFoundFile(path);
    }
    // What the walker read of a plain file besides its size (the size is
    // in it too), so that the file need not be looked at again before it
    // is found unchanged.
    using FileStamp = KVFileStamps::Stamp;
    // A plain file (not a link) met inside a folder, with its size and
    // stamp; by default just didFoundFileOfSize().
    virtual void didFoundFileOfStamp(const QString &path, quint64 size, const FileStamp &stamp)
    {
        (void)stamp;
        didFoundFileOfSize(path, size);
    }
    // A folder read to its end in which nothing was handed on: no file,
    // link or folder (it is empty, or holds only what is skipped). A folder
    // that holds only such folders is not handed on itself: they name it.
    virtual void didFoundEmptyFolder(const QString &path) { (void)path; }
    // getFolderSize(): one entry, the top-level path -> its size in bytes.
    virtual void didCalculateSizeofFolder(const QVariantMap &sizeOfPath) { (void)sizeOfPath; }
    // FolderSize(): the size of the top-level item alone.
    virtual void didCalculateSizeofFolder(quint64 size) { (void)size; }
    // FolderSize(): the size, the first path of the list and the walker.
    virtual void didCalculateSizeofFolder(quint64 size, const QString &path, FolderEnumerator *walker)
    {
        (void)size;
        (void)path;
        (void)walker;
    }
    // The whole list is done, or getFolderSize() was stopped.
    virtual void didEndCalculation() {}
    // A folder that could not be opened or read, or an entry whose name cannot
    // be turned into a path; its contents are neither reported nor counted.
    // error is the errno value.
    virtual void didFailToReadItem(const QString &path, int error)
    {
        (void)path;
        (void)error;
    }
    // A socket, FIFO or device met in a folder or given as a top-level item:
    // it holds nothing to back up and is not handed on.
    virtual void didSkipSpecialItem(const QString &path) { (void)path; }
};
