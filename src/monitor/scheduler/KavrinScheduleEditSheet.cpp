/*
 * Edits one scheduled job in a sheet. open fills the controls from a copy of the job, the handlers
 * keep the frequency rows, the day buttons and the enabled states in step, and
 * updateSchedulerEditWindow turns the controls back into a job for the scheduler. mSnapshot keeps
 * the job as it was opened, so that its archived entry can be found again when saving.
 * mIsEditingSchedule holds from open to closeSheet, and several handlers do nothing without it.
 * Saving with no frequency row on removes a listed job instead of storing it.
 */
#include "monitor/scheduler/KavrinScheduleEditSheet.h"
#include "foundation/views/KVDrawing.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVImages.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "monitor/scheduler/DayControl.h"
#include "monitor/scheduler/KavrinScheduleDates.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

// The title of the first row doubles as state: the click handler and the save compare the button's
// text with kDaily to tell a daily job from one on chosen weekdays. The rows are therefore given
// these exact strings, and translating the titles would break the comparison.
const QString kDaily = QStringLiteral("Daily Schedule");
const QString kWeekDays = QStringLiteral("Week-Day(s)");
const QString kNote = QStringLiteral("Note: Changes to the scheduled job will not be saved as the scheduled backup is underway.");
const QString kDesktopKey = QStringLiteral("DesktopNotificationKey "); // the trailing blank is the key's
const QString kMissedKey = QStringLiteral("StartMissedScheduleBackupKey");

// To the second, as the archive keeps it.
QDateTime wholeSeconds(const QDateTime &t)
{
    return QDateTime::fromSecsSinceEpoch(t.toSecsSinceEpoch()).toLocalTime();
}

// The same job, whatever the daemon has written into it since.
bool sameJob(const KavrinScheduleItem &a, const KavrinScheduleItem &b)
{
    // Comparing the encoded maps makes a field added to encodedFields take part by itself. A
    // further field that the daemon rewrites has to be taken out below as well, or the sheet no
    // longer recognises its own job in the archive.
    QVariantMap fa = a.encodedFields(), fb = b.encodedFields();
    for (const char *key : {"status", "scheduleTime"}) {
        fa.remove(QLatin1String(key));
        fb.remove(QLatin1String(key));
    }
    return fa == fb;
}

// Logs the start and the exit of a method. The exit line comes from the destructor, so each return
// path logs it; the object needs a name, since a temporary would log both lines at once.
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

void KavrinDayPopupButton::showPopup()
{
    // The signal goes out before the list opens, so popupButtonWillPop has already made the job
    // monthly when the days appear.
    emit willPopUp();
    QComboBox::showPopup();
}

// Builds the controls and their connections but shows no job: the values come later from open. The
// scheduler must exist already, because one of its signals is connected here and later methods
// call it without a check.
KavrinScheduleEditSheet::KavrinScheduleEditSheet(KavrinSchedulerController *scheduler, QWidget *parent)
    : QDialog(parent), mScheduler(scheduler)
{
    setObjectName(QStringLiteral("schedulerEditWindow"));
    setWindowTitle(SVLocalizedString(QStringLiteral("Edit Schedule")));
    KVImages::setWindowPattern(this);
    setWindowModality(Qt::WindowModal);

    const QStringList titles = {kDaily, QStringLiteral("Hourly Schedule"), QStringLiteral("Immediate"),
                                QStringLiteral("Monthly Schedule")};
    // The tags are stored on the buttons only as a property. They are not row numbers, as the last
    // row is 3 and its tag is 4; the handlers in this class work with the row.
    const int tags[] = {0, 1, 2, 4};
    for (int row = 0; row < 4; ++row) {
        auto *button = new QRadioButton(titles[row], this);
        button->setObjectName(QStringLiteral("timeSettingsMatrixRow%1").arg(row));
        // With automatic exclusion off, the handlers have to switch the other rows off themselves
        // through setRowsOff.
        button->setAutoExclusive(false); // the column may have no row on
        button->setProperty("tag", tags[row]);
        // clicked is used rather than toggled, so setRow can check or clear a button from code
        // without running this handler again.
        connect(button, &QRadioButton::clicked, this, [this, row] {
            setRow(row, true); // a click always leaves the row on
            updateScheduleTimeSettings(row);
        });
        timeSettingsMatrix << button;
    }

    dayControlClassInstance = new DayControl(this);
    dayControlClassInstance->setObjectName(QStringLiteral("dayControlClassInstance"));
    dayControlClassInstance->setDelegate(this);
    // Seven day buttons of at least 80 pixels each.
    dayControlClassInstance->setMinimumWidth(7 * 80);
    dayControlClassInstance->setFixedHeight(28);

    dayPopupButton = new KavrinDayPopupButton(this);
    dayPopupButton->setObjectName(QStringLiteral("dayPopupButton"));
    // Each item carries its day as data and sits at index day - 1, which open relies on when it
    // selects a day.
    for (int day = 1; day <= 31; ++day)
        dayPopupButton->addItem(QString::number(day), day);
    connect(dayPopupButton, &KavrinDayPopupButton::willPopUp, this, [this] { popupButtonWillPop(); });
    connect(dayPopupButton, &QComboBox::activated, this, [this] { dayPopupSelected(); });

    scheduleTimeField = new QDateTimeEdit(this);
    scheduleTimeField->setObjectName(QStringLiteral("scheduleTimeField"));
    // Only the time is displayed, but the field keeps its date too, and dayPopupSelected takes the
    // month from it.
    scheduleTimeField->setDisplayFormat(QStringLiteral("hh:mm:ss AP"));

    desktopNotificationButton = new QCheckBox(SVLocalizedString(QStringLiteral("Show a desktop notification")), this);
    desktopNotificationButton->setObjectName(QStringLiteral("desktopNotificationButton"));
    enableEmailIDNotificationForScheduleJobPreferenceButton =
        new QCheckBox(SVLocalizedString(QStringLiteral("Send an e-mail notification to")), this);
    enableEmailIDNotificationForScheduleJobPreferenceButton->setObjectName(
        QStringLiteral("enableEmailIDNotificationForScheduleJobPreferenceButton"));
    connect(enableEmailIDNotificationForScheduleJobPreferenceButton, &QCheckBox::clicked, this,
            [this] { sendEmailNotificationButtonStateToggle(); });
    emailIDField = new QLineEdit(this);
    emailIDField->setObjectName(QStringLiteral("emailIDField"));
    emailIDField->setPlaceholderText(SVLocalizedString(QStringLiteral("addresses, separated by commas")));
    enableSendLogExtractForScheduleJobPreferenceButton =
        new QCheckBox(SVLocalizedString(QStringLiteral("Attach the log extract")), this);
    enableSendLogExtractForScheduleJobPreferenceButton->setObjectName(
        QStringLiteral("enableSendLogExtractForScheduleJobPreferenceButton"));
    mNotifyOnFailureButton = new QCheckBox(SVLocalizedString(QStringLiteral("Only on failure")), this);
    mNotifyOnFailureButton->setObjectName(QStringLiteral("mNotifyOnFailureButton"));
    connect(mNotifyOnFailureButton, &QCheckBox::clicked, this, [this] { notifyOnFailureSelected(); });
    mNotifyAlwaysButton = new QCheckBox(SVLocalizedString(QStringLiteral("Always")), this);
    mNotifyAlwaysButton->setObjectName(QStringLiteral("mNotifyAlwaysButton"));
    connect(mNotifyAlwaysButton, &QCheckBox::clicked, this, [this] { notifyAlwaysSelected(); });

    enableCutoffForScheduleJobPreferenceButton =
        new QCheckBox(SVLocalizedString(QStringLiteral("Stop the scheduled backup at")), this);
    enableCutoffForScheduleJobPreferenceButton->setObjectName(QStringLiteral("enableCutoffForScheduleJobPreferenceButton"));
    connect(enableCutoffForScheduleJobPreferenceButton, &QCheckBox::clicked, this, [this] { enableCuttoffTime(); });
    cutoffTime = new QDateTimeEdit(this);
    cutoffTime->setObjectName(QStringLiteral("cutoffTime"));
    cutoffTime->setDisplayFormat(QStringLiteral("hh:mm:ss AP"));
    shouldStartMissedScheduleBackupButton =
        new QCheckBox(SVLocalizedString(QStringLiteral("Start a missed backup when the computer is back on")), this);
    shouldStartMissedScheduleBackupButton->setObjectName(QStringLiteral("shouldStartMissedScheduleBackupButton"));

    noteText = new QLabel(kNote, this);
    noteText->setObjectName(QStringLiteral("noteText"));
    noteText->setWordWrap(true);
    noteText->setStyleSheet(
        QStringLiteral("QLabel { color: %1; }").arg(KVDrawing::readable(palette(), QColor(0xa0, 0x1c, 0x12)).name()));
    noteText->hide();
    // The note follows the start and the end of a backup even while the sheet is open.
    connect(mScheduler, &KavrinSchedulerController::noteFieldVisibilityChanged, noteText, &QWidget::setVisible);

    saveButton = new QPushButton(SVLocalizedString(QStringLiteral("Save")), this);
    saveButton->setObjectName(QStringLiteral("updateSchedulerEditWindowButton"));
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, [this] { updateSchedulerEditWindow(); });
    cancelButton = new QPushButton(SVLocalizedString(QStringLiteral("Cancel")), this);
    cancelButton->setObjectName(QStringLiteral("cancelSchedulerEditWindowButton"));
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancelSchedulerEditWindow(); });

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    auto heading = [this](const char *text) {
        auto *l = new QLabel(SVLocalizedString(QString::fromLatin1(text)), this);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    // r is the current grid row. A heading is placed without advancing it, so that the first
    // control of its section lands on the same row.
    int r = 0;
    grid->addWidget(heading("Frequency"), r, 0, Qt::AlignTop);
    grid->addWidget(timeSettingsMatrix[DailyRow], r++, 1);
    grid->addWidget(dayControlClassInstance, r++, 1, 1, 2);
    grid->addWidget(timeSettingsMatrix[HourlyRow], r++, 1);
    grid->addWidget(timeSettingsMatrix[ImmediateRow], r++, 1);
    auto *monthly = new QHBoxLayout;
    monthly->addWidget(timeSettingsMatrix[MonthlyRow]);
    auto *onDay = new QLabel(SVLocalizedString(QStringLiteral("on day")), this);
    onDay->setBuddy(dayPopupButton);
    monthly->addWidget(onDay);
    monthly->addWidget(dayPopupButton);
    monthly->addStretch(1);
    grid->addLayout(monthly, r++, 1, 1, 2);
    auto *timeLabel = heading("Time");
    timeLabel->setBuddy(scheduleTimeField);
    grid->addWidget(timeLabel, r, 0);
    auto *timeRow = new QHBoxLayout;
    timeRow->addWidget(scheduleTimeField);
    timeRow->addStretch(1);
    grid->addLayout(timeRow, r++, 1, 1, 2);
    grid->addWidget(heading("Notifications"), r, 0, Qt::AlignTop);
    grid->addWidget(desktopNotificationButton, r++, 1, 1, 2);
    auto *mail = new QHBoxLayout;
    mail->addWidget(enableEmailIDNotificationForScheduleJobPreferenceButton);
    mail->addWidget(emailIDField, 1);
    grid->addLayout(mail, r++, 1, 1, 2);
    auto *options = new QHBoxLayout;
    options->setContentsMargins(24, 0, 0, 0);
    options->addWidget(enableSendLogExtractForScheduleJobPreferenceButton);
    options->addWidget(mNotifyOnFailureButton);
    options->addWidget(mNotifyAlwaysButton);
    options->addStretch(1);
    grid->addLayout(options, r++, 1, 1, 2);
    grid->addWidget(heading("Cut-off"), r, 0, Qt::AlignTop);
    auto *cut = new QHBoxLayout;
    cut->addWidget(enableCutoffForScheduleJobPreferenceButton);
    cut->addWidget(cutoffTime);
    cut->addStretch(1);
    grid->addLayout(cut, r++, 1, 1, 2);
    grid->addWidget(shouldStartMissedScheduleBackupButton, r++, 1, 1, 2);
    // The spare width goes to the third column, so the controls in the second keep their natural
    // size.
    grid->setColumnStretch(2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(saveButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 14);
    layout->addLayout(grid);
    layout->addWidget(noteText);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

// --- The frequency column -----------------------------------------------------

bool KavrinScheduleEditSheet::isRowOn(int row) const
{
    // value gives a null pointer for a row outside the list, so such a row reads as off. setRow
    // indexes directly and needs a row from 0 to 3.
    return timeSettingsMatrix.value(row) && timeSettingsMatrix[row]->isChecked();
}

QString KavrinScheduleEditSheet::rowTitle(int row) const
{
    return timeSettingsMatrix.value(row) ? timeSettingsMatrix[row]->text() : QString();
}

void KavrinScheduleEditSheet::setRow(int row, bool on)
{
    timeSettingsMatrix[row]->setChecked(on);
}

void KavrinScheduleEditSheet::setRowsOff(std::initializer_list<int> rows)
{
    for (int row : rows)
        setRow(row, false);
}

void KavrinScheduleEditSheet::setDailyTitle(bool weekDays)
{
    timeSettingsMatrix[DailyRow]->setText(weekDays ? kWeekDays : kDaily);
}

void KavrinScheduleEditSheet::setContentTime(const QDateTime &when)
{
    // The job and the field are set together so that they cannot disagree about the start time.
    mJob.scheduleTime = wholeSeconds(when);
    scheduleTimeField->setDateTime(mJob.scheduleTime);
}

// Runs after a click on a frequency row and makes the rest of the sheet fit it: the other rows go
// off, the day buttons are set, and the time is moved to now for some of the rows. The frequency
// noted in mJob is provisional, since updateSchedulerEditWindow works it out again from the rows
// when saving.
void KavrinScheduleEditSheet::updateScheduleTimeSettings(int row)
{
    if (!mIsEditingSchedule)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    switch (row) {
    case DailyRow:
        // The title tells which meaning the row has at the moment. For setDayState, 0 lights the
        // whole week and 1 clears it.
        if (rowTitle(DailyRow) == kDaily) {
            const bool allOn = isRowOn(DailyRow) && !mDailyToggle;
            dayControlClassInstance->setDayState(allOn ? 0 : 1);
            mDailyToggle = allOn;
            setContentTime(now);
            mJob.frequency = KavrinScheduleItem::Daily;
        } else {
            // A click on the row while it stands for chosen weekdays turns it back into the daily
            // row with the whole week on. The time in the picker is kept.
            setDailyTitle(false);
            const bool on = isRowOn(DailyRow);
            dayControlClassInstance->setDayState(on ? 0 : 1);
            mDailyToggle = on;
        }
        setRowsOff({HourlyRow, ImmediateRow, MonthlyRow});
        break;
    case HourlyRow:
        setContentTime(now);
        mJob.frequency = KavrinScheduleItem::Hourly;
        dayControlClassInstance->setDayState(1);
        mDailyToggle = false;
        setRowsOff({DailyRow, ImmediateRow, MonthlyRow});
        break;
    case ImmediateRow:
        setContentTime(now);
        mJob.frequency = KavrinScheduleItem::Immediate;
        dayControlClassInstance->setDayState(1);
        mDailyToggle = false;
        setRowsOff({DailyRow, HourlyRow, MonthlyRow});
        break;
    case MonthlyRow:
        // Unlike the hourly and immediate rows, this one leaves the picker's time alone, because
        // the day and the time of a monthly job are chosen separately.
        mJob.frequency = KavrinScheduleItem::Monthly;
        dayControlClassInstance->setDayState(1);
        mDailyToggle = false;
        setRowsOff({DailyRow, HourlyRow, ImmediateRow});
        break;
    default:
        // An unknown row leaves mJob and the controls as they were.
        return;
    }
    mJob.scheduleTimeSettings = row;
    enableControls();
}

// Called by the day control after a click on a day; derives the first row from the number of days
// that are on. Seven make it the daily row, one to six the weekday row, and none switches it off,
// which leaves the sheet without a frequency. A click on a day thus also ends an hourly, immediate
// or monthly choice.
void KavrinScheduleEditSheet::stateDidChange()
{
    dayPopupButton->setEnabled(false);
    setRowsOff({HourlyRow, ImmediateRow, MonthlyRow});
    const QList<int> days = dayControlClassInstance->selectedDays();
    if (days.size() == 7) {
        setRow(DailyRow, true);
        setDailyTitle(false);
        mDailyToggle = true;
    } else if (!days.isEmpty()) {
        setDailyTitle(true);
        setRow(DailyRow, true);
        // Saving reads the days from the control again, so this list is not what decides the
        // stored job.
        mSelectedDaysForSchedule = days;
    } else {
        setDailyTitle(false);
        setRow(DailyRow, false);
        mDailyToggle = false;
    }
    enableControls();
}

// Opening the day list is itself a choice of the monthly frequency: the other rows and the day
// buttons are cleared before a day is picked. mJob.frequency is not touched, as saving goes by the
// rows.
void KavrinScheduleEditSheet::popupButtonWillPop()
{
    if (!mIsEditingSchedule)
        return;
    setRowsOff({DailyRow, HourlyRow, ImmediateRow});
    setRow(MonthlyRow, true);
    dayControlClassInstance->setDayState(1);
    mDailyToggle = false;
    mPopupButtonSelectedFlag = true;
    enableControls();
}

void KavrinScheduleEditSheet::dayPopupSelected()
{
    const QDateTime picked = scheduleTimeField->dateTime();
    const QDate first(picked.date().year(), picked.date().month(), 1);
    // The day is limited to the month the picker's date lies in: 31 with a date in April becomes
    // 30. The popup still holds 31, and saving uses that number, so a start that falls in May gets
    // the 31st.
    const int day = qBound(1, dayPopupButton->currentData().toInt(), first.daysInMonth());
    const QTime t = picked.time();
    setContentTime(KavrinScheduleDates::dayAt(QDate(first.year(), first.month(), day), t.hour(), t.minute(), t.second(),
                                              picked.timeZone()));
    enableControls();
}

// Tells whether the time can be edited. An immediate job has no time to choose, since saving sets
// its start to 30 seconds from now.
bool KavrinScheduleEditSheet::enableTimeControls() const
{
    if (isRowOn(DailyRow) || isRowOn(HourlyRow))
        return true;
    if (isRowOn(ImmediateRow))
        return false;
    return isRowOn(MonthlyRow) || mPopupButtonSelectedFlag;
}

// Derives the enabled states afresh from the rows and the check boxes, so it has to run after any
// change to them made in code as well. With no row on, the time, the notifications and the cut-off
// are all disabled. The missed-backup box is left out because it does not depend on a frequency.
void KavrinScheduleEditSheet::enableControls()
{
    const bool anyRow = isRowOn(DailyRow) || isRowOn(HourlyRow) || isRowOn(ImmediateRow) || isRowOn(MonthlyRow);
    // The address and its options need both a frequency and the e-mail box; a disabled box keeps
    // its check mark, so the choice returns with the next row.
    const bool mail = anyRow && enableEmailIDNotificationForScheduleJobPreferenceButton->isChecked();
    scheduleTimeField->setEnabled(anyRow && enableTimeControls());
    desktopNotificationButton->setEnabled(anyRow);
    enableEmailIDNotificationForScheduleJobPreferenceButton->setEnabled(anyRow);
    emailIDField->setEnabled(mail);
    enableSendLogExtractForScheduleJobPreferenceButton->setEnabled(mail);
    mNotifyOnFailureButton->setEnabled(mail);
    mNotifyAlwaysButton->setEnabled(mail);
    enableCutoffForScheduleJobPreferenceButton->setEnabled(anyRow);
    cutoffTime->setEnabled(anyRow && enableCutoffForScheduleJobPreferenceButton->isChecked());
    dayPopupButton->setEnabled(isRowOn(MonthlyRow));
}

// --- E-mail and cut-off -------------------------------------------------------

void KavrinScheduleEditSheet::sendEmailNotificationButtonStateToggle()
{
    enableControls();
}

void KavrinScheduleEditSheet::notifyOnFailureSelected()
{
    // The two boxes exclude each other but may both be off. Only the failure box is stored in the
    // job; open derives the other from it, so a job saved with e-mail on and both boxes off opens
    // again with "Always" checked.
    if (mNotifyOnFailureButton->isChecked())
        mNotifyAlwaysButton->setChecked(false);
}

void KavrinScheduleEditSheet::notifyAlwaysSelected()
{
    if (mNotifyAlwaysButton->isChecked())
        mNotifyOnFailureButton->setChecked(false);
}

QString KavrinScheduleEditSheet::preferencePath()
{
    return KavrinSchedulerController::pathForApplicationFile(13);
}

// A missing file is a success with an empty map, as nothing has been stored yet. False means that
// the file exists but could not be read as a map. The distinction matters to storePreferences,
// which would otherwise replace such a file with a nearly empty one.
bool KavrinScheduleEditSheet::readPreferences(QVariantMap *out)
{
    out->clear();
    const QString path = preferencePath();
    if (!QFileInfo::exists(path))
        return true;
    QString error;
    const QVariant value = KVPlist::read(path, &error);
    if (!error.isEmpty() || (value.isValid() && value.typeId() != QMetaType::QVariantMap))
        return false;
    *out = value.toMap();
    return true;
}

// Writes the sheet's choices into the preferences while keeping the other entries. The cut-off
// goes under the job's user name and is skipped when that is empty. With all set, the desktop and
// missed-backup choices follow; they stand at the top level and so apply to each account alike.
bool KavrinScheduleEditSheet::storePreferences(bool all)
{
    const QString user = mJob.kavrinUserName;
    // The lock is taken before reading and held until the return, so that a change made by another
    // holder between the read and the write is not lost.
    KVFileLock lock(preferencePath());
    QVariantMap prefs;
    if (!readPreferences(&prefs))
        return false; // a file that cannot be read is kept as it is
    if (!user.isEmpty()) {
        // The user's present entry is the starting point, so keys other than the two set here
        // survive.
        QVariantMap entry = prefs.value(user).toMap();
        entry.insert(QStringLiteral("EnableCutoffTimeKey"), enableCutoffForScheduleJobPreferenceButton->isChecked());
        entry.insert(QStringLiteral("CutoffTimeKey"), wholeSeconds(cutoffTime->dateTime()));
        prefs.insert(user, entry);
    }
    if (all) {
        prefs.insert(kDesktopKey, desktopNotificationButton->isChecked());
        prefs.insert(kMissedKey, shouldStartMissedScheduleBackupButton->isChecked());
    }
    return KVPlist::write(preferencePath(), prefs);
}

// Runs after a click on the cut-off box. Turning it on asks for confirmation, and a refusal clears
// the box and puts the time back to now. The resulting state is stored at once rather than on
// Save, so Cancel does not take it back; a time edited afterwards is stored on Save.
void KavrinScheduleEditSheet::enableCuttoffTime()
{
    if (enableCutoffForScheduleJobPreferenceButton->isChecked()) {
        cutoffTime->setEnabled(true);
        const QString question =
            SVLocalizedString(QStringLiteral("You have set '%1' as the cut-off time for the scheduled backup operation. "
                                             "This may terminate the scheduled job before it completes.\n\n"))
                .arg(cutoffTime->time().toString(QStringLiteral("hh:mm:ss AP")));
        // alert gives 0 for the second button, here Yes; any other answer counts as a refusal.
        if (alert(question, QStringLiteral("No"), QStringLiteral("Yes")) != 0) { // the default is No
            enableCutoffForScheduleJobPreferenceButton->setChecked(false);
            cutoffTime->setDateTime(QDateTime::currentDateTime());
        }
    }
    enableControls();
    if (mIsEditingSchedule)
        storePreferences(false);
}

// --- Opening ------------------------------------------------------------------

void KavrinScheduleEditSheet::setScheduledJobFields(const KavrinScheduleItem &job)
{
    open(job, false);
}

// Opens the sheet on a job made from the stored login details, daily and starting now until the
// user changes it. Returns false without opening when there are no such details.
bool KavrinScheduleEditSheet::newSchedule()
{
    std::optional<KavrinScheduleItem> job = mScheduler->jobFromLoginDetails();
    if (!job) {
        alert(QStringLiteral("Login to Kavrin using the Kavrin application atleast once"), QStringLiteral("OK"));
        // closeSheet does not run on this path, so the refresh timer is started again here.
        mScheduler->startRefreshTimer();
        return false;
    }
    // A destination still equal to that of a default-constructed job was never set, so the default
    // one takes its place.
    if (job->destination == KavrinScheduleItem().destination)
        job->destination = KavrinSchedulerController::brandDefaultDestination();
    job->frequency = KavrinScheduleItem::Daily;
    job->scheduleTime = wholeSeconds(QDateTime::currentDateTime());
    open(*job, true);
    return true;
}

// Loads a job into the controls and shows the sheet. The controls are set from code, which does
// not emit clicked, so neither the row handlers nor the cut-off question run; the enabled states
// are therefore brought up to date once at the end.
void KavrinScheduleEditSheet::open(const KavrinScheduleItem &job, bool isNew)
{
    mJob = job;
    // The snapshot must stay as opened. The edits go to mJob, and archived finds the stored entry
    // by comparing it with this copy.
    mSnapshot = job;
    mIsNewSchedule = isNew;
    mIsEditingSchedule = true;
    setWindowTitle(SVLocalizedString(isNew ? QStringLiteral("New Schedule") : QStringLiteral("Edit Schedule")));

    enableEmailIDNotificationForScheduleJobPreferenceButton->setChecked(job.sendEmailNotification);
    emailIDField->setText(job.emailids);
    enableSendLogExtractForScheduleJobPreferenceButton->setChecked(job.sendLogExtract);
    mNotifyOnFailureButton->setChecked(job.notifyOnFailure);
    // The job has no field of its own for "Always": it is e-mail on without the restriction to
    // failures.
    mNotifyAlwaysButton->setChecked(job.sendEmailNotification && !job.notifyOnFailure);
    scheduleTimeField->setDateTime(wholeSeconds(job.scheduleTime));

    // The previous job's frequency is cleared first, because the switch below only turns things
    // on.
    for (int row = 0; row < 4; ++row)
        setRow(row, false);
    setDailyTitle(false);
    dayControlClassInstance->setDayState(1);
    mDailyToggle = false;
    switch (job.frequency) {
    case KavrinScheduleItem::Daily:
        setRow(DailyRow, true);
        dayControlClassInstance->setDayState(0);
        mDailyToggle = true;
        break;
    case KavrinScheduleItem::ChosenWeekdays:
    case KavrinScheduleItem::Weekdays:
        setRow(DailyRow, true);
        setDailyTitle(true);
        // A weekday job without stored days still gets some to show: 1 to 5, which is Monday to
        // Friday, or the weekday of its start. They are filled into mJob and not into the
        // snapshot, which has to keep matching the archive.
        if (mJob.selectedDaysForSchedule.isEmpty())
            mJob.selectedDaysForSchedule = job.frequency == KavrinScheduleItem::ChosenWeekdays
                                               ? QList<int>{1, 2, 3, 4, 5}
                                               : KavrinScheduleDates::daysOfStart(job.scheduleTime);
        dayControlClassInstance->setSelectedDays(mJob.selectedDaysForSchedule);
        break;
    case KavrinScheduleItem::Hourly:
        setRow(HourlyRow, true);
        break;
    case KavrinScheduleItem::Immediate:
        setRow(ImmediateRow, true);
        break;
    case KavrinScheduleItem::Monthly:
        setRow(MonthlyRow, true);
        // Item 0 is day 1, so a start on the 15th selects index 14.
        dayPopupButton->setCurrentIndex(job.scheduleTime.date().day() - 1);
        break;
    default:
        break;
    }

    cutoffTime->setDateTime(QDateTime::currentDateTime());
    QVariantMap prefs;
    readPreferences(&prefs); // one that cannot be read shows unchecked boxes
    const QVariantMap entry = prefs.value(job.kavrinUserName).toMap();
    const bool cutOff = entry.value(QStringLiteral("EnableCutoffTimeKey")).toBool();
    enableCutoffForScheduleJobPreferenceButton->setChecked(cutOff);
    // The stored time is shown only when the cut-off is on and the time is valid; otherwise the
    // field keeps the current time set above.
    if (cutOff && entry.value(QStringLiteral("CutoffTimeKey")).toDateTime().isValid())
        cutoffTime->setDateTime(entry.value(QStringLiteral("CutoffTimeKey")).toDateTime().toLocalTime());
    // Once the preferences hold this key it wins over the job's own flag, which serves only until
    // then.
    desktopNotificationButton->setChecked(prefs.contains(kDesktopKey) ? prefs.value(kDesktopKey).toBool()
                                                                      : job.displayDesktopNotification);
    shouldStartMissedScheduleBackupButton->setChecked(prefs.value(kMissedKey).toBool());
    // For the other frequencies the popup offers today's day, ready for a change to monthly.
    if (!isRowOn(MonthlyRow))
        dayPopupButton->setCurrentIndex(QDate::currentDate().day() - 1);
    noteText->setVisible(mScheduler->isScheduleBackupInProgress());
    enableControls();

    adjustSize();
    show();
    raise();
    activateWindow();
    if (!isNew)
        SVLogger::logMonitorTrace(QStringLiteral("Exit of editSchedule In SchedulerController"));
}

// --- Save and Cancel ------------------------------------------------------------

int KavrinScheduleEditSheet::alert(const QString &message, const QString &defaultButton, const QString &alternateButton)
{
    // Shows a modal message and returns the button chosen: 1 for the default one and 0 for the
    // alternate. An empty alternate title leaves a single button. The parent is the sheet only
    // while it is visible, because newSchedule can raise an alert before the sheet has been shown.
    AlertPaneWindowController pane(SVLocalizedString(defaultButton),
                                   alternateButton.isEmpty() ? QString() : SVLocalizedString(alternateButton), QString(),
                                   nullptr, isVisible() ? this : parentWidget());
    return pane.displayMessage(SVLocalizedString(message), KavrinSchedulerController::applicationName(), true);
}

// The common end of Save, removal and Cancel. The flags are cleared before the list is reloaded,
// so the handlers that check them ignore events from here on. The refresh timer is started last,
// and a path that closes the sheet without this method would leave that undone.
void KavrinScheduleEditSheet::closeSheet()
{
    hide();
    mIsEditingSchedule = false;
    mIsNewSchedule = false;
    mScheduler->ReloadSchedules();
    mScheduler->startRefreshTimer();
}

void KavrinScheduleEditSheet::cancelSchedulerEditWindow()
{
    SVLogger::logMonitorTrace(QStringLiteral("Start of cancelSchedulerEditWindow"));
    closeSheet();
    SVLogger::logMonitorTrace(QStringLiteral("Exit of cancelSchedulerEditWindow"));
}

// Asks whether the windows may close. Without an open edit the answer is yes at once; otherwise
// OK, which is 1, drops the edit just as Cancel does, and any other answer keeps the sheet and
// returns false.
bool KavrinScheduleEditSheet::canCloseAllWindows()
{
    if (!mIsEditingSchedule || !isVisible())
        return true;
    if (alert(QStringLiteral("You cannot edit a scheduled job which is currently in progress."), QStringLiteral("OK")) != 1)
        return false;
    cancelSchedulerEditWindow();
    return true;
}

void KavrinScheduleEditSheet::reject()
{
    // The Escape key arrives here. An edit has to end through the Cancel path, or the flags would
    // stay set and the refresh timer would not be started again.
    if (mIsEditingSchedule)
        cancelSchedulerEditWindow();
    else
        hide();
}

// Saves the sheet and returns true when it has closed. The order matters: the job is built in a
// copy, the addresses are checked, the scheduler stores the job, and only then come the
// preferences and the start of an immediate job. A failed check or store returns false with the
// sheet still open for another try.
bool KavrinScheduleEditSheet::updateSchedulerEditWindow()
{
    if (!mIsEditingSchedule)
        return false;
    Trace trace("updateSchedulerEditWindow");
    const QVariantMap login = KVPlist::read(KavrinSchedulerController::pathForApplicationFile(2)).toMap();
    // The weekday search starts from this value, so it must hold the picker's time before the next
    // start is worked out.
    mJob.scheduleTime = wholeSeconds(scheduleTimeField->dateTime()); // what the picker holds now

    // The job of the sheet as archived now, whatever the daemon wrote into it.
    auto archived = [this]() -> std::optional<KavrinScheduleItem> {
        // An exact match is tried over the whole list first, since two jobs may differ only in
        // status or start time. The looser comparison then finds a job whose status or time has
        // moved on. An archive that cannot be read counts as an empty list.
        const QList<KavrinScheduleItem> items = mScheduler->kavrinSchedulerDetailsForAllUsers().value_or(QList<KavrinScheduleItem>());
        for (const KavrinScheduleItem &i : items)
            if (i == mSnapshot)
                return i;
        for (const KavrinScheduleItem &i : items)
            if (sameJob(i, mSnapshot))
                return i;
        return std::nullopt;
    };

    const bool anyRow = isRowOn(DailyRow) || isRowOn(HourlyRow) || isRowOn(ImmediateRow) || isRowOn(MonthlyRow);
    if (!anyRow) {
        // No frequency: the listed job goes.
        if (!mIsNewSchedule) {
            const std::optional<KavrinScheduleItem> mine = archived();
            // A job that is running is not removed; the sheet then simply closes, as it also does
            // for a new job or one no longer in the archive.
            if (mine && mine->status != KavrinScheduleItem::InProgress) {
                mScheduler->kavrinInitializeSchedulerSettings();
                mScheduler->kavrinDeleteSchedulerDeatils(*mine);
            }
        }
        closeSheet();
        return true;
    }

    // mJob is replaced only after a successful store, so a refused save leaves it in place for the
    // next attempt.
    KavrinScheduleItem job = mJob;
    const QString destination = mScheduler->destinationFromMultipleMacState(job.kavrinUserName, true);
    if (!destination.isEmpty())
        job.destination = destination;
    // Only a job without a quota server gets one. It comes from "quotaServername" if the login
    // details have that key, otherwise from the entry whose key is the value of "SolvaneUserName":
    // with "u1" there, the value under "u1" is taken. If neither exists the name stays empty.
    if (job.quotaServerName.isEmpty())
        job.quotaServerName = login.contains(QStringLiteral("quotaServername"))
                                  ? login.value(QStringLiteral("quotaServername")).toString()
                                  : login.value(login.value(QStringLiteral("SolvaneUserName")).toString()).toString();

    const QDateTime now = QDateTime::currentDateTime();
    const QTime picked = scheduleTimeField->time();
    if (isRowOn(DailyRow) && rowTitle(DailyRow) == kDaily) {
        // A daily job carries no weekdays, so those of an earlier weekday schedule are dropped.
        job.selectedDaysForSchedule.clear();
        job.frequency = KavrinScheduleItem::Daily;
        job.scheduleTime = KavrinScheduleDates::nextscheduleDateForDailySchedule(picked, now);
        job.scheduleTimeSettings = DailyRow;
    } else if (isRowOn(DailyRow)) {
        job.frequency = KavrinScheduleItem::ChosenWeekdays;
        const QList<int> days = dayControlClassInstance->selectedDays();
        if (!days.isEmpty()) {
            mSelectedDaysForSchedule = days;
            // The days must be in the job before nextScheduleTransferDate is called, because it
            // searches the job's own list. If the search finds nothing, the picker's moment stays
            // as the start.
            job.selectedDaysForSchedule = days;
        }
        job.scheduleTime = KavrinScheduleDates::nextScheduleTransferDate(job, picked, now).value_or(job.scheduleTime);
        job.scheduleTimeSettings = DailyRow;
    } else if (isRowOn(HourlyRow)) {
        job.frequency = KavrinScheduleItem::Hourly;
        // One weekday is stored, that of 45 seconds from now: on a Saturday at 23:59:30 it is 0,
        // Sunday.
        job.selectedDaysForSchedule = KavrinScheduleDates::daysOfStart(KavrinScheduleDates::immediateStart(now));
        job.scheduleTimeSettings = HourlyRow;
    } else if (isRowOn(ImmediateRow)) {
        // A new request to run: its status starts afresh.
        job.frequency = KavrinScheduleItem::Immediate;
        job.scheduleTime = KavrinScheduleDates::editedImmediateStart(now);
        // The weekday comes from the start just set, so the two agree even when those 30 seconds
        // cross midnight.
        job.selectedDaysForSchedule = KavrinScheduleDates::daysOfStart(job.scheduleTime);
        job.status = KavrinScheduleItem::StatusNone;
        job.scheduleTimeSettings = ImmediateRow;
    } else {
        job.frequency = KavrinScheduleItem::Monthly;
        // The day comes from the popup and not from the picker's date, which may have been limited
        // to a shorter month.
        job.scheduleTime = KavrinScheduleDates::nextScheduleDateForMonthlySchedule(dayPopupButton->currentData().toInt(),
                                                                                    picked, now);
        job.selectedDaysForSchedule = KavrinScheduleDates::daysOfStart(KavrinScheduleDates::immediateStart(now));
        job.scheduleTimeSettings = MonthlyRow;
    }
    // Starts computed from the current moment carry milliseconds; they are dropped here.
    job.scheduleTime = wholeSeconds(job.scheduleTime);
    job.sendLogExtract = enableSendLogExtractForScheduleJobPreferenceButton->isChecked();
    job.notifyOnFailure = mNotifyOnFailureButton->isChecked();
    job.shouldStartMissedScheduleBackup = shouldStartMissedScheduleBackupButton->isChecked();
    job.displayDesktopNotification = desktopNotificationButton->isChecked();
    job.sendEmailNotification = enableEmailIDNotificationForScheduleJobPreferenceButton->isChecked();
    job.emailids = emailIDField->text().trimmed();

    // Nothing is stored while the sheet stays open.
    if (job.sendEmailNotification) {
        // The list is cleaned before it is checked: "a, ,b" yields two entries, as the blank
        // middle part is not empty to split and is removed only by trimming. The addresses are
        // joined again without blanks. With e-mail off the text is stored as typed and not
        // checked.
        QStringList addresses;
        for (const QString &a : job.emailids.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (!a.trimmed().isEmpty())
                addresses << a.trimmed();
        if (addresses.isEmpty()) {
            alert(QStringLiteral("Enter an email address to receive the email notification"), QStringLiteral("OK"));
            return false;
        }
        for (const QString &a : addresses) {
            if (!SVUtility::isEmailID(a)) {
                alert(QStringLiteral("Provide a valid email address"), QStringLiteral("OK"));
                return false;
            }
        }
        job.emailids = addresses.join(QLatin1Char(','));
    }

    bool stored;
    if (mIsNewSchedule) {
        SVLogger::logMonitorTrace(QStringLiteral("Adding New Schedule"));
        stored = mScheduler->kavrinaddSchedulerDetails(job);
    } else {
        SVLogger::logMonitorTrace(QStringLiteral("Updating Existing Schedule"));
        // The job is looked up again at this moment, because its status or start may have changed
        // while the sheet was open. The scheduler gets that current form to find the entry it
        // replaces, or the snapshot when no entry matches.
        const KavrinScheduleItem editedFrom = archived().value_or(mSnapshot);
        mScheduler->kavrinInitializeSchedulerSettings();
        stored = mScheduler->kavrinUpdateSchedule(job, editedFrom);
    }
    if (!stored) {
        // The reason is recognised by its text, so this string has to stay identical to the one
        // the scheduler sets.
        if (mScheduler->lastError() == QLatin1String("a scheduled backup is in progress")) {
            noteText->show();
            alert(kNote, QStringLiteral("OK"));
        } else {
            alert(SVLocalizedString(QStringLiteral("The scheduled job could not be saved: %1")).arg(mScheduler->lastError()),
                  QStringLiteral("OK"));
        }
        return false;
    }
    mJob = job;
    // storePreferences takes the user name from mJob, which is why mJob is assigned first. The job
    // is already stored at this point, so a failure here is only logged and does not keep the
    // sheet open.
    if (!storePreferences(true))
        SVLogger::logMonitorTrace(QStringLiteral("The scheduler preferences could not be stored in %1").arg(preferencePath()));
    if (job.frequency == KavrinScheduleItem::Immediate) {
        // The call names no job, so the job has to be in the archive before the request is queued.
        KavrinSchedulerDaemonFiles::queueImmediateJob();
        mScheduler->checkExistanceOfOnceForSameUser(job);
    }
    closeSheet();
    return true;
}
