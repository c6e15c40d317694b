#pragma once

#include "foundation/views/KVMainWindow.h"
#include "foundation/views/KVMainWindowDelegate.h"
#include "app/shell/LoginViewControllerDelegateProtocol.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/ScriptURLConnection.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>

class BackupViewController;
class FileSystemController;
class KavrinDBManager;
class KVMainWindow;
class LoginViewController;
class QComboBox;
class QMenuBar;
class QWidget;
class ODXQuotaController;
class ODXQuotaControllerDelegateProtocol;
class KVLoginViewInterface;
class KVTabViewController;
class ODXDeleteController;
class BackupsetViewController;
class LogViewController;
class ODXVersionRestoreController;
class RSyncDeleteController;
class KVRestoreEngine;
class SearchViewController;
class RemoteItemOperations;
class RemoteViewController;

// The main application's controller: the start-up sequence, the completion
// of every login (key files, the account record, login details, destination
// drive, the delete controller and catalogue manager of the account kind,
// the web-management state), the user's choice of destination drive, the
// quota figures, the start of the monitor and the close of the application.
// Main thread only, except didDBOperationStoped().
class KVMainController : public QObject,
                         public KVMainControllerProtocol,
                         public LoginViewControllerDelegateProtocol,
                         public ScriptURLConnectionDelegate,
                         public KVMainWindowDelegate
{
    Q_OBJECT
public:
    explicit KVMainController(QObject *parent = nullptr);
    ~KVMainController() override;

    // The login view, not owned. Until one is set, logins complete with empty
    // details and no automatic login is started.
    void setLoginView(KVLoginViewInterface *view) { mLoginViewController = view; }
    KVLoginViewInterface *loginViewController() const { return mLoginViewController; }
    // The frame of the main window, not owned; the tab views reach it here.
    void setTabViewController(KVTabViewController *tabs) { mTabViewController = tabs; }
    KVTabViewController *tabViewController() const override { return mTabViewController; }
    // The main window, not owned. With a window, start-up builds the views
    // of the window (the tab controller, the tabs and the login view) and
    // hands them to it.
    void setMainWindow(KVMainWindow *window) { mMainWindow = window; }
    QWidget *mainWindow() const override;

    // --- Start-up and close ------------------------------------------------
    void awakeFromNib();
    // Asks first while a backup or restore runs; then stops the tabs and the
    // catalogue manager and quits the application. True when the window may
    // close.
    bool windowShouldClose() override;
    // The floating windows follow the main window.
    void windowDidResize();
    // A mouse-down in the main window closes the disconnect window.
    void hideDisconnectView() override;

    // --- The tab views -------------------------------------------------------
    // Each tab's view is made and told about the account by its own functions
    // (create...View, hand the account to it, stop it), so that a tab built
    // later replaces its placeholder there and nowhere else.
    QWidget *backupView() const { return mBackupView; }
    BackupViewController *backupViewController() const { return mBackupViewController; }
    QWidget *restoreView() const { return mRestoreView; }
    RemoteViewController *remoteViewController() const { return mRemoteViewController; }
    // Delete, rename, folder size, versions and share on the restore tree.
    RemoteItemOperations *remoteItemOperations() const { return mRemoteItemOperations; }
    // The restore row was selected: the restore tab redraws its tree.
    void reloadRemoteView();
    QWidget *searchView() const { return mSearchView; }
    SearchViewController *searchViewController() const { return mSearchViewController; }
    // Shows the search tab and starts a search of key below root there (an
    // empty key only shows the tab).
    void displaySearchView(const QString &key, const QString &root);
    QWidget *logView() const { return mLogView; }
    LogViewController *logViewController() const;
    BackupsetViewController *backupsetViewController() const;
    LoginViewController *loginView() const { return mLoginView; }
    // The local tree of the backup tab, with the destination pop-up.
    FileSystemController *fileSystemController() const;
    void displayBackupView() override;
    void displayRemoteView();
    bool isBackupRunning() const;
    bool isRestoreRunning() const;
    void stopOperationsForDisconnect() override;

    // --- Callbacks of the login view ---------------------------------------
    void loginSuccessfulWithDetails(const QVariantMap &userDetails, const QVariantMap &accountDetails) override;
    void loginFailed() override;
    void willNeedToConfigureAccountForUser(const QString &) override { showFloatingLoginWindow(); }
    void configureAccountFailed(const QString &, const QString &) override { showFloatingLoginWindow(); }
    void willAcceptPrivatekeyForUser(const QString &) override { showFloatingLoginWindow(); }
    void willLoginForFirstTime(const QString &user) override;
    void didLoginForFirstTime(const QString &user) override;
    void rememberMe(int state) override;
    // The key the user just entered is confirmed by a quota run from the
    // utility's file; its success completes the login.
    void quotaCall(const QVariantMap &userDetails) override;
    void setPvtKeyValidatedcalledOnce(bool flag) override;
    void setshouldDisplayQuotaMessageOnce(bool flag) override { shouldDisplayQuotaMessageOnce = flag; }
    bool isQuotaMessagePending() const { return shouldDisplayQuotaMessageOnce; }
    void setEnableViews(bool enabled) override;
    void displayGuide(bool shown) override;
    void onDisconnect() override;

    // --- Login completion and the account ------------------------------------
    void onSuccessfulLogin();
    void setUserData(const QVariantMap &userDetails, const QVariantMap &accountDetails);
    User &userObject() override { return *mUserObj; }
    QString mpcName() override;
    QString currentBackupPath() override;
    QVariantMap getPreferencesSettingForUser(const QString &user) const;

    // The drive selected as the destination (the destination pop-up's
    // selection); "" before a login chose one.
    QString currentDestinationDrive() const { return mSelectedDrive; }
    // What is wrong with the stored destination drive file, read at the
    // login; "" when it names a drive. The file is kept until the user
    // picks a drive.
    QString destinationProblem() const { return mDestinationProblem; }
    // The user picked a drive as the destination.
    void destinationDriveDidChange(const QString &driveName);
    // The backup, restore and search tabs show the destination drive's folder
    // (given in either form) where its files are.
    void changeBackupPathLableWithPath(const QString &path);

    // --- Shared objects ----------------------------------------------------
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override;
    void didDBOperationStoped(KavrinDBManagerProtocol *manager) override;
    // The delete controller of the account kind: exactly one of these two is
    // set after a login, none before.
    ODXDeleteController *odxDeleteController() const { return mODXDeleteController.get(); }
    RSyncDeleteController *rsyncDeleteController() const { return mRSyncDeleteController.get(); }
    ODXVersionRestoreController *VersionRestoreController() const { return mODXVersionRestoreController.get(); }

    // --- Quota -------------------------------------------------------------
    void updateQuotaDetails(const QVariantMap &details);
    // Only stores the figures (the storage-used refresh): no login is
    // completed by them.
    void storeQuotaDetails(const QVariantMap &details);
    // A quota run failed. When it was to confirm a just-typed private key,
    // the login view asks for the key again with the reason.
    void quotaCalculationFailed(const QString &message);
    QVariantMap getQuotaDetails() const;
    // The quota of the logged-in account as its details gave it, in bytes
    // (0 when they gave none).
    double accountQuotaBytes() const;
    // Runs a quota query ("FromFile": the utility's file; "": the server);
    // the quota delegate (the tab controller) gets the result.
    void calQuota(const QString &commandType);
    void setQuotaDelegate(ODXQuotaControllerDelegateProtocol *delegate) { mQuotaDelegate = delegate; }
    ODXQuotaController *quotaController() const { return mQuotaController.get(); }
    // The alert once per start-up or disconnect window, Kavrin branding only.
    void displayQuotaExceedMessage();

    // --- Upgrade page --------------------------------------------------------
    // Asks the account web host for a token and opens the upgrade page with it.
    void upgrade();
    ScriptURLConnection *setupConnectionForURL(const QString &url, const QString &body, const QString &outputFormat);
    // The pending token request, until its reply or failure arrived.
    ScriptURLConnection *accessTokenConnection() const { return getAccessTokenConnection.get(); }
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;

    // --- Files -------------------------------------------------------------
    void setEncryptionDetails();
    void writeOdxStatusToFile();
    bool isMagicFileExists() const;
    void writeWebManagementState(bool state, const QString &user);
    void initialiseWebManagement();
    void writeUserHomePath(const QString &path);
    QString userHomeDirectory() const;
    // Path of the user's disconnect marker.
    QString disconnectFilePath() const;

    // --- Monitor -----------------------------------------------------------
    void launchMonitor();

    // The main window's menu bar of the second branding (none in the first):
    // preferences and quit, the account's pages and Disconnect, the sections
    // of the window, the bandwidth test, help and the error report.
    QMenuBar *mainApplicationMenu() const { return mainApplicationMenuSolvane; }

    // --- Hooks the views call, which do nothing ----------------------------
    void stopAnimation() {}
    void notifyDaemonWithOpCode(const QString &) {}
    void sessionLogsUploadWithOperationsDetails(const QVariantMap &) {}
    void didReceiveIPCMessage(const QVariantMap &) {}

signals:
    // The controls of the main window follow this (disabled until a login
    // completes).
    void enableViewsChanged(bool enabled);
    // The first-run guide is shown or hidden.
    void guideDisplayChanged(bool shown);
    // A first login of this user on this computer completed: the backup set
    // starts with the standard folders ticked.
    void firstLoginCompleted(const QString &user);
    // The destination drive changed: the folder where its files are (its
    // mount point, "/" for the computer's own disk).
    void backupPathChanged(const QString &path);
    // The stored destination cannot be used: why, in place of the path.
    void backupPathProblem(const QString &text);

private:
    void buildWindowViews();
    QMenuBar *buildMainApplicationMenuSolvane();
    QWidget *createLogView();
    QWidget *createBackupView();
    QWidget *createRestoreView();
    QWidget *createSearchView();
    void handAccountToBackupView(bool afterDisconnect);
    void handAccountToRestoreView(bool afterDisconnect);
    void handAccountToSearchView(bool afterDisconnect);
    void handAccountToLogView(bool afterDisconnect);
    void stopBackupView();
    void stopRestoreView();
    void stopSearchView();
    void tellTabsDestinationChanged();
    void selectDestinationInPopUp(const QString &driveName);
    void showFloatingLoginWindow();
    void initialiseAllObjects();
    void changeUserObject();
    void makeDeleteController();
    void replaceDBManager();
    bool isDriveAcceptable(const QString &drivePath) const;
    void showPermissionDenied();
    QVariantMap userDetails() const;
    QVariantMap accountDetails() const;
    QString volumeWord() const;

    KVLoginViewInterface *mLoginViewController = nullptr;
    KVTabViewController *mTabViewController = nullptr;
    KVMainWindow *mMainWindow = nullptr;
    // Made with the window's views; owned by the window's widgets, except the
    // login view and the local tree.
    QWidget *mBackupView = nullptr;
    BackupViewController *mBackupViewController = nullptr; // the backup page
    QWidget *mRestoreView = nullptr;
    RemoteViewController *mRemoteViewController = nullptr; // the restore page
    RemoteItemOperations *mRemoteItemOperations = nullptr; // owned by the restore page
    QWidget *mSearchView = nullptr;
    SearchViewController *mSearchViewController = nullptr; // the search page
    std::unique_ptr<KVRestoreEngine> mRestoreEngine;
    QWidget *mLogView = nullptr;
    QPointer<LogViewController> mLogViewController;
    QPointer<BackupsetViewController> mBackupsetViewController;
    LoginViewController *mLoginView = nullptr;
    std::unique_ptr<FileSystemController> mFileSystemController;
    std::unique_ptr<User> mUserObj;
    std::unique_ptr<ODXDeleteController> mODXDeleteController;
    std::unique_ptr<RSyncDeleteController> mRSyncDeleteController;
    std::unique_ptr<ODXVersionRestoreController> mODXVersionRestoreController;
    std::shared_ptr<KavrinDBManager> mDBManager;
    std::unique_ptr<ODXQuotaController> mQuotaController;
    ODXQuotaControllerDelegateProtocol *mQuotaDelegate = nullptr;
    std::unique_ptr<ScriptURLConnection> getAccessTokenConnection;
    QMenuBar *mainApplicationMenuSolvane = nullptr; // owned by the main window
    bool _isPvtKeyValidatedcalledOnce = false;
    bool mKeyCheckPending = false;
    bool shouldDisplayQuotaMessageOnce = true;
    bool mObservingDestination = false;
    QString mSelectedDrive;
    QString mDestinationProblem;
};
