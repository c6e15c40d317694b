/*
 * Finds the proxies for https and http traffic. query() takes the environment's values through
 * parse() when one of the variables exists, and otherwise asks Qt for the system's settings once
 * per scheme.
 */
#include "platform/KVSystemProxy.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

namespace {

// The lower-case variable wins unless it is blank. A variable that is set but blank still raises
// *set, so a user can switch the desktop's proxies off by setting it to nothing.
QString firstSet(const char *lower, const char *upper, bool *set)
{
    for (const char *name : {lower, upper}) {
        if (qEnvironmentVariableIsSet(name)) {
            *set = true;
            const QString v = qEnvironmentVariable(name).trimmed();
            if (!v.isEmpty())
                return v;
        }
    }
    return QString();
}

KVSystemProxy::Proxy fromQt(const QString &url)
{
    KVSystemProxy::Proxy p;
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(url)));
    for (const QNetworkProxy &proxy : proxies) {
        // SOCKS and direct entries are passed over; the first HTTP proxy in Qt's order is taken.
        if ((proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy) &&
            !proxy.hostName().isEmpty()) {
            p.host = proxy.hostName();
            p.port = proxy.port();
            p.enabled = true;
            break;
        }
    }
    return p;
}

} // namespace

KVSystemProxy::Proxy KVSystemProxy::parse(const QString &value)
{
    Proxy p;
    QString v = value.trimmed();
    if (v.isEmpty())
        return p;
    // Without a scheme, "host:8080" would be read with "host" as the scheme.
    if (!v.contains(QLatin1String("://")))
        v.prepend(QLatin1String("http://"));
    const QUrl url(v, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return p;
    p.host = url.host();
    p.port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    p.enabled = true;
    return p;
}

KVSystemProxy::Settings KVSystemProxy::fromEnvironment(bool *anySet)
{
    bool set = false;
    Settings s;
    s.https = parse(firstSet("https_proxy", "HTTPS_PROXY", &set));
    s.http = parse(firstSet("http_proxy", "HTTP_PROXY", &set));
    if (anySet)
        *anySet = set;
    return s;
}

KVSystemProxy::Settings KVSystemProxy::query()
{
    bool set = false;
    Settings s = fromEnvironment(&set);
    if (set)
        return s;
    // Only the scheme matters to the query; ".invalid" is a reserved ending that belongs to no
    // real site.
    s.https = fromQt(QStringLiteral("https://proxy-query.invalid/"));
    s.http = fromQt(QStringLiteral("http://proxy-query.invalid/"));
    return s;
}
