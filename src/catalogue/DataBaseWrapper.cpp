#include "catalogue/DataBaseWrapper.h"

#include "catalogue/KVDatabaseWrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Holds an advisory lock on the catalogue folder for its lifetime.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder)
    {
        const QByteArray path = QFile::encodeName(folder);
        mFd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mFd >= 0 && ::flock(mFd, LOCK_EX) != 0) {
            ::close(mFd);
            mFd = -1;
        }
    }
    ~FolderLock()
    {
        if (mFd >= 0) {
            ::flock(mFd, LOCK_UN);
            ::close(mFd);
        }
    }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

private:
    int mFd = -1;
};

} // namespace

std::mutex &DataBaseWrapper::mergeLock()
{
    static std::mutex *lock = new std::mutex; // outlives every thread at exit
    return *lock;
}

bool DataBaseWrapper::updateMasterDataBase(const QString &folder, const QString &user,
                                           QString *error)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        if (error)
            *error = QStringLiteral("No catalogue folder \"%1\"").arg(folder);
        return false;
    }
    std::lock_guard<std::mutex> processLock(mergeLock());
    FolderLock folderLock(folder);

    QDir dir(folder);
    QStringList journals = dir.entryList(QStringList{QStringLiteral("*.svt")},
                                         QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Journal names sort in the order they were written.
    std::sort(journals.begin(), journals.end());
    bool found = false;
    for (const QString &name : std::as_const(journals)) {
        if (!name.endsWith(QLatin1String(".svt")))
            continue;
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path))
            continue; // merged meanwhile by another process
        found = true;
        KVDatabaseWrapper journal;
        QString why;
        const bool readable = journal.openDatabaseAtPath(folder, name, &why)
            && journal.dataBaseHandle()
                   ->prepare(QStringLiteral("SELECT count(*) FROM FILE_TABLE_TEMP"))
                   .isValid();
        if (!readable) {
            journal.closeDatabase();
            qWarning("catalogue: journal %s is not readable, set aside: %s",
                     qUtf8Printable(path), qUtf8Printable(why));
            QFile::rename(path, path + QStringLiteral(".damaged"));
            continue;
        }
        if (!journal.updateMasterDatabase(folder, user, &why)) {
            // The master could not take it: keep this journal and every later
            // one, so that they still merge in order.
            qWarning("catalogue: journal %s kept for the next merge: %s", qUtf8Printable(path),
                     qUtf8Printable(why));
            if (error)
                *error = why;
            break;
        }
        journal.removeDataBaseAtPath(path);
    }
    return found;
}
