#include "catalogue/DataBaseWrapper.h"

#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KavrinDBManager.h"
#include "foundation/KVDriveNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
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

quint32 bigEndian32(const unsigned char *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// A master that exists and is damaged: it does not begin as a database, it
// is shorter than its header says, or (thorough) SQLite cannot read it or its
// quick check of every page finds a fault. A master that is only busy, or
// that a rollback journal beside it is still to restore, is not damaged.
bool masterIsDamaged(const QString &master, bool thorough, QString *why)
{
    const QByteArray file = QFile::encodeName(master);
    struct stat st {};
    if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    struct stat journal {};
    const bool hotJournal = ::lstat((file + "-journal").constData(), &journal) == 0 && journal.st_size > 0;
    if (!hotJournal) {
        unsigned char header[100] = {};
        const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        const ssize_t n = ::read(fd, header, sizeof header);
        ::close(fd);
        if (n != ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) {
            *why = QStringLiteral("not a database");
            return true;
        }
        const quint32 pageSize = header[16] == 0 && header[17] == 1 ? 65536u : (quint32(header[16]) << 8) | header[17];
        const quint32 pages = bigEndian32(header + 28);
        // The page count holds when its stamp matches the change counter.
        if (bigEndian32(header + 92) == bigEndian32(header + 24) && pages > 0
            && qint64(pages) * pageSize > qint64(st.st_size)) {
            *why = QStringLiteral("cut short: %1 of %2 bytes").arg(qint64(st.st_size)).arg(qint64(pages) * pageSize);
            return true;
        }
    }
    if (!thorough)
        return false;
    KVSQLiteDatabase db;
    if (!db.open(master, why))
        return db.lastErrorIsDamage();
    KVSQLiteStatement check = db.prepare(QStringLiteral("PRAGMA quick_check(1)"));
    if (!check.isValid())
        return db.lastErrorIsDamage();
    const int rc = check.step();
    if (rc == SQLITE_ROW) {
        const QString verdict = check.text(0);
        if (verdict == QLatin1String("ok"))
            return false;
        *why = verdict;
        return true;
    }
    *why = db.lastErrorMessage();
    return KVSQLiteDatabase::isDamageCode(rc);
}

// Renames from to to unless to exists.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray a = QFile::encodeName(from);
    const QByteArray b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: never over an existing file still.
    struct stat st {};
    if (::lstat(b.constData(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(a.constData(), b.constData()) == 0;
}

// Sets a damaged master aside under a name of its own beside it, with its
// rollback journal; the aside path, or empty.
QString setMasterAside(const QString &master)
{
    const QString stamp =
        QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 0; n < 100; ++n) {
        const QString aside = master + QStringLiteral(".damaged-") + stamp
            + (n == 0 ? QString() : QStringLiteral("-%1").arg(n));
        if (!renameNoReplace(master, aside)) {
            if (errno == EEXIST)
                continue;
            return QString();
        }
        // A journal left beside it belongs to it, never to the new master.
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            if (QFileInfo::exists(master + QLatin1String(suffix)))
                renameNoReplace(master + QLatin1String(suffix), aside + QLatin1String(suffix));
        return aside;
    }
    return QString();
}

// Backed-up files in a finished journal.
qsizetype backedUpRows(const QString &journal)
{
    KVSQLiteDatabase db;
    if (!db.open(journal))
        return 0;
    KVSQLiteStatement count = db.prepare(QStringLiteral("SELECT count(*) FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = ?"));
    if (!count.bindText(1, kOperationTypeInsert) || !count.next())
        return 0;
    return qsizetype(count.int64(0));
}

// Every file and link below dirFd into journal, as "/<computer>/<path>".
void enterFolder(int dirFd, const QString &catalogued, KVDatabaseWrapper &journal, bool top, qsizetype *entered,
                 QString *error)
{
    const int fd = ::dup(dirFd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        if (error->isEmpty())
            *error = QStringLiteral("cannot read %1 on the drive").arg(catalogued);
        return;
    }
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == ".." || KVDriveNames::isOwnFile(name) || name.startsWith(".kvodx-"))
            continue;
        if (top && name == "LDBNew")
            continue;
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString path = catalogued + QLatin1Char('/') + KVDriveNames::user(QFile::decodeName(name));
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                continue;
            enterFolder(child, path, journal, false, entered, error);
            ::close(child);
        } else if (!top && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
            QString why;
            if (journal.insertBackedUpFile(KavrinDBManager::ldbWindowsPathWithString(path, false, QString()),
                                           KVDatabaseWrapper::dateTextForSeconds(qint64(st.st_mtim.tv_sec)),
                                           qint64(st.st_size), &why))
                ++*entered;
            else if (error->isEmpty())
                *error = why;
        }
    }
    ::closedir(dir);
}

} // namespace

std::mutex &DataBaseWrapper::mergeLock()
{
    static std::mutex *lock = new std::mutex; // outlives every thread at exit
    return *lock;
}

qsizetype DataBaseWrapper::rebuildFromDrive(const QString &folder, const QString &user, QString *error)
{
    const QString account = QDir::cleanPath(folder + QStringLiteral("/.."));
    const int accountFd =
        ::open(QFile::encodeName(account).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (accountFd < 0) {
        *error = QStringLiteral("cannot read the account folder %1: %2")
                     .arg(account, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    KVDatabaseWrapper journal;
    if (!journal.initializeDatabaseAtPath(folder, QString(), false, error) || !journal.beginTransaction()) {
        if (error->isEmpty())
            *error = journal.lastErrorMessage();
        ::close(accountFd);
        journal.removeDataBaseAtPath(journal.journalPath());
        return -1;
    }
    qsizetype entered = 0;
    QString walkError;
    enterFolder(accountFd, QString(), journal, true, &entered, &walkError);
    ::close(accountFd);
    if (!journal.commitTransaction()) {
        *error = journal.lastErrorMessage();
        journal.removeDataBaseAtPath(journal.journalPath());
        return -1;
    }
    const QString path = journal.journalPath();
    if (!journal.updateMasterDatabaseWorker(folder, user, error)) {
        // Kept: it merges with the next cycle.
        journal.unInitializeDatabase();
        return -1;
    }
    journal.removeDataBaseAtPath(path);
    if (!walkError.isEmpty())
        qWarning("catalogue: rebuild of %s: %s", qUtf8Printable(folder), qUtf8Printable(walkError));
    return entered;
}

bool DataBaseWrapper::updateMasterDataBase(const QString &folder, const QString &user,
                                           QString *error)
{
    const Report report = merge(folder, user);
    if (error && !report.error.isEmpty())
        *error = report.error;
    return report.found;
}

DataBaseWrapper::Report DataBaseWrapper::merge(const QString &folder, const QString &user)
{
    Report report;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        report.error = QStringLiteral("No catalogue folder \"%1\"").arg(folder);
        return report;
    }
    if (!KVDatabaseWrapper::isSafeCatalogueFolder(folder, &report.error))
        return report;
    const QString master = KVDatabaseWrapper::masterPathForFolder(folder, user, &report.error);
    if (master.isEmpty())
        return report;
    std::lock_guard<std::mutex> processLock(mergeLock());
    FolderLock folderLock(folder);

    // Sets a damaged master aside and fills a new one from the drive.
    auto rebuild = [&](const QString &why) {
        const QString aside = setMasterAside(master);
        if (aside.isEmpty()) {
            report.error = QStringLiteral("The catalogue %1 is damaged (%2) and cannot be set aside: %3")
                               .arg(master, why, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        report.damagedAside = aside;
        qWarning("catalogue: %s is damaged (%s); kept as %s and rebuilt from the drive", qUtf8Printable(master),
                 qUtf8Printable(why), qUtf8Printable(aside));
        QString rebuildError;
        if (rebuildFromDrive(folder, user, &rebuildError) < 0)
            report.rebuildError = rebuildError;
        return true;
    };
    QDir dir(folder);
    QStringList journals = dir.entryList(QStringList{QStringLiteral("*.svt")},
                                         QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Every merge looks at the master's header; the first merge of this
    // wrapper that has journals to merge at each of its pages (a cycle
    // with nothing to merge, as after a backup of unchanged files, leaves
    // the master as it is and reads no more of it).
    {
        const bool thorough = !journals.isEmpty() && !mChecked.contains(master);
        if (thorough)
            mChecked.insert(master);
        QString why;
        if (masterIsDamaged(master, thorough, &why)) {
            if (!rebuild(why))
                return report;
            // A rebuild that could not merge leaves its journal for this cycle.
            journals = dir.entryList(QStringList{QStringLiteral("*.svt")},
                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        }
    }
    // Journal names sort in the order they were written.
    std::sort(journals.begin(), journals.end());
    bool rebuilt = !report.damagedAside.isEmpty();
    for (qsizetype i = 0; i < journals.size(); ++i) {
        const QString &name = journals.at(i);
        if (!name.endsWith(QLatin1String(".svt")))
            continue;
        const QString path = dir.filePath(name);
        if (!QFileInfo::exists(path))
            continue; // merged meanwhile by another process
        report.found = true;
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
        bool merged = journal.updateMasterDatabase(folder, user, &why);
        if (!merged && journal.lastMergeFoundDamage() && !rebuilt) {
            rebuilt = true;
            if (rebuild(why))
                merged = journal.updateMasterDatabase(folder, user, &why);
        }
        if (!merged) {
            // The master could not take it: keep this journal and every later
            // one, so that they still merge in order.
            qWarning("catalogue: journal %s kept for the next merge: %s", qUtf8Printable(path),
                     qUtf8Printable(why));
            journal.closeDatabase();
            report.error = why;
            for (qsizetype k = i; k < journals.size(); ++k)
                report.rowsLeft += backedUpRows(dir.filePath(journals.at(k)));
            break;
        }
        journal.removeDataBaseAtPath(path);
    }
    if (report.error.isEmpty() && !report.rebuildError.isEmpty())
        report.error = report.rebuildError;
    return report;
}
