#pragma once

// Shared by the tests of the rsync session engine: a delegate that records
// every callback in order, and an engine prepared the way the views prepare
// one, with its own home, its own configuration table and a tunnel on a free
// loopback port.

#include "foundation/KVDictionaryExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "rsync/KVRBackupManager.h"

#include "KWTestSupport.h"
#include "RsyncServerKit.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <memory>

namespace kvrtest {

struct Recorder : KVRBackupRestoreHandlerProtocol
{
    QStringList events;
    QList<QVariantMap> progress;
    QStringList errorFiles;
    int finals = 0;

    void operationDidStart(KVRBackupManager *) override { events << "start"; }
    void operationDidReceiveData(QVariantMap d, KVRBackupManager *) override { progress << d; }
    void operationDidReceiveErrors(const QString &message, const QString &file, KVRBackupManager *) override
    {
        events << "error:" + message;
        errorFiles << file;
    }
    void operationStartedRetrying(KVRBackupManager *) override { events << "retry"; }
    void operationDidFinishFileListGeneration(qint64 bytes) override { events << QString("listed:%1").arg(bytes); }
    void operationDidFinishSuccessfully(KVRBackupManager *) override
    {
        events << "success";
        ++finals;
    }
    void operationDidFailWithError(const QString &message, KVRBackupManager *) override
    {
        events << "fail:" + message;
        ++finals;
    }
    void operationDidFailWithOverQuota(const QString &message) override
    {
        events << "overquota:" + message;
        ++finals;
    }
    void operationDidCancel(KVRBackupManager *) override
    {
        events << "cancel";
        ++finals;
    }

    int count(const QString &event) const { return int(events.count(event)); }
    QStringList startingWith(const QString &prefix) const { return events.filter(QRegularExpression("^" + QRegularExpression::escape(prefix))); }
};

// Short delays for every wait of the engine.
inline void shortenDelays()
{
    KVTiming::set("RsyncRetryPause", 0.05);
    KVTiming::set("RsyncLastRetryPause", 0.05);
}

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        shortenDelays();
        KVDictionaryExtensions::setTotalSizeValue(0);
        mTunnelPort = kwtest::freeLoopbackPort();
    }

    void TearDown() override
    {
        mEngine.reset();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
        KVTiming::clear();
    }

    // The configuration table with the tunnel's ports and authority.
    void useTable(quint16 remotePort, const QString &authority)
    {
        QVariantMap table = KVPlist::read(kwtest::shareDir() + "/main/Localizable.plist").toMap();
        table.insert("STunnelLocalPort", QString::number(mTunnelPort));
        table.insert("STunnelRemotePort", QString::number(remotePort));
        table.insert("STunnelAuthorityFile", authority);
        const QString path = mTableDir.path() + "/Localizable.plist";
        KVPlist::write(path, table);
        SVConfigurationTable::setTablePath(path);
        SVConfigurationTable::reset();
    }

    // An engine made the way the views make one for a backup or a restore.
    KVRBackupManager &makeEngine(const QString &executable, bool restore, const QString &user = "alice",
                                 const QString &password = "alice-secret")
    {
        mEngine = std::make_unique<KVRBackupManager>();
        KVRBackupManager &e = *mEngine;
        e.setDelegate(&mRecorder);
        e.setRelativeOperation(true);
        e.setApplicationSupportFolder(mHome.dataDir() + "/kavrin-wanderly/Users/" + user);
        e.setBackupSourceFolder(restore ? mHome.path() + "/restored" : "/");
        e.setDestinationPath("/Mac");
        e.setForOB(true);
        e.setRestore(restore);
        e.deleteTempFilePaths();
        e.createTempFilePaths();
        e.setCancel(false);
        e.userInfo().setUserName(user);
        e.userInfo().setPassword(password);
        e.userInfo().setODXServerIP("127.0.0.1");
        e.setExecutorPath(executable);
        return e;
    }

    bool waitForEnd(int timeoutMs = 60000)
    {
        return kwtest::waitUntil([&] { return mRecorder.finals > 0; }, timeoutMs);
    }

    // A short while more, for a second report that must not come.
    void settle() { kwtest::waitUntil([] { return false; }, 300); }

    // The final reports of the sessions so far.
    QStringList finals() const
    {
        QStringList out;
        for (const QString &ev : mRecorder.events)
            if (ev == "success" || ev == "cancel" || ev.startsWith("fail:") || ev.startsWith("overquota:"))
                out << ev;
        return out;
    }

    kwtest::TempHome mHome;
    kwtest::TempDir mTableDir;
    quint16 mTunnelPort = 0;
    Recorder mRecorder;
    std::unique_ptr<KVRBackupManager> mEngine;
};

// Sessions against a scripted rsync executable (fake-rsync-engine.sh); the
// tunnel runs for real, to a port where nothing listens.
struct FakeRun
{
    int number = 0;
    QString list; // "SourceA", "SourceB" or "dryA"/"dryB"
    QStringList paths;
};

class FakeRsyncTest : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        useTable(kwtest::freeLoopbackPort(), "/etc/ssl/certs/ca-certificates.crt");
        qputenv("KVR_FAKE_DIR", mFake.path().toLocal8Bit());
    }

    QString fakeRsync() const { return QStringLiteral(KW_TEST_SOURCE_DIR) + "/fake-rsync-engine.sh"; }

    // A fresh record and fresh behaviour for the next session.
    void resetFake()
    {
        mRecorder = Recorder();
        for (const char *name : {"log", "count", "plan", "default", "listing", "listing-action", "critical"})
            QFile::remove(mFake.path() + "/" + name);
    }

    void plan(const QStringList &actions) { kwtest::writeFile(mFake.path() + "/plan", actions.join('\n').toUtf8()); }
    void listingDoes(const QString &action) { kwtest::writeFile(mFake.path() + "/listing-action", action.toUtf8()); }
    void byDefault(const QString &action) { kwtest::writeFile(mFake.path() + "/default", action.toUtf8()); }

    QList<FakeRun> runs() const
    {
        QList<FakeRun> out;
        const QString log = QString::fromUtf8(kwtest::readFile(mFake.path() + "/log"));
        for (const QString &l : log.split('\n', Qt::SkipEmptyParts)) {
            QStringList parts = l.split(' ', Qt::SkipEmptyParts);
            FakeRun r;
            r.number = parts.takeFirst().toInt();
            r.list = parts.takeFirst();
            r.paths = parts;
            out << r;
        }
        return out;
    }
    QList<FakeRun> blockRuns() const
    {
        QList<FakeRun> out;
        for (const FakeRun &r : runs())
            if (r.list.startsWith("Source"))
                out << r;
        return out;
    }

    // A folder with the given number of files (names without blanks).
    QString folderOf(int files, const QString &name = "set")
    {
        const QString dir = mHome.path() + "/" + name;
        QDir().mkpath(dir);
        for (int i = 0; i < files; ++i)
            kwtest::writeFile(QString("%1/f%2.txt").arg(dir).arg(i, 4, 10, QChar('0')), QByteArray::number(i));
        return dir;
    }

    KVRBackupManager &backup(const QStringList &items)
    {
        KVRBackupManager &e = makeEngine(fakeRsync(), false);
        QVariantList list;
        for (const QString &i : items)
            list << i;
        e.setFileFolderSetForOperation(list);
        e.startBackup();
        return e;
    }

    kwtest::TempDir mFake;
};

} // namespace kvrtest
