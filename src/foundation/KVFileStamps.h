#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

// What the backup walker read of each file of a list handed to the storage
// utility: a companion file beside the list ("<list>.stamps"), so that the
// utility need not look at a file again to find it unchanged. One line per
// line of the list, in its order: "<mode in octal> <uid> <mtime seconds>
// <nanoseconds> <size>", or "-" for a line the walker read nothing of. The
// first line names the list it belongs to (a hash of the list's bytes): a
// companion left over from another list is not taken.
namespace KVFileStamps {

struct Stamp
{
    quint32 mode = 0; // type and permissions, as st_mode
    quint32 uid = 0;
    qint64 mtimeSeconds = 0;
    quint32 mtimeNanoseconds = 0;
    quint64 size = 0;
};

QString pathFor(const QString &listPath);

// The companion's text for the list's bytes (its lines joined by "\n").
QByteArray text(const QByteArray &listBytes, const std::vector<std::optional<Stamp>> &stamps);

// The stamps of the list's lines (split at "\n", a newline after the last
// line starting none), one per line; empty when
// the companion is not that list's or is not well formed.
std::vector<std::optional<Stamp>> parse(const QByteArray &listBytes, const QByteArray &companion);

// The same as parse(), in one pass over each file's bytes and with the
// numbers read digit by digit: for the storage utility's start of a run.
std::vector<std::optional<Stamp>> parseFast(const QByteArray &listBytes, const QByteArray &companion);

} // namespace KVFileStamps
