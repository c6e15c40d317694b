#include "SchedulingDaemon.h"

#include "engine/ODXBackupManager.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinScheduleDates.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QDir>
#include <QFileInfo>

using Files = KavrinSchedulerDaemonFiles;

SchedulingDaemon::SchedulingDaemon(QObject *parent) : QObject(parent)
{
    connect(&mPoll, &QTimer::timeout, this, &SchedulingDaemon::pass);
}

SchedulingDaemon::~SchedulingDaemon() = default;

void SchedulingDaemon::start(bool once)
{
    mOnce = once;
    if (!once) {
        mPoll.setInterval(KVTiming::milliseconds("SchedulingDaemonPoll", 2.0));
        mPoll.start();
    }
    QTimer::singleShot(0, this, &SchedulingDaemon::pass);
}

void SchedulingDaemon::trace(const QString &line)
{
    SVLogger::logDaemonTrace(line);
}

QDateTime SchedulingDaemon::nextStartAfterRun(const KavrinScheduleItem &job, const QDateTime &now)
{
    QList<int> days = job.selectedDaysForSchedule;
    if (job.frequency == KavrinScheduleItem::Weekdays || days.isEmpty())
        days = {1, 2, 3, 4, 5};
    QDateTime t = job.scheduleTime.isValid() ? job.scheduleTime : now;
    for (int i = 0; i < 800 && t <= now; ++i) {
        switch (job.frequency) {
        case KavrinScheduleItem::Hourly: t = t.addSecs(3600); break;
        case KavrinScheduleItem::Monthly: t = t.addMonths(1); break;
        case KavrinScheduleItem::Weekdays:
        case KavrinScheduleItem::ChosenWeekdays:
            do {
                t = t.addDays(1);
            } while (!days.contains(KavrinScheduleDates::weekday(t)));
            break;
        default: t = t.addDays(1); break;
        }
    }
    return t;
}

void SchedulingDaemon::pass()
{
    const std::optional<QString> word = Files::readSchedulerState();
    const bool stopWord = word && (*word == Files::stopRunningJob() || *word == Files::cutOffReached());
    if (mEngine) {
        if (stopWord && !mCanceled) {
            trace(QStringLiteral("Stopping the scheduled backup of %1 (command %2)").arg(mRunning.kavrinUserName, *word));
            mCanceled = true;
            mEngine->setCancel(true);
            Files::writeSchedulerState(Files::idle());
        }
        return;
    }
    if (word && *word != Files::idle())
        Files::writeSchedulerState(Files::idle()); // taken: the archive says what is due

    std::optional<KavrinScheduleItem> due;
    {
        const QString path = KavrinScheduleArchive::path();
        KVFileLock lock(path);
        QList<KavrinScheduleItem> items;
        QString why;
        if (KavrinScheduleArchive::read(path, &items, &why) == KavrinScheduleArchive::ReadResult::Corrupt) {
            trace(QStringLiteral("The schedule archive cannot be read: %1").arg(why));
        } else {
            const QDateTime now = clock();
            const bool enabled = Files::schedulesEnabled();
            for (KavrinScheduleItem &item : items) {
                if (item.status == KavrinScheduleItem::InProgress || !item.scheduleTime.isValid()
                    || item.scheduleTime > now)
                    continue;
                const bool immediate = item.frequency == KavrinScheduleItem::Immediate;
                if (immediate ? item.status != KavrinScheduleItem::StatusNone : !enabled)
                    continue;
                item.status = KavrinScheduleItem::InProgress;
                if (KavrinScheduleArchive::write(path, items, &why))
                    due = item;
                else
                    trace(QStringLiteral("The schedule archive cannot be written: %1").arg(why));
                break;
            }
        }
    }
    if (!due) {
        if (mOnce)
            emit finished();
        return;
    }
    mRunning = *due;
    mCanceled = false;
    Files::setRunningUser(QStringLiteral("Schedule"), mRunning.kavrinUserName);
    trace(QStringLiteral("Starting the %1 backup of %2").arg(mRunning.frequencyString().trimmed(), mRunning.kavrinUserName));
    if (!startJob(mRunning))
        return; // startJob has ended the job
}

bool SchedulingDaemon::startJob(const KavrinScheduleItem &job)
{
    const QString user = job.kavrinUserName;
    if (!KVSupportFileManager::isSinglePathComponent(user)
        || !KVSupportFileManager::isSinglePathComponent(job.destination)) {
        endJob(KavrinScheduleItem::Canceled, QStringLiteral("the job's user or destination is not a plain name"));
        return false;
    }
    const QString driveFile = KVSupportFileManager::standardizedPath(
        SVLocalizedString(QStringLiteral("DestinationDrivePath")).replace(QStringLiteral("%@"), user));
    const QString drive = Files::readWord(driveFile).value_or(QString());
    const QString drivePath = KVVolumes::pathForDrive(drive);
    if (drivePath.isEmpty() || !QFileInfo(drivePath).isDir()) {
        endJob(KavrinScheduleItem::Canceled, QStringLiteral("the destination drive \"%1\" is not attached").arg(drive));
        return false;
    }
    QVariantList set;
    for (const QVariant &entry : KVPlist::read(job.processReferenceFile).toList())
        if (!entry.toString().isEmpty())
            set << entry.toString();
    if (set.isEmpty()) {
        endJob(KavrinScheduleItem::Canceled, QStringLiteral("the backup set %1 is empty or unreadable").arg(job.processReferenceFile));
        return false;
    }

    KVSupportFileManager::kvFileManager()->setKavrinUserName(user);
    QDir().mkpath(QFileInfo(SVLocalizedString(QStringLiteral("ScheduledBackupLog"))).path());
    const QString word = KavrinSchedulerController::isKavrinApplication() ? QStringLiteral("KavrinWanderly")
                                                                          : QStringLiteral("SolvaneWanderly");
    mEngine = std::make_unique<ODXBackupManager>();
    ODXBackupManager &engine = *mEngine;
    engine.setDelegate(this);
    engine.setRelativeOperation(true);
    engine.setApplicationSupportFolder(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32));
    engine.setBackupSourceFolder(QStringLiteral("/"));
    engine.setDestinationPath(drivePath + '/' + word + '/' + user + '/' + job.destination);
    engine.setForOB(true);
    engine.setRestore(false);
    engine.deleteTempFilePaths();
    engine.createTempFilePaths();
    engine.setCancel(false);
    engine.userInfo().setUserName(user);
    engine.userInfo().setODXServerIP(job.serverName.isEmpty() ? QStringLiteral("127.0.0.1") : job.serverName);
    engine.userInfo().setPort(QStringLiteral("--port=443"));
    engine.userInfo().setMEncodedPassword(job.password);
    engine.setExecutorPath(SVLocalizedString(QStringLiteral("ExecuterPathODX")));
    engine.setFileFolderSetForOperation(set);
    engine.startBackup();
    return true;
}

void SchedulingDaemon::endJob(int status, const QString &why)
{
    const QDateTime now = clock();
    {
        const QString path = KavrinScheduleArchive::path();
        KVFileLock lock(path);
        QList<KavrinScheduleItem> items;
        QString error;
        if (KavrinScheduleArchive::read(path, &items, &error) == KavrinScheduleArchive::ReadResult::Corrupt) {
            trace(QStringLiteral("The schedule archive cannot be read: %1").arg(error));
        } else {
            auto it = std::find(items.begin(), items.end(), mRunning);
            if (it == items.end())
                it = std::find_if(items.begin(), items.end(), [&](const KavrinScheduleItem &i) {
                    return i.status == KavrinScheduleItem::InProgress && i.username == mRunning.username
                           && i.kavrinUserName == mRunning.kavrinUserName && i.frequency == mRunning.frequency;
                });
            if (it != items.end()) {
                it->status = status;
                if (it->frequency != KavrinScheduleItem::Immediate)
                    it->scheduleTime = nextStartAfterRun(*it, now);
                if (!KavrinScheduleArchive::write(path, items, &error))
                    trace(QStringLiteral("The schedule archive cannot be written: %1").arg(error));
            }
        }
    }
    Files::setRunningUser(QStringLiteral("Schedule"), QString());
    if (status != KavrinScheduleItem::Completed && KVSupportFileManager::isSinglePathComponent(mRunning.kavrinUserName)) {
        const QString failPath = KVSupportFileManager::standardizedPath(
            SVLocalizedString(QStringLiteral("BackupFailCountFilePath")).replace(QStringLiteral("%@"), mRunning.kavrinUserName));
        QDir().mkpath(QFileInfo(failPath).path());
        KVPlist::write(failPath, QVariantMap{{QStringLiteral("ViewScheduleDetails"), true}});
    }
    trace(QStringLiteral("The backup of %1 ended: %2").arg(mRunning.kavrinUserName, why));
    if (mEngine) {
        mEngine->removeTempFilePaths();
        SVBackupProgressLogger::progressLogger().flushAll();
        // The engine may still be inside its own callback: let it return first.
        ODXBackupManager *engine = mEngine.release();
        QTimer::singleShot(0, this, [engine] { delete engine; });
    }
    if (mOnce)
        QTimer::singleShot(0, this, [this] { emit finished(); });
}

void SchedulingDaemon::operationDidFailWithOverQuota(const QString &message)
{
    endJob(KavrinScheduleItem::Canceled, QStringLiteral("over quota: ") + message);
}

void SchedulingDaemon::operationDidFailWithError(const QString &message, ODXBackupManager *)
{
    endJob(KavrinScheduleItem::Canceled, QStringLiteral("failed: ") + (message.isEmpty() ? QStringLiteral("some files could not be backed up") : message));
}

void SchedulingDaemon::operationDidCancel(ODXBackupManager *)
{
    endJob(KavrinScheduleItem::Canceled, QStringLiteral("canceled"));
}

void SchedulingDaemon::operationDidFinishSuccessfully(ODXBackupManager *)
{
    endJob(KavrinScheduleItem::Completed, QStringLiteral("completed"));
}
