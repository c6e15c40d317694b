#include "KvodxDriveLock.h"

#include "KvodxReporter.h"
#include "KvodxRunControl.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const KvodxDriveLock::kName = ".kvodx-lock";

KvodxDriveLock::~KvodxDriveLock()
{
    if (mFd >= 0)
        ::close(mFd); // lets the lock go
}

KvodxDriveLock::Result KvodxDriveLock::acquire(const QString &accountFolder, KvodxRunControl &control,
                                               KvodxReporter &reporter, QString *error)
{
    const int dirFd = ::open(QFile::encodeName(accountFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(accountFolder, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::Failed;
    }
    mFd = ::openat(dirFd, kName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(dirFd);
    if (mFd < 0) {
        *error = QStringLiteral("cannot make the lock file in %1: %2")
                     .arg(accountFolder, QString::fromLocal8Bit(std::strerror(openError)));
        return Result::Failed;
    }
    bool told = false;
    for (;;) {
        if (::flock(mFd, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) // no locks on this file system
            return Result::Held;
        if (!told) {
            char holder[32] = {};
            const ssize_t n = ::pread(mFd, holder, sizeof holder - 1, 0);
            const QByteArray pid = QByteArray(holder, int(qMax<ssize_t>(n, 0))).trimmed();
            reporter.note(QStringLiteral("Waiting: the drive folder %1 is in use by another backup%2; this backup "
                                         "goes on when it has finished")
                              .arg(accountFolder,
                                   pid.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(QString::fromLatin1(pid))));
            told = true;
        }
        if (!control.sleepFor(KvodxRunControl::pollPeriod()))
            return Result::Cancelled;
    }
    mLocked = true;
    // The id is for people only. Written over the last holder's, and cut
    // to its length only where that one was longer: a file emptied and
    // written again costs the drive a block freed and a block taken on
    // every run.
    const QByteArray self = QByteArray::number(qint64(::getpid())) + '\n';
    struct stat st {};
    if (::pwrite(mFd, self.constData(), size_t(self.size()), 0) == self.size() && ::fstat(mFd, &st) == 0
        && st.st_size > self.size() && ::ftruncate(mFd, self.size()) != 0) {
        // What is left of a longer one only follows the id.
    }
    if (told)
        reporter.note(QStringLiteral("The drive folder %1 is free again: this backup goes on").arg(accountFolder));
    return Result::Held;
}
