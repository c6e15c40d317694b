#pragma once

#include <QString>

// Pause and resume of the running scheduled backup through its files.
//
// The account's throttle file (the ODX or the plain template) and
// "KVThrottleB.txt" beside it get "-1" and "pause.txt" gets "1"; the running
// engine's own bandwidth file (<user folder>/Operation/Backup/SVThrottle,
// which the storage utility polls) gets "-1" as well, so the transfer stops.
// Resume writes the former values back and "0".
//
// The former values are kept in files beside the ones they replace
// ("KVThrottleSaved.txt", "SVThrottle.saved"), written before the "-1", so
// that a resume after the monitor was restarted, or a pause repeated while
// paused, still brings back the value from before the first pause.
class KavrinMonitorPauseFiles
{
public:
    KavrinMonitorPauseFiles() = delete;

    // The bandwidth file of the account's running scheduled backup; "" when
    // none runs, or for a name that is not a single path component.
    static QString engineThrottleFilePath(const QString &user);
    static QString pauseFilePath(const QString &user, bool isOdx);

    // "pause.txt" holds "1".
    static bool isPaused(const QString &user, bool isOdx);

    // user: the logged-in account (the throttle and pause files); jobUser:
    // the account whose scheduled backup runs (the engine's file; may be
    // empty). False when a file could not be written.
    static bool pause(const QString &user, bool isOdx, const QString &jobUser);
    // A value that was never saved comes back as "100" (full speed).
    static bool resume(const QString &user, bool isOdx, const QString &jobUser);
};
