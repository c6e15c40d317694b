/*
 * Declares a client for two groups of web calls, one on an account's server and one on a sync
 * service. ScriptController implements the delegate interfaces of both the connection and the XML
 * parser, so that it can receive their data and errors itself, and it has a
 * ScriptControllerDelegate for passing outcomes on. Calls that return void leave their outcome to
 * such callbacks, while a few sync-service calls return the reply as a map.
 */
#pragma once

#include "app/shell/SolvaneEventsXMLParser.h"
#include "foundation/ScriptURLConnection.h"

#include <QPointer>
#include <memory>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// Declared ahead because the delegate's methods take a pointer to the controller before the class
// itself is defined.
class ScriptController;

// Receives the outcome of a call. Each method is given the controller concerned, so one delegate
// can serve several controllers and tell them apart.
class ScriptControllerDelegate
{
public:
    virtual ~ScriptControllerDelegate() = default;
    // The parsed reply: a map, a list, or the text of an unreadable reply.
    virtual void didScriptControllerFinishedSuccessfully(ScriptController *controller, const QVariant &withObject) = 0;
    // The error comes first and the controller second here and in connectionError, the reverse of
    // the success callback.
    virtual void parsingFailedWithError(const QString &error, ScriptController *forObject) = 0;
    virtual void connectionError(const QString &error, ScriptController *forObject) = 0;
};

// The account web calls: XML calls on the account's server and JSON calls
// on the sync service. Every form value is percent-encoded.
class ScriptController : public ScriptURLConnectionDelegate, public SolvaneEventsXMLParserDelegate
{
public:
    ScriptController();
    ~ScriptController() override;

    // Stores a plain pointer without taking ownership: the delegate must outlive the controller or
    // be reset to null before it is deleted.
    void setDelegate(ScriptControllerDelegate *delegate) { mDelegate = delegate; }
    ScriptControllerDelegate *delegate() const { return mDelegate; }
    void setPrivateKey(const QString &key) { mPrivateKey = key; }
    QString privateKey() const { return mPrivateKey; }
    // Null until a connection has been assigned, so callers must check it.
    ScriptURLConnection *theConnection() const { return mConnection; }
    // Points at a member of the controller: it is valid only as long as the controller lives and
    // must not be deleted by the caller.
    SolvaneEventsXMLParser *xmlParser() { return &mXmlParser; }

    // Calls on the account's server.
    void DisplayQuota(const QString &server, const QString &user, const QString &password);
    void getAccountQuota(const QString &server, const QString &user, const QString &password);
    void validateAccount(const QString &server, const QString &user, const QString &password);
    void validateEncryptionKey(const QString &server, const QString &user, const QString &password,
                               const QString &key);
    void configureAccountASPrivate(const QString &server, const QString &user, const QString &password,
                                   const QString &key);
    void configureAccountASDefault(const QString &server, const QString &user, const QString &password);
    void download(const QString &server, const QString &user, const QString &password, const QString &path);
    void rename(const QString &server, const QString &user, const QString &password, const QString &oldPath,
                const QString &newPath);
    void getServerAddress(const QString &user, const QString &password);
    void setServerAddress(const QString &user, const QString &password);
    void upload(const QString &server, const QString &user, const QString &password, const QString &filePath);
    void connectionSetupForUpload(const QString &server, const QString &user, const QString &password,
                                  const QString &filePath, const QString &privateKey);
    // The body of an upload and its boundary.
    static QByteArray uploadBody(const QList<QPair<QString, QString>> &fields, const QString &fileName,
                                 const QByteArray &fileData, QByteArray *boundary);

    // Calls on the sync service.
    void getAccountDetails(const QString &user, const QString &password);
    void getAllURLs(const QString &user, const QString &password, const QString &accessToken);
    void changePassword(const QString &user, const QString &password);
    void forgotPassword(const QString &email);
    void linkComputer(const QString &user, const QString &password, const QString &systemName,
                      const QString &systemID);
    void unlinkComputer(const QString &user, const QString &password, const QString &systemName,
                        const QString &systemID);
    void linkFBAccount(const QString &signedRequest, const QString &user, const QString &password);
    void loginFBClient(const QString &signedRequest);
    // Synchronous: the reply's entries, empty when it cannot be read.
    QVariantMap getPublicLink(const QString &user, const QString &password, const QString &path,
                              const QString &fileType);
    // This call and getComputerStatus hand back their map as the return value, as getPublicLink
    // does, so the caller needs no delegate for it.
    QVariantMap shareFile(const QString &user, const QString &password, const QString &path);
    QVariantMap getComputerStatus(const QString &user, const QString &password, const QString &systemID);

    void setupConnectionForURL(const QString &url, const QString &withHTTPBody, const QString &withOutPutFormat);

    // Connection and parser events.
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;
    void parsedData(const QVariantMap &data) override;
    void parseError(const QString &description, const QByteArray &forData) override;

private:
    void odxCall(const QString &server, const QString &path, const QString &body, const QString &trace);
    void syncCall(const QString &path, const QString &body, const QString &trace);
    // The counterpart of syncCall that returns the reply's map to its caller.
    QVariantMap syncCallNow(const QString &path, const QString &body, const QString &trace);
    void releaseConnection();

    ScriptControllerDelegate *mDelegate = nullptr;
    QString mPrivateKey;
    ScriptURLConnection *mConnection = nullptr;
    SolvaneEventsXMLParser mXmlParser;
    // Owned, so it goes with the controller. Being the last member it is destroyed first, while
    // the parser and the key still exist. A unique_ptr member also makes the controller impossible
    // to copy.
    std::unique_ptr<ScriptURLConnection> mUploadConnection;
};
