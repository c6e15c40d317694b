/*
 * Turns the tunnel settings into a stunnel configuration, runs stunnel as a child process on it
 * and ends that process again. launchStunnel() drives the rest: it builds the text, keeps a
 * running tunnel whose text is the same, and otherwise stops the old one, clears a leftover,
 * writes the file, starts the program and polls the local port. mRunningText and mHoldsSecret
 * carry what stop() has to undo, so the failure paths after the file is written go through stop().
 * The helpers at the top check values before they enter the configuration and look up processes
 * through /proc.
 */
#include "foundation/KVSecureTunnel.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVFileDescriptor.h"
#include "platform/KVTiming.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool isHostName(const QString &host)
{
    // The length limit is 1 + 251 + 1 = 253 characters. A colon is not in the set, so an IPv6
    // literal is refused.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    return name.match(host).hasMatch();
}

bool isIpv4(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QHostAddress::IPv4Protocol;
}

bool fitsOneLine(const QString &value)
{
    // The configuration holds one option per line, so a break inside a value would begin an option
    // of its own.
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')) && !value.contains(QChar(0));
}

bool validPort(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // The pattern keeps out forms toInt() would take, such as "+80"; the range then refuses what
    // five digits still allow, such as 70000.
    return digits.match(text).hasMatch() && text.toInt() >= 1 && text.toInt() <= 65535;
}

// Whole and in place of the old file, readable by the owner only.
bool writePrivateFile(const QString &path, const QByteArray &data)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray tmp = target + ".tmp" + QByteArray::number(::getpid());
    ::unlink(tmp.constData());
    // O_EXCL makes this a new file, so mode 0600 holds from its first byte; an existing file would
    // keep its old mode. The unlink before it clears what an earlier process with the same id
    // left.
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (!KVFileDescriptor::writeAll(fd, data)) {
        ::close(fd);
        ::unlink(tmp.constData());
        return false;
    }
    // The data reaches the disk before the rename gives it the final name. The temporary file lies
    // in the same folder, so the rename replaces the target in one step.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), target.constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

// A folder of the tunnel: made when missing, and then readable by its owner only.
bool makePrivateFolder(const QString &folder)
{
    // An existing folder keeps the permissions it has.
    if (QFileInfo::exists(folder))
        return QFileInfo(folder).isDir();
    return QDir().mkpath(folder)
        && QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or ")", so counting starts
    // after the last one. "812 (stunnel) S 640 ..." leaves "S 640 ...", where field 1 is the
    // parent, 640.
    const qsizetype close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    const QByteArray state = close < 0 ? QByteArray() : text.mid(close + 2, 1);
    // A zombie has ended but keeps its /proc entry until its parent collects it. Counting it as
    // gone spares stopPid() the full grace time.
    return state == "Z" || state == "X";
}

void stopPid(qint64 pid, int graceMs)
{
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // The process need not be a child of this one, so its end is polled from /proc instead of
    // waited for.
    QDeadlineTimer deadline(graceMs);
    while (!processGone(pid) && !deadline.hasExpired())
        QThread::msleep(20);
    if (!processGone(pid))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace

KVSecureTunnel::KVSecureTunnel(KVTunnelSettings settings) : mSettings(std::move(settings)) {}

KVSecureTunnel::~KVSecureTunnel()
{
    stop();
}

KVTunnelSettings KVTunnelSettings::fromConfiguration(const User &account)
{
    const KVSupportFileManager *files = KVSupportFileManager::kvFileManager();
    auto port = [](const QString &key, quint16 fallback) {
        bool ok = false;
        const uint value = SVLocalizedString(key).toUInt(&ok);
        // A missing, non-numeric or out-of-range entry gives the fallback: "70000" for the local
        // port yields 43720.
        return ok && value >= 1 && value <= 65535 ? static_cast<quint16>(value) : fallback;
    };
    KVTunnelSettings s;
    s.program = files->pathForApplicationFile(36);
    s.configurationPath = files->pathForApplicationFile(37);
    s.pidPath = files->pathForApplicationFile(38);
    s.logPath = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("STunnelLogPath")));
    s.serverAddress = account.ODXServerIP();
    s.localPort = port(QStringLiteral("STunnelLocalPort"), 43720);
    s.remotePort = port(QStringLiteral("STunnelRemotePort"), 10900);
    s.authorityFile = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("STunnelAuthorityFile")));
    // Without a readable proxy setting the map is empty, which configurationText() takes as a
    // direct connection.
    s.proxySetting = ProxyController(files->pathForApplicationFile(56), ProxyController::SettingFileOnly{})
                         .ProxySetting()
                         .value_or(QVariantMap());
    // Handed over as a function, so the password stays scrambled in the settings until
    // configurationText() needs it.
    s.readablePassword = [](const QString &scrambled) { return KVStringExtensions::decryptedString(scrambled); };
    return s;
}

QString KVSecureTunnel::configurationText(const KVTunnelSettings &s, QString *error)
{
    // Each refusal returns an empty text, which is how launchStunnel() recognises it.
    auto refuse = [&](const QString &message) {
        fail(error, message);
        return QString();
    };
    if (!isHostName(s.serverAddress))
        return refuse(QStringLiteral("The server address \"%1\" is not a host name or address.").arg(s.serverAddress));
    if (s.localPort == 0 || s.remotePort == 0)
        return refuse(QStringLiteral("The tunnel's ports are not set."));
    if (s.authorityFile.isEmpty())
        return refuse(QStringLiteral("No authority file is set for the server's certificate."));
    for (const QString &path : {s.pidPath, s.logPath, s.authorityFile}) {
        if (!fitsOneLine(path))
            return refuse(QStringLiteral("A path of the tunnel holds a line break."));
    }

    const QVariantMap &proxy = s.proxySetting;
    const bool viaProxy = !proxy.isEmpty() && proxy.value(QStringLiteral("ProxyEnable")).toInt() == 1;
    // A login is sent only when the proxy is on, a password entry exists and authentication is
    // enabled.
    const bool proxyAuth = viaProxy && proxy.contains(QStringLiteral("ProxyPassword"))
        && proxy.value(QStringLiteral("ProxyAuthEnable")).toInt() == 1;

    const QString server = QStringLiteral("%1:%2").arg(s.serverAddress).arg(s.remotePort);
    QString text = QStringLiteral("pid=%1\nforeground=yes\nclient=yes\nsocket = r:TCP_NODELAY=1\n").arg(s.pidPath);
    text += QStringLiteral("output = %1\n").arg(s.logPath);
    text += QStringLiteral("[Kavrin]\naccept  = 127.0.0.1:%1\n").arg(s.localPort);
    text += QStringLiteral("CAfile = %1\nverifyChain = yes\n").arg(s.authorityFile);
    // verifyChain alone would accept any certificate from the authority, so the certificate must
    // also name this server. Addresses and host names are separate entries in a certificate, hence
    // the two options.
    text += isIpv4(s.serverAddress) ? QStringLiteral("checkIP = %1\n").arg(s.serverAddress)
                                    : QStringLiteral("checkHost = %1\n").arg(s.serverAddress);
    if (!viaProxy) {
        text += QStringLiteral("%1 = %2\n").arg(QStringLiteral("connect"), server);
        return text;
    }
    const QString proxyAddress = proxy.value(QStringLiteral("ProxyAddress")).toString();
    const QString proxyPort = proxy.value(QStringLiteral("ProxyPort")).toString();
    if (!isHostName(proxyAddress))
        return refuse(QStringLiteral("The proxy address \"%1\" is not a host name or address.").arg(proxyAddress));
    if (!validPort(proxyPort))
        return refuse(QStringLiteral("The proxy port \"%1\" is not a port number.").arg(proxyPort));
    // Through a proxy, "connect" names the proxy and "protocolHost" the real target: for server
    // "backup" behind "proxy" on port 3128, connect is proxy:3128 and protocolHost is
    // backup:10900.
    text += QStringLiteral("connect = %1:%2\n").arg(proxyAddress, proxyPort);
    text += QStringLiteral("protocol=connect\n");
    if (proxyAuth) {
        if (!s.readablePassword)
            return refuse(QStringLiteral("The proxy password cannot be read."));
        const QString password = s.readablePassword(proxy.value(QStringLiteral("ProxyPassword")).toString());
        const QString user = proxy.value(QStringLiteral("ProxyUserName")).toString();
        if (!fitsOneLine(password) || !fitsOneLine(user))
            return refuse(QStringLiteral("The proxy user name or password holds a line break."));
        text += QStringLiteral("protocolPassword = %1\n").arg(password);
        text += QStringLiteral("protocolUsername = %1\n").arg(user);
    }
    text += QStringLiteral("%1 = %2\n").arg(QStringLiteral("protocolHost"), server);
    return text;
}

bool KVSecureTunnel::isRunning() const
{
    return mProcess && mProcess->state() == QProcess::Running;
}

qint64 KVSecureTunnel::processId() const
{
    return isRunning() ? mProcess->processId() : 0;
}

QString KVSecureTunnel::logTail() const
{
    QFile f(mSettings.logPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    // A closing line break leaves an empty last element, which would use up one of the five lines
    // returned.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return QString::fromUtf8(lines.mid(qMax<qsizetype>(0, lines.size() - 5)).join('\n'));
}

void KVSecureTunnel::stopLeftover()
{
    // Only a tunnel of this program, of this user, with this configuration,
    // and not one this process runs (that one belongs to another session).
    QFile pidFile(mSettings.pidPath);
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    bool ok = false;
    const qint64 pid = pidFile.readAll().trimmed().toLongLong(&ok);
    // The file may be stale or damaged. Ids of 0 and below would make kill() address process
    // groups, and 1 is the init process.
    if (!ok || pid <= 1 || pid == ::getpid() || processGone(pid) || parentOf(pid) == ::getpid())
        return;
    struct stat st = {};
    const QString procDir = QStringLiteral("/proc/%1").arg(pid);
    if (::stat(QFile::encodeName(procDir).constData(), &st) != 0 || st.st_uid != ::geteuid())
        return;
    // The id may since have been given to another program, so the running executable is compared
    // with links resolved on both sides.
    if (QFileInfo(procDir + QStringLiteral("/exe")).canonicalFilePath()
        != QFileInfo(mSettings.program).canonicalFilePath())
        return;
    QFile cmdline(procDir + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return;
    // The arguments are separated by zero bytes; launchStunnel() passes the configuration path as
    // the first one after the program name.
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    if (args.size() < 2 || args.at(1) != QFile::encodeName(mSettings.configurationPath))
        return;
    stopPid(pid, KVTiming::milliseconds("TunnelStopGrace", 5.0));
}

bool KVSecureTunnel::launchStunnel(QString *error)
{
    QString reason;
    const QString text = configurationText(mSettings, &reason);
    if (text.isEmpty())
        return fail(error, reason);
    if (isRunning() && text == mRunningText)
        return true;
    // Must come before the new file is written, because stop() deletes the configuration file when
    // the old one held a password.
    stop();

    for (const QString &file : {mSettings.configurationPath, mSettings.pidPath, mSettings.logPath}) {
        const QString folder = QFileInfo(file).absolutePath();
        if (file.isEmpty() || !makePrivateFolder(folder))
            return fail(error, QStringLiteral("The tunnel folder %1 cannot be made.").arg(folder));
    }
    // Done before the port is probed, since a leftover tunnel would still occupy it.
    stopLeftover();
    if (!writePrivateFile(mSettings.configurationPath, text.toUtf8()))
        return fail(error, QStringLiteral("The tunnel configuration %1 cannot be written.").arg(mSettings.configurationPath));
    // Set right after writing, so that every later failure removes the file through stop(). The
    // leading line break ties the match to the start of a line.
    mHoldsSecret = text.contains(QStringLiteral("\nprotocolPassword = "));

    {
        // The wait below takes any accepted connection as the tunnel's, so another program on this
        // port would pass for it. The block closes the probe again before stunnel needs the port.
        QTcpServer probe;
        if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), mSettings.localPort)) {
            stop();
            return fail(error, QStringLiteral("The tunnel's port %1 is in use.").arg(mSettings.localPort));
        }
    }

    mProcess = std::make_unique<QProcess>();
    mProcess->setStandardInputFile(QProcess::nullDevice());
    mProcess->setStandardOutputFile(QProcess::nullDevice());
    mProcess->setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child before stunnel is executed, and the setting survives that step.
    mProcess->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    mProcess->start(mSettings.program, {mSettings.configurationPath});
    if (!mProcess->waitForStarted(10000)) {
        // Copied first, because stop() destroys the process object.
        const QString why = mProcess->errorString();
        stop();
        return fail(error, QStringLiteral("The tunnel program %1 cannot be started: %2").arg(mSettings.program, why));
    }

    QDeadlineTimer deadline(KVTiming::milliseconds("TunnelReadyWait", 10.0));
    while (!deadline.hasExpired()) {
        // Also the pause between two connection attempts; an early exit is reported without
        // waiting out the deadline.
        if (mProcess->waitForFinished(50)) {
            const QString log = logTail();
            stop();
            return fail(error, QStringLiteral("The tunnel ended at once:\n%1").arg(log));
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), mSettings.localPort);
        if (socket.waitForConnected(250)) {
            socket.abort();
            // Recorded only once the port answers, so a failed start never counts as a tunnel to
            // keep.
            mRunningText = text;
            return true;
        }
    }
    const QString log = logTail();
    stop();
    return fail(error, QStringLiteral("The tunnel did not open its port %1:\n%2").arg(mSettings.localPort).arg(log));
}

// May be called repeatedly or with nothing started; each part then finds nothing to do.
void KVSecureTunnel::stop()
{
    if (mProcess) {
        if (mProcess->state() != QProcess::NotRunning) {
            const qint64 pid = mProcess->processId();
            // An id of 0 would signal this program's own process group.
            if (pid > 0)
                ::kill(static_cast<pid_t>(pid), SIGTERM);
            if (!mProcess->waitForFinished(KVTiming::milliseconds("TunnelStopGrace", 5.0))) {
                if (pid > 0)
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                mProcess->waitForFinished(5000);
            }
        }
        mProcess.reset();
    }
    mRunningText.clear();
    if (mHoldsSecret) {
        // Reached even when no process was started, as after a failed port probe.
        QFile::remove(mSettings.configurationPath);
        mHoldsSecret = false;
    }
}
