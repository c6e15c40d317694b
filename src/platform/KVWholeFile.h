#pragma once

#include <QByteArray>
#include <QString>

// Files written whole: the new content goes into a temporary file beside the
// path and is renamed over it once complete, so a reader sees the old content
// or the new one, never a part.
class KVWholeFile
{
public:
    // False when the file could not be written; the path then keeps what it
    // held.
    static bool write(const QString &path, const QByteArray &data);
    // The text as UTF-8.
    static bool writeText(const QString &path, const QString &text) { return write(path, text.toUtf8()); }
};
