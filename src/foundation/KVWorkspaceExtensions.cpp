/*
 * Finds and stops the user's processes by name, and hands pages, files and programs to a
 * replaceable opener. The opener sits in one mutex-guarded slot that is filled with the desktop's
 * on first use. The static open and launch calls check their argument, take a share of the current
 * opener and call it after the lock is released.
 */
#include "foundation/KVWorkspaceExtensions.h"

#include "platform/KVProcesses.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <algorithm>
#include <unistd.h>

QList<pid_t> KVWorkspaceExtensions::getAllProcessIDsWithName(const QString &name)
{
    QList<pid_t> out;
    if (name.isEmpty())
        return out;
    const uid_t me = getuid();
    const pid_t self = getpid();
    if (name.contains(QLatin1Char('/'))) {
        for (pid_t pid : KVProcesses::find(name, me))
            if (pid != self)
                out << pid;
    } else {
        for (const KVProcesses::Info &p : KVProcesses::list())
            if (p.uid == me && p.pid != self && p.name == name)
                out << p.pid;
    }
    std::sort(out.begin(), out.end());
    return out;
}

QList<pid_t> KVWorkspaceExtensions::killAllProcessesWithName(const QString &name)
{
    const QList<pid_t> pids = getAllProcessIDsWithName(name);
    // The outcome of stop() is not looked at, so an id in the answer may belong to a process that
    // is still running.
    for (pid_t pid : pids)
        KVProcesses::stop(pid);
    return pids;
}

namespace {

class DesktopOpener : public KVOpener
{
public:
    bool openURL(const QUrl &url) override { return QDesktopServices::openUrl(url); }
    bool openFile(const QString &path) override
    {
        // A relative path would lose its starting folder in a file URL, so it is made absolute
        // first.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    }
    bool launchApplication(const QString &executablePath) override
    {
        return QProcess::startDetached(executablePath, {});
    }
};

struct OpenerSlot
{
    QMutex lock;
    std::shared_ptr<KVOpener> current;
};

OpenerSlot &slot()
{
    static OpenerSlot s;
    return s;
}

std::shared_ptr<KVOpener> currentOpener()
{
    OpenerSlot &s = slot();
    QMutexLocker locker(&s.lock);
    if (!s.current)
        s.current = std::make_shared<DesktopOpener>();
    // The caller gets its own share, so an opener replaced meanwhile lives on until the running
    // call ends.
    return s.current;
}

} // namespace

std::shared_ptr<KVOpener> KVWorkspaceExtensions::opener()
{
    return currentOpener();
}

void KVWorkspaceExtensions::setOpener(std::shared_ptr<KVOpener> opener)
{
    OpenerSlot &s = slot();
    QMutexLocker locker(&s.lock);
    // A null pointer leaves the slot empty, and the next currentOpener() makes a new desktop
    // opener.
    s.current = std::move(opener);
}

bool KVWorkspaceExtensions::openURL(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    return currentOpener()->openURL(url);
}

bool KVWorkspaceExtensions::openFile(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    return currentOpener()->openFile(path);
}

bool KVWorkspaceExtensions::launchApplication(const QString &executablePath)
{
    const QFileInfo info(executablePath);
    // Folders can carry the execute permission too, so isExecutable() alone would let them pass.
    if (executablePath.isEmpty() || !info.isFile() || !info.isExecutable())
        return false;
    return currentOpener()->launchApplication(executablePath);
}
