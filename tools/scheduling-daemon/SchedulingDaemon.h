#pragma once

#include "ScheduledRun.h"
#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

class QSocketNotifier;

// Runs the jobs of the schedule archive, one at a time, for the user it runs
// as. One daemon per user: the first one holds the instance lock, a second
// one is refused.
//
// Each pass reads the command file and the archive. A job whose start time
// has come (an immediate job always, a recurring one while scheduled jobs
// are enabled) is marked in progress and backed up through the engine of its
// account's kind; afterwards its status becomes completed or canceled and a
// recurring job moves on to its next start. While a job runs the pass
// watches it: a stop or cut-off word, the account's cut-off time and the
// monitor's pause files. No job starts while the main application backs up
// interactively. A job left in progress by a daemon that ended without
// finishing it is marked canceled, and reported, when the next daemon starts.
class SchedulingDaemon : public QObject
{
    Q_OBJECT
public:
    explicit SchedulingDaemon(QObject *parent = nullptr);
    ~SchedulingDaemon() override;

    // Takes the user's instance lock. False, with *message naming the
    // process that holds it (or why the lock cannot be taken), when this
    // daemon must not run.
    bool acquireInstance(QString *message);

    // Recovers jobs left in progress, then passes every poll period; with
    // once, one pass that ends (finished() emitted) with the job it started.
    void start(bool once);
    // Stops the running job (it is marked canceled), then finished().
    void shutDown();
    // SIGTERM and SIGINT end the daemon through shutDown().
    void handleTerminationSignals();

    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // The next start of a recurring job after a run at `now`; a weekday job
    // without any day from 0 to 6 runs on Monday to Friday.
    static QDateTime nextStartAfterRun(const KavrinScheduleItem &job, const QDateTime &now);
    // The moment the account's cut-off stops a job that started at `start`:
    // the next time of day of its "CutoffTimeKey" after the start, when its
    // "EnableCutoffTimeKey" is on in the scheduler preference plist.
    static std::optional<QDateTime> cutOffAfter(const QString &kavrinUserName, const QDateTime &start);

signals:
    void finished();

private:
    void pass();
    void recoverInterruptedJobs();
    void watchRunningJob(const std::optional<QString> &word);
    void startJob(const KavrinScheduleItem &job);
    bool prepareAccount(const KavrinScheduleItem &job, bool isOdx, ScheduledRun::Account *account, QString *why);
    void endJob(int status, const QString &why);
    void stopRunningJob(const QString &reason);
    // The user whose interactive backup the main application runs; "" when
    // none does (an entry the main application left behind is cleared).
    QString interactiveUser();
    bool isOdxAccount(const KavrinScheduleItem &job) const;
    void trace(const QString &line);
    void report(const QString &line); // trace and scheduled-backup log
    void traceArchiveError(const QString &why);

    QTimer mPoll;
    bool mOnce = false;
    bool mShuttingDown = false;
    int mInstanceFd = -1;
    QString mInstancePath;
    QPointer<ScheduledRun> mRun;
    KavrinScheduleItem mRunning; // as archived while it runs
    bool mRunningIsOdx = true;
    QDateTime mRunStart;
    QString mSessionLogPath; // the running job's session log
    QDateTime mStartedAt; // of this daemon
    std::optional<QDateTime> mCutOff;
    QString mStopReason;
    bool mPaused = false;
    QString mLastArchiveError;
    QString mWaitingFor; // the interactive user a due job waits for
    QSocketNotifier *mSignalNotifier = nullptr;
};
