#pragma once

#include "catalogue/KVSQLiteStatement.h"

#include <QString>
#include <QVariantList>

struct sqlite3;

// One SQLite connection. Opening a missing file creates an empty database;
// opening checks that the file really is a database, so a damaged or
// unreadable file fails at open and not at the first statement. The file is
// the owner's only (0600), and a link in its place is never followed. A statement
// that finds the database locked by another connection is retried for the
// busy timeout before it fails.
class KVSQLiteDatabase
{
public:
    enum class Transaction { Deferred, Exclusive };

    KVSQLiteDatabase() = default;
    ~KVSQLiteDatabase();
    KVSQLiteDatabase(const KVSQLiteDatabase &) = delete;
    KVSQLiteDatabase &operator=(const KVSQLiteDatabase &) = delete;

    bool open(const QString &path, QString *error = nullptr);
    void close();
    bool isOpen() const { return mDb != nullptr; }
    QString path() const { return mPath; }

    // Milliseconds a statement waits for a lock held by another connection.
    void setBusyTimeout(int milliseconds);

    KVSQLiteStatement prepare(const QString &sql);
    // Prepares, binds the values in order and runs to the end.
    bool execute(const QString &sql, const QVariantList &values = {});

    bool begin(Transaction kind = Transaction::Deferred);
    bool commit();
    bool rollback();
    bool inTransaction() const;

    QString lastErrorMessage() const;
    // The primary result code of the last failure (of the open too).
    int lastErrorCode() const;
    // The last failure said that the file is damaged or is no database.
    bool lastErrorIsDamage() const;
    static bool isDamageCode(int code);
    // SQLite's quick check of every page: true when it finds nothing wrong.
    bool quickCheck(QString *error = nullptr);
    int lastExtendedErrorCode() const;
    qint64 lastInsertRowId() const;

    // A read of the schema succeeds.
    bool isGoodConnection();

    sqlite3 *handle() const { return mDb; }

    // The busy timeout every connection of the catalogue uses, from the
    // timing table.
    static int defaultBusyTimeoutMs();

private:
    sqlite3 *mDb = nullptr;
    QString mPath;
    QString mOpenError;
    int mOpenErrorCode = 0;
};
