#pragma once

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class QProcess;

class User;

// Where and how the tunnel of rsync accounts runs.
struct KVTunnelSettings
{
    QString program;            // stunnel (support file 36, STunnelPath)
    QString configurationPath;  // its configuration (support file 37, STunnelConfName)
    QString pidPath;            // its process-id file (support file 38, STunnelPIDName)
    QString logPath;            // its log (key STunnelLogPath)
    QString serverAddress;      // the account's server (ODXServerIP)
    quint16 localPort = 43720;  // key STunnelLocalPort
    quint16 remotePort = 10900; // key STunnelRemotePort
    QString authorityFile;      // authorities the server's certificate must chain to (key STunnelAuthorityFile)
    QVariantMap proxySetting;   // the proxy settings dictionary ("ProxyEnable", "ProxyAddress", ...)
    // Makes the stored proxy password readable; needed only with proxy authentication.
    std::function<QString(const QString &)> readablePassword;

    // The settings of the running program for the account's server: paths
    // from the support-file registry, ports and authorities from the
    // configuration table, the proxy from the proxy settings file
    // (support file 56).
    static KVTunnelSettings fromConfiguration(const User &account);
};

// The local TLS tunnel through which rsync reaches the account's server:
// stunnel in client mode, listening on 127.0.0.1 only, verifying the
// server's certificate against the configured authorities and its host name
// (or address), logging to a file in the tunnel folder.
//
// One tunnel belongs to the one object that started it, for one session:
// both rsync engines of the session use it, and nothing else stops it. It is
// stopped by its process id, never by a process name. Its configuration file
// is written with mode 0600, its folders made 0700; when it holds a proxy password,
// it is removed when the tunnel stops.
//
// The tunnel process gets SIGTERM when the thread that started it ends, so a
// tunnel is started from a thread that lives as long as the session (the
// main thread).
class KVSecureTunnel
{
public:
    explicit KVSecureTunnel(KVTunnelSettings settings);
    ~KVSecureTunnel();
    KVSecureTunnel(const KVSecureTunnel &) = delete;
    KVSecureTunnel &operator=(const KVSecureTunnel &) = delete;

    // The configuration text for these settings, or an empty text and the
    // reason when a value would not stay within its line (a line break, an
    // address or port that is not one) or no authority file is set.
    static QString configurationText(const KVTunnelSettings &settings, QString *error = nullptr);

    // Starts the tunnel and returns once its port accepts connections
    // (waiting at most "TunnelReadyWait"). A tunnel of this object that
    // already runs with the same configuration is kept. A tunnel left over
    // by an earlier run of this program with the same configuration file is
    // stopped first. On failure the reason comes with the end of the log.
    bool launchStunnel(QString *error = nullptr);

    // SIGTERM to the tunnel's process id, SIGKILL after "TunnelStopGrace".
    void stop();

    bool isRunning() const;
    qint64 processId() const;
    quint16 localPort() const { return mSettings.localPort; }

    const KVTunnelSettings &settings() const { return mSettings; }

private:
    void stopLeftover();
    QString logTail() const;

    KVTunnelSettings mSettings;
    std::unique_ptr<QProcess> mProcess;
    QString mRunningText;
    bool mHoldsSecret = false;
};
