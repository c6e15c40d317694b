#pragma once

#include <QString>
#include <sys/types.h>

// Who and what this computer is: user names and home folders from the user
// database, the computer's name, its machine id and the system's version.
// The file-reading forms take the file, so they can be tried on files of
// one's own.
class KVSystemIdentity
{
public:
    // The name of the user this process runs as; "" when the user database
    // does not know it.
    static QString currentUserName();
    // The home folder of the named user; "" for an unknown user.
    static QString homeFolderOfUser(const QString &userName);
    // The user id of the named user; false for an unknown user.
    static bool uidOfUser(const QString &userName, uid_t *uid);

    // The computer's name as people see it: PRETTY_HOSTNAME of
    // /etc/machine-info when set, otherwise the host name.
    static QString computerName();
    static QString prettyHostName(const QString &machineInfoPath = QStringLiteral("/etc/machine-info"));
    static QString hostName();

    // The machine id (/etc/machine-id), "" when missing or empty.
    static QString machineId(const QString &path = QStringLiteral("/etc/machine-id"));

    // "major.minor" of VERSION_ID in /etc/os-release ("12" reads "12.0");
    // "" when it has none.
    static QString systemVersion(const QString &osReleasePath = QStringLiteral("/etc/os-release"));

    // The user of the newest login at a console (a virtual terminal, the
    // graphical seat or the console itself) recorded in the login history;
    // "" when there is none.
    static QString lastConsoleUserName(const QString &wtmpPath = QStringLiteral("/var/log/wtmp"));

    // A value of a KEY=value file (os-release, machine-info), unquoted.
    static QString valueInEnvironmentFile(const QString &path, const QString &key);
};
