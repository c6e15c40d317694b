#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement of a KVSQLiteDatabase. Values are always bound,
// never spliced into the statement text. Move-only; finalised on destruction.
class KVSQLiteStatement
{
public:
    KVSQLiteStatement() = default;
    KVSQLiteStatement(sqlite3 *db, sqlite3_stmt *stmt);
    ~KVSQLiteStatement();
    KVSQLiteStatement(KVSQLiteStatement &&other) noexcept;
    KVSQLiteStatement &operator=(KVSQLiteStatement &&other) noexcept;
    KVSQLiteStatement(const KVSQLiteStatement &) = delete;
    KVSQLiteStatement &operator=(const KVSQLiteStatement &) = delete;

    bool isValid() const { return mStmt != nullptr; }

    // Binding; indexes start at 1 as in SQLite. Each returns false when the
    // value could not be bound.
    bool bindText(int index, const QString &value);
    bool bindInt64(int index, qint64 value);
    bool bindBool(int index, bool value);
    bool bindDouble(int index, double value);
    bool bindBlob(int index, const QByteArray &value);
    bool bindNull(int index);
    // A QVariant by its type: null, bool, integer, real, byte array or text.
    bool bind(int index, const QVariant &value);
    bool bindUtf8(int index, const QByteArray &utf8Text);
    // The value of a column of another statement's current row, as it is.
    // Text is not copied: run this statement before `from` steps again.
    bool bindColumn(int index, const KVSQLiteStatement &from, int column);
    // Binds every value in order, starting at index 1.
    bool bindAll(const QVariantList &values);
    int parameterCount() const;

    // Steps once: SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Steps once without reading the row's column types first, for a
    // statement whose columns are read in the one type each was asked for:
    // isNull() then asks SQLite of the column as it is.
    int stepUntyped();
    // True while a row is available.
    bool next() { return step() == 100 /* SQLITE_ROW */; }
    // Steps to the end; true when the statement completed.
    bool execute();
    // Rewinds the statement for another run with new bindings.
    bool reset();
    // Rewinds it and keeps the values bound.
    bool rewind();
    // Number of rows the last completed INSERT, UPDATE or DELETE changed.
    int changes() const;

    // Columns of the current row, by index (from 0) or by name.
    int columnCount() const;
    QString columnName(int index) const;
    int columnIndex(const QString &name) const;
    bool isNull(int index) const;
    QString text(int index) const;
    QByteArray utf8(int index) const; // the text as SQLite holds it
    // The same without a copy: valid until the statement steps again or the
    // column is read in another type.
    QByteArray utf8Unowned(int index) const;
    // The same as a view, without a byte array object.
    QByteArrayView utf8View(int index) const;
    qint64 int64(int index) const;
    bool boolean(int index) const;
    double real(int index) const;
    QByteArray blob(int index) const;
    QVariant value(int index) const;
    QString text(const QString &name) const;
    qint64 int64(const QString &name) const;
    bool boolean(const QString &name) const;
    double real(const QString &name) const;
    QVariant value(const QString &name) const;

    sqlite3_stmt *handle() const { return mStmt; }

private:
    void finalize();

    sqlite3 *mDb = nullptr;
    sqlite3_stmt *mStmt = nullptr;
    mutable QStringList mColumnNames;
    // Types of the current row's columns, read at each step: reading a
    // column in another type may convert it in place.
    QList<int> mRowTypes;
    bool mTyped = true; // whether mRowTypes holds the current row's types
};
