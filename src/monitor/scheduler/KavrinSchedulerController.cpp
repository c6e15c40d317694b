/*
 * Keeps the list of backup jobs in step with the schedule archive on disk and runs the windows
 * that show and change it. The daemon writes run status and next starts to the same archive, so a
 * change takes the archive's file lock, reads the file again, merges and writes.
 * configuredSchedules is the working copy in memory, and the table model follows it through the
 * will-change and did-change signals. Toolbar and menu commands act on the selected job, and a
 * timer repeats the reload while the summary window is open. An archive that reads as corrupt is
 * not written over.
 */
#include "monitor/scheduler/KavrinSchedulerController.h"

#include "foundation/KVSecretStore.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVImages.h"
#include "monitor/scheduler/KavrinFeedbackForm.h"
#include "monitor/scheduler/KavrinLogViewerWindow.h"
#include "monitor/scheduler/KavrinScheduleDates.h"
#include "monitor/scheduler/KavrinScheduleEditSheet.h"
#include "monitor/scheduler/KavrinScheduleTableModel.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"

#include <QCheckBox>
#include <QEvent>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// Logs a start line when it is built and an exit line when it goes out of scope, so early returns
// are logged as well. It must be a named variable: a temporary would write both lines at once.
struct Trace
{
    explicit Trace(const char *name) : mName(QString::fromLatin1(name))
    {
        SVLogger::logMonitorTrace(QStringLiteral("Start of %1 In SchedulerController").arg(mName));
    }
    ~Trace() { SVLogger::logMonitorTrace(QStringLiteral("Exit of %1 In SchedulerController").arg(mName)); }
    QString mName;
};

// A job without what the daemon changes while it runs it: the same job
// before and after a run.
QVariantMap withoutRunState(const KavrinScheduleItem &i)
{
    // Starting from the archived fields leaves out isBackupNow, which is not archived. Example: a
    // daily job loaded with status 0 and a start on Monday, then archived with status 3 and a
    // start on Tuesday, gives the same map both times. Two immediate jobs with different starts
    // give different maps.
    QVariantMap f = i.encodedFields();
    f.remove(QStringLiteral("status"));
    // The password lives in the keyring once saved: not part of what a job is.
    f.remove(QStringLiteral("password"));
    // The daemon moves a recurring job on to its next start; an immediate
    // job keeps its own, so a new request is not taken for a finished one.
    if (i.frequency != KavrinScheduleItem::Immediate)
        f.remove(QStringLiteral("scheduleTime"));
    return f;
}

// What a command on an empty list says: why nothing happens, and the way on.
const QString kNoJobToEdit =
    QStringLiteral("There is no scheduled job to edit yet. Click New Schedule to add one.");
const QString kNoJobToRun =
    QStringLiteral("There is no scheduled job to run now yet. Click New Schedule to add one.");
const QString kNoJobToDelete = QStringLiteral("There is no scheduled job to delete. Click New Schedule to add one.");

} // namespace

KavrinSchedulerController::KavrinSchedulerController(QObject *parent) : QObject(parent)
{
    // This sets the period but does not start the timer; startRefreshTimer does that once the
    // window is visible.
    mRefreshTimer.setInterval(KVTiming::milliseconds("SchedulerRefreshPeriod", 5.0));
    connect(&mRefreshTimer, &QTimer::timeout, this, [this] { ReloadSchedules(); });
    // Both requests are answered by the edit sheet. scheduleEditSheet loads the summary window
    // first if needed, so the signals may be emitted before that window was ever shown.
    connect(this, &KavrinSchedulerController::editScheduleRequested, this,
            [this](const KavrinScheduleItem &job) { scheduleEditSheet()->setScheduledJobFields(job); });
    connect(this, &KavrinSchedulerController::newScheduleRequested, this, [this] { scheduleEditSheet()->newSchedule(); });
}

KavrinSchedulerController::~KavrinSchedulerController()
{
    // The summary window is created without a parent, so it has to be deleted by hand, and its
    // child widgets go with it. If it was never loaded the pointer is null, and delete does
    // nothing.
    mFeedbackForm.reset();
    mLogViewerWindow.reset();
    delete schedulerSummaryWindow.data();
}

// Watches the summary window for its close event. Returning true keeps that event from the window,
// which then stays open; in the other cases the event takes its usual way.
bool KavrinSchedulerController::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: while the window is being destroyed its events come
    // here too, and the window may no longer be taken for one.
    if (event->type() == QEvent::Close && watched == schedulerSummaryWindow) {
        // An open edit is given up first, or keeps the window open.
        if (mEditSheet && !mEditSheet->canCloseAllWindows()) {
            event->ignore();
            return true;
        }
        // A closed window needs no reloads; showSchedulerMainWindow starts the timer again.
        stopRefreshTimer();
    }
    return QObject::eventFilter(watched, event);
}

// Turns a numeric file id into a key and looks up that key with SVLocalizedString, so the paths
// are kept outside the code. An id without a case gives an empty string. Ids 13 and 32 share one
// key: 13 returns the value standardized, 32 as it was looked up. The value for id 14 is a pattern
// in which the callers replace %@ with a user name.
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

// The brand is told by the looked-up application name. It decides the default destination, the
// login key that names the account, and the pictures and title of the notice.
bool KavrinSchedulerController::isKavrinApplication()
{
    return applicationName() == QLatin1String("Kavrin Wanderly");
}

QString KavrinSchedulerController::brandDefaultDestination()
{
    return isKavrinApplication() ? QStringLiteral("MyKavrin") : QStringLiteral("MySolvane");
}

// Only the Corrupt result counts as a failure; the other results return true. mLastError gets the
// reason on corruption and is cleared otherwise, so a caller that wants to show an earlier error
// must use it before the next read. No lock is taken here: a caller that goes on to write must
// hold it from before the read until after the write.
bool KavrinSchedulerController::readArchive(QList<KavrinScheduleItem> *out, bool *corrupt)
{
    QString why;
    const auto result = KavrinScheduleArchive::read(KavrinScheduleArchive::path(), out, &why);
    if (corrupt)
        *corrupt = result == KavrinScheduleArchive::ReadResult::Corrupt;
    mLastError = result == KavrinScheduleArchive::ReadResult::Corrupt ? why : QString();
    return result != KavrinScheduleArchive::ReadResult::Corrupt;
}

// Reads the archive afresh into local variables and leaves configuredSchedules and mLastError
// alone, so it can be asked at any time. Empty text means that the archive is not corrupt.
QString KavrinSchedulerController::archiveProblemText()
{
    QList<KavrinScheduleItem> items;
    QString why;
    const QString path = KavrinScheduleArchive::path();
    if (KavrinScheduleArchive::read(path, &items, &why) != KavrinScheduleArchive::ReadResult::Corrupt)
        return QString();
    return SVLocalizedString(QStringLiteral("Scheduled backups cannot run: the schedule list %1 cannot be read (%2). It is "
                                            "kept as it is; open Manage Schedules to see it."))
        .arg(path, why);
}

// A corrupt archive and an empty one both give nothing. mLastError tells them apart: it holds the
// reason after a corrupt read and is empty after the other.
std::optional<QList<KavrinScheduleItem>> KavrinSchedulerController::kavrinSchedulerDetailsForAllUsers()
{
    QList<KavrinScheduleItem> items;
    if (!readArchive(&items) || items.isEmpty())
        return std::nullopt;
    return items;
}

// Replaces the loaded list with what the archive holds, so changes in memory that were not saved
// are lost. The signal pair around the assignment keeps the table model in step.
void KavrinSchedulerController::kavrinInitializeSchedulerSettings()
{
    Trace trace("kavrinInitializeSchedulerSettings");
    QList<KavrinScheduleItem> items;
    readArchive(&items);
    emit configuredSchedulesWillChange();
    configuredSchedules = items;
    emit configuredSchedulesDidChange();
}

// Writes configuredSchedules to the archive after taking over what the daemon recorded. The caller
// must hold the archive's file lock, so that no other writer that uses the lock gets between the
// read, the merge and the write. It returns false, with the reason in mLastError, for a corrupt
// archive, a job in progress or a failed write. Archived jobs that are not in configuredSchedules
// are dropped by the write, so the caller must have put together the full list.
bool KavrinSchedulerController::saveLocked()
{
    QList<KavrinScheduleItem> archived;
    bool corrupt = false;
    if (!readArchive(&archived, &corrupt))
        return false; // an archive we cannot read is kept for a person to look at
    if (std::any_of(archived.cbegin(), archived.cend(),
                    [](const KavrinScheduleItem &i) { return i.status == KavrinScheduleItem::InProgress; })) {
        // One running job holds back the whole save, even when another job was changed, because
        // the write replaces the entire list, the running job's entry included.
        emit noteFieldVisibilityChanged(true);
        // ImmidiatelyRunSchedule compares mLastError with this exact text to choose its message,
        // so the two strings must be changed together.
        mLastError = QStringLiteral("a scheduled backup is in progress");
        return false;
    }
    emit noteFieldVisibilityChanged(false);
    // The run status is the daemon's: a job it has run since the list was
    // loaded keeps the status and next start it wrote.
    QList<bool> taken(archived.size(), false);
    // Each loaded job is paired with one archived job that is equal apart from its run state. The
    // taken flags let an archived job be used once, so two equal jobs in memory pair with two
    // different entries and not both with the first.
    for (KavrinScheduleItem &item : configuredSchedules) {
        const QVariantMap mine = withoutRunState(item);
        for (qsizetype a = 0; a < archived.size(); ++a) {
            if (taken[a] || withoutRunState(archived[a]) != mine)
                continue;
            taken[a] = true;
            // Example: a daily job was loaded with status 0 and a start on 1 May at 22:00, and the
            // archive now has status 3 and 2 May at 22:00. The statuses differ, so both values are
            // copied into the loaded job before the write. With equal statuses the loaded job
            // keeps its own start, which may have just been edited.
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

// Takes the lock around saveLocked for callers that do not hold it yet; methods that already hold
// it call saveLocked directly.
bool KavrinSchedulerController::saveSchedulerDetails()
{
    KVFileLock lock(KavrinScheduleArchive::path());
    return saveLocked();
}

// Under the archive's lock: the jobs become what `change` makes of the
// archive as it is now, and are saved. False, with nothing changed, when the
// archive cannot be read.
bool KavrinSchedulerController::rewriteArchive(
    const std::function<QList<KavrinScheduleItem>(QList<KavrinScheduleItem>)> &change)
{
    KVFileLock lock(KavrinScheduleArchive::path());
    QList<KavrinScheduleItem> items;
    if (!readArchive(&items))
        return false;
    // The signals enclose the save as well as the assignment, because saveLocked may still change
    // the status and start of jobs in the list. If the save is refused, the list in memory already
    // has the change and the file has not; a reload brings them together again.
    emit configuredSchedulesWillChange();
    configuredSchedules = change(std::move(items));
    const bool saved = saveLocked();
    emit configuredSchedulesDidChange();
    return saved;
}

// Appends to the jobs in the archive, not to the loaded list, so a job that was added to the file
// since the last load stays in it.
bool KavrinSchedulerController::kavrinaddSchedulerDetails(const KavrinScheduleItem &item)
{
    Trace trace("kavrinaddSchedulerDetails");
    return rewriteArchive([&](QList<KavrinScheduleItem> items) {
        items.append(item);
        return items;
    });
}

// Puts item in the place of one job in the loaded list and saves the list. If no job matches, the
// list is saved without the new values, so a true result says that the save worked and not that a
// job was replaced.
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
            // For an immediate job, user and status alone could pick some other job of the same
            // user, so isEqualToScheduleItem has to agree too.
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

// Removes the first loaded job that equals item in every field, status and start included. The
// item should therefore come from the list as it is now loaded; a copy from before a status change
// no longer matches.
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
    // The jobs of the given rows go from the archive as it is now, so that a
    // job added or run since the list was loaded is kept as it stands.
    QList<QVariantMap> chosen;
    // The rows are turned into field maps before rewriteArchive runs, because that call replaces
    // configuredSchedules and the same row numbers could then stand for other jobs. Rows outside
    // the list are skipped.
    for (int i : indices)
        if (i >= 0 && i < configuredSchedules.size())
            chosen << withoutRunState(configuredSchedules.at(i));
    return rewriteArchive([&](const QList<KavrinScheduleItem> &archived) {
        QList<KavrinScheduleItem> kept;
        for (const KavrinScheduleItem &item : archived) {
            // Each hit uses up one chosen entry. If the archive holds two equal jobs and one row
            // was chosen, the first is dropped, and the second finds nothing left in chosen and is
            // kept.
            const qsizetype at = chosen.indexOf(withoutRunState(item));
            if (at >= 0)
                chosen.removeAt(at);
            else
                kept << item;
        }
        return kept;
    });
}

QList<KavrinScheduleItem> KavrinSchedulerController::kavrinSchedulerDetailsForUser(const QString &username) const
{
    QList<KavrinScheduleItem> out;
    for (const KavrinScheduleItem &i : configuredSchedules)
        if (i.username == username)
            out << i;
    return out;
}

// Changes the list in memory and leaves the file alone; the removal reaches the archive when the
// caller saves, as removeJobsOfSelectedUser does. If the archive is corrupt, the loaded list stays
// as it was.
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

// Removes the recurring jobs of an account and keeps its immediate ones. The list is reloaded
// after the save and outside the lock, so it ends up as the file has it: after a refused save the
// removed jobs are back in memory.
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

// Merges the immediate jobs of one account in the archive into a single one at the end of the
// list. True means that such a job was found and the merged list was written. False covers a job
// that is not immediate, a corrupt archive, a running immediate job of the account, no immediate
// job at all and a failed write. configuredSchedules is not touched, so a caller that shows the
// list must reload it.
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
    // While one of the account's immediate jobs runs nothing is merged, so the entry the daemon is
    // working on stays as it is.
    if (std::any_of(items.cbegin(), items.cend(),
                    [&](const KavrinScheduleItem &i) { return same(i) && i.status == KavrinScheduleItem::InProgress; }))
        return false;
    // A finished immediate job has run: beside one still to run it goes, so
    // that the merged job is one that runs.
    auto finished = [](const KavrinScheduleItem &i) {
        return i.status == KavrinScheduleItem::Canceled || i.status == KavrinScheduleItem::Completed;
    };
    const bool anyToRun = std::any_of(items.cbegin(), items.cend(),
                                      [&](const KavrinScheduleItem &i) { return same(i) && !finished(i); });
    int first = -1;
    QList<KavrinScheduleItem> kept;
    // Example: the archive holds A of another account, then B completed, C at 10:00 and D at
    // 10:05, all three immediate jobs of this account. C and D are still to run, so B is dropped.
    // C is kept at position 1 behind A, and D only hands its later start to C. The result is A,
    // then C at 10:05.
    for (const KavrinScheduleItem &i : items) {
        if (!same(i)) {
            kept << i;
        } else if (anyToRun && finished(i)) {
            continue;
        } else if (first < 0) {
            first = int(kept.size());
            kept << i;
        } else if (i.scheduleTime > kept[first].scheduleTime) {
            kept[first].scheduleTime = i.scheduleTime;
        }
    }
    if (first < 0)
        return false;
    // The index still fits, because after first was set entries were only appended behind it.
    // Taking the merged job out and appending it puts it last, where a newly added job would
    // stand.
    kept.append(kept.takeAt(first));
    QString why;
    if (!KavrinScheduleArchive::write(KavrinScheduleArchive::path(), kept, &why)) {
        mLastError = why;
        return false;
    }
    return true;
}

// Asks the archive and not the loaded list, because the daemon records a run in the file and the
// list learns of it at the next reload.
bool KavrinSchedulerController::isScheduleBackupInProgress()
{
    QList<KavrinScheduleItem> items;
    readArchive(&items);
    return std::any_of(items.cbegin(), items.cend(),
                       [](const KavrinScheduleItem &i) { return i.status == KavrinScheduleItem::InProgress; });
}

// A job that is no longer in the loaded list counts as completed. It is found there only if an
// entry equals it in every field.
bool KavrinSchedulerController::isItemCompleted(const KavrinScheduleItem &item) const
{
    return !configuredSchedules.contains(item) || item.status == KavrinScheduleItem::Completed;
}

bool KavrinSchedulerController::isScheduleBackupNow() const
{
    return std::any_of(configuredSchedules.cbegin(), configuredSchedules.cend(),
                       [](const KavrinScheduleItem &i) { return i.isBackupNow; });
}

// Looks for the smallest distance to now among the recurring jobs, then returns the first job at
// that distance. An overdue job has a negative distance and so comes before a future one: at
// 12:00, starts at 11:30 and 12:10 give -30 and 10, and the job of 11:30 is returned.
std::optional<KavrinScheduleItem> KavrinSchedulerController::nextScheduledItem(const QDateTime &now)
{
    QList<KavrinScheduleItem> items;
    readArchive(&items);
    // Whole minutes, cut towards zero: a start 59 seconds before now and one 59 seconds after it
    // both count as 0, and of two such jobs the one earlier in the archive is returned.
    auto minutes = [&](const KavrinScheduleItem &i) { return now.secsTo(i.scheduleTime) / 60; };
    qint64 best = LLONG_MAX;
    for (const KavrinScheduleItem &i : items)
        if (i.frequency != KavrinScheduleItem::Immediate)
            best = std::min(best, minutes(i));
    // best still has its starting value when there was no recurring job, so immediate jobs alone
    // give no result.
    if (best == LLONG_MAX)
        return std::nullopt;
    for (const KavrinScheduleItem &i : items)
        if (minutes(i) == best)
            return i;
    return std::nullopt;
}

// Brings the destination of each loaded job into line with the state file. An account whose entry
// has the flag "1" and a usable folder name gets that folder; the others, accounts without an
// entry included, get the brand's default. Jobs in progress are passed over, so a destination does
// not change under a running backup.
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
            // The name is one folder of the destination path, or none.
            if (KVSupportFileManager::isSinglePathComponent(name))
                destination = name;
        }
        // ReloadSchedules calls this on each timer tick, so saving without this test would rewrite
        // the archive every period even when nothing changed.
        if (item.destination != destination) {
            item.destination = destination;
            saveLocked();
        }
    }
}

// Single-job controls ---------------------------------------------------------

void KavrinSchedulerController::loadLegacyControls(QWidget *parent)
{
    // Clearing the list first keeps a second call from mixing the boxes of an earlier parent with
    // the new ones. The widgets belong to the given parent and not to the controller, so they live
    // as long as it does.
    mDayMatrix.clear();
    for (int day = 0; day < 7; ++day) {
        auto *box = new QCheckBox(KavrinScheduleItem::dayName(day).left(3), parent);
        // The tag carries the day number, 0 for Sunday to 6 for Saturday. getDaysFromUI reads it
        // back, and setDaysUI uses the same number as the position in mDayMatrix, so the boxes
        // must be created in this order.
        box->setProperty("tag", day);
        // The clicked signal comes from the user's clicks and not from setChecked. With toggled,
        // filling the boxes from a job in setDaysUI or resetAllDays would start a save for each
        // box.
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

// Used to lock the controls while a job runs. The immediate box is not among the widgets switched
// here and keeps its state. Without the legacy controls there is nothing to do.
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

// Example: 0 days clear the box and show "Daily schedule", 3 days check it and show "Week-Day(s)",
// and 7 days check it and show "Daily schedule" again. The controls must exist: the callers test
// hasLegacyControls first.
void KavrinSchedulerController::showTitleForCount(int count)
{
    dailyScheduleJobButton->setChecked(count > 0);
    dailyScheduleJobButton->setText(count > 0 && count < 7 ? QStringLiteral("Week-Day(s)") : QStringLiteral("Daily schedule"));
}

// Hourly and daily jobs check all seven boxes without a look at the job's day list. For the other
// frequencies the list decides, and an empty one leaves the schedule box cleared.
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
    // The day numbers come from the archive and are used as positions in mDayMatrix, so values
    // outside it are skipped.
    for (int day : job.selectedDaysForSchedule)
        if (day >= 0 && day < mDayMatrix.size())
            mDayMatrix[day]->setChecked(true);
}

// Removes every job of one user, immediate ones too: the user of the selected job or, with none
// selected, the user of the stored login. The save can be refused while a backup runs, and then
// the file still holds the jobs.
void KavrinSchedulerController::removeJobsOfSelectedUser()
{
    const QString user = selectedSchedule ? selectedSchedule->username
                                          : loginDetails().value(QStringLiteral("Username")).toString();
    removeSchduleJobsForUser(user);
    saveSchedulerDetails();
}

// Does more than set a title: a count of 0 means that no day is left, and the user's jobs are then
// removed from the archive.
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

// Runs on each click of a day box. setDailyJobTitle has to come first, because it sets the
// schedule box from the number of checked days and the next test reads that box. When the last day
// was cleared and the removal saved, updateSchedulerDetails finds no job of the user and makes a
// new one only if the immediate box is checked.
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
    // With neither box checked the user has no schedule at all, so the jobs go and there is
    // nothing to update. If the immediate box is still checked, the update below runs and gives
    // the jobs the immediate frequency.
    if (!daily && !startImmediateJobButton->isChecked()) {
        scheduleTimeField->setEnabled(false);
        removeJobsOfSelectedUser();
        return;
    }
    updateSchedulerDetails();
}

// Empties the controls before a job is shown, so that no value of the job shown before remains.
// The immediate box is left as it is.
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

// A single job fills the controls completely. With several jobs the controls stay at their reset
// values except for the start time, which comes from the last job whose status is StatusNone.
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

// The file is read on each call and nothing is cached, so a login stored in the meantime counts at
// once.
QVariantMap KavrinSchedulerController::loginDetails() const
{
    return KVPlist::read(pathForApplicationFile(2)).toMap();
}

void KavrinSchedulerController::applyControlsTo(KavrinScheduleItem &job) const
{
    // Going through whole seconds drops the milliseconds, as decoding from the archive does. With
    // them, a job in memory could differ from its own archived copy and no longer compare equal to
    // it.
    job.scheduleTime = QDateTime::fromSecsSinceEpoch(scheduleTimeField->dateTime().toSecsSinceEpoch()).toLocalTime();
    job.sendEmailNotification = enableEmailIDNotificationForScheduleJobPreferenceButton->isChecked();
    job.emailids = mUserEmailField->text();
    job.notifyOnFailure = desktopNotificationButton->isChecked();
    job.shouldStartMissedScheduleBackup = shouldStartMissedScheduleBackupButton->isChecked();
    const QStringList days = getDaysFromUI();
    job.selectedDaysForSchedule.clear();
    for (const QString &d : days)
        job.selectedDaysForSchedule << d.toInt();
    // Seven checked days give Daily, and another number gives ChosenWeekdays: with Monday and
    // Wednesday checked, the day list is 1 and 3 and the frequency is 5. If neither box is
    // checked, the job keeps the frequency it had.
    if (dailyScheduleJobButton->isChecked())
        job.frequency = days.size() == 7 ? KavrinScheduleItem::Daily : KavrinScheduleItem::ChosenWeekdays;
    else if (startImmediateJobButton->isChecked())
        job.frequency = KavrinScheduleItem::Immediate;
}

// Writes the values of the controls into the archived jobs of one user. The archive is read again
// and split into this user's jobs and the rest; the changed jobs are put back behind the others,
// so their place in the list can move. If the user has no job yet and a box is checked, a new job
// is made.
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
            // An immediate job that is already running keeps the values it was started with.
            if (!(i.frequency == KavrinScheduleItem::Immediate && i.status == KavrinScheduleItem::InProgress))
                applyControlsTo(i);
            configuredSchedules << i;
        }
        // Without a job of this user the list now equals the archive, so there is nothing to
        // write.
        if (!none)
            saveLocked();
        emit configuredSchedulesDidChange();
    }
    // This stands outside the block above so that the file lock is released first:
    // createNewScheduleFromUI leads to rewriteArchive, which takes that lock itself.
    if (none && (dailyScheduleJobButton->isChecked() || startImmediateJobButton->isChecked()))
        createNewScheduleFromUI();
}

// Makes one job from the stored login and the controls. If the loaded list already has jobs of the
// user, they are shown in the controls instead and nothing is added, so repeated calls do not pile
// up jobs.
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
    job.password = KVSecretStore::field(login, QStringLiteral("Password")); // scrambled
    job.userAtServer = login.value(QStringLiteral("UserAtServer")).toString();
    job.serverName = login.value(QStringLiteral("serverName")).toString();
    job.quotaServerName = login.value(QStringLiteral("quotaServername")).toString();
    job.displayDesktopNotification = true;
    job.setSSL(QStringLiteral("YES"));
    // The user name becomes a part of the path, so a name that is not a single path component is
    // not put in, and processReferenceFile stays empty.
    if (KVSupportFileManager::isSinglePathComponent(job.username))
        job.processReferenceFile = pathForApplicationFile(14).replace(QStringLiteral("%@"), job.username);
    applyControlsTo(job);
    kavrinaddSchedulerDetails(job);
}

// The schedule summary window and its commands -------------------------------

int KavrinSchedulerController::alert(const QString &message, const QString &defaultButton,
                                     const QString &alternateButton)
{
    // The summary window serves as parent only while it is visible; otherwise the pane stands
    // alone. The callers read the result as 1 for the default button and 0 for the alternate one,
    // so the order in which the two texts are passed decides what a test for 1 or 0 means.
    QWidget *parent = schedulerSummaryWindow && schedulerSummaryWindow->isVisible() ? schedulerSummaryWindow.data() : nullptr;
    AlertPaneWindowController pane(SVLocalizedString(defaultButton),
                                   alternateButton.isEmpty() ? QString() : SVLocalizedString(alternateButton), QString(),
                                   nullptr, parent);
    return pane.displayMessage(SVLocalizedString(message), applicationName(), true);
}

// Builds the summary window, its context menu and the notice dialog in code, once; isNibLoaded
// makes later calls return at once. A method that uses these widgets without testing their
// pointers has to call this first.
void KavrinSchedulerController::loadNib()
{
    if (isNibLoaded)
        return;
    auto *window = new QMainWindow;
    window->setObjectName(QStringLiteral("schedulerSummaryWindow"));
    window->setWindowTitle(QStringLiteral("%1 Scheduler").arg(applicationName()));
    // Closing hides the window and does not delete it, so the stored pointers to its table, label
    // and notice stay usable and the next show uses the same window again.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    schedulerSummaryWindow = window;
    window->installEventFilter(this);
    KVImages::setWindowPattern(window);

    auto *toolbar = window->addToolBar(QStringLiteral("Kavrin Scheduler Toolbar Identifier"));
    toolbar->setObjectName(QStringLiteral("schedulerToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // One toolbar command: object name, label, picture, the standard icon used when the picture is
    // not found, and the method to call.
    struct Item
    {
        const char *identifier;
        const char *label;
        const char *image;
        QStyle::StandardPixmap fallback;
        void (KavrinSchedulerController::*action)();
    };
    const Item items[] = {
        {"NewItem", "New Schedule", "schedule_new", QStyle::SP_FileIcon, &KavrinSchedulerController::newSchedule},
        {"EditItem", "Edit", "schedule_edit", QStyle::SP_FileDialogDetailedView, &KavrinSchedulerController::editSchedule},
        {"ImmediateItem", "Immediate", "schedule_immidiate", QStyle::SP_MediaPlay, &KavrinSchedulerController::ImmidiatelyRunSchedule},
        {"RefreshItem", "Refresh", "schedule_refresh", QStyle::SP_BrowserReload, &KavrinSchedulerController::ReloadSchedules},
        {"StopTransferItem", "Stop Transfer", "schedule_stop_transfer", QStyle::SP_MediaStop, &KavrinSchedulerController::stopRunningSchedule},
        {"DeleteItem", "Delete", "schedule_delete", QStyle::SP_TrashIcon, &KavrinSchedulerController::deleteSchedule},
    };
    // A new command needs only a row in the array above. The identifier becomes the name of the
    // action, and with "Button" added the name of its widget: NewItem gives NewItemButton.
    for (const Item &item : items) {
        const QPixmap image = KVImages::imageNamed(QString::fromLatin1(item.image));
        const QIcon icon = image.isNull() ? window->style()->standardIcon(item.fallback) : QIcon(image);
        QAction *action = toolbar->addAction(icon, SVLocalizedString(QString::fromLatin1(item.label)));
        action->setObjectName(QString::fromLatin1(item.identifier));
        // The method pointer is copied into the lambda, because the items array is local and gone
        // by the time an action is triggered.
        connect(action, &QAction::triggered, this, [this, a = item.action] { (this->*a)(); });
        if (QWidget *button = toolbar->widgetForAction(action))
            button->setObjectName(QString::fromLatin1(item.identifier) + QStringLiteral("Button"));
    }

    auto *central = new QWidget(window);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 8);
    auto *problem = new QLabel(central);
    problem->setObjectName(QStringLiteral("archiveProblemLabel"));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("QLabel { background: #fdecea; color: #8a1c12; border: 1px solid #e0a49c; padding: 6px; }"));
    problem->hide();
    mArchiveProblemField = problem;
    layout->addWidget(problem);

    // The data runs from the table model through the sorting proxy to the view. Row numbers in the
    // view are therefore proxy rows and have to go through mapToSource before they index
    // configuredSchedules.
    mTableModel = new KavrinScheduleTableModel(this, this);
    mSortedRows = new QSortFilterProxyModel(this);
    mSortedRows->setSourceModel(mTableModel);
    mSortedRows->setSortRole(KavrinScheduleTableModel::SortRole);
    auto *table = new QTableView(central);
    table->setObjectName(QStringLiteral("schedulerSummaryTV"));
    table->setAccessibleName(QStringLiteral("Schedules"));
    table->setModel(mSortedRows);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSortIndicatorShown(true);
    // This has to come before setSortingEnabled, which sorts at once by the column the header
    // shows at that moment.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // archive order until a column is chosen
    table->setSortingEnabled(true);
    table->setColumnWidth(KavrinScheduleTableModel::AccountColumn, 110);
    table->setColumnWidth(KavrinScheduleTableModel::FrequencyColumn, 215);
    table->setColumnWidth(KavrinScheduleTableModel::StartColumn, 215);
    table->setColumnWidth(KavrinScheduleTableModel::StatusColumn, 110);
    // Those widths are the least each column gets: a longer text (an e-mail
    // address as the account, every working day) widens its column, and the
    // window grows to show whole rows, as far as the screen allows.
    const auto fitColumns = [table] {
        const std::pair<int, int> least[] = {{KavrinScheduleTableModel::AccountColumn, 110},
                                             {KavrinScheduleTableModel::FrequencyColumn, 215},
                                             {KavrinScheduleTableModel::StartColumn, 215},
                                             {KavrinScheduleTableModel::StatusColumn, 110}};
        // A column needs the wider of its cells and its header. The cast is needed because
        // QTableView declares sizeHintForColumn protected, while it is public in
        // QAbstractItemView.
        const auto needs = [table](int column) {
            return std::max(static_cast<QAbstractItemView *>(table)->sizeHintForColumn(column),
                            table->horizontalHeader()->sectionSizeHint(column));
        };
        int rows = needs(KavrinScheduleTableModel::DestinationColumn);
        for (const auto &[column, width] : least) {
            table->setColumnWidth(column, std::max(width, needs(column)));
            rows += table->columnWidth(column);
        }
        QWidget *window = table->window();
        // Window width minus viewport width is what the window needs around the columns. Example:
        // a window of 780 with a viewport of 760 and rows of 800 gives 820, so the window grows by
        // 40 if the screen has the room. It is not made narrower to fit short rows, and a
        // maximized or full-screen window keeps its size.
        const int wanted = window->width() - table->viewport()->width() + rows;
        if (window->width() < wanted && !window->isMaximized() && !window->isFullScreen()) {
            const QScreen *screen = window->screen();
            window->resize(screen ? std::min(wanted, screen->availableGeometry().width()) : wanted, window->height());
        }
    };
    // A reload reaches the view as a reset of the proxy and a new sort order as a layout change,
    // so the columns are fitted after both.
    connect(mSortedRows, &QAbstractItemModel::modelReset, table, fitColumns);
    connect(mSortedRows, &QAbstractItemModel::layoutChanged, table, fitColumns);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    schedulerSummaryTV = table;
    layout->addWidget(table);
    window->setCentralWidget(central);
    window->resize(780, 360);

    connect(table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this] { ReloadSchedules(); });
    // This has to follow setModel, which gives the view a new selection model; a connection to the
    // earlier one would hear nothing.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateUIForSelectedItem(); });

    auto *menu = new QMenu(table);
    menu->setObjectName(QStringLiteral("scheduleTableMenu"));
    QAction *add = menu->addAction(SVLocalizedString(QStringLiteral("New Schedule")), this, [this] { newSchedule(); });
    add->setObjectName(QStringLiteral("newScheduleMenuItem"));
    menu->addSeparator();
    QAction *edit = menu->addAction(SVLocalizedString(QStringLiteral("Edit")), this, [this] { editSchedule(); });
    edit->setObjectName(QStringLiteral("editScheduleMenuItem"));
    QAction *stop = menu->addAction(SVLocalizedString(QStringLiteral("Stop Transfer")), this, [this] { stopScheduleFromMenu(); });
    stop->setObjectName(QStringLiteral("stopScheduleMenuItem"));
    QAction *remove = menu->addAction(SVLocalizedString(QStringLiteral("Delete")), this, [this] { deleteSchedule(); });
    remove->setObjectName(QStringLiteral("deleteScheduleMenuItem"));
    // The entries are checked each time the menu opens, because the selection and the job's status
    // may have changed since the last time.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction *a : menu->actions())
            a->setEnabled(validateMenuItem(a));
    });
    connect(table, &QWidget::customContextMenuRequested, this,
            [menu, table](const QPoint &at) { menu->popup(table->viewport()->mapToGlobal(at)); });
    mScheduleTableMenu = menu;

    // The notice that an immediate backup was scheduled.
    auto *notice = new QDialog(window);
    notice->setObjectName(QStringLiteral("mBackupInProgressAlertMessageSchedulerWindow"));
    notice->setWindowTitle(applicationName());
    auto *grid = new QGridLayout(notice);
    grid->setContentsMargins(18, 18, 18, 14);
    grid->setHorizontalSpacing(16);
    auto *icon = new QLabel(notice);
    icon->setObjectName(QStringLiteral("mWindowApplicationIcon"));
    // The picture is looked up under a short name and then under a longer one. If neither is
    // found, the label stays without a picture and the notice still works.
    QPixmap brandImage = KVImages::imageNamed(isKavrinApplication() ? QStringLiteral("kavrin") : QStringLiteral("solvane"));
    if (brandImage.isNull())
        brandImage = KVImages::imageNamed(isKavrinApplication() ? QStringLiteral("Kavrin_Wanderly") : QStringLiteral("Solvane_Wanderly"));
    if (!brandImage.isNull())
        icon->setPixmap(brandImage.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto *title = new QLabel(isKavrinApplication() ? QStringLiteral("Kavrin") : QStringLiteral("Solvane"), notice);
    title->setObjectName(QStringLiteral("mAlertMessageTitleField"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    auto *text = new QLabel(notice);
    text->setObjectName(QStringLiteral("mAlertMessageTextField"));
    text->setWordWrap(true);
    text->setMinimumWidth(300);
    auto *ok = new QPushButton(SVLocalizedString(QStringLiteral("OK")), notice);
    ok->setObjectName(QStringLiteral("onInProgressAlertOkButton"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { onInProgressAlertOk(); });
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(title, 0, 1);
    grid->addWidget(text, 1, 1);
    grid->addWidget(ok, 2, 1, Qt::AlignRight);
    mBackupInProgressAlertMessageSchedulerWindow = notice;
    mAlertMessageTitleField = title;
    mAlertMessageTextField = text;
    mWindowApplicationIcon = icon;

    isNibLoaded = true;
    selectedRow = 0;
    updateUIForSelectedItem();
}

// The order matters: loadNib creates the widgets, the reload fills the table before it is seen,
// and the timer comes last because startRefreshTimer does nothing while the window is hidden.
void KavrinSchedulerController::showSchedulerMainWindow()
{
    loadNib();
    ReloadSchedules();
    schedulerSummaryWindow->show();
    schedulerSummaryWindow->raise();
    schedulerSummaryWindow->activateWindow();
    startRefreshTimer();
}

// A running timer is left alone, so a further call does not put off its next tick. Without a
// visible window the timer stays off, which lets other code call this without checking first.
void KavrinSchedulerController::startRefreshTimer()
{
    if (!mRefreshTimer.isActive() && schedulerSummaryWindow && schedulerSummaryWindow->isVisible())
        mRefreshTimer.start();
}

void KavrinSchedulerController::stopRefreshTimer()
{
    mRefreshTimer.stop();
}

// Shows the reason from mLastError, so it has to run before another read or save replaces that
// text. ReloadSchedules keeps to this by leaving out the destination update when the archive is
// corrupt.
void KavrinSchedulerController::showArchiveProblem()
{
    if (!mArchiveProblemField)
        return;
    if (mArchiveCorrupt)
        mArchiveProblemField->setText(
            SVLocalizedString(QStringLiteral("The schedule list cannot be read, so it is kept as it is and nothing in it "
                                             "is changed: %1"))
                .arg(mLastError));
    mArchiveProblemField->setVisible(mArchiveCorrupt);
}

// Loads the archive into the table and puts the selection back. The selected job and its view row
// are noted first, because the model reset makes the view forget its selection. The destinations
// are then updated, which may save, and at the end the same job is looked up in the new list.
void KavrinSchedulerController::ReloadSchedules()
{
    const std::optional<KavrinScheduleItem> chosen = selectedJob();
    const int row = schedulerSummaryTV && schedulerSummaryTV->currentIndex().isValid() ? schedulerSummaryTV->currentIndex().row() : -1;
    QList<KavrinScheduleItem> items;
    bool corrupt = false;
    readArchive(&items, &corrupt);
    mArchiveCorrupt = corrupt;
    emit configuredSchedulesWillChange();
    configuredSchedules = items;
    emit configuredSchedulesDidChange();
    if (!corrupt)
        updateMultipleMacStateOfScheduledItem();
    showArchiveProblem();
    if (chosen || row >= 0)
        selectJob(chosen, row);
}

// Selects the given job in the table again. It is compared without its run state, so a job that
// has started, finished or moved on to its next start since the last load is still found.
void KavrinSchedulerController::selectJob(const std::optional<KavrinScheduleItem> &job, int fallbackRow)
{
    if (!schedulerSummaryTV || !mSortedRows)
        return;
    int source = -1;
    if (job) {
        const QVariantMap wanted = withoutRunState(*job);
        for (int i = 0; i < configuredSchedules.size() && source < 0; ++i)
            if (withoutRunState(configuredSchedules.at(i)) == wanted)
                source = i;
    }
    // If the job is gone, the row where it stood is taken, but at most the last one: after row 4
    // of five rows was deleted, four rows are left and row 3 is selected. In an empty table the
    // row becomes -1, the index is invalid and nothing is selected.
    QModelIndex index = source >= 0 ? mSortedRows->mapFromSource(mTableModel->index(source, 0))
                                    : mSortedRows->index(qMin(fallbackRow, mSortedRows->rowCount() - 1), 0);
    if (!index.isValid())
        return;
    schedulerSummaryTV->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Gives the selected rows as positions in configuredSchedules, in ascending order and without
// duplicates. The view may be sorted, so its row 0 can be position 3 in the list.
QList<int> KavrinSchedulerController::selectedSourceRows() const
{
    QList<int> rows;
    if (!schedulerSummaryTV || !mSortedRows)
        return rows;
    for (const QModelIndex &index : schedulerSummaryTV->selectionModel()->selectedRows()) {
        const int source = mSortedRows->mapToSource(index).row();
        if (source >= 0 && source < configuredSchedules.size() && !rows.contains(source))
            rows << source;
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// With several rows selected, the current one is preferred if it is part of the selection;
// otherwise the selected job that comes first in the loaded list is taken. The result is a copy,
// so it stays usable after a reload has replaced the list.
std::optional<KavrinScheduleItem> KavrinSchedulerController::selectedJob() const
{
    if (!schedulerSummaryTV || !mSortedRows)
        return std::nullopt;
    const QModelIndex current = schedulerSummaryTV->selectionModel()->currentIndex();
    QList<int> rows = selectedSourceRows();
    if (current.isValid() && schedulerSummaryTV->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        const int source = mSortedRows->mapToSource(current).row();
        if (source >= 0 && source < configuredSchedules.size())
            return configuredSchedules.at(source);
    }
    if (rows.isEmpty())
        return std::nullopt;
    return configuredSchedules.at(rows.first());
}

// Runs when the selection changes. selectedSchedule is a copy of the job, which the single-job
// controls use to find the user. selectedRow is a row of the sorted view and not a position in
// configuredSchedules, and it is -1 when no job is chosen.
void KavrinSchedulerController::updateUIForSelectedItem()
{
    const std::optional<KavrinScheduleItem> job = selectedJob();
    selectedSchedule = job;
    if (!schedulerSummaryTV || !mSortedRows)
        return;
    const QModelIndex current = schedulerSummaryTV->selectionModel()->currentIndex();
    selectedRow = job && current.isValid() ? current.row() : -1;
}

// Editing and deleting stay enabled for a running job; editSchedule and deleteSchedule then refuse
// it with a message that gives the reason. Stopping is the one entry that depends on the status.
bool KavrinSchedulerController::validateMenuItem(const QAction *item) const
{
    // A new job needs no chosen row.
    if (item->objectName() == QLatin1String("newScheduleMenuItem"))
        return true;
    const std::optional<KavrinScheduleItem> job = selectedJob();
    if (!job)
        return false;
    if (item->objectName() == QLatin1String("stopScheduleMenuItem"))
        return job->status == KavrinScheduleItem::InProgress;
    return true;
}

// State "1" gives the account's own folder, or the brand's default if the name is not a single
// path component. State "2" gives the brand's default. For another state or a missing file
// keepItemDefault decides: true returns empty text, which tells the caller to leave the job's
// destination alone, and false returns the brand's default.
QString KavrinSchedulerController::destinationFromMultipleMacState(const QString &kavrinUserName, bool keepItemDefault) const
{
    const QString path = pathForApplicationFile(15);
    if (!QFileInfo::exists(path))
        return keepItemDefault ? QString() : brandDefaultDestination();
    const QVariantMap entry = KVPlist::read(path).toMap().value(kavrinUserName).toMap();
    const QString state = entry.value(QStringLiteral("EnableMultipleMacBackupKey")).toString();
    const QString name = entry.value(QStringLiteral("MultipleMacFolderName")).toString();
    if (state == QLatin1String("1"))
        return KVSupportFileManager::isSinglePathComponent(name) ? name : brandDefaultDestination();
    if (state == QLatin1String("2") || !keepItemDefault)
        return brandDefaultDestination();
    return QString();
}

// A new immediate job of an account replaces the account's finished ones:
// they have run, and a finished job must not keep the next request out.
bool KavrinSchedulerController::storeImmediateJob(const KavrinScheduleItem &job)
{
    Trace trace("kavrinaddSchedulerDetails");
    // Only canceled and completed immediate jobs of the same account are left out; recurring jobs
    // and pending immediate ones stay. The save behind rewriteArchive is refused while any
    // archived job runs, so the result can be false although the archive was readable.
    return rewriteArchive([&](const QList<KavrinScheduleItem> &items) {
        QList<KavrinScheduleItem> kept;
        for (const KavrinScheduleItem &i : items)
            if (!(i.frequency == KavrinScheduleItem::Immediate && i.kavrinUserName == job.kavrinUserName
                  && (i.status == KavrinScheduleItem::Canceled || i.status == KavrinScheduleItem::Completed)))
                kept << i;
        kept << job;
        return kept;
    });
}

// Builds what an immediate job needs from the stored login: account, server, destination and the
// path of the backup set. Frequency, start and days are left to the caller. Nothing is returned
// without a stored login, or when the name that goes into the set path is not a single path
// component.
std::optional<KavrinScheduleItem> KavrinSchedulerController::jobFromLoginDetails()
{
    const QVariantMap login = loginDetails();
    if (login.isEmpty())
        return std::nullopt;
    auto text = [&](const char *key) { return login.value(QLatin1String(key)).toString(); };
    KavrinScheduleItem job;
    job.scheduleType = 0;
    job.status = KavrinScheduleItem::StatusNone;
    job.displayDesktopNotification = true;
    job.userAtServer = text("UserAtServer");
    job.username = text("Username");
    job.serverName = text("serverName");
    job.password = KVSecretStore::field(login, QStringLiteral("Password")); // scrambled
    // The setting may be stored as the number 1 or as the text YES; both turn it on, and a missing
    // value turns it off.
    job.setSSL(login.value(QStringLiteral("SSL")).toInt() == 1 || text("SSL") == QLatin1String("YES") ? QStringLiteral("YES")
                                                                                                     : QStringLiteral("NO"));
    job.kavrinUserName = isKavrinApplication() ? text("KavrinUsername") : text("Username");
    const QString destination = destinationFromMultipleMacState(job.kavrinUserName, true);
    if (!destination.isEmpty())
        job.destination = destination;
    job.quotaServerName = login.contains(QStringLiteral("quotaServername")) ? text("quotaServername")
                                                                            : login.value(text("SolvaneUserName")).toString();
    QList<KavrinScheduleItem> archived;
    readArchive(&archived);
    // The first archived job of the account hands on its mail and failure settings, so a job made
    // from the login reports in the same way. Without one the defaults stay.
    for (const KavrinScheduleItem &i : archived) {
        if (i.kavrinUserName == job.kavrinUserName) {
            job.sendEmailNotification = i.sendEmailNotification;
            job.emailids = i.emailids;
            job.notifyOnFailure = i.notifyOnFailure;
            job.sendLogExtract = i.sendLogExtract;
            break;
        }
    }
    const QString setUser = isKavrinApplication() ? job.kavrinUserName : job.username;
    if (!KVSupportFileManager::isSinglePathComponent(setUser))
        return std::nullopt;
    job.processReferenceFile = pathForApplicationFile(14).replace(QStringLiteral("%@"), setUser);
    return job;
}

// Schedules an immediate backup of the stored login's account without needing a row in the table.
// The stored job is returned; nothing is returned if the login gives no job, the backup set is
// missing or empty, or the archive could not be saved.
std::optional<KavrinScheduleItem> KavrinSchedulerController::backupNow()
{
    SVLogger::logMonitorTrace(QStringLiteral("Start of scheduleImmeadiateBackup In SchedulerController"));
    std::optional<KavrinScheduleItem> made = jobFromLoginDetails();
    if (!made)
        return std::nullopt;
    KavrinScheduleItem &job = *made;
    job.frequency = KavrinScheduleItem::Immediate;
    const QDateTime now = QDateTime::currentDateTime();
    // The start lies a little ahead, and its milliseconds are cut so that it equals its archived
    // form. With a delay of 45, a request at 10:00:00.700 gives a start at 10:00:45.
    job.scheduleTime = QDateTime::fromSecsSinceEpoch(
        now.addSecs(qint64(KVTiming::seconds("ImmediateBackupStartDelay", 45))).toSecsSinceEpoch()).toLocalTime();
    // The days are worked out from the final start, so this line has to follow it: the delay can
    // carry a late request past midnight into the next day.
    job.selectedDaysForSchedule = KavrinScheduleDates::daysOfStart(job.scheduleTime);
    const QString set = job.processReferenceFile;
    // A set file that is missing or has no entries leaves nothing to back up, so no job is stored
    // for it.
    if (!QFileInfo::exists(set) || KVPlist::read(set).toList().isEmpty())
        return std::nullopt;
    if (!storeImmediateJob(job))
        return std::nullopt; // refused (a job runs) or unwritable: the monitor says so
    loadNib();
    showImmediateBackupNotice(SVLocalizedString(
        QStringLiteral("The immediate backup has been scheduled, it will commence in a few seconds")));
    return job;
}

// Stores an immediate copy of the selected job and leaves the selected job with its own schedule.
// The request is turned down with a message if no job is selected, the selected job is running, or
// an immediate job of whatever account is still pending or running.
void KavrinSchedulerController::ImmidiatelyRunSchedule()
{
    const std::optional<KavrinScheduleItem> selected = selectedJob();
    if (!selected) {
        alert(configuredSchedules.isEmpty() ? kNoJobToRun : QStringLiteral("Select the scheduled job that you wish to run now."),
              QStringLiteral("OK"));
        return;
    }
    const QString already = QStringLiteral("You already have a scheduled job that has been marked for immediate backup.");
    if (selected->status == KavrinScheduleItem::InProgress) {
        alert(already, QStringLiteral("OK"));
        return;
    }
    KavrinScheduleItem copy = selected->copy();
    copy.frequency = KavrinScheduleItem::Immediate;
    const QDateTime now = QDateTime::currentDateTime();
    copy.scheduleTime = QDateTime::fromSecsSinceEpoch(
        now.addSecs(qint64(KVTiming::seconds("ImmediateBackupStartDelay", 45))).toSecsSinceEpoch()).toLocalTime();
    // The copy takes over the status of the selected job, so a copy of a completed job would count
    // as already run. The days have to be set as well, because copy() leaves them at their
    // default.
    copy.status = KavrinScheduleItem::StatusNone;
    copy.selectedDaysForSchedule = KavrinScheduleDates::daysOfStart(copy.scheduleTime);
    copy.destination = destinationFromMultipleMacState(copy.kavrinUserName, false);
    // Only an immediate job still to run (or running) keeps a new one out.
    QList<KavrinScheduleItem> archived;
    // The file is asked and not the loaded list, which can be as old as the last reload and miss a
    // job that was added since.
    readArchive(&archived);
    if (std::any_of(archived.cbegin(), archived.cend(), [](const KavrinScheduleItem &i) {
            return i.frequency == KavrinScheduleItem::Immediate
                   && (i.status == KavrinScheduleItem::StatusNone || i.status == KavrinScheduleItem::InProgress);
        })) {
        alert(already, QStringLiteral("OK"));
        SVLogger::logMonitorTrace(QStringLiteral("Exit of ImmidiatelyRunSchedule In SchedulerController"));
        return;
    }
    if (storeImmediateJob(copy)) {
        // The queue call comes after the save, so the archive already holds the job when the
        // daemon's files are told of it.
        KavrinSchedulerDaemonFiles::queueImmediateJob();
    } else if (mLastError == QLatin1String("a scheduled backup is in progress")) {
        alert(QStringLiteral("Note: Changes to the scheduled job will not be saved as the scheduled backup is underway."),
              QStringLiteral("OK"));
    } else {
        alert(QStringLiteral("The immediate backup could not be scheduled: %1").arg(mLastError), QStringLiteral("OK"));
    }
    ReloadSchedules();
    SVLogger::logMonitorTrace(QStringLiteral("Exit of ImmidiatelyRunSchedule In SchedulerController"));
}

// Looks for a running job in the table first, in the order shown, so that the toolbar button works
// whatever is selected. If none runs, the selected job serves only to choose the message: one text
// when nothing is selected and another when the selected job is not running.
void KavrinSchedulerController::stopRunningSchedule()
{
    SVLogger::logInteractiveTrace(QStringLiteral("Start of stopRunningSchedule In SchedulerController"));
    std::optional<KavrinScheduleItem> job;
    if (mSortedRows) {
        for (int row = 0; row < mSortedRows->rowCount() && !job; ++row) {
            const int source = mSortedRows->mapToSource(mSortedRows->index(row, 0)).row();
            if (source >= 0 && source < configuredSchedules.size()
                && configuredSchedules.at(source).status == KavrinScheduleItem::InProgress)
                job = configuredSchedules.at(source);
        }
    }
    if (!job)
        job = selectedJob();
    if (!job)
        alert(QStringLiteral("There is no scheduled backup in progress to stop."), QStringLiteral("OK"));
    if (job) {
        // A stop is requested by writing the scheduler state after the user has agreed. The job's
        // status is not changed here; the table shows the new one after a later reload finds it in
        // the archive.
        if (job->status == KavrinScheduleItem::InProgress) {
            if (alert(QStringLiteral("Are you sure you wish to stop the scheduled backup operation?"),
                      QStringLiteral("Proceed"), QStringLiteral("Cancel"))
                == 1)
                KavrinSchedulerDaemonFiles::writeSchedulerState(KavrinSchedulerDaemonFiles::stopRunningJob());
        } else {
            alert(QStringLiteral("Please select the respective scheduled job that is currently in progress to stop the "
                                 "backup operation of the same."),
                  QStringLiteral("OK"));
        }
    }
    SVLogger::logInteractiveTrace(QStringLiteral("Exit of stopRunningSchedule In SchedulerController"));
}

// Acts on the selected job alone, where the toolbar command looks for a running one itself.
void KavrinSchedulerController::stopScheduleFromMenu()
{
    const std::optional<KavrinScheduleItem> job = selectedJob();
    if (!job)
        return;
    if (job->status == KavrinScheduleItem::InProgress) {
        if (alert(QStringLiteral("Are you sure you wish to stop the scheduled backup operation?"), QStringLiteral("Proceed"),
                  QStringLiteral("Cancel"))
            == 1)
            KavrinSchedulerDaemonFiles::writeSchedulerState(KavrinSchedulerDaemonFiles::stopRunningJob());
    } else {
        alert(QStringLiteral("Please select the respective scheduled job that is currently in progress to stop the "
                             "backup operation of the same."),
              QStringLiteral("OK"));
    }
}

// Asks the user and writes the stop request without looking at a job, so it needs neither the
// summary window nor a loaded list.
void KavrinSchedulerController::stopSchedulerSubmenu()
{
    if (alert(QStringLiteral("Are you sure you wish to stop the scheduled backup operation?"), QStringLiteral("OK"),
              QStringLiteral("Cancel"))
        == 1)
        KavrinSchedulerDaemonFiles::writeSchedulerState(KavrinSchedulerDaemonFiles::stopRunningJob());
}

void KavrinSchedulerController::deleteSchedule()
{
    Trace trace("deleteSchedule");
    const QList<int> rows = selectedSourceRows();
    if (rows.isEmpty()) {
        alert(configuredSchedules.isEmpty() ? kNoJobToDelete : QStringLiteral("Select a scheduled job that you wish to delete."),
              QStringLiteral("OK"));
        return;
    }
    // One running job among the selected rows ends the command, and none of the other rows is
    // deleted either.
    for (int row : rows) {
        if (configuredSchedules.at(row).status == KavrinScheduleItem::InProgress) {
            alert(QStringLiteral("You cannot delete a scheduled job which is in progress."), QStringLiteral("OK"));
            return;
        }
    }
    // The default button is No here, so 0 stands for Yes. The stop questions have the agreeing
    // answer as their default button and test for 1 instead.
    if (alert(QStringLiteral("Are you sure you wish to delete the Scheduled job?"), QStringLiteral("No"),
              QStringLiteral("Yes"))
        != 0)
        return;
    if (!kavrinDeleteSchedulerDeatilsAtIndices(rows)) {
        // The message has to come before the reload, which reads the archive again and replaces
        // mLastError.
        alert(QStringLiteral("The scheduled job could not be deleted: %1").arg(mLastError), QStringLiteral("OK"));
        ReloadSchedules();
        return;
    }
    // Reached only when the jobs are gone from the saved archive; a failed delete has returned
    // above and leaves the daemon's files alone.
    KavrinSchedulerDaemonFiles::resetAfterDelete();
    ReloadSchedules();
}

void KavrinSchedulerController::editSchedule()
{
    const std::optional<KavrinScheduleItem> job = selectedJob();
    if (!job) {
        alert(configuredSchedules.isEmpty() ? kNoJobToEdit : QStringLiteral("Select the scheduled job that you wish to edit."),
              QStringLiteral("OK"));
        return;
    }
    // The timer stops before a message or the edit sheet opens, so that a reload does not replace
    // the list meanwhile. A refused edit starts it again here; once editScheduleRequested is
    // emitted it stays off until startRefreshTimer is called.
    stopRefreshTimer();
    if (job->status == KavrinScheduleItem::InProgress) {
        alert(QStringLiteral("You cannot edit a scheduled job which is currently in progress."), QStringLiteral("OK"));
        startRefreshTimer();
        return;
    }
    emit editScheduleRequested(*job);
}

// Stops the timer as editSchedule does, and no selected job is needed.
void KavrinSchedulerController::newSchedule()
{
    stopRefreshTimer();
    emit newScheduleRequested();
}

// loadNib has to come first, because the text field and the dialog do not exist before it. The
// size is adjusted after the text is set, so that the dialog fits the wrapped message.
void KavrinSchedulerController::showImmediateBackupNotice(const QString &message)
{
    loadNib();
    mAlertMessageTextField->setText(message);
    mBackupInProgressAlertMessageSchedulerWindow->adjustSize();
    mBackupInProgressAlertMessageSchedulerWindow->show();
    mBackupInProgressAlertMessageSchedulerWindow->raise();
}

void KavrinSchedulerController::onInProgressAlertOk()
{
    if (mBackupInProgressAlertMessageSchedulerWindow)
        mBackupInProgressAlertMessageSchedulerWindow->close();
}

// The sheet is created on first use and then kept, so each edit and each new schedule goes through
// the same one. It is given the summary window, which is why loadNib runs before it.
KavrinScheduleEditSheet *KavrinSchedulerController::scheduleEditSheet()
{
    loadNib();
    if (!mEditSheet)
        mEditSheet = new KavrinScheduleEditSheet(this, schedulerSummaryWindow);
    return mEditSheet;
}

// The form is made on first use and belongs to the controller. Callers must not delete the pointer
// or keep it beyond the controller's life.
KavrinFeedbackForm *KavrinSchedulerController::sendErrorReportWindow()
{
    if (!mFeedbackForm)
        mFeedbackForm = std::make_unique<KavrinFeedbackForm>();
    return mFeedbackForm.get();
}

void KavrinSchedulerController::showErrorReport()
{
    sendErrorReportWindow()->showErrorReport();
}

// Made on first use and owned by the controller, like the feedback form, so each log file is
// opened in the same window.
KavrinLogViewerWindow *KavrinSchedulerController::logViewerWindow()
{
    if (!mLogViewerWindow)
        mLogViewerWindow = std::make_unique<KavrinLogViewerWindow>();
    return mLogViewerWindow.get();
}

void KavrinSchedulerController::openLogViewerForFile(const QString &path)
{
    logViewerWindow()->openLogViewerForFile(path);
}
