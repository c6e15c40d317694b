#pragma once

// A session bus of the test's own with a Secret Service on it: a private
// dbus-daemon and a keyring daemon whose login keyring is made and unlocked
// with a test password, its files below the test's home. Start it before
// anything in the test program opens the session bus; the programs the test
// starts inherit its address.

#include "KWTestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

namespace kwtest {

class SecretServiceBus
{
public:
    ~SecretServiceBus()
    {
        for (QProcess *p : {&mKeyring, &mBus}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
            p->waitForFinished(5000);
        }
        if (mHadAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", mOldAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Empty when both run and the service owns its name on the bus, else why not.
    QString start(const QString &home)
    {
        const QString busProgram = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyringProgram = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (busProgram.isEmpty() || keyringProgram.isEmpty())
            return "dbus-daemon or gnome-keyring-daemon is not installed";
        mBus.start(busProgram, {"--session", "--nofork", "--print-address=1"});
        if (!mBus.waitForStarted(10000))
            return "dbus-daemon did not start";
        if (!waitUntil([&] { return mBus.canReadLine() || mBus.state() == QProcess::NotRunning; }, 20000)
            || !mBus.canReadLine())
            return "dbus-daemon gave no address";
        const QByteArray address = mBus.readLine().trimmed();
        mHadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        mOldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
        env.insert("XDG_RUNTIME_DIR", home + "/.keyring-run");
        QDir().mkpath(home + "/.keyring-run");
        QFile::setPermissions(home + "/.keyring-run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        mKeyring.setProcessEnvironment(env);
        mKeyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mKeyring.start(keyringProgram, {"--foreground", "--unlock", "--components=secrets"});
        if (!mKeyring.waitForStarted(10000))
            return "gnome-keyring-daemon did not start";
        // The login keyring's password on standard input.
        mKeyring.write("keyring-of-the-test");
        mKeyring.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return "the test's session bus does not answer";
        if (!waitUntil([&] { return bus.interface()->isServiceRegistered("org.freedesktop.secrets").value(); }, 30000))
            return "no Secret Service appeared on the bus";
        return QString();
    }

    // The bus goes away, as when the desktop session ends under a program;
    // the keyring daemon ends with it.
    void endBus()
    {
        mBus.terminate();
        if (!mBus.waitForFinished(5000))
            mBus.kill();
        mBus.waitForFinished(5000);
        mKeyring.waitForFinished(5000);
    }

    // Both daemons still run.
    bool running() const { return mBus.state() == QProcess::Running && mKeyring.state() == QProcess::Running; }

private:
    QProcess mBus, mKeyring;
    QByteArray mOldAddress;
    bool mHadAddress = false;
};

} // namespace kwtest
