/*
 * Owns one sqlite3 handle from a successful open() until close() or the destructor, and runs
 * statements on it. open() first settles the file's mode, then lets SQLite open it, and reports
 * success when a read of the schema has worked. After that prepare() is the way in: execute(), the
 * transaction calls and the checks go through it. Failures come back as false or as an invalid
 * statement, and the reason is then asked of the connection. After a failed open there is no
 * connection, so mOpenError and mOpenErrorCode keep the reason until the next open().
 */
#include "catalogue/KVSQLiteDatabase.h"

#include "platform/KVTiming.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Nothing here reads SQLite's memory statistics; without them its
// allocations take no global lock. Set once, before the library's first use.
void configureLibrary()
{
    static std::once_flag once;
    // sqlite3_config is not thread-safe. call_once makes other threads wait here until the setting
    // is in place, so none goes on to open a database halfway through.
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

KVSQLiteDatabase::~KVSQLiteDatabase()
{
    close();
}

int KVSQLiteDatabase::defaultBusyTimeoutMs()
{
    return KVTiming::milliseconds("CatalogueBusyTimeout", 30.0);
}

bool KVSQLiteDatabase::open(const QString &path, QString *error)
{
    close();
    mOpenError.clear();
    mOpenErrorCode = 0;
    configureLibrary();
    // The file is made (or kept) the owner's only before SQLite opens it;
    // its rollback journals take the same mode. A link in the file's place
    // is not followed (the folders above it are the caller's to check).
    const QByteArray local = QFile::encodeName(path);
    // The 0600 counts for a newly made file alone. The leading :: is needed, as a plain open would
    // name this class's own method.
    const int fd = ::open(local.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int why = errno;
        mOpenErrorCode = SQLITE_CANTOPEN;
        mOpenError = why == ELOOP ? QStringLiteral("%1 is a link, not a database").arg(path)
                                  : QStringLiteral("unable to open database file %1: %2")
                                        .arg(path, QString::fromLocal8Bit(std::strerror(why)));
        if (error)
            *error = mOpenError;
        return false;
    }
    struct stat st {};
    // A file that was already there may be open to others: with mode 0644, 0644 & 077 is 044, so
    // the mode becomes 0644 & 0700, which is 0600.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700); // drives without modes refuse: no matter
    ::close(fd);
    sqlite3 *db = nullptr;
    const QByteArray file = path.toUtf8();
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use this
    // connection or its statements at the same time.
    const int rc = sqlite3_open_v2(file.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when the open fails. The message belongs to that
        // handle, so it is copied before the close; without a handle the text comes from the code.
        mOpenError = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        mOpenErrorCode = rc & 0xff;
        if (db)
            sqlite3_close(db);
        if (error)
            *error = mOpenError;
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    // Set before the schema read below, so that read also waits for another connection's lock.
    sqlite3_busy_timeout(db, defaultBusyTimeoutMs());
    mDb = db;
    mPath = path;
    // SQLite opens lazily: read the schema now so that a file that is not a
    // database, or cannot be read, fails here.
    if (!isGoodConnection()) {
        mOpenError = lastErrorMessage();
        // Extended codes are on by now, so the low byte is cut out: 266 (a failed read) & 0xff is
        // 10, SQLITE_IOERR.
        mOpenErrorCode = sqlite3_errcode(mDb) & 0xff;
        sqlite3_close(mDb);
        mDb = nullptr;
        mPath.clear();
        if (error)
            *error = mOpenError;
        return false;
    }
    return true;
}

void KVSQLiteDatabase::close()
{
    if (mDb) {
        // Statements still alive elsewhere keep the handle until they go.
        sqlite3_close_v2(mDb);
        mDb = nullptr;
    }
    mPath.clear();
}

// Does nothing while closed, and open() sets the default again, so a different timeout has to be
// set after each open.
void KVSQLiteDatabase::setBusyTimeout(int milliseconds)
{
    if (mDb)
        sqlite3_busy_timeout(mDb, milliseconds);
}

KVSQLiteStatement KVSQLiteDatabase::prepare(const QString &sql)
{
    if (!mDb)
        return KVSQLiteStatement();
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    // SQLite compiles the first statement of the text and ignores the rest, so "A; B" would run A
    // alone. Text without a statement gives a null stmt, and so an invalid result.
    if (sqlite3_prepare_v2(mDb, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK) {
        if (stmt)
            sqlite3_finalize(stmt);
        return KVSQLiteStatement();
    }
    return KVSQLiteStatement(mDb, stmt);
}

bool KVSQLiteDatabase::execute(const QString &sql, const QVariantList &values)
{
    KVSQLiteStatement stmt = prepare(sql);
    if (!stmt.isValid())
        return false;
    if (!stmt.bindAll(values))
        return false;
    return stmt.execute();
}

// A deferred transaction takes its locks at the first read or write, while an exclusive one takes
// them here and may wait out the busy timeout. SQLite does not nest BEGIN, so a second one returns
// false.
bool KVSQLiteDatabase::begin(Transaction kind)
{
    return execute(kind == Transaction::Exclusive ? QStringLiteral("BEGIN EXCLUSIVE TRANSACTION;")
                                                  : QStringLiteral("BEGIN DEFERRED TRANSACTION;"));
}

bool KVSQLiteDatabase::commit()
{
    return execute(QStringLiteral("COMMIT TRANSACTION;"));
}

bool KVSQLiteDatabase::rollback()
{
    return execute(QStringLiteral("ROLLBACK TRANSACTION;"));
}

bool KVSQLiteDatabase::inTransaction() const
{
    // Asked of SQLite and not tracked in a field, because some errors, such as a full disk, can
    // make SQLite roll back by itself.
    return mDb && sqlite3_get_autocommit(mDb) == 0;
}

QString KVSQLiteDatabase::lastErrorMessage() const
{
    if (!mDb)
        return mOpenError.isEmpty() ? QStringLiteral("no database connection") : mOpenError;
    return QString::fromUtf8(sqlite3_errmsg(mDb));
}

int KVSQLiteDatabase::lastErrorCode() const
{
    // After a plain close() no open error is kept, so the answer is SQLITE_MISUSE.
    if (!mDb)
        return mOpenErrorCode != 0 ? mOpenErrorCode : SQLITE_MISUSE;
    return sqlite3_errcode(mDb) & 0xff;
}

bool KVSQLiteDatabase::isDamageCode(int code)
{
    // Extended codes count too: 267 & 0xff is 11, SQLITE_CORRUPT.
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool KVSQLiteDatabase::lastErrorIsDamage() const
{
    return isDamageCode(lastErrorCode());
}

bool KVSQLiteDatabase::quickCheck(QString *error)
{
    KVSQLiteStatement stmt = prepare(QStringLiteral("PRAGMA quick_check(1)"));
    const bool ok = stmt.isValid() && stmt.next() && stmt.text(0) == QLatin1String("ok");
    // A row other than "ok" describes the damage. If no row came, the check itself failed and the
    // connection has the reason.
    if (!ok && error)
        *error = stmt.isValid() && !stmt.text(0).isEmpty() ? stmt.text(0) : lastErrorMessage();
    return ok;
}

int KVSQLiteDatabase::lastExtendedErrorCode() const
{
    return mDb ? sqlite3_extended_errcode(mDb) : SQLITE_MISUSE;
}

qint64 KVSQLiteDatabase::lastInsertRowId() const
{
    return mDb ? sqlite3_last_insert_rowid(mDb) : 0;
}

bool KVSQLiteDatabase::isGoodConnection()
{
    if (!mDb)
        return false;
    // count(*) gives one row even for an empty schema, so a missing row means that the read
    // failed.
    KVSQLiteStatement stmt = prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return stmt.isValid() && stmt.next();
}
