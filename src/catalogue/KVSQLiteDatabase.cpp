#include "catalogue/KVSQLiteDatabase.h"

#include "platform/KVTiming.h"

#include <sqlite3.h>

#include <mutex>

namespace {

// Nothing here reads SQLite's memory statistics; without them its
// allocations take no global lock. Set once, before the library's first use.
void configureLibrary()
{
    static std::once_flag once;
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
    configureLibrary();
    sqlite3 *db = nullptr;
    const QByteArray file = path.toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        mOpenError = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        if (db)
            sqlite3_close(db);
        if (error)
            *error = mOpenError;
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, defaultBusyTimeoutMs());
    mDb = db;
    mPath = path;
    // SQLite opens lazily: read the schema now so that a file that is not a
    // database, or cannot be read, fails here.
    if (!isGoodConnection()) {
        mOpenError = lastErrorMessage();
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
    return mDb ? (sqlite3_errcode(mDb) & 0xff) : SQLITE_MISUSE;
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
    KVSQLiteStatement stmt = prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return stmt.isValid() && stmt.next();
}
