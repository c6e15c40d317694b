#pragma once

#include <QString>
#include <QStringList>
#include "KWTempDir.h"

class ODXOperationController;

// A stand-in for the storage utility: a script that records its arguments,
// what the files named by --password-file= and --pvt-key= held (and their
// modes), the proxy login of its environment, and then prints the answer it
// was given.
class FakeUtility
{
public:
    FakeUtility();
    QString path() const;
    void answer(const QString &out, const QString &err);
    QStringList arguments() const;
    // "password", "key", "modes" ("<password> <key> <folder>"), "proxyauth".
    QString seen(const QString &what) const;

private:
    kwtest::TempDir mDir;
};

// A temporary folder presented as the destination drive "Backup", with a
// source tree beside it and the real storage utility to back up into it.
class StorageDrive
{
public:
    StorageDrive();
    ~StorageDrive();

    static QString utility();
    static QString driveName() { return QStringLiteral("Backup"); }
    QString drivePath() const;
    // <drive>/KavrinWanderly/ann
    QString userFolder() const;
    QString sourceRoot() const { return mWork.path() + QStringLiteral("/src"); }
    QString work(const QString &name) const { return mWork.path() + QLatin1Char('/') + name; }

    // A file below the source root.
    void source(const QString &relative, const QByteArray &bytes) const;
    // Backs the files (below the source root) up into <user folder>/Mac1 the
    // way a backup block run does, with the given key; the exit status.
    int backup(const QStringList &relative, const QString &key) const;

private:
    kwtest::TempDir mWork;
};

// The test account ("jo", with password, key, port and loopback server) and
// the utility to run, set on an operation controller.
void useTestAccount(ODXOperationController &controller, const QString &utility);
