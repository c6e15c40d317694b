#pragma once

#include "foundation/ScriptURLConnection.h"
#include "monitor/monitor/DisplayControllerDelegate.h"
#include "monitor/monitor/KavrinMonitorMenuModel.h"
#include "monitor/scheduler/KavrinScheduleItem.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "monitor/monitor/KavrinMonitorMessageWindow.h"
#include "monitor/monitor/KavrinMonitorQuestionWindow.h"
class KavrinSchedulerController;
class DisplayController;
class LogViewController;
class QTableView;
class QStandardItemModel;

// The monitor's windows that live apart from this controller and the
// scheduler's. Each is optional: the preferences item is shown only while
// its opener is set; without a status-window opener the status window is
// the display controller's, without a feedback opener the form is the
// scheduler's.
struct KavrinMonitorWindows
{
    std::function<void()> openPreferences;
    std::function<void()> selectExclusions;            // the preferences' Exclusions pane
    std::function<void(bool)> setPreferencesEnabled;   // a login is known (true) or not
    std::function<void()> showStatusWindow;
    std::function<void()> showErrorReport;             // the feedback form
    std::function<void()> reloadGeneralPane;           // the preferences' General pane reads its files again
};

// The application object of Kavrin Wanderly Monitor: start-up, the status
// item's menu (as a model), the commands to the scheduling daemon (all
// through the daemon's files), the status refresh and the notifications of
// the main application. Main thread only.
class KavrinMonitorController : public QObject, public DisplayControllerDelegate, public ScriptURLConnectionDelegate
{
    Q_OBJECT
public:
    explicit KavrinMonitorController(QObject *parent = nullptr);
    ~KavrinMonitorController() override;

    // Menu item names (also the object names of the tray's actions).
    static constexpr const char *StatusLineItem = "statusLineItem";
    static constexpr const char *QuotaItem = "quotaItem";
    static constexpr const char *BackupNowItem = "backupNowItem";
    static constexpr const char *StatusWindowItem = "statusWindowItem";
    static constexpr const char *SchedulerItem = "schedulerItem";
    static constexpr const char *ManageSchedulesItem = "manageSchedulesItem";
    static constexpr const char *RemoveAllSchedulesItem = "removeAllSchedulesItem";
    static constexpr const char *PauseResumeItem = "pauseResumeItem";
    static constexpr const char *CancelBackupItem = "cancelBackupItem";
    static constexpr const char *ShowProgressItem = "showProgressItem";
    static constexpr const char *PreferencesItem = "preferencesItem";
    static constexpr const char *LaunchApplicationItem = "launchApplicationItem";
    static constexpr const char *SendFeedbackItem = "sendFeedbackItem";
    static constexpr const char *QuitItem = "quitItem";
    // Tags of the menu items the commands address.
    static constexpr int SchedulerMenuTag = 2013;
    static constexpr int RemoveAllSchedulesTag = 9142013;
    static constexpr int PauseResumeTag = 9122013;
    static constexpr int CancelBackupTag = 9132013;

    KavrinMonitorMenuModel *menuModel() const { return mMenu; }
    KavrinSchedulerController *schedulerController() const { return mSchedulerController.get(); }
    // The message window, once a message was shown.
    KavrinMonitorMessageWindow *messageWindow() const { return mMessageWindow; }

    void setWindows(KavrinMonitorWindows windows);
    const KavrinMonitorWindows &windows() const { return mWindows; }
    // The clock of the cut-off and of the next-backup tooltip (tests).
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // Start-up: login details, login item, notifications, the `.launch`
    // word, the submenu titles, then a first status refresh and the
    // periodic one.
    void awakeFromNib();

    // A menu item was chosen (by its name).
    void menuItemSelected(const QString &name);
    // The menu is about to open: refresh first.
    void menuWillOpen();
    // No tray can show the status item: the user is told once.
    void reportNoStatusArea();
    // First start after the installation (its marker file is there): a
    // picture pointing to the tray item (itemRect; empty when the tray does
    // not say where) for a while; the marker is deleted, so it shows once.
    void showTrayHelp(const QRect &itemRect);
    QWidget *trayHelpWindow() const { return animationArrowWindow; }

    // Registry of the monitor's files.
    static QString pathForApplicationFile(int index);
    static bool isKavrinApplication();
    static QString applicationName();
    static QString launchCommandFilePath();

    // Login details and account facts.
    std::optional<QVariantMap> getActiveUserDetails() const;
    QString loggedInUserName() const;
    bool isODXUser(const QString &user) const;
    void getPlanForUser(const QString &user);
    bool isPersonalUser() const { return mIsPersonalUser; }
    bool isBusinessUser() const { return mIsBusinessUser; }
    QString portParam() const;

    // Commands of the menu.
    void backupNow();
    bool shouldExecuteBackup();
    void manageSchedules();
    void removeAllSchedules();
    void cancelBackupFromSubmenu();
    void pauseResume(int tag);
    void setPauseState(bool paused);
    void showProgress();
    void launchApplication();
    void showStatusWindow();
    void showErrorReport();
    void OpenPreferences(const QString &object = QString());
    void enablePreferences();
    void disablePreferences();
    void resetMonitorUI();
    bool preferencesEnabled() const { return mPreferencesEnabled; }
    bool isRestoreProgress() const { return isRestoreInProgress; }

    const std::optional<KavrinScheduleItem> &queuedImmediateJob() const { return newSchedule; }

    // Tests of what runs.
    bool isBackupInProgress() const;
    QString usernameOfJobInProgress() const;

    // The status refresh and its steps.
    void checkForTotalQuota();
    void enableDisableManageSubMenus();
    void displayScheduleDetails();
    void triggerCutOffBackup();
    void updatePauseStatus();
    void blinkStatusImageOnQuotaExceed();
    bool isQuotaExceeded() const { return mQuotaExceeded; }
    bool isBlinking() const { return mBlinkingTimer.isActive(); }

    // Quota figures in MB: numbers, unscrambled texts, 0 when missing; a
    // negative used figure becomes 0.
    QVariantMap getQuotaDetailsForUser(const QString &user) const;
    // For the status window: "Username", "UsedQuota", "TotalQuota",
    // "PercentageQuota" ("Unknown" when the total is not known) and
    // "AccountType".
    QVariantMap constructDetailsforDesktopNotificationWindowForUser(const QString &user);

    // Shows the text in the message window.
    void displayWindowWithAlertMsg(const QString &text);

    // --- Status window and session logs ------------------------------------
    static constexpr const char *ViewLogsItem = "viewLogsItem";
    // The status window's controller; the "Status..." item shows while one
    // is set. Not owned; it gets this controller as its delegate.
    void setDisplayController(DisplayController *display);
    DisplayController *displayController() const { return notificationDisplayController; }
    // The message entry point of a scheduled session: [payload, type].
    void didReceiveIPCMessage(const QVariantList &message);
    bool isOperationInProgress() const { return mIsOperationInProgress; }
    QString sessionLogScheduledBackup() const { return mSessionLogScheduledBackup; }
    // DisplayControllerDelegate
    void openLogfile() override;
    void upgradeAccount(const QString &userName) override;
    // The monitor's own list of session logs (folder order) and its window.
    struct SessionLogRow
    {
        QString filePath;
        QString description;
        QDateTime startTime;
    };
    void viewLog();
    void reloadSessionLogs();
    const QList<SessionLogRow> &sessionLogArray() const { return mSessionLogArray; }
    void deleteSelectedSessionLogs(const QList<int> &rows);
    void openSelectedSessionLogs(const QList<int> &rows);
    QWidget *sessionLogWindow() const { return mSessionLogListWindow; }
    QTableView *sessionLogTableView() const { return mSessionLogTableView; }
    // The session-log browser in its window.
    void viewSessionLog();
    void closeSeesionLog();
    void addLogViewToWindow();
    QWidget *sessionLogBrowserWindow() const { return mSessionLogWindow; }
    LogViewController *logViewController() const { return mLogViewController; }

    // --- Account web pages and the update check ---------------------------
    static constexpr const char *LaunchWebItem = "launchWebItem";
    static constexpr const char *ReferItem = "referKavrinItem";
    static constexpr const char *UpgradeItem = "upgradeAccountItem";
    static constexpr const char *OnlineHelpItem = "onlineHelpItem";
    static constexpr const char *HelpItem = "helpItem";
    static constexpr const char *UpdateSoftwareItem = "updateSoftwareItem";
    bool isDisconnnectedUser(const QString &user) const;
    bool shouldShowWebFiles() const;
    void launchWeb();
    void changePassword();
    void referKavrinCall();
    void upgradeAccount() { upgradeAccount(QString()); }
    void onlineHelp();
    // The user's guide installed with the programs, in the browser.
    void launchHelpForApp();
    // Asks the version service without waiting; the answer shows the
    // software-update window or the up-to-date message.
    void updateSoftware();
    void onSUYesButton();
    void onSUNoButton();
    ScriptURLConnection *setupConnectionForURL(const QString &url, const QString &body, const QString &outputFormat);
    ScriptURLConnection *accessTokenConnection() const { return getAccessTokenConnection.get(); }
    ScriptURLConnection *versionCheckConnection() const { return mVersionCheckConnection.get(); }
    KavrinMonitorQuestionWindow *softwareUpdateWindow() const { return mSUAlertMessageWindow; }
    // ScriptURLConnectionDelegate
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;

    // --- Remote management and continuous protection ----------------------
    static constexpr const char *WebManagementItem = "webManagementItem";
    static constexpr const char *CDPItem = "cdpItem";
    static constexpr int WebManagementTag = 310;
    static constexpr int CDPTag = 320;
    void webManagement();
    bool webManagementQuit(bool quit, bool launch);
    void writeWebManagementState(bool on, const QString &user);
    QString setWebManagementState();
    void checkWebmanagementState();
    bool isMagicFileExists() const;
    // The current user's processes running exactly this executable.
    int isApplicationRunning(const QString &executablePath) const;
    void ContinuousDataProtectionSelected();
    void onCDPYesButton();
    void onCDPNoButton();
    void addCdpItem();
    void removeCdpItem();
    QString previouslyLoggedInUser() const { return mPreviouslyLoggedInUser; }
    KavrinMonitorQuestionWindow *cdpWindow(bool switchOff) const { return switchOff ? cdpAlertMsgWindow1 : cdpAlertMsgWindow; }

signals:
    // "Quit" was chosen.
    void quitRequested();

private:
    void onNotification(const QString &name, const QString &object, const QVariantMap &userInfo);
    void executeLaunchCommand();
    void addLoginItem();
    void updateIcon();
    void updateStatusLines();
    void updateWindowItems();
    bool readPauseState() const;
    QString scheduleToolTip();

    KavrinMonitorMenuModel *mMenu;
    std::unique_ptr<KavrinSchedulerController> mSchedulerController;
    QPointer<KavrinMonitorMessageWindow> mMessageWindow;
    QPointer<QWidget> animationArrowWindow;
    KavrinMonitorWindows mWindows;
    std::optional<KavrinScheduleItem> newSchedule;
    bool isCondifugeredBackupNowItem = false;
    QString mSchedulerStateStr;
    std::optional<QVariantMap> mUserDetails;
    bool isRestoreInProgress = false;
    bool mPreferencesEnabled = false;
    bool mIsPersonalUser = false;
    bool mIsBusinessUser = false;
    bool mQuotaExceeded = false;
    bool mPaused = false;
    bool mRunning = false;
    bool isMonitorClickedAfterQuotaExceed = false;
    QTimer mBlinkingTimer;
    QTimer mRefreshTimer;
    // The job and minute for which the cut-off word was written.
    QString mCutOffFiredFor;

    // Status window and session logs.
    void buildSessionLogListWindow();
    void fillSessionLogListModel();
    DisplayController *notificationDisplayController = nullptr;
    bool mIsOperationInProgress = false;
    QString mSessionLogScheduledBackup;
    QList<SessionLogRow> mSessionLogArray;
    QPointer<QWidget> mSessionLogListWindow;
    QTableView *mSessionLogTableView = nullptr;
    QStandardItemModel *mSessionLogModel = nullptr;
    QPointer<QWidget> mSessionLogWindow;
    QWidget *mSessionView = nullptr;
    LogViewController *mLogViewController = nullptr;

    // Web pages and the update check.
    enum class WebPage { Home, PasswordChange, Referral, Upgrade };
    void requestTokenPage(WebPage page);
    void versionCheckAnswered(const QByteArray &reply);
    std::unique_ptr<ScriptURLConnection> getAccessTokenConnection;
    std::unique_ptr<ScriptURLConnection> mVersionCheckConnection;
    QPointer<KavrinMonitorQuestionWindow> mSUAlertMessageWindow;

    // Switches.
    void refreshWebManagementOwner();
    void showCDPWindow(bool switchOff);
    QString mPreviouslyLoggedInUser;
    QPointer<KavrinMonitorQuestionWindow> cdpAlertMsgWindow;
    QPointer<KavrinMonitorQuestionWindow> cdpAlertMsgWindow1;
};
