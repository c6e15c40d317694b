/*
 * Turns one scheduled job into display text, compares jobs, and converts a job to and from a map
 * of named fields. encodedFields and fromEncodedFields are two halves of one format and must
 * change together; registerArchiveClass hands both to the keyed archive under one class name.
 * Exact equality also runs through encodedFields, so a field added there is compared as well.
 * Frequency text and day text call each other, and the day text may read the stored schedule
 * archive when the job holds no days of its own.
 */
#include "monitor/scheduler/KavrinScheduleItem.h"

#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "platform/KVKeyedArchive.h"

#include <QLocale>
#include <mutex>

// A fresh job has a valid start time, the moment of construction. The user names begin as the
// literal text "None", so an isEmpty() test does not detect an unset name.
KavrinScheduleItem::KavrinScheduleItem()
    : scheduleTime(QDateTime::currentDateTime())
    , destination(QStringLiteral("My Kavrin"))
    , username(QStringLiteral("None"))
    , kavrinUserName(QStringLiteral("None"))
{
}

// Not a full duplicate: the time setting, the chosen days and the backup-now flag are reset, while
// frequency and the other fields carry over. Use plain assignment when an exact copy is needed.
KavrinScheduleItem KavrinScheduleItem::copy() const
{
    KavrinScheduleItem c = *this;
    c.scheduleTimeSettings = 0;
    c.selectedDaysForSchedule.clear();
    c.isBackupNow = false;
    return c;
}

// A loose match that depends on direction: this job must start at the same time as the other or up
// to 60 seconds later. With this at 10:00:45 and the other at 10:00:00 the difference is 45 and
// the times match; swapped, it is -45 and they do not. Frequency and chosen days play no part.
bool KavrinScheduleItem::isEqualToScheduleItem(const KavrinScheduleItem &o) const
{
    if (scheduleType != o.scheduleType)
        return false;
    // secsTo gives 0 when either time is invalid, which would pass the window below as a perfect
    // match.
    if (!scheduleTime.isValid() || !o.scheduleTime.isValid())
        return false;
    const qint64 after = o.scheduleTime.secsTo(scheduleTime);
    if (after < 0 || after > 60)
        return false;
    return status == o.status && destination == o.destination && username == o.username && emailids == o.emailids
           && displayDesktopNotification == o.displayDesktopNotification
           && shouldStartMissedScheduleBackup == o.shouldStartMissedScheduleBackup
           && sendEmailNotification == o.sendEmailNotification && sendLogExtract == o.sendLogExtract
           && notifyOnFailure == o.notifyOnFailure;
}

// Exact equality over the archived fields. isBackupNow is compared separately because
// encodedFields leaves it out.
bool KavrinScheduleItem::operator==(const KavrinScheduleItem &o) const
{
    return encodedFields() == o.encodedFields() && isBackupNow == o.isBackupNow;
}

QString KavrinScheduleItem::frequencyString() const
{
    switch (frequency) {
    case Immediate: return QStringLiteral("Immediate");
    case Hourly: return QStringLiteral("Hourly ");
    case Daily: return QStringLiteral("Daily");
    case Weekdays: return QStringLiteral("Weekdays");
    case Monthly: return QStringLiteral("Monthly");
    // scheduledDays calls back into this method only for other frequencies, so the two cannot
    // recurse endlessly.
    case ChosenWeekdays: return scheduledDays();
    default: return QStringLiteral("None");
    }
}

QString KavrinScheduleItem::statusString() const
{
    switch (status) {
    case StatusNone: return QString();
    case InProgress: return QStringLiteral("In progress");
    case Canceled: return QStringLiteral("Canceled");
    case Completed: return QStringLiteral("Completed");
    default: return QStringLiteral("InvalidStatus");
    }
}

QString KavrinScheduleItem::scheduleTypeString() const
{
    if (scheduleType == 0)
        return QStringLiteral("Backup");
    if (scheduleType == 1)
        return QStringLiteral("Restore");
    return QString();
}

QString KavrinScheduleItem::scheduleTimeString() const
{
    // Day and month names in English whatever the user's language.
    return QLocale::c().toString(scheduleTime, QStringLiteral("ddd MMM dd yyyy hh:mm:ss AP"));
}

// Flags indexed from Sunday = 0. Days {1, 3, 3} set only entries 1 and 3; a number outside 0 to 6
// is skipped because it would index past the list.
QList<bool> KavrinScheduleItem::daysArray() const
{
    QList<bool> days(7, false);
    for (int d : selectedDaysForSchedule)
        if (d >= 0 && d <= 6)
            days[d] = true;
    return days;
}

QString KavrinScheduleItem::dayName(int day)
{
    static const char *names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return day >= 0 && day <= 6 ? QString::fromLatin1(names[day]) : QString();
}

// The job's own days win, in stored order: {3, 1} gives "Wednesday,Monday". Without any, the text
// is gathered from the archived jobs of the same username.
QString KavrinScheduleItem::scheduledDays() const
{
    if (frequency != ChosenWeekdays)
        return frequencyString();
    QStringList names;
    if (!selectedDaysForSchedule.isEmpty()) {
        for (int d : selectedDaysForSchedule)
            if (!dayName(d).isEmpty())
                names << dayName(d);
        return names.join(',');
    }
    QList<KavrinScheduleItem> archived;
    // This read happens on each call that reaches here, so asking for the text repeatedly costs
    // repeated archive reads.
    KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &archived);
    bool matched = false;
    for (const KavrinScheduleItem &item : archived) {
        if (item.username != username)
            continue;
        // Set even if the job adds no name, so "None" means that no archived job belongs to this
        // username.
        matched = true;
        // An archived job without days counts as Monday to Friday; one with days adds just its
        // first. Jobs with {} and {6, 0} together give the five working days followed by
        // "Saturday".
        if (item.selectedDaysForSchedule.isEmpty())
            names << QStringLiteral("Monday") << QStringLiteral("Tuesday") << QStringLiteral("Wednesday")
                  << QStringLiteral("Thursday") << QStringLiteral("Friday");
        else if (!dayName(item.selectedDaysForSchedule.first()).isEmpty())
            names << dayName(item.selectedDaysForSchedule.first());
    }
    return matched ? names.join(',') : QStringLiteral("None");
}

// The keys are the stored format: renaming one makes values saved under the old key decode as
// defaults. An invalid start time is written as a null value and comes back invalid.
QVariantMap KavrinScheduleItem::encodedFields() const
{
    QVariantList days;
    for (int d : selectedDaysForSchedule)
        days << QVariant(qlonglong(d));
    return {
        {QStringLiteral("scheduleType"), qlonglong(scheduleType)},
        {QStringLiteral("scheduleTime"), scheduleTime.isValid() ? QVariant(scheduleTime) : QVariant()},
        {QStringLiteral("frequency"), qlonglong(frequency)},
        {QStringLiteral("status"), qlonglong(status)},
        {QStringLiteral("destination"), destination},
        {QStringLiteral("username"), username},
        {QStringLiteral("kavrinUserName"), kavrinUserName},
        {QStringLiteral("emailids"), emailids},
        {QStringLiteral("displayDesktopNotification"), displayDesktopNotification},
        {QStringLiteral("shouldStartMissedScheduleBackup"), shouldStartMissedScheduleBackup},
        {QStringLiteral("sendEmailNotification"), sendEmailNotification},
        {QStringLiteral("userAtServer"), userAtServer},
        {QStringLiteral("serverName"), serverName},
        {QStringLiteral("quotaServerName"), quotaServerName},
        {QStringLiteral("password"), password},
        {QStringLiteral("processReferenceFile"), processReferenceFile},
        {QStringLiteral("isUseSSL"), isUseSSL},
        {QStringLiteral("scheduleTimeSettings"), qlonglong(scheduleTimeSettings)},
        {QStringLiteral("selectedDaysForSchedule"), days},
        {QStringLiteral("sendLogExtract"), sendLogExtract},
        {QStringLiteral("notifyOnFailure"), notifyOnFailure},
        {QStringLiteral("isAutoSyncEnabled"), isAutoSyncEnabled},
    };
}

// Each field is overwritten, so a missing key yields 0, false, an empty string or an invalid time,
// not the constructor's defaults such as "None" or the current time.
KavrinScheduleItem KavrinScheduleItem::fromEncodedFields(const QVariantMap &f)
{
    KavrinScheduleItem item;
    auto integer = [&](const char *key) { return f.value(QLatin1String(key)).toInt(); };
    auto boolean = [&](const char *key) { return f.value(QLatin1String(key)).toBool(); };
    // Accepts real strings only; toString alone would turn a stored number 5 into "5".
    auto text = [&](const char *key) {
        const QVariant v = f.value(QLatin1String(key));
        return v.typeId() == QMetaType::QString ? v.toString() : QString();
    };
    item.scheduleType = integer("scheduleType");
    const QDateTime when = f.value(QStringLiteral("scheduleTime")).toDateTime();
    // Rebuilding from whole seconds drops milliseconds, so 10:00:00.750 becomes 10:00:00,
    // expressed in local time.
    item.scheduleTime = when.isValid() ? QDateTime::fromSecsSinceEpoch(when.toSecsSinceEpoch()).toLocalTime() : QDateTime();
    item.frequency = integer("frequency");
    item.status = integer("status");
    item.destination = text("destination");
    item.username = text("username");
    item.kavrinUserName = text("kavrinUserName");
    item.emailids = text("emailids");
    item.displayDesktopNotification = boolean("displayDesktopNotification");
    item.shouldStartMissedScheduleBackup = boolean("shouldStartMissedScheduleBackup");
    item.sendEmailNotification = boolean("sendEmailNotification");
    item.userAtServer = text("userAtServer");
    item.serverName = text("serverName");
    item.quotaServerName = text("quotaServerName");
    item.password = text("password");
    item.processReferenceFile = text("processReferenceFile");
    // setSSL takes its choice as text, so the stored boolean is translated first.
    item.setSSL(boolean("isUseSSL") ? QStringLiteral("YES") : QStringLiteral("NO"));
    item.scheduleTimeSettings = integer("scheduleTimeSettings");
    // Weekdays are 0 (Sunday) to 6; anything else in a damaged or foreign
    // archive names no day and is dropped.
    for (const QVariant &d : f.value(QStringLiteral("selectedDaysForSchedule")).toList()) {
        // A failed toInt returns 0, which would otherwise pass the range test and be taken for
        // Sunday.
        bool ok = false;
        const int day = d.toInt(&ok);
        if (ok && day >= 0 && day <= 6)
            item.selectedDaysForSchedule << day;
    }
    item.sendLogExtract = boolean("sendLogExtract");
    item.notifyOnFailure = boolean("notifyOnFailure");
    item.isAutoSyncEnabled = boolean("isAutoSyncEnabled");
    return item;
}

// May be called repeatedly and from several threads: the first call registers, and concurrent
// callers wait until it has finished.
void KavrinScheduleItem::registerArchiveClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        KVKeyedArchive::ClassCoder coder;
        coder.className = QStringLiteral("KavrinScheduleItem");
        coder.type = QMetaType::fromType<KavrinScheduleItem>();
        coder.encode = [](const QVariant &v) { return v.value<KavrinScheduleItem>().encodedFields(); };
        coder.decode = [](const QVariantMap &fields) {
            return QVariant::fromValue(KavrinScheduleItem::fromEncodedFields(fields));
        };
        KVKeyedArchive::registerClass(coder);
    });
}

QString KavrinScheduleItem::pathForApplicationFile(int fileId) const
{
    return KavrinSchedulerController::pathForApplicationFile(fileId);
}

QString KavrinScheduleItem::applicationName()
{
    return KavrinSchedulerController::applicationName();
}

bool KavrinScheduleItem::isKavrinApplication()
{
    return KavrinSchedulerController::isKavrinApplication();
}

// Strict "earlier than" order for sorting by start time; jobs with equal times rank as equivalent,
// so only a stable sort keeps their relative order.
bool scheduleSorting(const KavrinScheduleItem &a, const KavrinScheduleItem &b)
{
    return a.scheduleTime < b.scheduleTime;
}
