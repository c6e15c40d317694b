#pragma once

#include "catalogue/DataBaseWrapper.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KavrinDBManager.h"

#include <QDir>
#include <QSet>
#include <QStringList>
#include "KWTempDir.h"
#include <QVariant>
#include <gtest/gtest.h>

// A destination drive in a temporary folder: <drive>/KavrinWanderly/jo/ is
// the user's backup folder and LDBNew/ inside it the catalogue folder.
struct CatalogueDrive
{
    kwtest::TempDir dir;
    QString userFolder() const { return dir.path() + "/KavrinWanderly/jo"; }
    QString folder() const { return userFolder() + "/LDBNew/"; }
    QString user() const { return QStringLiteral("jo"); }
    QString master() const { return userFolder() + "/LDBNew/jo.svds"; }

    CatalogueDrive() { QDir().mkpath(folder()); }
};

struct JournalRow
{
    bool insert; // false: a deletion
    QString path; // as the views give it: a local path, or a drive path to delete
    QString date = QStringLiteral("2024-05-01 10:00:00 +0000");
    qlonglong size = 10;
};

// Writes one finished journal the way the catalogue manager does.
inline QString writeJournal(const QString &folder, const QList<JournalRow> &rows,
                            const QString &mpc = QStringLiteral("/Mac1"))
{
    KVDatabaseWrapper journal;
    QString error;
    if (!journal.initializeDatabaseAtPath(folder, QString(), false, &error)) {
        ADD_FAILURE() << error.toStdString();
        return QString();
    }
    const QString path = journal.journalPath();
    EXPECT_TRUE(journal.beginTransaction());
    for (const JournalRow &row : rows) {
        if (row.insert) {
            EXPECT_TRUE(journal.insertRecord(
                {KavrinDBManager::ldbWindowsPathWithString(row.path, true, mpc), row.date, row.size,
                 "NA", "NA", false, "NA", "NA"},
                false, false, &error))
                << error.toStdString();
        } else {
            EXPECT_TRUE(journal.deleteRecord(
                KavrinDBManager::ldbWindowsPathWithString(row.path, false, mpc), false, false, &error))
                << error.toStdString();
        }
    }
    EXPECT_TRUE(journal.commitTransaction());
    EXPECT_TRUE(journal.unInitializeDatabase());
    return path.left(path.size() - int(qstrlen(".progress")));
}

// Receives a query's answer.
struct QueryResult : KVDatabaseWrapperDelegate
{
    QVariant output;
    QString error;
    int calls = 0;
    void queryFinishedWithOutput(const QVariant &o) override
    {
        output = o;
        ++calls;
    }
    void queryDidFailWithError(const QString &e) override
    {
        error = e;
        ++calls;
    }
};

template <typename Query>
QueryResult runQuery(const CatalogueDrive &drive, Query query)
{
    QueryResult result;
    KVDatabaseWrapper wrapper;
    QString error;
    EXPECT_TRUE(wrapper.initializeDatabaseAtPath(drive.folder(), drive.user(), true, &error))
        << error.toStdString();
    wrapper.setDelegate(&result);
    query(wrapper);
    EXPECT_EQ(result.calls, 1);
    return result;
}

// The values of one key of every dictionary of a list, as a set.
inline QSet<QString> field(const QVariant &list, const QString &key)
{
    QSet<QString> out;
    for (const QVariant &entry : list.toList())
        out.insert(entry.toMap().value(key).toString());
    return out;
}

inline QSet<QString> setOf(const QStringList &items)
{
    return QSet<QString>(items.cbegin(), items.cend());
}

inline std::string show(const QSet<QString> &items)
{
    QStringList sorted(items.cbegin(), items.cend());
    sorted.sort();
    return sorted.join(" | ").toStdString();
}
