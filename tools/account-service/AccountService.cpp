#include "AccountService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <functional>

// Hands every accepted socket to a callback; the HTTPS listener wraps it in
// a TLS socket there.
class ServiceListener : public QTcpServer
{
public:
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming(descriptor); }
};

// One client connection: reads one request, hands it to the service and
// writes the one reply (or drops the connection).
class ServiceConnection : public QObject
{
public:
    ServiceConnection(AccountService *service, QTcpSocket *socket, const QString &scheme)
        : QObject(service), mService(service), mSocket(socket), mScheme(scheme)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &ServiceConnection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
            if (mSocket->state() != QAbstractSocket::ConnectedState)
                deleteLater();
        });
    }

    void reply(const HttpReply &reply)
    {
        mSocket->write(reply.serialized());
        mSocket->disconnectFromHost();
    }

    // The head and the first half of the body, then the connection closes.
    void replyPartly(const HttpReply &reply)
    {
        const QByteArray all = reply.serialized();
        mSocket->write(all.left(all.size() - qMax<qsizetype>(1, reply.body.size() / 2)));
        mSocket->disconnectFromHost();
    }

    void drop() { mSocket->abort(); deleteLater(); }

private:
    void onReadyRead()
    {
        if (mDone)
            return;
        const HttpRequestParser::State state = mParser.feed(mSocket->readAll());
        if (state == HttpRequestParser::NeedMore)
            return;
        mDone = true;
        if (state == HttpRequestParser::Bad) {
            reply(HttpReply::text(mParser.error() + '\n', 400));
            return;
        }
        HttpRequest request = mParser.request();
        request.scheme = mScheme;
        mService->dispatch(request, this);
    }

    AccountService *mService;
    QTcpSocket *mSocket;
    QString mScheme;
    HttpRequestParser mParser;
    bool mDone = false;
};

AccountService::AccountService(const Options &options)
    : mOptions(options), mScripts(&mFixtures)
{
}

bool AccountService::start(QString *error)
{
    if (!mFixtures.load(mOptions.fixtures, error))
        return false;
    QFile cert(mOptions.certificate), key(mOptions.key);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *error = "cannot read the certificate or its key";
        return false;
    }
    mCertificate = QSslCertificate(cert.readAll(), QSsl::Pem);
    const QByteArray keyPem = key.readAll();
    mKey = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (mKey.isNull())
        mKey = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (mCertificate.isNull() || mKey.isNull()) {
        *error = "the certificate or its key cannot be read";
        return false;
    }
    if (!mOptions.requestLog.isEmpty()) {
        mLog.setFileName(mOptions.requestLog);
        if (!mLog.open(QIODevice::WriteOnly | QIODevice::Append)) {
            *error = "cannot open the request log " + mOptions.requestLog;
            return false;
        }
    }

    auto *https = new ServiceListener;
    https->setParent(this);
    https->onIncoming = [this](qintptr descriptor) {
        auto *socket = new QSslSocket;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(mCertificate);
        conf.setPrivateKey(mKey);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->setSslConfiguration(conf);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new ServiceConnection(this, socket, "https");
        socket->startServerEncryption();
    };
    auto *http = new ServiceListener;
    http->setParent(this);
    http->onIncoming = [this](qintptr descriptor) {
        auto *socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new ServiceConnection(this, socket, "http");
    };
    mHttps = https;
    mHttp = http;
    if (!mHttps->listen(QHostAddress::LocalHost, mOptions.httpsPort)
        || !mHttp->listen(QHostAddress::LocalHost, mOptions.httpPort)) {
        *error = "cannot listen on 127.0.0.1";
        return false;
    }
    mScripts.setHosts(QStringLiteral("127.0.0.1:%1").arg(httpsPort()),
                      QStringLiteral("127.0.0.1:%1").arg(httpPort()));
    if (!mOptions.portFile.isEmpty()) {
        QSaveFile f(mOptions.portFile);
        if (!f.open(QIODevice::WriteOnly)) {
            *error = "cannot write the port file";
            return false;
        }
        f.write(QJsonDocument(QJsonObject{{"https", httpsPort()}, {"http", httpPort()}}).toJson());
        if (!f.commit()) {
            *error = "cannot write the port file";
            return false;
        }
    }
    return true;
}

quint16 AccountService::httpsPort() const { return mHttps ? mHttps->serverPort() : 0; }
quint16 AccountService::httpPort() const { return mHttp ? mHttp->serverPort() : 0; }

void AccountService::reloadFaults()
{
    if (mOptions.faults.isEmpty())
        return;
    QFile f(mOptions.faults);
    const QByteArray text = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    if (text == mFaultsText)
        return;
    mFaultsText = text;
    mFaults.clear();
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    const QJsonArray rules = doc.isArray() ? doc.array() : doc.object().value("faults").toArray();
    for (const QJsonValue &v : rules) {
        const QJsonObject o = v.toObject();
        FaultRule rule;
        rule.path = o.value("path").toString();
        rule.user = o.value("user").toString();
        rule.kind = o.value("kind").toString();
        rule.status = o.value("status").toInt(500);
        rule.seconds = o.value("seconds").toDouble(0);
        rule.times = o.value("times").toInt(-1);
        mFaults.append(rule);
    }
}

FaultRule AccountService::faultFor(const HttpRequest &request)
{
    reloadFaults();
    QString user;
    for (const char *key : {"user", "username", "uid", "USER"})
        if (request.hasField(key)) {
            user = request.field(key);
            break;
        }
    for (FaultRule &rule : mFaults) {
        const bool pathMatches = rule.path.isEmpty() || rule.path == "*" || rule.path.toUtf8() == request.path;
        if (!pathMatches || (!rule.user.isEmpty() && rule.user != user))
            continue;
        if (rule.times >= 0 && rule.used >= rule.times)
            continue;
        ++rule.used;
        return rule;
    }
    return {};
}

void AccountService::logRequest(int seq, const HttpRequest &request, const QString &fault)
{
    if (!mLog.isOpen())
        return;
    QJsonObject headers;
    for (const auto &h : request.headers)
        headers.insert(QString::fromLatin1(h.first), QString::fromLatin1(h.second));
    QJsonObject entry{{"seq", seq},
                      {"scheme", request.scheme},
                      {"method", QString::fromLatin1(request.method)},
                      {"target", QString::fromLatin1(request.target)},
                      {"path", QString::fromLatin1(request.path)},
                      {"headers", headers},
                      {"fault", fault}};
    // The body as received: text when it is UTF-8, otherwise base64.
    const QString text = QString::fromUtf8(request.body);
    if (text.toUtf8() == request.body)
        entry.insert("body", text);
    else
        entry.insert("bodyBase64", QString::fromLatin1(request.body.toBase64()));
    mLog.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    mLog.flush();
}

void AccountService::dispatch(const HttpRequest &request, ServiceConnection *connection)
{
    const int seq = ++mSeq;
    const FaultRule fault = faultFor(request);
    logRequest(seq, request, fault.kind);
    QPointer<ServiceConnection> target(connection);
    auto answer = [this, target, request, fault] {
        if (!target)
            return;
        if (fault.kind == "empty")
            target->reply(HttpReply::text(QString()));
        else if (fault.kind == "close")
            target->drop();
        else if (fault.kind == "drop")
            target->replyPartly(mScripts.handle(request));
        else if (fault.kind == "status") {
            HttpReply reply =
                HttpReply::text(QStringLiteral("<html><body>Error %1</body></html>\n").arg(fault.status), fault.status);
            if (fault.status == 401)
                reply.extraHeaders.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"account service\"")));
            target->reply(reply);
        }
        else
            target->reply(mScripts.handle(request));
    };
    if (fault.seconds > 0)
        QTimer::singleShot(int(fault.seconds * 1000), this, answer);
    else
        answer();
}
