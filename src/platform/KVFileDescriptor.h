#pragma once

#include <QByteArray>

// Plain reads and writes on an open file descriptor.
class KVFileDescriptor
{
public:
    // Writes every byte, going on after short writes and interrupted calls.
    // False, with errno set, when the descriptor takes no more.
    static bool writeAll(int fd, const char *data, qsizetype size);
    static bool writeAll(int fd, const QByteArray &bytes) { return writeAll(fd, bytes.constData(), bytes.size()); }
    // Reads to the end (or an error), going on after interrupted calls; with
    // a limit, stops once more than limit bytes are read.
    static QByteArray readAll(int fd, qsizetype limit = -1);
};
