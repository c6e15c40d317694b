#pragma once

#include "monitor/scheduler/DayControlDelegate.h"
#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

class DayControl;
class KavrinSchedulerController;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The day-of-month pop-up of the edit sheet: opening its list tells the
// sheet, which then stands for a monthly job.
class KavrinDayPopupButton : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;

signals:
    void willPopUp();
};

// The sheet that edits one job of the schedule window, or makes a new one
// for the logged-in account: its frequency (a column of four rows: daily or
// chosen week-days, hourly, immediate, monthly), time, days or day of the
// month, notifications, and the account's cut-off time and missed-backup
// choice, which live in the scheduler preference plist. Save works out the
// next start, stores the job in the schedule archive and, for an immediate
// job, tells the scheduling daemon. A refused Save keeps the sheet open
// with everything typed and stores nothing.
class KavrinScheduleEditSheet : public QDialog, public DayControlDelegate
{
    Q_OBJECT
public:
    // The rows of the frequency column; the cell tags are 0, 1, 2 and 4.
    enum Row { DailyRow = 0, HourlyRow = 1, ImmediateRow = 2, MonthlyRow = 3 };

    KavrinScheduleEditSheet(KavrinSchedulerController *scheduler, QWidget *parent);

    // Opens the sheet on a listed job.
    void setScheduledJobFields(const KavrinScheduleItem &job);
    // Opens the sheet on a new job of the logged-in account; false (with a
    // message) when there is no login.
    bool newSchedule();

    // Handlers of the controls.
    void updateScheduleTimeSettings(int row);
    void stateDidChange() override;
    void popupButtonWillPop();
    void dayPopupSelected();
    bool enableTimeControls() const;
    void sendEmailNotificationButtonStateToggle();
    void notifyOnFailureSelected();
    void notifyAlwaysSelected();
    void enableCuttoffTime();
    // Save: true when the job was stored and the sheet closed.
    bool updateSchedulerEditWindow();
    void cancelSchedulerEditWindow();
    // Whether the schedule windows may close now. With a job being edited
    // the user is told so; "OK" gives the edit up (nothing is stored) and
    // answers true, any other answer keeps the sheet open and answers
    // false. With no edit open, true.
    bool canCloseAllWindows();

    // The job as the sheet holds it, and the job as it was when its edit
    // began.
    const KavrinScheduleItem &currentSchedule() const { return mJob; }
    const KavrinScheduleItem &scheduleItemOfSelectedIndex() const { return mSnapshot; }
    bool isNewSchedule() const { return mIsNewSchedule; }
    bool isEditingSchedule() const { return mIsEditingSchedule; }
    bool isRowOn(int row) const;
    QString rowTitle(int row) const;

    QList<QRadioButton *> timeSettingsMatrix;
    DayControl *dayControlClassInstance = nullptr;
    KavrinDayPopupButton *dayPopupButton = nullptr;
    QDateTimeEdit *scheduleTimeField = nullptr;
    QCheckBox *desktopNotificationButton = nullptr;
    QCheckBox *enableEmailIDNotificationForScheduleJobPreferenceButton = nullptr;
    QLineEdit *emailIDField = nullptr;
    QCheckBox *enableSendLogExtractForScheduleJobPreferenceButton = nullptr;
    QCheckBox *mNotifyOnFailureButton = nullptr;
    QCheckBox *mNotifyAlwaysButton = nullptr;
    QCheckBox *enableCutoffForScheduleJobPreferenceButton = nullptr;
    QDateTimeEdit *cutoffTime = nullptr;
    QCheckBox *shouldStartMissedScheduleBackupButton = nullptr;
    QLabel *noteText = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *cancelButton = nullptr;

protected:
    void reject() override; // Escape and the window's close are Cancel

private:
    void open(const KavrinScheduleItem &job, bool isNew);
    void setRow(int row, bool on);
    void setRowsOff(std::initializer_list<int> rows);
    void setDailyTitle(bool weekDays);
    void enableControls();
    void setContentTime(const QDateTime &when);
    void closeSheet();
    int alert(const QString &message, const QString &defaultButton, const QString &alternateButton = QString());
    static QString preferencePath();
    // The preference plist; false when a file that exists cannot be read.
    static bool readPreferences(QVariantMap *out);
    // Stores the account's cut-off and, with all, the top-level switches.
    bool storePreferences(bool all);

    KavrinSchedulerController *mScheduler;
    KavrinScheduleItem mJob;
    KavrinScheduleItem mSnapshot;
    bool mIsNewSchedule = false;
    bool mIsEditingSchedule = false;
    // Row 0 stands for all seven days (it persists between sheets).
    bool mDailyToggle = false;
    bool mPopupButtonSelectedFlag = false;
    QList<int> mSelectedDaysForSchedule;
};
