#pragma once

#include "platform/KVURLRequest.h"
#include "platform/KVURLResponse.h"
#include "platform/KVWebError.h"

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

// Carries one web request on the event loop of the thread that creates it.
//
// - TLS certificates are verified against the system's authorities plus the
//   certificates of an authority file (empty: none);
// - the proxy is the one given with setProxy(), or else the system's for the
//   address (proxy variables, desktop settings); a proxy's challenge is answered with the credentials given,
//   at most three times; a server's challenge is never answered;
// - a status outside 200 to 299 is a failure;
// - the request fails after its time-out without progress.
//
// It ends with exactly one of finished() or failed(), delivered from the
// event loop (never from inside start()), unless cancel() came first; a
// receiver may delete the transfer in either.
class KVWebTransfer : public QObject
{
    Q_OBJECT
public:
    KVWebTransfer(const KVURLRequest &request, const QString &authorityFile, QObject *parent = nullptr);
    ~KVWebTransfer() override;

    void setProxyCredentials(const QString &user, const QString &password);
    // A proxy of the product's own settings, in place of the system's.
    void setProxy(const QString &host, int port);
    const KVURLRequest &request() const { return mRequest; }

    void start();
    void cancel();
    bool isRunning() const { return mStarted && !mDone; }

signals:
    void responseReceived(const KVURLResponse &response);
    void dataReceived(const QByteArray &piece);
    void finished();
    void failed(const KVWebError &error);

private:
    void onReadyRead();
    void onReplyFinished();
    void sendResponse();
    void complete(const KVWebError &error);

    KVURLRequest mRequest;
    QString mAuthorityFile;
    QNetworkAccessManager *mManager = nullptr;
    QPointer<QNetworkReply> mReply;
    QString mProxyUser;
    QString mProxyHost;
    int mProxyPort = 0;
    QString mProxyPassword;
    int mProxyChallenges = 0;
    bool mProxyRefused = false;
    bool mServerChallenged = false;
    bool mResponseSent = false;
    bool mStarted = false;
    bool mDone = false;
};
