#include "foundation/KVAttributedStringExtensions.h"

QString KVAttributedStringExtensions::hyperlinkFromString(const QString &text, const QUrl &url)
{
    const QString href = QString::fromLatin1(url.toEncoded()).toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\" style=\"color:#0000ff;\">%2</a>").arg(href, text.toHtmlEscaped());
}
