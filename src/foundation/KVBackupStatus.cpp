/*
 * Reads and changes the shared status plist, whose path comes from a table of strings. claim()
 * does its look and its write within one lock, while entry() reads without taking it.
 * scheduledBackupRuns() does not consult the plist: it looks for a run folder that is still owned,
 * then at the process named in the daemon's lock file.
 */
#include "foundation/KVBackupStatus.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVProcesses.h"
#include "platform/KVRunFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString KVBackupStatus::path()
{
    // A path that is not absolute counts as no file, so nothing is read or written relative to the
    // working directory.
    const QString path = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("ApplicationStatusPath")));
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

QString KVBackupStatus::entry(const QString &key)
{
    const QString file = path();
    return file.isEmpty() ? QString() : KVPlist::read(file).toMap().value(key).toString();
}

QString KVBackupStatus::claim(const QString &key, const QString &user, const QString &other,
                              const std::function<bool(const QString &holder)> &blocks)
{
    const QString file = path();
    if (file.isEmpty())
        return QString();
    // Held until the return, so the read, the decision and the write are one step for others that
    // take this lock.
    KVFileLock lock(file);
    QVariantMap status = KVPlist::read(file).toMap();
    const QString holder = status.value(other).toString();
    // Only a claim can be refused: an empty user gives its entry up whatever the other entry
    // holds.
    if (!user.isEmpty() && !holder.isEmpty() && blocks && blocks(holder))
        return holder;
    // There is nothing to take out, so the file is neither created nor rewritten.
    if (user.isEmpty() && !status.contains(key))
        return QString();
    if (user.isEmpty())
        status.remove(key);
    else
        status.insert(key, user);
    QDir().mkpath(QFileInfo(file).path());
    KVPlist::write(file, status);
    return QString();
}

bool KVBackupStatus::scheduledBackupRuns(const QString &user)
{
    // The name becomes part of a path, so only a single path component is looked up; for other
    // names the process check below decides.
    if (KVSupportFileManager::isSinglePathComponent(user)) {
        const QString userFolder = KVSupportFileManager::standardizedPath(
            SVLocalizedString(QStringLiteral("UserFolder")).replace(QStringLiteral("%@"), user));
        if (!KVRunFolder::ownedFolders(userFolder + QStringLiteral("/Operation/Backup"), scheduledRunLabel()).isEmpty())
            return true;
    }
    // Between the daemon's entry and its engine's folder: the daemon itself.
    const QString lockFile = SVLocalizedString(QStringLiteral("SchedulingDaemonLockFile"));
    const QString program = SVLocalizedString(QStringLiteral("SchedulingDaemonExecPath"));
    if (!lockFile.startsWith(QLatin1Char('/')) || !program.startsWith(QLatin1Char('/')))
        return false;
    QFile f(lockFile);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    // An empty file, or text that is not a positive number, means no running daemon.
    const qint64 pid = QString::fromLatin1(f.read(32)).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    const std::optional<KVProcesses::Info> info = KVProcesses::info(pid_t(pid));
    // A process id can be reused after the daemon has ended, so the process counts only when its
    // executable is the daemon's program. canonicalFilePath() resolves links and is empty for a
    // missing file, which counts as not running.
    const QString wanted = QFileInfo(program).canonicalFilePath();
    return info && !info->executable.isEmpty() && !wanted.isEmpty() && info->executable == wanted;
}
