#pragma once

#include "platform/KVWebTransfer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class ScriptURLConnection;

// Receiver of one ScriptURLConnection's result; a delegate that serves
// several connections tells them apart by the connection argument.
class ScriptURLConnectionDelegate
{
public:
    virtual ~ScriptURLConnectionDelegate() = default;

    // The request finished: the whole reply (a null array when nothing at
    // all arrived, an empty one for an empty body). The delegate may delete
    // the connection here.
    virtual void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
    {
        (void)data;
        (void)connection;
    }
    // The request failed; no reply callback follows.
    virtual void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection)
    {
        (void)error;
        (void)connection;
    }
};

// One asynchronous web request on the event loop of the thread that starts
// it: collects the whole reply and hands it to the delegate in one piece,
// together with the caller's tag of the reply's format. Certificates, the
// status rule and the time-outs are those of KVWebTransfer; the extra
// authority file is the configuration value "WebAuthorityFile".
class ScriptURLConnection : public QObject
{
public:
    ScriptURLConnection();
    explicit ScriptURLConnection(const KVURLRequest &request);
    ~ScriptURLConnection() override;

    void setDelegate(ScriptURLConnectionDelegate *delegate) { mDelegate = delegate; }
    ScriptURLConnectionDelegate *delegate() const { return mDelegate; }

    // Events of the running connection.
    void connectionDidFinishLoading(KVWebTransfer *connection);
    void connection(KVWebTransfer *connection, const KVWebError &didFailWithError);
    void connection(KVWebTransfer *connection, const QByteArray &didReceiveData);
    void connection(KVWebTransfer *connection, const KVURLResponse &didReceiveResponse);

    // "JSONFORMAT" or "XMLFORMAT" (or nothing): a word for the delegate.
    bool isOutPutInJSONFormat() const { return mOutputFormat == QLatin1String("JSONFORMAT"); }
    QString outPutFormat() const { return mOutputFormat; }
    void setOutPutFormat(const QString &format) { mOutputFormat = format; }

    // No delegate callback follows a stop.
    void stopLoading();
    void startLoading();

    // A started POST of a form to url (the body url-encoded, a 20-second
    // timeout) that reports to delegate.
    static ScriptURLConnection *startFormPost(const QString &url, const QString &body,
                                              ScriptURLConnectionDelegate *delegate,
                                              const QString &outputFormat = QString());

    void appendData(const QByteArray &data);
    QByteArray data() const { return mData; }

    void setRequest(const KVURLRequest &request) { mRequest = request; }
    const KVURLRequest &request() const { return mRequest; }
    void setConnection(KVWebTransfer *connection);
    KVWebTransfer *connection() const { return mConnection; }

    // The extra authority file of every web request: the configuration
    // value "WebAuthorityFile", empty when none is set.
    static QString configuredAuthorityFile();
    // The proxy of the product's proxy settings file, when it names one.
    static void applyProxySettings(KVWebTransfer *transfer);

private:
    KVURLRequest mRequest;
    QPointer<KVWebTransfer> mConnection;
    QByteArray mData;
    QString mOutputFormat;
    ScriptURLConnectionDelegate *mDelegate = nullptr;
};
