#pragma once

#include "ScheduledRun.h"

#include "engine/ODXBackupRestoreHandlerProtocol.h"

#include <memory>

class ODXBackupManager;

// A scheduled backup of a drive account through the backup engine and the
// storage utility.
class OdxScheduledRun : public ScheduledRun, public ODXBackupRestoreHandlerProtocol
{
    Q_OBJECT
public:
    explicit OdxScheduledRun(QObject *parent = nullptr);
    ~OdxScheduledRun() override;

    void start(const Account &account) override;
    void cancel() override;
    bool pause(bool hold) override;

private:
    void operationDidFailWithOverQuota(const QString &message) override;
    void operationDidFailWithError(const QString &message, ODXBackupManager *) override;
    void operationDidCancel(ODXBackupManager *) override;
    void operationDidFinishSuccessfully(ODXBackupManager *) override;
    void end(int status, const QString &message);

    std::unique_ptr<ODXBackupManager> mEngine;
    bool mEnded = false;
};
