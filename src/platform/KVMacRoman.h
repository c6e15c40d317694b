#pragma once

#include <QByteArray>
#include <QString>

// The classic Macintosh 8-bit character set, the reading of last resort for
// output bytes that are not UTF-8: every byte maps to one character, so the
// decoding never fails.
class KVMacRoman
{
public:
    static QString decode(const QByteArray &bytes);

    // Strict UTF-8: false (and *text untouched) when the bytes hold an
    // invalid or incomplete sequence.
    static bool decodeUtf8(const QByteArray &bytes, QString *text);
};
