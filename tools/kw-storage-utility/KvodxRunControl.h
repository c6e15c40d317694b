#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

// The cancel file and the bandwidth file of a run. Both are opened again by
// name at every check (their writer replaces them), at most once per poll
// period (the timing table's "StorageUtilityPoll", a quarter of a second).
//
// Cancel file: "3" stops the run. Bandwidth file: "-1" pauses it, 1 to 99
// lets it run at that share of full speed, anything else (100, missing,
// unreadable) runs at full speed.
class KvodxRunControl
{
public:
    KvodxRunControl(const QString &cancelFile, const QString &bandwidthFile);

    static double pollPeriod();

    // True once the cancel file has held "3"; stays true.
    bool cancelled(bool force = false);

    // Waits while paused; false when cancelled meanwhile.
    bool waitWhilePaused();

    // Called after busySeconds of copying: sleeps so the run keeps to its
    // share of full speed. False when cancelled meanwhile.
    bool throttle(double busySeconds);

    // Sleeps in poll-sized steps; false when cancelled meanwhile.
    bool sleepFor(double seconds);

    // Told true when a pause begins and false when it ends.
    void setPauseNotice(std::function<void(bool)> notice) { mPauseNotice = std::move(notice); }

private:
    void check(bool force);
    static QByteArray readSmall(const QString &path);

    QString mCancelFile;
    QString mBandwidthFile;
    qint64 mPollMs; // pollPeriod(), looked up once: every file checks
    QElapsedTimer mSinceCheck;
    bool mChecked = false;
    bool mCancelled = false;
    int mPercent = 100; // -1 paused
    std::function<void(bool)> mPauseNotice;
};
