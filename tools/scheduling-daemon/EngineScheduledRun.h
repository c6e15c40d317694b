#pragma once

#include "ScheduledRun.h"

#include "foundation/SVBackupProgressLogger.h"
#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QTimer>

#include <memory>

// What a scheduled run does the same whichever engine carries it: the common
// settings of a backup of the whole set, the cancel, the clean-up of the
// engine's work files, and the one ended() signal for the engine's outcome.
// Engine is the backup manager, Handler the delegate protocol it reports to.
template <class Engine, class Handler>
class EngineScheduledRun : public ScheduledRun, public Handler
{
public:
    using ScheduledRun::ScheduledRun;

    ~EngineScheduledRun() override
    {
        if (mEngine)
            mEngine->removeTempFilePaths();
    }

    void cancel() override
    {
        if (mEngine && !mEnded)
            mEngine->CancelBackupProcess();
    }

protected:
    // A new engine with this run as its delegate, set for a backup of the
    // account's set from the root folder, its work files made afresh. The
    // caller adds what its kind of account needs and starts the backup.
    Engine &prepareEngine(const Account &account)
    {
        mEngine = std::make_unique<Engine>();
        Engine &engine = *mEngine;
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
        engine.setExecutorPath(account.executable);
        engine.setFileFolderSetForOperation(account.items);
        return engine;
    }

    void end(int status, const QString &message)
    {
        if (mEnded)
            return;
        mEnded = true;
        SVBackupProgressLogger::progressLogger().flushAll();
        // The engine may still be inside its own callback: it returns first.
        QTimer::singleShot(0, this, [this, status, message] { emit ended(status, message); });
    }

    std::unique_ptr<Engine> mEngine;
    bool mEnded = false;

private:
    void operationDidFailWithOverQuota(const QString &message) override
    {
        end(KavrinScheduleItem::Canceled, QStringLiteral("over quota: ") + message);
    }

    void operationDidFailWithError(const QString &message, Engine *) override
    {
        end(KavrinScheduleItem::Canceled,
            QStringLiteral("failed: ") + (message.isEmpty() ? QStringLiteral("some files could not be backed up") : message));
    }

    void operationDidCancel(Engine *) override
    {
        end(KavrinScheduleItem::Canceled, QStringLiteral("canceled"));
    }

    void operationDidFinishSuccessfully(Engine *) override
    {
        end(KavrinScheduleItem::Completed, QStringLiteral("completed"));
    }
};
