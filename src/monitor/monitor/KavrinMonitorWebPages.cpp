// The account's web pages (through a one-time token), the online help and
// the check for a newer version.
#include "monitor/monitor/KavrinMonitorController.h"

#include "foundation/KVHelpBook.h"
#include "foundation/KVSecretStore.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "monitor/monitor/KavrinMonitorQuestionWindow.h"
#include "platform/KVProcesses.h"
#include "platform/KVURLRequest.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

#ifndef KW_VERSION
// Used when the build defines no version; bundleVersion() falls back to it if the application has
// set none.
#define KW_VERSION "1.0"
#endif

namespace {

QString setting(const char *key)
{
    return SVLocalizedString(QString::fromLatin1(key));
}

QString https(const QString &host, const QString &path)
{
    // The path must bring its own leading slash, as nothing is put between host and path.
    return QStringLiteral("https://%1%2").arg(host, path);
}

QString brandWebHost()
{
    return setting(KavrinMonitorController::isKavrinApplication() ? "KavrinWebHost" : "SolvaneWebHost");
}

void openPage(const QString &address)
{
    KVWorkspaceExtensions::openURL(QUrl(address));
}

// The version this build answers to the version service.
QString bundleVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(KW_VERSION) : version;
}

} // namespace

// Doubtful cases count as disconnected: no known application path, or a user name that cannot be
// one path component. The name is tested before it is put into the marker's path.
bool KavrinMonitorController::isDisconnnectedUser(const QString &user) const
{
    // Without the main application running nobody is connected; while it
    // runs, its disconnect marker tells.
    const QString mainApplication = pathForApplicationFile(7);
    if (mainApplication.isEmpty() || !KVProcesses::isRunning(mainApplication, getuid()))
        return true;
    if (!KVSupportFileManager::isSinglePathComponent(user))
        return true;
    const QString marker = KVSupportFileManager::standardizedPath(
        setting("RootUserFolder").replace(QStringLiteral("%@"), user) + QStringLiteral("/disconFile"));
    return QFileInfo::exists(marker);
}

bool KavrinMonitorController::shouldShowWebFiles() const
{
    const auto details = getActiveUserDetails();
    if (!details)
        return false;
    // A remembered login is enough by itself, whether or not the main application runs. A missing
    // value reads as 0 and leaves the decision to isDisconnnectedUser().
    if (details->value(QStringLiteral("RememberDetails")).toInt() != 0)
        return true;
    return !isDisconnnectedUser(details->value(QStringLiteral("KavrinUsername")).toString());
}

void KavrinMonitorController::launchWeb()
{
    requestTokenPage(WebPage::Home);
}

void KavrinMonitorController::changePassword()
{
    requestTokenPage(WebPage::PasswordChange);
}

void KavrinMonitorController::referKavrinCall()
{
    requestTokenPage(WebPage::Referral);
}

void KavrinMonitorController::upgradeAccount(const QString &userName)
{
    // The credentials are always those of the last login; the status
    // window's user name is that account's.
    (void)userName;
    requestTokenPage(WebPage::Upgrade);
}

// Starts the request and returns; the page opens later, when ConnectionDidReceivedData() gets the
// token. Accounts that may not ask for one go straight to a public page, which for referral and
// upgrade is on the Kavrin host under both brandings.
void KavrinMonitorController::requestTokenPage(WebPage page)
{
    const bool kavrin = isKavrinApplication();
    const bool referralOrUpgrade = page == WebPage::Referral || page == WebPage::Upgrade;
    const auto details = getActiveUserDetails();
    // No login to ask a token with, or a disconnected account whose login
    // is not remembered: the public pages.
    if (!details || !shouldShowWebFiles()) {
        openPage(referralOrUpgrade ? https(setting("KavrinWebHost"), QStringLiteral("/index.html"))
                                   : https(brandWebHost(), QStringLiteral("/")));
        return;
    }
    QString user = details->value(QStringLiteral("KavrinUsername")).toString();
    QString password = KVStringExtensions::decryptedString(KVSecretStore::field(*details, QStringLiteral("Password")));
    if (!kavrin && referralOrUpgrade) {
        // The second branding asks these pages by its own user name and
        // without a password.
        user = details->value(QStringLiteral("Username")).toString();
        password.clear();
    }
    QString type;
    // The service's name for each page; the password page has a different one per branding.
    switch (page) {
    case WebPage::Home: type = QStringLiteral("home"); break;
    case WebPage::PasswordChange: type = kavrin ? QStringLiteral("pwd_chng") : QStringLiteral("pwd_change"); break;
    case WebPage::Referral: type = QStringLiteral("referral"); break;
    case WebPage::Upgrade: type = QStringLiteral("upgrade"); break;
    }
    // Without escaping, a "&" or "=" in a value would split the form body. The escapes contain
    // percent signs themselves, so the body is filled by a single arg() call: with chained calls,
    // a "%26" from the user name could be taken for a placeholder.
    const auto escaped = [](const QString &value) {
        return KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
    };
    // The password travels only in the body of an HTTPS request.
    const QString body = QStringLiteral("uid=%1&pwd=%2&op_type=%3").arg(escaped(user), escaped(password), type);
    SVLogger::logMonitorTrace(QStringLiteral("Asking a web token for the page \"%1\"").arg(type));
    // A second request replaces the first, whose late reply no longer matches the member and is
    // ignored.
    getAccessTokenConnection.reset(
        setupConnectionForURL(https(setting("AccountWebHost"), QStringLiteral("/qmanager/desktop/getToken")), body, QString()));
}

// The caller owns the returned connection, which is already loading. The delegate is set before
// the start so that an early answer still finds it.
ScriptURLConnection *KavrinMonitorController::setupConnectionForURL(const QString &url, const QString &body,
                                                                   const QString &outputFormat)
{
    KVURLRequest request = KVURLRequest::withString(url);
    request.httpMethod = "POST";
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.httpBody = body.toUtf8();
    request.timeoutInterval = 20;
    auto *connection = new ScriptURLConnection(request);
    connection->setOutPutFormat(outputFormat);
    connection->setDelegate(this);
    connection->startLoading();
    return connection;
}

void KavrinMonitorController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // Both requests report here and are told apart by pointer.
    if (connection && connection == mVersionCheckConnection.get()) {
        // The connection is still running the call that led here, so it must not be deleted on the
        // spot: release() empties the member at once and deleteLater() destroys the object from
        // the event loop. The empty member also lets updateSoftware() start another check.
        mVersionCheckConnection.release()->deleteLater();
        versionCheckAnswered(data);
        return;
    }
    if (!connection || connection != getAccessTokenConnection.get())
        return; // the reply of an older request
    getAccessTokenConnection.release()->deleteLater();
    // A good reply is "SUCCESS:" followed by the token. From "SUCCESS:abc\n" the token is "abc"; a
    // reply without a colon gives an empty second part and counts as refused.
    const QStringList parts = QString::fromUtf8(data).split(QLatin1Char(':'));
    QString token = parts.value(1);
    token.remove(QLatin1Char('\n'));
    token.remove(QLatin1Char('\r'));
    if (parts.value(0) != QLatin1String("SUCCESS") || token.isEmpty()) {
        SVLogger::logMonitorTrace(QStringLiteral("The web token was refused"));
        return;
    }
    // The token goes into the address escaped, so no reply can change it.
    openPage(https(setting("AccountWebHost"),
                   QStringLiteral("/qmanager/desktop/Auto?token=%1").arg(KVURLRequest::percentEncoded(token))));
}

void KavrinMonitorController::connectionFailedWithError(const KVWebError &, ScriptURLConnection *connection)
{
    // A failure is only logged, with no message to the user. Releasing the member matters here as
    // well: a failed version check would otherwise block later ones.
    if (connection && connection == getAccessTokenConnection.get()) {
        getAccessTokenConnection.release()->deleteLater();
        SVLogger::logMonitorTrace(QStringLiteral("The web token request failed"));
    } else if (connection && connection == mVersionCheckConnection.get()) {
        mVersionCheckConnection.release()->deleteLater();
        SVLogger::logMonitorTrace(QStringLiteral("The version check failed"));
    }
}

void KavrinMonitorController::onlineHelp()
{
    openPage(https(brandWebHost(), isKavrinApplication() ? QStringLiteral("/wanderly/help/mac/default.htm")
                                                         : QStringLiteral("/help/Mac/default.htm")));
}

void KavrinMonitorController::launchHelpForApp()
{
    // Opens the installed help book, where onlineHelp() goes to the web; a failure does not fall
    // back to the web page.
    if (!KVHelpBook::openPage(KVHelpBook::Page::Index))
        SVLogger::logMonitorTrace(QStringLiteral("Unable to register the help book"));
}

void KavrinMonitorController::updateSoftware()
{
    // One check at a time; the answer comes back on the event loop.
    if (mVersionCheckConnection)
        return;
    // Fixed names that need no escaping in the query, unlike the version, which can come from the
    // application's settings.
    const QString application = isKavrinApplication() ? QStringLiteral("KavrinWanderlyMac") : QStringLiteral("SolvaneWanderlyMac");
    KVURLRequest request = KVURLRequest::withString(
        https(setting("VersionCheckHost"), QStringLiteral("/cgi-bin/check_version_upgrades_svwin_new.cgi?appln=%1&version=%2")
                                               .arg(application, KVURLRequest::percentEncoded(bundleVersion()))));
    request.httpMethod = "GET";
    request.timeoutInterval = 20;
    mVersionCheckConnection = std::make_unique<ScriptURLConnection>(request);
    mVersionCheckConnection->setDelegate(this);
    mVersionCheckConnection->startLoading();
}

void KavrinMonitorController::versionCheckAnswered(const QByteArray &reply)
{
    const QString text = QString::fromUtf8(reply);
    const bool kavrin = isKavrinApplication();
    // Only the first character counts, and only in upper case: "Y" offers the upgrade, "N" reports
    // that the program is current, and any other reply, an empty one included, shows nothing.
    if (text.startsWith(QLatin1Char('Y'))) {
        // Created and connected once. Connecting again on each answer would run the slots several
        // times per click.
        if (!mSUAlertMessageWindow) {
            mSUAlertMessageWindow = new KavrinMonitorQuestionWindow(QStringLiteral("mSUAlertMessageWindow"));
            connect(mSUAlertMessageWindow, &KavrinMonitorQuestionWindow::yesClicked, this, &KavrinMonitorController::onSUYesButton);
            connect(mSUAlertMessageWindow, &KavrinMonitorQuestionWindow::noClicked, this, &KavrinMonitorController::onSUNoButton);
        }
        mSUAlertMessageWindow->ask(applicationName(), kavrin ? QStringLiteral("Kavrin_Wanderly") : QStringLiteral("Solvane_Wanderly"),
                                   SVLocalizedString(kavrin ? QStringLiteral("Do you want to upgrade to the latest version of Kavrin Wanderly?")
                                                            : QStringLiteral("Do you want to upgrade to the latest version of Solvane Wanderly?")));
    } else if (text.startsWith(QLatin1Char('N'))) {
        displayWindowWithAlertMsg(SVLocalizedString(
            kavrin ? QStringLiteral("The latest version of Kavrin Wanderly is already installed on your computer.")
                   : QStringLiteral("The latest version of Solvane Wanderly is already installed on your computer.")));
    }
}

void KavrinMonitorController::onSUYesButton()
{
    // The question window does not close itself. The download is handed to the desktop by address;
    // nothing is installed from here.
    if (mSUAlertMessageWindow)
        mSUAlertMessageWindow->hide();
    openPage(isKavrinApplication() ? https(setting("KavrinWebHost"), QStringLiteral("/downloads/wanderly/KavrinWanderly.dmg"))
                                   : https(setting("SolvaneWebHost"), QStringLiteral("/svwin/downloads/wanderly/SolvaneWanderly.dmg")));
}

void KavrinMonitorController::onSUNoButton()
{
    // The refusal is not remembered, so the next check asks again.
    if (mSUAlertMessageWindow)
        mSUAlertMessageWindow->hide();
}
