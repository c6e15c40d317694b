/*
 * Appends each line of an operation's summary to a text file that is opened and closed again
 * within the call. One mutex guards the strings, and AppendOperationMessage holds it across its
 * file work too, so threads cannot both create the operation's file. With no current file, the
 * append makes the session folder, lets newOperationFileLocked create a file and keeps its path
 * for the lines that follow. The session path must therefore be set before an operation's first
 * line.
 */
#include "foundation/OnlineLogController.h"

#include "platform/KVFileDescriptor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the folder and every missing folder above it, each owner-only;
// folders that exist already keep their access.
bool makeOwnerOnlyFolders(const QString &folder)
{
    // Walks up to the nearest existing ancestor, prepending as it goes, so the list runs from the
    // outermost missing folder inwards. For /a/b/c with only /a present it holds /a/b, then
    // /a/b/c, the order mkdir needs.
    QStringList missing;
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo(path).exists()) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).path();
        // The root is its own parent, so this stops the walk there.
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString &dir : missing) {
        // EEXIST is accepted because another thread or process may make the folder between the
        // check above and this call.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // A plain file of that name also gives EEXIST, so the answer rests on a folder really being
    // there.
    return QFileInfo(folder).isDir();
}

constexpr int kMaxSameSecondFiles = 10000;

} // namespace

OnlineLogController &OnlineLogController::SharedOnlineLogController()
{
    static OnlineLogController shared;
    return shared;
}

void OnlineLogController::SetOperationSessionFile(const QString &path)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOperationSessionFile = path;
}

QString OnlineLogController::OperationSessionFile() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mOperationSessionFile;
}

void OnlineLogController::SetSessionPath(const QString &path)
{
    std::lock_guard<std::mutex> guard(mLock);
    mSessionPath = path;
}

QString OnlineLogController::SessionPath() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mSessionPath;
}

void OnlineLogController::setOperationStartTime(const QString &text)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOperationStartTime = text;
}

QString OnlineLogController::operationStartTime() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mOperationStartTime;
}

void OnlineLogController::setOperationStatus(const QString &text)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOperationStatus = text;
}

QString OnlineLogController::operationStatus() const
{
    std::lock_guard<std::mutex> guard(mLock);
    return mOperationStatus;
}

int OnlineLogController::AppendOperationMessage(const QString &message)
{
    const QByteArray line = message.toUtf8() + "\r\n";
    std::lock_guard<std::mutex> guard(mLock);
    if (!mOperationSessionFile.isEmpty()) {
        // Without O_CREAT a current file that has been removed is not made again, and O_NOFOLLOW
        // refuses a symbolic link as the file itself.
        const int fd = ::open(QFile::encodeName(mOperationSessionFile).constData(),
                              O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            KVFileDescriptor::writeAll(fd, line);
            ::close(fd);
        }
        return 0;
    }
    if (mSessionPath.isEmpty() || !makeOwnerOnlyFolders(mSessionPath))
        return 0;
    const QString file = newOperationFileLocked(line);
    // After a failure the current file stays empty, so the next message tries to create one again.
    if (!file.isEmpty())
        mOperationSessionFile = file;
    return 0;
}

// Creates the next free file name of this second with the first line as its
// content; a null string when no file could be made.
QString OnlineLogController::newOperationFileLocked(const QByteArray &firstLine)
{
    // One clock reading serves both parts of the name, so they cannot fall on different sides of
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString stem = mSessionPath + QLatin1Char('/') + now.toString(QStringLiteral("MM-dd-yyyy"))
                         + QLatin1Char('_') + now.toString(QStringLiteral("MMddyyyyHHmmss"));
    for (int n = 1; n <= kMaxSameSecondFiles; ++n) {
        const QString path = n == 1 ? stem + QStringLiteral(".txt")
                                    : stem + QLatin1Char('_') + QString::number(n) + QStringLiteral(".txt");
        // O_EXCL makes the test for a free name and the creation one step; a name already taken
        // moves on to the next number.
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return QString();
        }
        const bool ok = KVFileDescriptor::writeAll(fd, firstLine);
        ::close(fd);
        if (!ok) {
            ::unlink(QFile::encodeName(path).constData());
            return QString();
        }
        return path;
    }
    return QString();
}
