/*
 * Works out when a job starts next from the picker's time, the chosen days and the current moment.
 * Each calendar rule builds its result with dayAt and allows a time that has just passed to count
 * for a short while. The functions keep no state and take the current moment as an argument.
 */
#include "monitor/scheduler/KavrinScheduleDates.h"

#include <QTimeZone>

QDateTime KavrinScheduleDates::dayAt(const QDate &day, int h, int m, int s, const QTimeZone &zone)
{
    qint64 total = qint64(h) * 3600 + qint64(m) * 60 + s;
    qint64 days = total / 86400;
    total %= 86400;
    // Division truncates towards zero, so a negative total is moved into the previous day: -30 s
    // becomes 23:59:30 the day before. Likewise 23:60:10 becomes 00:00:10 the day after.
    if (total < 0) {
        total += 86400;
        --days;
    }
    const QTime time(int(total / 3600), int(total / 60 % 60), int(total % 60));
    return QDateTime(day.addDays(days), time, zone);
}

QDateTime KavrinScheduleDates::nextscheduleDateForDailySchedule(const QTime &picker, const QDateTime &now)
{
    const QTimeZone zone = now.timeZone();
    const QDate today = now.date();
    const QDateTime limit = dayAt(today, picker.hour(), picker.minute() + 1, picker.second(), zone);
    if (now < limit)
        return dayAt(today, picker.hour(), picker.minute(), picker.second(), zone);
    return dayAt(today.addDays(1), picker.hour(), picker.minute(), picker.second(), zone);
}

bool KavrinScheduleDates::currentDayIndexExsistsInTheSelectedArray(const KavrinScheduleItem &job, const QDateTime &now)
{
    return job.selectedDaysForSchedule.contains(weekday(now));
}

std::optional<QDateTime> KavrinScheduleDates::nextScheduleTransferDate(const KavrinScheduleItem &job,
                                                                       const QTime &picker, const QDateTime &now)
{
    const QTimeZone zone = now.timeZone();
    const QDate today = now.date();
    const QDateTime limit = dayAt(today, picker.hour(), picker.minute() + 1, picker.second(), zone);
    // At exactly one minute past the picker's time today still counts, unlike in the daily rule.
    if (currentDayIndexExsistsInTheSelectedArray(job, now) && !(now > limit))
        return dayAt(today, picker.hour(), picker.minute(), picker.second(), zone);
    const auto d = nextScheduleDateFromTheSelectedDaysArray(job, now);
    if (!d)
        return std::nullopt;
    // The search supplies only the date; the time of day is the picker's.
    return dayAt(d->date(), picker.hour(), picker.minute(), picker.second(), zone);
}

std::optional<QDateTime> KavrinScheduleDates::nextScheduleDateFromTheSelectedDaysArray(const KavrinScheduleItem &job,
                                                                                       const QDateTime &now)
{
    if (!job.scheduleTime.isValid())
        return std::nullopt;
    const QTimeZone zone = now.timeZone();
    const QDateTime t = job.scheduleTime.toTimeZone(zone);
    const QTime tt = t.time();
    const QDateTime t0 = dayAt(t.date(), tt.hour(), tt.minute(), tt.second(), zone);
    const QDateTime today = dayAt(now.date(), tt.hour(), tt.minute(), tt.second(), zone);
    // While today's start is at least a minute ahead the search begins at the stored start,
    // otherwise at today's. With a start at 10:00 and now Wednesday 12:00, base is Wednesday
    // 10:00, c becomes Thursday, and a job for Fridays gets Friday 10:00.
    const QDateTime base = wholeMinutes(now, today) >= 1 ? t0 : today;
    QDateTime c;
    if (wholeDays(base, now) >= 1)
        c = today;
    else
        c = wholeMinutes(base, now) >= 1 ? base.addDays(1) : base;
    for (int i = 0; i < 7; ++i) {
        if (job.selectedDaysForSchedule.contains(weekday(c)) && !(wholeMinutes(c, now) >= 1))
            return c;
        c = c.addDays(1);
    }
    return c;
}

QDateTime KavrinScheduleDates::nextScheduleDateForMonthlySchedule(int day, const QTime &picker, const QDateTime &now)
{
    const QTimeZone zone = now.timeZone();
    const QDateTime t = now.addSecs(45);
    const QDate first(t.date().year(), t.date().month(), 1);
    const QDate date(first.year(), first.month(), qBound(1, day, first.daysInMonth()));
    QDateTime start = dayAt(date, picker.hour(), picker.minute(), picker.second(), zone);
    if (start < now) {
        const QDate next = first.addMonths(1);
        // The day is limited afresh from the requested number: day 31, passed on 30 April, gives
        // 31 May and not 30 May.
        start = dayAt(QDate(next.year(), next.month(), qBound(1, day, next.daysInMonth())), picker.hour(),
                      picker.minute(), picker.second(), zone);
    }
    return start;
}

bool KavrinScheduleDates::oneMinuteGapWithTheCurrentTime(const QDateTime &picker, const QDateTime &now)
{
    return picker.addSecs(60) > now;
}

QDateTime KavrinScheduleDates::nextscheduleDateForHourlySchedule(const QDateTime &picker, const QDateTime &now)
{
    // For a picker at 10:00:00, 10:01:00 still returns it, while 10:01:01 returns 11:01:01.
    if (!(now > picker.addSecs(60)))
        return picker;
    return now.addSecs(3600);
}
