#pragma once

#include "app/shell/LoginValidatorDelegateProtocol.h"
#include "foundation/ScriptURLConnection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// Checks the typed login input, turns an e-mail address into its account
// names, fetches and judges the account's details and sets up the
// encryption of a new account on its web server. One validation runs at a
// time (a new one drops the replies of the one before); the login view owns
// the validator and is its delegate. Everything runs on the main thread and
// nothing waits there: each request answers through the event loop.
class LoginValidator : public ScriptURLConnectionDelegate
{
public:
    LoginValidator();
    ~LoginValidator() override;

    void setDelegate(LoginValidatorDelegateProtocol *delegate) { mDelegate = delegate; }
    LoginValidatorDelegateProtocol *delegate() const { return mDelegate; }

    void validateLogin(const QString &userName, const QString &password);
    void validateUser();
    // Starts the look-up of the accounts of the typed e-mail address; the
    // accounts found (or a failure) are reported when the reply arrives.
    void mapEmailToUsername();
    // One account-details request for the stored name and password.
    virtual void getSolvaneDetailsForUser();
    void parseValidationOutput(const QByteArray &data);
    void parseConfigurationOutput(const QByteArray &data);
    // kind "Default" or "Private"; the key is sent only with a private kind.
    void configureAccountOnServer(const QString &server, const QString &kind, const QString &key);

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;

    int loginRetryCount() const { return mLoginRetryCount; }
    QString userName() const { return mUserName; }

    // The account names of an e-mail look-up reply: "\n" then "\r" trimmed
    // from both ends, split at single blanks, a last empty item dropped.
    static QStringList accountsFromEmailReply(const QString &reply);
    static QString trimmedEmailReply(const QString &reply);
    // The text of a login failure that gives no reason.
    static QString connectionText();
    // The text of a login whose server showed a certificate that could not
    // be verified (host: the server's host and port).
    static QString certificateText(const QString &host);

protected:
    // Asks for the accounts of an e-mail address; the reply goes to
    // emailReplyReceived.
    virtual void fetchEmailReply(const QString &email);
    // Judges the raw reply of the look-up of email (a null text when the
    // fetch failed) and reports the outcome.
    void emailReplyReceived(const QString &email, const QString &reply);
    // Starts a request this validator receives the reply of.
    virtual ScriptURLConnection *startConnection(const KVURLRequest &request);

private:
    void retryOrFail();
    static QString brandWord();

    LoginValidatorDelegateProtocol *mDelegate = nullptr;
    int mLoginRetryCount = 0;
    QString mUserName;
    QString mPassword;
    bool isLoginSuccess = false;
    std::unique_ptr<ScriptURLConnection> mValidatorConnectionObj;
    std::unique_ptr<ScriptURLConnection> mConfigureConnectionObj;
    std::unique_ptr<ScriptURLConnection> mEmailConnectionObj;
    QString mEmailAsked;
};
