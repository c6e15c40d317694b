#pragma once

#include <QString>

class KVRBackupManager;
class ODXBackupManager;

// What the restore tab lends the views that restore on its engine (the
// search tab): the engine of the account kind and the restore destination,
// both asked for at the moment of use, so that an engine made again after a
// change of account or drive is the one used.
class KVRestoreEngineProvider
{
public:
    virtual ~KVRestoreEngineProvider() = default;
    // The engine of the account kind; the other one is null. Both are null
    // before a login.
    virtual ODXBackupManager *odxRestoreManager() = 0;
    virtual KVRBackupManager *rsyncRestoreManager() = 0;
    // The local folder restores go to.
    virtual QString restoreDestination() = 0;
    virtual void setRestoreDestination(const QString &path) = 0;

    bool isRestoreRunning();
};
