#pragma once

#include "foundation/folderEnumeratorDelegateProtocol.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Walks the files and folders of a backup set and reports every plain file
// and symbolic link, every folder in which nothing was handed on (an empty
// folder), and the size of every top-level item, to a delegate.
// Folders are read in bulks of up to 1000 entries. A walk runs with the idle
// I/O class and a raised nice value (KVLowThreadPriority), so that a long
// walk leaves the disk and the processor to other threads without pausing. Sockets, FIFOs and
// device nodes are skipped; /proc, /sys, /dev and /run are never entered;
// symbolic links inside a folder are reported and never followed.
//
// The go flag is set with shouldEnumerateFolder(true) before a walk and
// cleared by stopEnumeration() from any thread; a walk in progress ends at the
// next entry.
class FolderEnumerator
{
public:
    static constexpr int kBulkSize = 1000;

    FolderEnumerator() = default;
    // Stops and waits for the walks started with startFolderSizeCalculation().
    ~FolderEnumerator();
    FolderEnumerator(const FolderEnumerator &) = delete;
    FolderEnumerator &operator=(const FolderEnumerator &) = delete;

    void stopEnumeration();
    void shouldEnumerateFolder(bool flag);
    bool isEnumerating() const { return mEnumerateFolder.load(); }
    // Not owned.
    void setDelegate(folderEnumeratorDelegateProtocol *delegate) { mDelegate = delegate; }

    // Walks the list on the calling thread: for each path, while the go flag
    // is set, willStart..., the size (reporting the files on the way), and
    // didCalculateSizeofFolder(dictionary); then always didEndCalculation().
    void getFolderSize(const QStringList &paths);
    // The folder-size variant: a plain file or a missing path measures 0; a
    // stop ends it after the current item, without didEndCalculation().
    void FolderSize(const QStringList &paths);
    // Runs FolderSize() on a thread of its own and returns at once.
    void startFolderSizeCalculation(const QStringList &paths);

    // Byte count of the plain files and links below a folder, reporting each
    // on the way; 0 when the folder cannot be read or the go flag is off.
    quint64 fastFolderSizeAtFSRef(const QString &folderPath);

    // True for /proc, /sys, /dev, /run and everything below them.
    static bool isSystemFolder(const QString &path);

private:
    // handedOn (when given) is set when the folder, or something below it,
    // was handed on or named as unreadable.
    quint64 walkFolder(int parentFd, const char *name, const std::string &path, bool *handedOn = nullptr);
    void reportFailure(const std::string &path, int error);

    folderEnumeratorDelegateProtocol *mDelegate = nullptr;
    std::atomic<bool> mEnumerateFolder{false};
    std::mutex mThreadsLock;
    std::vector<std::thread> mThreads;
};
