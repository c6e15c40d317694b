#pragma once

#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>


// The scheduler's hold on the schedule archive: the loaded list of jobs, the
// operations that read and rewrite the archive, and the scheduler's own
// numbering of its support files. Every change re-reads the archive and
// writes it whole under its lock; while the scheduling daemon runs any job
// the scheduler writes nothing, and a file that cannot be decoded is never
// overwritten.
class KavrinFeedbackForm;
class KavrinLogViewerWindow;
class KavrinScheduleEditSheet;
class KavrinScheduleTableModel;
class QSortFilterProxyModel;

class KavrinSchedulerController : public QObject
{
    Q_OBJECT
public:
    explicit KavrinSchedulerController(QObject *parent = nullptr);
    ~KavrinSchedulerController() override;

    // The scheduler's registry: file index -> configuration value.
    static QString pathForApplicationFile(int fileId);
    static QString applicationName();
    static bool isKavrinApplication();
    // "MyKavrin" or "MySolvane".
    static QString brandDefaultDestination();

    QList<KavrinScheduleItem> configuredSchedules;
    // Why the last read or write failed; empty after a success.
    QString lastError() const { return mLastError; }
    // What the monitor's status says while the schedule archive cannot be
    // read (the daemon then runs no scheduled backup); "" while it can.
    static QString archiveProblemText();

    // The archived jobs; nothing when the archive is missing, empty or cannot
    // be decoded (lastError says which).
    std::optional<QList<KavrinScheduleItem>> kavrinSchedulerDetailsForAllUsers();
    void kavrinInitializeSchedulerSettings();
    // False when nothing was written: a job runs (the note is shown), the
    // archive cannot be decoded, or the file cannot be written.
    bool saveSchedulerDetails();
    bool kavrinaddSchedulerDetails(const KavrinScheduleItem &item);
    // Replaces the job that was `editedFrom` when its edit began.
    bool kavrinUpdateSchedule(const KavrinScheduleItem &item, const KavrinScheduleItem &editedFrom);
    bool kavrinDeleteSchedulerDeatils(const KavrinScheduleItem &item);
    bool kavrinDeleteSchedulerDeatilsAtIndices(const QList<int> &indices);
    QList<KavrinScheduleItem> kavrinSchedulerDetailsForUser(const QString &username) const;
    void removeSchduleJobsForUser(const QString &username);
    bool deleteExistingJobOnEditingOnce(const QString &kavrinUserName);
    bool checkExistanceOfOnceForSameUser(const KavrinScheduleItem &item);
    bool isScheduleBackupInProgress();
    bool isItemCompleted(const KavrinScheduleItem &item) const;
    bool isScheduleBackupNow() const;
    std::optional<KavrinScheduleItem> nextScheduledItem(const QDateTime &now = QDateTime::currentDateTime());
    void updateMultipleMacStateOfScheduledItem();

    // The job of the selected table row, set by the schedule window.
    std::optional<KavrinScheduleItem> selectedSchedule;

    // Controls that edit one job per login user: the day boxes (index =
    // weekday, 0 = Sunday), the daily and immediate boxes and the e-mail
    // field, with the edit sheet's time and cut-off pickers and its e-mail,
    // desktop-notification and missed-backup boxes. Made by
    // loadLegacyControls inside parent; the operations below do nothing
    // before that.
    void loadLegacyControls(QWidget *parent);
    QList<QPointer<QCheckBox>> mDayMatrix;
    QPointer<QCheckBox> dailyScheduleJobButton;
    QPointer<QCheckBox> startImmediateJobButton;
    QPointer<QLineEdit> mUserEmailField;
    QPointer<QDateTimeEdit> scheduleTimeField;
    QPointer<QDateTimeEdit> cutoffTime;
    QPointer<QCheckBox> enableEmailIDNotificationForScheduleJobPreferenceButton;
    QPointer<QCheckBox> desktopNotificationButton;
    QPointer<QCheckBox> shouldStartMissedScheduleBackupButton;

    void enableAllItems(bool enabled);
    void resetAllDays(bool on);
    QStringList getDaysFromUI() const;
    void setDaysUI(const KavrinScheduleItem &job);
    void setDailyJobTitle(int count);
    void getSelectedDays();
    void setDailyJob();
    void editScheduleTime() { updateSchedulerDetails(); }
    void resetSchedulerUI();
    void setSchedulerUI(const QList<KavrinScheduleItem> &jobs);
    void updateSchedulerDetails();
    void createNewScheduleFromUI();

    // --- The schedule summary window and its commands ----------------------
    // Builds the summary window (toolbar, job table, context menu) and the
    // immediate-backup notice, once; the monitor calls it before every use of
    // a window.
    void loadNib();
    bool isNibLoaded = false;
    QPointer<QMainWindow> schedulerSummaryWindow;
    QPointer<QTableView> schedulerSummaryTV;
    QPointer<QLabel> mArchiveProblemField; // says when the archive cannot be read
    QPointer<QMenu> mScheduleTableMenu;
    QPointer<QDialog> mBackupInProgressAlertMessageSchedulerWindow;
    QPointer<QLabel> mAlertMessageTitleField;
    QPointer<QLabel> mAlertMessageTextField;
    QPointer<QLabel> mWindowApplicationIcon;
    int selectedRow = 0;

    void showSchedulerMainWindow();
    void startRefreshTimer();
    void stopRefreshTimer();
    bool isRefreshTimerRunning() const { return mRefreshTimer.isActive(); }
    // Reloads the list from the archive, keeps the chosen job chosen.
    void ReloadSchedules();
    void updateUIForSelectedItem();
    // The job of the chosen row, and the loaded-list indices of all chosen
    // rows, whatever order the table shows.
    std::optional<KavrinScheduleItem> selectedJob() const;
    QList<int> selectedSourceRows() const;
    // Whether an item of the table's menu can act now.
    bool validateMenuItem(const QAction *item) const;

    // The monitor's Backup now: a new immediate job of the logged-in account,
    // stored; nothing (and no notice) when the login details or the backup
    // set are missing or the archive refused the job.
    std::optional<KavrinScheduleItem> backupNow();
    // Toolbar and menu commands.
    void ImmidiatelyRunSchedule();
    void stopRunningSchedule();
    void stopScheduleFromMenu();
    void stopSchedulerSubmenu();
    void deleteSchedule();
    // Toolbar Edit: hands the chosen job to the edit sheet (it is refused for
    // no row or a running job). The refresh timer stops; the sheet starts it
    // again when it closes.
    void editSchedule();
    // Toolbar and table menu New Schedule: the edit sheet on a new job of the
    // logged-in account.
    void newSchedule();
    void showImmediateBackupNotice(const QString &message);
    void onInProgressAlertOk();

    // A job of the logged-in account with its account fields, its backup
    // set and the account's notification settings; nothing without login
    // details or with a user name that cannot name a file.
    std::optional<KavrinScheduleItem> jobFromLoginDetails();
    // The destination the multiple-computer state gives the account; with
    // keepItemDefault, nothing when the state does not decide it.
    QString destinationFromMultipleMacState(const QString &kavrinUserName, bool keepItemDefault) const;

    // The edit sheet on the summary window (made with it), which Edit and
    // newSchedule open; the feedback form; the log viewer.
    KavrinScheduleEditSheet *scheduleEditSheet();
    void showErrorReport();
    KavrinFeedbackForm *sendErrorReportWindow();
    void openLogViewerForFile(const QString &path);
    KavrinLogViewerWindow *logViewerWindow();

signals:
    // The edit sheet's entry points: edit this job, or make a new one.
    void editScheduleRequested(const KavrinScheduleItem &job);
    void newScheduleRequested();
    void configuredSchedulesWillChange();
    void configuredSchedulesDidChange();
    // The note "changes will not be saved" shown (true) or hidden.
    void noteFieldVisibilityChanged(bool visible);

protected:
    // The summary window's closing stops the refresh timer.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int alert(const QString &message, const QString &defaultButton, const QString &alternateButton = QString());
    bool storeImmediateJob(const KavrinScheduleItem &job);
    void selectJob(const std::optional<KavrinScheduleItem> &job, int fallbackRow);
    void showArchiveProblem();
    QTimer mRefreshTimer;
    KavrinScheduleTableModel *mTableModel = nullptr;
    QSortFilterProxyModel *mSortedRows = nullptr;
    bool mArchiveCorrupt = false;
    bool readArchive(QList<KavrinScheduleItem> *out, bool *corrupt = nullptr);
    bool saveLocked();
    bool rewriteArchive(const std::function<QList<KavrinScheduleItem>(QList<KavrinScheduleItem>)> &change);
    bool hasLegacyControls() const { return dailyScheduleJobButton && scheduleTimeField; }
    void showTitleForCount(int count);
    void applyControlsTo(KavrinScheduleItem &job) const;
    void removeJobsOfSelectedUser();
    QVariantMap loginDetails() const;
    QString mLastError;
    QPointer<KavrinScheduleEditSheet> mEditSheet;
    std::unique_ptr<KavrinFeedbackForm> mFeedbackForm;
    std::unique_ptr<KavrinLogViewerWindow> mLogViewerWindow;
};
