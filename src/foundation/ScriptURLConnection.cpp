/*
 * Runs one web request through a KVWebTransfer, gathers the reply in memory and hands it whole to
 * a delegate, or hands over the error instead. startLoading() builds the transfer, applies the
 * proxy settings and connects its signals; the overloads of connection() then take the response,
 * the pieces and a failure, and connectionDidFinishLoading() passes on the gathered bytes.
 * setConnection() is the one place where a transfer is taken up or dropped, so restarting,
 * stopping and destruction share the same teardown.
 */
#include "foundation/ScriptURLConnection.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVWebTransfer.h"

ScriptURLConnection::ScriptURLConnection() = default;

ScriptURLConnection::ScriptURLConnection(const KVURLRequest &request)
    : mRequest(request)
{
}

ScriptURLConnection::~ScriptURLConnection()
{
    // The owner may delete this connection inside its callback, while the
    // transfer is still delivering it: the transfer goes later.
    setConnection(nullptr);
}

QString ScriptURLConnection::configuredAuthorityFile()
{
    const QString key = QStringLiteral("WebAuthorityFile");
    const QString value = SVLocalizedString(key);
    // A lookup that gives back the key itself counts as not configured, and the result is a null
    // string.
    return value == key ? QString() : value;
}

void ScriptURLConnection::applyProxySettings(KVWebTransfer *transfer)
{
    // The proxy the preferences set: given by hand (with its credentials),
    // or the system's with the credentials given; otherwise the system's.
    const QString key = QStringLiteral("ProxySetting");
    const QString path = SVLocalizedString(key);
    if (path == key || path.isEmpty())
        return;
    const ProxyController proxy(KVSupportFileManager::standardizedPath(path));
    const std::optional<QVariantMap> settings = proxy.ProxySetting();
    if (!settings)
        return;
    const int mode = settings->value(QStringLiteral("ProxyEnable")).toInt();
    const ProxyData &data = proxy.proxyData();
    // Mode 1 with an empty address sets no proxy, yet its credentials still apply below; mode 2
    // sets credentials only.
    if (mode == 1 && !data.ipaddress().isEmpty())
        transfer->setProxy(data.ipaddress(), data.port().toInt());
    if ((mode == 1 || mode == 2) && !data.userName().isEmpty())
        transfer->setProxyCredentials(data.userName(), data.password());
}

void ScriptURLConnection::setConnection(KVWebTransfer *connection)
{
    // Setting the current transfer again must not cancel and delete it.
    if (mConnection == connection)
        return;
    if (mConnection) {
        mConnection->cancel();
        // Disconnecting before the deferred deletion keeps later signals from reaching this
        // object.
        mConnection->disconnect(this);
        mConnection->deleteLater();
    }
    mConnection = connection;
}

ScriptURLConnection *ScriptURLConnection::startFormPost(const QString &url, const QString &body,
                                                       ScriptURLConnectionDelegate *delegate,
                                                       const QString &outputFormat)
{
    KVURLRequest request = KVURLRequest::withString(url);
    request.httpMethod = "POST";
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.httpBody = body.toUtf8();
    request.timeoutInterval = 20;
    auto *connection = new ScriptURLConnection(request);
    connection->setOutPutFormat(outputFormat);
    // The delegate must be in place before loading starts, or an early outcome would go
    // unreported.
    connection->setDelegate(delegate);
    connection->startLoading();
    return connection;
}

void ScriptURLConnection::startLoading()
{
    auto *transfer = new KVWebTransfer(mRequest, configuredAuthorityFile());
    applyProxySettings(transfer);
    // Taking up the new transfer cancels one left from an earlier start.
    setConnection(transfer);
    connect(transfer, &KVWebTransfer::responseReceived, this,
            [this, transfer](const KVURLResponse &response) { connection(transfer, response); });
    connect(transfer, &KVWebTransfer::dataReceived, this,
            [this, transfer](const QByteArray &piece) { connection(transfer, piece); });
    connect(transfer, &KVWebTransfer::finished, this, [this, transfer] { connectionDidFinishLoading(transfer); });
    connect(transfer, &KVWebTransfer::failed, this,
            [this, transfer](const KVWebError &error) { connection(transfer, error); });
    // Started last, so that no signal is emitted before its handler is connected.
    transfer->start();
}

void ScriptURLConnection::stopLoading()
{
    setConnection(nullptr);
}

void ScriptURLConnection::appendData(const QByteArray &data)
{
    if (mData.isNull())
        mData = QByteArray("");
    mData += data;
}

void ScriptURLConnection::connection(KVWebTransfer *, const KVURLResponse &)
{
    // An empty but non-null buffer records that a response came, so a reply without a body reaches
    // the delegate as empty data, not null.
    if (mData.isNull())
        mData = QByteArray("");
}

void ScriptURLConnection::connection(KVWebTransfer *, const QByteArray &piece)
{
    appendData(piece);
}

void ScriptURLConnection::connectionDidFinishLoading(KVWebTransfer *)
{
    // The delegate may delete this object: nothing of it is touched after.
    if (ScriptURLConnectionDelegate *d = mDelegate)
        d->ConnectionDidReceivedData(mData, this);
}

void ScriptURLConnection::connection(KVWebTransfer *, const KVWebError &error)
{
    if (ScriptURLConnectionDelegate *d = mDelegate)
        d->connectionFailedWithError(error, this);
}
