#pragma once

#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QDateTime>
#include <QList>
#include <QTime>
#include <optional>

// Next start times of jobs. Every rule works in the time zone of the `now`
// it is given (the local zone in use, a fixed zone in tests) and in calendar
// days, so a day of a daylight-saving change keeps the wall-clock time.
// Weekdays are numbered 0 = Sunday to 6 = Saturday.
class KavrinScheduleDates
{
public:
    static int weekday(const QDateTime &when) { return when.date().dayOfWeek() % 7; }

    // The given day at h:m:s in zone; minutes or seconds past their range
    // carry into the next hour or day.
    static QDateTime dayAt(const QDate &day, int h, int m, int s, const QTimeZone &zone);

    // Immediate jobs: from the menu or the toolbar now + 45 s, saved from the
    // edit sheet now + 30 s; their one weekday is that of the start.
    static QDateTime immediateStart(const QDateTime &now) { return now.addSecs(45); }
    static QDateTime editedImmediateStart(const QDateTime &now) { return now.addSecs(30); }
    static QList<int> daysOfStart(const QDateTime &start) { return {weekday(start)}; }

    // Today at the picker's time while now is before that time plus one
    // minute, otherwise tomorrow at that time.
    static QDateTime nextscheduleDateForDailySchedule(const QTime &picker, const QDateTime &now);
    // Chosen weekdays.
    static std::optional<QDateTime> nextScheduleTransferDate(const KavrinScheduleItem &job, const QTime &picker,
                                                             const QDateTime &now);
    static bool currentDayIndexExsistsInTheSelectedArray(const KavrinScheduleItem &job, const QDateTime &now);
    // The next chosen weekday from the job's stored start; nothing without one.
    static std::optional<QDateTime> nextScheduleDateFromTheSelectedDaysArray(const KavrinScheduleItem &job,
                                                                             const QDateTime &now);
    // Day `day` of the month of now + 45 s at the picker's time, a month later
    // when that has passed. A day beyond the month's end is its last day.
    static QDateTime nextScheduleDateForMonthlySchedule(int day, const QTime &picker, const QDateTime &now);
    // Hourly: whether the picker's moment plus a minute is still ahead, and
    // that moment while it is, else an hour from now.
    static bool oneMinuteGapWithTheCurrentTime(const QDateTime &picker, const QDateTime &now);
    static QDateTime nextscheduleDateForHourlySchedule(const QDateTime &picker, const QDateTime &now);

    // Whole minutes or days from `from` to `to`, truncated towards zero.
    static qint64 wholeMinutes(const QDateTime &from, const QDateTime &to) { return from.secsTo(to) / 60; }
    static qint64 wholeDays(const QDateTime &from, const QDateTime &to) { return from.secsTo(to) / 86400; }
};
