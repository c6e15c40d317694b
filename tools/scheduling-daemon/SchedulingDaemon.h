#pragma once

#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class ODXBackupManager;

// Runs the jobs of the schedule archive, one at a time. Each pass reads the
// command file and the archive: a stop or cut-off word cancels the running
// job, and a job whose start time has come (an immediate job always, a
// recurring one while scheduled jobs are enabled) is marked in progress and
// backed up through the engine. Afterwards its status becomes completed or
// canceled, a recurring job moves on to its next start, and the command file
// goes back to idle.
class SchedulingDaemon : public QObject, public ODXBackupRestoreHandlerProtocol
{
    Q_OBJECT
public:
    explicit SchedulingDaemon(QObject *parent = nullptr);
    ~SchedulingDaemon() override;

    // Passes every poll period until stopped; with once, a single pass that
    // ends (finished() emitted) when the job it started is over.
    void start(bool once);
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // The next start of a recurring job after a run at `now`.
    static QDateTime nextStartAfterRun(const KavrinScheduleItem &job, const QDateTime &now);

signals:
    void finished();

private:
    void pass();
    bool startJob(const KavrinScheduleItem &job);
    void endJob(int status, const QString &why);
    void trace(const QString &line);

    void operationDidFailWithOverQuota(const QString &message) override;
    void operationDidFailWithError(const QString &message, ODXBackupManager *) override;
    void operationDidCancel(ODXBackupManager *) override;
    void operationDidFinishSuccessfully(ODXBackupManager *) override;

    QTimer mPoll;
    bool mOnce = false;
    std::unique_ptr<ODXBackupManager> mEngine;
    KavrinScheduleItem mRunning; // as archived while it runs
    bool mCanceled = false;
};
