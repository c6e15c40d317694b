/*
 * Finds processes by reading /proc and ends them with signals. list walks the numeric entries and
 * has info fill in each one; find filters that list by executable and real user id, and isRunning
 * and stopMatching build on find. stop asks with SIGTERM, waits, and resorts to SIGKILL. No state
 * is kept between calls, so a result is a snapshot and a process may end before it is used.
 */
#include "platform/KVProcesses.h"

#include "platform/KVTiming.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// An unreadable file and an empty one both give an empty result, which callers take to mean that
// the process is gone.
QByteArray readSmallFile(const QByteArray &path)
{
    QFile f(QFile::decodeName(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.read(64 * 1024);
}

QString executableOf(pid_t pid)
{
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char buf[4096];
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    // readlink adds no terminator and cuts silently, so a completely filled buffer is treated as a
    // truncated path.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf))
        return QString();
    QByteArray path(buf, static_cast<int>(n));
    // Linux appends this once the program file has been removed; cutting it off lets find still
    // match the old path.
    static const QByteArray deleted = " (deleted)";
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return QFile::decodeName(path);
}

bool isZombieOrGone(pid_t pid)
{
    const QByteArray stat = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
    if (stat.isEmpty())
        return true;
    // "pid (comm) S ..." where comm may hold blanks and parentheses.
    const int close = stat.lastIndexOf(')');
    // Searching for the last parenthesis copes with names that contain one: in "42 (a) b) S 1" it
    // is at index 8, and the state letter S at index 10.
    if (close < 0 || close + 2 >= stat.size())
        return true;
    const char st = stat[close + 2];
    return st == 'Z' || st == 'X';
}

int pidfdOpen(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    // Reported like a kernel without the call, so stop falls back to kill.
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSignal(int fd, int sig)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
#else
    (void)fd;
    (void)sig;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits up to ms for the process to end; true when it did.
bool waitForEnd(pid_t pid, int pidfd, int ms)
{
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, ms);
        } while (r < 0 && errno == EINTR);
        // A pid descriptor becomes readable when its process ends. After a timeout or a poll
        // error, /proc gets one last look.
        if (r > 0)
            return true;
        return isZombieOrGone(pid);
    }
    // At least 1, or waited would never grow. With a step of 50 and ms = 120 the checks come at 0,
    // 50, 100 and 150, and the last one gives up.
    const int step = qMax(1, KVTiming::milliseconds("ProcessStopPoll", 0.05));
    for (int waited = 0;; waited += step) {
        if (isZombieOrGone(pid))
            return true;
        if (waited >= ms)
            return false;
        ::usleep(static_cast<useconds_t>(step) * 1000);
    }
}

} // namespace

QList<KVProcesses::Info> KVProcesses::list(bool *ok)
{
    QList<Info> result;
    DIR *dir = ::opendir("/proc");
    if (ok)
        *ok = dir != nullptr;
    if (!dir)
        return result;
    while (struct dirent *e = ::readdir(dir)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Skips entries such as "self" that are not entirely a number.
        if (pid <= 0 || !end || *end != '\0')
            continue;
        if (auto i = info(static_cast<pid_t>(pid)))
            result.append(*i);
    }
    ::closedir(dir);
    return result;
}

std::optional<KVProcesses::Info> KVProcesses::info(pid_t pid)
{
    if (pid < 1)
        return std::nullopt;
    const QByteArray status = readSmallFile("/proc/" + QByteArray::number(pid) + "/status");
    if (status.isEmpty())
        return std::nullopt;
    Info i;
    i.pid = pid;
    bool haveUid = false;
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            // The first two numbers are the real and the effective id: "Uid: 1000 0 0 0" gives uid
            // 1000 and euid 0.
            const QList<QByteArray> f = line.mid(4).simplified().split(' ');
            if (f.size() >= 2) {
                i.uid = static_cast<uid_t>(f[0].toULong());
                i.euid = static_cast<uid_t>(f[1].toULong());
                haveUid = true;
            }
            break;
        }
    }
    if (!haveUid)
        return std::nullopt;
    // May stay empty when the link cannot be read; the entry is still returned.
    i.executable = executableOf(pid);
    i.name = QFileInfo(i.executable).fileName();
    return i;
}

QList<pid_t> KVProcesses::find(const QString &executablePath, uid_t uid)
{
    QList<pid_t> pids;
    // The link in /proc holds the resolved path, so symbolic links in the argument must be
    // resolved as well.
    QString wanted = QFileInfo(executablePath).canonicalFilePath();
    if (wanted.isEmpty())
        wanted = QDir::cleanPath(executablePath); // removed since: match the old path
    // An empty path would otherwise match processes whose executable could not be read.
    if (wanted.isEmpty())
        return pids;
    for (const Info &i : list()) {
        if (i.uid == uid && i.executable == wanted && !isZombieOrGone(i.pid))
            pids.append(i.pid);
    }
    return pids;
}

bool KVProcesses::isRunning(const QString &executablePath, uid_t uid)
{
    return !find(executablePath, uid).isEmpty();
}

int KVProcesses::stop(pid_t pid)
{
    // To kill, zero and negative numbers mean process groups.
    if (pid < 1)
        return 0;
    // A pid descriptor pins the process: the signals cannot reach another
    // process that took its number after it ended.
    const int fd = pidfdOpen(pid);
    auto send = [&](int sig) { return fd >= 0 ? pidfdSignal(fd, sig) : ::kill(pid, sig); };
    if (fd < 0 && errno == ESRCH)
        return -1;
    int result = send(SIGTERM);
    if (result == 0) {
        const int grace = KVTiming::milliseconds("ProcessStopGrace", 5.0);
        if (!waitForEnd(pid, fd, grace)) {
            send(SIGKILL);
            waitForEnd(pid, fd, KVTiming::milliseconds("ProcessKillWait", 2.0));
        }
    }
    if (fd >= 0)
        ::close(fd);
    // Tells whether SIGTERM could be sent, not whether the process ended within the waits.
    return result == 0 ? 0 : -1;
}

int KVProcesses::stopMatching(const QString &executablePath, uid_t uid)
{
    int stopped = 0;
    // The processes are stopped one after another, so the waits add up.
    for (pid_t pid : find(executablePath, uid)) {
        if (stop(pid) == 0)
            ++stopped;
    }
    return stopped;
}
