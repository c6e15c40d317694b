/*
 * Holds the helpers of a web request: header fields matched without regard to case, the time-out's
 * default and the escaping of values.
 */
#include "platform/KVURLRequest.h"

#include "platform/KVTiming.h"

KVURLRequest KVURLRequest::withString(const QString &address)
{
    return KVURLRequest(QUrl(address, QUrl::StrictMode));
}

void KVURLRequest::setValue(const QByteArray &value, const QByteArray &field)
{
    // Replaces the first field of that name and keeps its stored spelling and place, so setting a
    // field twice does not send it twice.
    for (auto &h : headers)
        if (h.first.compare(field, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    headers.append({field, value});
}

QByteArray KVURLRequest::value(const QByteArray &field) const
{
    for (const auto &h : headers)
        if (h.first.compare(field, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

double KVURLRequest::effectiveTimeout() const
{
    return timeoutInterval > 0 ? timeoutInterval : KVTiming::seconds("WebRequestTimeout", 60);
}

QString KVURLRequest::percentEncoded(const QString &value)
{
    // "a b&c/d" becomes "a%20b%26c/d".
    return QString::fromLatin1(value.toUtf8().toPercentEncoding("/"));
}
