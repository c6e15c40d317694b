/*
 * Switches an account's snapshots on or off by calling one of two web scripts and reading the
 * reply. A switch call notes the wanted state and builds the address, loadRequestWithString starts
 * the connection, and one of the two connection callbacks ends it and tells the delegate. The
 * account must be set before a switch call, since host and credentials come from it.
 */
#include "rsync/RSyncSnapshotsController.h"

#include "foundation/KVUserDefaults.h"
#include "foundation/SVLocalizedString.h"
#include "rsync/RSyncWebScripts.h"

namespace {

// The space at the end is part of the key; without it a state stored earlier would not be found.
const QString kShowSnapshotsKey = QStringLiteral("ShowSnapshotsKey ");

} // namespace

RSyncSnapshotsController::RSyncSnapshotsController()
    : mSnapShotsStatus(KVUserDefaults::standardUserDefaults().boolForKey(kShowSnapshotsKey))
{
}

RSyncSnapshotsController::~RSyncSnapshotsController()
{
    delete mConnection;
}

void RSyncSnapshotsController::setUser(const User &user)
{
    RSyncWebScripts::copyAccount(user, mUserObject);
}

void RSyncSnapshotsController::enableSnapshots() { request("enable_snapshots", true); }
void RSyncSnapshotsController::disableSnapshots() { request("disable_snapshots", false); }

void RSyncSnapshotsController::request(const char *script, bool enable)
{
    mAsked = enable;
    const QString base = QStringLiteral("https://%1/cgi-bin/%2").arg(mUserObject.WebServerIP(), QLatin1String(script));
    // The three values go in with a single arg call, so a percent sequence inside an encoded name,
    // such as %20, is not taken for a place marker.
    loadRequestWithString(QStringLiteral("%1?USER=%2&PASSWORD=%3")
                              .arg(base, KVURLRequest::percentEncoded(mUserObject.UserName()),
                                   KVURLRequest::percentEncoded(mUserObject.Password())));
}

void RSyncSnapshotsController::loadRequestWithString(const QString &url)
{
    // One request is kept at a time: a newer one drops the one still pending.
    delete mConnection;
    mConnection = new ScriptURLConnection(KVURLRequest::withString(url));
    mConnection->setDelegate(this);
    mConnection->startLoading();
    if (mDelegateObj)
        mDelegateObj->RSyncSnapShotsOperationDidStart(this);
}

void RSyncSnapshotsController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // This runs inside the connection's own callback, so the object is deleted later; clearing the
    // pointer keeps the destructor or a new request from deleting it a second time.
    connection->deleteLater();
    mConnection = nullptr;
    const QString reply = QString::fromUtf8(data);
    // A refusal holds an "N"; a reply with nothing in it confirms nothing.
    if (reply.contains(QLatin1Char('N')) || reply.trimmed().isEmpty()) {
        QString message = QStringLiteral("Failed to enable/disable 'Snapshots'. Try again later.");
        // A short refusal such as "NO" gets the message about the account; a longer one, or an
        // empty reply, keeps the general text.
        if (reply.contains(QLatin1Char('N')) && reply.size() <= 5)
            message = QStringLiteral("Snapshots are not configured for this account. Please contact support at ")
                + SVLocalizedString(QStringLiteral("SupportEmailAddress")) + QLatin1Char('.');
        mSnapShotsStatus = false;
        if (mDelegateObj)
            mDelegateObj->RSyncSnapShotsOperationDidFailWithError(message, this);
        return;
    }
    // The reply does not say which switch it answers: the state is the one
    // this request asked for.
    mSnapShotsStatus = mAsked;
    KVUserDefaults::standardUserDefaults().setBool(mSnapShotsStatus, kShowSnapshotsKey);
    if (!mDelegateObj)
        return;
    if (mSnapShotsStatus)
        mDelegateObj->RSyncSnapshotsEnabledSuccessfully(this);
    else
        mDelegateObj->RSyncSnapshotsDisabledSuccessfully(this);
}

void RSyncSnapshotsController::connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection)
{
    connection->deleteLater();
    mConnection = nullptr;
    if (mDelegateObj)
        mDelegateObj->RSyncSnapShotsOperationDidFailWithError(error.description, this);
}
