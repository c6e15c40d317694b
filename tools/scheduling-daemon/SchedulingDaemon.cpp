/*
 * Drives backups from the Qt event loop: a timer calls pass(), which either watches the job in
 * mRun or looks in the archive for a due one. The due job is claimed in the status plist, then
 * written as in progress under the archive's file lock, and handed to startJob() after that lock
 * is released. Whether a job fails in preparation or its engine reports an end, endJob() clears
 * the claim, updates the archive and queues the next pass. A stop only records a reason and
 * cancels the engine; the bookkeeping still waits for endJob(). acquireInstance() belongs before
 * start(), since pass() uses the lock file's path to notice that the user's files are gone.
 */
#include "SchedulingDaemon.h"

#include "OdxScheduledRun.h"
#include "RsyncScheduledRun.h"

#include "foundation/KVSecretStore.h"
#include "foundation/KVBackupStatus.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinScheduleDates.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVDesktopNotification.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "platform/KVRunFolder.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimeZone>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using Files = KavrinSchedulerDaemonFiles;

namespace {

// Read end first, write end second; both stay -1 until handleTerminationSignals() creates the
// pipe. It is global because a signal handler receives no object to work on.
int gSignalPipe[2] = {-1, -1};

// Runs in signal context, where few functions may be called. write() is one of them, so tracing
// and stopping are left to the notifier in the event loop.
void onTerminationSignal(int)
{
    const char byte = 1;
    // The result may be ignored: the write end does not block, and if the pipe is full, the bytes
    // already in it wake the event loop just as well.
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// Fills the user's name into a path pattern from the configuration table. The name becomes part of
// a path, so callers first check it with isSinglePathComponent().
QString userFile(const char *key, const QString &user)
{
    return KVSupportFileManager::standardizedPath(SVLocalizedString(QLatin1String(key)).replace(QStringLiteral("%@"), user));
}

// Keeps the days from 0 to 6 in their order, duplicates included: {-1, 2, 7} becomes {2}. The
// result can be empty, which nextStartAfterRun() handles.
QList<int> validDays(const QList<int> &days)
{
    QList<int> out;
    for (int d : days)
        if (d >= 0 && d <= 6)
            out << d;
    return out;
}

// An immediate job runs once and keeps its final status; a job of another frequency gets a new
// start time after a run.
bool isRecurring(const KavrinScheduleItem &item)
{
    return item.frequency != KavrinScheduleItem::Immediate;
}

} // namespace

SchedulingDaemon::SchedulingDaemon(QObject *parent) : QObject(parent)
{
    connect(&mPoll, &QTimer::timeout, this, &SchedulingDaemon::pass);
}

SchedulingDaemon::~SchedulingDaemon()
{
    // Ends the engine object while the members of this class still exist, instead of leaving it to
    // the base class destructor. Deleting null does nothing.
    delete mRun.data();
    // Closing the descriptor releases the flock, so another daemon can start. The lock file itself
    // stays on disk.
    if (mInstanceFd >= 0)
        ::close(mInstanceFd);
}

// The kernel lock decides, not the presence of the file: a daemon that crashed loses its lock with
// its process, so a file left behind does not keep the next one out. The members are set on
// success alone.
bool SchedulingDaemon::acquireInstance(QString *message)
{
    const QString path = SVLocalizedString(QStringLiteral("SchedulingDaemonLockFile"));
    if (!path.startsWith(QLatin1Char('/'))) {
        *message = QStringLiteral("The scheduling daemon cannot start: its configuration names no lock file.");
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // A folder created here is opened to its owner only; one that exists keeps its permissions.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the lock
    // after the daemon has ended. O_NOFOLLOW refuses a symbolic link as the lock file. There is no
    // O_TRUNC, because a refused daemon still has to read the holder's process id.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *message = QStringLiteral("The scheduling daemon cannot start: %1 cannot be opened (%2).")
                       .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Does not wait for the lock. main() recognizes this refusal by the words "already running" in
    // the message and returns 3 instead of 1, so the wording and that test must change together.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char buffer[32] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        const QString holder = n > 0 ? QString::fromLatin1(buffer, int(n)).trimmed() : QStringLiteral("unknown");
        ::close(fd);
        *message = QStringLiteral("The scheduling daemon is already running for this user (process %1); this one ends.")
                       .arg(holder);
        return false;
    }
    // Written only once the lock is held, so a refused daemon cannot overwrite the holder's id. A
    // failure is just traced: the lock counts, the id only informs.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        trace(QStringLiteral("The process id could not be written into %1").arg(path));
    mInstanceFd = fd;
    mInstancePath = path;
    return true;
}

void SchedulingDaemon::handleTerminationSignals()
{
    // A second call changes nothing. When no pipe can be made, the handlers are not installed
    // either, and the signals keep their previous action.
    if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    mSignalNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
    connect(mSignalNotifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        // Empties the pipe, since the notifier would fire again while a byte remains. Several
        // signals thus become one request, and the non-blocking read end lets the loop finish.
        while (::read(gSignalPipe[0], &byte, 1) > 0) {
        }
        trace(QStringLiteral("The scheduling daemon was asked to end"));
        shutDown();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Lets many system calls that a signal interrupts resume instead of failing with EINTR. The
    // handlers are installed last, when the pipe and its notifier are ready.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void SchedulingDaemon::start(bool once)
{
    mOnce = once;
    // The reference for missed starts: pass() compares a recurring job's start time with this
    // moment.
    mStartedAt = clock();
    for (const char *log : {"DaemonTraceFilePath", "ScheduledBackupLog"})
        QDir().mkpath(QFileInfo(SVLocalizedString(QLatin1String(log))).path());
    trace(QStringLiteral("The scheduling daemon started (process %1)").arg(::getpid()));
    // Must come before the first pass, because pass() skips jobs marked in progress and would
    // never start such a job again.
    recoverInterruptedJobs();
    if (!once) {
        mPoll.setInterval(KVTiming::milliseconds("SchedulingDaemonPoll", 2.0));
        mPoll.start();
    }
    // Queued, so the first pass runs inside the event loop. With once the timer stays off and this
    // is the pass that picks the job.
    QTimer::singleShot(0, this, &SchedulingDaemon::pass);
}

void SchedulingDaemon::shutDown()
{
    // Later calls are ignored, so a repeated signal neither cancels twice nor emits finished()
    // twice from here.
    if (mShuttingDown)
        return;
    // Set before the job is stopped, because endJob() reads it to choose between finished() and
    // another pass. With a job running, finished() therefore comes from endJob(), after the
    // archive is updated.
    mShuttingDown = true;
    mPoll.stop();
    if (mRun)
        stopRunningJob(QStringLiteral("the scheduling daemon was stopped"));
    else
        QTimer::singleShot(0, this, [this] { emit finished(); });
}

void SchedulingDaemon::trace(const QString &line)
{
    SVLogger::logDaemonTrace(line);
}

void SchedulingDaemon::report(const QString &line)
{
    trace(line);
    SVLogger::logDaemonSession(line);
}

void SchedulingDaemon::traceArchiveError(const QString &why)
{
    // Once per distinct fault, not at every pass.
    if (why == mLastArchiveError)
        return;
    // pass() clears this after a successful read, so the same fault is traced again if it returns
    // later.
    mLastArchiveError = why;
    trace(QStringLiteral("The schedule archive cannot be read and is left as it is: %1").arg(why));
}

QDateTime SchedulingDaemon::nextStartAfterRun(const KavrinScheduleItem &job, const QDateTime &now)
{
    // A job without a valid time counts from now. A start still in the future is returned
    // unchanged.
    const QDateTime t = job.scheduleTime.isValid() ? job.scheduleTime : now;
    if (t > now)
        return t;
    const QTimeZone zone = t.timeZone();
    const QTime time = t.time();
    switch (job.frequency) {
    case KavrinScheduleItem::Hourly:
        // Whole hours are added to the old start, which keeps its minute. Start 10:15, now 12:40:
        // 8700 s / 3600 gives 2, plus 1 is 3 hours, so 13:15. At exactly 12:15 the result is also
        // 13:15, never now itself.
        return t.addSecs((t.secsTo(now) / 3600 + 1) * 3600);
    case KavrinScheduleItem::Monthly: {
        // Months are added to the original start rather than step by step, so passing over a short
        // month does not pull the day back. Start 15 January, now 20 March: months is 2, 15 March
        // has passed, and i = 3 gives 15 April. At least one month is added, as the start itself
        // is not after now.
        const int months = (now.date().year() - t.date().year()) * 12 + now.date().month() - t.date().month();
        for (int i = qMax(1, months); i <= months + 2; ++i)
            if (t.addMonths(i) > now)
                return t.addMonths(i);
        return t.addMonths(months + 2);
    }
    case KavrinScheduleItem::Weekdays:
    case KavrinScheduleItem::ChosenWeekdays: {
        // Chosen days apply to ChosenWeekdays alone. If none of them is valid, the job falls back
        // to days 1 to 5, so the search below always has a day to find.
        QList<int> days = job.frequency == KavrinScheduleItem::Weekdays ? QList<int>() : validDays(job.selectedDaysForSchedule);
        if (days.isEmpty())
            days = {1, 2, 3, 4, 5};
        // Tries today at the job's time, then tomorrow if that has passed, then moves on to an
        // allowed day. A Monday to Friday job at 18:00, seen on Friday at 18:05, goes to Saturday
        // and then two days on to Monday 18:00. Adding days rather than seconds keeps the time of
        // day when the clocks change.
        QDateTime c = KavrinScheduleDates::dayAt(now.date(), time.hour(), time.minute(), time.second(), zone);
        if (c <= now)
            c = c.addDays(1);
        for (int i = 0; i < 7 && !days.contains(KavrinScheduleDates::weekday(c)); ++i)
            c = c.addDays(1);
        return c;
    }
    // Other frequencies repeat daily: today if the time is still ahead, otherwise tomorrow.
    default: {
        QDateTime c = KavrinScheduleDates::dayAt(now.date(), time.hour(), time.minute(), time.second(), zone);
        return c <= now ? c.addDays(1) : c;
    }
    }
}

std::optional<QDateTime> SchedulingDaemon::cutOffAfter(const QString &kavrinUserName, const QDateTime &start)
{
    const QVariantMap prefs = KVPlist::read(KavrinSchedulerController::pathForApplicationFile(13)).toMap();
    // A missing file or user entry reads as an empty map, which means no cut-off.
    const QVariantMap entry = prefs.value(kavrinUserName).toMap();
    if (!entry.value(QStringLiteral("EnableCutoffTimeKey")).toBool())
        return std::nullopt;
    const QDateTime cut = entry.value(QStringLiteral("CutoffTimeKey")).toDateTime();
    if (!cut.isValid())
        return std::nullopt;
    // Only the time of day of the stored value counts, taken in the zone of the start. A job
    // started at 22:00 with a cut-off of 06:00 stops at 06:00 the next day; a cut-off equal to the
    // start also moves a day on.
    const QTime time = cut.toTimeZone(start.timeZone()).time();
    QDateTime c = KavrinScheduleDates::dayAt(start.date(), time.hour(), time.minute(), time.second(), start.timeZone());
    return c <= start ? c.addDays(1) : c;
}

bool SchedulingDaemon::isOdxAccount(const KavrinScheduleItem &job) const
{
    // The main application marks an account of the storage service at its
    // login; any other account is an rsync account.
    return KVSupportFileManager::isSinglePathComponent(job.kavrinUserName)
           && QFileInfo::exists(userFile("OdxUserDetails", job.kavrinUserName));
}

QString SchedulingDaemon::interactiveUser()
{
    const QString user = Files::runningUser(QStringLiteral("Interactive"));
    if (user.isEmpty())
        return QString();
    const QString program = SVLocalizedString(QStringLiteral("ApplicationExecPath"));
    // The entry is believed unless the program is known not to run under this user id. If the
    // configuration gives no absolute program path, nothing can be checked and the entry stands.
    if (program.startsWith(QLatin1Char('/')) && !KVProcesses::isRunning(program, ::getuid())) {
        trace(QStringLiteral("The interactive backup of %1 is over: the main application no longer runs").arg(user));
        Files::setRunningUser(QStringLiteral("Interactive"), QString());
        return QString();
    }
    return user;
}

void SchedulingDaemon::recoverInterruptedJobs()
{
    // Filled under the archive lock and used after its release, so reports and the users' files do
    // not hold up other users of the archive.
    QList<KavrinScheduleItem> recovered;
    {
        const QString path = KavrinScheduleArchive::path();
        KVFileLock lock(path);
        QList<KavrinScheduleItem> items;
        QString why;
        if (KavrinScheduleArchive::read(path, &items, &why) == KavrinScheduleArchive::ReadResult::Corrupt) {
            traceArchiveError(why);
            return;
        }
        const QDateTime now = clock();
        for (KavrinScheduleItem &item : items) {
            if (item.status != KavrinScheduleItem::InProgress)
                continue;
            // A recurring job also gets its next start and will run again. An immediate one stays
            // canceled, since pass() starts it from StatusNone only.
            item.status = KavrinScheduleItem::Canceled;
            if (isRecurring(item))
                item.scheduleTime = nextStartAfterRun(item, now);
            recovered << item;
        }
        // After a failed write the archive still says in progress. Nothing is reported, and the
        // next daemon start finds the same jobs again.
        if (!recovered.isEmpty() && !KavrinScheduleArchive::write(path, items, &why)) {
            trace(QStringLiteral("The schedule archive cannot be written: %1").arg(why));
            return;
        }
    }
    for (const KavrinScheduleItem &item : recovered) {
        report(QStringLiteral("The %1 backup of %2 was interrupted: the scheduling daemon ended while it ran. "
                              "It is marked canceled.")
                   .arg(item.frequencyString().trimmed(), item.kavrinUserName));
        if (!KVSupportFileManager::isSinglePathComponent(item.kavrinUserName))
            continue;
        const QString failPath = userFile("BackupFailCountFilePath", item.kavrinUserName);
        QDir().mkpath(QFileInfo(failPath).path());
        // The same mark that endJob() leaves for a job that did not complete.
        KVPlist::write(failPath, QVariantMap{{QStringLiteral("ViewScheduleDetails"), true}});
        // Transfers the ended daemon left behind read the cancel file in the
        // folder of its run, which no live run owns any more.
        for (const QString &folder :
             KVRunFolder::leftOverFolders(Files::backupOperationFolder(item.kavrinUserName), Files::scheduledRunLabel())) {
            // Only a cancel file that is already there is overwritten; none is created.
            const QString cancel = folder + QStringLiteral("/intCancel");
            if (QFileInfo::exists(cancel))
                Files::writeWord(cancel, QStringLiteral("3"));
        }
    }
    // The entry is checked even if no job was recovered: pass() claims it before it writes the
    // archive, so a daemon that ended between the two leaves a name here but no job in progress.
    if (!recovered.isEmpty() || !Files::runningUser(QStringLiteral("Schedule")).isEmpty())
        Files::setRunningUser(QStringLiteral("Schedule"), QString());
}

void SchedulingDaemon::pass()
{
    if (mShuttingDown)
        return;
    // The user's files went (the product was removed, or a test's home):
    // nothing is left to run.
    if (!mInstancePath.isEmpty() && !QFileInfo::exists(mInstancePath)) {
        trace(QStringLiteral("The scheduling daemon ends: %1 is gone").arg(mInstancePath));
        shutDown();
        return;
    }
    // Read once, before the branch, so that a running job and an idle daemon act on the same word.
    const std::optional<QString> word = Files::readSchedulerState();
    if (mRun) {
        watchRunningJob(word);
        return;
    }
    // A stop word that arrives while nothing runs is dropped here; left in place, it would stop
    // the next job at its first watching pass.
    if (word && *word != Files::idle())
        Files::writeSchedulerState(Files::idle()); // taken: the archive says what is due

    interactiveUser(); // an entry the main application left behind goes
    bool waiting = false;
    // A copy, because the job is started after the list and the lock are gone.
    std::optional<KavrinScheduleItem> due;
    {
        const QString path = KavrinScheduleArchive::path();
        KVFileLock lock(path);
        QList<KavrinScheduleItem> items;
        QString why;
        if (KavrinScheduleArchive::read(path, &items, &why) == KavrinScheduleArchive::ReadResult::Corrupt) {
            traceArchiveError(why);
        } else {
            mLastArchiveError.clear();
            const QDateTime now = clock();
            const bool enabled = Files::schedulesEnabled();
            const bool missedByDefault = KVPlist::read(KavrinSchedulerController::pathForApplicationFile(13))
                                             .toMap()
                                             .value(QStringLiteral("StartMissedScheduleBackupKey"))
                                             .toBool();
            bool changed = false;
            // The first due job in archive order is taken and the loop ends. Jobs that are missed
            // on the way are moved on without ending it.
            for (KavrinScheduleItem &item : items) {
                if (item.status == KavrinScheduleItem::InProgress || !item.scheduleTime.isValid()
                    || item.scheduleTime > now)
                    continue;
                if (!isRecurring(item)) {
                    // Any other status means it already ran or was canceled. Immediate jobs do not
                    // depend on the switch that enables scheduled ones.
                    if (item.status != KavrinScheduleItem::StatusNone)
                        continue;
                } else {
                    if (!enabled)
                        continue;
                    // A start that passed while no daemon ran is missed: it
                    // runs late only when the job or the account asks so.
                    const int grace = KVTiming::milliseconds("SchedulingDaemonMissedGrace", 60.0) / 1000;
                    // With a grace of 60 seconds and a daemon started at 09:00:00, a start at
                    // 08:59:30 still runs, while one at 08:58:30 is missed. A job that came due
                    // later, for instance behind a long backup, is never counted as missed.
                    if (item.scheduleTime < mStartedAt.addSecs(-grace) && !item.shouldStartMissedScheduleBackup && !missedByDefault) {
                        item.scheduleTime = nextStartAfterRun(item, now);
                        changed = true;
                        trace(QStringLiteral("The %1 backup of %2 was missed; it next starts %3")
                                  .arg(item.frequencyString().trimmed(), item.kavrinUserName,
                                       item.scheduleTimeString()));
                        continue;
                    }
                }
                // Named as the running one before the archive says so, in
                // the same look at the status plist that finds no backup of
                // the main application: one that begins meanwhile sees this.
                const QString holder = KVBackupStatus::claim(KVBackupStatus::scheduleKey(), item.kavrinUserName,
                                                             KVBackupStatus::interactiveKey(),
                                                             [](const QString &) { return true; });
                if (!holder.isEmpty()) {
                    // Traced once for each new holder rather than at every poll. The job keeps its
                    // status and start time, so a later pass tries it again.
                    if (mWaitingFor != holder)
                        trace(QStringLiteral("The %1 backup of %2 waits: the main application is backing up %3")
                                  .arg(item.frequencyString().trimmed(), item.kavrinUserName, holder));
                    mWaitingFor = holder;
                    waiting = true;
                    break;
                }
                item.status = KavrinScheduleItem::InProgress;
                changed = true;
                due = item;
                break;
            }
            // Also saves the new times of missed jobs when no job starts. If the write fails, the
            // claim is given back and the job dropped; the archive still shows it as due, so the
            // next pass retries.
            if (changed && !KavrinScheduleArchive::write(path, items, &why)) {
                trace(QStringLiteral("The schedule archive cannot be written: %1").arg(why));
                if (due)
                    Files::setRunningUser(QStringLiteral("Schedule"), QString());
                due.reset();
            }
        }
    }
    if (!waiting)
        mWaitingFor.clear();
    // With once, a job that has to wait ends the daemon just as an empty archive does.
    if (!due) {
        if (mOnce)
            emit finished();
        return;
    }
    // Called after the lock's block, since a job that cannot be prepared goes straight to
    // endJob(), which takes the same lock.
    startJob(*due);
}

void SchedulingDaemon::watchRunningJob(const std::optional<QString> &word)
{
    if (word && (*word == Files::stopRunningJob() || *word == Files::cutOffReached())) {
        // The word is taken before the stop, so it is not met again by a later pass or the next
        // job.
        Files::writeSchedulerState(Files::idle());
        stopRunningJob(*word == Files::stopRunningJob() ? QStringLiteral("stopped by the user")
                                                        : QStringLiteral("the account's cut-off time was reached"));
        return;
    }
    if (mCutOff && clock() >= *mCutOff) {
        const QDateTime cut = *mCutOff;
        mCutOff.reset();
        stopRunningJob(QStringLiteral("the cut-off time %1 was reached").arg(cut.toString(QStringLiteral("hh:mm:ss"))));
        return;
    }
    // The monitor pauses a scheduled job through the account's throttle and
    // pause files; the engine holds its transfer through its own.
    const QString throttle = Files::throttleFilePath(mRunning.kavrinUserName, mRunningIsOdx);
    // Without a throttle file there is no folder to look for pause.txt in.
    if (throttle.isEmpty() || !mRun)
        return;
    const QString folder = QFileInfo(throttle).absolutePath();
    // Either file is enough to pause, and both must be clear before the job resumes.
    const bool paused = Files::readWord(folder + QStringLiteral("/pause.txt")) == QStringLiteral("1")
                        || Files::readWord(throttle) == QStringLiteral("-1");
    if (paused == mPaused)
        return;
    // Remembered even if the engine refuses, so the refusal is traced once and not at every pass.
    mPaused = paused;
    if (mRun->pause(paused))
        trace(QStringLiteral("The scheduled backup of %1 is %2").arg(mRunning.kavrinUserName, paused ? "paused" : "resumed"));
    else if (paused)
        trace(QStringLiteral("The scheduled backup of %1 cannot be paused: its engine goes on").arg(mRunning.kavrinUserName));
}

void SchedulingDaemon::stopRunningJob(const QString &reason)
{
    // The first reason wins. startJob() empties it for the next job.
    if (!mRun || !mStopReason.isEmpty())
        return;
    // Set before cancel(), so the reason is in place even if the engine reports its end during
    // that call.
    mStopReason = reason;
    trace(QStringLiteral("Stopping the scheduled backup of %1: %2").arg(mRunning.kavrinUserName, reason));
    mRun->cancel();
}

// Gathers what the engine needs. On false, *why holds the text for the logs and the notification,
// and the account may be partly filled and must not be used.
bool SchedulingDaemon::prepareAccount(const KavrinScheduleItem &job, bool isOdx, ScheduledRun::Account *account,
                                      QString *why)
{
    const QString user = job.kavrinUserName;
    // Both names become path parts below, so a separator in one of them could lead outside the
    // intended folders.
    if (!KVSupportFileManager::isSinglePathComponent(user)
        || !KVSupportFileManager::isSinglePathComponent(job.destination)) {
        *why = QStringLiteral("the job's user or destination is not a plain name");
        return false;
    }
    // Empty entries are dropped. A file that is missing or holds no list gives an empty set, which
    // ends the job instead of running a backup of nothing.
    QVariantList set;
    for (const QVariant &entry : KVPlist::read(job.processReferenceFile).toList())
        if (!entry.toString().isEmpty())
            set << entry.toString();
    if (set.isEmpty()) {
        *why = QStringLiteral("the backup set %1 is empty or unreadable").arg(job.processReferenceFile);
        return false;
    }
    account->items = set;
    const QVariantMap login = KVPlist::read(userFile("LoginDetailsFilePath", user)).toMap();
    auto loginText = [&](const char *key) { return login.value(QLatin1String(key)).toString(); };
    // The shared file manager is set to this user before it is asked for a path; in between jobs
    // it may hold another user's name.
    KVSupportFileManager::kvFileManager()->setKavrinUserName(user);
    account->supportFolder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(32);
    // A server named in the job takes precedence over the one in the login details.
    account->server = job.serverName.isEmpty() ? loginText("serverName") : job.serverName;

    if (isOdx) {
        account->userName = user;
        // Passed on as stored, unlike the rsync password below, which is decrypted here.
        account->encodedPassword = loginText("EncodedPassword");
        account->encodedKey = loginText("EncodedKey");
        if (login.isEmpty() || account->encodedPassword.isEmpty()) {
            *why = QStringLiteral("the account %1 cannot log in: its login details are missing. "
                                  "Log in with %2 once more.")
                       .arg(user, KavrinSchedulerController::applicationName());
            return false;
        }
        const QString drive = KVVolumes::readDestinationDrive(userFile("DestinationDrivePath", user));
        const QString drivePath = KVVolumes::pathForDrive(drive);
        // Checked before the path is built, so a detached drive ends the job with a clear reason.
        // A drive at /media/d, user ann and destination pc give /media/d/KavrinWanderly/ann/pc in
        // the Kavrin application.
        if (drivePath.isEmpty() || !QFileInfo(drivePath).isDir()) {
            *why = QStringLiteral("the destination drive \"%1\" is not attached").arg(drive);
            return false;
        }
        const QString word = KavrinSchedulerController::isKavrinApplication() ? QStringLiteral("KavrinWanderly")
                                                                              : QStringLiteral("SolvaneWanderly");
        account->destination = drivePath + '/' + word + '/' + user + '/' + job.destination;
        account->executable = SVLocalizedString(QStringLiteral("ExecuterPathODX"));
    } else {
        // Name and password come from the same source: the login details if there are any,
        // otherwise the job as archived. They are not mixed, so a login file without a password
        // fails rather than falling back to the job's.
        account->userName = login.isEmpty() ? job.username : loginText("SolvaneUserName");
        account->clearPassword = KVStringExtensions::decryptedString(
            login.isEmpty() ? KavrinScheduleArchive::password(job) : KVSecretStore::field(login, QStringLiteral("Password")));
        if (account->userName.isEmpty() || account->clearPassword.isEmpty() || account->server.isEmpty()) {
            *why = QStringLiteral("the account %1 cannot log in: its user name, password or server is missing. "
                                  "Log in with %2 once more.")
                       .arg(user, KavrinSchedulerController::applicationName());
            return false;
        }
        account->useTunnel = job.isUseSSL;
        account->loginDetails = login;
        account->destination = job.destination;
        account->executable = SVLocalizedString(QStringLiteral("ExecuterPath"));
    }
    return true;
}

void SchedulingDaemon::startJob(const KavrinScheduleItem &job)
{
    // Kept for the whole run: endJob() uses it to find the job in the archive again.
    mRunning = job;
    mRunningIsOdx = isOdxAccount(job);
    mStopReason.clear();
    mPaused = false;
    mRunStart = clock();
    report(QStringLiteral("Starting the %1 backup of %2 (%3 account)")
               .arg(job.frequencyString().trimmed(), job.kavrinUserName, mRunningIsOdx ? "drive" : "rsync"));
    // The run's own session log, beside those of the main application's
    // backups, so that the log lists show it.
    mSessionLogPath.clear();
    // Without an absolute log folder the path stays empty, and endJob() then writes no session
    // log.
    const QString logs = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("SessionLogsFolderPath")));
    if (logs.startsWith(QLatin1Char('/'))) {
        const QString folder = QDir::cleanPath(logs + QStringLiteral("/Backup"));
        QDir().mkpath(folder);
        mSessionLogPath = folder + QLatin1Char('/') + SVUtility::getLogTime();
        SVLogger::writeSessionLog(QStringLiteral("%1 backup of %2 started")
                                      .arg(job.frequency == KavrinScheduleItem::Immediate ? QStringLiteral("Immediate")
                                                                                           : QStringLiteral("Scheduled"),
                                           job.kavrinUserName),
                                  mSessionLogPath);
    }
    ScheduledRun::Account account;
    account.sessionLogPath = mSessionLogPath;
    QString why;
    if (!prepareAccount(job, mRunningIsOdx, &account, &why)) {
        // No engine exists yet, but the job is already in progress in the archive and claimed in
        // the status plist. endJob() undoes both and sets the next start of a recurring job.
        endJob(KavrinScheduleItem::Canceled, why);
        return;
    }
    mCutOff = cutOffAfter(job.kavrinUserName, mRunStart);
    if (mCutOff)
        trace(QStringLiteral("The backup of %1 stops at its cut-off time %2")
                  .arg(job.kavrinUserName, mCutOff->toString(Qt::ISODate)));
    ScheduledRun *run = mRunningIsOdx ? static_cast<ScheduledRun *>(new OdxScheduledRun(this))
                                      : static_cast<ScheduledRun *>(new RsyncScheduledRun(this));
    // Stored and connected before start(), so an engine that fails at once is still heard.
    mRun = run;
    connect(run, &ScheduledRun::ended, this, [this, run](int status, const QString &message) {
        // endJob() clears mRun, so a second report from the same engine is ignored and cannot end
        // the next job.
        if (run != mRun)
            return;
        // The stop reason replaces the engine's message only for a canceled run. One that
        // completed in spite of the cancel keeps its own status and message.
        endJob(status, status == KavrinScheduleItem::Canceled && !mStopReason.isEmpty() ? mStopReason : message);
    });
    run->start(account);
}

void SchedulingDaemon::endJob(int status, const QString &why)
{
    const QDateTime now = clock();
    Files::setRunningUser(QStringLiteral("Schedule"), QString());
    {
        const QString path = KavrinScheduleArchive::path();
        KVFileLock lock(path);
        // Read afresh, because the archive may have changed during the run. Only this job's status
        // and start time are altered, and other edits survive.
        QList<KavrinScheduleItem> items;
        QString error;
        if (KavrinScheduleArchive::read(path, &items, &error) == KavrinScheduleArchive::ReadResult::Corrupt) {
            traceArchiveError(error);
        } else {
            auto it = std::find(items.begin(), items.end(), mRunning);
            // If no entry equals the stored copy, for example after an edit, the one in progress
            // with the same user names and frequency is taken. A job removed meanwhile is not put
            // back.
            if (it == items.end())
                it = std::find_if(items.begin(), items.end(), [&](const KavrinScheduleItem &i) {
                    return i.status == KavrinScheduleItem::InProgress && i.username == mRunning.username
                           && i.kavrinUserName == mRunning.kavrinUserName && i.frequency == mRunning.frequency;
                });
            if (it != items.end()) {
                it->status = status;
                if (isRecurring(*it))
                    it->scheduleTime = nextStartAfterRun(*it, now);
                if (!KavrinScheduleArchive::write(path, items, &error))
                    trace(QStringLiteral("The schedule archive cannot be written: %1").arg(error));
            }
        }
    }
    if (status != KavrinScheduleItem::Completed && KVSupportFileManager::isSinglePathComponent(mRunning.kavrinUserName)) {
        const QString failPath = userFile("BackupFailCountFilePath", mRunning.kavrinUserName);
        QDir().mkpath(QFileInfo(failPath).path());
        KVPlist::write(failPath, QVariantMap{{QStringLiteral("ViewScheduleDetails"), true}});
    }
    report(QStringLiteral("The %1 backup of %2 ended: %3")
               .arg(mRunning.frequencyString().trimmed(), mRunning.kavrinUserName, why));
    const bool completed = status == KavrinScheduleItem::Completed;
    if (!mSessionLogPath.isEmpty()) {
        SVLogger::writeSessionLog(completed ? QStringLiteral("Backed up successfully")
                                            : QStringLiteral("Error: the backup did not complete: %1").arg(why),
                                  mSessionLogPath);
        // Comes after the closing line has been written, so the log is complete when the summary
        // is put in front.
        SVBackupProgressLogger::progressLogger().putSessionSummaryFirst(mSessionLogPath);
    }
    if (mRunning.displayDesktopNotification) {
        const QString product = SVLocalizedString(QStringLiteral("ApplicationName"));
        const QString body = completed ? QStringLiteral("The backup of %1 completed.").arg(mRunning.kavrinUserName)
                                       : QStringLiteral("The backup of %1 did not complete: %2").arg(mRunning.kavrinUserName, why);
        if (!KVDesktopNotification::show(product, completed ? QStringLiteral("Backup completed") : QStringLiteral("Backup failed"),
                                         body))
            trace(QStringLiteral("No desktop notification: the session bus cannot be reached"));
    }
    if (mRun) {
        // Not deleted directly, since this can run inside the engine's own ended signal. Clearing
        // mRun at once lets the next pass look for a new job.
        mRun->deleteLater();
        mRun = nullptr;
    }
    mCutOff.reset();
    mPaused = false;
    // Both ways go through the event loop. A row of jobs that fail in preparation thus does not
    // nest pass(), startJob() and endJob() ever deeper.
    if (mOnce || mShuttingDown)
        QTimer::singleShot(0, this, [this] { emit finished(); });
    else
        QTimer::singleShot(0, this, &SchedulingDaemon::pass); // the next due job at once
}
