/*
 * Turns two small files that steer a run into a go-on or stop answer and into sleeps. The calls
 * cancelled(), waitWhilePaused(), throttle() and sleepFor() all go through check(), which keeps
 * what it read in mCancelled and mPercent and, unless forced, reads again only after a poll
 * period. Once mCancelled is set, check() returns before reading anything, so a stop is final.
 */
#include "KvodxRunControl.h"

#include "platform/KVTiming.h"

#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

KvodxRunControl::KvodxRunControl(const QString &cancelFile, const QString &bandwidthFile)
    : mCancelFile(cancelFile), mBandwidthFile(bandwidthFile), mPollMs(qint64(pollPeriod() * 1000))
{
}

double KvodxRunControl::pollPeriod()
{
    return KVTiming::seconds("StorageUtilityPoll", 0.25);
}

QByteArray KvodxRunControl::readSmall(const QString &path)
{
    if (path.isEmpty())
        return {};
    // O_NONBLOCK keeps the open from waiting when the path is a pipe that nobody writes to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    char buffer[64];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? QByteArray(buffer, int(n)).trimmed() : QByteArray();
}

void KvodxRunControl::check(bool force)
{
    if (mCancelled)
        return;
    if (!force && mChecked && mSinceCheck.elapsed() < mPollMs)
        return;
    mChecked = true;
    mSinceCheck.start();
    if (readSmall(mCancelFile) == "3") {
        mCancelled = true;
        return;
    }
    bool ok = false;
    const int value = readSmall(mBandwidthFile).toInt(&ok);
    if (ok && value == -1)
        mPercent = -1;
    else if (ok && value > 0 && value < 100)
        mPercent = value;
    else
        mPercent = 100;
}

bool KvodxRunControl::cancelled(bool force)
{
    check(force);
    return mCancelled;
}

bool KvodxRunControl::sleepFor(double seconds)
{
    QElapsedTimer t;
    t.start();
    const qint64 total = qint64(seconds * 1000);
    while (t.elapsed() < total) {
        if (cancelled(true))
            return false;
        // Time may run past the total between the loop's test and here, so the step can come out
        // zero or negative.
        const qint64 step = qMin<qint64>(total - t.elapsed(), qMax<qint64>(1, qint64(pollPeriod() * 1000)));
        if (step > 0)
            QThread::msleep(quint64(step));
    }
    return !cancelled(true);
}

bool KvodxRunControl::waitWhilePaused()
{
    check(false);
    if (mCancelled || mPercent != -1)
        return !mCancelled;
    if (mPauseNotice)
        mPauseNotice(true);
    while (!mCancelled && mPercent == -1) {
        QThread::msleep(quint64(qMax(1.0, pollPeriod() * 1000)));
        check(true);
    }
    // A cancel that ends the pause gives no second notice.
    if (mPauseNotice && !mCancelled)
        mPauseNotice(false);
    return !mCancelled;
}

bool KvodxRunControl::throttle(double busySeconds)
{
    check(false);
    if (mCancelled)
        return false;
    if (mPercent == -1)
        return waitWhilePaused();
    // Example: 2 s busy at 25 percent sleeps 2 * 75 / 25 = 6 s, so 2 of 8 seconds are work.
    if (mPercent >= 100 || busySeconds <= 0)
        return true;
    // Busy for p percent of the time, idle for the rest.
    return sleepFor(busySeconds * (100 - mPercent) / mPercent);
}
