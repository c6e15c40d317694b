#pragma once

#include <QString>

class KVRenameController;

// Callbacks of a rename in the backup, all on the main thread.
class KVRenameControllerDelegateProtocol
{
public:
    virtual ~KVRenameControllerDelegateProtocol() = default;

    // The move on the drive failed; the batch ends.
    virtual void renameDidFailWithError(const QString &error, KVRenameController *controller)
    {
        (void)error;
        (void)controller;
    }
    // The catalogue rename of one item succeeded.
    virtual void renameDidReceiveData(const QString &oldPath, const QString &newPath)
    {
        (void)oldPath;
        (void)newPath;
    }
    virtual void renameDiDFinish(KVRenameController *controller) { (void)controller; }
    // The catalogue rename of one item failed.
    virtual void renameDidFailWithError(const QString &error, KVRenameController *controller, const QString &oldPath)
    {
        (void)error;
        (void)controller;
        (void)oldPath;
    }
};
