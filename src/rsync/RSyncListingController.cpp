/*
 * Fetches one remote folder with a single POST request and keeps the parsed reply for the delegate
 * to read. startListing builds the form from the account and the root path, and one of the two
 * connection callbacks ends the request. At most one connection is held, so a second start
 * replaces a request still under way.
 */
#include "rsync/RSyncListingController.h"

#include "foundation/SVUtility.h"
#include "platform/KVTiming.h"
#include "rsync/RSyncWebScripts.h"

RSyncListingController::RSyncListingController() = default;

RSyncListingController::~RSyncListingController()
{
    delete mConnection;
}

void RSyncListingController::setUser(const User &user)
{
    RSyncWebScripts::copyAccount(user, mUserObject);
}

void RSyncListingController::startListing()
{
    const QString root = KVURLRequest::percentEncoded(RSyncWebScripts::replacedSigns(mRootPath, true));
    const QString host = RSyncWebScripts::listingHost(mUserObject.WebServerIP());
    KVURLRequest request =
        KVURLRequest::withString(QStringLiteral("https://%1/cgi-bin/list_files_mac_new_long.cgi").arg(host));
    request.httpMethod = "POST";
    request.timeoutInterval = KVTiming::seconds("RSyncListingTimeout", 300);
    request.setValue("Kavrin", "User-Agent");
    request.setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
    // Each value is put into its own piece before the pieces are joined, so no arg call scans a
    // value that is already escaped. An empty root gives "path=/".
    request.httpBody = (QStringLiteral("user=%1&").arg(KVURLRequest::percentEncoded(mUserObject.UserName()))
                        + QStringLiteral("passwd=%1&").arg(KVURLRequest::percentEncoded(mUserObject.Password()))
                        + QStringLiteral("path=%1").arg(QLatin1Char('/') + root))
                           .toUtf8();
    delete mConnection;
    mConnection = new ScriptURLConnection(request);
    mConnection->setDelegate(this);
    mConnection->startLoading();
    if (mDelegateObj)
        mDelegateObj->fileListingDidStart(this);
}

void RSyncListingController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    connection->deleteLater();
    mConnection = nullptr;
    // The list is replaced before the delegate is told, since the delegate reads it from the
    // callback.
    mFileList = SVUtility::parseOutput(QString::fromUtf8(data));
    if (mDelegateObj)
        mDelegateObj->fileListingDidFinishSuccessfully(this);
}

// A failure leaves the list of the last successful listing in place.
void RSyncListingController::connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection)
{
    connection->deleteLater();
    mConnection = nullptr;
    if (mDelegateObj)
        mDelegateObj->fileListingDidFailWithError(error.description, this);
}
