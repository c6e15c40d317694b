#pragma once

#include <QString>

// An advisory lock shared by every program that rewrites one file: held on a
// side file "<path>.lock" (flock, exclusive) from construction until the
// object goes. The kernel drops it when a holder dies. Creates the file's
// folder (mode 0700) when it is missing.
class KVFileLock
{
public:
    explicit KVFileLock(const QString &path);
    ~KVFileLock();
    KVFileLock(const KVFileLock &) = delete;
    KVFileLock &operator=(const KVFileLock &) = delete;

    bool isLocked() const { return mFd >= 0; }

private:
    int mFd = -1;
};
