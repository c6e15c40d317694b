#pragma once

#include <QByteArray>

// Plain writes on an open file descriptor.
class KVFileDescriptor
{
public:
    // Writes every byte, going on after short writes and interrupted calls.
    // False, with errno set, when the descriptor takes no more.
    static bool writeAll(int fd, const char *data, qsizetype size);
    static bool writeAll(int fd, const QByteArray &bytes) { return writeAll(fd, bytes.constData(), bytes.size()); }
};
