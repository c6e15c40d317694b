#pragma once

#include <QString>

// Texts of the progress dictionary that every session reports alike: the
// backup and restore engines of both account kinds and the single-version
// restore.
class KVSessionProgress
{
public:
    // The transfer label of a transfer type: "[Full Backup]" for a type
    // beginning with "FULL" or "Full Backup", "[Incremental Backup]" for
    // "INCREMENTAL" or "Incremental Backup" (restores: "[Full Restore]" and
    // "[Incremental Restore]" with "Full Restore" and "Incremental Restore"),
    // "[Sync File]" for every other type.
    static QString transferMode(const QString &type, bool restore);

    // The remaining time as "hh:mm:ss": done bytes moved in elapsedSeconds (at
    // least 1) of the remaining bytes. Below a byte a second, and when nothing
    // is left, "00:00:01". With nothing remaining to compare with, a fallback
    // estimate stands in for it; above 47 hours the hours shown come from a
    // capped figure. estimate receives the fallback or the capped figure when
    // one is used.
    static QString remainingTime(double elapsedSeconds, double done, double remaining, qint64 *estimate = nullptr);

    // The same figure as hours, minutes and seconds, before it becomes text.
    struct Clock
    {
        int hours = 0, minutes = 0, seconds = 1;
        bool operator==(const Clock &o) const { return hours == o.hours && minutes == o.minutes && seconds == o.seconds; }
    };
    static Clock remainingClock(double elapsedSeconds, double done, double remaining, qint64 *estimate = nullptr);
    static QString clockText(const Clock &clock);
};
