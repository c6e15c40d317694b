/*
 * Owns a directory descriptor and reaches the folders below it by opening one name at a time
 * relative to the last. The starting folder is opened by path, where links are followed; from
 * there on each step refuses them. Every object closes its own descriptor, so moves and duplicates
 * must never leave two objects with the same one. Failures give an object that is not open, with
 * the reason in the error string.
 */
#include "KvodxFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

KvodxFolder::~KvodxFolder()
{
    if (mFd >= 0)
        ::close(mFd);
}

KvodxFolder &KvodxFolder::operator=(KvodxFolder &&other) noexcept
{
    // Moving an object onto itself would otherwise close its descriptor and lose it.
    if (this != &other) {
        if (mFd >= 0)
            ::close(mFd);
        mFd = other.mFd;
        // The source must forget the number, or its destructor would close a descriptor that now
        // belongs here.
        other.mFd = -1;
    }
    return *this;
}

QByteArray KvodxFolder::encodeName(const QString &name)
{
    return QFile::encodeName(name);
}

QString KvodxFolder::decodeName(const QByteArray &name)
{
    return QFile::decodeName(name);
}

KvodxFolder KvodxFolder::openPath(const QString &path, bool create, QString *error)
{
    if (create && !QDir().mkpath(path)) {
        *error = QStringLiteral("cannot create the folder %1").arg(path);
        return {};
    }
    const int fd = ::open(encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the folder %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    return KvodxFolder(fd);
}

KvodxFolder KvodxFolder::openChild(const QStringList &components, bool create, mode_t mode,
                                   QString *error) const
{
    if (components.isEmpty()) {
        // A duplicate, because the returned object closes what it holds and this one must stay
        // open.
        const int fd = ::fcntl(mFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return KvodxFolder(fd);
    }
    // Each folder on the way is opened from the one before; this folder's
    // own descriptor stays with it.
    int current = mFd;
    for (const QString &component : components) {
        const int next = openOne(current, encodeName(component), create, mode, error);
        // For "a/b", the descriptor of "a" is closed once "b" has been tried, whether or not that
        // worked; the last one opened passes to the result.
        if (current != mFd)
            ::close(current);
        if (next < 0)
            return {};
        current = next;
    }
    return KvodxFolder(current);
}

int KvodxFolder::openOne(int dirFd, const QByteArray &name, bool create, mode_t mode, QString *error)
{
    // O_NOFOLLOW guards only the last name of a path, which is why the caller hands over a single
    // component.
    int next = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
        int made = ::mkdirat(dirFd, name.constData(), mode);
        struct stat st {};
        // Only a folder lacking the owner's write or search bit is changed: 0550 becomes 0750, and
        // the other bits stay.
        if (made != 0 && errno == EACCES && ::fstat(dirFd, &st) == 0 && (st.st_mode & 0300) != 0300
            && ::fchmod(dirFd, (st.st_mode & 07777) | 0700) == 0) {
            // A folder of the user's own, made read-only by a run before
            // this one (it gets its mode back when the run ends).
            made = ::mkdirat(dirFd, name.constData(), mode);
        }
        // EEXIST means another process made the name in the meantime. The open below decides
        // whether it is a real folder.
        if (made != 0 && errno != EEXIST) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            return -1;
        }
        next = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
        *error = errno == ELOOP || errno == ENOTDIR ? QStringLiteral("%1 is not a folder").arg(decodeName(name))
                                                    : QString::fromLocal8Bit(std::strerror(errno));
    }
    return next;
}

// "/a//b/" gives "a" and "b". After a refusal the list may still hold the parts before the bad
// one, so it is only of use when this returns true.
bool KvodxFolder::splitRelative(const QString &path, QStringList *components, QString *error)
{
    components->clear();
    if (path.contains(QChar(0)) || path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'))) {
        *error = QStringLiteral("the name holds a control character");
        return false;
    }
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            *error = QStringLiteral("the path holds \".\" or \"..\"");
            return false;
        }
        *components << part;
    }
    if (components->isEmpty()) {
        *error = QStringLiteral("the path is empty");
        return false;
    }
    return true;
}
