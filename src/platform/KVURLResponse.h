#pragma once

#include <QByteArray>
#include <QUrl>

// What the server answered before the body: the final address, the status
// and the announced type and length.
struct KVURLResponse
{
    QUrl url;
    int statusCode = 0;
    QByteArray mimeType;
    qint64 expectedContentLength = -1;
};
