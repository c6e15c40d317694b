#pragma once

#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QList>
#include <QString>

// The schedule archive: one keyed archive whose root key "Schedules" holds
// the jobs of every account in the order they were added. The monitor and
// the scheduling daemon both rewrite it, each under the file's advisory lock
// (KVFileLock on the archive's path), re-reading it first.
class KavrinScheduleArchive
{
public:
    enum class ReadResult { Ok, Missing, Corrupt };

    static QString rootKey() { return QStringLiteral("Schedules"); }
    static QString path(); // the SchedulerSettingsFile value

    // Entries that are not jobs are skipped. A missing file reads as an empty
    // list; a file that cannot be decoded is Corrupt, with *error.
    static ReadResult read(const QString &path, QList<KavrinScheduleItem> *out, QString *error = nullptr);

    // Writes the whole list atomically, mode 0600, folder 0700. The caller
    // holds the lock. False, with *error, leaves the old file as it was.
    // A job's password goes to the keyring (the archive keeps it, scrambled,
    // only where no Secret Service answers).
    static bool write(const QString &path, const QList<KavrinScheduleItem> &items, QString *error = nullptr);

    // The job's password, scrambled: the archive's own, else the keyring's
    // entry for the job's account; "" when neither has one.
    static QString password(const KavrinScheduleItem &job);
};
