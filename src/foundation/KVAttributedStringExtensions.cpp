/*
 * Builds one HTML anchor with address and text both escaped, so markup characters in either are
 * shown as plain characters.
 */
#include "foundation/KVAttributedStringExtensions.h"

#include <QGuiApplication>
#include <QPalette>

QString KVAttributedStringExtensions::hyperlinkFromString(const QString &text, const QUrl &url)
{
    const QString href = QString::fromLatin1(url.toEncoded()).toHtmlEscaped();
    const QString colour = QGuiApplication::palette().color(QPalette::Link).name();
    // The arg() with three values fills all places in one pass, so a "%3" inside the address or
    // the text stays as it is.
    return QStringLiteral("<a href=\"%1\" style=\"color:%3;\">%2</a>").arg(href, text.toHtmlEscaped(), colour);
}
