#pragma once

#include <QString>
#include <QUrl>

// Rich text for labels (QLabel with rich text and links enabled).
class KVAttributedStringExtensions
{
public:
    // The text as one link to the address, drawn blue over its whole length.
    static QString hyperlinkFromString(const QString &text, const QUrl &url);
};
