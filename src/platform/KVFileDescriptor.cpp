/*
 * Loops around read and write so that callers need not handle partial transfers or EINTR.
 */
#include "platform/KVFileDescriptor.h"

#include <cerrno>
#include <unistd.h>

bool KVFileDescriptor::writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QByteArray KVFileDescriptor::readAll(int fd, qsizetype limit)
{
    QByteArray data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
        // The result may exceed the limit by up to one buffer, which lets callers recognise
        // oversized input.
        if (limit >= 0 && data.size() > limit)
            break;
    }
    return data;
}
