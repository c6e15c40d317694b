#pragma once

#include <QString>
#include <QVariantMap>

class KVTabViewController;
class QWidget;

// What the login view tells its delegate, the main controller.
class LoginViewControllerDelegateProtocol
{
public:
    virtual ~LoginViewControllerDelegateProtocol() = default;

    // The account's details were checked and stored; the delegate reads them
    // back from the login view.
    virtual void loginSuccessfulWithDetails(const QVariantMap &userDetails, const QVariantMap &accountDetails) = 0;
    virtual void loginFailed() = 0;
    // The floating login window is to be shown again.
    virtual void willNeedToConfigureAccountForUser(const QString &user) = 0;
    virtual void configureAccountFailed(const QString &error, const QString &user) = 0;
    virtual void willAcceptPrivatekeyForUser(const QString &user) = 0;
    virtual void willLoginForFirstTime(const QString &user) = 0;
    virtual void didLoginForFirstTime(const QString &user) = 0;
    // The state of the remember-me check box.
    virtual void rememberMe(int state) = 0;
    // The entered private key is confirmed by a quota run.
    virtual void quotaCall(const QVariantMap &userDetails) = 0;
    // A login starts (whatever the argument).
    virtual void setPvtKeyValidatedcalledOnce(bool flag) = 0;
    virtual void setshouldDisplayQuotaMessageOnce(bool flag) = 0;
    virtual void setEnableViews(bool enabled) = 0;
    virtual void displayGuide(bool shown) = 0;
    virtual void onDisconnect() = 0;

    // What the login view asks of its delegate for its windows and for
    // Disconnect.
    virtual KVTabViewController *tabViewController() const { return nullptr; }
    virtual QWidget *mainWindow() const { return nullptr; }
    virtual void displayBackupView() {}
    // Disconnect: every running operation of the tabs is stopped and
    // cancelled, and the catalogue manager stops, before the account goes.
    virtual void stopOperationsForDisconnect() {}
};
