/*
 * Each exchange with the scheduling daemon is a read or a whole replacement of one small file
 * whose path comes from the configuration. Functions that change a file take its KVFileLock first,
 * so that reading, deciding and writing happen before the lock goes at the end of the function;
 * plain reads take no lock. Where a path contains a user name, a name that is not a single path
 * component yields an empty path, which callers turn into an empty string, false or nothing.
 */
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVFileLock.h"
#include "platform/KVRunFolder.h"
#include "platform/KVPlist.h"
#include "platform/KVWholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// An existing folder is accepted with the permissions it has; only a folder made here is narrowed
// to its owner, and a failure to narrow it counts as failure.
bool ensureFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo::exists(folder))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

QString KavrinSchedulerDaemonFiles::schedulerStatePath() { return SVLocalizedString(QStringLiteral("SchedulerState")); }
QString KavrinSchedulerDaemonFiles::schedulerStatusPath() { return SVLocalizedString(QStringLiteral("SchedulerStatusFilePath")); }
QString KavrinSchedulerDaemonFiles::schedulerProgressPath() { return SVLocalizedString(QStringLiteral("SchedulerProgress")); }
QString KavrinSchedulerDaemonFiles::applicationStatusPath() { return SVLocalizedString(QStringLiteral("ApplicationStatusPath")); }

// An empty file gives an empty string, while a file that cannot be opened gives nothing; callers
// rely on the difference. Trimming lets "2\n" compare equal to "2".
std::optional<QString> KavrinSchedulerDaemonFiles::readWord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).trimmed();
}

// Takes no lock itself: the callers here already hold one, and a second flock through a new
// descriptor would wait for the first even within the same process.
bool KavrinSchedulerDaemonFiles::writeWord(const QString &path, const QString &word)
{
    if (path.isEmpty() || !ensureFolder(path))
        return false;
    return KVWholeFile::writeText(path, word);
}

std::optional<QString> KavrinSchedulerDaemonFiles::readSchedulerState()
{
    return readWord(schedulerStatePath());
}

bool KavrinSchedulerDaemonFiles::writeSchedulerState(const QString &word)
{
    KVFileLock lock(schedulerStatePath());
    return writeWord(schedulerStatePath(), word);
}

bool KavrinSchedulerDaemonFiles::queueImmediateJob()
{
    KVFileLock lock(schedulerStatePath());
    const auto now = readWord(schedulerStatePath());
    // A missing file or "0" lets the job in. With "2", "3" or "5" present, or an empty file, the
    // word stays and the answer is false, so a pending stop is not overwritten.
    if (now && *now != idle())
        return false;
    // writeSchedulerState() must not be used here, since it would try to take the lock already
    // held.
    return writeWord(schedulerStatePath(), immediateJobAdded());
}

bool KavrinSchedulerDaemonFiles::resetAfterDelete()
{
    KVFileLock lock(schedulerStatePath());
    const auto now = readWord(schedulerStatePath());
    // Of the known words only "2" gets past this test and is replaced by "0"; "3" and "5" stay for
    // the daemon to read, and a missing file is not created.
    if (!now || *now == idle() || *now == stopRunningJob() || *now == cutOffReached())
        return false;
    return writeWord(schedulerStatePath(), idle());
}

bool KavrinSchedulerDaemonFiles::removeSchedulerState()
{
    KVFileLock lock(schedulerStatePath());
    // A file that is already absent counts as removed.
    return !QFileInfo::exists(schedulerStatePath()) || QFile::remove(schedulerStatePath());
}

bool KavrinSchedulerDaemonFiles::schedulesEnabled()
{
    // Only the exact word "0" disables; a missing file, an empty one or other text leaves the
    // schedules enabled.
    return readWord(schedulerStatusPath()).value_or(QStringLiteral("1")) != QLatin1String("0");
}

bool KavrinSchedulerDaemonFiles::setSchedulesEnabled(bool enabled)
{
    KVFileLock lock(schedulerStatusPath());
    return writeWord(schedulerStatusPath(), enabled ? QStringLiteral("1") : QStringLiteral("0"));
}

bool KavrinSchedulerDaemonFiles::requestProgress()
{
    KVFileLock lock(schedulerProgressPath());
    return writeWord(schedulerProgressPath(), QStringLiteral("1"));
}

QString KavrinSchedulerDaemonFiles::runningUser(const QString &kind)
{
    // Content that is not a map converts to an empty one, so the answer is then an empty name.
    return KVPlist::read(applicationStatusPath()).toMap().value(kind).toString();
}

bool KavrinSchedulerDaemonFiles::setRunningUser(const QString &kind, const QString &user)
{
    const QString path = applicationStatusPath();
    KVFileLock lock(path);
    // Read again under the lock so the other entry survives: with "Interactive" and "Schedule"
    // both set, clearing "Schedule" writes back a map that still holds "Interactive".
    QVariantMap status = KVPlist::read(path).toMap();
    if (user.isEmpty())
        status.remove(kind);
    else
        status.insert(kind, user);
    return ensureFolder(path) && KVPlist::write(path, status);
}

QString KavrinSchedulerDaemonFiles::backupOperationFolder(const QString &user)
{
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return QString();
    return KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), user))
           + QStringLiteral("/Operation/Backup");
}

QString KavrinSchedulerDaemonFiles::runningScheduledOperationFolder(const QString &user)
{
    const QString folder = backupOperationFolder(user);
    // value(0) gives the first matching folder, or an empty string when the list is empty.
    return folder.isEmpty() ? QString() : KVRunFolder::ownedFolders(folder, scheduledRunLabel()).value(0);
}

QString KavrinSchedulerDaemonFiles::throttleFilePath(const QString &user, bool isOdx)
{
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return QString();
    const QString key = isOdx ? QStringLiteral("BandwidthThrottleFilePathForOdx") : QStringLiteral("BandwidthThrottleFilePath");
    return KVSupportFileManager::standardizedPath(SVLocalizedString(key).replace(QStringLiteral("%@"), user));
}

// An empty string in the answer means paused with no earlier throttle text, while nothing means
// failure, so test the optional and not the text. Keep the text from the first pause: a second
// call would read back the "-1" written by the first.
std::optional<QString> KavrinSchedulerDaemonFiles::pauseScheduledJob(const QString &user, bool isOdx)
{
    const QString throttle = throttleFilePath(user, isOdx);
    if (throttle.isEmpty())
        return std::nullopt;
    const QString folder = QFileInfo(throttle).absolutePath();
    // This one lock covers all three files, so pause and resume cannot interleave their writes.
    KVFileLock lock(throttle);
    const QString former = readWord(throttle).value_or(QString());
    // The writes run in this order and stop at the first that fails.
    if (!writeWord(throttle, QStringLiteral("-1")) || !writeWord(folder + QStringLiteral("/KVThrottleB.txt"), QStringLiteral("-1"))
        || !writeWord(folder + QStringLiteral("/pause.txt"), QStringLiteral("1")))
        return std::nullopt;
    return former;
}

bool KavrinSchedulerDaemonFiles::resumeScheduledJob(const QString &user, bool isOdx, const QString &formerThrottle)
{
    const QString throttle = throttleFilePath(user, isOdx);
    if (throttle.isEmpty())
        return false;
    const QString folder = QFileInfo(throttle).absolutePath();
    KVFileLock lock(throttle);
    // Both throttle files get the same text, because pausing remembers only the content of the
    // first.
    return writeWord(throttle, formerThrottle) && writeWord(folder + QStringLiteral("/KVThrottleB.txt"), formerThrottle)
           && writeWord(folder + QStringLiteral("/pause.txt"), QStringLiteral("0"));
}
