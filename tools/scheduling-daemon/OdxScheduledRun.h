#pragma once

#include "EngineScheduledRun.h"

#include "engine/ODXBackupManager.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"

using OdxScheduledRunBase = EngineScheduledRun<ODXBackupManager, ODXBackupRestoreHandlerProtocol>;

// A scheduled backup of a drive account through the backup engine and the
// storage utility.
class OdxScheduledRun : public OdxScheduledRunBase
{
    Q_OBJECT
public:
    explicit OdxScheduledRun(QObject *parent = nullptr);

    void start(const Account &account) override;
    bool pause(bool hold) override;
};
