/*
 * Exercises the SQLite wrapper on real database files in temporary folders: binding and reading
 * values, opening, locking between connections and error reports. A KVSQLiteDatabase runs SQL
 * directly through execute(), or prepares a KVSQLiteStatement that is stepped with next() and read
 * by column index or name. The locking tests need a separate connection for each side, since a
 * connection is not kept out by its own lock. They set the busy timeout before opening any
 * database and clear it at the end, because KVTiming is shared by the whole process.
 */
#include "catalogue/KVSQLiteDatabase.h"

#include "KWTestSupport.h"
#include "platform/KVTiming.h"

#include <QDir>
#include "KWTempDir.h"
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <thread>

TEST(KVSQLiteDatabase, BindsEveryValueTypeAndReadsColumnsByIndexAndName)
{
    kwtest::TempDir dir;
    KVSQLiteDatabase db;
    ASSERT_TRUE(db.open(dir.filePath("t.db")));
    // Column v has no declared type, so SQLite converts nothing and typeof(v) shows the type each
    // value was bound as.
    ASSERT_TRUE(db.execute("CREATE TABLE t (k integer, v)"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through one would return
    // ...992. The blob's length is given because its first byte is zero. The empty string and the
    // null both read as empty text, and only their stored type and isNull() tell them apart.
    const struct
    {
        QVariant value;
        const char *storedType;
        QString text;
    } cases[] = {
        {QVariant(QString("o'neil \"x\" ünï")), "text", "o'neil \"x\" ünï"},
        {QVariant(QString("")), "text", ""},
        {QVariant(qlonglong(9007199254740993LL)), "integer", "9007199254740993"},
        {QVariant(true), "integer", "1"},
        {QVariant(false), "integer", "0"},
        {QVariant(2.5), "real", "2.5"},
        {QVariant(QByteArray("\x00\x01z", 3)), "blob", QString::fromLatin1("\x00\x01z", 3)},
        {QVariant(), "null", ""},
    };
    qlonglong k = 0;
    // Keys start at 1, so the single-row reads further down find the large integer at 3, true at 4
    // and 2.5 at 6.
    for (const auto &c : cases)
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?, ?)", {++k, c.value})) << db.lastErrorMessage().toStdString();

    KVSQLiteStatement q = db.prepare("SELECT k, v AS value, typeof(v) FROM t ORDER BY k");
    ASSERT_TRUE(q.isValid());
    // Column names are matched without regard to case, and by the alias given in the query.
    EXPECT_EQ(q.columnIndex("VALUE"), 1);
    EXPECT_EQ(q.columnIndex("missing"), -1);
    for (const auto &c : cases) {
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(2).toStdString(), c.storedType) << c.text.toStdString();
        EXPECT_EQ(q.text("value"), c.text);
        // SQLite has no boolean type, so true comes back as the integer 1; other values return in
        // the type they were bound with, and null as an invalid QVariant.
        EXPECT_EQ(q.value(1), c.value.isNull() ? QVariant() : (c.value.typeId() == QMetaType::Bool ? QVariant(qlonglong(c.value.toBool())) : c.value)) << c.storedType << " " << q.value(1).typeName();
        EXPECT_EQ(q.isNull(1), c.value.isNull());
    }
    EXPECT_FALSE(q.next());

    KVSQLiteStatement one = db.prepare("SELECT v FROM t WHERE k = ?");
    // Placeholders count from 1, whereas columns count from 0.
    one.bindInt64(1, 3);
    ASSERT_TRUE(one.next());
    EXPECT_EQ(one.int64("v"), 9007199254740993LL);
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    one.reset();
    one.bindInt64(1, 4);
    ASSERT_TRUE(one.next());
    EXPECT_TRUE(one.boolean(0));
    one.reset();
    one.bindInt64(1, 6);
    ASSERT_TRUE(one.next());
    EXPECT_DOUBLE_EQ(one.real("v"), 2.5);
}

TEST(KVSQLiteDatabase, FilesThatAreNotDatabasesFailAtOpen)
{
    kwtest::TempDir dir;
    QDir().mkpath(dir.filePath("folder.db"));
    // SQLite itself reads a file's header only on first use, so open() has to touch the content
    // for this file to fail there.
    kwtest::writeFile(dir.filePath("garbage.db"), QByteArray(4096, 'x'));
    for (const char *name : {"folder.db", "garbage.db", "missing/dir/x.db"}) {
        KVSQLiteDatabase db;
        QString error;
        EXPECT_FALSE(db.open(dir.filePath(name), &error)) << name;
        EXPECT_FALSE(error.isEmpty()) << name;
        EXPECT_FALSE(db.isOpen());
        EXPECT_FALSE(db.lastErrorMessage().isEmpty());
    }
    // A missing file in an existing folder is a new, empty database.
    KVSQLiteDatabase fresh;
    EXPECT_TRUE(fresh.open(dir.filePath("new.db")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("new.db")));
}

TEST(KVSQLiteDatabase, ExclusiveTransactionsKeepOtherWritersOutDeferredOnesDoNot)
{
    // Short, so that the write that is locked out gives up quickly.
    KVTiming::set("CatalogueBusyTimeout", 0.05);
    kwtest::TempDir dir;
    KVSQLiteDatabase first, second;
    ASSERT_TRUE(first.open(dir.filePath("t.db")));
    ASSERT_TRUE(first.execute("CREATE TABLE t (v)"));
    ASSERT_TRUE(second.open(dir.filePath("t.db")));
    const struct
    {
        KVSQLiteDatabase::Transaction kind;
        bool otherMayWrite;
    } cases[] = {
        {KVSQLiteDatabase::Transaction::Deferred, true},
        {KVSQLiteDatabase::Transaction::Exclusive, false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(first.begin(c.kind));
        EXPECT_TRUE(first.inTransaction());
        // This comes before the first connection writes: a deferred transaction takes no lock
        // until then, while an exclusive one holds it from the start.
        EXPECT_EQ(second.execute("INSERT INTO t VALUES (1)"), c.otherMayWrite);
        if (!c.otherMayWrite) {
            EXPECT_EQ(second.lastErrorCode(), SQLITE_BUSY);
        }
        ASSERT_TRUE(first.execute("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(first.commit());
        EXPECT_FALSE(first.inTransaction());
        EXPECT_TRUE(second.execute("INSERT INTO t VALUES (3)"));
    }
    // A rolled-back transaction leaves nothing behind.
    ASSERT_TRUE(first.begin(KVSQLiteDatabase::Transaction::Exclusive));
    ASSERT_TRUE(first.execute("INSERT INTO t VALUES (4)"));
    ASSERT_TRUE(first.rollback());
    KVSQLiteStatement count = first.prepare("SELECT count(*), sum(v = 4) FROM t");
    ASSERT_TRUE(count.next());
    // The deferred pass leaves the rows 1, 2 and 3, the exclusive one only 2 and 3, which makes
    // five; the 4 was rolled back.
    EXPECT_EQ(count.int64(0), 5);
    EXPECT_EQ(count.int64(1), 0);
    KVTiming::clear();
}

TEST(KVSQLiteDatabase, AWriterWaitsForTheLockInsteadOfFailing)
{
    // Far longer than the lock is held below, so the writer's insert succeeds by waiting and does
    // not run into the timeout.
    KVTiming::set("CatalogueBusyTimeout", 60);
    kwtest::TempDir dir;
    KVSQLiteDatabase holder;
    ASSERT_TRUE(holder.open(dir.filePath("t.db")));
    ASSERT_TRUE(holder.execute("CREATE TABLE t (v)"));
    ASSERT_TRUE(holder.begin(KVSQLiteDatabase::Transaction::Exclusive));
    // Needs no atomic: the thread writes it, and it is read only after join().
    bool written = false;
    std::thread writer([&] {
        KVSQLiteDatabase other;
        if (other.open(dir.filePath("t.db")))
            written = other.execute("INSERT INTO t VALUES (1)");
    });
    // Gives the writer time to meet the lock before the commit releases it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(holder.commit());
    writer.join();
    EXPECT_TRUE(written);
    KVTiming::clear();
}

TEST(KVSQLiteDatabase, FailedStatementsReportTheError)
{
    kwtest::TempDir dir;
    KVSQLiteDatabase db;
    ASSERT_TRUE(db.open(dir.filePath("t.db")));
    ASSERT_TRUE(db.execute("CREATE TABLE t (v UNIQUE)"));
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?)", {1}));
    EXPECT_FALSE(db.execute("INSERT INTO t VALUES (?)", {1}));
    EXPECT_EQ(db.lastErrorCode(), SQLITE_CONSTRAINT);
    // The extended code carries the primary one in its low byte: 2067 is 8 * 256 + 19, and 19 is
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(db.lastExtendedErrorCode(), SQLITE_CONSTRAINT_UNIQUE);
    // A failed prepare yields an invalid statement, and the reason is read from the database
    // object.
    EXPECT_FALSE(db.prepare("SELECT v FROM nowhere").isValid());
    EXPECT_TRUE(db.lastErrorMessage().contains("nowhere")) << db.lastErrorMessage().toStdString();
    // A statement with fewer placeholders than values is refused.
    EXPECT_FALSE(db.execute("INSERT INTO t VALUES (?)", {2, 3}));
}
