/*
 * Checks the start times worked out by KavrinScheduleDates, with a fixed moment passed in as now
 * so that the expected dates can be written down. Tables pair a picked time or day with a moment
 * and the start it must give, in UTC except for the rows on the Berlin change to summer time. The
 * table loops compare text, so a failure shows weekday, clock time and zone.
 */
#include "monitor/scheduler/KavrinScheduleDates.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using Dates = KavrinScheduleDates;

namespace {

// 2026-03-16 is a Monday; in Berlin the clocks go forward on Sunday 2026-03-29.
const QTimeZone utc = QTimeZone::utc();

QDateTime at(const char *text, const QTimeZone &zone = utc)
{
    const QDateTime plain = QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
    // Only the date and time parts go into the zone; converting the parsed local value would keep
    // its instant and shift the clock time.
    return QDateTime(plain.date(), plain.time(), zone);
}

QTime picker(const char *text) { return QTime::fromString(QString::fromLatin1(text), "HH:mm:ss"); }

QString shown(const std::optional<QDateTime> &d)
{
    return d ? d->toString("ddd yyyy-MM-dd HH:mm:ss t") : QStringLiteral("none");
}

} // namespace

// Today's start holds for less than a full minute after the picked time: with 10:00:00, a now of
// 10:00:30 still gives today and 10:01:00 gives tomorrow.
TEST(ScheduleDates, DailyRunsTodayUntilAMinuteAfterThePickedTime)
{
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const struct
    {
        const char *picked;
        QDateTime now;
        QDateTime start;
    } cases[] = {
        {"10:00:00", at("2026-03-16 09:59:59"), at("2026-03-16 10:00:00")},
        {"10:00:00", at("2026-03-16 10:00:30"), at("2026-03-16 10:00:00")},
        {"10:00:00", at("2026-03-16 10:01:00"), at("2026-03-17 10:00:00")},
        {"23:59:30", at("2026-03-16 23:59:45"), at("2026-03-16 23:59:30")},
        {"23:59:30", at("2026-03-31 23:59:45"), at("2026-03-31 23:59:30")},
        // Over the change to summer time the start keeps its wall-clock time.
        {"10:00:00", at("2026-03-28 12:00:00", berlin), at("2026-03-29 10:00:00", berlin)},
    };
    for (const auto &c : cases) {
        const QDateTime start = Dates::nextscheduleDateForDailySchedule(picker(c.picked), c.now);
        EXPECT_EQ(shown(start), shown(c.start)) << c.picked << " at " << shown(c.now).toStdString();
        EXPECT_EQ(start, c.start);
    }
    const QDateTime afterChange =
        Dates::nextscheduleDateForDailySchedule(picker("10:00:00"), at("2026-03-28 12:00:00", berlin));
    // From 12:00 at UTC+1 to 10:00 the next day the clock shows 22 hours, but the change skips
    // one, which leaves 21; the offset is then two hours, 7200 seconds.
    EXPECT_EQ(afterChange.offsetFromUtc(), 7200);
    EXPECT_EQ(at("2026-03-28 12:00:00", berlin).secsTo(afterChange), 21 * 3600);
}

// Days count from 0 for Sunday. If today is chosen but its time has passed, the search goes on to
// the next chosen day, which for {1} is a week later: Monday the 16th at 11:00 gives the 23rd.
TEST(ScheduleDates, ChosenWeekdaysFindTheNextChosenDay)
{
    const QTimeZone berlin("Europe/Berlin");
    const struct
    {
        QList<int> days;
        const char *picked;
        QDateTime now;
        QDateTime start;
    } cases[] = {
        {{1}, "10:00:00", at("2026-03-16 09:00:00"), at("2026-03-16 10:00:00")},
        {{1}, "10:00:00", at("2026-03-16 11:00:00"), at("2026-03-23 10:00:00")},
        {{1, 2, 3, 4, 5}, "09:00:00", at("2026-03-20 18:00:00"), at("2026-03-23 09:00:00")}, // over the week end
        {{0}, "08:00:00", at("2026-03-21 23:00:00"), at("2026-03-22 08:00:00")},           // Saturday to Sunday
        {{3, 6}, "07:30:00", at("2026-03-16 12:00:00"), at("2026-03-18 07:30:00")},
        {{0}, "10:00:00", at("2026-03-28 12:00:00", berlin), at("2026-03-29 10:00:00", berlin)},
    };
    for (const auto &c : cases) {
        KavrinScheduleItem job;
        job.frequency = KavrinScheduleItem::ChosenWeekdays;
        job.selectedDaysForSchedule = c.days;
        // The sheet's time picker sets the job's start to today at the picked time.
        const QTime t = picker(c.picked);
        job.scheduleTime = Dates::dayAt(c.now.date(), t.hour(), t.minute(), t.second(), c.now.timeZone());
        EXPECT_EQ(shown(Dates::nextScheduleTransferDate(job, t, c.now)), shown(c.start))
            << c.picked << " at " << shown(c.now).toStdString();
    }
    KavrinScheduleItem noTime;
    // With an invalid start time the job gets no date, although a day is chosen.
    noTime.scheduleTime = QDateTime();
    noTime.selectedDaysForSchedule = {2};
    EXPECT_EQ(Dates::nextScheduleTransferDate(noTime, picker("10:00:00"), at("2026-03-16 11:00:00")), std::nullopt);
}

// A day beyond the month's end falls on its last day, and a start already passed moves to the next
// month: on 30 April at noon, 31 means 30 April 10:00, which is over, so 31 May follows.
TEST(ScheduleDates, MonthlyTakesTheChosenDayThisMonthOrNext)
{
    const struct
    {
        int day;
        QDateTime now;
        QDateTime start;
    } cases[] = {
        {15, at("2026-03-20 12:00:00"), at("2026-04-15 10:00:00")},
        {15, at("2026-03-10 12:00:00"), at("2026-03-15 10:00:00")},
        {31, at("2026-02-10 12:00:00"), at("2026-02-28 10:00:00")}, // short month: its last day
        {31, at("2024-02-10 12:00:00"), at("2024-02-29 10:00:00")},
        {31, at("2026-04-30 12:00:00"), at("2026-05-31 10:00:00")}, // the next month has the day
        {1, at("2026-03-31 23:59:30"), at("2026-04-01 10:00:00")},  // now + 45 s is in April
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(Dates::nextScheduleDateForMonthlySchedule(c.day, picker("10:00:00"), c.now)), shown(c.start))
            << c.day << " at " << shown(c.now).toStdString();
}

TEST(ScheduleDates, ImmediateAndHourlyStarts)
{
    const QDateTime noon = at("2026-03-16 12:00:00");
    EXPECT_EQ(Dates::editedImmediateStart(noon), at("2026-03-16 12:00:30"));
    const QDateTime lateSaturday = Dates::immediateStart(at("2026-03-21 23:59:30"));
    // 45 seconds after 23:59:30 it is already Sunday, so the day comes from the start and not from
    // now.
    EXPECT_EQ(lateSaturday, at("2026-03-22 00:00:15"));
    EXPECT_EQ(Dates::daysOfStart(lateSaturday), QList<int>({0}));

    const QDateTime picked = at("2026-03-16 12:00:00");
    // The picked time stays the start for up to 60 seconds; at 61 the start is an hour from now.
    EXPECT_EQ(Dates::nextscheduleDateForHourlySchedule(picked, at("2026-03-16 12:01:00")), picked);
    EXPECT_EQ(Dates::nextscheduleDateForHourlySchedule(picked, at("2026-03-16 12:01:01")), at("2026-03-16 13:01:01"));
    // Here 60 seconds are already too many, unlike in the hourly start.
    EXPECT_TRUE(Dates::oneMinuteGapWithTheCurrentTime(picked, at("2026-03-16 12:00:59")));
    EXPECT_FALSE(Dates::oneMinuteGapWithTheCurrentTime(picked, at("2026-03-16 12:01:00")));
}
