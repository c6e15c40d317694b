/*
 * Builds the form requests for two services and turns their replies into delegate callbacks.
 * odxCall asks for XML from a server the caller names, syncCall asks for JSON from the sync host;
 * both go through setupConnectionForURL, which keeps a single request in mConnection. A reply
 * arrives in ConnectionDidReceivedData, which parses JSON on the spot and gives XML to mXmlParser,
 * whose outcome returns through parsedData or parseError. syncCallNow stands outside this path: it
 * blocks and returns the reply to its caller. Uploads have a connection of their own.
 */
#include "app/shell/ScriptController.h"

#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SynchronousWrapper.h"
#include "platform/KVURLRequest.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace {

// For values placed in a form body: a raw '&' or '=' in a password would otherwise be read as the
// start of another field or value.
QString e(const QString &value)
{
    return KVURLRequest::percentEncoded(value);
}

QString syncHost()
{
    return SVLocalizedString(QStringLiteral("SyncWebHost"));
}

// The constant token the sync service expects of two calls.
QString fixedAccessToken()
{
    return SVLocalizedString(QStringLiteral("SyncAccessToken"));
}

// Reaches the delegate through the success callback, as a text in place of a map or list, so the
// delegate has to look at the type of the result.
const QString kUnexpected = QStringLiteral("Script retrurned unexpected result");
const QString kConnectionError =
    QStringLiteral("Failed to login. Ensure that you do not have an intermittent internet connection.");

} // namespace

ScriptController::ScriptController()
{
    // The parser reports back to parsedData and parseError of this object.
    mXmlParser.setDelegate(this);
}

ScriptController::~ScriptController()
{
    // The connection holds this object as its delegate; a reply that came in after destruction
    // would call into freed memory.
    releaseConnection();
}

// Drops the current request without any callback. It may run inside a callback of that same
// connection, which is why the object is deleted later, from the event loop, and not at once.
// Calling it with no request does nothing.
void ScriptController::releaseConnection()
{
    if (!mConnection)
        return;
    // Detached before stopping, so that nothing the stop sets off can reach this object.
    mConnection->setDelegate(nullptr);
    mConnection->stopLoading();
    mConnection->deleteLater();
    mConnection = nullptr;
}

void ScriptController::setupConnectionForURL(const QString &url, const QString &withHTTPBody,
                                             const QString &withOutPutFormat)
{
    // One request at a time: a call started while another is running cancels it, and the delegate
    // hears nothing of the cancelled one. Two calls in a row therefore yield only the second
    // reply; wait for the first callback when both are needed.
    releaseConnection();
    mConnection = ScriptURLConnection::startFormPost(url, withHTTPBody, this, withOutPutFormat);
}

void ScriptController::odxCall(const QString &server, const QString &path, const QString &body,
                               const QString &trace)
{
    if (!trace.isEmpty())
        SVLogger::logInteractiveTrace(trace);
    setupConnectionForURL(QStringLiteral("https://") + server + path, body, QStringLiteral("XMLFORMAT"));
}

void ScriptController::syncCall(const QString &path, const QString &body, const QString &trace)
{
    SVLogger::logInteractiveTrace(trace);
    setupConnectionForURL(QStringLiteral("https://") + syncHost() + path, body, QStringLiteral("JSONFORMAT"));
}

// Blocks the calling thread until the request ends and leaves mConnection alone, so an
// asynchronous call under way goes on. The error is not passed on: a reply that is not a JSON
// object, an array included, comes back as an empty map.
QVariantMap ScriptController::syncCallNow(const QString &path, const QString &body, const QString &trace)
{
    SVLogger::logInteractiveTrace(trace);
    KVURLRequest request = KVURLRequest::withString(QStringLiteral("https://") + syncHost() + path);
    request.httpMethod = "POST";
    request.setValue("application/x-www-form-urlencoded", "content-type");
    request.httpBody = body.toUtf8();
    SynchronousWrapper wrapper;
    KVWebError error;
    const QByteArray reply = wrapper.sendSynchronousRequest(request, &error);
    return QJsonDocument::fromJson(reply).object().toVariantMap();
}

static QString userPassword(const QString &user, const QString &password)
{
    // Both values go in by one arg() call, which replaces the markers in a single pass. With
    // chained calls, the "%2" in an encoded "%2F" of the user name would be taken for the
    // password's marker.
    return QStringLiteral("uid=%1&pwd=%2").arg(e(user), e(password));
}

void ScriptController::DisplayQuota(const QString &server, const QString &user, const QString &password)
{
    odxCall(server, QStringLiteral("/odx/getUsedQuota"), userPassword(user, password),
            QStringLiteral("getUsedQuota called for user : %1").arg(user));
}

void ScriptController::getAccountQuota(const QString &server, const QString &user, const QString &password)
{
    odxCall(server, QStringLiteral("/odx/getAccountQuota"), userPassword(user, password),
            QStringLiteral("getAccountQuota called for user : %1").arg(user));
}

void ScriptController::validateAccount(const QString &server, const QString &user, const QString &password)
{
    odxCall(server, QStringLiteral("/odx/validateAccount"), userPassword(user, password),
            QStringLiteral("validateAccount called for user : %1").arg(user));
}

// Sends the key it is given; mPrivateKey is neither read nor changed here.
void ScriptController::validateEncryptionKey(const QString &server, const QString &user, const QString &password,
                                             const QString &key)
{
    odxCall(server, QStringLiteral("/odx/validatePvtKey"),
            userPassword(user, password) + QStringLiteral("&pvtkey=") + e(key),
            QStringLiteral("validatePvtKey called for user : %1").arg(user));
}

// Shares its path with configureAccountASDefault; the enctype field tells the two apart, and only
// the private kind carries a key.
void ScriptController::configureAccountASPrivate(const QString &server, const QString &user,
                                                 const QString &password, const QString &key)
{
    odxCall(server, QStringLiteral("/odx/configureAccount"),
            userPassword(user, password) + QStringLiteral("&enctype=private&pvtkey=") + e(key),
            QStringLiteral("configureAccount as private called for user : %1").arg(user));
}

void ScriptController::configureAccountASDefault(const QString &server, const QString &user,
                                                 const QString &password)
{
    odxCall(server, QStringLiteral("/odx/configureAccount"),
            userPassword(user, password) + QStringLiteral("&enctype=default"),
            QStringLiteral("configureAccount called for user : %1").arg(user));
}

void ScriptController::download(const QString &server, const QString &user, const QString &password,
                                const QString &path)
{
    // The key is taken from mPrivateKey, which must be set before the call. arg() applies to the
    // second literal alone, so the percent signs in the already encoded login part are not scanned
    // for markers.
    odxCall(server, QStringLiteral("/odx/downloadFile"),
            userPassword(user, password) + QStringLiteral("&pvtkey=%1&p=%2").arg(e(mPrivateKey), e(path)),
            QString());
}

void ScriptController::rename(const QString &server, const QString &user, const QString &password,
                              const QString &oldPath, const QString &newPath)
{
    odxCall(server, QStringLiteral("/odx/renameFileFolder"),
            userPassword(user, password)
                + QStringLiteral("&pvtKey=%1&oldpath=%2&newpath=%3").arg(e(mPrivateKey), e(oldPath), e(newPath)),
            QString());
}

void ScriptController::getServerAddress(const QString &user, const QString &password)
{
    // Asks a fixed host, since the account's own server is what this call is meant to find out.
    odxCall(SVLocalizedString(QStringLiteral("SyncODXHost")), QStringLiteral("/odx/getServerAddress"),
            userPassword(user, password), QStringLiteral("getServerAddress called for user : %1").arg(user));
}

void ScriptController::setServerAddress(const QString &user, const QString &password)
{
    // The quota and validation calls that could follow have no server to go
    // to until the reply names one; they are left to the caller.
    getServerAddress(user, password);
}

void ScriptController::upload(const QString &server, const QString &user, const QString &password,
                              const QString &filePath)
{
    connectionSetupForUpload(server, user, password, filePath, mPrivateKey);
}

// Lays out a multipart body: an opening delimiter, one part for each field, the file as the last
// part and the closing delimiter with two more dashes. The boundary is handed back because the
// request's Content-Type header must name the same one.
QByteArray ScriptController::uploadBody(const QList<QPair<QString, QString>> &fields, const QString &fileName,
                                        const QByteArray &fileData, QByteArray *boundary)
{
    // The usual boundary, made longer when the file holds it.
    QByteArray b = "AaB03x";
    // Tested again after each extension, because the longer text might occur in the file as well.
    while (fileData.contains(b) || fileName.toUtf8().contains(b))
        b += QByteArray::number(QRandomGenerator::global()->generate(), 16);
    // Backslashes are doubled before quotes are escaped: a"b becomes a\"b. In the reverse order
    // the new backslash would be doubled too, and the quote would end the name early. Line breaks
    // become spaces because they would end the header line.
    QString quotedName = fileName;
    quotedName.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));

    QByteArray body = "--" + b + "\r\n";
    // Each field closes with the delimiter of the part that follows, so the file part needs none
    // of its own, even when there are no fields. The empty line separates a part's header from its
    // value.
    for (const auto &f : fields) {
        body += "Content-Disposition: form-data; name=\"" + f.first.toUtf8() + "\"\r\n\r\n";
        body += f.second.toUtf8();
        body += "\r\n--" + b + "\r\n";
    }
    body += "Content-Disposition: form-data; name=\"uploadFile\"; filename=\"" + quotedName.toUtf8() + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += fileData;
    body += "\r\n--" + b + "--\r\n";
    if (boundary)
        *boundary = b;
    return body;
}

void ScriptController::connectionSetupForUpload(const QString &server, const QString &user,
                                                const QString &password, const QString &filePath,
                                                const QString &privateKey)
{
    // Values go in unencoded, since multipart parts are delimited by the boundary and not by '&'
    // and '='.
    QList<QPair<QString, QString>> fields{{QStringLiteral("uid"), user}, {QStringLiteral("pwd"), password}};
    if (!privateKey.isEmpty()) {
        // For "/home/u/a.txt" the folder is "/home/u". A bare "a.txt" gives ".", which is sent as
        // an empty folder. Key and folder are sent together or not at all.
        QString folder = QFileInfo(filePath).path();
        if (folder == QLatin1String("."))
            folder.clear();
        fields.append({QStringLiteral("pvtkey"), privateKey});
        fields.append({QStringLiteral("p"), folder});
    }
    QFile file(filePath);
    QByteArray data;
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
    QByteArray boundary;
    const QByteArray body = uploadBody(fields, QFileInfo(filePath).fileName(), data, &boundary);

    KVURLRequest request = KVURLRequest::withString(QStringLiteral("https://%1/odx/uploadFile").arg(server));
    request.httpMethod = "POST";
    request.timeoutInterval = 900;
    request.setValue("multipart/form-data; boundary=" + boundary, "Content-Type");
    request.httpBody = body;
    // Separate from mConnection, so later calls do not cancel a running upload; a new upload does
    // replace the previous one.
    mUploadConnection = std::make_unique<ScriptURLConnection>(request);
    mUploadConnection->startLoading();
}

void ScriptController::getAccountDetails(const QString &user, const QString &password)
{
    syncCall(QStringLiteral("/login/appLogin"), QStringLiteral("username=%1&password=%2").arg(e(user), e(password)),
             QStringLiteral("login/appLogin called for user : %1").arg(user));
}

// The same path as getAccountDetails, with the caller's access token as an additional field.
void ScriptController::getAllURLs(const QString &user, const QString &password, const QString &accessToken)
{
    syncCall(QStringLiteral("/login/appLogin"),
             QStringLiteral("username=%1&password=%2&access_token=%3").arg(e(user), e(password), e(accessToken)),
             QStringLiteral("login/appLogin called for user : %1").arg(user));
}

void ScriptController::changePassword(const QString &user, const QString &password)
{
    syncCall(QStringLiteral("/login"),
             QStringLiteral("username=%1&password=%2&access_token=%3").arg(e(user), e(password), e(fixedAccessToken())),
             QStringLiteral("changePassword called for user : %1").arg(user));
}

void ScriptController::forgotPassword(const QString &email)
{
    syncCall(QStringLiteral("/forgotpwd"), QStringLiteral("email=%1").arg(e(email)),
             QStringLiteral("forgotpwd called for user : %1").arg(email));
}

// The id sent here is the value to use again for unlinkComputer and getComputerStatus.
void ScriptController::linkComputer(const QString &user, const QString &password, const QString &systemName,
                                    const QString &systemID)
{
    syncCall(QStringLiteral("/devices/link"),
             QStringLiteral("username=%1&password=%2&name=%3&type=1&id=%4")
                 .arg(e(user), e(password), e(systemName), e(systemID)),
             QStringLiteral("devices/link called for user : %1").arg(user));
}

void ScriptController::unlinkComputer(const QString &user, const QString &password, const QString &systemName,
                                      const QString &systemID)
{
    syncCall(QStringLiteral("/devices/unlink"),
             QStringLiteral("username=%1&password=%2&name=%3&type=1&id=%4")
                 .arg(e(user), e(password), e(systemName), e(systemID)),
             QStringLiteral("devices/unlink called for user : %1").arg(user));
}

void ScriptController::linkFBAccount(const QString &signedRequest, const QString &user, const QString &password)
{
    syncCall(QStringLiteral("/facebook/linkFBAccount"),
             QStringLiteral("signed_request=%1&username=%2&password=%3").arg(e(signedRequest), e(user), e(password)),
             QStringLiteral("facebook/linkFBAccount called for user : %1").arg(user));
}

// No user name is known at this point, so the trace carries none.
void ScriptController::loginFBClient(const QString &signedRequest)
{
    syncCall(QStringLiteral("/facebook/login"), QStringLiteral("signed_request=%1").arg(e(signedRequest)),
             QStringLiteral("facebook/login called"));
}

// Returns the reply directly and does not involve the delegate; like shareFile and
// getComputerStatus it holds up its thread meanwhile.
QVariantMap ScriptController::getPublicLink(const QString &user, const QString &password, const QString &path,
                                            const QString &fileType)
{
    return syncCallNow(QStringLiteral("/share/getPublicLink"),
                       QStringLiteral("username=%1&password=%2&path=%3&type=%4")
                           .arg(e(user), e(password), e(path), e(fileType)),
                       QStringLiteral("getPublicLink called for user : %1").arg(user));
}

QVariantMap ScriptController::shareFile(const QString &user, const QString &password, const QString &path)
{
    (void)path; // the service finds the share by the login alone
    return syncCallNow(QStringLiteral("/login/appLogin"),
                       QStringLiteral("username=%1&password=%2&access_token=%3")
                           .arg(e(user), e(password), e(fixedAccessToken())),
                       QStringLiteral("shareFile called for user : %1").arg(user));
}

QVariantMap ScriptController::getComputerStatus(const QString &user, const QString &password,
                                                const QString &systemID)
{
    return syncCallNow(QStringLiteral("/devices/getStatus"),
                       QStringLiteral("username=%1&password=%2&id=%3").arg(e(user), e(password), e(systemID)),
                       QStringLiteral("devices/getStatus called for user : %1").arg(user));
}

void ScriptController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // A null connection counts as XML.
    const bool json = connection && connection->isOutPutInJSONFormat();
    // Released before the delegate is told, so that the delegate can start its next call from
    // within the callback. Releasing afterwards would cancel that new request.
    if (connection == mConnection)
        releaseConnection();
    if (!json) {
        mXmlParser.parseXMLFile(data);
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (document.isNull()) {
        // A lone string or number is a readable reply of no use: no callback.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + data + "]");
        // The array brackets make a lone value parseable: 42 becomes [42], one element, and ends
        // here quietly. An empty reply becomes [], no element, and is reported as unexpected, as
        // is text that still does not parse.
        if (wrapped.isArray() && wrapped.array().size() == 1)
            return;
        if (mDelegate)
            mDelegate->didScriptControllerFinishedSuccessfully(this, kUnexpected);
        return;
    }
    if (!mDelegate)
        return;
    if (document.isObject())
        mDelegate->didScriptControllerFinishedSuccessfully(this, document.object().toVariantMap());
    else if (document.isArray())
        mDelegate->didScriptControllerFinishedSuccessfully(this, document.array().toVariantList());
}

// The cause of the failure is dropped; the delegate gets the same fixed text whichever call
// failed.
void ScriptController::connectionFailedWithError(const KVWebError &, ScriptURLConnection *connection)
{
    if (connection == mConnection)
        releaseConnection();
    if (mDelegate)
        mDelegate->connectionError(kConnectionError, this);
}

// The XML counterpart of the JSON branch: the parsed map goes out through the same success
// callback.
void ScriptController::parsedData(const QVariantMap &data)
{
    if (mDelegate)
        mDelegate->didScriptControllerFinishedSuccessfully(this, data);
}

void ScriptController::parseError(const QString &description, const QByteArray &forData)
{
    if (mDelegate)
        mDelegate->parsingFailedWithError(description, this);
    // The reply itself may carry account data: only its size is traced.
    SVLogger::logInteractiveTrace(QStringLiteral("Parsing failed. For Data : %1 bytes , Reason : %2")
                                      .arg(forData.size())
                                      .arg(description));
}
