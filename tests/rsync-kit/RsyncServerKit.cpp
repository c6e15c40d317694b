/*
 * Runs a throwaway rsync daemon behind a TLS server on loopback ports, and tells from the kernel's
 * process and socket tables when traffic towards it has come to rest. Starting goes in a fixed
 * order: certificates, then the daemon, then stunnel, whose configuration needs the certificate
 * files and the daemon's port. All files live in one temporary folder, and a failing step leaves
 * its reason in mError. Child processes are held by KitProcess, which ends them on stop or
 * destruction. A separate small server runs kw-rsync-greeter and learns its port from the line it
 * prints.
 */
#include "RsyncServerKit.h"

#include "platform/KVTiming.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kwtest {

namespace {

// Truncates, so that a configuration rewritten for another attempt keeps nothing of the earlier
// one. Empty permissions mean that the file's mode is left alone.
bool writeText(const QString &path, const QByteArray &text, QFileDevice::Permissions perms = {})
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    return perms == QFileDevice::Permissions() || f.setPermissions(perms);
}

// Gives the last 4000 bytes, enough for an error message, or an empty string when the log does not
// exist yet.
QString tail(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll().right(4000));
}

QString kitBinDir()
{
    return QStringLiteral(KW_KIT_BIN_DIR);
}

// Claims the port for this process until it ends, by binding a socket of
// the abstract local namespace named after it: a test running beside cannot
// claim the same port, and the claim goes with the process however it ends.
bool claimPort(quint16 port)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const std::string name = "kw-test-port-" + std::to_string(port);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which is what puts the name in the abstract
    // namespace, so the text starts one byte later.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // The length is part of an abstract name, so it must be exact. For port 20000 the text has 18
    // characters and the length is 2 + 1 + 18 = 21; passing the size of the whole structure would
    // add the zero bytes behind it to the name.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // Also fails when this same process has claimed the port before, so one process does not get a
    // claimed port twice.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        ::close(fd);
        return false;
    }
    return true; // the descriptor stays open for the life of the process
}

struct LoopbackSocket
{
    QByteArray inode;
    bool idle = false; // nothing queued on its way to the server side
    bool operator==(const LoopbackSocket &o) const { return inode == o.inode && idle == o.idle; }
};

// The kernel writes address and port in hex: "0100007F:4E20" gives 0x4E20 = 20000. Without a colon
// the result is 0.
quint16 portOf(const QByteArray &address)
{
    const qsizetype colon = address.lastIndexOf(':');
    return colon < 0 ? 0 : quint16(address.mid(colon + 1).toUInt(nullptr, 16));
}

// The sockets of established connections to one of the ports (each a
// listening port of a server side), from the kernel's tables. Only what
// goes towards the listening side counts: the unread bytes of the accepted
// end and the unsent bytes of the connecting end. Answers that come back
// (to a sender that is held, say) may stay queued.
QList<LoopbackSocket> socketsTowards(const QSet<quint16> &ports)
{
    QList<LoopbackSocket> out;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode
            const QList<QByteArray> field = lines[i].simplified().split(' ');
            // State 01 is an established connection; listening and closing sockets are left out.
            // The empty piece after the last line end has too few fields and drops out here too.
            if (field.size() < 10 || field[3] != "01")
                continue;
            // A loopback connection is listed twice, once for each end. The accepted end has the
            // server's port as its local address, the connecting end has it as its remote one.
            const bool accepted = ports.contains(portOf(field[1]));
            if (!accepted && !ports.contains(portOf(field[2])))
                continue;
            const QList<QByteArray> queues = field[4].split(':');
            if (queues.size() != 2)
                continue;
            // The field reads unsent:unread in hex. With "00000000:00000010" the accepted end
            // still has 16 bytes to read and is not idle, while the same text on the connecting
            // end means 16 bytes of answer, which do not count.
            const quint64 towards = (accepted ? queues[1] : queues[0]).toULongLong(nullptr, 16);
            out.append({field[9], towards == 0});
        }
    }
    // Sorted by inode, so that two looks can be compared as lists whatever order the kernel gave.
    std::sort(out.begin(), out.end(), [](const LoopbackSocket &a, const LoopbackSocket &b) { return a.inode < b.inode; });
    return out;
}

// Collects children, their children and so on, without the process itself. The kernel lists
// children under the thread that created them, so every thread's list is read. Processes that end
// during the walk are skipped.
QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> out;
    QList<qint64> todo{pid};
    while (!todo.isEmpty()) {
        const qint64 p = todo.takeLast();
        const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(p)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &task : tasks) {
            QFile f(QStringLiteral("/proc/%1/task/%2/children").arg(p).arg(task));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &kid : f.readAll().simplified().split(' ')) {
                const qint64 k = kid.toLongLong();
                if (k > 0 && !out.contains(k)) {
                    out.append(k);
                    todo.append(k);
                }
            }
        }
    }
    return out;
}

// True when some thread of the process runs or waits on a disk.
bool anyThreadBusy(qint64 pid)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile f(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(task));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // The process name stands in parentheses and may itself hold spaces or a ")", so the last
        // one is searched for. In "42 (a) b) S 1" the state letter S is two characters after it.
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || close + 2 >= stat.size())
            continue;
        const char state = stat.at(close + 2);
        if (state == 'R' || state == 'D')
            return true;
    }
    return false;
}

bool holdsSocket(qint64 pid, const QSet<QByteArray> &inodes)
{
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // The System filter is needed because QDir otherwise leaves out links whose target does not
    // exist as a file, as is the case for sockets.
    for (const QString &fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // A socket's link names no file: read it as it stands.
        char buf[64];
        const ssize_t n = ::readlink(QFile::encodeName(fdDir + '/' + fd).constData(), buf, sizeof buf);
        // For "socket:[12345]" n is 14; leaving out the 8 characters in front and the closing
        // bracket gives the 5 digits of the inode. readlink adds no end mark, so n is the only
        // length, and a failed call, -1, is rejected by the same test.
        if (n > 9 && std::memcmp(buf, "socket:[", 8) == 0 && inodes.contains(QByteArray(buf + 8, n - 9)))
            return true;
    }
    return false;
}

} // namespace

// True when nothing is on its way to the given listening ports and no child process holding such a
// connection is at work. Empty queues alone do not suffice, because a process may have read the
// bytes and still be handling them. Only descendants of the calling process are looked at, not the
// caller itself. It is a single look without waiting, so callers have to repeat it.
bool loopbackSettled(const QList<quint16> &ports)
{
    const QSet<quint16> wanted(ports.cbegin(), ports.cend());
    const QList<LoopbackSocket> before = socketsTowards(wanted);
    QSet<QByteArray> inodes;
    for (const LoopbackSocket &socket : before) {
        if (!socket.idle)
            return false;
        inodes.insert(socket.inode);
    }
    // With no connection left there is nobody to wait for.
    if (inodes.isEmpty())
        return true;
    for (qint64 pid : descendantsOf(::getpid()))
        if (holdsSocket(pid, inodes) && anyThreadBusy(pid))
            return false;
    // Unchanged across the look at the processes: no byte moved meanwhile.
    return socketsTowards(wanted) == before;
}

quint16 freeLoopbackPort()
{
    // Below the kernel's range of ephemeral ports, so that no outgoing
    // connection takes the port between this look and the server's bind;
    // claimed for the whole test, so that no test running beside picks it
    // while this one leaves it unbound between two servers.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The upper bound is excluded, so ports run from 20000 to 31999, below 32768, where Linux
        // starts its ephemeral range by default.
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(20000, 32000));
        if (!claimPort(port))
            continue;
        // The claim is known only to processes that use this kit; listening for a moment shows
        // whether some other program has the port. The socket closes on return and leaves the port
        // to the caller's server.
        QTcpServer server;
        if (server.listen(QHostAddress(QStringLiteral("127.0.0.1")), port))
            return port;
    }
    // Last resort after 200 misses: the kernel picks a port, which is then not claimed. A result
    // of 0 means that even this failed.
    QTcpServer server;
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return 0;
    return server.serverPort();
}

// The time is checked between tries, so a call can overrun it by one connect of up to 500 ms and
// one pause. Each success is a real connection that the server sees come and go.
bool waitForLoopbackPort(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
        if (socket.waitForConnected(500)) {
            socket.abort();
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // A process that has ended stays as a zombie, Z, until its parent collects it, and counts as
    // ended here. Text without a ")" covers one that vanished between opening and reading.
    return close < 0 || text.mid(close + 2, 1) == "Z" || text.mid(close + 2, 1) == "X";
}

KitProcess::~KitProcess()
{
    stop();
}

// Ends a process still held from before, so one object stands for one process at a time. True
// means that the program was launched, not that it listens yet. The log is appended to, which
// keeps the output of earlier attempts.
bool KitProcess::start(const QString &program, const QStringList &args, const QString &logFile)
{
    stop();
    mProcess = std::make_unique<QProcess>();
    if (!logFile.isEmpty()) {
        mProcess->setStandardOutputFile(logFile, QIODevice::Append);
        mProcess->setStandardErrorFile(logFile, QIODevice::Append);
    }
    mProcess->start(program, args);
    return mProcess->waitForStarted(10000);
}

// Asks with SIGTERM first, so that the program can clean up, and uses SIGKILL only when the grace
// time has passed. Calling it again, or before any start, does nothing.
void KitProcess::stop()
{
    if (!mProcess)
        return;
    if (mProcess->state() != QProcess::NotRunning) {
        const qint64 pid = mProcess->processId();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!mProcess->waitForFinished(KVTiming::milliseconds("KitStopGrace", 5.0))) {
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            mProcess->waitForFinished(5000);
        }
    }
    // From here on running() is false and pid() gives 0.
    mProcess.reset();
}

bool KitProcess::running() const
{
    return mProcess && mProcess->state() == QProcess::Running;
}

qint64 KitProcess::pid() const
{
    return running() ? mProcess->processId() : 0;
}

RsyncServerKit::RsyncServerKit() = default;

RsyncServerKit::~RsyncServerKit()
{
    stop();
}

// Takes effect with the next start of the daemon, as the secrets file, the account folders and the
// list of allowed users are written there.
void RsyncServerKit::addAccount(const QString &user, const QString &password)
{
    mAccounts.insert(user, password);
}

QString RsyncServerKit::authorityFile() const
{
    return mDir.filePath(QStringLiteral("authority.pem"));
}

QString RsyncServerKit::accountFolder(const QString &user) const
{
    return mDir.filePath(QStringLiteral("accounts/") + user);
}

QString RsyncServerKit::daemonLog() const
{
    return tail(mDir.filePath(QStringLiteral("rsyncd.log")));
}

QString RsyncServerKit::tlsLog() const
{
    return tail(mDir.filePath(QStringLiteral("tls.log")));
}

bool RsyncServerKit::fail(const QString &message)
{
    mError = message;
    return false;
}

// Makes an authority and a server certificate signed by it. For an unknown authority the signer is
// a second one with the same name but another key, while authorityFile() still points to the
// first, so a client must check the signature and not just the name. For another host the signer
// is the right one and only the names in the certificate differ.
bool RsyncServerKit::makeCertificates(Certificate certificate)
{
    const QString dir = mDir.path();
    auto openssl = [&](const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        // Also true when openssl cannot be run at all, as waiting then fails.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            mError = QStringLiteral("openssl %1 failed: %2").arg(args.join(' '), QString::fromUtf8(p.readAll()));
            return false;
        }
        return true;
    };
    auto authority = [&](const QString &name, const QString &cn) {
        return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=" + cn,
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"});
    };
    if (!authority(QStringLiteral("authority"), QStringLiteral("Kit Test Authority")))
        return false;
    QString signer = QStringLiteral("authority");
    if (certificate == Certificate::UnknownAuthority) {
        if (!authority(QStringLiteral("other-authority"), QStringLiteral("Kit Test Authority")))
            return false;
        signer = QStringLiteral("other-authority");
    }
    const bool otherHost = certificate == Certificate::OtherHost;
    const QByteArray ext = QByteArray("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=")
        + (otherHost ? "DNS:other.invalid" : "IP:127.0.0.1,DNS:localhost") + "\n";
    if (!writeText(mDir.filePath(QStringLiteral("server.ext")), ext))
        return fail(QStringLiteral("cannot write server.ext"));
    // The first command writes the key and the signing request, the second turns that request into
    // server.pem, so they have to run in this order.
    return openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    "server.key", "-out", "server.csr", "-subj",
                    otherHost ? QStringLiteral("/CN=other.invalid") : QStringLiteral("/CN=localhost")})
        && openssl({"x509", "-req", "-in", "server.csr", "-CA", signer + ".pem", "-CAkey", signer + ".key",
                    "-set_serial", "2", "-days", "2", "-out", "server.pem", "-extfile", "server.ext"});
}

bool RsyncServerKit::startDaemon()
{
    const QString dir = mDir.path();
    QByteArray secrets;
    for (auto it = mAccounts.cbegin(); it != mAccounts.cend(); ++it) {
        // The daemon serves each account from its own folder and needs it to exist when the user
        // logs in.
        QDir().mkpath(accountFolder(it.key()));
        secrets += it.key().toUtf8() + ':' + it.value().toUtf8() + '\n';
    }
    // Only the owner may read this file, since "strict modes" below makes rsync refuse secrets
    // that others can read.
    if (!writeText(mDir.filePath(QStringLiteral("secrets")), secrets,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot write the secrets file"));

    // A daemon started by root would serve as "nobody"; keep the caller's
    // identity. Without root it cannot change root, and this rsync then
    // mishandles a files-from pull whose source ends in "/".
    const bool root = ::geteuid() == 0;
    QByteArray conf = "pid file = " + mDir.filePath(QStringLiteral("rsyncd.pid")).toUtf8() + "\n"
        + "log file = " + mDir.filePath(QStringLiteral("rsyncd.log")).toUtf8() + "\n"
        + "use chroot = " + (root ? "yes" : "no") + "\n";
    if (root)
        conf += "uid = 0\ngid = 0\n";
    // rsync puts the logged-in user's name into the path: user "u" gets accounts/u, the same
    // folder that accountFolder("u") returns. The two have to change together.
    conf += "[solvane]\n"
            "path = "
        + mDir.filePath(QStringLiteral("accounts")).toUtf8() + "/%RSYNC_USER_NAME%\n"
        + "read only = no\n"
          "auth users = "
        + QStringList(mAccounts.keys()).join(',').toUtf8() + "\n"
        + "secrets file = " + mDir.filePath(QStringLiteral("secrets")).toUtf8() + "\n"
        + "strict modes = yes\n";
    if (!writeText(mDir.filePath(QStringLiteral("rsyncd.conf")), conf))
        return fail(QStringLiteral("cannot write rsyncd.conf"));

    for (int attempt = 0; attempt < 5; ++attempt) {
        mDaemonPort = freeLoopbackPort();
        // A pid file left by an earlier attempt can keep the daemon from starting.
        QFile::remove(mDir.filePath(QStringLiteral("rsyncd.pid")));
        // Without --no-detach the daemon would move to the background, and the process held here
        // would no longer be the one to stop.
        if (!mDaemon.start(QStringLiteral("/usr/bin/rsync"),
                           {"--daemon", "--no-detach", "--config=" + mDir.filePath(QStringLiteral("rsyncd.conf")),
                            "--address=127.0.0.1", QStringLiteral("--port=%1").arg(mDaemonPort)},
                           mDir.filePath(QStringLiteral("rsyncd.out"))))
            return fail(QStringLiteral("cannot start the rsync daemon"));
        QDeadlineTimer deadline(10000);
        // A launched daemon may not listen yet, so an attempt counts only once the port accepts a
        // connection. Otherwise the next attempt takes another port.
        while (mDaemon.running() && !deadline.hasExpired()) {
            if (waitForLoopbackPort(mDaemonPort, 200))
                return true;
        }
        mDaemon.stop();
    }
    return fail(QStringLiteral("the rsync daemon did not listen: ") + daemonLog());
}

// A backend port of 0 means the kit's own daemon; another value puts a different server behind the
// same certificate.
bool RsyncServerKit::startTls(quint16 backendPort)
{
    if (backendPort == 0)
        backendPort = mDaemonPort;
    const QString dir = mDir.path();
    // Decided before the loop, which sets mTlsPort. A first start may move to another port at each
    // attempt, but a restart after stopTls() keeps the old one, so that clients set up with it can
    // connect again.
    const bool newPort = mTlsPort == 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (newPort)
            mTlsPort = freeLoopbackPort();
        // "foreground" keeps stunnel as a direct child, which stop() can then signal and wait for.
        const QByteArray conf = "foreground = yes\n"
                                "pid = "
            + mDir.filePath(QStringLiteral("tls.pid")).toUtf8() + "\n" + "output = "
            + mDir.filePath(QStringLiteral("tls.log")).toUtf8() + "\n" + "[rsync]\n"
            + "accept = 127.0.0.1:" + QByteArray::number(mTlsPort) + "\n" + "connect = 127.0.0.1:"
            + QByteArray::number(backendPort) + "\n" + "cert = " + mDir.filePath(QStringLiteral("server.pem")).toUtf8()
            + "\n" + "key = " + mDir.filePath(QStringLiteral("server.key")).toUtf8() + "\n";
        if (!writeText(mDir.filePath(QStringLiteral("tls.conf")), conf))
            return fail(QStringLiteral("cannot write tls.conf"));
        if (!mTls.start(QStringLiteral("/usr/bin/stunnel4"), {mDir.filePath(QStringLiteral("tls.conf"))},
                        mDir.filePath(QStringLiteral("tls.out"))))
            return fail(QStringLiteral("cannot start the server stunnel"));
        QDeadlineTimer deadline(10000);
        while (mTls.running() && !deadline.hasExpired()) {
            if (waitForLoopbackPort(mTlsPort, 200))
                return true;
        }
        mTls.stop();
        if (!newPort) {
            // The old port may still be held for a moment; try it again.
            QThread::msleep(200);
        }
    }
    return fail(QStringLiteral("the server stunnel did not listen: ") + tlsLog());
}

void RsyncServerKit::stopTls()
{
    mTls.stop();
}

// The callers add the listening ports of their own side, such as a client tunnel, so that bytes
// still waiting there are counted as well.
bool RsyncServerKit::settled(const QList<quint16> &clientPorts) const
{
    QList<quint16> ports = clientPorts;
    ports << mDaemonPort << mTlsPort;
    return loopbackSettled(ports);
}

bool RsyncServerKit::start(Certificate certificate)
{
    if (!mDir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    // Stops at the first step that fails, and the error is the one that step left.
    return makeCertificates(certificate) && startDaemon() && startTls();
}

void RsyncServerKit::stop()
{
    // The front goes first, so that it takes no new connections for a daemon that is already gone.
    mTls.stop();
    mDaemon.stop();
}

bool RsyncGreetingServer::start(const QByteArray &answer)
{
    const QString program = kitBinDir() + QStringLiteral("/kw-rsync-greeter");
    // No log file is given, because the output must stay readable through the pipe for the port
    // line.
    if (!mProcess.start(program, {QString::fromUtf8(answer)}, QString()))
        return false;
    QProcess *p = mProcess.process();
    QDeadlineTimer deadline(10000);
    QByteArray out;
    // The line may come in pieces, so reading goes on until its end has arrived, the time is up or
    // the process has ended.
    while (!out.contains('\n') && !deadline.hasExpired() && p->state() == QProcess::Running) {
        if (p->waitForReadyRead(200))
            out += p->readAllStandardOutput();
    }
    if (!out.startsWith("PORT ")) {
        mProcess.stop();
        return false;
    }
    // "PORT 40123" with its line end leaves "40123" after the first five characters and the trim.
    // Text that is no number gives 0, which is reported as failure.
    mPort = static_cast<quint16>(out.mid(5).trimmed().toUInt());
    return mPort != 0;
}

} // namespace kwtest
