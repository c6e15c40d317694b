/*
 * Runs the account service as a child process and exchanges everything with it through files in
 * one temporary directory. start() makes the certificates, writes the fixtures and an empty fault
 * list, launches the program and waits for its port file, so the host names are usable only after
 * it has returned true. From then on setFaults() replaces the file the service reads, while
 * requests() and fixtures() read what the service has written. configTable() adds the matching
 * client side: a configuration table that trusts the test authority.
 */
#include "KWAccountService.h"

#include "KWTestSupport.h"

#include "platform/KVPlist.h"

#include <QFile>
#include <QJsonDocument>

namespace kwtest {

namespace {

// Runs in dir, so the arguments can be bare file names. A start that fails, more than 60 seconds,
// a crash and a non-zero exit all count as failure; error may be null.
bool runOpenssl(const QStringList &args, const QString &dir, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("openssl", args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

// Works in three steps that build on each other: a self-signed authority, a key with a signing
// request for the server, and the server certificate signed by that authority. The chain of &&
// stops at the first failure.
bool makeCertificates(const QString &dir, const QString &name, QString *error)
{
    const QString ca = name + "-ca";
    // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!writeFile(dir + "/" + name + ".ext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"))
        return false;
    return runOpenssl(QStringList{"req", "-x509"} + ec
                          + QStringList{"-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2",
                                        "-subj", "/CN=" + name + " test authority"},
                      dir, error)
        && runOpenssl(QStringList{"req"} + ec
                          + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.1"},
                      dir, error)
        && runOpenssl({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                       "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext"},
                      dir, error);
}

AccountService::AccountService(const QJsonObject &fixtures, Certificate certificate)
    : mFixtures(fixtures), mCertificate(certificate)
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

AccountService::~AccountService()
{
    // Stops the child and waits for its end, so that the QProcess member is not destroyed while
    // still running.
    if (mProcess.state() != QProcess::NotRunning) {
        mProcess.kill();
        mProcess.waitForFinished(5000);
    }
}

bool AccountService::start()
{
    const QString dir = mDir.path();
    // Both pairs are made whichever is served. authorityFile() names the "trusted" authority in
    // either case, so a service started with Foreign presents a certificate the client cannot
    // verify.
    if (!makeCertificates(dir, "trusted", &mError) || !makeCertificates(dir, "foreign", &mError))
        return false;
    writeFile(dir + "/fixtures.json", QJsonDocument(mFixtures).toJson());
    // Written before the launch, so the service finds a valid, empty rule list from its first
    // request on.
    writeFile(dir + "/faults.json", "[]");
    const QString served = mCertificate == Trusted ? "trusted" : "foreign";
    mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mProcess.start(binDir() + "/kw-account-service",
                   {"--fixtures", dir + "/fixtures.json", "--cert", dir + "/" + served + ".pem", "--key",
                    dir + "/" + served + ".key", "--port-file", dir + "/ports.json", "--request-log",
                    dir + "/requests.jsonl", "--faults", dir + "/faults.json"});
    if (!mProcess.waitForStarted(10000)) {
        mError = "the account service did not start";
        return false;
    }
    // The wait also ends when the process exits, so an early failure does not use up the whole
    // timeout. The second test then tells the two endings apart.
    if (!waitUntil([&] { return QFile::exists(dir + "/ports.json") || mProcess.state() == QProcess::NotRunning; })
        || !QFile::exists(dir + "/ports.json")) {
        mError = "the account service did not listen";
        return false;
    }
    const QJsonObject ports = QJsonDocument::fromJson(readFile(dir + "/ports.json")).object();
    mHttpsPort = quint16(ports.value("https").toInt());
    mHttpPort = quint16(ports.value("http").toInt());
    // A port missing from the file reads as 0, so the start counts as failed unless both are
    // known.
    return mHttpsPort != 0 && mHttpPort != 0;
}

QString AccountService::httpsHost() const { return QStringLiteral("127.0.0.1:%1").arg(mHttpsPort); }
QString AccountService::httpHost() const { return QStringLiteral("127.0.0.1:%1").arg(mHttpPort); }
QString AccountService::authorityFile() const { return mDir.path() + "/trusted-ca.pem"; }

void AccountService::setFaults(const QJsonArray &rules)
{
    const QString path = mDir.path() + "/faults.json";
    writeFile(path + ".tmp", QJsonDocument(rules).toJson());
    // QFile::rename does not overwrite, so the old file has to go first. Writing to the side and
    // renaming keeps a half-written list from being read.
    QFile::remove(path);
    QFile::rename(path + ".tmp", path);
}

// Parses the whole log again at each call, one JSON object per line. The newline at the end leaves
// an empty last piece, which is skipped.
QList<QJsonObject> AccountService::requests() const
{
    QList<QJsonObject> out;
    for (const QByteArray &line : readFile(mDir.path() + "/requests.jsonl").split('\n'))
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

// Compares with the path alone, without the query; that is part of "target".
QList<QJsonObject> AccountService::requests(const QString &path) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &r : requests())
        if (r.value("path").toString() == path)
            out.append(r);
    return out;
}

QJsonObject AccountService::fixtures() const
{
    // Reads the file and not mFixtures, which keeps the values given at construction.
    return QJsonDocument::fromJson(readFile(mDir.path() + "/fixtures.json")).object();
}

} // namespace kwtest

namespace kwtest {

QString AccountService::configTable(const QVariantMap &values) const
{
    QVariantMap table = KVPlist::read(shareDir() + "/main/Localizable.plist").toMap();
    table.insert("WebAuthorityFile", authorityFile());
    // Applied last, so a given value wins over the main table and even over the authority. The
    // file name is fixed, so a second call replaces the table of the first.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        table.insert(it.key(), it.value());
    const QString path = mDir.path() + "/Localizable.plist";
    KVPlist::write(path, table);
    return path;
}

} // namespace kwtest
