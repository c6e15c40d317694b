#pragma once

#include "catalogue/ODXFolderSizeControllerDelegateProtocol.h"
#include "catalogue/ODXQuotaControllerDelegateProtocol.h"

#include <QList>
#include <memory>
#include <thread>
#include <QString>
#include <QStringList>
#include <QWidget>

class KVMainController;
class ODXFolderSizeController;
class QToolButton;
class QFrame;
class QLabel;
class QLineEdit;
class KVGroundView;
class KVProgressIndicator;
class KVLevelIndicator;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// The frame of the main window: the side list of sections (Backup, Restore,
// Log), the pages of the sections and of the search and trash views, the
// search field, the storage strip (quota bar and storage-used text) and the
// two mini progress boxes that stand in for a hidden progress panel.
class KVTabViewController : public QWidget,
                            public ODXQuotaControllerDelegateProtocol,
                            public ODXFolderSizeControllerDelegateProtocol
{
    Q_OBJECT
public:
    // Page numbers of the tab view.
    enum Page { BackupPage = 0, RestorePage = 1, LogPage = 2, SearchPage = 3, TrashPage = 5, PageCount = 6 };

    explicit KVTabViewController(QWidget *parent = nullptr);
    ~KVTabViewController() override;

    // views: the backup, restore, session-log and search views, in that
    // order; a missing one leaves an empty page in its place. The controller
    // becomes the window's central widget.
    void setControllers(const QList<QWidget *> &views, QWidget *window);
    void setMainController(KVMainController *controller) { mainController = controller; }

    // --- Navigation ----------------------------------------------------------
    void displayBackupView() { selectRow(0); }
    void displayRestoreView() { selectRow(1); }
    void displaySearchViewForMenu();
    void displayTrashViewForMenu();
    int selectedRow() const;
    int currentPage() const;

    // --- Mini progress ---------------------------------------------------------
    void setBackupMiniPercentage(const QString &text);
    void setRestoreMiniPercentage(const QString &text);
    void setBackupMiniProgressHidden(bool hidden);
    void setRestoreMiniProgressHidden(bool hidden);
    void setControlsStatus(bool enabled);
    // A restore started from the search tab runs: the restore mini box's
    // Show brings back the search tab and its panel.
    void setSearchInProgress(bool running) { mIsSearchProgress = running; }
    bool isSearchInProgress() const { return mIsSearchProgress; }
    void setTrashSearchInProgress(bool running) { mIsTrashSearchProgress = running; }
    // The mini boxes' Show buttons.
    void showBackupProgress();
    void showRestoreProgress();
    // Row 1 selected, the search tab shown.
    void displaySearchViewDuringRestore();
    // Each running operation falls back to its mini box (row is not used).
    void displayMiniProgressOnSelectionChange(int row);

    // --- Login button and guides --------------------------------------------
    // The login button: the user name after a login; a click opens the
    // disconnect window.
    QPushButton *loginButton() const { return mLoginButton; }
    void ClickOnLoginPopup();
    void displayRemoteView();
    void setDisplayGuide(bool shown) { mRegularGuideDisplay = shown; }
    void setDisplayRefreshGuide(bool shown) { mDisplayRefreshGuide = shown; }
    bool regularGuidePending() const { return mRegularGuideDisplay; }
    bool refreshGuidePending() const { return mDisplayRefreshGuide; }
    // Hides the guide whatever the argument.
    void displayGuide(bool shown);

    // --- Header ---------------------------------------------------------------
    // The logo of the main screen: the product's logo (YES) or the small one.
    void setLogoForMainScreen(bool productLogo);
    // tag 1: the maker's desktop program (by its name on the search path),
    // else the maker's web home page; any other tag: the product page.
    void clickLogo(int tag);
    // The scheduler line and its heading; the heading's tool tip points to
    // the monitor when it tells of a scheduled backup.
    void setNextScheduleString(const QString &text);
    void setSchedulerMiniHeadingString(const QString &text);
    // The scheduler line's button: a disabled scheduler is enabled again,
    // and the Log section (the schedules' logs) is shown.
    void showSchedulerScreen();
    // "Version <the application's version>".
    static QString bundleVersionNumber();

    // --- Storage strip -------------------------------------------------------
    // Asks the account's store for the storage used (the storage-used text's
    // click, and the tabs' refresh after a backup, delete or rename; nothing
    // before a login or while one runs). One figure from one source: a drive
    // account's quota reply of the storage utility (used and total), a
    // server account's size of its whole backup against its quota. It goes
    // to the storage-used text, the quota bar and the user's details file
    // that the monitor reads.
    void viewWasClicked();
    // viewWasClicked once the store has settled after a delete or rename.
    void viewWasClickedLater();
    // Asks for the quota figures again (the Refresh button).
    void reCalculateQuota();
    bool isStorageCalculationRunning() const;
    // A figure arrived: used and total in bytes (a total of 0 or less is not
    // known, and the one known before stays).
    void showStorageUsed(double usedBytes, double totalBytes, bool completesLogin = false);
    void ODXQuotaCalculationDidFinishSuccessfully(ODXQuotaController *controller, const QVariantMap &output) override;
    // Changes nothing on the strip; a login waiting on the quota run that
    // checks a just-typed key hears of it.
    void ODXQuotaCalculationDidFailWithError(const QString &message, ODXQuotaController *controller) override;
    void FolderSizeCalculationDidFinishSuccessfully(ODXFolderSizeController *controller,
                                                    const QVariantMap &output) override;
    void FolderSizeCalculationDidFailWithError(const QString &error, ODXFolderSizeController *controller) override;

    // Widgets, public for the window's owner and for tests.
    QListWidget *mTableView = nullptr;
    QStackedWidget *mTabView = nullptr;
    QLineEdit *mSearchField = nullptr;
    KVLevelIndicator *mQuotaProgressIndicator = nullptr;
    // The pie beside the quota bar: the used share of the total.
    KVProgressIndicator *mQuotaPie = nullptr;
    KVGroundView *mGroundView = nullptr;
    QLabel *mQuotaLable = nullptr;
    QFrame *mBackupMiniProgressBox = nullptr;
    QFrame *mRestoreMiniProgressBox = nullptr;
    QLabel *mBackupMiniPercentage = nullptr;
    QLabel *mRestoreMiniPercentage = nullptr;
    QPushButton *mUpgradeButton = nullptr;
    QPushButton *mLoginButton = nullptr;
    QProgressBar *QuotaCalculationIndicator = nullptr;
    QToolButton *mRecalculateQuotaButton = nullptr;
    QLabel *mImgView1 = nullptr;
    QToolButton *mLogonButton = nullptr;
    // Second branding: its logo and its online-application button.
    QToolButton *mLogoButton = nullptr;
    QToolButton *mOnlineAppButton = nullptr;
    QLabel *mSchedulerMiniHeadingText = nullptr;
    QLabel *mSchedulerMiniText = nullptr;
    QPushButton *mSchedulerScreenShowButton = nullptr;
    QLabel *mVersionLabel = nullptr;

signals:
    // The user asked to see the running backup or restore panel again (the
    // mini box's button); the tab view shows its panel.
    void showBackupProgressRequested();
    void showRestoreProgressRequested();
    // The Restore section was opened while a guide waited for it.
    void restoreRefreshGuideRequested();
    void restoreGuideRequested();

private:
    void selectRow(int row);
    void tableViewSelectionChanged();
    void search();
    void showQuota(double usedMB, double totalMB);

    KVMainController *mainController = nullptr;
    QStringList mDataArray;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void endStorageCalculation();

    QString mTotalQuota;
    int mLastSelectedIndex = 0;
    bool mDisplayRefreshGuide = false;
    bool mIsSearchProgress = false;
    bool mIsTrashSearchProgress = false;
    bool mRegularGuideDisplay = false;
    std::unique_ptr<ODXFolderSizeController> mFolderSizeController;
    // The storage-used query of a drive account (answers on this thread) and
    // the thread that asks a server account's size.
    std::unique_ptr<ODXQuotaController> mStorageQuery;
    std::shared_ptr<ODXQuotaControllerDelegateProtocol> mStorageAnswer;
    std::thread mStorageThread;
    void storageQueryEnded(const QString &user, bool ok, double usedBytes, double totalBytes);
};
