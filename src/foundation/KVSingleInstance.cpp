#include "foundation/KVSingleInstance.h"

#include "platform/KVFileLock.h"
#include "platform/KVTiming.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

const QByteArray kActivate("activate\n");

} // namespace

KVSingleInstance::KVSingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent)
    , mSocketPath(socketPath)
{
}

KVSingleInstance::~KVSingleInstance()
{
    if (mServer)
        mServer->close();
}

bool KVSingleInstance::claim()
{
    // Two starts at once: the lock lets one of them look and listen first.
    KVFileLock lock(mSocketPath);
    QDir().mkpath(QFileInfo(mSocketPath).absolutePath());
    {
        QLocalSocket other;
        other.connectToServer(mSocketPath);
        const int waitMs = KVTiming::milliseconds("SingleInstanceAnswer", 2.0);
        if (other.waitForConnected(waitMs)) {
            other.write(kActivate);
            other.waitForBytesWritten(waitMs);
            other.disconnectFromServer();
            return false;
        }
    }
    // Nobody answers: a socket file left by a copy that died is replaced.
    QLocalServer::removeServer(mSocketPath);
    mServer = new QLocalServer(this);
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!mServer->listen(mSocketPath)) {
        // Without the socket the program still runs; it only cannot be found.
        delete mServer;
        mServer = nullptr;
        return true;
    }
    connect(mServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = mServer->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains(kActivate.trimmed()))
                    emit activationRequested();
            });
        }
    });
    return true;
}
