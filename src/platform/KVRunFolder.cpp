/*
 * Gives a run a private work folder whose ownership is an flock on a file inside it. claim() drops
 * the folder held so far, clears leftovers from the parent, then makes and locks a new folder;
 * remove() and the destructor undo that. The static queries walk the parent's folders and test
 * each lock without waiting, so the kernel's lock state decides who owns a folder, not the pid in
 * its name. The object's mutex guards its path, parent and descriptor together.
 */
#include "platform/KVRunFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by the objects of this process, so two claims with one label get different names, such as
// "job-412-0" and "job-412-1".
std::atomic<unsigned> gNextRun{0};

// NoLock means the lock file could not be opened, as in a folder that claim() has made but not
// locked yet. Such a folder is neither owned nor a leftover, so clean-up leaves it alone.
enum class Owner { None, Live, NoLock };

// Whether a live run owns folder. With `keep`, a folder no one owns stays
// locked by *keep until the caller closes it.
Owner ownerOf(const QString &folder, int *keep = nullptr)
{
    const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + KVRunFolder::lockName());
    const int fd = ::open(lock.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Owner::NoLock;
    // An flock belongs to the open file, not to the process, so this second open conflicts even
    // with a lock held by this same process. That is how a run's own folder reads as Live.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Owner::Live;
    }
    if (keep)
        *keep = fd;
    else
        ::close(fd);
    return Owner::None;
}

QStringList runFolders(const QString &parent, const QString &label)
{
    QStringList out;
    const QDir dir(parent);
    // No label means no name filter, so the folders of other programs are listed too.
    const QStringList filter = label.isEmpty() ? QStringList() : QStringList{label + QStringLiteral("-*")};
    for (const QFileInfo &info : dir.entryInfoList(filter, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
        out << info.absoluteFilePath();
    return out;
}

} // namespace

KVRunFolder::~KVRunFolder()
{
    remove();
}

bool KVRunFolder::claim(const QString &parent, const QString &label)
{
    std::lock_guard<std::mutex> g(mLock);
    // The public remove() would lock mLock again, and a std::mutex cannot be taken twice by one
    // thread.
    removeLocked();
    if (parent.isEmpty())
        return false;
    if (!QFileInfo::exists(parent)) {
        // A failure here shows up as a failing mkdir() below. A parent that already exists keeps
        // its mode.
        QDir().mkpath(parent);
        ::chmod(QFile::encodeName(parent).constData(), 0700);
    }
    removeLeftOvers(parent);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = QStringLiteral("%1/%2-%3-%4").arg(parent, label).arg(qint64(::getpid())).arg(gNextRun++);
        const QByteArray folder = QFile::encodeName(path);
        if (::mkdir(folder.constData(), 0700) != 0) {
            // An earlier process with the same pid may have left this name; the counter has moved
            // on, so the next attempt tries another.
            if (errno == EEXIST)
                continue;
            return false;
        }
        const QByteArray lock = QFile::encodeName(path + QLatin1Char('/') + lockName());
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue; // another program's clean-up took the new folder away
        struct stat held = {}, named = {};
        // A clean-up that found the folder before the lock was taken may
        // have removed it meanwhile: the lock must still be the named file.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || ::stat(lock.constData(), &named) != 0
            || held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        // The fields are filled only after the lock has been checked, so a failed claim leaves the
        // object empty.
        mParent = parent;
        mPath = path;
        mFd = fd;
        return true;
    }
    return false;
}

void KVRunFolder::remove()
{
    std::lock_guard<std::mutex> g(mLock);
    removeLocked();
}

void KVRunFolder::removeLocked()
{
    if (mFd < 0)
        return;
    // Removed while still held, so no clean-up takes it for a leftover.
    QDir(mPath).removeRecursively();
    ::close(mFd);
    mFd = -1;
    mPath.clear();
    mParent.clear();
}

bool KVRunFolder::isClaimed() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mFd >= 0;
}

QString KVRunFolder::path() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mPath;
}

QString KVRunFolder::parent() const
{
    std::lock_guard<std::mutex> g(mLock);
    return mParent;
}

QStringList KVRunFolder::ownedFolders(const QString &parent, const QString &label)
{
    QStringList out;
    for (const QString &folder : runFolders(parent, label))
        if (ownerOf(folder) == Owner::Live)
            out << folder;
    return out;
}

QStringList KVRunFolder::leftOverFolders(const QString &parent, const QString &label)
{
    QStringList out;
    for (const QString &folder : runFolders(parent, label))
        if (ownerOf(folder) == Owner::None)
            out << folder;
    return out;
}

QStringList KVRunFolder::removeLeftOvers(const QString &parent)
{
    QStringList removed;
    if (parent.isEmpty())
        return removed;
    for (const QString &folder : runFolders(parent, QString())) {
        int fd = -1;
        // The lock taken here stays held during the removal, so a claim() racing for the same
        // folder fails its own flock and moves on to a new name.
        if (ownerOf(folder, &fd) != Owner::None)
            continue;
        QDir(folder).removeRecursively();
        ::close(fd);
        removed << folder;
    }
    const QDir dir(parent);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::System | QDir::Hidden))
        if (QFile::remove(info.absoluteFilePath()))
            removed << info.absoluteFilePath();
    return removed;
}
