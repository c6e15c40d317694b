/*
 * Checks and uses administrator rights by running the polkit command-line tools and reading their
 * exit codes. The calls go through runTool, which blocks until the tool ends or the time limit
 * passes, and gives -1 when there is no normal exit. The checks name this process as their
 * subject, so the right is asked for this program and not for pkcheck.
 */
#include "uninstaller/KVPkexecBackend.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVTiming.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <unistd.h>

namespace {

// "pid,start-time,uid" of this process, as pkcheck wants it, so that the
// check cannot be taken over by a process that reuses the id.
QString processSubject()
{
    const qint64 pid = QCoreApplication::applicationPid();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QString startTime;
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The command name in parentheses may itself hold spaces and parentheses, so the split
        // starts after the last ")". Index 0 is then field 3, which makes field 22 index 19.
        const int close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // After the command: state is field 3; the start time is field 22.
        if (fields.size() > 19)
            startTime = QString::fromLatin1(fields.at(19));
    }
    if (startTime.isEmpty())
        return QString::number(pid);
    return QStringLiteral("%1,%2,%3").arg(pid).arg(startTime).arg(getuid());
}

int runTool(const QString &program, const QStringList &args, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted())
        return -1;
    const int waitMs = KVTiming::milliseconds("PrivilegedHelperTimeout", 900.0);
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        // The second wait lets the killed process end before the QProcess object is destroyed.
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString actionId() { return SVLocalizedString(QStringLiteral("UninstallAuthorizationAction")); }

} // namespace

bool KVPkexecBackend::isAuthorized(bool allowInteraction)
{
    QStringList args{QStringLiteral("--action-id"), actionId(), QStringLiteral("--process"), processSubject()};
    if (allowInteraction)
        args << QStringLiteral("--allow-user-interaction");
    // Exit code 0 alone grants the right; a refusal, a timeout and a tool that did not start all
    // count as no.
    return runTool(QStringLiteral("/usr/bin/pkcheck"), args) == 0;
}

QString KVPkexecBackend::unavailableReason()
{
    for (const char *tool : {"/usr/bin/pkexec", "/usr/bin/pkcheck"}) {
        if (!QFile::exists(QString::fromLatin1(tool)))
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    // A silent check: it answers at once, granted or not, when the service runs.
    QString output;
    const int code = runTool(QStringLiteral("/usr/bin/pkcheck"),
                             {QStringLiteral("--action-id"), actionId(), QStringLiteral("--process"), processSubject()},
                             &output);
    // A refusal with a code from 1 to 125 still shows that the service answers, unless the output
    // holds the error text.
    if (code < 0 || code >= 126 || output.contains(QLatin1String("Error getting authority")))
        return QStringLiteral("the system's authorization service (polkit) does not answer");
    return {};
}

void KVPkexecBackend::revoke() { runTool(QStringLiteral("/usr/bin/pkcheck"), {QStringLiteral("--revoke-temp")}); }

KVPrivilegeBackend::Result KVPkexecBackend::runHelper(const QString &action)
{
    Result result;
    const QString helper = SVLocalizedString(QStringLiteral("UninstallHelperPath"));
    // A helper path that is relative or names nothing is turned down before pkexec is started; the
    // result then keeps started false and exit code -1.
    if (!helper.startsWith(QLatin1Char('/')) || !QFile::exists(helper))
        return result;
    QString output;
    // Helper and action are separate arguments and no shell is involved, so a space in either does
    // not split it.
    const int code = runTool(QStringLiteral("/usr/bin/pkexec"), {helper, action}, &output);
    result.started = code >= 0;
    result.exitCode = code;
    result.output = output;
    return result;
}
