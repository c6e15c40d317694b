/*
 * Tests the stunnel wrapper in two layers. The first tests compare the configuration text built
 * from given settings, with bad values refused, and the settings read from the user's
 * configuration. The loopback fixture then starts real stunnel processes in front of a local rsync
 * server and sends backups through them with the adapter. Those tests start the kit first, then
 * build the settings from its port and authority file, and then launch the tunnel.
 */
#include "foundation/KVSecureTunnel.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"
#include "RsyncServerKit.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The mask drops the file type bits: a private regular file has st_mode 0100600 and yields 0600.
// When stat fails the result is -1, which equals no mode, so a missing file fails the comparison.
int modeOf(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Settings for the text tests, with made-up paths that show up unchanged in the expected text. The
// ports are left at their defaults, which the expected text gives as 43720 and 10900.
KVTunnelSettings fixedSettings()
{
    KVTunnelSettings s;
    s.program = "/usr/bin/stunnel4";
    s.configurationPath = "/run/t/k.conf";
    s.pidPath = "/run/t/k.pid";
    s.logPath = "/run/t/k.log";
    s.serverAddress = "backup.example.net";
    s.authorityFile = "/etc/ca.pem";
    // Marks the password instead of decoding it. "s3" becomes "readable-s3", which proves that the
    // text was built from the result of this function and not from the stored value.
    s.readablePassword = [](const QString &scrambled) { return "readable-" + scrambled; };
    return s;
}

// The part of the text that stays the same for all proxy settings. With foreground=yes stunnel
// does not detach, so the process that was started remains the tunnel itself.
const char *const kHead = "pid=/run/t/k.pid\n"
                          "foreground=yes\n"
                          "client=yes\n"
                          "socket = r:TCP_NODELAY=1\n"
                          "output = /run/t/k.log\n"
                          "[Kavrin]\n"
                          "accept  = 127.0.0.1:43720\n"
                          "CAfile = /etc/ca.pem\n"
                          "verifyChain = yes\n";

TEST(KVSecureTunnel, ConfigurationTextByProxySetting)
{
    const QVariantMap proxy = {{"ProxyAddress", "proxy.lan"}, {"ProxyPort", "3128"}, {"ProxyUserName", "bob"}};
    // Works on a copy of the base proxy, so the cases do not affect each other; an entry in extra
    // replaces one with the same key.
    auto with = [&](const QVariantMap &extra) {
        QVariantMap m = proxy;
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };
    // Without a proxy the tunnel connects to the server itself. With one, connect names the proxy
    // and protocolHost carries the real server, while checkHost names the backup server in both
    // forms, because the certificate to check is still that server's.
    const QString direct = "checkHost = backup.example.net\nconnect = backup.example.net:10900\n";
    const QString viaProxy = "checkHost = backup.example.net\n"
                             "connect = proxy.lan:3128\n"
                             "protocol=connect\n";
    const QString host = "protocolHost = backup.example.net:10900\n";
    struct Case {
        const char *name;
        QVariantMap proxy;
        QString tail;
    };
    // Only ProxyEnable 1 leads through the proxy; 0 and 2 both connect directly. User name and
    // password appear together or not at all: a password with authentication off, or
    // authentication without a password, gives neither line. The last case passes its flags as
    // strings, which have to count like numbers.
    const Case cases[] = {
        {"no settings", {}, direct},
        {"no proxy", with({{"ProxyEnable", 0}}), direct},
        {"system proxy", with({{"ProxyEnable", 2}}), direct},
        {"proxy without authentication", with({{"ProxyEnable", 1}, {"ProxyAuthEnable", 0}, {"ProxyPassword", "x"}}),
         viaProxy + host},
        {"authentication without password", with({{"ProxyEnable", 1}, {"ProxyAuthEnable", 1}}), viaProxy + host},
        {"authentication", with({{"ProxyEnable", "1"}, {"ProxyAuthEnable", "1"}, {"ProxyPassword", "s3"}}),
         viaProxy + "protocolPassword = readable-s3\nprotocolUsername = bob\n" + host},
    };
    for (const Case &c : cases) {
        KVTunnelSettings s = fixedSettings();
        s.proxySetting = c.proxy;
        QString error;
        EXPECT_EQ(KVSecureTunnel::configurationText(s, &error).toStdString(), (kHead + c.tail).toStdString())
            << c.name << ": " << error.toStdString();
    }

    // A server given by its address is checked by address.
    KVTunnelSettings s = fixedSettings();
    // An IP address changes the check from checkHost to checkIP. The two ports set here must land
    // in different lines: 50001 is where the tunnel listens, 50002 is where it connects to.
    s.serverAddress = "127.0.0.1";
    s.localPort = 50001;
    s.remotePort = 50002;
    const QString text = KVSecureTunnel::configurationText(s);
    EXPECT_TRUE(text.contains("\naccept  = 127.0.0.1:50001\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\ncheckIP = 127.0.0.1\nconnect = 127.0.0.1:50002\n")) << text.toStdString();
}

// The configuration holds one option per line, so a line break inside a value would add an option
// of its own, such as exec, which makes stunnel run a program. Such values, and missing or
// out-of-range ones, must give an empty text and an error instead of a partly usable
// configuration.
TEST(KVSecureTunnel, RefusesValuesThatWouldLeaveTheirLine)
{
    // A complete and valid proxy with authentication, so that each proxy case below fails only
    // because of the one value it changes.
    const QVariantMap proxy = {{"ProxyEnable", 1},     {"ProxyAuthEnable", 1},      {"ProxyAddress", "proxy.lan"},
                               {"ProxyPort", "3128"},  {"ProxyUserName", "bob"},    {"ProxyPassword", "s"}};
    struct Case {
        const char *name;
        std::function<void(KVTunnelSettings &)> change;
    };
    const Case cases[] = {
        {"server with a line break", [](KVTunnelSettings &s) { s.serverAddress = "a.net\nexec = /bin/sh"; }},
        {"empty server", [](KVTunnelSettings &s) { s.serverAddress.clear(); }},
        {"no authority", [](KVTunnelSettings &s) { s.authorityFile.clear(); }},
        {"proxy port", [&](KVTunnelSettings &s) { s.proxySetting = proxy; s.proxySetting["ProxyPort"] = "3128\nexec=x"; }},
        {"proxy port out of range", [&](KVTunnelSettings &s) { s.proxySetting = proxy; s.proxySetting["ProxyPort"] = "70000"; }},
        {"proxy address", [&](KVTunnelSettings &s) { s.proxySetting = proxy; s.proxySetting["ProxyAddress"] = "a b"; }},
        {"proxy user", [&](KVTunnelSettings &s) { s.proxySetting = proxy; s.proxySetting["ProxyUserName"] = "bob\nx"; }},
        {"proxy password", [&](KVTunnelSettings &s) {
             s.proxySetting = proxy;
             // The stored password is harmless here and the line break appears only after
             // decoding, so the check has to look at the readable form.
             s.readablePassword = [](const QString &) { return QString("pw\nexec = /bin/sh"); };
         }},
    };
    for (const Case &c : cases) {
        KVTunnelSettings s = fixedSettings();
        c.change(s);
        QString error;
        EXPECT_TRUE(KVSecureTunnel::configurationText(s, &error).isEmpty()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        // The launch must refuse the same settings too, for a caller that never asks for the text.
        KVSecureTunnel tunnel(s);
        EXPECT_FALSE(tunnel.launchStunnel()) << c.name;
    }
}

TEST(KVSecureTunnel, SettingsComeFromTheConfiguration)
{
    // The temporary home comes before the reset, so that the table's paths are worked out against
    // this home and not the real one.
    kwtest::TempHome home;
    SVConfigurationTable::reset();
    const QString proxyFile = home.configDir() + "/kavrin-wanderly/ProxySetting.plist";
    QDir().mkpath(QFileInfo(proxyFile).absolutePath());
    ASSERT_TRUE(KVPlist::write(proxyFile, QVariantMap{{"ProxyEnable", 1},
                                                      {"ProxyAuthEnable", 1},
                                                      {"ProxyAddress", "proxy.lan"},
                                                      {"ProxyPort", "3128"},
                                                      {"ProxyUserName", "bob"},
                                                      {"ProxyPassword", KVStringExtensions::encryptedString("pw")}}));
    User account;
    // The server address comes from the account, whereas the proxy values come from the plist
    // written above.
    account.setODXServerIP("backup.example.net");
    const KVTunnelSettings s = KVTunnelSettings::fromConfiguration(account);
    EXPECT_EQ(s.program, "/usr/bin/stunnel4");
    EXPECT_EQ(s.configurationPath, home.path() + "/.local/state/kavrin-wanderly/tunnel/kavrin_int_ssl_001.conf");
    EXPECT_EQ(s.pidPath, home.path() + "/.local/state/kavrin-wanderly/tunnel/kavrin_int_ssl.pid");
    EXPECT_EQ(s.logPath, home.path() + "/.local/state/kavrin-wanderly/tunnel/kavrin_int_ssl.log");
    EXPECT_EQ(s.localPort, 43720);
    EXPECT_EQ(s.remotePort, 10900);
    EXPECT_EQ(s.authorityFile, "/etc/ssl/certs/ca-certificates.crt");
    const QString text = KVSecureTunnel::configurationText(s);
    // The plist holds the password encrypted. Finding "pw" here shows that fromConfiguration also
    // supplies a working readablePassword.
    EXPECT_TRUE(text.contains("\nprotocolPassword = pw\nprotocolUsername = bob\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\ncheckHost = backup.example.net\n"));
    SVConfigurationTable::reset();
}

// A tunnel to the kit's server on loopback, and rsync through it.
class KVSecureTunnelLoopback : public ::testing::Test
{
protected:
    bool startKit(kwtest::RsyncServerKit::Certificate certificate)
    {
        mKit.addAccount("alice", "alice-secret");
        return mKit.start(certificate);
    }

    // Reads the port and the authority file from the kit, so the kit has to be started first; a
    // test that uses another kit must overwrite both. Repeated calls within a test give the same
    // paths and the same local port.
    KVTunnelSettings settings()
    {
        KVTunnelSettings s;
        s.program = "/usr/bin/stunnel4";
        s.configurationPath = mWork.path() + "/tunnel/kavrin_int_ssl_001.conf";
        s.pidPath = mWork.path() + "/tunnel/kavrin_int_ssl.pid";
        s.logPath = mWork.path() + "/tunnel/kavrin_int_ssl.log";
        s.serverAddress = "127.0.0.1";
        s.localPort = mLocalPort;
        s.remotePort = mKit.tlsPort();
        s.authorityFile = mKit.authorityFile();
        return s;
    }

    using Result = kwtest::ProgramRun;

    // One backup block through the adapter to the tunnel's port.
    Result backup(const QStringList &files, const QString &password, quint16 port)
    {
        // The adapter takes its file list and its cancel file by path, so both must exist before
        // it starts. Backups run to their end with "1" in the cancel file.
        const QString op = mWork.path() + "/Operation/Backup";
        QDir().mkpath(op);
        kwtest::writeFile(op + "/SourceA", files.join('\n').toUtf8());
        kwtest::writeFile(op + "/intCancel", "1");
        // The password goes through the environment variable that rsync reads, not through the
        // arguments, where a process listing would show it. The source is "/" because the file
        // list holds absolute paths, and with --relative those paths are repeated on the server.
        return kwtest::runProgram(
            kwtest::binDir() + "/kw-rsync-adapter",
            {"--compress", "-v", "-t", "--inplace", "--bwlimit=32765", "--relative", "--timeout=900",
             QStringLiteral("--port=%1").arg(port), "--errlog-from=" + op + "/ErrorA", "--progress",
             "--block-size=30720", "--files-from=" + op + "/SourceA", "--chk-cancel=" + op + "/intCancel", "/",
             "alice@127.0.0.1::solvane/RSYNC_ACC/"},
            {"RSYNC_PASSWORD=" + password});
    }

    // Three shapes of file: a small text, a large binary below a folder with a space in its name,
    // and an empty one.
    QStringList sourceFiles()
    {
        QStringList files;
        // At 250000 bytes the file covers nine blocks of 30720. The pattern repeats every 251
        // bytes, which does not divide the block size, so neighbouring blocks differ and a
        // misplaced one would be noticed. The largest product, 249999 * 7919, is about 1.98
        // billion and still fits an int.
        QByteArray big(250000, Qt::Uninitialized);
        for (int i = 0; i < big.size(); ++i)
            big[i] = static_cast<char>((i * 7919) % 251);
        const QList<QPair<QString, QByteArray>> contents = {
            {"a.txt", "first file\n"}, {"sub dir/b.bin", big}, {"empty", ""}};
        for (const auto &c : contents) {
            const QString path = mWork.path() + "/home/alice/" + c.first;
            kwtest::writeFile(path, c.second);
            files << path;
        }
        return files;
    }

    // Follows from --relative: a source /x/a.txt ends up as RSYNC_ACC/x/a.txt in the account's
    // folder, so the full local path is simply appended.
    QString onServer(const QString &path) const
    {
        return mKit.accountFolder("alice") + "/RSYNC_ACC" + path;
    }

    // The tunnels are locals of the test bodies, so they are destroyed before the kit and the work
    // folder they depend on.
    kwtest::RsyncServerKit mKit;
    kwtest::TempDir mWork;
    // Picked once per fixture object, so that two tunnels made from settings() really compete for
    // the same port.
    quint16 mLocalPort = kwtest::freeLoopbackPort();
};

TEST_F(KVSecureTunnelLoopback, BackupThroughTheTunnelLandsByteForByte)
{
    ASSERT_TRUE(startKit(kwtest::RsyncServerKit::Certificate::SignedByAuthority)) << mKit.error().toStdString();
    KVSecureTunnel tunnel(settings());
    QString error;
    ASSERT_TRUE(tunnel.launchStunnel(&error)) << error.toStdString();
    // Remembered for two later checks: that a second launch keeps this process, and that stop ends
    // it.
    const qint64 pid = tunnel.processId();
    EXPECT_GT(pid, 0);

    // Files of the tunnel: owner only.
    EXPECT_EQ(modeOf(tunnel.settings().configurationPath), 0600);
    EXPECT_EQ(modeOf(mWork.path() + "/tunnel"), 0700);

    const QStringList files = sourceFiles();
    const Result r = backup(files, "alice-secret", tunnel.localPort());
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onServer(f)), kwtest::readFile(f)) << f.toStdString();

    // Both engines of a session use the one tunnel: starting it again keeps it.
    ASSERT_TRUE(tunnel.launchStunnel(&error)) << error.toStdString();
    EXPECT_EQ(tunnel.processId(), pid);

    // A second tunnel on the same port does not take over the first.
    KVSecureTunnel other(settings());
    EXPECT_FALSE(other.launchStunnel(&error));
    EXPECT_TRUE(error.contains("in use")) << error.toStdString();
    EXPECT_TRUE(tunnel.isRunning());
    // The refused rival must not have disturbed the first tunnel, so one more backup has to
    // succeed, not just isRunning.
    EXPECT_EQ(backup(files, "alice-secret", tunnel.localPort()).status, 0);

    tunnel.stop();
    // Polls for the end of the process, by the id noted earlier, instead of expecting it at the
    // very moment stop returns.
    EXPECT_TRUE(kwtest::waitUntil([&] { return kwtest::processEnded(pid); }));
    EXPECT_FALSE(tunnel.isRunning());
    // The log is still there after stop, so a failure can be looked into later.
    EXPECT_TRUE(QFileInfo(tunnel.settings().logPath).size() > 0);
}

// The tunnel is launched once and never again: only the server's TLS side goes away and returns.
// Backups have to fail in between and succeed afterwards through the same stunnel process, since
// stunnel connects to the server anew for each incoming connection.
TEST_F(KVSecureTunnelLoopback, TunnelOutlivesARestartOfTheServersFront)
{
    ASSERT_TRUE(startKit(kwtest::RsyncServerKit::Certificate::SignedByAuthority)) << mKit.error().toStdString();
    KVSecureTunnel tunnel(settings());
    QString error;
    ASSERT_TRUE(tunnel.launchStunnel(&error)) << error.toStdString();
    const QStringList files = sourceFiles();

    const qint64 front = mKit.tlsPid();
    mKit.stopTls();
    EXPECT_TRUE(kwtest::processEnded(front));
    const Result down = backup(files, "alice-secret", tunnel.localPort());
    EXPECT_NE(down.status, 0);
    // The adapter must pass on rsync's own error line, not just a failing status.
    EXPECT_TRUE(down.err.contains("rsync error:")) << down.err.toStdString();

    ASSERT_TRUE(mKit.startTls()) << mKit.error().toStdString();
    const Result up = backup(files, "alice-secret", tunnel.localPort());
    ASSERT_EQ(up.status, 0) << up.err.toStdString();
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onServer(f)), kwtest::readFile(f)) << f.toStdString();
}

TEST_F(KVSecureTunnelLoopback, WrongPasswordFailsWithThePasswordPhrase)
{
    ASSERT_TRUE(startKit(kwtest::RsyncServerKit::Certificate::SignedByAuthority)) << mKit.error().toStdString();
    KVSecureTunnel tunnel(settings());
    QString error;
    ASSERT_TRUE(tunnel.launchStunnel(&error)) << error.toStdString();
    const Result r = backup(sourceFiles(), "wrong-secret", tunnel.localPort());
    // 5 is rsync's exit code for an error while starting the client-server protocol, which
    // includes a refused login.
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(r.err.contains("@ERROR: password mismatch")) << r.err.toStdString();
    // The folder would appear with the first file received, so its absence shows that nothing was
    // stored.
    EXPECT_FALSE(QFile::exists(mKit.accountFolder("alice") + "/RSYNC_ACC"));
}

// One certificate comes from an authority the tunnel does not know, the other was made for a
// different host. Both launches still succeed, because stunnel sees the certificate only when it
// connects; the backup is what has to fail, with the reason in the tunnel's log.
TEST_F(KVSecureTunnelLoopback, ServerCertificateMustBeSignedAndForTheServer)
{
    for (auto certificate : {kwtest::RsyncServerKit::Certificate::UnknownAuthority,
                             kwtest::RsyncServerKit::Certificate::OtherHost}) {
        // Each round needs a kit of its own, as the certificate is chosen at start. The fixture's
        // kit is never started here, so the port and authority file taken from it are replaced
        // below.
        kwtest::RsyncServerKit kit;
        kit.addAccount("alice", "alice-secret");
        ASSERT_TRUE(kit.start(certificate)) << kit.error().toStdString();
        KVTunnelSettings s = settings();
        s.remotePort = kit.tlsPort();
        s.authorityFile = kit.authorityFile();
        KVSecureTunnel tunnel(s);
        QString error;
        ASSERT_TRUE(tunnel.launchStunnel(&error)) << error.toStdString();
        const Result r = backup(sourceFiles(), "alice-secret", tunnel.localPort());
        EXPECT_NE(r.status, 0);
        EXPECT_FALSE(QFile::exists(kit.accountFolder("alice") + "/RSYNC_ACC"));
        const QByteArray log = kwtest::readFile(s.logPath);
        EXPECT_TRUE(log.contains("certificate verify failed")) << log.toStdString();
        // Both rounds use the same local port and files, so this tunnel must be gone before the
        // next one is launched.
        tunnel.stop();
    }
}

// The password has to be written in readable form because stunnel reads it from the configuration
// file. The file is therefore limited to its owner (0600) and must disappear on stop. No backup is
// sent, so no proxy has to answer at the given address.
TEST_F(KVSecureTunnelLoopback, ProxyPasswordStaysInAnOwnerOnlyFileWhileTheTunnelRuns)
{
    ASSERT_TRUE(startKit(kwtest::RsyncServerKit::Certificate::SignedByAuthority)) << mKit.error().toStdString();
    KVTunnelSettings s = settings();
    s.proxySetting = {{"ProxyEnable", 1},   {"ProxyAuthEnable", 1}, {"ProxyAddress", "127.0.0.1"},
                      {"ProxyPort", "9"},   {"ProxyUserName", "bob"}, {"ProxyPassword", "scrambled"}};
    s.readablePassword = [](const QString &) { return QString("proxy-pw"); };
    KVSecureTunnel tunnel(s);
    QString error;
    ASSERT_TRUE(tunnel.launchStunnel(&error)) << error.toStdString();
    EXPECT_TRUE(kwtest::readFile(s.configurationPath).contains("protocolPassword = proxy-pw\n"));
    EXPECT_EQ(modeOf(s.configurationPath), 0600);
    tunnel.stop();
    EXPECT_FALSE(QFile::exists(s.configurationPath));
}

// Plays the part of an earlier run that ended without stopping its tunnel. The same configuration
// is started by hand as a detached process, so it holds the port and has written its pid file when
// the new tunnel is launched.
TEST_F(KVSecureTunnelLoopback, LeftoverTunnelOfThisConfigurationIsStoppedByItsProcessId)
{
    ASSERT_TRUE(startKit(kwtest::RsyncServerKit::Certificate::SignedByAuthority)) << mKit.error().toStdString();
    const KVTunnelSettings s = settings();
    // A tunnel that outlived the program that started it.
    QDir().mkpath(QFileInfo(s.configurationPath).absolutePath());
    kwtest::writeFile(s.configurationPath, KVSecureTunnel::configurationText(s).toUtf8());
    qint64 leftover = 0;
    ASSERT_TRUE(QProcess::startDetached(s.program, {s.configurationPath}, QString(), &leftover));
    ASSERT_TRUE(kwtest::waitForLoopbackPort(s.localPort));
    // An open port alone is not enough: the leftover is to be found by its process id, so the pid
    // file must have content before the launch.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !kwtest::readFile(s.pidPath).trimmed().isEmpty(); }));

    KVSecureTunnel tunnel(s);
    QString error;
    ASSERT_TRUE(tunnel.launchStunnel(&error)) << error.toStdString();
    // The old process must have ended by the time launchStunnel returns, because the new one needs
    // its port. The differing id shows that the leftover was replaced and not adopted.
    EXPECT_TRUE(kwtest::processEnded(leftover));
    EXPECT_NE(tunnel.processId(), leftover);
    const QStringList files = sourceFiles();
    EXPECT_EQ(backup(files, "alice-secret", tunnel.localPort()).status, 0);
}

TEST_F(KVSecureTunnelLoopback, TunnelThatCannotStartSaysWhy)
{
    ASSERT_TRUE(startKit(kwtest::RsyncServerKit::Certificate::SignedByAuthority)) << mKit.error().toStdString();
    KVTunnelSettings s = settings();
    // First failure: stunnel does start, but ends at once because it cannot load the authority
    // file.
    s.authorityFile = mWork.path() + "/no-such-authority.pem";
    KVSecureTunnel tunnel(s);
    QString error;
    EXPECT_FALSE(tunnel.launchStunnel(&error));
    EXPECT_TRUE(error.startsWith("The tunnel ended at once")) << error.toStdString();
    EXPECT_FALSE(tunnel.isRunning());

    // Second failure: there is no program to start, so a different message is expected. The
    // settings are built afresh, which also removes the bad authority path.
    s = settings();
    s.program = mWork.path() + "/no-such-program";
    KVSecureTunnel missing(s);
    EXPECT_FALSE(missing.launchStunnel(&error));
    EXPECT_TRUE(error.contains("cannot be started")) << error.toStdString();
}

} // namespace
