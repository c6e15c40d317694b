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
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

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
    KVTiming::set("RsyncEnumerationRecheck", 0.05);
    KVTiming::set("RsyncRunnerFinishDelay", 0.01);
    KVTiming::set("RsyncDealPause", 0);
    KVTiming::set("FolderWalkPause", 0);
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

    kwtest::TempHome mHome;
    QTemporaryDir mTableDir;
    quint16 mTunnelPort = 0;
    Recorder mRecorder;
    std::unique_ptr<KVRBackupManager> mEngine;
};

} // namespace kvrtest
