#include "RsyncScheduledRun.h"

#include "rsync/KVRBackupManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QTimer>

RsyncScheduledRun::RsyncScheduledRun(QObject *parent) : ScheduledRun(parent)
{
}

RsyncScheduledRun::~RsyncScheduledRun()
{
    if (mEngine)
        mEngine->removeTempFilePaths();
}

void RsyncScheduledRun::start(const Account &account)
{
    mEngine = std::make_unique<KVRBackupManager>();
    KVRBackupManager &engine = *mEngine;
    engine.setDelegate(this);
    engine.setRelativeOperation(true);
    engine.setApplicationSupportFolder(account.supportFolder);
    engine.setBackupSourceFolder(QStringLiteral("/"));
    engine.setDestinationPath(account.destination);
    engine.setForOB(true);
    engine.setRestore(false);
    engine.setIsSSL(account.useTunnel);
    engine.deleteTempFilePaths();
    engine.createTempFilePaths();
    engine.setCancel(false);
    engine.userInfo().setUserName(account.userName);
    engine.userInfo().setPassword(account.clearPassword);
    engine.userInfo().setODXServerIP(account.server);
    engine.userInfo().setODXUser(false);
    engine.userInfo().setISDefaultKey(true);
    engine.setExecutorPath(account.executable);
    engine.setFileFolderSetForOperation(account.items);
    engine.startBackup();
}

void RsyncScheduledRun::cancel()
{
    if (mEngine && !mEnded)
        mEngine->CancelBackupProcess();
}

void RsyncScheduledRun::end(int status, const QString &message)
{
    if (mEnded)
        return;
    mEnded = true;
    SVBackupProgressLogger::progressLogger().flushAll();
    // The engine may still be inside its own callback: it returns first.
    QTimer::singleShot(0, this, [this, status, message] { emit ended(status, message); });
}

void RsyncScheduledRun::operationDidFailWithOverQuota(const QString &message)
{
    end(KavrinScheduleItem::Canceled, QStringLiteral("over quota: ") + message);
}

void RsyncScheduledRun::operationDidFailWithError(const QString &message, KVRBackupManager *)
{
    end(KavrinScheduleItem::Canceled,
        QStringLiteral("failed: ") + (message.isEmpty() ? QStringLiteral("some files could not be backed up") : message));
}

void RsyncScheduledRun::operationDidCancel(KVRBackupManager *)
{
    end(KavrinScheduleItem::Canceled, QStringLiteral("canceled"));
}

void RsyncScheduledRun::operationDidFinishSuccessfully(KVRBackupManager *)
{
    end(KavrinScheduleItem::Completed, QStringLiteral("completed"));
}
