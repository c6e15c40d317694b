/*
 * Names partial files so that their owner can be read back from the name, and removes those whose
 * owning process is gone. removeLeftovers() cleans one folder the caller has open, while
 * sweepRecords() finds the folders through records that Record wrote. Both rely on ownerOf() and
 * isRunning(), so the format made by temporaryName() and the checks in ownerOf() must change
 * together. A run calls Record::add() before writing into a folder and finish() at its end; a
 * record that is still there later is what the sweep works from.
 */
#include "foundation/KVPartialFiles.h"

#include "platform/KVFileDescriptor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kPrefix = ".kvodx-part-";
constexpr int kHashDigits = 20;

bool allOf(QByteArrayView text, const char *digits)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        // strchr() also finds the string's closing zero, so a zero byte in the text has to be
        // refused separately.
        if (!std::strchr(digits, c) || c == '\0')
            return false;
    }
    return true;
}

} // namespace

QByteArray KVPartialFiles::temporaryName(const QByteArray &name)
{
    // Ten bytes of the hash give the 20 hex digits ownerOf() expects, whatever the length of the
    // name. Neither the digits nor the base-36 number contains "-", so the parts split cleanly.
    return kPrefix + QCryptographicHash::hash(name, QCryptographicHash::Sha1).left(kHashDigits / 2).toHex() + '-'
           + QByteArray::number(qint64(::getpid())) + '-'
           + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

qint64 KVPartialFiles::ownerOf(const QByteArray &name)
{
    if (!name.startsWith(kPrefix))
        return -1;
    const QByteArrayView rest = QByteArrayView(name).sliced(kPrefix.size());
    if (rest.size() < kHashDigits || !allOf(rest.first(kHashDigits), "0123456789abcdef"))
        return -1;
    if (rest.size() == kHashDigits)
        return 0;
    // After the hash, "-4711-k9z" splits into an empty part, "4711" and "k9z"; any other shape is
    // not a partial file's name.
    const QList<QByteArray> parts = rest.sliced(kHashDigits).toByteArray().split('-');
    // "", pid, random
    if (parts.size() != 3 || !parts[0].isEmpty() || !allOf(parts[1], "0123456789")
        || !allOf(parts[2], "0123456789abcdefghijklmnopqrstuvwxyz"))
        return -1;
    bool ok = false;
    const qint64 pid = parts[1].toLongLong(&ok);
    // A process id of 0 is refused here because 0 already stands for the fixed form.
    return ok && pid > 0 ? pid : -1;
}

bool KVPartialFiles::isRunning(qint64 pid)
{
    // kill() takes zero and negative ids for process groups, and a larger number would be cut down
    // to some other process's id.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only tests for the process. An error such as EPERM still means
    // it exists, so only ESRCH counts as gone.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

int KVPartialFiles::removeLeftovers(int dirFd, bool fixedToo)
{
    // closedir() closes the descriptor given to fdopendir(), so a duplicate is used and dirFd
    // stays open for the removals below. The two share one read position, hence the rewind.
    const int fd = ::dup(dirFd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    ::rewinddir(dir);
    // Names are collected first and removed after the listing ends, so that removals don't disturb
    // readdir().
    QList<QByteArray> leftovers;
    const qint64 self = ::getpid();
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        const qint64 owner = ownerOf(name);
        if (owner < 0 || owner == self || (owner == 0 && !fixedToo) || (owner > 0 && isRunning(owner)))
            continue;
        leftovers << name;
    }
    ::closedir(dir);
    int removed = 0;
    for (const QByteArray &name : leftovers) {
        struct stat st {};
        // Only what a run writes there: a file or a link, never a folder.
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
            && ::unlinkat(dirFd, name.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

QString KVPartialFiles::recordFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/kavrin-wanderly/storage-utility/restore-parts");
}

int KVPartialFiles::sweepRecords()
{
    const QDir folder(recordFolder());
    int removed = 0;
    const qint64 self = ::getpid();
    for (const QString &entry : folder.entryList({QStringLiteral("*.parts")}, QDir::Files | QDir::Hidden)) {
        bool ok = false;
        // The record's name starts with its run's process id: "4711-k9z.parts" gives 4711. A name
        // without a number there is left alone.
        const qint64 pid = entry.section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (!ok || pid == self || isRunning(pid))
            continue;
        const QString path = folder.filePath(entry);
        QFile record(path);
        if (!record.open(QIODevice::ReadOnly))
            continue;
        // A path can't contain a zero byte, so it separates the entries safely even when a
        // folder's name has a newline. The closing one leaves an empty last piece, skipped below.
        const QList<QByteArray> folders = record.readAll().split('\0');
        record.close();
        for (const QByteArray &recorded : folders) {
            if (recorded.isEmpty())
                continue;
            const int dirFd = ::open(recorded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0)
                continue;
            // That run's partial files only.
            const int fd = ::dup(dirFd);
            DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
            QList<QByteArray> names;
            if (dir) {
                while (const dirent *e = ::readdir(dir)) {
                    const QByteArray name(e->d_name);
                    // Compared with this record's process id alone, so fixed-form files and those
                    // of other runs stay.
                    if (ownerOf(name) == pid)
                        names << name;
                }
                ::closedir(dir);
            } else if (fd >= 0) {
                ::close(fd);
            }
            for (const QByteArray &name : names) {
                struct stat st {};
                if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
                    && ::unlinkat(dirFd, name.constData(), 0) == 0)
                    ++removed;
            }
            ::close(dirFd);
        }
        QFile::remove(path);
    }
    return removed;
}

KVPartialFiles::Record::~Record()
{
    // Closes the descriptor but leaves the file on disk: without finish(), a later sweep can still
    // find the folders.
    if (mFd >= 0)
        ::close(mFd);
}

bool KVPartialFiles::Record::add(const QString &folder)
{
    std::lock_guard<std::mutex> hold(mLock);
    if (mFolders.contains(folder))
        return true;
    if (mFd < 0) {
        const QString where = recordFolder();
        if (!QDir().mkpath(where))
            return false;
        ::chmod(QFile::encodeName(where).constData(), 0700);
        // The process id must come first, as sweepRecords() reads it from there.
        mPath = where + QStringLiteral("/%1-%2.parts")
                            .arg(qint64(::getpid()))
                            .arg(QRandomGenerator::system()->generate64(), 0, 36);
        mFd = ::open(QFile::encodeName(mPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (mFd < 0)
            return false;
    }
    const QByteArray entry = QFile::encodeName(folder) + '\0';
    if (!KVFileDescriptor::writeAll(mFd, entry.constData(), entry.size()))
        return false;
    // Noted only after the write succeeded, so a failed folder is tried again at the next call.
    mFolders.insert(folder);
    return true;
}

void KVPartialFiles::Record::finish()
{
    std::lock_guard<std::mutex> hold(mLock);
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
        QFile::remove(mPath);
    }
    mFolders.clear();
}
