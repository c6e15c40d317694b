#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include "KWTempDir.h"
#include <memory>

namespace kwtest {

// A free TCP port on 127.0.0.1, below the ephemeral range, claimed for this
// process so that no other test gets it while this one runs (bound and
// released; callers retry when a server then fails to bind it).
quint16 freeLoopbackPort();

// True once a TCP connection to 127.0.0.1:port succeeds within timeoutMs.
bool waitForLoopbackPort(quint16 port, int timeoutMs = 10000);

// True when the process is gone or a zombie.
bool processEnded(qint64 pid);

// True when nothing sent over loopback to the given (listening) ports is
// still on its way: no established TCP connection to one of them holds
// bytes towards the listening side, queued to send or not yet read, and no
// thread of a process of this test that holds one of them runs (none is
// passing on, or writing out, bytes it has read). A sender that is held has
// then had all it sent land.
bool loopbackSettled(const QList<quint16> &ports);

// One server process, started and stopped by its own process id.
class KitProcess
{
public:
    ~KitProcess();
    bool start(const QString &program, const QStringList &args, const QString &logFile);
    // SIGTERM to the process id, SIGKILL when it has not ended after a grace.
    void stop();
    bool running() const;
    qint64 pid() const;
    QProcess *process() { return mProcess.get(); }

private:
    std::unique_ptr<QProcess> mProcess;
};

// An account server for tests, all on loopback and on free ports:
//  - Debian's rsync daemon with the module "solvane", whose folder is the
//    authenticated user's own, accounts/<user>; users and passwords in a
//    secrets file of mode 0600;
//  - in front of it a server-side stunnel with a certificate made at start by
//    openssl: signed by the kit's test authority (authorityFile()), signed by
//    another authority the client does not know, or signed by the test
//    authority for another host name.
class RsyncServerKit
{
public:
    enum class Certificate { SignedByAuthority, UnknownAuthority, OtherHost };

    RsyncServerKit();
    ~RsyncServerKit();
    RsyncServerKit(const RsyncServerKit &) = delete;
    RsyncServerKit &operator=(const RsyncServerKit &) = delete;

    // Accounts must be added before start().
    void addAccount(const QString &user, const QString &password);
    bool start(Certificate certificate = Certificate::SignedByAuthority);
    void stop();

    // The TLS front alone: stopTls() ends it, startTls() brings it back on
    // the same port, forwarding to backendPort (0: the rsync daemon).
    bool startTls(quint16 backendPort = 0);
    void stopTls();

    QString error() const { return mError; }
    QString root() const { return mDir.path(); }
    QString authorityFile() const;
    QString accountFolder(const QString &user) const;
    quint16 daemonPort() const { return mDaemonPort; }
    quint16 tlsPort() const { return mTlsPort; }
    qint64 daemonPid() const { return mDaemon.pid(); }
    qint64 tlsPid() const { return mTls.pid(); }
    QString daemonLog() const;
    QString tlsLog() const;
    // loopbackSettled() over the kit's two ports and the client's own (its
    // tunnel's local port, say): what a held client sent has all landed.
    bool settled(const QList<quint16> &clientPorts = {}) const;

private:
    bool makeCertificates(Certificate certificate);
    bool startDaemon();
    bool fail(const QString &message);

    kwtest::TempDir mDir;
    QMap<QString, QString> mAccounts;
    KitProcess mDaemon;
    KitProcess mTls;
    quint16 mDaemonPort = 0;
    quint16 mTlsPort = 0;
    QString mError;
};

// A scripted stand-in for an rsync daemon: it sends the daemon greeting,
// reads the client's greeting and module line, answers with one fixed line
// (for example "@ERROR: account has been cancelled") and closes. A process of
// its own (kw-rsync-greeter), on a port it chose free.
class RsyncGreetingServer
{
public:
    bool start(const QByteArray &answer);
    void stop() { mProcess.stop(); }
    quint16 port() const { return mPort; }
    qint64 pid() const { return mProcess.pid(); }

private:
    kwtest::TempDir mDir;
    KitProcess mProcess;
    quint16 mPort = 0;
};

} // namespace kwtest
