#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// What a LoginValidator tells the login view. A validation ends with one of
// the login callbacks; an encryption set-up with one of the configuration
// callbacks.
class LoginValidatorDelegateProtocol
{
public:
    virtual ~LoginValidatorDelegateProtocol() = default;

    // A validation of stored input starts (before any request).
    virtual void userValidationDidStart() {}
    // The reply's attributes plus "Username" (the validated name) and
    // "Password" (the typed password).
    virtual void loginValidationSuccessful(const QVariantMap &details) = 0;
    // A message text, or the key "oldAccountErrorMsg".
    virtual void loginValidationFailedWithError(const QString &error) = 0;
    virtual void loginFoundAssociatedAccounts(const QStringList &accounts, const QString &email) = 0;
    virtual void accountConfigurationSuccessful(const QString &user) = 0;
    virtual void accountConfigurationDidFailWithError(const QString &error, const QString &user) = 0;
};
