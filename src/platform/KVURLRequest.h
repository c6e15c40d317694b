#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// One web request as its caller prepares it: address, method, header
// fields, body and time-out. A time-out of 0 takes the default of the
// timing table ("WebRequestTimeout").
struct KVURLRequest
{
    QUrl url;
    QByteArray httpMethod = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray httpBody;
    double timeoutInterval = 0; // seconds without progress before the request fails

    KVURLRequest() = default;
    explicit KVURLRequest(const QUrl &address) : url(address) {}
    // A request for an address written as text; an unreadable address gives
    // an invalid url, which fails when sent.
    static KVURLRequest withString(const QString &address);

    void setValue(const QByteArray &value, const QByteArray &field);
    QByteArray value(const QByteArray &field) const;
    double effectiveTimeout() const;

    // A value for a query or a form body: UTF-8, every byte other than
    // letters, digits, "-", ".", "_", "~" and "/" percent-escaped, so no
    // value can add a field, cut the query or change its meaning.
    static QString percentEncoded(const QString &value);
};
