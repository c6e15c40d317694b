/*
 * Keeps a temporary directory for the lifetime of one object and writes UTF-8 text files into it,
 * reporting failure as an empty path.
 */
#include "platform/KVPrivateFiles.h"

#include "platform/KVFileDescriptor.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

KVPrivateFiles::KVPrivateFiles()
    : mDir(QDir::tempPath() + QStringLiteral("/kw-private-XXXXXX"))
{
    if (mDir.isValid())
        ::chmod(QFile::encodeName(mDir.path()).constData(), 0700);
}

QString KVPrivateFiles::write(const QString &name, const QString &text)
{
    if (!mDir.isValid() || name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return QString();
    const QString path = mDir.filePath(name);
    const QByteArray encoded = QFile::encodeName(path);
    ::unlink(encoded.constData());
    // The unlink above lets a name be used again; O_EXCL then insists on a new file, so an
    // existing file or link is not written through.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QString();
    bool ok = ::fchmod(fd, 0600) == 0 && KVFileDescriptor::writeAll(fd, text.toUtf8());
    // close stands first so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(encoded.constData());
        return QString();
    }
    return path;
}
