#include "foundation/KVAccountWebPage.h"

#include "platform/KVURLRequest.h"

#include <QStringList>

namespace KVAccountWebPage {

QString tokenRequestURL(const QString &host)
{
    return QStringLiteral("https://%1/qmanager/desktop/getToken").arg(host);
}

QUrl signedInPage(const QByteArray &tokenReply, const QString &host)
{
    const QStringList parts = QString::fromUtf8(tokenReply).split(QLatin1Char(':'));
    QString token = parts.value(1);
    token.remove(QLatin1Char('\n'));
    token.remove(QLatin1Char('\r'));
    if (parts.value(0) != QLatin1String("SUCCESS") || token.isEmpty())
        return QUrl();
    return QUrl(QStringLiteral("https://%1/qmanager/desktop/Auto?token=%2").arg(host, KVURLRequest::percentEncoded(token)));
}

} // namespace KVAccountWebPage
