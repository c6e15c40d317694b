/*
 * Wraps one sqlite3_stmt through its cycle: bind values, step, read the row's columns, then
 * reset() or rewind() before binding again, since SQLite refuses to bind to a statement that was
 * stepped and not reset. step() notes the type of each column before anything is read, because a
 * read in another type can convert the column in place. value(), bindColumn() and isNull() rely on
 * those notes in mRowTypes. stepUntyped() skips them and clears mTyped, which sends isNull() to
 * SQLite instead. Without a statement, calls return false, an error code or an empty value.
 */
#include "catalogue/KVSQLiteStatement.h"

#include <sqlite3.h>

#include <utility>

KVSQLiteStatement::KVSQLiteStatement(sqlite3 *db, sqlite3_stmt *stmt)
    : mDb(db), mStmt(stmt)
{
}

KVSQLiteStatement::~KVSQLiteStatement()
{
    finalize();
}

// Takes over the handle and leaves the other object as an empty statement, so that the two
// destructors do not finalise the same sqlite3_stmt. Its mTyped goes back to true to match its
// emptied type list.
KVSQLiteStatement::KVSQLiteStatement(KVSQLiteStatement &&other) noexcept
    : mDb(other.mDb), mStmt(other.mStmt), mColumnNames(std::move(other.mColumnNames)),
      mRowTypes(std::move(other.mRowTypes)), mTyped(std::exchange(other.mTyped, true))
{
    other.mDb = nullptr;
    other.mStmt = nullptr;
}

KVSQLiteStatement &KVSQLiteStatement::operator=(KVSQLiteStatement &&other) noexcept
{
    if (this != &other) {
        // The statement held so far has to go first, or it would leak and keep a closed connection
        // alive. The check for self-assignment stops an object from finalising the statement it is
        // about to keep.
        finalize();
        mDb = other.mDb;
        mStmt = other.mStmt;
        mColumnNames = std::move(other.mColumnNames);
        mRowTypes = std::move(other.mRowTypes);
        mTyped = std::exchange(other.mTyped, true);
        other.mDb = nullptr;
        other.mStmt = nullptr;
    }
    return *this;
}

void KVSQLiteStatement::finalize()
{
    if (mStmt)
        sqlite3_finalize(mStmt);
    mStmt = nullptr;
    mColumnNames.clear();
    mRowTypes.clear();
    mTyped = true;
}

bool KVSQLiteStatement::bindText(int index, const QString &value)
{
    if (!mStmt)
        return false;
    // A null QString is still a text value (the empty text), never SQL NULL.
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, as utf8 is gone when this returns. The
    // length is in bytes, not characters: "é" counts 2.
    return sqlite3_bind_text(mStmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

// Binds the bytes as text without checking that they are valid UTF-8. An empty array becomes the
// empty text, not NULL.
bool KVSQLiteStatement::bindUtf8(int index, const QByteArray &utf8Text)
{
    return mStmt
        && sqlite3_bind_text(mStmt, index, utf8Text.constData(), int(utf8Text.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

bool KVSQLiteStatement::bindInt64(int index, qint64 value)
{
    return mStmt && sqlite3_bind_int64(mStmt, index, value) == SQLITE_OK;
}

bool KVSQLiteStatement::bindBool(int index, bool value)
{
    return mStmt && sqlite3_bind_int(mStmt, index, value ? 1 : 0) == SQLITE_OK;
}

bool KVSQLiteStatement::bindDouble(int index, double value)
{
    return mStmt && sqlite3_bind_double(mStmt, index, value) == SQLITE_OK;
}

// An empty array is bound as a blob of length zero, since constData() is not a null pointer even
// then.
bool KVSQLiteStatement::bindBlob(int index, const QByteArray &value)
{
    return mStmt
        && sqlite3_bind_blob(mStmt, index, value.constData(), int(value.size()), SQLITE_TRANSIENT)
        == SQLITE_OK;
}

bool KVSQLiteStatement::bindNull(int index)
{
    return mStmt && sqlite3_bind_null(mStmt, index) == SQLITE_OK;
}

bool KVSQLiteStatement::bind(int index, const QVariant &value)
{
    // In Qt 6 a QVariant that holds a null QString is not itself null, so it goes on to bindText()
    // and is stored as empty text.
    if (!value.isValid() || value.isNull())
        return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return bindBool(index, value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return bindInt64(index, value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // SQLite's integers are signed 64-bit, so values above 9223372036854775807 turn negative:
        // 18446744073709551615 is stored as -1.
        return bindInt64(index, qint64(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return bindDouble(index, value.toDouble());
    case QMetaType::QByteArray:
        return bindBlob(index, value.toByteArray());
    default:
        // Other types are stored in their string form; one that QVariant cannot turn into a string
        // ends up as empty text.
        return bindText(index, value.toString());
    }
}

bool KVSQLiteStatement::bindColumn(int index, const KVSQLiteStatement &from, int column)
{
    // The range check uses the noted types, so `from` must stand on a row reached with step().
    // After stepUntyped() the list is empty and this returns false.
    if (!mStmt || !from.mStmt || column < 0 || column >= from.mRowTypes.size())
        return false;
    switch (from.mRowTypes.at(column)) {
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(from.mStmt, column));
        // SQLITE_STATIC makes SQLite keep the pointer into `from`'s row. rewind() keeps that
        // binding as well, so running again after it needs `from` still on the same row; reset()
        // drops it.
        return sqlite3_bind_text(mStmt, index, text, sqlite3_column_bytes(from.mStmt, column),
                                 SQLITE_STATIC)
            == SQLITE_OK;
    }
    default:
        // sqlite3_bind_value makes a copy and keeps the value's type. The value from
        // sqlite3_column_value is unprotected, so it may be passed on like this but not examined
        // with the sqlite3_value calls.
        return sqlite3_bind_value(mStmt, index, sqlite3_column_value(from.mStmt, column)) == SQLITE_OK;
    }
}

// {7, "a"} goes to parameters 1 and 2. A value too many fails, with the earlier ones left bound;
// parameters without a value keep what they had, which is NULL in a new statement.
bool KVSQLiteStatement::bindAll(const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i) {
        if (!bind(i + 1, values.at(i)))
            return false;
    }
    return true;
}

int KVSQLiteStatement::parameterCount() const
{
    return mStmt ? sqlite3_bind_parameter_count(mStmt) : 0;
}

int KVSQLiteStatement::step()
{
    if (!mStmt)
        return SQLITE_MISUSE;
    const int rc = sqlite3_step(mStmt);
    mTyped = true;
    if (rc == SQLITE_ROW) {
        // A statement's rows all have its number of columns: the list keeps
        // its size from row to row.
        const int n = sqlite3_column_count(mStmt);
        mRowTypes.resize(n);
        int *types = mRowTypes.data();
        for (int i = 0; i < n; ++i)
            types[i] = sqlite3_column_type(mStmt, i);
    } else {
        // With no current row, value() gives an invalid QVariant and isNull() gives true.
        mRowTypes.clear();
    }
    return rc;
}

// Saves a type lookup per column and row. On such a row value() returns an invalid QVariant
// whatever the column holds, so read it with the typed getters.
int KVSQLiteStatement::stepUntyped()
{
    if (!mStmt)
        return SQLITE_MISUSE;
    mRowTypes.clear();
    const int rc = sqlite3_step(mStmt);
    // False for a row alone; at the end or on an error isNull() falls back to the empty list and
    // answers true.
    mTyped = rc != SQLITE_ROW;
    return rc;
}

// Rows are stepped over and dropped, because a statement that returns rows completes only at
// SQLITE_DONE. It is not reset afterwards, so call reset() or rewind() before binding anew.
bool KVSQLiteStatement::execute()
{
    int rc;
    while ((rc = step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

bool KVSQLiteStatement::reset()
{
    if (!mStmt)
        return false;
    mRowTypes.clear();
    mTyped = true;
    // sqlite3_reset reports the error of the last run again, so false here can mean that run
    // failed. The bindings are cleared either way.
    const bool ok = sqlite3_reset(mStmt) == SQLITE_OK;
    sqlite3_clear_bindings(mStmt);
    return ok;
}

bool KVSQLiteStatement::rewind()
{
    if (!mStmt)
        return false;
    mRowTypes.clear();
    mTyped = true;
    return sqlite3_reset(mStmt) == SQLITE_OK;
}

// The count belongs to the connection, not to this statement: read it before another statement
// writes there.
int KVSQLiteStatement::changes() const
{
    return mDb ? sqlite3_changes(mDb) : 0;
}

int KVSQLiteStatement::columnCount() const
{
    return mStmt ? sqlite3_column_count(mStmt) : 0;
}

QString KVSQLiteStatement::columnName(int index) const
{
    if (!mStmt)
        return QString();
    const char *name = sqlite3_column_name(mStmt, index);
    return name ? QString::fromUtf8(name) : QString();
}

int KVSQLiteStatement::columnIndex(const QString &name) const
{
    if (!mStmt)
        return -1;
    // The names are fetched at the first lookup and kept until finalize(); the list is mutable
    // because lookups are const.
    if (mColumnNames.isEmpty()) {
        const int n = columnCount();
        for (int i = 0; i < n; ++i)
            mColumnNames << columnName(i);
    }
    // SQLite's own column names compare without regard to ASCII case.
    for (int i = 0; i < mColumnNames.size(); ++i) {
        // If two columns share a name, the first one wins.
        if (mColumnNames.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool KVSQLiteStatement::isNull(int index) const
{
    if (!mTyped)
        return !mStmt || index < 0 || index >= sqlite3_column_count(mStmt)
            || sqlite3_column_type(mStmt, index) == SQLITE_NULL;
    // Uses the type noted at the step, so an earlier read in another type does not change the
    // answer. An index out of range counts as null.
    return index < 0 || index >= mRowTypes.size() || mRowTypes.at(index) == SQLITE_NULL;
}

QString KVSQLiteStatement::text(int index) const
{
    if (!mStmt || index < 0)
        return QString();
    // The text is asked for before its length, because this call may convert the column (an
    // integer 42 becomes "42") and sqlite3_column_bytes then measures the result. NULL gives a
    // null QString, empty text an empty one that is not null.
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(mStmt, index));
    if (!data)
        return QString();
    return QString::fromUtf8(data, sqlite3_column_bytes(mStmt, index));
}

QByteArray KVSQLiteStatement::utf8(int index) const
{
    if (!mStmt || index < 0)
        return QByteArray();
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(mStmt, index));
    return data ? QByteArray(data, sqlite3_column_bytes(mStmt, index)) : QByteArray();
}

// The view points into SQLite's memory and ends with the next step, reset or finalise, or with a
// read that converts the column.
QByteArrayView KVSQLiteStatement::utf8View(int index) const
{
    if (!mStmt || index < 0)
        return QByteArrayView();
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(mStmt, index));
    return data ? QByteArrayView(data, sqlite3_column_bytes(mStmt, index)) : QByteArrayView();
}

// Copies of the returned array share the same borrowed bytes, so storing one does not extend their
// life; use utf8() for text that must outlast the row.
QByteArray KVSQLiteStatement::utf8Unowned(int index) const
{
    if (!mStmt || index < 0)
        return QByteArray();
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(mStmt, index));
    return data ? QByteArray::fromRawData(data, sqlite3_column_bytes(mStmt, index)) : QByteArray();
}

// SQLite converts other types, so text "12abc" reads as 12 and NULL as 0. Ask isNull() where that
// difference matters.
qint64 KVSQLiteStatement::int64(int index) const
{
    return (mStmt && index >= 0) ? sqlite3_column_int64(mStmt, index) : 0;
}

bool KVSQLiteStatement::boolean(int index) const
{
    return int64(index) != 0;
}

double KVSQLiteStatement::real(int index) const
{
    return (mStmt && index >= 0) ? sqlite3_column_double(mStmt, index) : 0.0;
}

QByteArray KVSQLiteStatement::blob(int index) const
{
    if (!mStmt || index < 0)
        return QByteArray();
    // SQLite returns a null pointer for a blob of length zero as well as for NULL, so both come
    // back as a null QByteArray.
    const void *data = sqlite3_column_blob(mStmt, index);
    return data ? QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(mStmt, index))
                : QByteArray();
}

QVariant KVSQLiteStatement::value(int index) const
{
    if (!mStmt || index < 0 || index >= mRowTypes.size())
        return QVariant();
    // Choosing by the noted type keeps an integer column an integer even after text() was called
    // on it. The default case is SQLITE_TEXT, the one type left.
    switch (mRowTypes.at(index)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(int64(index)));
    case SQLITE_FLOAT:
        return QVariant(real(index));
    case SQLITE_BLOB:
        return QVariant(blob(index));
    case SQLITE_NULL:
        return QVariant();
    default:
        return QVariant(text(index));
    }
}

// An unknown name gives index -1, which the getters by index turn into an empty value, 0 or false.
// Each call searches the names again, so a loop over many rows does better to look the index up
// once.
QString KVSQLiteStatement::text(const QString &name) const { return text(columnIndex(name)); }
qint64 KVSQLiteStatement::int64(const QString &name) const { return int64(columnIndex(name)); }
bool KVSQLiteStatement::boolean(const QString &name) const { return boolean(columnIndex(name)); }
double KVSQLiteStatement::real(const QString &name) const { return real(columnIndex(name)); }
QVariant KVSQLiteStatement::value(const QString &name) const { return value(columnIndex(name)); }
