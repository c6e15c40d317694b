#pragma once

#include "ScheduledRun.h"

#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "monitor/scheduler/KavrinScheduleItem.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"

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
        engine.setOperationLabel(KavrinSchedulerDaemonFiles::scheduledRunLabel());
        engine.deleteTempFilePaths();
        engine.createTempFilePaths();
        engine.setCancel(false);
        engine.userInfo().setUserName(account.userName);
        engine.userInfo().setODXServerIP(account.server);
        engine.setExecutorPath(account.executable);
        engine.setFileFolderSetForOperation(account.items);
        mSessionLogPath = account.sessionLogPath;
        return engine;
    }

    // A line of the run's session log.
    void logSession(const QString &line)
    {
        if (!mSessionLogPath.isEmpty())
            SVLogger::writeSessionLog(line, mSessionLogPath);
    }

    void end(int status, const QString &message)
    {
        if (mEnded)
            return;
        mEnded = true;
        // The counts and the outcome the daemon adds are the run's summary,
        // put before its per-file lines when the run has ended.
        if (!mSessionLogPath.isEmpty())
            SVBackupProgressLogger::progressLogger().beginSessionSummary(mSessionLogPath);
        logSession(QStringLiteral("Number of files considered for backup :%1").arg(mConsidered));
        logSession(QStringLiteral("Number of files found to be in sync :%1").arg(mInSync));
        logSession(QStringLiteral("Number of files backed up now :%1").arg(mBackedUp));
        SVBackupProgressLogger::progressLogger().flushAll();
        // The engine may still be inside its own callback: it returns first.
        QTimer::singleShot(0, this, [this, status, message] { emit ended(status, message); });
    }

    std::unique_ptr<Engine> mEngine;
    bool mEnded = false;
    QString mSessionLogPath;
    int mConsidered = 0;
    int mInSync = 0;
    int mBackedUp = 0;

private:
    // Each file the engine is done with goes into the session log, as the
    // main application's backups write theirs.
    void operationDidReceiveData(QVariantMap progress, Engine *) override
    {
        if (progress.contains(QStringLiteral("filename")))
            mConsidered = qMax(mConsidered, progress.value(QStringLiteral("totalFileCount")).toInt());
        const QString fileName = progress.value(QStringLiteral("filename")).toString();
        if (progress.value(QStringLiteral("fileTransferedStatus")).toString() != QLatin1String("Done") || fileName.isEmpty())
            return;
        const QString mode = progress.value(QStringLiteral("tansferMode")).toString();
        if (mode == QLatin1String("[Sync File]"))
            ++mInSync;
        else
            ++mBackedUp;
        logSession(QStringLiteral(" %1 File: %2 File size: %3")
                       .arg(mode, fileName, progress.value(QStringLiteral("filesize")).toString()));
    }

    void operationDidReceiveErrors(const QString &message, const QString &file, Engine *) override
    {
        logSession(file.isEmpty() || message.contains(file) ? message : QStringLiteral("%1 (%2)").arg(message, file));
    }

    // The files that did not fit are in the session log already; the end
    // tells the user what the main application's alert tells.
    void operationDidFailWithOverQuota(const QString &) override
    {
        end(KavrinScheduleItem::Canceled,
            QStringLiteral("over quota: ")
                + SVLocalizedString(QStringLiteral(
                    "You have utilized the allocated storage space. For further backups, upgrade your account.")));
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
