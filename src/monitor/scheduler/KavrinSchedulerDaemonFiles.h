#pragma once

#include <QString>
#include <optional>

// The small files through which the scheduler and the scheduling daemon talk:
// the one-word command file, the enable switch, the progress request, the
// status plist and the pause of a running job. One-word files are written
// whole and atomically in UTF-8; a file that both sides change is re-read and
// rewritten under its advisory lock.
class KavrinSchedulerDaemonFiles
{
public:
    // SchedulerState words.
    static QString idle() { return QStringLiteral("0"); }
    static QString immediateJobAdded() { return QStringLiteral("2"); }
    static QString stopRunningJob() { return QStringLiteral("3"); }
    static QString cutOffReached() { return QStringLiteral("5"); }

    static QString schedulerStatePath();
    static QString schedulerStatusPath();
    static QString schedulerProgressPath();
    static QString applicationStatusPath();

    // The word in the command file, trimmed; nothing when there is no file.
    static std::optional<QString> readSchedulerState();
    static bool writeSchedulerState(const QString &word);
    // "2", only over "0" or a missing file; false when it was not written.
    static bool queueImmediateJob();
    // After a job was deleted: "0" over anything but a stop or cut-off word
    // that the daemon has not yet taken.
    static bool resetAfterDelete();
    static bool removeSchedulerState();

    // "1" enabled, "0" all scheduled jobs disabled; enabled when unset.
    static bool schedulesEnabled();
    static bool setSchedulesEnabled(bool enabled);
    static bool requestProgress(); // writes "1"

    // Status plist: "Interactive" and "Schedule" hold the user whose backup
    // runs. A missing, empty or unreadable file holds no one.
    static QString runningUser(const QString &kind);
    // Sets (or with an empty user removes) one entry, keeping the other.
    static bool setRunningUser(const QString &kind, const QString &user);

    // The throttle file of the user's scheduled transfers: the ODX or the
    // plain template filled with the user name; "" for a name that is not a
    // single path component.
    static QString throttleFilePath(const QString &user, bool isOdx);
    // Pause: "-1" into the throttle file and "KVThrottleB.txt", "1" into
    // "pause.txt"; answers the throttle text it replaced (nothing when the
    // files could not be written). Resume writes that text back and "0".
    static std::optional<QString> pauseScheduledJob(const QString &user, bool isOdx);
    static bool resumeScheduledJob(const QString &user, bool isOdx, const QString &formerThrottle);

    // The scheduling daemon's engines name their operation folders
    // "scheduled-…" inside the account's "<user folder>/Operation/Backup".
    static QString scheduledRunLabel() { return QStringLiteral("scheduled"); }
    static QString backupOperationFolder(const QString &user);
    // The operation folder of the account's scheduled backup that runs now;
    // "" when none runs.
    static QString runningScheduledOperationFolder(const QString &user);

    // The text of a one-word file (trimmed), nothing when it is missing.
    static std::optional<QString> readWord(const QString &path);
    static bool writeWord(const QString &path, const QString &word);
};
