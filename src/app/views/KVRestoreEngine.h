#pragma once

#include "app/views/KVRestoreEngineProvider.h"

#include <QString>

#include <memory>

class KVMainController;
class KVRBackupManager;
class ODXBackupManager;

// The restore engine of the logged-in account and the restore destination
// (the RestorePath file of the user folder, "~/Documents" until one was
// chosen). restoreInitialise() makes the engine again for the account and
// drive of the main controller; a running engine is kept and replaced once
// asked again after its end.
class KVRestoreEngine : public KVRestoreEngineProvider
{
public:
    explicit KVRestoreEngine(KVMainController *mainController);
    ~KVRestoreEngine() override;

    // False when a restore runs and the engine was kept.
    bool restoreInitialise();
    void release();

    ODXBackupManager *odxRestoreManager() override;
    KVRBackupManager *rsyncRestoreManager() override;
    QString restoreDestination() override;
    void setRestoreDestination(const QString &path) override;

    // The RestorePath file.
    static QString restorePathFile();

private:
    KVMainController *mMainController;
    std::unique_ptr<ODXBackupManager> mODXEngine;
    std::unique_ptr<KVRBackupManager> mRsyncEngine;
};
