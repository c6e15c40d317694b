#pragma once

// Shared by the tests of the scheduling daemon and of the scheduler window: a
// home of its own with the monitor's table (some values replaced), an
// attached drive, accounts of both kinds with their backup sets, the schedule
// archive, and the real daemon program started and stopped as a user's
// session would.

#include "KWTestSupport.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinScheduleItem.h"
#include "platform/KVFileLock.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <memory>

namespace kwtest {

class SchedulerHome
{
public:
    // The monitor's table of the build tree with `overrides`; every program
    // the test starts reads it too (KW_CONFIG_TABLE). The daemon polls every
    // 0.1 s.
    explicit SchedulerHome(const QVariantMap &overrides = {}, const QStringList &timings = {})
    {
        QVariantMap table = KVPlist::read(shareDir() + "/monitor/Localizable.plist").toMap();
        EXPECT_FALSE(table.isEmpty());
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            table.insert(it.key(), it.value());
        mTable = mTableDir.path() + "/Localizable.plist";
        EXPECT_TRUE(KVPlist::write(mTable, table));
        SVConfigurationTable::setTablePath(mTable);
        SVConfigurationTable::reset();
        setEnv("KW_CONFIG_TABLE", mTable);
        const QStringList all = QStringList{"SchedulingDaemonPoll=0.1"} + timings;
        setEnv("KW_TIMING", all.join(','));
        for (const QString &t : all) // this process read the environment's table already
            KVTiming::set(t.section('=', 0, 0), t.section('=', 1).toDouble());
        EXPECT_TRUE(KVVolumes::attachFolder("Backup Drive", mDrive.path()));
    }

    ~SchedulerHome()
    {
        // Asked to end before the home goes, as a session's end would.
        for (const auto &p : mDaemons) {
            p->terminate();
            if (!p->waitForFinished(20000))
                p->kill();
        }
        mDaemons.clear();
        for (auto it = mSavedEnv.crbegin(); it != mSavedEnv.crend(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first.constData());
            else
                qputenv(it->first.constData(), it->second);
        }
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
        KVTiming::clear();
    }

    void setEnv(const QByteArray &name, const QString &value)
    {
        mSavedEnv.append({name, qEnvironmentVariableIsSet(name.constData()) ? qgetenv(name.constData()) : QByteArray()});
        qputenv(name.constData(), value.toUtf8());
    }

    QString home() const { return mHome.path(); }
    QString drive() const { return mDrive.path(); }

    static QString userFile(const char *key, const QString &user)
    {
        return KVSupportFileManager::standardizedPath(SVLocalizedString(QLatin1String(key)).replace("%@", user));
    }

    // A drive account that logged in once: its marker, login details and
    // drive, and a backup set of `files` files in a folder of its own.
    // Answers the backup set's path.
    QString addDriveAccount(const QString &user, int files = 3)
    {
        EXPECT_TRUE(writePlist(userFile("OdxUserDetails", user), QVariantMap{{"isOdxUser", "1"}}));
        EXPECT_TRUE(writeLoginDetails(user, {{"KavrinUsername", user}, {"Username", user}, {"SolvaneUserName", user},
                                             {"EncodedPassword", "encoded-" + user}, {"serverName", "127.0.0.1"}}));
        EXPECT_TRUE(writeFile(userFile("DestinationDrivePath", user), "Backup Drive"));
        return addBackupSet(user, files);
    }

    bool writeLoginDetails(const QString &user, const QVariantMap &details)
    {
        return writePlist(userFile("LoginDetailsFilePath", user), details);
    }

    // A property list, its folders created.
    static bool writePlist(const QString &path, const QVariant &value)
    {
        return QDir().mkpath(QFileInfo(path).path()) && KVPlist::write(path, value);
    }

    QString addBackupSet(const QString &user, int files)
    {
        const QString docs = mHome.path() + "/docs-" + user;
        for (int i = 0; i < files; ++i)
            EXPECT_TRUE(writeFile(QString("%1/file-%2.txt").arg(docs).arg(i), QByteArray("content of ") + QByteArray::number(i)));
        const QString set = mHome.path() + "/Backupset-" + user + ".plist";
        EXPECT_TRUE(writePlist(set, QVariantList{docs}));
        return set;
    }

    QString sourceFolder(const QString &user) const { return mHome.path() + "/docs-" + user; }

    // The files of the user's backup found on the drive.
    int filesOnDrive(const QString &user) const
    {
        int n = 0;
        QDirIterator it(mDrive.path() + "/KavrinWanderly/" + user, {"file-*.txt"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++n;
        }
        return n;
    }

    static KavrinScheduleItem job(const QString &user, int frequency, const QDateTime &when, const QString &set)
    {
        KavrinScheduleItem item;
        item.username = item.kavrinUserName = user;
        item.frequency = frequency;
        item.scheduleTime = QDateTime::fromSecsSinceEpoch(when.toSecsSinceEpoch()).toLocalTime();
        item.destination = "MyKavrin";
        item.processReferenceFile = set;
        item.serverName = "127.0.0.1";
        return item;
    }

    static bool writeJobs(const QList<KavrinScheduleItem> &items)
    {
        KVFileLock lock(KavrinScheduleArchive::path());
        return KavrinScheduleArchive::write(KavrinScheduleArchive::path(), items);
    }

    static QList<KavrinScheduleItem> jobs()
    {
        QList<KavrinScheduleItem> items;
        KVFileLock lock(KavrinScheduleArchive::path());
        KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items);
        return items;
    }

    static int statusOf(int index)
    {
        const QList<KavrinScheduleItem> items = jobs();
        return index < items.size() ? items[index].status : -1;
    }

    static bool waitForStatus(int index, int status, int timeoutMs = 60000)
    {
        return waitUntil([&] { return statusOf(index) == status; }, timeoutMs);
    }

    static QString daemonTrace() { return QString::fromUtf8(readFile(SVLocalizedString("DaemonTraceFilePath"))); }
    static bool waitForTrace(const QString &text, int timeoutMs = 30000)
    {
        return waitUntil([&] { return daemonTrace().contains(text); }, timeoutMs);
    }

    static QString daemonProgram() { return binDir() + "/kw-scheduling-daemon"; }

    // The resident daemon, as the user's session starts it.
    QProcess *startDaemon()
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(daemonProgram(), {});
        EXPECT_TRUE(p->waitForStarted(5000));
        mDaemons.push_back(std::move(p));
        return mDaemons.back().get();
    }

private:
    TempHome mHome;
    kwtest::TempDir mDrive;
    kwtest::TempDir mTableDir;
    QString mTable;
    QList<QPair<QByteArray, QByteArray>> mSavedEnv;
    std::vector<std::unique_ptr<QProcess>> mDaemons;
};

// A daemon ended as a crash would end it.
inline void killHard(QProcess *p)
{
    p->kill();
    p->waitForFinished(5000);
}

} // namespace kwtest
