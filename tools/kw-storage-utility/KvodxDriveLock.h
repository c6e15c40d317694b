#pragma once

#include <QString>

class KvodxReporter;
class KvodxRunControl;

// One writer per account folder on a drive: a run that writes into it holds
// the lock file ".kvodx-lock" there (an advisory lock, which ends with the
// process however it ends; the file holds the holder's process id). A
// second run waits while the first holds it, and says so in its output:
// "Waiting: the drive folder <folder> is in use by another backup (process
// <id>); this backup goes on when it has finished".
class KvodxDriveLock
{
public:
    KvodxDriveLock() = default;
    ~KvodxDriveLock();
    KvodxDriveLock(const KvodxDriveLock &) = delete;
    KvodxDriveLock &operator=(const KvodxDriveLock &) = delete;

    enum class Result { Held, Cancelled, Failed };
    // accountFolder: the folder's path (it exists); a file system that
    // keeps no locks is written without one (Held, held() false).
    Result acquire(const QString &accountFolder, KvodxRunControl &control, KvodxReporter &reporter, QString *error);
    bool held() const { return mFd >= 0 && mLocked; }

    static const char *const kName; // ".kvodx-lock"

private:
    int mFd = -1;
    bool mLocked = false;
};
