#pragma once

#include <QString>
#include <QVariantMap>

// The error that ends a failed web request: a domain, a code within it, a
// description for people and further details.
struct KVWebError
{
    QString domain;
    int code = 0;
    QString description;
    QVariantMap userInfo;

    bool isNull() const { return domain.isEmpty(); }

    // The connection itself failed (refused, closed, timed out, TLS): the
    // code is the network layer's.
    static QString transportDomain() { return QStringLiteral("KVWebTransport"); }
    // The server answered with a status outside 200 to 299: the code is the
    // status.
    static QString statusDomain() { return QStringLiteral("KVWebStatus"); }
    // An authentication challenge was refused (code 1001).
    static QString authDomain() { return QStringLiteral("Auth error"); }
};
