/*
 * Turns transfer figures into the label and countdown a session shows. remainingClock() does the
 * arithmetic and clockText() the formatting; nothing is kept between calls.
 */
#include "engine/KVSessionProgress.h"

#include "foundation/SVUtility.h"

#include <algorithm>
#include <cmath>

QString KVSessionProgress::transferMode(const QString &type, bool restore)
{
    if (type.startsWith(QLatin1String("FULL"))
        || type.startsWith(restore ? QLatin1String("Full Restore") : QLatin1String("Full Backup")))
        return restore ? QStringLiteral("[Full Restore]") : QStringLiteral("[Full Backup]");
    if (type.startsWith(QLatin1String("INCREMENTAL"))
        || type.startsWith(restore ? QLatin1String("Incremental Restore") : QLatin1String("Incremental Backup")))
        return restore ? QStringLiteral("[Incremental Restore]") : QStringLiteral("[Incremental Backup]");
    return QStringLiteral("[Sync File]");
}

KVSessionProgress::Clock KVSessionProgress::remainingClock(double elapsedSeconds, double done, double remaining,
                                                           qint64 *estimate)
{
    const double elapsed = std::max(elapsedSeconds, 1.0);
    const double rate = done / elapsed;
    // Written as a negation so that a NaN rate ends here too.
    if (!(rate >= 1))
        return Clock{0, 0, 1};
    qint64 seconds = 0;
    if (remaining != 0) {
        // With 600 of 1000 bytes done in 60 seconds the rate is 10, which leaves 400 / 10 = 40
        // seconds.
        seconds = qint64((remaining - done) / rate);
    } else {
        const double x = elapsed < 10000000 ? elapsed / 100 + 10000000 : elapsed + 100000;
        // After 60 seconds this gives 10000000 + 2 = 10000002 bytes.
        const qint64 guess = qint64(std::trunc(x) + elapsed / 30);
        if (estimate)
            *estimate = guess;
        seconds = qint64((double(guess) + done) / rate);
    }
    qint64 tested = seconds;
    // Only the hours use the capped figure: after 1000 seconds it is 169200 - 10 = 169190, shown
    // as 46 hours, while minutes and seconds still come from the uncapped value.
    if (seconds / 3600 > 47) {
        if (elapsed < 20)
            tested = 60;
        else if (elapsed < 169200)
            tested = 169200 - qint64(elapsed / 100);
        if (estimate)
            *estimate = tested;
    }
    // Negative when more was done than expected.
    if (tested <= 0)
        return Clock{0, 0, 1};
    return Clock{int(std::max<qint64>(0, tested / 3600)), int(std::max<qint64>(0, (seconds % 3600) / 60)),
                 int(std::max<qint64>(0, seconds % 60))};
}

QString KVSessionProgress::clockText(const Clock &clock)
{
    return SVUtility::timeDisplayFormatHour(clock.hours, clock.minutes, clock.seconds);
}

QString KVSessionProgress::remainingTime(double elapsedSeconds, double done, double remaining, qint64 *estimate)
{
    return clockText(remainingClock(elapsedSeconds, done, remaining, estimate));
}
