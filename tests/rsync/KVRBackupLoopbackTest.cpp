// Backups of an rsync account end to end on loopback: the engine runs the
// rsync adapter through its own tunnel to the kit's rsync daemon behind a TLS
// front.

#include "KVREngineFixture.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <cstring>

namespace {

class LoopbackBackup : public kvrtest::EngineTest
{
protected:
    bool startKit(kwtest::RsyncServerKit::Certificate certificate = kwtest::RsyncServerKit::Certificate::SignedByAuthority)
    {
        mKit.addAccount("alice", "alice-secret");
        if (!mKit.start(certificate))
            return false;
        useTable(mKit.tlsPort(), mKit.authorityFile());
        return true;
    }

    // count files in nested folders, of varied sizes; returns the root.
    QString fixture(int count)
    {
        const QString root = mHome.path() + "/Documents";
        QRandomGenerator rng(7);
        for (int i = 0; i < count; ++i) {
            QByteArray data(int(rng.bounded(1, 4000)), Qt::Uninitialized);
            for (char &c : data)
                c = char(rng.bounded(256));
            kwtest::writeFile(QString("%1/d%2/sub %3/file-%4.bin").arg(root).arg(i % 7).arg(i % 3).arg(i), data);
        }
        return root;
    }

    QString onServer(const QString &path) const { return mKit.accountFolder("alice") + "/RSYNC_ACC" + path; }

    QStringList localFiles(const QString &root) const
    {
        QStringList out;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }

    KVRBackupManager &backup(const QString &root, const QString &password = "alice-secret")
    {
        KVRBackupManager &e = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", false, "alice", password);
        e.setFileFolderSetForOperation({root});
        e.startBackup();
        return e;
    }

    kwtest::RsyncServerKit mKit;
};

TEST_F(LoopbackBackup, FixtureSetLandsByteForByteWithRisingProgress)
{
    ASSERT_TRUE(startKit()) << mKit.error().toStdString();
    // An account that holds a backup folder already: into an empty account
    // the two engines' first runs race to create it on the server, and the
    // one that loses is tried again.
    ASSERT_TRUE(QDir().mkpath(onServer(QString())));
    const QString root = fixture(300);
    KVRBackupManager &e = backup(root);
    ASSERT_TRUE(waitForEnd(120000));
    settle();
    EXPECT_EQ(mRecorder.events, (QStringList{"start", "success"}));

    const QStringList files = localFiles(root);
    ASSERT_EQ(files.size(), 300);
    for (const QString &f : files)
        ASSERT_EQ(kwtest::readFile(onServer(f)), kwtest::readFile(f)) << f.toStdString();
    EXPECT_EQ(e.succesFileCount(), 300);

    ASSERT_FALSE(mRecorder.progress.isEmpty());
    double last = -1;
    for (const QVariantMap &d : mRecorder.progress) {
        const double p = d["percentage"].toDouble();
        EXPECT_GE(p, last) << "progress never falls back";
        last = p;
    }
    EXPECT_EQ(mRecorder.progress.last()["percentage"], "100.00");
    EXPECT_EQ(mRecorder.progress.last()["totalFileCount"], "300");

    // The tunnel belonged to the session and is gone with it.
    EXPECT_FALSE(kwtest::waitForLoopbackPort(mTunnelPort, 200));

    // The same set again: every file is found in sync.
    mRecorder = kvrtest::Recorder();
    KVRBackupManager &again = backup(root);
    ASSERT_TRUE(waitForEnd(120000));
    EXPECT_EQ(mRecorder.events, (QStringList{"start", "success"}));
    EXPECT_EQ(again.syncFileCount(), 300);
    EXPECT_EQ(mRecorder.progress.last()["tansferMode"], "[Sync File]");
}

TEST_F(LoopbackBackup, ServerFrontStoppedMidRunGivesARetryThenSuccess)
{
    KVTiming::set("RsyncRetryPause", 1.0);
    ASSERT_TRUE(startKit()) << mKit.error().toStdString();
    const QString root = mHome.path() + "/Big";
    QByteArray big(64 * 1048576, Qt::Uninitialized);
    QRandomGenerator rng(11);
    for (qsizetype i = 0; i < big.size(); i += 4) {
        const quint32 v = rng.generate();
        std::memcpy(big.data() + i, &v, 4);
    }
    kwtest::writeFile(root + "/large.bin", big);
    kwtest::writeFile(root + "/small.txt", "small\n");

    backup(root);
    // Cut the connection once the large file is on its way (written in
    // place on the server, so it grows there).
    const QString landing = onServer(root + "/large.bin");
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo(landing).size() > 0; }, 60000));
    ASSERT_LT(QFileInfo(landing).size(), big.size());
    const qint64 front = mKit.tlsPid();
    mKit.stopTls();
    ASSERT_TRUE(kwtest::processEnded(front));
    ASSERT_TRUE(mKit.startTls()) << mKit.error().toStdString();

    ASSERT_TRUE(waitForEnd(120000));
    settle();
    EXPECT_GE(mRecorder.count("retry"), 1);
    EXPECT_EQ(finals(), QStringList{"success"});
    EXPECT_TRUE(mRecorder.startingWith("error:").isEmpty()) << mRecorder.events.join("\n").toStdString();
    EXPECT_EQ(kwtest::readFile(onServer(root + "/large.bin")), big);
    EXPECT_EQ(kwtest::readFile(onServer(root + "/small.txt")), "small\n");
}

TEST_F(LoopbackBackup, WrongPasswordFailsOnceAtOnce)
{
    ASSERT_TRUE(startKit()) << mKit.error().toStdString();
    KVRBackupManager &e = backup(fixture(3), "not-her-password");
    ASSERT_TRUE(waitForEnd());
    settle();
    ASSERT_EQ(finals().size(), 1);
    EXPECT_TRUE(finals().first().startsWith("fail:@ERROR: password mismatch (auth failed on module solvane)"))
        << finals().first().toStdString();
    EXPECT_EQ(mRecorder.count("retry"), 0);
    EXPECT_EQ(e.errorCode(), 1005);
    EXPECT_FALSE(QFile::exists(mKit.accountFolder("alice") + "/RSYNC_ACC"));
}

TEST_F(LoopbackBackup, ServerCertificateOfAnotherAuthorityIsRefused)
{
    ASSERT_TRUE(startKit(kwtest::RsyncServerKit::Certificate::UnknownAuthority)) << mKit.error().toStdString();
    backup(fixture(2));
    ASSERT_TRUE(waitForEnd());
    settle();
    EXPECT_EQ(finals(), QStringList{"fail:Unable to continue the operation. Reason: Connection Failed. Unable to "
                                    "connect to the server. Try later"});
    EXPECT_FALSE(QFile::exists(mKit.accountFolder("alice") + "/RSYNC_ACC"));
    const QString log = mHome.path() + "/.local/state/kavrin-wanderly/tunnel/kavrin_int_ssl.log";
    EXPECT_TRUE(kwtest::readFile(log).contains("certificate verify failed")) << log.toStdString();
}

} // namespace
