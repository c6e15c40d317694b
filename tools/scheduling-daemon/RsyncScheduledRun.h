#pragma once

#include "EngineScheduledRun.h"

#include "rsync/KVRBackupManager.h"
#include "rsync/KVRBackupRestoreHandlerProtocol.h"

using RsyncScheduledRunBase = EngineScheduledRun<KVRBackupManager, KVRBackupRestoreHandlerProtocol>;

// A scheduled backup of an rsync account through the rsync engine, its
// secure tunnel and the rsync adapter.
class RsyncScheduledRun : public RsyncScheduledRunBase
{
    Q_OBJECT
public:
    explicit RsyncScheduledRun(QObject *parent = nullptr);

    void start(const Account &account) override;
    bool pause(bool hold) override;
};
