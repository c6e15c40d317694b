#include "OdxScheduledRun.h"

#include "engine/ODXBackupManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVUtility.h"
#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QTimer>

OdxScheduledRun::OdxScheduledRun(QObject *parent) : ScheduledRun(parent)
{
}

OdxScheduledRun::~OdxScheduledRun()
{
    if (mEngine)
        mEngine->removeTempFilePaths();
}

void OdxScheduledRun::start(const Account &account)
{
    mEngine = std::make_unique<ODXBackupManager>();
    ODXBackupManager &engine = *mEngine;
    engine.setDelegate(this);
    engine.setRelativeOperation(true);
    engine.setApplicationSupportFolder(account.supportFolder);
    engine.setBackupSourceFolder(QStringLiteral("/"));
    engine.setDestinationPath(account.destination);
    engine.setForOB(true);
    engine.setRestore(false);
    engine.deleteTempFilePaths();
    engine.createTempFilePaths();
    engine.setCancel(false);
    engine.userInfo().setUserName(account.userName);
    engine.userInfo().setODXServerIP(account.server);
    engine.userInfo().setPort(SVUtility::portParam());
    engine.userInfo().setODXUser(true);
    engine.userInfo().setMEncodedPassword(account.encodedPassword);
    engine.userInfo().setMEncodedKey(account.encodedKey);
    engine.setExecutorPath(account.executable);
    engine.setFileFolderSetForOperation(account.items);
    engine.startBackup();
}

void OdxScheduledRun::cancel()
{
    if (mEngine && !mEnded)
        mEngine->CancelBackupProcess();
}

bool OdxScheduledRun::pause(bool hold)
{
    if (!mEngine || mEnded)
        return false;
    mEngine->pause(hold);
    return true;
}

void OdxScheduledRun::end(int status, const QString &message)
{
    if (mEnded)
        return;
    mEnded = true;
    SVBackupProgressLogger::progressLogger().flushAll();
    // The engine may still be inside its own callback: it returns first.
    QTimer::singleShot(0, this, [this, status, message] { emit ended(status, message); });
}

void OdxScheduledRun::operationDidFailWithOverQuota(const QString &message)
{
    end(KavrinScheduleItem::Canceled, QStringLiteral("over quota: ") + message);
}

void OdxScheduledRun::operationDidFailWithError(const QString &message, ODXBackupManager *)
{
    end(KavrinScheduleItem::Canceled,
        QStringLiteral("failed: ") + (message.isEmpty() ? QStringLiteral("some files could not be backed up") : message));
}

void OdxScheduledRun::operationDidCancel(ODXBackupManager *)
{
    end(KavrinScheduleItem::Canceled, QStringLiteral("canceled"));
}

void OdxScheduledRun::operationDidFinishSuccessfully(ODXBackupManager *)
{
    end(KavrinScheduleItem::Completed, QStringLiteral("completed"));
}
