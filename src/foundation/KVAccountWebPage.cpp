/*
 * Builds the addresses and the form body for opening the account's pages signed in, and does no
 * network traffic itself. The caller posts to the token address and passes the reply on to get the
 * page to open.
 */
#include "foundation/KVAccountWebPage.h"

#include "foundation/KVStringExtensions.h"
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
    // A reply without a colon leaves the token empty, so it is refused as well.
    if (parts.value(0) != QLatin1String("SUCCESS") || token.isEmpty())
        return QUrl();
    return QUrl(QStringLiteral("https://%1/qmanager/desktop/Auto?token=%2").arg(host, KVURLRequest::percentEncoded(token)));
}

QString shareRequestBody(const QString &userName, const QString &password,
                         const QList<std::pair<bool, QString>> &items)
{
    const auto escaped = [](const QString &text) {
        return KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(text);
    };
    QString paths;
    for (const auto &[isFile, path] : items)
        paths += (isFile ? QStringLiteral("&filePaths=%1") : QStringLiteral("&folderPaths=%1")).arg(escaped(path));
    // Both values go in with one arg() call, and the paths are appended afterwards: an escape such
    // as "%20" in a value would otherwise be taken for a place marker.
    return QStringLiteral("uid=%1&pwd=%2&op_type=share").arg(escaped(userName), escaped(password)) + paths;
}

} // namespace KVAccountWebPage
