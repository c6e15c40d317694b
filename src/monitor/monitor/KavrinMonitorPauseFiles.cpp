/*
 * Pauses and resumes a backup by writing speed values into small text files, where "-1" means
 * paused. Two places are handled in turn, each under its own lock: the account's throttle folder
 * and the running engine's operation folder. pause() saves the former value before overwriting it,
 * and resume() takes it back and removes the saved copy. Trouble in the first place makes the
 * result false but does not keep the second from being tried.
 */
#include "monitor/monitor/KavrinMonitorPauseFiles.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVFileLock.h"

#include <QFile>
#include <QFileInfo>

using Files = KavrinSchedulerDaemonFiles;

namespace {

const QString kPaused = QStringLiteral("-1");
const QString kFullSpeed = QStringLiteral("100");

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// Keeps the value a file held before the first pause: the file's text goes
// into `saved` unless a value is saved already or the file holds the pause
// value itself.
void keepFormer(const QString &path, const QString &saved)
{
    // With "40" in the file, the first pause saves "40". A second pause finds the saved file and
    // leaves it, so the "-1" now in force cannot replace it.
    if (QFileInfo::exists(saved))
        return;
    const auto former = Files::readWord(path);
    if (former && *former != kPaused)
        Files::writeWord(saved, *former);
}

// Removing the saved file lets the next pause record a fresh value, since keepFormer() does not
// overwrite one. A missing, empty or "-1" value gives "100", so resume does not write the pause
// value back.
QString takeFormer(const QString &saved)
{
    const QString value = Files::readWord(saved).value_or(QString());
    QFile::remove(saved);
    return value.isEmpty() || value == kPaused ? kFullSpeed : value;
}

} // namespace

QString KavrinMonitorPauseFiles::engineThrottleFilePath(const QString &user)
{
    const QString folder = Files::runningScheduledOperationFolder(user);
    // An empty folder must stay an empty path, which callers test for; appending to it would give
    // "/SVThrottle" at the root.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/SVThrottle");
}

QString KavrinMonitorPauseFiles::pauseFilePath(const QString &user, bool isOdx)
{
    const QString throttle = Files::throttleFilePath(user, isOdx);
    return throttle.isEmpty() ? QString() : folderOf(throttle) + QStringLiteral("/pause.txt");
}

bool KavrinMonitorPauseFiles::isPaused(const QString &user, bool isOdx)
{
    const QString path = pauseFilePath(user, isOdx);
    // When readWord() gives no value, the comparison with "1" is false, so the account counts as
    // not paused.
    return !path.isEmpty() && Files::readWord(path) == QStringLiteral("1");
}

bool KavrinMonitorPauseFiles::pause(const QString &user, bool isOdx, const QString &jobUser)
{
    bool ok = true;
    const QString throttle = Files::throttleFilePath(user, isOdx);
    if (throttle.isEmpty()) {
        ok = false;
    } else {
        // Taken before the former value is read and held to the end of the block, so saving and
        // overwriting happen under one lock.
        KVFileLock lock(throttle);
        const QString folder = folderOf(throttle);
        keepFormer(throttle, folder + QStringLiteral("/KVThrottleSaved.txt"));
        // The chain stops at the first failed write, so "pause.txt" gets "1" only after both speed
        // files were written.
        ok = Files::writeWord(throttle, kPaused) && Files::writeWord(folder + QStringLiteral("/KVThrottleB.txt"), kPaused)
             && Files::writeWord(folder + QStringLiteral("/pause.txt"), QStringLiteral("1"));
    }
    // The engine made its operation folder when the job started; a job that
    // has no folder (yet) has nothing to pause there.
    const QString engine = engineThrottleFilePath(jobUser.isEmpty() ? user : jobUser);
    if (!engine.isEmpty() && QFileInfo::exists(folderOf(engine))) {
        KVFileLock lock(engine);
        keepFormer(engine, engine + QStringLiteral(".saved"));
        // The write stands left of && so that it runs even when ok is already false.
        ok = Files::writeWord(engine, kPaused) && ok;
    }
    return ok;
}

bool KavrinMonitorPauseFiles::resume(const QString &user, bool isOdx, const QString &jobUser)
{
    bool ok = true;
    const QString throttle = Files::throttleFilePath(user, isOdx);
    if (throttle.isEmpty()) {
        ok = false;
    } else {
        KVFileLock lock(throttle);
        const QString folder = folderOf(throttle);
        const QString former = takeFormer(folder + QStringLiteral("/KVThrottleSaved.txt"));
        // "pause.txt" again comes last: if a speed file cannot be written, it keeps its content
        // and isPaused() does not change.
        ok = Files::writeWord(throttle, former) && Files::writeWord(folder + QStringLiteral("/KVThrottleB.txt"), former)
             && Files::writeWord(folder + QStringLiteral("/pause.txt"), QStringLiteral("0"));
    }
    const QString engine = engineThrottleFilePath(jobUser.isEmpty() ? user : jobUser);
    if (!engine.isEmpty() && QFileInfo::exists(folderOf(engine))) {
        KVFileLock lock(engine);
        const QString former = takeFormer(engine + QStringLiteral(".saved"));
        // A value other than "-1" was put there after the pause and is kept: "60" stays "60". A
        // file that yields no value counts as paused and gets the former one.
        if (Files::readWord(engine).value_or(kPaused) == kPaused)
            ok = Files::writeWord(engine, former) && ok;
    }
    return ok;
}
