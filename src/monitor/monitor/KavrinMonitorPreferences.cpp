/*
 * Builds the preferences window with a general and an exclusions pane and ties it to the monitor
 * controller. install() hands the controller callbacks for opening the window, choosing the
 * exclusions, switching the panes on or off and reloading the general pane; the tab view's actions
 * call back into the controller. Enabling copies the logged-in account into both panes and then
 * loads them. Closing the window passes through the event filter, which saves both panes and the
 * proxy settings.
 */
#include "monitor/monitor/KavrinMonitorPreferences.h"

#include "foundation/KVImages.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVDrawing.h"
#include "foundation/views/KVMainTableView.h"
#include "monitor/monitor/ExcludeViewController.h"
#include "monitor/monitor/GeneralViewController.h"
#include "monitor/monitor/KVMonitorTabViewController.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/MonitorProxyController.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>

KavrinMonitorPreferences::KavrinMonitorPreferences(QObject *parent) : QObject(parent)
{
    KVDrawing::setStyle(KVDrawing::Style::Monitor);
    mPrefWindow = new QWidget;
    mPrefWindow->setObjectName(QStringLiteral("preferencesWindow"));
    mPrefWindow->setWindowTitle(QStringLiteral("%1 Preferences").arg(SVUtility::applicationName()));
    mPrefWindow->resize(720, 600);
    // The window is a plain QWidget with no close handler of its own, so this filter is what leads
    // a close to windowWillClose().
    mPrefWindow->installEventFilter(this);
    KVImages::setWindowPattern(mPrefWindow);

    mTabViewController = new KVMonitorTabViewController;
    mGeneralViewController = new ::GeneralViewController;
    mExcludeViewController = new ExcludeViewController;
    // The order of this list matters: selectRow(0) is used for the general pane and selectRow(1)
    // for the exclusions.
    mTabViewController->setControllers({mGeneralViewController, mExcludeViewController}, mPrefWindow);
    mTabViewController->setLogoForMainScreen(true);
    MonitorProxyController *proxy = mGeneralViewController->mProxyController();
    // No controller is known yet, so the first three actions stay empty and only the proxy save is
    // wired. install() sets all four again.
    mTabViewController->setMainController({{}, {}, {}, [proxy] { proxy->SaveSetting(); }});
}

KavrinMonitorPreferences::~KavrinMonitorPreferences()
{
    // The window was made without a parent, so it is deleted here. The QPointer turns null if the
    // window is already gone, and deleting null does nothing.
    delete mPrefWindow;
}

void KavrinMonitorPreferences::install(KavrinMonitorController &controller)
{
    mController = &controller;
    // Starts from the controller's present set and replaces four members, so the other callbacks
    // in it survive setWindows().
    KavrinMonitorWindows windows = controller.windows();
    // These lambdas capture this, so the controller must not call them after this object is
    // destroyed.
    windows.openPreferences = [this] { OpenPreferences(); };
    windows.selectExclusions = [this] { selectExclusions(); };
    windows.setPreferencesEnabled = [this](bool on) { on ? enablePreferences() : disablePreferences(); };
    windows.reloadGeneralPane = [this] { mGeneralViewController->loadPrefrences(); };
    controller.setWindows(windows);
    MonitorProxyController *proxy = mGeneralViewController->mProxyController();
    KavrinMonitorController *c = &controller;
    mTabViewController->setMainController({[c] { c->updateSoftware(); }, [c] { c->changePassword(); },
                                           [c] { c->upgradeAccount(); }, [proxy] { proxy->SaveSetting(); }});
}

void KavrinMonitorPreferences::OpenPreferences()
{
    mPrefWindow->show();
    mPrefWindow->raise();
    mPrefWindow->activateWindow();
}

void KavrinMonitorPreferences::selectExclusions()
{
    mTabViewController->selectRow(1);
}

void KavrinMonitorPreferences::setUserAndProxyToObject(User &user)
{
    // Without a controller or active account details the user object is left as it was, not
    // cleared.
    const auto details = mController ? mController->getActiveUserDetails() : std::nullopt;
    if (!details)
        return;
    // Only what the panes use: the account password stays where it is.
    user.setUserName(mController->loggedInUserName());
    user.setPrivateKey(QStringLiteral(""));
    user.setPort(mController->portParam());
    user.setODXServerIP(details->value(QStringLiteral("serverName")).toString());
    // The account's kind: a server account has no folder name to choose.
    user.setODXUser(mController->isODXUser(user.UserName()));
}

void KavrinMonitorPreferences::reloadPreferences()
{
    // Both user objects are filled before either pane loads, so that loading works with the
    // current account.
    setUserAndProxyToObject(mGeneralViewController->userInfo());
    setUserAndProxyToObject(mExcludeViewController->userInfo());
    mExcludeViewController->loadExcludeSet();
    mGeneralViewController->loadPrefrences();
    QLabel *name = mTabViewController->mUserName();
    name->setText(mController ? mController->loggedInUserName() : QString());
    // With no name to show, the label is hidden; this is also what brings it back after
    // disablePreferences() hid it.
    name->setVisible(!name->text().isEmpty());
}

void KavrinMonitorPreferences::enablePreferences()
{
    mTabViewController->selectRow(0);
    KVMonitorTabViewController::enableSubViews(mGeneralViewController);
    KVMonitorTabViewController::enableSubViews(mExcludeViewController);
    mGeneralViewController->mProxyController()->EnableNetworkPrefrences();
    reloadPreferences();
    mTabViewController->mTableView()->setEnabled(true);
    mTabViewController->mUpgradeButton()->setEnabled(true);
    mGeneralViewController->refreshView();
}

void KavrinMonitorPreferences::disablePreferences()
{
    KVMonitorTabViewController::disableSubViews(mGeneralViewController);
    KVMonitorTabViewController::disableSubViews(mExcludeViewController);
    mGeneralViewController->mProxyController()->DisableNetworkPrefrences();
    // Goes back to the general pane before the list is disabled, because the user cannot switch
    // rows in it afterwards.
    mTabViewController->selectRow(0);
    mTabViewController->mTableView()->setEnabled(false);
    mTabViewController->mUpgradeButton()->setEnabled(false);
    mTabViewController->mUserName()->hide();
}

void KavrinMonitorPreferences::windowWillClose()
{
    mGeneralViewController->savePreferences();
    mExcludeViewController->saveExcludePreference();
    mGeneralViewController->mProxyController()->SaveSetting();
}

bool KavrinMonitorPreferences::eventFilter(QObject *watched, QEvent *event)
{
    // The save runs before the window itself receives the close event. The base class returns
    // false, so the event goes on and the window still closes.
    if (watched == mPrefWindow && event->type() == QEvent::Close)
        windowWillClose();
    return QObject::eventFilter(watched, event);
}
