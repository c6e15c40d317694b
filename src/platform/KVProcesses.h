#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

// Running processes, read from /proc. A process is matched by the exact path
// of its executable and by its owner, never by a piece of its command line.
class KVProcesses
{
public:
    struct Info
    {
        pid_t pid = 0;
        uid_t uid = 0;  // real user
        uid_t euid = 0; // effective user
        // The executable's path, read from /proc/<pid>/exe ("" when the
        // kernel does not show it, as for other users' processes and kernel
        // threads); a binary replaced since the start keeps its old path.
        QString executable;
        QString name; // the executable's file name
    };

    // Every process, in the order of /proc; empty when /proc cannot be read.
    // *ok (when given) tells whether it could.
    static QList<Info> list(bool *ok = nullptr);
    static std::optional<Info> info(pid_t pid);

    // The processes of the user whose executable is exactly this path (links
    // in the given path are resolved first).
    static QList<pid_t> find(const QString &executablePath, uid_t uid);
    static bool isRunning(const QString &executablePath, uid_t uid);

    // Asks the process to end (SIGTERM) and, when it still runs after the
    // grace period "ProcessStopGrace" of the timing table, kills it
    // (SIGKILL). Returns 0 when the process was signalled, -1 when it could
    // not be (no such process, no permission); pid below 1 sends nothing and
    // gives 0.
    static int stop(pid_t pid);
    // Stops every process of the user running exactly this executable;
    // returns how many were signalled.
    static int stopMatching(const QString &executablePath, uid_t uid);
};
