/*
 * Sends one HTTP or HTTPS request and reports it through signals: the response head once, the body
 * in pieces as they arrive, then either finished or failed. start() checks the address, sets up
 * TLS and the proxy and sends; the reply's signals then drive onReadyRead() and onReplyFinished(),
 * which sorts the outcome into an error domain and hands it to complete(). mDone is the shared
 * stop flag: once it is set, by cancel() or by the final signal, nothing more is emitted.
 */
#include "platform/KVWebTransfer.h"

#include "platform/KVSystemProxy.h"

#include <QAuthenticator>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

// Answers to a proxy's challenge for one request: three, as the first
// answer and two more after refusals.
constexpr int kProxyAnswers = 3;

// Loaded on first use and kept for the life of the process, so a later change to the system's
// certificates is not seen until a restart.
const QList<QSslCertificate> &systemAuthorities()
{
    static const QList<QSslCertificate> certificates = QSslConfiguration::systemCaCertificates();
    return certificates;
}

KVWebError transportError(int code, const QString &description)
{
    return {KVWebError::transportDomain(), code, description, {}};
}

} // namespace

KVWebTransfer::KVWebTransfer(const KVURLRequest &request, const QString &authorityFile, QObject *parent)
    : QObject(parent), mRequest(request), mAuthorityFile(authorityFile)
{
}

KVWebTransfer::~KVWebTransfer()
{
    // abort() makes the reply emit finished at once, so the reply is disconnected first to keep
    // onReplyFinished() from running on a half-destroyed object. The reply itself goes with
    // mManager, a child of this object.
    mDone = true;
    if (mReply) {
        mReply->disconnect(this);
        mReply->abort();
    }
}

// Read when a challenge arrives, not in start(). If either one is empty, the first challenge is
// refused.
void KVWebTransfer::setProxyCredentials(const QString &user, const QString &password)
{
    mProxyUser = user;
    mProxyPassword = password;
}

// Takes effect only when called before start(), which reads both values once.
void KVWebTransfer::setProxy(const QString &host, int port)
{
    mProxyHost = host;
    mProxyPort = port;
}

void KVWebTransfer::start()
{
    // A transfer runs once; later calls do nothing, even after a failure or cancel().
    if (mStarted)
        return;
    mStarted = true;
    const QUrl url = mRequest.url;
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http") || url.host().isEmpty()) {
        complete(transportError(QNetworkReply::ProtocolUnknownError,
                                QStringLiteral("The address \"%1\" is not a web address.").arg(url.toString())));
        return;
    }

    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = systemAuthorities();
    if (!mAuthorityFile.isEmpty()) {
        // The extra authorities are added to the system's, not used in their place. A file that
        // yields no certificate ends the transfer before anything is sent.
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(mAuthorityFile, QSsl::Pem);
        if (extra.isEmpty()) {
            complete(transportError(QNetworkReply::SslHandshakeFailedError,
                                    QStringLiteral("The authority file %1 cannot be read.").arg(mAuthorityFile)));
            return;
        }
        authorities += extra;
    }
    ssl.setCaCertificates(authorities);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);

    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    // Qt wants milliseconds: a timeout of 2.5 seconds becomes 2500.
    request.setTransferTimeout(int(mRequest.effectiveTimeout() * 1000));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    for (const auto &h : mRequest.headers)
        request.setRawHeader(h.first, h.second);

    mManager = new QNetworkAccessManager(this);
    KVSystemProxy::Proxy proxy;
    // A proxy set by hand wins only with a host and a port from 1 to 65535, which also keeps the
    // quint16 cast below from wrapping. Otherwise the system's proxy for the address's scheme is
    // used.
    if (!mProxyHost.isEmpty() && mProxyPort > 0 && mProxyPort < 65536) {
        proxy = {mProxyHost, mProxyPort, true};
    } else {
        const KVSystemProxy::Settings system = KVSystemProxy::query();
        proxy = url.scheme() == "https" ? system.https : system.http;
    }
    // NoProxy is set explicitly because a manager left alone would fall back to the
    // application-wide proxy.
    mManager->setProxy(proxy.enabled ? QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, quint16(proxy.port))
                                     : QNetworkProxy(QNetworkProxy::NoProxy));
    connect(mManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            [this](const QNetworkProxy &, QAuthenticator *authenticator) {
                ++mProxyChallenges;
                // With credentials set, challenges 1 to 3 are answered and the fourth is refused,
                // which reports a previousFailureCount of 3; without them the first is refused
                // with a count of 0.
                if (mProxyUser.isEmpty() || mProxyPassword.isEmpty() || mProxyChallenges > kProxyAnswers) {
                    mProxyRefused = true;
                    return; // left unanswered: the request fails
                }
                authenticator->setUser(mProxyUser);
                authenticator->setPassword(mProxyPassword);
            });
    connect(mManager, &QNetworkAccessManager::authenticationRequired, this,
            [this](QNetworkReply *, QAuthenticator *) { mServerChallenged = true; });

    mReply = mManager->sendCustomRequest(request, mRequest.httpMethod, mRequest.httpBody);
    connect(mReply, &QNetworkReply::readyRead, this, &KVWebTransfer::onReadyRead);
    connect(mReply, &QNetworkReply::finished, this, &KVWebTransfer::onReplyFinished);
}

void KVWebTransfer::cancel()
{
    mDone = true;
    if (mReply) {
        mReply->disconnect(this);
        mReply->abort();
        mReply->deleteLater();
    }
}

// Called from both reply handlers, because a reply without a body may finish without readyRead.
// The first call that finds a status emits; a connection that failed before any status emits
// nothing.
void KVWebTransfer::sendResponse()
{
    if (mResponseSent || !mReply)
        return;
    const QVariant status = mReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    mResponseSent = true;
    KVURLResponse response;
    response.url = mReply->url();
    response.statusCode = status.toInt();
    response.mimeType = mReply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const QVariant length = mReply->header(QNetworkRequest::ContentLengthHeader);
    // -1 stands for a length the server did not state, which keeps it apart from an empty body of
    // length 0.
    response.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    emit responseReceived(response);
}

void KVWebTransfer::onReadyRead()
{
    if (mDone || !mReply)
        return;
    sendResponse();
    const QByteArray piece = mReply->readAll();
    // mDone is tested again because a receiver of responseReceived may have called cancel().
    if (!piece.isEmpty() && !mDone)
        emit dataReceived(piece);
}

void KVWebTransfer::onReplyFinished()
{
    if (mDone || !mReply)
        return;
    QNetworkReply *reply = mReply;
    sendResponse();
    // Picks up bytes that arrived after the last readyRead. A reply that was closed on failure
    // cannot be read, hence isOpen().
    if (!mDone && reply->isOpen()) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty())
            emit dataReceived(rest);
    }
    if (mDone)
        return;
    // Without a status line the attribute is invalid and toInt() gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError code = reply->error();
    KVWebError error;
    // The order matters. Challenges come first, or a 401 would be reported as a plain status; the
    // status comes before Qt's own error, since Qt also sets one for HTTP failures and a 404
    // should carry the code 404.
    if (mProxyRefused || code == QNetworkReply::ProxyAuthenticationRequiredError) {
        error = {KVWebError::authDomain(), 1001, QStringLiteral("The proxy refused the credentials."),
                 {{"challenge", QVariantMap{{"kind", "proxy"}, {"previousFailureCount", mProxyChallenges - 1}}}}};
    } else if (mServerChallenged || code == QNetworkReply::AuthenticationRequiredError) {
        error = {KVWebError::authDomain(), 1001, QStringLiteral("The server asked for credentials."),
                 {{"challenge", QVariantMap{{"kind", "server"}}}}};
    } else if (status != 0 && (status < 200 || status > 299)) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        error = {KVWebError::statusDomain(), status,
                 QStringLiteral("The server answered with status %1 %2.").arg(status).arg(reason).trimmed(), {}};
    } else if (code != QNetworkReply::NoError) {
        error = transportError(code, reply->errorString());
    } else if (status == 0) {
        error = transportError(QNetworkReply::ProtocolFailure, QStringLiteral("The server sent no reply."));
    }
    reply->deleteLater();
    // Cleared so that a cancel() or destruction before the queued result leaves the reply alone.
    mReply = nullptr;
    complete(error);
}

void KVWebTransfer::complete(const KVWebError &error)
{
    // Delivered from the event loop, so the receiver may delete this
    // transfer; a cancel() before then drops it.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            // mDone is set here rather than when the call is queued, so cancel() still works in
            // between. It is set before emitting, and the signal comes last because its receiver
            // may delete this object.
            if (mDone)
                return;
            mDone = true;
            if (error.isNull())
                emit finished();
            else
                emit failed(error);
        },
        Qt::QueuedConnection);
}
