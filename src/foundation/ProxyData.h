#pragma once

#include <QString>

// The four proxy values read from the proxy settings file. Every getter
// answers "" while its value is unset.
class ProxyData
{
public:
    void clearProxyData();

    QString port() const { return orEmpty(mPort); }
    QString ipaddress() const { return orEmpty(mIpaddress); }
    QString password() const { return orEmpty(mPassword); }
    QString userName() const { return orEmpty(mUserName); }

    void setPort(const QString &value) { mPort = value; }
    void setIpaddress(const QString &value) { mIpaddress = value; }
    void setPassword(const QString &value) { mPassword = value; }
    void setUserName(const QString &value) { mUserName = value; }

private:
    static QString orEmpty(const QString &value) { return value.isNull() ? QStringLiteral("") : value; }

    QString mUserName;
    QString mPassword;
    QString mIpaddress;
    QString mPort;
};
