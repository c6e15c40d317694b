#pragma once

#include "ScheduledRun.h"

#include "rsync/KVRBackupRestoreHandlerProtocol.h"

#include <memory>

class KVRBackupManager;

// A scheduled backup of an rsync account through the rsync engine, its
// secure tunnel and the rsync adapter.
class RsyncScheduledRun : public ScheduledRun, public KVRBackupRestoreHandlerProtocol
{
    Q_OBJECT
public:
    explicit RsyncScheduledRun(QObject *parent = nullptr);
    ~RsyncScheduledRun() override;

    void start(const Account &account) override;
    void cancel() override;
    // The rsync engine has no hold: the transfer goes on.
    bool pause(bool) override { return false; }

private:
    void operationDidFailWithOverQuota(const QString &message) override;
    void operationDidFailWithError(const QString &message, KVRBackupManager *) override;
    void operationDidCancel(KVRBackupManager *) override;
    void operationDidFinishSuccessfully(KVRBackupManager *) override;
    void end(int status, const QString &message);

    std::unique_ptr<KVRBackupManager> mEngine;
    bool mEnded = false;
};
