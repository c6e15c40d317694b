#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include "KWTempDir.h"

namespace kwtest {

// Makes a test authority and a server certificate for 127.0.0.1 and
// localhost signed by it, with openssl, into dir: <name>-ca.pem and
// <name>.pem / <name>.key. False when openssl fails.
bool makeCertificates(const QString &dir, const QString &name, QString *error = nullptr);

// The account service (build/bin/kw-account-service) run for one test, on
// free loopback ports, with its own certificates made at start; the test
// trusts authorityFile(). Creating one clears this process's proxy
// variables, so requests go straight to the service unless the test sets a
// proxy afterwards.
class AccountService
{
public:
    enum Certificate {
        Trusted,  // signed by authorityFile()
        Foreign   // signed by another authority
    };

    explicit AccountService(const QJsonObject &fixtures, Certificate certificate = Trusted);
    ~AccountService();
    AccountService(const AccountService &) = delete;
    AccountService &operator=(const AccountService &) = delete;

    bool start();
    QString error() const { return mError; }

    QString httpsHost() const; // "127.0.0.1:port"
    QString httpHost() const;
    QString authorityFile() const; // the authority the client should trust
    QString folder() const { return mDir.path(); }

    // Fault switches: each rule {"path", "user", "kind": "empty"|"close"|"drop"|
    // "status"|"delay", "status", "seconds", "times"}; read by the service
    // on its next request.
    void setFaults(const QJsonArray &rules);
    // Every request received so far, one object per request: "method",
    // "target", "path", "headers", "body", "fault", "scheme".
    QList<QJsonObject> requests() const;
    QList<QJsonObject> requests(const QString &path) const;
    // The fixtures as the service has written them back.
    QJsonObject fixtures() const;

    // A copy of the main program's configuration table with the web
    // authority set to authorityFile() and the given values added; returns
    // its path (for SVConfigurationTable::setTablePath or KW_CONFIG_TABLE).
    QString configTable(const QVariantMap &values = {}) const;

private:
    kwtest::TempDir mDir;
    QJsonObject mFixtures;
    Certificate mCertificate;
    QProcess mProcess;
    quint16 mHttpsPort = 0;
    quint16 mHttpPort = 0;
    QString mError;
};

} // namespace kwtest
