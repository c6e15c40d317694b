#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// One backup job of one account: a recurring schedule or an immediate job.
// The fields are the archived keys of the schedule archive, in the order in
// which they are written.
class KavrinScheduleItem
{
public:
    enum Frequency { Immediate = 0, Hourly = 1, Daily = 2, Weekdays = 3, Monthly = 4, ChosenWeekdays = 5 };
    enum Status { StatusNone = 0, InProgress = 1, Canceled = 2, Completed = 3 };

    KavrinScheduleItem(); // scheduleTime now, frequency daily, "My Kavrin", "None"

    int scheduleType = 0;
    QDateTime scheduleTime;
    int frequency = Daily;
    int status = StatusNone;
    QString destination;
    QString username;
    QString kavrinUserName;
    QString emailids;
    bool displayDesktopNotification = false;
    bool shouldStartMissedScheduleBackup = false;
    bool sendEmailNotification = false;
    QString userAtServer;
    QString serverName;
    QString quotaServerName;
    QString password; // scrambled, as the login details store it
    QString processReferenceFile;
    bool isUseSSL = false;
    int scheduleTimeSettings = 0;
    QList<int> selectedDaysForSchedule;
    bool sendLogExtract = false;
    bool notifyOnFailure = false;
    bool isAutoSyncEnabled = false;
    bool isBackupNow = false; // neither archived nor copied

    const QString &quotaServername() const { return quotaServerName; }
    void setSSL(const QString &text) { isUseSSL = text == QLatin1String("YES"); }

    // A new job with every field but scheduleTimeSettings, the days and
    // isBackupNow, which keep their defaults.
    KavrinScheduleItem copy() const;

    bool isEqualToScheduleItem(const KavrinScheduleItem &other) const;
    bool compareScheduleItems(const KavrinScheduleItem &other) const { return status == other.status; }
    // Every field alike: the same job.
    bool operator==(const KavrinScheduleItem &other) const;

    QString frequencyString() const;
    QString statusString() const;
    QString scheduleTypeString() const;
    QString scheduleTimeString() const;
    bool frequencyState() const { return frequency >= Daily && frequency <= ChosenWeekdays; }
    QList<bool> daysArray() const;
    QString scheduledDays() const;

    static QString dayName(int day); // 0 = Sunday; "" outside 0..6

    // Archived fields; decoding gives 0, NO or nothing for a missing key and
    // drops fractions of a second from the start time.
    QVariantMap encodedFields() const;
    static KavrinScheduleItem fromEncodedFields(const QVariantMap &fields);
    // Makes the keyed archive know the class (idempotent).
    static void registerArchiveClass();

    QString pathForApplicationFile(int fileId) const;
    static QString applicationName();
    static bool isKavrinApplication();
};

Q_DECLARE_METATYPE(KavrinScheduleItem)

// Orders two jobs by start time, earliest first.
bool scheduleSorting(const KavrinScheduleItem &a, const KavrinScheduleItem &b);
