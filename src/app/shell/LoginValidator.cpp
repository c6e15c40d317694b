/*
 * Checks a login against web scripts and reports the outcome to the delegate, which may be told
 * before a request is sent when the input is refused. A name that counts as an email address is
 * looked up for its accounts, while another name is sent with the password to fetch the account
 * details. Three connection members hold the requests in flight, and the two callbacks at the end
 * recognise a reply by comparing its sender with them. Setting up the encryption is a separate
 * request that reuses the stored name and password, so it needs an accepted validateLogin before
 * it.
 */
#include "app/shell/LoginValidator.h"

#include "app/shell/SVXMLParserController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVURLRequest.h"
#include "platform/KVWebError.h"
#include "foundation/SVLogger.h"

#include <QNetworkReply>
#include <QUrl>

#include <QRegularExpression>

namespace {

constexpr int kMaxRetries = 3; // so a validation makes at most 4 requests

// One text for a refused server name, a reply without the confirmation and a failed request.
const char kConfigureFailed[] = "Encryption could not be configured. Try again.";

QString escaped(const QString &text)
{
    return KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(text);
}

// A server name from a reply may only name a host, optionally with a port,
// so the password and key cannot be sent to a path or user part it adds.
bool isHostName(const QString &server)
{
    // A host starts and ends with a letter or digit: "data1.example.com:8443" passes, while
    // "user@host", "host/path" and an empty name do not. The expression is static, so it is
    // compiled once.
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?$"));
    return host.match(server).hasMatch();
}

} // namespace

LoginValidator::LoginValidator() = default;
LoginValidator::~LoginValidator() = default;

QString LoginValidator::brandWord()
{
    return SVUtility::isKavrinApplication() ? QStringLiteral("Kavrin") : QStringLiteral("Solvane");
}

// The general failure text, used when the cause is not known more closely: an email lookup without
// accounts, used-up retries, an unknown failure description or an account kind that cannot be
// used. That is why it names both the password and the network.
QString LoginValidator::connectionText()
{
    return QStringLiteral("Unable to connect to server as the username/email address or password is incorrect.\n\n"
                          "Login may also fail if the application has not been granted the necessary firewall "
                          "privileges. If you are behind a proxy server, ensure that you have set the relevant proxy "
                          "server setting parameters under Preferences.");
}

QString LoginValidator::certificateText(const QString &host)
{
    return QStringLiteral("Unable to connect to %1: the server's certificate could not be verified. The connection "
                          "may not be secure; check the date and time of this computer, or ask your network "
                          "administrator.")
        .arg(host);
}

// Each refused input ends with one message and leaves the name and password of an earlier call in
// place. Without a delegate nothing is stored or sent.
void LoginValidator::validateLogin(const QString &userName, const QString &password)
{
    if (!mDelegate)
        return;
    // Trimming serves this test alone: a name of spaces is refused, but an accepted name is stored
    // with its spaces as typed.
    if (userName.trimmed().isEmpty()) {
        mDelegate->loginValidationFailedWithError(
            QStringLiteral("Enter your Kavrin username/email address. If you do not have an account, visit ")
            + SVLocalizedString(QStringLiteral("KavrinWebHost")) + QStringLiteral(" to subscribe."));
        return;
    }
    if (password.isEmpty()) {
        mDelegate->loginValidationFailedWithError(QStringLiteral("Password cannot be empty"));
        return;
    }
    if (userName.contains(QLatin1String("@@")) || userName == QLatin1String("@")) {
        mDelegate->loginValidationFailedWithError(QStringLiteral("Please enter a valid username"));
        return;
    }
    mUserName = userName;
    mPassword = password;
    validateUser();
}

// Also the restart point: it drops the pending lookup and details requests before it begins again.
// The delegate hears of the start before a malformed email address is refused, whereas the
// refusals in validateLogin come without a start.
void LoginValidator::validateUser()
{
    // The replies of an earlier validation still on their way are dropped.
    for (std::unique_ptr<ScriptURLConnection> *connection : {&mEmailConnectionObj, &mValidatorConnectionObj})
        if (*connection) {
            (*connection)->stopLoading();
            // release() empties the member, so a late callback from the old connection matches
            // nothing. deleteLater() puts off the deletion until control is back in the event
            // loop, as this may run inside a callback of that connection.
            connection->release()->deleteLater();
        }
    if (mDelegate)
        mDelegate->userValidationDidStart();
    // An answered validation leaves the counter at 4; without this reset, the first failure of the
    // next one would end it without a retry.
    mLoginRetryCount = 0;
    if (SVUtility::isEmailID(mUserName))
        mapEmailToUsername();
    else
        getSolvaneDetailsForUser();
}

// Line feeds go before carriage returns, so a reply ending in CR LF loses both: the first pass
// uncovers the CR for the second. Spaces stay, since they separate the account names.
QString LoginValidator::trimmedEmailReply(const QString &reply)
{
    QString text = reply;
    for (QChar c : {QLatin1Char('\n'), QLatin1Char('\r')}) {
        while (text.startsWith(c))
            text.remove(0, 1);
        while (text.endsWith(c))
            text.chop(1);
    }
    return text;
}

QStringList LoginValidator::accountsFromEmailReply(const QString &reply)
{
    const QString text = trimmedEmailReply(reply);
    if (text.isEmpty())
        return {};
    QStringList items = text.split(QLatin1Char(' '));
    // A space after the last name yields an empty final item: "bob amy " splits into "bob", "amy"
    // and "", and the last is dropped.
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

void LoginValidator::fetchEmailReply(const QString &email)
{
    // Both brands ask over HTTPS, so the address is not sent in the clear and
    // the list of accounts cannot be forged on the way.
    const bool kavrin = SVUtility::isKavrinApplication();
    // The values go in through a single arg() call on purpose. An escaped "@" is "%40", which a
    // further chained arg() would take for a place marker.
    const QString address =
        kavrin ? QStringLiteral("https://%1/cgi-bin/kavrine_get_email_svsync_user.cgi?email=%2")
                     .arg(SVLocalizedString(QStringLiteral("KavrinWebHost")), escaped(email))
               : QStringLiteral("https://%1/cgi-bin/get_email_user?email=%2")
                     .arg(SVLocalizedString(QStringLiteral("SolvaneAccountHost")), escaped(email));
    // Kept because the callback brings only the reply, and the delegate needs the address it
    // belongs to.
    mEmailAsked = email;
    mEmailConnectionObj.reset(startConnection(KVURLRequest::withString(address)));
}

void LoginValidator::mapEmailToUsername()
{
    if (!mDelegate)
        return;
    if (!SVUtility::isValidEmailID(mUserName)) {
        mDelegate->loginValidationFailedWithError(QStringLiteral("Please enter a valid email id"));
        return;
    }
    fetchEmailReply(mUserName);
}

// Handles failed lookups too: they arrive as an empty reply, yield no accounts and end in the
// general connection text.
void LoginValidator::emailReplyReceived(const QString &email, const QString &reply)
{
    if (!mDelegate)
        return;
    const QString text = trimmedEmailReply(reply);
    // These replies must be caught before the split at spaces, or "Not found" would be offered as
    // two accounts, "Not" and "found".
    if (text == QLatin1String("Not found") || text.toLower() == QLatin1String("an unknown error occured.")) {
        mDelegate->loginValidationFailedWithError(
            QStringLiteral("Unable to connect to Solvane, make sure that you have an Solvane account with the email "
                           "address you have entered. \nAlso, ensure that the same email address that you had used "
                           "while you had registered/created your account with Solvane is entered."));
        return;
    }
    const QStringList accounts = accountsFromEmailReply(reply);
    if (accounts.isEmpty()) {
        mDelegate->loginValidationFailedWithError(connectionText());
        return;
    }
    // This is not yet a login: the lookup did not send the password, and mUserName still holds the
    // email address. A single account is reported as a list as well.
    mDelegate->loginFoundAssociatedAccounts(accounts, email);
}

// The caller takes ownership and stores the result in the member for that request. Replies are
// matched against that member, so they have to arrive after this returns. The delegate is set
// before loading starts so that it is in place for them.
ScriptURLConnection *LoginValidator::startConnection(const KVURLRequest &request)
{
    auto *connection = new ScriptURLConnection(request);
    connection->setDelegate(this);
    connection->startLoading();
    return connection;
}

// Builds the request from the stored name and password, so a retry repeats the first request
// unchanged.
void LoginValidator::getSolvaneDetailsForUser()
{
    if (mValidatorConnectionObj)
        mValidatorConnectionObj.release()->deleteLater();
    // Every value is escaped, so no name can add a field to the query.
    const QString address =
        SVUtility::isKavrinApplication()
            ? QStringLiteral("https://%1/cgi-bin/get_kavrin_odx_details_xml_ip.cgi?username=%2&password=%3")
                  .arg(SVLocalizedString(QStringLiteral("KavrinWebHost")), escaped(mUserName), escaped(mPassword))
            : QStringLiteral("https://%1/cgi-bin/get_svwin_odx_details_xml_ip.cgi?username=%2&password=%3")
                  .arg(SVLocalizedString(QStringLiteral("SolvaneAccountHost")), escaped(mUserName),
                       escaped(mPassword));
    mValidatorConnectionObj.reset(startConnection(KVURLRequest::withString(address)));
}

// Reached after a failed request and after a reply without an account item. The counter goes to 1,
// 2 and 3 with a new request each time; at 4 the delegate gets the failure.
void LoginValidator::retryOrFail()
{
    ++mLoginRetryCount;
    if (mLoginRetryCount <= kMaxRetries)
        getSolvaneDetailsForUser();
    else if (mDelegate)
        mDelegate->loginValidationFailedWithError(connectionText());
}

// The order of the tests decides which message wins: old account first, then a reported failure,
// then the account status, and last the account kind.
void LoginValidator::parseValidationOutput(const QByteArray &data)
{
    SVXMLParserController parser(data);
    parser.parseXML();
    // No item means the reply could not be used, which is treated like a failed request and not as
    // a wrong password.
    if (parser.iTemArray().isEmpty()) {
        retryOrFail();
        return;
    }
    // A usable reply ends the retries, whatever it says: with the counter at 4, retryOrFail would
    // report a failure and not ask again.
    mLoginRetryCount = kMaxRetries + 1;
    if (!mDelegate)
        return;
    // A copy, because the name and password are added to it on success. Further items in the reply
    // are ignored.
    QVariantMap reply = parser.iTemArray().first();
    const QString type = reply.value(QStringLiteral("acctype")).toString();
    const QString status = reply.value(QStringLiteral("accstat")).toString();
    const QString brand = brandWord();

    // A KAVRIN account counts as old only with a mapped user of at least two characters; an empty
    // or one-character value lets it go on to the tests below.
    if ((type == QLatin1String("KAVRIN") && reply.value(QStringLiteral("mappeduser")).toString().length() > 1)
        || type == QLatin1String("SVWIN")) {
        // The delegate gets an identifier here, not a sentence to display like the other failures.
        mDelegate->loginValidationFailedWithError(QStringLiteral("oldAccountErrorMsg"));
        return;
    }
    if (reply.value(QStringLiteral("message")).toString() == QLatin1String("FAILURE")) {
        const QString desc = reply.value(QStringLiteral("desc")).toString();
        if (desc == QLatin1String("windows_user"))
            mDelegate->loginValidationFailedWithError(
                QStringLiteral("Login failed. Error: '%1' account has been created prior to 11-23-2011. In order to "
                               "have inter-operable account between Windows and Linux, sign up for a new Kavrin "
                               "account.")
                    .arg(mUserName));
        else if (desc == QLatin1String("passwords do not match"))
            mDelegate->loginValidationFailedWithError(QStringLiteral("Invalid username or password"));
        else
            mDelegate->loginValidationFailedWithError(connectionText());
        return;
    }
    // Status C, E or M ends the login with its own text. Another status, or none, goes on to the
    // test of the account kind.
    if (status == QLatin1String("C")) {
        mDelegate->loginValidationFailedWithError(
            QStringLiteral("Unable to connect to %1. Reason: account has been canceled").arg(brand));
        return;
    }
    if (status == QLatin1String("E")) {
        mDelegate->loginValidationFailedWithError(
            QStringLiteral("Unable to connect to %1.\nReason: Account has expired").arg(brand));
        return;
    }
    if (status == QLatin1String("M")) {
        mDelegate->loginValidationFailedWithError(
            QStringLiteral("Unable to connect to %1. Reason: Your account is under maintenance. Try later.").arg(brand));
        return;
    }
    if (type == QLatin1String("SVSYNC") || type == QLatin1String("SVWIN") || type == QLatin1String("KAVRIN")) {
        // The delegate receives the typed name and password together with the server's fields;
        // insert() replaces a field of the same name from the reply.
        reply.insert(QStringLiteral("Username"), mUserName);
        reply.insert(QStringLiteral("Password"), mPassword);
        mDelegate->loginValidationSuccessful(reply);
        return;
    }
    // An account kind this program cannot use: the login view would wait
    // forever without an answer, so the validation ends as a failure.
    mDelegate->loginValidationFailedWithError(connectionText());
}

// Sends the name and password of the last accepted validateLogin along with the chosen encryption.
// A new call abandons the one before it, whose late reply then matches no member.
void LoginValidator::configureAccountOnServer(const QString &server, const QString &kind, const QString &key)
{
    if (mConfigureConnectionObj)
        mConfigureConnectionObj.release()->deleteLater();
    // Tested before the request is built, so a refused name gets neither the password nor the key.
    if (!isHostName(server)) {
        if (mDelegate)
            mDelegate->accountConfigurationDidFailWithError(QString::fromLatin1(kConfigureFailed), mUserName);
        return;
    }
    // Only the exact word "Default" selects the default encryption; another kind is sent as
    // private together with the key. Both bodies fill their escaped values in one arg() call, as
    // the percent signs in them require.
    const QString body = kind == QLatin1String("Default")
                             ? QStringLiteral("uid=%1&pwd=%2&enctype=default").arg(escaped(mUserName), escaped(mPassword))
                             : QStringLiteral("uid=%1&pwd=%2&enctype=private&pvtkey=%3")
                                   .arg(escaped(mUserName), escaped(mPassword), escaped(key));
    KVURLRequest request = KVURLRequest::withString(QStringLiteral("https://%1/odx/configureAccount").arg(server));
    // A POST carries the password and key in the body, which keeps them out of the address.
    request.httpMethod = "POST";
    request.timeoutInterval = 300;
    request.setValue("Kavrin", "User-Agent");
    request.setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
    request.httpBody = body.toUtf8();
    mConfigureConnectionObj.reset(startConnection(request));
}

// The confirmation may stand anywhere in the reply but must match in upper case, so text around it
// does no harm.
void LoginValidator::parseConfigurationOutput(const QByteArray &data)
{
    if (!mDelegate)
        return;
    const QString text = QString::fromUtf8(data);
    if (text.contains(QLatin1String("YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY")))
        mDelegate->accountConfigurationSuccessful(mUserName);
    else
        // An empty reply, and any reply without the confirmation, leaves the
        // encryption unconfigured; the login view must not wait on it.
        mDelegate->accountConfigurationDidFailWithError(QString::fromLatin1(kConfigureFailed), mUserName);
}

// Replies from a connection that is no longer held are ignored. Each branch empties its member
// before handling the data, because the handler may lead to a new request being stored there.
void LoginValidator::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection && connection == mEmailConnectionObj.get()) {
        mEmailConnectionObj.release()->deleteLater();
        // An empty body counts as a failed fetch.
        emailReplyReceived(mEmailAsked, data.isEmpty() ? QString() : QString::fromUtf8(data));
    } else if (connection && connection == mValidatorConnectionObj.get()) {
        // A retry from parseValidationOutput stores its new connection in this same member;
        // emptying it afterwards would drop the retry. The old connection is still making this
        // call, hence deleteLater().
        mValidatorConnectionObj.release()->deleteLater();
        parseValidationOutput(data);
    } else if (connection && connection == mConfigureConnectionObj.get()) {
        mConfigureConnectionObj.release()->deleteLater();
        parseConfigurationOutput(data);
    }
}

void LoginValidator::connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection)
{
    // A server whose certificate cannot be verified is not the server the
    // password may go to: that is said at once, and traced, not retried and
    // never taken for a wrong password.
    if (connection && error.domain == KVWebError::transportDomain()
        && error.code == int(QNetworkReply::SslHandshakeFailedError)) {
        const QUrl url = connection->request().url;
        // port() is -1 when the address names none, so the port is shown only if it was given, as
        // in "data1.example.com:8443".
        const QString host = url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
        SVLogger::logInteractiveTrace(
            QStringLiteral("Login: the certificate of %1 could not be verified: %2").arg(host, error.description));
        // Must be read before the loop, which empties the matching member and would make this
        // comparison false.
        const bool configuring = connection == mConfigureConnectionObj.get();
        for (std::unique_ptr<ScriptURLConnection> *c : {&mEmailConnectionObj, &mValidatorConnectionObj, &mConfigureConnectionObj})
            if (c->get() == connection)
                c->release()->deleteLater();
        if (!mDelegate)
            return;
        if (configuring)
            mDelegate->accountConfigurationDidFailWithError(certificateText(host), mUserName);
        else
            mDelegate->loginValidationFailedWithError(certificateText(host));
        return;
    }
    if (connection && connection == mEmailConnectionObj.get()) {
        mEmailConnectionObj.release()->deleteLater();
        // A failed lookup is not retried; the empty reply leads straight to the connection text.
        emailReplyReceived(mEmailAsked, QString());
    } else if (connection && connection == mValidatorConnectionObj.get()) {
        mValidatorConnectionObj.release()->deleteLater();
        // Of the three requests, only this one is repeated after a failure.
        retryOrFail();
    } else if (connection && connection == mConfigureConnectionObj.get()) {
        mConfigureConnectionObj.release()->deleteLater();
        if (mDelegate)
            mDelegate->accountConfigurationDidFailWithError(QString::fromLatin1(kConfigureFailed), mUserName);
    }
}
