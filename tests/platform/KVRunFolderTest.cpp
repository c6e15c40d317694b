#include "platform/KVRunFolder.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>

TEST(KVRunFolder, EachRunHasItsOwnFolderAndOnlyWhatEndedRunsLeftIsRemoved)
{
    kwtest::TempDir dir;
    const QString parent = dir.path() + "/Operation/Backup";
    KVRunFolder app, daemon;
    ASSERT_TRUE(app.claim(parent, "run"));
    ASSERT_TRUE(daemon.claim(parent, "scheduled"));
    EXPECT_NE(app.path(), daemon.path());
    EXPECT_EQ(QFileInfo(app.path()).permissions() & 0x0077, 0) << "owner only";
    ASSERT_TRUE(kwtest::writeFile(daemon.path() + "/SourceA", "/home/ann/a.txt"));

    // What a run of a process that has ended left: a folder whose lock no
    // one holds; an old file lying in the shared folder itself; and a folder
    // without a lock, which is no run's and is left alone.
    const QString ended = parent + "/run-999999-0";
    ASSERT_TRUE(kwtest::writeFile(ended + "/" + KVRunFolder::lockName(), ""));
    ASSERT_TRUE(kwtest::writeFile(ended + "/SVPasswordData_A", "secret"));
    ASSERT_TRUE(kwtest::writeFile(parent + "/SVKeyData", "secret"));
    ASSERT_TRUE(QDir().mkpath(parent + "/other"));

    EXPECT_EQ(KVRunFolder::ownedFolders(parent, "scheduled"), QStringList{daemon.path()});
    EXPECT_EQ(KVRunFolder::leftOverFolders(parent), QStringList{ended});

    // A new claim of one run removes what ended runs left, and nothing of
    // the other live run.
    const QString before = app.path();
    ASSERT_TRUE(app.claim(parent, "run"));
    EXPECT_FALSE(QFileInfo::exists(before));
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_FALSE(QFileInfo::exists(parent + "/SVKeyData"));
    EXPECT_TRUE(QFileInfo::exists(parent + "/other"));
    EXPECT_EQ(kwtest::readFile(daemon.path() + "/SourceA"), "/home/ann/a.txt");
    EXPECT_EQ(KVRunFolder::ownedFolders(parent).size(), 2);

    // The folder goes with its run.
    const QString gone = daemon.path();
    daemon.remove();
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_FALSE(daemon.isClaimed());
}

TEST(KVRunFolder, TheFolderOfAProcessThatEndedWithoutCleaningUpIsALeftOver)
{
    // Another process claims a folder and is killed before it removes it.
    kwtest::TempDir dir;
    const QString parent = dir.path() + "/Operation/Backup";
    QProcess holder;
    const QString script = QString("mkdir -p '%1/run-x' && exec 9>'%1/run-x/%2' && flock -x 9 && exec sleep 60")
                               .arg(parent, KVRunFolder::lockName());
    holder.start("/bin/sh", {"-c", script});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(kwtest::waitUntil([&] { return !KVRunFolder::ownedFolders(parent).isEmpty(); }, 10000));
    KVRunFolder mine;
    ASSERT_TRUE(mine.claim(parent, "run"));
    EXPECT_TRUE(QFileInfo::exists(parent + "/run-x")) << "a live run's folder stays";
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(KVRunFolder::leftOverFolders(parent), QStringList{parent + "/run-x"});
    EXPECT_EQ(KVRunFolder::removeLeftOvers(parent), QStringList{parent + "/run-x"});
    EXPECT_TRUE(QFileInfo::exists(mine.path()));
}
