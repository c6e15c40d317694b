/*
 * Answers HTTP and HTTPS requests on the loopback address, one request per connection. A listener
 * passes each socket descriptor to its callback, which builds a connection object; that object
 * feeds bytes to the parser and hands the finished request to dispatch. There the request gets a
 * number, is matched against the fault rules and logged, and then the scripts or the fault supply
 * the reply, at once or from a timer. No thread is started here, so the counter, rules and log are
 * shared without locks.
 */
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
        // Makes the socket die with this object, which itself is a child of the service. The
        // disconnected signal ends both once the last reply bytes are out.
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
        // Cuts at least one byte, so even a reply with an empty body arrives incomplete: a body of
        // 10 bytes loses 5, and an empty one costs the head its last byte. Content-Length still
        // names the full size, which lets the client notice.
        mSocket->write(all.left(all.size() - qMax<qsizetype>(1, reply.body.size() / 2)));
        mSocket->disconnectFromHost();
    }

    void drop() { mSocket->abort(); deleteLater(); }

private:
    void onReadyRead()
    {
        // Bytes that follow the first request are ignored, so a connection is dispatched once even
        // while a delayed answer is pending.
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

// The scripts get a pointer to the fixtures before these are loaded; start fills the same object
// later. mFixtures is declared first and so is built first.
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
    // The key type is not known beforehand, and QSslKey is null when the PEM does not match the
    // algorithm asked for, so EC is tried first and RSA second.
    if (mKey.isNull())
        mKey = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (mCertificate.isNull() || mKey.isNull()) {
        *error = "the certificate or its key cannot be read";
        return false;
    }
    if (!mOptions.requestLog.isEmpty()) {
        // The log is the owner's alone, whatever mode an older one had.
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        mLog.setFileName(mOptions.requestLog);
        // The mode passed to open applies only when the file is created, so setPermissions follows
        // for a log that already exists.
        if (!mLog.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly) || !mLog.setPermissions(ownerOnly)) {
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
        // Started after the connection object exists, so that its handlers are in place for
        // handshake errors and the first decrypted bytes.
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
    // Must come after listen: with a configured port of 0 the system picks the number, and only
    // now do httpsPort and httpPort return it.
    mScripts.setHosts(QStringLiteral("127.0.0.1:%1").arg(httpsPort()),
                      QStringLiteral("127.0.0.1:%1").arg(httpPort()));
    if (!mOptions.portFile.isEmpty()) {
        // QSaveFile writes to a temporary file and renames it on commit, so a process waiting for
        // the port file finds either no new file or a complete one, and by then both listeners are
        // open.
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
    // Equal text keeps the current rules and their used counts; changed text replaces the list and
    // starts each count again at 0. An unreadable file counts as empty text and so removes the
    // rules.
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
        // A used-up rule is passed over and a later matching rule may apply. With times 2, used
        // goes 0, 1, 2 and the third request skips the rule; times 0 never applies, a negative
        // value has no limit.
        if (rule.times >= 0 && rule.used >= rule.times)
            continue;
        ++rule.used;
        return rule;
    }
    return {};
}

namespace {

const QList<QByteArray> kCredentialHeaders = {"authorization", "proxy-authorization", "cookie"};

// The multipart body with the content of its credential parts replaced.
QByteArray maskedMultipart(const QByteArray &body, const QByteArray &boundary)
{
    static const QList<QByteArray> kCredentials = {"pwd", "password", "passwd", "pass", "pswd", "pvtkey"};
    const QByteArray delimiter = "--" + boundary;
    QList<QByteArray> parts;
    qsizetype from = 0;
    // Splits at each delimiter without keeping it, so the final join restores the untouched bytes.
    // A body of one field gives an empty piece, the field with its head, and the closing dashes;
    // the outer two have no blank line and stay as they are.
    for (qsizetype at = body.indexOf(delimiter); at >= 0; at = body.indexOf(delimiter, from)) {
        parts.append(body.mid(from, at - from));
        from = at + delimiter.size();
    }
    parts.append(body.mid(from));
    for (QByteArray &part : parts) {
        const qsizetype headEnd = part.indexOf("\r\n\r\n");
        if (headEnd < 0)
            continue;
        const QByteArray head = part.left(headEnd).toLower();
        for (const QByteArray &name : kCredentials) {
            if (head.contains("name=\"" + name + "\"")) {
                // The line break before a delimiter belongs to the framing, not to the value, so
                // it is kept and the masked body still reads as multipart.
                const bool crlf = part.endsWith("\r\n");
                part = part.left(headEnd + 4) + "***" + (crlf ? "\r\n" : "");
                break;
            }
        }
    }
    return parts.join(delimiter);
}

// The request as the log keeps it: credential values of the query, the
// form body, a multipart body and the headers masked.
QByteArray maskedTarget(const QByteArray &target)
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q + 1) + maskedFormFields(target.mid(q + 1));
}

QByteArray maskedBody(const HttpRequest &request)
{
    const QByteArray type = request.header("Content-Type");
    const QByteArray lower = type.toLower();
    if (lower.startsWith("application/x-www-form-urlencoded"))
        return maskedFormFields(request.body);
    if (lower.startsWith("multipart/")) {
        const qsizetype b = lower.indexOf("boundary=");
        if (b >= 0) {
            // Taken from the original spelling, because boundaries are case-sensitive; 9 is the
            // length of "boundary=".
            QByteArray boundary = type.mid(b + 9);
            if (const qsizetype semi = boundary.indexOf(';'); semi >= 0)
                boundary.truncate(semi);
            boundary = boundary.trimmed();
            if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2)
                boundary = boundary.mid(1, boundary.size() - 2);
            if (!boundary.isEmpty())
                return maskedMultipart(request.body, boundary);
        }
    }
    return request.body;
}

} // namespace

void AccountService::logRequest(int seq, const HttpRequest &request, const QString &fault)
{
    if (!mLog.isOpen())
        return;
    QJsonObject headers;
    for (const auto &h : request.headers) {
        const bool secret = kCredentialHeaders.contains(h.first.toLower());
        headers.insert(QString::fromLatin1(h.first), secret ? QStringLiteral("***") : QString::fromLatin1(h.second));
    }
    QJsonObject entry{{"seq", seq},
                      {"scheme", request.scheme},
                      {"method", QString::fromLatin1(request.method)},
                      {"target", QString::fromLatin1(maskedTarget(request.target))},
                      {"path", QString::fromLatin1(request.path)},
                      {"headers", headers},
                      {"fault", fault}};
    // The body as received (credentials masked): text when it is UTF-8,
    // otherwise base64.
    const QByteArray body = maskedBody(request);
    // Invalid UTF-8 turns into replacement characters on decoding, so the round trip back to bytes
    // differs and the exact bytes go out as base64.
    const QString text = QString::fromUtf8(body);
    if (text.toUtf8() == body)
        entry.insert("body", text);
    else
        entry.insert("bodyBase64", QString::fromLatin1(body.toBase64()));
    mLog.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    mLog.flush();
}

void AccountService::dispatch(const HttpRequest &request, ServiceConnection *connection)
{
    const int seq = ++mSeq;
    const FaultRule fault = faultFor(request);
    logRequest(seq, request, fault.kind);
    // A delayed answer may run after the client has gone and the connection was deleted; the
    // pointer is then null and the request is never given to the scripts.
    QPointer<ServiceConnection> target(connection);
    // The scripts run when the answer is due, not on arrival. A drop fault does run them, so any
    // effect of the call stands although the reply is cut; empty, close and status bypass them.
    // Delay has no branch of its own and reaches the last one.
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
    // Seconds become milliseconds, so 0.25 waits 250 ms. The service is the timer's context, so a
    // pending answer is dropped if the service goes away first.
    if (fault.seconds > 0)
        QTimer::singleShot(int(fault.seconds * 1000), this, answer);
    else
        answer();
}
