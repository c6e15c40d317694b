/*
 * Turns dates stored in fixed forms into the short local form shown to the user. fromStored()
 * reads with parseStored() and writes with text(); what cannot be read passes through unchanged,
 * while parseStored() itself answers it with an invalid date.
 */
#include "foundation/KVDisplayDate.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <optional>

QString KVDisplayDate::text(const QDateTime &at)
{
    if (!at.isValid())
        return QString();
    return QLocale().toString(at.toLocalTime(), QLocale::ShortFormat);
}

QDateTime KVDisplayDate::parseStored(const QString &stored)
{
    // Month first, or year first; then the time and an optional offset.
    static const QRegularExpression monthFirst(
        QStringLiteral("^(\\d{2})[/-](\\d{2})[/-](\\d{4}) (\\d{1,2}):(\\d{2}):(\\d{2})(?: ?([AP]M))?$"));
    // A T may stand between date and time, and the offset may be written +0530 or +05:30.
    static const QRegularExpression yearFirst(
        QStringLiteral("^(\\d{4})[/-](\\d{2})[/-](\\d{2})[ T](\\d{2}):(\\d{2}):(\\d{2})(?: ?([+-])(\\d{2}):?(\\d{2})| ?Z)?$"));
    const QString t = stored.trimmed();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::optional<int> offset;
    QRegularExpressionMatch m = monthFirst.match(t);
    if (m.hasMatch()) {
        month = m.captured(1).toInt();
        day = m.captured(2).toInt();
        year = m.captured(3).toInt();
        hour = m.captured(4).toInt();
        const QString half = m.captured(7);
        if (!half.isEmpty()) {
            // With AM or PM the hours run from 1 to 12, so 0 and 13 are refused.
            if (hour < 1 || hour > 12)
                return QDateTime();
            // 12 % 12 is 0, so 12 AM becomes hour 0 and 12 PM hour 12; 3 PM becomes 15.
            hour = hour % 12 + (half == QLatin1String("PM") ? 12 : 0);
        }
        minute = m.captured(5).toInt();
        second = m.captured(6).toInt();
    } else if ((m = yearFirst.match(t)).hasMatch()) {
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
        day = m.captured(3).toInt();
        hour = m.captured(4).toInt();
        minute = m.captured(5).toInt();
        second = m.captured(6).toInt();
        if (!m.captured(7).isEmpty()) {
            const int sign = m.captured(7) == QLatin1String("-") ? -1 : 1;
            // "-0530" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
            offset = sign * (m.captured(8).toInt() * 3600 + m.captured(9).toInt() * 60);
        } else if (t.endsWith(u'Z')) {
            // Z fills no capture, so the end of the text tells UTC from a time without an offset.
            offset = 0;
        }
    } else {
        return QDateTime();
    }
    // The patterns only count digits; month 13, February 30 or minute 60 is turned down here.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // Without an offset the stored time is taken as local time.
    return offset ? QDateTime(date, time, QTimeZone(*offset)) : QDateTime(date, time);
}

QString KVDisplayDate::fromStored(const QString &stored)
{
    const QDateTime at = parseStored(stored);
    return at.isValid() ? text(at) : stored;
}
