#include "monitor/scheduler/KavrinSchedulerController.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>

#include <algorithm>
#include <climits>

namespace {

struct Trace
{
    explicit Trace(const char *name) : mName(QString::fromLatin1(name))
    {
        SVLogger::logMonitorTrace(QStringLiteral("Start of %1 In SchedulerController").arg(mName));
    }
    ~Trace() { SVLogger::logMonitorTrace(QStringLiteral("Exit of %1 In SchedulerController").arg(mName)); }
    QString mName;
};

} // namespace

KavrinSchedulerController::KavrinSchedulerController(QObject *parent) : QObject(parent)
{
}

QString KavrinSchedulerController::pathForApplicationFile(int fileId)
{
    const char *key = nullptr;
    bool standardize = false;
    switch (fileId) {
    case 0: key = "UserDetailsPath"; break;
    case 2: key = "LastUserLoginDetailsFilePath"; standardize = true; break;
    case 3: key = "SessionLogsFolderPath"; break;
    case 4: key = "SchedulerState"; break;
    case 5: key = "ApplicationStatusPath"; break;
    case 6: key = "ApplicationExecName"; break;
    case 7: key = "ApplicationExecPath"; break;
    case 8: key = "ApplicationRootFolderPath"; break;
    case 10: key = "DeamonPreferencePath"; break;
    case 13: key = "ApplicationPreferenceFile"; standardize = true; break;
    case 14: key = "BackupsetPath"; break;
    case 15: key = "MultiplePCStateFilePath"; break;
    case 16: key = "InteractiveTraceFilePath"; break;
    case 17: key = "MonitorTraceFilePath"; break;
    case 18: key = "DaemonTraceFilePath"; break;
    case 19: key = "InteractiveSessionLog"; break;
    case 20: key = "ScheduledBackupLog"; break;
    case 21: key = "LogsFolderPath"; break;
    case 29: key = "SchedulerSettingsFile"; break;
    case 32: key = "ApplicationPreferenceFile"; break;
    case 33: key = "SchedulerPreferencesFilePath"; break;
    case 34: key = "WebManagementLogFilePath"; break;
    default: return QString();
    }
    const QString value = SVLocalizedString(QString::fromLatin1(key));
    return standardize ? KVSupportFileManager::standardizedPath(value) : value;
}

QString KavrinSchedulerController::applicationName()
{
    return SVLocalizedString(QStringLiteral("ApplicationName"));
}

bool KavrinSchedulerController::isKavrinApplication()
{
    return applicationName() == QLatin1String("Kavrin Wanderly");
}

QString KavrinSchedulerController::brandDefaultDestination()
{
    return isKavrinApplication() ? QStringLiteral("MyKavrin") : QStringLiteral("MySolvane");
}

bool KavrinSchedulerController::readArchive(QList<KavrinScheduleItem> *out, bool *corrupt)
{
    QString why;
    const auto result = KavrinScheduleArchive::read(KavrinScheduleArchive::path(), out, &why);
    if (corrupt)
        *corrupt = result == KavrinScheduleArchive::ReadResult::Corrupt;
    mLastError = result == KavrinScheduleArchive::ReadResult::Corrupt ? why : QString();
    return result != KavrinScheduleArchive::ReadResult::Corrupt;
}

std::optional<QList<KavrinScheduleItem>> KavrinSchedulerController::kavrinSchedulerDetailsForAllUsers()
{
    QList<KavrinScheduleItem> items;
    if (!readArchive(&items) || items.isEmpty())
        return std::nullopt;
    return items;
}

void KavrinSchedulerController::kavrinInitializeSchedulerSettings()
{
    Trace trace("kavrinInitializeSchedulerSettings");
    QList<KavrinScheduleItem> items;
    readArchive(&items);
    emit configuredSchedulesWillChange();
    configuredSchedules = items;
    emit configuredSchedulesDidChange();
}

bool KavrinSchedulerController::saveLocked()
{
    QList<KavrinScheduleItem> archived;
    bool corrupt = false;
    if (!readArchive(&archived, &corrupt))
        return false; // an archive we cannot read is kept for a person to look at
    if (std::any_of(archived.cbegin(), archived.cend(),
                    [](const KavrinScheduleItem &i) { return i.status == KavrinScheduleItem::InProgress; })) {
        emit noteFieldVisibilityChanged(true);
        mLastError = QStringLiteral("a scheduled backup is in progress");
        return false;
    }
    emit noteFieldVisibilityChanged(false);
    // The run status is the daemon's: a job it has run since the list was
    // loaded keeps the status and next start it wrote.
    auto withoutRunState = [](const KavrinScheduleItem &i) {
        QVariantMap f = i.encodedFields();
        f.remove(QStringLiteral("status"));
        f.remove(QStringLiteral("scheduleTime"));
        return f;
    };
    QList<bool> taken(archived.size(), false);
    for (KavrinScheduleItem &item : configuredSchedules) {
        const QVariantMap mine = withoutRunState(item);
        for (qsizetype a = 0; a < archived.size(); ++a) {
            if (taken[a] || withoutRunState(archived[a]) != mine)
                continue;
            taken[a] = true;
            if (archived[a].status != item.status) {
                item.status = archived[a].status;
                item.scheduleTime = archived[a].scheduleTime;
            }
            break;
        }
    }
    QString why;
    if (!KavrinScheduleArchive::write(KavrinScheduleArchive::path(), configuredSchedules, &why)) {
        mLastError = why;
        return false;
    }
    mLastError.clear();
    return true;
}

bool KavrinSchedulerController::saveSchedulerDetails()
{
    KVFileLock lock(KavrinScheduleArchive::path());
    return saveLocked();
}

bool KavrinSchedulerController::kavrinaddSchedulerDetails(const KavrinScheduleItem &item)
{
    Trace trace("kavrinaddSchedulerDetails");
    KVFileLock lock(KavrinScheduleArchive::path());
    QList<KavrinScheduleItem> items;
    if (!readArchive(&items))
        return false;
    emit configuredSchedulesWillChange();
    configuredSchedules = items;
    configuredSchedules.append(item);
    const bool saved = saveLocked();
    emit configuredSchedulesDidChange();
    return saved;
}

bool KavrinSchedulerController::kavrinUpdateSchedule(const KavrinScheduleItem &item,
                                                     const KavrinScheduleItem &editedFrom)
{
    Trace trace("kavrinUpdateSchedule");
    KVFileLock lock(KavrinScheduleArchive::path());
    emit configuredSchedulesWillChange();
    // The job that was edited itself, when it is still there; otherwise the
    // first job of that user and status, as a job edited from an older list.
    auto it = std::find(configuredSchedules.begin(), configuredSchedules.end(), editedFrom);
    if (it == configuredSchedules.end())
        it = std::find_if(configuredSchedules.begin(), configuredSchedules.end(), [&](const KavrinScheduleItem &e) {
            if (editedFrom.frequency == KavrinScheduleItem::Immediate && !e.isEqualToScheduleItem(editedFrom))
                return false;
            return e.username == item.username && e.status == editedFrom.status;
        });
    if (it != configuredSchedules.end())
        *it = item;
    const bool saved = saveLocked();
    emit configuredSchedulesDidChange();
    return saved;
}

bool KavrinSchedulerController::kavrinDeleteSchedulerDeatils(const KavrinScheduleItem &item)
{
    Trace trace("kavrinDeleteSchedulerDeatils");
    KVFileLock lock(KavrinScheduleArchive::path());
    emit configuredSchedulesWillChange();
    configuredSchedules.removeOne(item);
    const bool saved = saveLocked();
    emit configuredSchedulesDidChange();
    return saved;
}

bool KavrinSchedulerController::kavrinDeleteSchedulerDeatilsAtIndices(const QList<int> &indices)
{
    Trace trace("kavrinDeleteSchedulerDeatilsAtIndices");
    KVFileLock lock(KavrinScheduleArchive::path());
    emit configuredSchedulesWillChange();
    QList<KavrinScheduleItem> kept;
    for (int i = 0; i < configuredSchedules.size(); ++i)
        if (!indices.contains(i))
            kept << configuredSchedules.at(i);
    configuredSchedules = kept;
    const bool saved = saveLocked();
    emit configuredSchedulesDidChange();
    return saved;
}

QList<KavrinScheduleItem> KavrinSchedulerController::kavrinSchedulerDetailsForUser(const QString &username) const
{
    QList<KavrinScheduleItem> out;
    for (const KavrinScheduleItem &i : configuredSchedules)
        if (i.username == username)
            out << i;
    return out;
}

void KavrinSchedulerController::removeSchduleJobsForUser(const QString &username)
{
    QList<KavrinScheduleItem> items;
    if (!readArchive(&items))
        return;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const KavrinScheduleItem &i) { return i.username == username; }),
                items.end());
    configuredSchedules = items;
}

bool KavrinSchedulerController::deleteExistingJobOnEditingOnce(const QString &kavrinUserName)
{
    bool saved;
    {
        KVFileLock lock(KavrinScheduleArchive::path());
        configuredSchedules.erase(std::remove_if(configuredSchedules.begin(), configuredSchedules.end(),
                                                 [&](const KavrinScheduleItem &i) {
                                                     return i.kavrinUserName == kavrinUserName
                                                            && i.frequencyString() != QLatin1String("Immediate");
                                                 }),
                                  configuredSchedules.end());
        saved = saveLocked();
    }
    kavrinInitializeSchedulerSettings();
    return saved;
}

bool KavrinSchedulerController::checkExistanceOfOnceForSameUser(const KavrinScheduleItem &item)
{
    if (item.frequency != KavrinScheduleItem::Immediate)
        return false;
    KVFileLock lock(KavrinScheduleArchive::path());
    QList<KavrinScheduleItem> items;
    if (!readArchive(&items))
        return false;
    auto same = [&](const KavrinScheduleItem &i) {
        return i.kavrinUserName == item.kavrinUserName && i.frequency == KavrinScheduleItem::Immediate;
    };
    if (std::any_of(items.cbegin(), items.cend(),
                    [&](const KavrinScheduleItem &i) { return same(i) && i.status == KavrinScheduleItem::InProgress; }))
        return false;
    int first = -1;
    QList<KavrinScheduleItem> kept;
    for (const KavrinScheduleItem &i : items) {
        if (!same(i)) {
            kept << i;
        } else if (first < 0) {
            first = int(kept.size());
            kept << i;
        } else if (i.scheduleTime > kept[first].scheduleTime) {
            kept[first].scheduleTime = i.scheduleTime;
        }
    }
    if (first < 0)
        return false;
    kept.append(kept.takeAt(first));
    QString why;
    if (!KavrinScheduleArchive::write(KavrinScheduleArchive::path(), kept, &why)) {
        mLastError = why;
        return false;
    }
    return true;
}

bool KavrinSchedulerController::isScheduleBackupInProgress()
{
    QList<KavrinScheduleItem> items;
    readArchive(&items);
    return std::any_of(items.cbegin(), items.cend(),
                       [](const KavrinScheduleItem &i) { return i.status == KavrinScheduleItem::InProgress; });
}

bool KavrinSchedulerController::isItemCompleted(const KavrinScheduleItem &item) const
{
    return !configuredSchedules.contains(item) || item.status == KavrinScheduleItem::Completed;
}

bool KavrinSchedulerController::isScheduleBackupNow() const
{
    return std::any_of(configuredSchedules.cbegin(), configuredSchedules.cend(),
                       [](const KavrinScheduleItem &i) { return i.isBackupNow; });
}

std::optional<KavrinScheduleItem> KavrinSchedulerController::nextScheduledItem(const QDateTime &now)
{
    QList<KavrinScheduleItem> items;
    readArchive(&items);
    auto minutes = [&](const KavrinScheduleItem &i) { return now.secsTo(i.scheduleTime) / 60; };
    qint64 best = LLONG_MAX;
    for (const KavrinScheduleItem &i : items)
        if (i.frequency != KavrinScheduleItem::Immediate)
            best = std::min(best, minutes(i));
    if (best == LLONG_MAX)
        return std::nullopt;
    for (const KavrinScheduleItem &i : items)
        if (minutes(i) == best)
            return i;
    return std::nullopt;
}

void KavrinSchedulerController::updateMultipleMacStateOfScheduledItem()
{
    const QVariantMap state = KVPlist::read(pathForApplicationFile(15)).toMap();
    KVFileLock lock(KavrinScheduleArchive::path());
    for (KavrinScheduleItem &item : configuredSchedules) {
        if (item.status == KavrinScheduleItem::InProgress)
            continue;
        const QVariantMap entry = state.value(item.kavrinUserName).toMap();
        QString destination = brandDefaultDestination();
        if (entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("1")) {
            const QString name = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
            if (!name.isEmpty())
                destination = name;
        }
        if (item.destination != destination) {
            item.destination = destination;
            saveLocked();
        }
    }
}

// Single-job controls ---------------------------------------------------------

void KavrinSchedulerController::loadLegacyControls(QWidget *parent)
{
    mDayMatrix.clear();
    for (int day = 0; day < 7; ++day) {
        auto *box = new QCheckBox(KavrinScheduleItem::dayName(day).left(3), parent);
        box->setProperty("tag", day);
        connect(box, &QCheckBox::clicked, this, [this] { getSelectedDays(); });
        mDayMatrix << box;
    }
    dailyScheduleJobButton = new QCheckBox(QStringLiteral("Daily schedule"), parent);
    connect(dailyScheduleJobButton, &QCheckBox::clicked, this, [this] { setDailyJob(); });
    startImmediateJobButton = new QCheckBox(QStringLiteral("Immediate"), parent);
    mUserEmailField = new QLineEdit(parent);
    scheduleTimeField = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
    scheduleTimeField->setDisplayFormat(QStringLiteral("hh:mm:ss AP"));
    connect(scheduleTimeField, &QDateTimeEdit::editingFinished, this, [this] { editScheduleTime(); });
    cutoffTime = new QDateTimeEdit(parent);
    cutoffTime->setSpecialValueText(QStringLiteral(" ")); // the minimum shows as empty
    enableEmailIDNotificationForScheduleJobPreferenceButton = new QCheckBox(QStringLiteral("E-mail"), parent);
    desktopNotificationButton = new QCheckBox(QStringLiteral("Desktop notification"), parent);
    shouldStartMissedScheduleBackupButton = new QCheckBox(QStringLiteral("Start missed backup"), parent);
}

void KavrinSchedulerController::enableAllItems(bool enabled)
{
    if (!hasLegacyControls())
        return;
    for (QWidget *w : std::initializer_list<QWidget *>{
             dailyScheduleJobButton, scheduleTimeField, cutoffTime, enableEmailIDNotificationForScheduleJobPreferenceButton,
             mUserEmailField, desktopNotificationButton, shouldStartMissedScheduleBackupButton})
        w->setEnabled(enabled);
    for (QCheckBox *box : mDayMatrix)
        box->setEnabled(enabled);
}

void KavrinSchedulerController::resetAllDays(bool on)
{
    for (QCheckBox *box : mDayMatrix)
        box->setChecked(on);
}

QStringList KavrinSchedulerController::getDaysFromUI() const
{
    QStringList days;
    for (QCheckBox *box : mDayMatrix)
        if (box->isChecked())
            days << QString::number(box->property("tag").toInt());
    return days;
}

void KavrinSchedulerController::showTitleForCount(int count)
{
    dailyScheduleJobButton->setChecked(count > 0);
    dailyScheduleJobButton->setText(count > 0 && count < 7 ? QStringLiteral("Week-Day(s)") : QStringLiteral("Daily schedule"));
}

void KavrinSchedulerController::setDaysUI(const KavrinScheduleItem &job)
{
    if (!hasLegacyControls())
        return;
    if (job.frequency == KavrinScheduleItem::Hourly || job.frequency == KavrinScheduleItem::Daily) {
        resetAllDays(true);
        dailyScheduleJobButton->setChecked(true);
        dailyScheduleJobButton->setText(QStringLiteral("Daily schedule"));
        return;
    }
    showTitleForCount(int(job.selectedDaysForSchedule.size()));
    resetAllDays(false);
    for (int day : job.selectedDaysForSchedule)
        if (day >= 0 && day < mDayMatrix.size())
            mDayMatrix[day]->setChecked(true);
}

void KavrinSchedulerController::removeJobsOfSelectedUser()
{
    const QString user = selectedSchedule ? selectedSchedule->username
                                          : loginDetails().value(QStringLiteral("Username")).toString();
    removeSchduleJobsForUser(user);
    saveSchedulerDetails();
}

void KavrinSchedulerController::setDailyJobTitle(int count)
{
    if (!hasLegacyControls())
        return;
    showTitleForCount(count);
    if (count == 0) {
        scheduleTimeField->setEnabled(false);
        removeJobsOfSelectedUser();
    }
}

void KavrinSchedulerController::getSelectedDays()
{
    if (!hasLegacyControls())
        return;
    setDailyJobTitle(int(getDaysFromUI().size()));
    if (dailyScheduleJobButton->isChecked())
        startImmediateJobButton->setChecked(false);
    scheduleTimeField->setEnabled(true);
    updateSchedulerDetails();
}

void KavrinSchedulerController::setDailyJob()
{
    if (!hasLegacyControls())
        return;
    const bool daily = dailyScheduleJobButton->isChecked();
    dailyScheduleJobButton->setText(QStringLiteral("Daily schedule"));
    resetAllDays(daily);
    scheduleTimeField->setEnabled(true);
    if (daily)
        startImmediateJobButton->setChecked(false);
    if (!daily && !startImmediateJobButton->isChecked()) {
        scheduleTimeField->setEnabled(false);
        removeJobsOfSelectedUser();
        return;
    }
    updateSchedulerDetails();
}

void KavrinSchedulerController::resetSchedulerUI()
{
    if (!hasLegacyControls())
        return;
    scheduleTimeField->setDateTime(QDateTime::currentDateTime());
    cutoffTime->setDateTime(cutoffTime->minimumDateTime());
    enableEmailIDNotificationForScheduleJobPreferenceButton->setChecked(false);
    mUserEmailField->clear();
    mUserEmailField->setEnabled(false);
    desktopNotificationButton->setChecked(false);
    shouldStartMissedScheduleBackupButton->setChecked(false);
    dailyScheduleJobButton->setChecked(false);
    resetAllDays(false);
}

void KavrinSchedulerController::setSchedulerUI(const QList<KavrinScheduleItem> &jobs)
{
    if (!hasLegacyControls())
        return;
    resetSchedulerUI();
    if (jobs.size() == 1) {
        const KavrinScheduleItem &job = jobs.first();
        scheduleTimeField->setDateTime(job.scheduleTime);
        cutoffTime->setDateTime(cutoffTime->minimumDateTime());
        enableEmailIDNotificationForScheduleJobPreferenceButton->setChecked(job.sendEmailNotification);
        mUserEmailField->setText(job.emailids);
        mUserEmailField->setEnabled(job.sendEmailNotification);
        desktopNotificationButton->setChecked(!job.notifyOnFailure);
        shouldStartMissedScheduleBackupButton->setChecked(job.shouldStartMissedScheduleBackup);
        setDaysUI(job);
    } else {
        for (const KavrinScheduleItem &job : jobs)
            if (job.status == KavrinScheduleItem::StatusNone)
                scheduleTimeField->setDateTime(job.scheduleTime);
    }
    for (const KavrinScheduleItem &job : jobs)
        enableAllItems(job.status != KavrinScheduleItem::InProgress);
}

QVariantMap KavrinSchedulerController::loginDetails() const
{
    return KVPlist::read(pathForApplicationFile(2)).toMap();
}

void KavrinSchedulerController::applyControlsTo(KavrinScheduleItem &job) const
{
    job.scheduleTime = QDateTime::fromSecsSinceEpoch(scheduleTimeField->dateTime().toSecsSinceEpoch()).toLocalTime();
    job.sendEmailNotification = enableEmailIDNotificationForScheduleJobPreferenceButton->isChecked();
    job.emailids = mUserEmailField->text();
    job.notifyOnFailure = desktopNotificationButton->isChecked();
    job.shouldStartMissedScheduleBackup = shouldStartMissedScheduleBackupButton->isChecked();
    const QStringList days = getDaysFromUI();
    job.selectedDaysForSchedule.clear();
    for (const QString &d : days)
        job.selectedDaysForSchedule << d.toInt();
    if (dailyScheduleJobButton->isChecked())
        job.frequency = days.size() == 7 ? KavrinScheduleItem::Daily : KavrinScheduleItem::ChosenWeekdays;
    else if (startImmediateJobButton->isChecked())
        job.frequency = KavrinScheduleItem::Immediate;
}

void KavrinSchedulerController::updateSchedulerDetails()
{
    if (!hasLegacyControls())
        return;
    KavrinScheduleItem job;
    if (selectedSchedule)
        job = *selectedSchedule;
    else
        job.username = loginDetails().value(QStringLiteral("Username")).toString();
    bool none = false;
    {
        KVFileLock lock(KavrinScheduleArchive::path());
        QList<KavrinScheduleItem> archived;
        if (!readArchive(&archived))
            return;
        QList<KavrinScheduleItem> theirs;
        emit configuredSchedulesWillChange();
        configuredSchedules.clear();
        for (const KavrinScheduleItem &i : archived)
            (i.username == job.username ? theirs : configuredSchedules) << i;
        none = theirs.isEmpty();
        for (KavrinScheduleItem &i : theirs) {
            if (!(i.frequency == KavrinScheduleItem::Immediate && i.status == KavrinScheduleItem::InProgress))
                applyControlsTo(i);
            configuredSchedules << i;
        }
        if (!none)
            saveLocked();
        emit configuredSchedulesDidChange();
    }
    if (none && (dailyScheduleJobButton->isChecked() || startImmediateJobButton->isChecked()))
        createNewScheduleFromUI();
}

void KavrinSchedulerController::createNewScheduleFromUI()
{
    if (!hasLegacyControls())
        return;
    const QVariantMap login = loginDetails();
    const QString user = selectedSchedule ? selectedSchedule->username : login.value(QStringLiteral("Username")).toString();
    const QList<KavrinScheduleItem> existing = kavrinSchedulerDetailsForUser(user);
    if (!existing.isEmpty()) {
        setSchedulerUI(existing);
        return;
    }
    KavrinScheduleItem job;
    job.kavrinUserName = login.value(QStringLiteral("KavrinUsername")).toString();
    job.username = login.value(QStringLiteral("Username")).toString();
    job.password = login.value(QStringLiteral("Password")).toString(); // as stored: scrambled
    job.userAtServer = login.value(QStringLiteral("UserAtServer")).toString();
    job.serverName = login.value(QStringLiteral("serverName")).toString();
    job.quotaServerName = login.value(QStringLiteral("quotaServername")).toString();
    job.displayDesktopNotification = true;
    job.setSSL(QStringLiteral("YES"));
    if (KVSupportFileManager::isSinglePathComponent(job.username))
        job.processReferenceFile = pathForApplicationFile(14).replace(QStringLiteral("%@"), job.username);
    applyControlsTo(job);
    kavrinaddSchedulerDetails(job);
}
