#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class KVGroundView;
class KVMainTableView;
class KVTabView;
class QLabel;
class QLineEdit;
class QPushButton;
class winBGView;

// The controller of the monitor's preferences window: a side table with the
// rows "General" and "Exclude", a tab view with one pane for each, and a
// header with the product's logo, the version, the logged-in user's name
// and the buttons for the password, the account upgrade and the update
// check. (The main application's window has a tab controller of its own;
// this smaller one is the monitor's, under a name of its own.)
class KVMonitorTabViewController : public QWidget
{
    Q_OBJECT

public:
    explicit KVMonitorTabViewController(QWidget *parent = nullptr);

    // The monitor's operations behind the header's buttons; a button shows
    // only while its operation is set.
    struct Operations
    {
        std::function<void()> updateSoftware;
        std::function<void()> changePassword;
        std::function<void()> upgradeAccount;
        // The proxy settings are saved when the pane changes.
        std::function<void()> saveProxySettings;
    };
    void setMainController(Operations operations);

    // Builds the side table and the tabs: [General pane, Exclusions pane],
    // shown in the window.
    void setControllers(const QList<QWidget *> &controllers, QWidget *window);
    void setLogoForMainScreen(bool mainScreen);
    void tableViewSelectionChanged();
    void setControlsStatus(bool enabled);

    KVMainTableView *mTableView() const { return mSideTable; }
    QPushButton *mUpgradeButton() const { return mUpgrade; }
    QPushButton *mChangePassword() const { return mChangePasswordButton; }
    QLabel *mUserName() const { return mUserNameField; }
    QWidget *mWindow() const { return mWindowWidget; }
    KVTabView *mTabView() const { return mTabs; }
    KVGroundView *mainBGView() const { return mGround; }
    static QString versionText();
    int selectedRow() const;
    void selectRow(int row);

    // Enables or disables every control inside the view, child by child
    // (never the view itself, so one control can be enabled again after).
    static void setSubViewsEnabled(QWidget *view, bool enabled);
    static void enableSubViews(QWidget *view) { setSubViewsEnabled(view, true); }
    static void disableSubViews(QWidget *view) { setSubViewsEnabled(view, false); }

private:
    void clickLogo();
    void updateButtons();

    QStringList mDataArray;
    KVMainTableView *mSideTable = nullptr;
    QPointer<QWidget> mWindowWidget;
    KVTabView *mTabs = nullptr;
    winBGView *mWinBGView = nullptr;
    KVGroundView *mGround = nullptr;
    QPushButton *mLogonButton = nullptr;
    QList<QPointer<QWidget>> mViewArray;
    QLineEdit *mSearchField = nullptr;
    Operations mainController;
    QPushButton *mUpgrade = nullptr;
    QLabel *mUserNameField = nullptr;
    QLabel *mAppVersion = nullptr;
    QPushButton *mCheckForUpdateTooltip = nullptr;
    QPushButton *mChangePasswordButton = nullptr;
};
