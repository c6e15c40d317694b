/*
 * Asks a backend for administrator rights, runs the privileged helper with them, and stops the
 * user's processes by executable path or pid file. authenticate makes a silent check, then one
 * that may show the password dialog, then the silent check again, and executeCommand goes through
 * it before each helper run. mAuthorized only records that a right was obtained, so that
 * deauthenticate knows whether to revoke; no request is granted on its strength. The stopping
 * methods need none of this and work with the user's own rights.
 */
#include "uninstaller/SVAuthentication.h"

#include "platform/KVProcesses.h"
#include "uninstaller/KVPkexecBackend.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <unistd.h>

SVAuthentication &SVAuthentication::sharedInstance()
{
    static SVAuthentication instance;
    return instance;
}

SVAuthentication::SVAuthentication() = default;

// The shared instance outlives the application object, when no tool may run
// any more: the program gives up its right with deauthenticate before it ends.
SVAuthentication::~SVAuthentication() = default;

void SVAuthentication::setBackend(std::unique_ptr<KVPrivilegeBackend> backend)
{
    // The flag speaks of the old backend and is cleared with it; otherwise deauthenticate would
    // ask the new one to revoke a right it never gave.
    mBackend = std::move(backend);
    mAuthorized = false;
}

KVPrivilegeBackend &SVAuthentication::backend()
{
    // Made on first use, which is also how setBackend(nullptr) gets back to the default.
    if (!mBackend)
        mBackend = std::make_unique<KVPkexecBackend>();
    return *mBackend;
}

bool SVAuthentication::isAuthenticated(const QStringList &names)
{
    if (names.isEmpty())
        return false;
    return backend().isAuthorized(false);
}

bool SVAuthentication::fetchPassword(const QStringList &names)
{
    if (names.isEmpty())
        return false;
    return backend().isAuthorized(true);
}

bool SVAuthentication::authenticate(const QStringList &names)
{
    if (isAuthenticated(names)) {
        mAuthorized = true;
        return true;
    }
    if (!fetchPassword(names))
        return false;
    // The dialog's answer is not the last word: the right counts only when the silent check finds
    // it too.
    mAuthorized = isAuthenticated(names);
    return mAuthorized;
}

void SVAuthentication::deauthenticate()
{
    if (mAuthorized)
        backend().revoke();
    mAuthorized = false;
}

QString SVAuthentication::unavailableReason() { return backend().unavailableReason(); }

bool SVAuthentication::executeCommand(const QString &action, QStringList *problems)
{
    if (!authenticate({action})) {
        if (problems)
            problems->append(QStringLiteral("Administrator rights were not granted"));
        return false;
    }
    const KVPrivilegeBackend::Result result = backend().runHelper(action);
    if (!result.started) {
        QApplication::beep();
        if (problems)
            problems->append(QStringLiteral("The uninstall helper could not be run"));
        return false;
    }
    if (result.exitCode == 0)
        return true;
    if (problems) {
        bool named = false;
        for (const QString &line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Of "removed /a" and "failed /b: busy" only the second is passed on, since it names
            // something left behind.
            if (line.startsWith(QLatin1String("refused ")) || line.startsWith(QLatin1String("failed "))) {
                problems->append(line);
                named = true;
            }
        }
        // When no line names a path, the whole output stands in, so a failed run adds at least one
        // problem.
        if (!named)
            problems->append(QStringLiteral("The uninstall helper failed: %1").arg(result.output.trimmed()));
    }
    return false;
}

pid_t SVAuthentication::getPID(const QString &executablePath)
{
    const pid_t own = static_cast<pid_t>(QCoreApplication::applicationPid());
    for (pid_t pid : KVProcesses::find(executablePath, getuid())) {
        if (pid != own)
            return pid;
    }
    return 0;
}

bool SVAuthentication::killProcess(const QString &executablePath)
{
    if (getPID(executablePath) <= 0) {
        QApplication::beep();
        return true;
    }
    const pid_t own = static_cast<pid_t>(QCoreApplication::applicationPid());
    // Searched in full, because getPID names just the first process and several may run.
    for (pid_t pid : KVProcesses::find(executablePath, getuid())) {
        if (pid != own)
            KVProcesses::stop(pid);
    }
    return getPID(executablePath) == 0;
}

bool SVAuthentication::killProcessInPidFile(const QString &pidFile, const QString &executablePath)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return true; // no pid file: the product's tunnel does not run
    bool ok = false;
    const pid_t pid = static_cast<pid_t>(QString::fromLatin1(file.readAll()).trimmed().toInt(&ok));
    if (!ok || pid <= 0)
        return true;
    // The number in the file may since have gone to another process, so owner and executable are
    // both checked, before the stop and again after it. An empty executablePath matches nothing.
    const auto ours = [&] {
        const auto info = KVProcesses::info(pid);
        return info && info->uid == getuid() && !executablePath.isEmpty()
            && KVProcesses::find(executablePath, getuid()).contains(pid);
    };
    if (!ours())
        return true; // a stale pid file, or somebody else's process
    KVProcesses::stop(pid);
    return !ours();
}
