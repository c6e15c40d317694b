// Backups of an rsync account end to end on loopback: the engine runs the
// rsync adapter through its own tunnel to the kit's rsync daemon behind a TLS
// front.

#include "KVREngineFixture.h"

#include "KWAccountService.h"
#include "platform/KVVolumes.h"
#include "rsync/RSyncDeleteController.h"
#include "rsync/RSyncWebScripts.h"
#include "rsync/RsyncFolderSizeController.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTimer>
#include <cstring>
#include <unistd.h>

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

    // Bytes of every file in the account's backup folder, files still being
    // written under their temporary names included.
    // Waits until what was under way when the transfer was held has landed:
    // the server's bytes stand still for a while.
    bool serverBytesSettle() const
    {
        qint64 last = serverBytes();
        QDeadlineTimer still(400);
        return kwtest::waitUntil([&] {
            const qint64 now = serverBytes();
            if (now != last) {
                last = now;
                still.setRemainingTime(400);
            }
            return still.hasExpired();
        }, 15000);
    }

    qint64 serverBytes() const
    {
        qint64 total = 0;
        QDirIterator it(onServer(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            total += QFileInfo(it.next()).size();
        return total;
    }

    // Files of the backup folder under a temporary name (".<name>.XXXXXX").
    QStringList serverTemporaries() const
    {
        QStringList out;
        QDirIterator it(onServer(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).fileName().startsWith('.'))
                out << it.filePath();
        return out;
    }

    // Random files of size bytes each, in a folder of their own.
    QStringList bigFiles(int count, int size)
    {
        QStringList out;
        QRandomGenerator rng(23);
        for (int i = 0; i < count; ++i) {
            QByteArray data(size, Qt::Uninitialized);
            for (qsizetype j = 0; j + 4 <= data.size(); j += 4) {
                const quint32 v = rng.generate();
                std::memcpy(data.data() + j, &v, 4);
            }
            const QString path = QString("%1/Big/part-%2.bin").arg(mHome.path()).arg(i);
            kwtest::writeFile(path, data);
            out << path;
        }
        return out;
    }

    // The one-letter state of a process ('T' stopped, 'S' sleeping...), or 0.
    static char processState(qint64 pid)
    {
        const QByteArray stat = kwtest::readFile(QString("/proc/%1/stat").arg(pid));
        const qsizetype close = stat.lastIndexOf(')');
        return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : 0;
    }

    // The children of a process (the adapter's rsync).
    static QList<qint64> childrenOf(qint64 pid)
    {
        QList<qint64> out;
        for (const QByteArray &p : kwtest::readFile(QString("/proc/%1/task/%1/children").arg(pid)).split(' '))
            if (p.trimmed().toLongLong() > 0)
                out << p.trimmed().toLongLong();
        return out;
    }

    // Every running rsync of the engine's runners is stopped where it is.
    static bool rsyncHeld(KVRBackupManager &e)
    {
        int held = 0;
        for (KVRProcessLib *runner : {e.engineOne(), e.engineTwo()}) {
            if (!runner->isRunning() || runner->processId() <= 0)
                continue;
            const QList<qint64> kids = childrenOf(runner->processId());
            if (kids.isEmpty())
                return false;
            for (qint64 kid : kids)
                if (processState(kid) != 'T')
                    return false;
            ++held;
        }
        return held > 0;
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
    // Cut the connection once the large file is on its way (written under a
    // temporary name on the server, which grows there).
    const QString landing = onServer(root + "/large.bin");
    ASSERT_TRUE(kwtest::waitUntil([&] { return serverBytes() > 0; }, 60000));
    ASSERT_FALSE(QFileInfo::exists(landing)) << "a file takes its name only when whole";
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

TEST_F(LoopbackBackup, APausedBackupSendsNothingUntilResumedThenEndsWhole)
{
    ASSERT_TRUE(startKit()) << mKit.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(onServer(QString())));
    const QStringList files = bigFiles(2, 48 * 1048576);
    KVRBackupManager &e = backup(mHome.path() + "/Big");
    ASSERT_TRUE(kwtest::waitUntil([&] { return serverBytes() > 0; }, 60000));
    e.pause(true);
    EXPECT_TRUE(e.isPaused());
    ASSERT_TRUE(kwtest::waitUntil([&] { return rsyncHeld(e); }, 10000)) << "the transfer is not held";

    // Held: once what was under way has landed, not a byte more reaches the
    // server, while the event loop runs on.
    ASSERT_TRUE(serverBytesSettle());
    const qint64 held = serverBytes();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    kwtest::waitUntil([] { return false; }, 1500);
    EXPECT_EQ(serverBytes(), held);
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(mRecorder.finals, 0);
    EXPECT_LT(held, qint64(files.size()) * 48 * 1048576);

    e.pause(false);
    EXPECT_FALSE(e.isPaused());
    ASSERT_TRUE(waitForEnd(120000));
    settle();
    EXPECT_EQ(mRecorder.events, (QStringList{"start", "success"}));
    for (const QString &f : files)
        EXPECT_TRUE(kwtest::readFile(onServer(f)) == kwtest::readFile(f)) << f.toStdString();
    EXPECT_EQ(e.succesFileCount(), 2);
    EXPECT_TRUE(serverTemporaries().isEmpty());
}

TEST_F(LoopbackBackup, ACancelWhilePausedEndsCanceledAndLeavesNoHalfFile)
{
    ASSERT_TRUE(startKit()) << mKit.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(onServer(QString())));
    const QStringList files = bigFiles(2, 48 * 1048576);
    KVRBackupManager &e = backup(mHome.path() + "/Big");
    ASSERT_TRUE(kwtest::waitUntil([&] { return serverBytes() > 0; }, 60000));
    e.pause(true);
    ASSERT_TRUE(kwtest::waitUntil([&] { return rsyncHeld(e); }, 10000));
    e.CancelBackupProcess();
    ASSERT_TRUE(waitForEnd(30000));
    settle();
    EXPECT_EQ(finals(), QStringList{"cancel"});
    EXPECT_FALSE(e.isPaused());
    // The server drops what it was writing; no file stands cut off under the
    // name of a finished one.
    EXPECT_TRUE(kwtest::waitUntil([&] { return serverTemporaries().isEmpty(); }, 30000))
        << serverTemporaries().join(" ").toStdString();
    for (const QString &f : files) {
        const QString there = onServer(f);
        EXPECT_TRUE(!QFileInfo::exists(there) || kwtest::readFile(there) == kwtest::readFile(f)) << f.toStdString();
    }
}

TEST_F(LoopbackBackup, ABackupLargerThanTheFreeQuotaLeavesOutWhatDoesNotFit)
{
    mKit.addAccount("alice", "alice-secret");
    ASSERT_TRUE(mKit.start()) << mKit.error().toStdString();
    // The account service sizes the same tree the rsync daemon writes.
    kwtest::AccountService service(QJsonObject{
        {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "alice-secret"},
                                            {"tree", mKit.accountFolder("alice")}}}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    SVConfigurationTable::setTablePath(service.configTable({{"STunnelLocalPort", QString::number(mTunnelPort)},
                                                            {"STunnelRemotePort", QString::number(mKit.tlsPort())},
                                                            {"STunnelAuthorityFile", mKit.authorityFile()}}));
    SVConfigurationTable::reset();
    // 3 MB of the account's 6 MB are used already.
    ASSERT_TRUE(kwtest::writeFile(onServer("/earlier.bin"), QByteArray(3 * 1048576, 'e')));
    const QString root = mHome.path() + "/Set";
    const QStringList large = {root + "/a.bin", root + "/b.bin"};
    for (const QString &f : large)
        ASSERT_TRUE(kwtest::writeFile(f, QByteArray(2 * 1048576, 'x')));
    const QString small = root + "/c.bin";
    ASSERT_TRUE(kwtest::writeFile(small, QByteArray(512 * 1024, 'y')));

    KVRBackupManager &e = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", false);
    e.userInfo().setWebServerIP(service.httpsHost());
    e.setAccountQuota(6);
    e.setFileFolderSetForOperation({root});
    e.startBackup();
    ASSERT_TRUE(waitForEnd(120000));
    settle();
    EXPECT_EQ(finals(), QStringList{"overquota:Quota Exceeded"});
    EXPECT_FALSE(service.requests("/cgi-bin/compute_size_long.cgi").isEmpty());
    // One large file fits in the 3 MB left, the other does not; the small one
    // counts as no whole megabyte and goes too.
    int sent = 0;
    for (const QString &f : large)
        sent += QFileInfo::exists(onServer(f)) ? 1 : 0;
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(kwtest::readFile(onServer(small)), kwtest::readFile(small));
    const QStringList leftOut = mRecorder.startingWith("error:");
    ASSERT_EQ(leftOut.size(), 1) << mRecorder.events.join("\n").toStdString();
    EXPECT_TRUE(leftOut.first().endsWith("was not backed up: not enough free quota")) << leftOut.first().toStdString();
    EXPECT_EQ(e.failureFileCount(), 1);

    // Without a quota figure nothing is left out.
    QFile::remove(onServer("/earlier.bin"));
    mRecorder = kvrtest::Recorder();
    KVRBackupManager &again = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", false);
    again.setFileFolderSetForOperation({root});
    again.startBackup();
    ASSERT_TRUE(waitForEnd(120000));
    EXPECT_EQ(finals(), QStringList{"success"});
    for (const QString &f : large)
        EXPECT_TRUE(QFileInfo::exists(onServer(f))) << f.toStdString();
}

TEST_F(LoopbackBackup, ThePhotosABackupSentGetTheirThumbnailsBesideThemOnTheServer)
{
    ASSERT_TRUE(startKit()) << mKit.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(onServer(QString())));
    const QString root = mHome.path() + "/Pictures";
    QDir().mkpath(root + "/Trip");
    QImage wide(320, 200, QImage::Format_RGB32);
    wide.fill(QColor(20, 120, 200));
    ASSERT_TRUE(wide.save(root + "/Trip/beach.jpg", "JPEG"));
    QImage square(64, 64, QImage::Format_RGB32);
    square.fill(Qt::red);
    ASSERT_TRUE(square.save(root + "/icon.png", "PNG"));
    ASSERT_TRUE(kwtest::writeFile(root + "/notes.txt", "no photo\n"));

    KVRBackupManager &e = backup(root);
    ASSERT_TRUE(waitForEnd(120000));
    settle();
    EXPECT_EQ(mRecorder.events, (QStringList{"start", "success"}));
    // The thumbnails are no files of the set: not counted, not reported.
    EXPECT_EQ(e.succesFileCount(), 3);
    for (const QVariantMap &d : mRecorder.progress)
        EXPECT_FALSE(d.value("filename").toString().contains("_TH")) << d.value("filename").toString().toStdString();
    for (const QString &photo : {root + "/Trip/beach.jpg", root + "/icon.png"}) {
        EXPECT_EQ(kwtest::readFile(onServer(photo)), kwtest::readFile(photo));
        for (const char *suffix : {"_THINT", "_THSML", "_THTIN"}) {
            const QImage thumbnail(onServer(photo + suffix), "JPEG");
            EXPECT_FALSE(thumbnail.isNull()) << (photo + suffix).toStdString();
            if (QByteArray(suffix) == "_THTIN") {
                EXPECT_EQ(thumbnail.size(), QSize(40, 40)) << photo.toStdString();
            }
        }
    }
    EXPECT_FALSE(QFileInfo::exists(onServer(root + "/notes.txt_THSML")));
    // The work folder of the thumbnails is gone with the session.
    EXPECT_TRUE(QDir(mHome.dataDir() + "/kavrin-wanderly/Users/alice").entryList({"Thumbs_*"}, QDir::Dirs).isEmpty());

    // Again, all in sync: no photo sent, no thumbnails made.
    mRecorder = kvrtest::Recorder();
    QFile::remove(onServer(root + "/icon.png_THSML"));
    backup(root);
    ASSERT_TRUE(waitForEnd(120000));
    EXPECT_EQ(finals(), QStringList{"success"});
    EXPECT_FALSE(QFileInfo::exists(onServer(root + "/icon.png_THSML")));
}

namespace {

struct SizeAnswer : RsyncFolderSizeControllerDelegateProtocol
{
    QString size, error;
    void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController *, const QVariantMap &output) override
    {
        size = output.value("fileSize").toString();
    }
    void FolderSizeCalculationDidFailWithError(const QString &e, RsyncFolderSizeController *) override { error = e; }
};

struct DeleteAnswer : RSyncDeleteControllerDelegateProtocol
{
    QStringList deleted;
    bool finished = false;
    QString error;
    void deleteDidReceiveData(const QVariantList &items) override
    {
        for (const QVariant &v : items)
            deleted << v.toMap().value("FilePath").toString();
    }
    void deleteDidFinishSuccessfully(RSyncDeleteController *) override { finished = true; }
    void deleteDidFailWithError(const QString &e, RSyncDeleteController *) override { error = e; }
};

} // namespace

// A folder of the set on a second drive that is unplugged by the next backup:
// the folder is named as not backed up with the reason, the backup is no
// success, and the server keeps the drive's copies, also where an empty
// folder was left where the drive was mounted.
TEST_F(LoopbackBackup, AFolderOnAnUnpluggedDriveIsNamedNotBackedUpAndKeepsItsCopies)
{
    ASSERT_TRUE(startKit()) << mKit.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(onServer(QString())));
    const QString docs = mHome.path() + "/Docs";
    const QString stick = mHome.path() + "/media/alice/USB Stick";
    ASSERT_TRUE(kwtest::writeFile(docs + "/report.txt", "report\n"));
    for (const char *f : {"Survey/notes.txt", "Survey/raw data/temps 2026.csv"})
        ASSERT_TRUE(kwtest::writeFile(stick + "/" + f, QByteArray("site ") + f + "\n"));
    for (const bool emptyFolderLeft : {true, false}) {
        SCOPED_TRACE(emptyFolderLeft ? "an empty folder left at the mount point" : "nothing left at the mount point");
        ASSERT_TRUE(KVVolumes::attachFolder("USB Stick", stick));
        ASSERT_TRUE(KVVolumes::mountedVolumeNames().contains("USB Stick"));
        mRecorder = kvrtest::Recorder();
        KVRBackupManager &first = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", false);
        first.setFileFolderSetForOperation({docs, stick});
        first.startBackup();
        ASSERT_TRUE(waitForEnd(120000));
        ASSERT_EQ(finals(), QStringList{"success"}) << mRecorder.events.join("\n").toStdString();
        const QStringList onStick = localFiles(stick);
        ASSERT_EQ(onStick.size(), 2);
        for (const QString &f : onStick)
            ASSERT_EQ(kwtest::readFile(onServer(f)), kwtest::readFile(f)) << f.toStdString();

        // The stick is pulled out; its files go with it.
        const QString saved = mHome.path() + "/stick-kept";
        ASSERT_TRUE(KVVolumes::detachDrive("USB Stick"));
        ASSERT_TRUE(QDir().rename(stick, saved));
        if (emptyFolderLeft) {
            ASSERT_TRUE(QDir().mkpath(stick));
        }

        mRecorder = kvrtest::Recorder();
        KVRBackupManager &second = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", false);
        second.setFileFolderSetForOperation({docs, stick});
        second.startBackup();
        ASSERT_TRUE(waitForEnd(120000));
        settle();
        EXPECT_EQ(finals().size(), 1) << mRecorder.events.join("\n").toStdString();
        EXPECT_NE(finals().value(0), "success") << mRecorder.events.join("\n").toStdString();
        EXPECT_EQ(mRecorder.errorFiles, QStringList{stick}) << mRecorder.events.join("\n").toStdString();
        EXPECT_TRUE(mRecorder.events.contains("error:Error: " + stick
                                              + " was not backed up: the drive \"USB Stick\" is not connected"))
            << mRecorder.events.join("\n").toStdString();
        EXPECT_GE(second.failureFileCount(), 1);
        for (const QString &f : onStick)
            EXPECT_EQ(kwtest::readFile(onServer(f)), kwtest::readFile(QString(f).replace(stick, saved)))
                << f.toStdString();

        // The stick back as it was, for the next round.
        ASSERT_TRUE(!QFileInfo::exists(stick) || QDir(stick).removeRecursively());
        ASSERT_TRUE(QDir().rename(saved, stick));
    }
}

// What a backup through the tunnel put on the server, sized and deleted by
// the account's scripts on the same tree, and restored from its earlier
// version in a nightly snapshot of the server.
TEST_F(LoopbackBackup, ASentFolderIsSizedDeletedAndItsEarlierVersionRestored)
{
    mKit.addAccount("alice", "alice-secret");
    ASSERT_TRUE(mKit.start()) << mKit.error().toStdString();
    kwtest::AccountService service(QJsonObject{
        {"accounts", QJsonArray{QJsonObject{{"user", "alice"}, {"password", "alice-secret"},
                                            {"tree", mKit.accountFolder("alice")}}}}});
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    SVConfigurationTable::setTablePath(service.configTable({{"STunnelLocalPort", QString::number(mTunnelPort)},
                                                            {"STunnelRemotePort", QString::number(mKit.tlsPort())},
                                                            {"STunnelAuthorityFile", mKit.authorityFile()}}));
    SVConfigurationTable::reset();
    ASSERT_TRUE(QDir().mkpath(onServer(QString())));
    const QString root = mHome.path() + "/Docs";
    ASSERT_TRUE(kwtest::writeFile(root + "/report.txt", "first version\n"));
    ASSERT_TRUE(kwtest::writeFile(root + "/Old/a.bin", QByteArray(5000, 'a')));
    ASSERT_TRUE(kwtest::writeFile(root + "/Old/b.bin", QByteArray(3000, 'b')));
    backup(root);
    ASSERT_TRUE(waitForEnd(120000));
    ASSERT_EQ(finals(), QStringList{"success"});

    User account;
    account.setUserName("alice");
    account.setPassword("alice-secret");
    account.setWebServerIP(service.httpsHost());

    // The folder's size: 8000 bytes, in whole kilobytes.
    RsyncFolderSizeController sizer;
    RSyncWebScripts::copyAccount(account, sizer.userInfo());
    sizer.setFilePath("/RSYNC_ACC" + root + "/Old");
    SizeAnswer size;
    sizer.setDelegate(&size);
    sizer.startFolderSizeCalculation();
    EXPECT_EQ(size.size, "8") << size.error.toStdString();

    // The server keeps last night's tree; the report changes and is sent again.
    const QString snapshot = mKit.accountFolder("alice") + "/BackUp_nightly.1/RSYNC_ACC" + root;
    ASSERT_TRUE(kwtest::writeFile(snapshot + "/report.txt", kwtest::readFile(onServer(root + "/report.txt"))));
    ASSERT_TRUE(kwtest::writeFile(root + "/report.txt", "second, longer version\n"));
    mRecorder = kvrtest::Recorder();
    backup(root);
    ASSERT_TRUE(waitForEnd(120000));
    ASSERT_EQ(finals(), QStringList{"success"});
    EXPECT_EQ(kwtest::readFile(onServer(root + "/report.txt")), "second, longer version\n");

    // The folder deleted on the server.
    RSyncDeleteController deleter;
    DeleteAnswer deleted;
    deleter.setUser(account);
    deleter.setDelegate(&deleted);
    deleter.startDelete({"RSYNC_ACC" + root + "/Old"});
    ASSERT_TRUE(kwtest::waitUntil([&] { return deleted.finished || !deleted.error.isEmpty(); }, 30000));
    EXPECT_TRUE(deleted.finished) << deleted.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(onServer(root + "/Old")));
    EXPECT_TRUE(QFileInfo::exists(onServer(root + "/report.txt")));

    // The earlier version of the report, restored from the snapshot through
    // the tunnel.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the kit's daemon serves restores of chosen files only when it can chroot";
    mRecorder = kvrtest::Recorder();
    const QString target = mHome.path() + "/restored";
    QDir().mkpath(target);
    KVRBackupManager &r = makeEngine(kwtest::binDir() + "/kw-rsync-adapter", true);
    r.setBackupSourceFolder(target);
    r.setFileFolderSetForOperation({QVariantMap{{"FileName", "BackUp_nightly.1/RSYNC_ACC" + root + "/report.txt"},
                                                {"FileType", "File"}}});
    r.startRestore();
    ASSERT_TRUE(waitForEnd(120000));
    EXPECT_EQ(finals(), QStringList{"success"}) << mRecorder.events.join("\n").toStdString();
    EXPECT_EQ(kwtest::readFile(target + "/report.txt"), "first version\n");
}

} // namespace
