/*
 * Runs an authenticating HTTP proxy on loopback inside the test's own event loop.
 * incomingConnection wraps each descriptor in a socket and hands it to serve, which gathers bytes
 * until a request head is complete, checks the credentials and then connects to the target, after
 * which relay copies bytes both ways. A 407 leaves the connection open, so a client may try again
 * on the same socket. The counters and the list of credentials change in these handlers, so a test
 * sees them move only after events have run.
 */
#include "KWTestProxy.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>
#include <memory>

namespace kwtest {

TestProxy::TestProxy(const QByteArray &user, const QByteArray &password)
    : mUser(user), mPassword(password)
{
}

bool TestProxy::start() { return listen(QHostAddress::LocalHost, 0); }

void TestProxy::incomingConnection(qintptr descriptor)
{
    auto *client = new QTcpSocket(this);
    if (!client->setSocketDescriptor(descriptor)) {
        delete client;
        return;
    }
    serve(client);
}

static void relay(QTcpSocket *from, QTcpSocket *to)
{
    QObject::connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
    // disconnectFromHost first sends what is still waiting to be written, so the last bytes copied
    // are not lost.
    QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
}

void TestProxy::serve(QTcpSocket *client)
{
    // A head may come in several reads; the handler's copies share this one buffer.
    auto buffer = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QTcpSocket::readyRead, this, [this, client, buffer] {
        // This handler stays connected after relay has added its own, and would otherwise swallow
        // the tunnel's bytes.
        if (client->property("tunnel").toBool())
            return;
        *buffer += client->readAll();
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer->left(end);
        QByteArray rest = buffer->mid(end + 4);
        buffer->clear();
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        QByteArray credentials;
        for (const QByteArray &line : lines) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("proxy-authorization:")) {
                const QByteArray value = l.mid(l.indexOf(':') + 1).trimmed();
                if (value.startsWith("Basic "))
                    credentials = QByteArray::fromBase64(value.mid(6));
            }
        }
        if (!credentials.isEmpty())
            mSeen.append(credentials);
        // Without the header, credentials is empty and never equals the expected text, which holds
        // at least the colon.
        const bool right = credentials == mUser + ':' + mPassword;
        if (!right || mRefuseFirst > 0) {
            // Only right credentials use up a refusal: with mRefuseFirst at 2, one wrong try and
            // three right ones give three 407 answers, then a pass.
            if (right)
                --mRefuseFirst;
            ++mChallenges;
            client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n"
                          "Content-Length: 0\r\n\r\n");
            return;
        }
        if (first.size() != 3)
            return client->disconnectFromHost();
        QString host;
        quint16 port = 0;
        QByteArray forward;
        const bool tunnel = first[0] == "CONNECT";
        if (tunnel) {
            const QList<QByteArray> hp = first[1].split(':');
            host = QString::fromLatin1(hp.value(0));
            port = hp.value(1).toUShort();
        } else {
            const QUrl url(QString::fromLatin1(first[1]));
            host = url.host();
            port = quint16(url.port(80));
            forward = first[0] + ' ' + url.path(QUrl::FullyEncoded).toLatin1()
                + (url.hasQuery() ? '?' + url.query(QUrl::FullyEncoded).toLatin1() : QByteArray())
                + " HTTP/1.1\r\n";
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray l = lines[i].trimmed();
                if (!l.toLower().startsWith("proxy-") && !l.toLower().startsWith("connection:"))
                    forward += l + "\r\n";
            }
            forward += "Connection: close\r\n\r\n" + rest;
        }
        if (host != "127.0.0.1" && host != "localhost") {
            client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return client->disconnectFromHost();
        }
        ++mPassed;
        client->setProperty("tunnel", true);
        // As a child of client, upstream is deleted along with it.
        auto *upstream = new QTcpSocket(client);
        relay(upstream, client);
        relay(client, upstream);
        connect(upstream, &QTcpSocket::connected, client, [client, upstream, tunnel, forward] {
            if (tunnel)
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            else
                upstream->write(forward);
        });
        // A connection that is refused never emits disconnected, so relay alone would leave the
        // client waiting.
        connect(upstream, &QAbstractSocket::errorOccurred, client, [client, upstream] {
            if (upstream->state() != QAbstractSocket::ConnectedState)
                client->disconnectFromHost();
        });
        upstream->connectToHost(QHostAddress::LocalHost, port);
        if (tunnel && !rest.isEmpty())
            connect(upstream, &QTcpSocket::connected, upstream, [upstream, rest] { upstream->write(rest); });
    });
}

} // namespace kwtest
