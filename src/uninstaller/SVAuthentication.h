#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <sys/types.h>

class KVPrivilegeBackend;

// The uninstaller's one source of administrator rights, and its way of
// stopping the product's programs.
//
// Rights are asked of the backend (by default pkcheck and pkexec): a silent
// check first, then the system's password dialog; a granted right is kept
// for later requests. With the right, the privileged helper performs one of
// its own actions on the installation's list of paths; no tool path, path
// or free argument reaches it.
//
// Programs are stopped as the user: every process of the user whose
// executable is exactly the given path is asked to end (SIGTERM) and killed
// (SIGKILL) when it outlives the grace period. Main thread only.
class SVAuthentication
{
public:
    static SVAuthentication &sharedInstance();

    SVAuthentication();
    ~SVAuthentication();

    // Replaces the backend (tests); nullptr goes back to the system's.
    void setBackend(std::unique_ptr<KVPrivilegeBackend> backend);

    // The names say what the right is asked for; an empty list asks nothing
    // and answers NO.
    bool isAuthenticated(const QStringList &names);
    bool fetchPassword(const QStringList &names);
    bool authenticate(const QStringList &names);
    // Gives up a kept right; the program calls it before it ends.
    void deauthenticate();
    // Why administrator rights cannot be asked for here at all; empty when
    // they can.
    QString unavailableReason();

    // Runs one action of the privileged helper ("remove-installed-files",
    // "remove-receipt") after authenticate. YES only when the helper ran and
    // removed everything; otherwise *problems gets its lines that name what
    // is left (or why it could not run).
    bool executeCommand(const QString &action, QStringList *problems = nullptr);

    // The first process of the user running exactly this executable (not
    // this program itself), or 0.
    pid_t getPID(const QString &executablePath);
    // Stops every process of the user running exactly this executable. YES
    // when none is left running; a program that was not running beeps and
    // answers YES.
    bool killProcess(const QString &executablePath);
    // Stops the process whose id the pid file holds, but only when it is the
    // user's and runs exactly this executable. YES when it no longer runs.
    bool killProcessInPidFile(const QString &pidFile, const QString &executablePath);

private:
    KVPrivilegeBackend &backend();

    std::unique_ptr<KVPrivilegeBackend> mBackend;
    bool mAuthorized = false;
};
