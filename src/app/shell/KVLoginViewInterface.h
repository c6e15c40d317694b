#pragma once

#include <QString>
#include <QVariantMap>

// What the main controller asks of the login view: the details of the
// account that just logged in, whether the login follows a Disconnect or is
// the user's first on this computer, and the floating login and disconnect
// windows.
class KVLoginViewInterface
{
public:
    virtual ~KVLoginViewInterface() = default;

    virtual QVariantMap loggedInUserDetails() const = 0;
    virtual QVariantMap loggedInAccountDetails() const = 0;
    virtual bool isDisconnected() const = 0;
    virtual void setIsDisconnected(bool disconnected) = 0;
    virtual bool isFirstTimeLogin() const = 0;

    virtual void autoLogin() = 0;
    virtual void displayFloatingWindow() = 0;
    virtual void hideFloatingWindow() = 0;

    // The disconnect window, opened from the login button.
    virtual void showDisconnectWindow() {}
    virtual void closeDisconnectWindow() {}
    virtual bool isLoginWindowVisible() const { return false; }
    virtual bool isDisconnectWindowVisible() const { return false; }
    // A listing failed on the encryption key: the user types the key again.
    virtual void setEncryptionAcceptanceView() {}
    virtual void setKeyvalidateError(const QString &error) { (void)error; }
};
