#pragma once

#include <QString>
#include <functional>

// The status plist (`ApplicationStatusPath`) through which the main
// application and the scheduling daemon keep from running two backups at
// once: "Interactive" names the account whose backup the application runs,
// "Schedule" the one whose scheduled backup the daemon runs. Both programs
// take an entry with claim(), which looks at the other entry and writes its
// own under one lock, so neither can slip in between the other's look and
// write.
class KVBackupStatus
{
public:
    KVBackupStatus() = delete;

    static QString interactiveKey() { return QStringLiteral("Interactive"); }
    static QString scheduleKey() { return QStringLiteral("Schedule"); }
    // The first word of the names of the scheduling daemon's operation
    // folders in an account's "<user folder>/Operation/Backup".
    static QString scheduledRunLabel() { return QStringLiteral("scheduled"); }

    static QString path();
    // The entry; "" when there is none, or no readable file.
    static QString entry(const QString &key);

    // Under the file's lock: when the entry `other` is not empty and
    // `blocks` answers true for it, that entry is answered and nothing is
    // written; otherwise `key` becomes `user` and "" is answered. A user ""
    // takes `key` out.
    static QString claim(const QString &key, const QString &user, const QString &other,
                         const std::function<bool(const QString &holder)> &blocks);

    // Whether the scheduling daemon whose entry names `user` still runs: the
    // process named in its instance lock runs the daemon's program, or a
    // scheduled run of the account still owns its operation folder.
    static bool scheduledBackupRuns(const QString &user);
};
