#include "KWSessionTestSupport.h"
#include "KWTestSupport.h"
#include "KWEngineTestSupport.h"

#include "engine/KavrinProcessLib.h"
#include "foundation/KVFileStamps.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Backups through the real storage utility onto a folder presented as a
// drive, with every pause of the engine shortened.
namespace {

class BackupEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kwtest::beginDriveSession(home.path()));
        KVTiming::set("ElapsedTimeTick", 0.05);
        destination = kwtest::driveAccountFolder() + "/Mac1";
        set = home.path() + "/set";
        setUp(engine);
    }
    void TearDown() override { kwtest::endDriveSession(); }

    // As the backup view prepares its engine.
    void setUp(ODXBackupManager &e) { kwtest::prepareSessionEngine(e, &delegate, false, "/", destination); }

    // n files in nested folders, each with its own content.
    QStringList makeFiles(const QString &folder, int n)
    {
        QStringList made;
        for (int i = 0; i < n; ++i) {
            const QString path = QString("%1/d%2/e%3/file%4.txt").arg(folder).arg(i % 7).arg(i % 3).arg(i);
            kwtest::writeFile(path, QString("content of %1\n").arg(i).repeated(1 + i % 5).toUtf8());
            made << path;
        }
        return made;
    }

    void faults(const QString &script)
    {
        const QString path = home.path() + "/faults.txt";
        kwtest::writeFile(path, script.toUtf8());
        qputenv("KVODX_FAULTS", path.toUtf8());
    }
    int faultRuns() const { return kwtest::readFile(home.path() + "/faults.txt.runs").trimmed().toInt(); }

    // Runs a session and waits for its completion, then a little more so
    // that a second completion would show.
    void runSession(const QVariantList &items)
    {
        engine.setFileFolderSetForOperation(items);
        engine.startBackup();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 60000));
        kwtest::waitUntil([] { return false; }, 300);
    }

    QString onDrive(const QString &path) const { return destination + path; }

    kwtest::TempHome home;
    QString destination, set;
    RecordingDelegate delegate;
    ODXBackupManager engine;
};

// While it lives, the calling thread (and every thread it starts) reads
// folders by their modes alone, as a user without root rights does: a folder
// of mode 000 cannot be read.
class WithoutReadOverride
{
public:
    WithoutReadOverride()
    {
        if (::syscall(SYS_capget, &mHeader, mSaved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {mSaved[0], mSaved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        mChanged = ::syscall(SYS_capset, &mHeader, reduced) == 0;
    }
    ~WithoutReadOverride()
    {
        if (mChanged)
            ::syscall(SYS_capset, &mHeader, mSaved);
    }

private:
    __user_cap_header_struct mHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct mSaved[2]{};
    bool mChanged = false;
};

} // namespace

TEST_F(BackupEndToEnd, SetLandsOnTheDriveByteForByteThenIsInSync)
{
    const QStringList files = makeFiles(set, 300);
    const QStringList hidden = {set + "/.profile", set + "/d1/.cache/x.bin"};
    const QStringList excluded = {set + "/skip/a.txt", set + "/skip/deep/b.txt", set + "/d2/junk-notes.txt"};
    for (const QString &p : hidden + excluded)
        kwtest::writeFile(p, "not for the drive");
    QVariantMap user;
    user.insert("User specified Exclusion", QVariantMap{{set + "/skip", true}});
    user.insert("Partial File Exclusion", QVariantMap{{"junk", true}});
    const QString excludeInfo = KVSupportFileManager::kvFileManager()->pathForApplicationFile(69);
    QDir().mkpath(QFileInfo(excludeInfo).path());
    ASSERT_TRUE(KVPlist::write(excludeInfo, QVariantMap{{"ann", user}}));
    const QString prefs = SVLocalizedString("MonitorPreferencesFilePath");
    // The exclusions and the switch share the monitor's preferences.
    QVariantMap preferences = KVPlist::read(prefs).toMap();
    preferences.insert("enableExcludeHiddenFilesKey", true);
    ASSERT_TRUE(KVPlist::write(prefs, preferences));

    runSession({set});
    EXPECT_EQ(delegate.events.count("start"), 1);
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
    for (const QString &f : hidden + excluded)
        EXPECT_FALSE(QFileInfo::exists(onDrive(f))) << f.toStdString();
    EXPECT_EQ(engine.succesFileCount(), files.size());
    EXPECT_TRUE(engine.isExcludedFromBackupSet());
    EXPECT_FALSE(engine.isRunning());

    // Progress only rises; the excluded files' bytes stay in the total, so
    // the last figure is just short of 100.
    ASSERT_FALSE(delegate.progressList.isEmpty());
    int lastPercent = -1, lastCount = 0;
    for (const QVariantMap &d : delegate.progressList) {
        EXPECT_GE(d.value("percentage").toInt(), lastPercent);
        EXPECT_GE(d.value("totalFileCount").toInt(), lastCount);
        lastPercent = d.value("percentage").toInt();
        lastCount = d.value("totalFileCount").toInt();
    }
    EXPECT_GT(lastCount, 0);
    EXPECT_GE(lastPercent, 95);
    EXPECT_EQ(delegate.progressList.last().value("fileTransferedStatus").toString(), "Done");
    EXPECT_EQ(delegate.progressList.last().value("totalFileCount").toInt(), files.size() + hidden.size() + excluded.size());

    // The view removes the operation folder; the next session still runs
    // and finds every file in sync.
    engine.removeTempFilePaths();
    delegate = RecordingDelegate();
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    EXPECT_EQ(engine.succesFileCount(), 0);
    EXPECT_EQ(engine.incSuccessFileCount(), files.size());
    EXPECT_FALSE(QFileInfo::exists(engine.operationFolder() + "/SVKeyData"));
}

TEST_F(BackupEndToEnd, ManyBlocksWhileTheWalkGoesOn)
{
    const QStringList files = makeFiles(set, 2500); // a flush of 1900 during the walk, the rest at its end
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    EXPECT_EQ(engine.succesFileCount(), files.size());
    int landed = 0;
    for (QDirIterator it(onDrive(set), QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        landed += it.fileName().endsWith(".txt") ? 1 : 0;
    EXPECT_EQ(landed, files.size());
}

// Sent and then unchanged, every block's run ends cleanly and the next
// starts at once: each file is reported done once, the figures carried from
// block to block never go back, and the counts add up over the blocks.
TEST_F(BackupEndToEnd, ManyBlocksSentThenInSyncFileByFile)
{
    const QStringList files = makeFiles(set, 2500);
    const auto eachFileDoneOnceAndProgressRising = [&] {
        QHash<QString, int> done;
        int shown = -1;
        for (const QVariantMap &d : delegate.progressList) {
            EXPECT_GE(d.value("percentage").toInt(), shown);
            shown = d.value("percentage").toInt();
            if (d.value("fileTransferedStatus").toString() == "Done")
                ++done[QDir::cleanPath(d.value("filename").toString())];
        }
        EXPECT_EQ(shown, 100);
        EXPECT_EQ(done.size(), files.size());
        for (const QString &f : files)
            EXPECT_EQ(done.value(f), 1) << f.toStdString();
        EXPECT_FALSE(engine.isRunning());
    };
    runSession({set});
    EXPECT_EQ(delegate.events, QStringList({"start", "success"}));
    EXPECT_EQ(engine.succesFileCount(), files.size());
    eachFileDoneOnceAndProgressRising();

    engine.removeTempFilePaths();
    delegate = RecordingDelegate();
    runSession({set});
    EXPECT_EQ(delegate.events, QStringList({"start", "success"}));
    EXPECT_EQ(engine.succesFileCount(), 0);
    EXPECT_EQ(engine.incSuccessFileCount(), files.size());
    EXPECT_EQ(engine.syncFileCount(), files.size());
    eachFileDoneOnceAndProgressRising();
}

TEST_F(BackupEndToEnd, ConnectionFailuresAreRetried)
{
    makeFiles(set, 20);
    faults("runs 3\nfail-after 0 1 kvodx error: Connection refused\n");
    runSession({set});
    EXPECT_EQ(delegate.events, QStringList({"start", "retry", "retry", "retry", "success"}));
    EXPECT_EQ(engine.succesFileCount(), 20);
}

TEST_F(BackupEndToEnd, TenConnectionFailuresEndTheSession)
{
    makeFiles(set, 3);
    faults("fail-after 0 1 kvodx error: Connection refused\n");
    runSession({set});
    EXPECT_EQ(delegate.events.count("retry"), 9);
    EXPECT_EQ(delegate.completions(), QStringList({"fail:Unable to continue the operation. Reason: Connection Failed. "
                                                   "Unable to connect to the server. Try later"}));
}

TEST_F(BackupEndToEnd, AccountErrorsEndTheSessionOnce)
{
    struct Case
    {
        QString phrase;
        int code;
        QString completion;
    } cases[] = {
        {"@ERROR: account has been expired", 1001, "fail:@ERROR: account has been expired"},
        {"@ERROR: account has been cancelled", 1001, "fail:@ERROR: account has been cancelled"},
        {"password mismatch", 1005, "fail:password mismatch"},
        {"account is under maintenance", 0, "fail:Account is under maintenance"},
    };
    makeFiles(set, 5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phrase.toStdString());
        delegate = RecordingDelegate();
        faults("emit " + c.phrase + "\nexit 1\n");
        runSession({set});
        ASSERT_EQ(delegate.completions().size(), 1);
        EXPECT_EQ(delegate.completions()[0].trimmed(), c.completion);
        EXPECT_EQ(engine.errorCode(), c.code);
        EXPECT_EQ(delegate.events.count("retry"), 0);
        engine.removeTempFilePaths();
    }
}

// The finish step of the run whose error ended a session comes from the
// event loop after the session was reported. A session started before it
// came (its first run going already) keeps that run's account files, and
// the session ends as its own run does.
TEST_F(BackupEndToEnd, TheEndOfTheRunThatEndedASessionLeavesTheNextSessionsRunAlone)
{
    const QStringList files = makeFiles(set, 5);
    // The error reaches the engine with the run's last reads, not by a poll.
    KVTiming::set("RunnerPoll", 60);
    faults("emit password mismatch\nexit 1\n");
    engine.setFileFolderSetForOperation({set});
    engine.startBackup();
    // One pass of the event loop at a time: what the pass that reports the
    // session posts (the run's finish step) waits for the next pass.
    QDeadlineTimer deadline(60000);
    while (delegate.completions().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_EQ(delegate.completions(), QStringList{"fail:password mismatch\n"});

    qunsetenv("KVODX_FAULTS");
    engine.removeTempFilePaths();
    delegate = RecordingDelegate();
    engine.startBackup();
    const QString password = engine.operationFolder() + "/SVPasswordData_A";
    // Only the engine's own calls, until the new session's first run has
    // begun; the earlier run's finish step still waits.
    deadline.setRemainingTime(60000);
    while (!QFileInfo::exists(password) && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(&engine, QEvent::MetaCall);
        QThread::msleep(2);
    }
    ASSERT_TRUE(QFileInfo::exists(password));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(QFileInfo::exists(password)) << "the earlier run's end took the account file of the run going on";
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 60000));
    EXPECT_EQ(delegate.completions(), QStringList{"success"});
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
}

// A session asked for the moment the one before has reported, while that
// one's thread may still be ending, runs all the same; a cancel asked for
// before it began reaches it.
TEST_F(BackupEndToEnd, ASessionStartedAsThePreviousReportsStillRuns)
{
    makeFiles(set, 5);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "run");
        delegate = RecordingDelegate();
        faults("emit password mismatch\nexit 1\n");
        engine.setFileFolderSetForOperation({set});
        engine.startBackup();
        ASSERT_TRUE(kwtest::waitUntil([&] {
            if (delegate.completions().size() == 1 && qEnvironmentVariableIsSet("KVODX_FAULTS")) {
                qunsetenv("KVODX_FAULTS");
                engine.startBackup();
                if (cancel)
                    engine.CancelBackupProcess();
            }
            return delegate.completions().size() >= 2;
        }, 120000)) << delegate.completions().join('|').toStdString();
        kwtest::waitUntil([] { return false; }, 300);
        EXPECT_EQ(delegate.completions(), QStringList({"fail:password mismatch\n", cancel ? "cancel" : "success"}));
        engine.removeTempFilePaths();
    }
}

TEST_F(BackupEndToEnd, OverQuota)
{
    makeFiles(set, 10);
    faults("quota 100\n");
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"quota:Quota Exceeded"}));
}

TEST_F(BackupEndToEnd, CancelMidBlockEndsWithOneCancelAndNoFurtherRun)
{
    makeFiles(set, 1200); // two blocks: the second must never run
    faults("runs 100\nstall 0.05\n");
    engine.setFileFolderSetForOperation({set});
    engine.startBackup();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.progressList.isEmpty(); }, 30000));
    engine.CancelBackupProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 30000));
    kwtest::waitUntil([] { return false; }, 500);
    EXPECT_EQ(delegate.completions(), QStringList({"cancel"}));
    EXPECT_EQ(faultRuns(), 1);
    EXPECT_FALSE(engine.engineOne()->isRunning());
    EXPECT_EQ(kwtest::readFile(engine.operationFolder() + "/intCancel"), "3");
}

TEST_F(BackupEndToEnd, CancelRightAfterTheStartIsACancel)
{
    makeFiles(set, 50);
    engine.setFileFolderSetForOperation({set});
    engine.startBackup();
    engine.CancelBackupProcess();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 30000));
    kwtest::waitUntil([] { return false; }, 500);
    EXPECT_EQ(delegate.completions(), QStringList({"cancel"}));
}

TEST_F(BackupEndToEnd, AUtilityThatCannotStartFailsTheSession)
{
    makeFiles(set, 3);
    engine.setExecutorPath(home.path() + "/missing-utility");
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"fail:"}));
    // Three files deal into two blocks, neither could run: each file counts.
    EXPECT_EQ(engine.failureFileCount(), 3);
}

TEST_F(BackupEndToEnd, ABlockFileThatGoesMissingFailsTheSessionOnce)
{
    // Four blocks: two written during the walk, two at its end. A stand-in
    // utility takes the third block's file away once the walk has written
    // the last one.
    makeFiles(set, 2500);
    const QString log = home.path() + "/runs.txt";
    const QString utility = home.path() + "/utility.sh";
    ASSERT_TRUE(kwtest::writeScript(
        utility, "for a; do case $a in --files-from=*) list=${a#*=};; esac; done\n"
                 "op=$(dirname \"$list\")\n"
                 "echo \"$(basename \"$list\")\" >> '" + log.toUtf8() + "'\n"
                 "n=0; while [ ! -e \"$op/File_3\" ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                 "rm -f \"$op/File_2\"\n"));
    engine.setExecutorPath(utility);
    runSession({set});
    kwtest::waitUntil([] { return false; }, 1000); // a run started after the end would show
    EXPECT_EQ(delegate.completions(), QStringList({"fail:"}));
    EXPECT_GE(engine.failureFileCount(), 1);
    // The two blocks before the missing one ran; the session ended there.
    EXPECT_EQ(QString::fromUtf8(kwtest::readFile(log)).split('\n', Qt::SkipEmptyParts),
              QStringList({"SourceA", "SourceA"}));
    EXPECT_FALSE(engine.engineOne()->isRunning());
}

TEST_F(BackupEndToEnd, AllExcludedIsASuccessWithNothingSent)
{
    makeFiles(set, 4);
    const QString excludeInfo = KVSupportFileManager::kvFileManager()->pathForApplicationFile(69);
    QDir().mkpath(QFileInfo(excludeInfo).path());
    ASSERT_TRUE(KVPlist::write(excludeInfo, QVariantMap{{"ann", QVariantMap{{"User specified Exclusion", QVariantMap{{set, true}}}}}}));
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    EXPECT_FALSE(QFileInfo::exists(engine.operationFolder() + "/File_0"));
    EXPECT_FALSE(QFileInfo::exists(destination));
}

TEST_F(BackupEndToEnd, AKeyTheAccountRefusesFailsBackupAndRestoreWithNothingStored)
{
    const QString kept = set + "/kept.txt";
    kwtest::writeFile(kept, "first version\n");
    runSession({set});
    ASSERT_EQ(delegate.completions(), QStringList({"success"}));

    // Another key: the account refuses every block.
    kwtest::writeFile(kept, "second version, longer\n");
    const QStringList added = makeFiles(set, 3);
    engine.removeTempFilePaths();
    delegate = RecordingDelegate();
    engine.userInfo().setMEncodedKey("another-key");
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"fail:"}));
    EXPECT_EQ(engine.errorCode(), 1002);
    EXPECT_EQ(engine.verificationFailedCount(), 1 + added.size());
    EXPECT_EQ(delegate.events.count("retry"), 0);
    EXPECT_EQ(kwtest::readFile(onDrive(kept)), "first version\n");
    for (const QString &f : added)
        EXPECT_FALSE(QFileInfo::exists(onDrive(f))) << f.toStdString();

    // A restore with that key brings nothing back; with the account's own key
    // the same restore goes through.
    const QString target = home.path() + "/Restored";
    auto restore = [&](const QString &key, RecordingDelegate &d) {
        ODXBackupManager r;
        setUp(r);
        r.setDelegate(&d);
        r.setRestore(true);
        r.setBackupSourceFolder(target);
        r.setDestinationPath(kwtest::driveAccountFolder());
        r.userInfo().setMEncodedKey(key);
        r.setFileFolderSetForOperation({QVariantMap{{"FileName", "Mac1" + kept}, {"FileType", "File"}}});
        r.startRestore();
        EXPECT_TRUE(kwtest::waitUntil([&] { return !d.completions().isEmpty(); }, 60000));
        kwtest::waitUntil([] { return false; }, 300);
        return std::make_pair(r.errorCode(), r.verificationFailedCount());
    };
    RecordingDelegate refused, accepted;
    EXPECT_EQ(restore("another-key", refused), std::make_pair(1002, 1));
    EXPECT_EQ(refused.completions(), QStringList({"fail:"}));
    EXPECT_FALSE(QFileInfo::exists(target + "/kept.txt"));
    restore("encoded-key", accepted);
    EXPECT_EQ(accepted.completions(), QStringList({"success"}));
    EXPECT_EQ(kwtest::readFile(target + "/kept.txt"), "first version\n");
}

TEST_F(BackupEndToEnd, ANameThatIsNotUtf8AndAnUnreadableFolderFailTheSessionAndAreNamed)
{
    const QStringList files = makeFiles(set, 6);
    const QByteArray latin1 = QFile::encodeName(set) + "/caf\xe9.txt";
    {
        FILE *raw = ::fopen(latin1.constData(), "w");
        ASSERT_NE(raw, nullptr);
        ::fputs("latin-1 name\n", raw);
        ::fclose(raw);
    }
    const QString locked = set + "/locked";
    kwtest::writeFile(locked + "/inside.txt", "cannot be read");
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);

    engine.setFileFolderSetForOperation({set});
    {
        // The walk runs on the session thread, started here.
        WithoutReadOverride asAUser;
        engine.startBackup();
    }
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 60000));
    kwtest::waitUntil([] { return false; }, 300);
    ::chmod(QFile::encodeName(locked).constData(), 0755);

    // The files that could be read are on the drive; the two items that
    // could not be are counted failed and the session does not succeed.
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
    EXPECT_EQ(delegate.completions(), QStringList({"fail:"}));
    EXPECT_EQ(engine.failureFileCount(), 2);
    EXPECT_EQ(engine.succesFileCount(), files.size());
    const QString session = QString::fromUtf8(kwtest::readFile(SVLocalizedString("InteractiveSessionLog")));
    EXPECT_TRUE(session.contains("Not backed up: " + set + "/caf\\xE9.txt (the name is not valid UTF-8)"))
        << session.toStdString();
    EXPECT_TRUE(session.contains("Not backed up: " + locked + " (")) << session.toStdString();
}

TEST_F(BackupEndToEnd, AccountFilesAKilledRunLeftAreRemovedWhenTheNextSessionStarts)
{
    makeFiles(set, 2);
    // What a run killed with its application leaves: the clear key and
    // password files in the operation folders of both session kinds.
    const QString support = KVSupportFileManager::kvFileManager()->pathForApplicationFile(32);
    QStringList leftOver;
    for (const QString kind : {"Backup", "Restore"})
        for (const QString name : {"SVKeyData", "SVPasswordData"}) {
            const QString path = QString("%1/Operation/%2/%3").arg(support, kind, name);
            ASSERT_TRUE(kwtest::writeFile(path, "clear secret"));
            leftOver << path;
        }
    QStringList stillThere;
    delegate.onStart = [&](ODXBackupManager *) {
        for (const QString &p : leftOver)
            if (QFileInfo::exists(p))
                stillThere << p;
    };
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    EXPECT_TRUE(stillThere.isEmpty()) << stillThere.join(", ").toStdString();
    for (const QString &p : leftOver)
        EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
}

TEST_F(BackupEndToEnd, TheEndOfOneRunLeavesTheAccountFilesOfTheOtherRunningOne)
{
    // Two engines of the account back up at once (each into a computer
    // folder of its own); the first run takes a while over every file, the
    // second is quick and ends while the first still runs.
    const QStringList slowFiles = makeFiles(set + "/slow", 60);
    const QStringList quickFiles = makeFiles(set + "/quick", 6);
    faults("runs 1\nstall 0.03\n");
    RecordingDelegate quickDelegate;
    ODXBackupManager quick;
    kwtest::prepareSessionEngine(quick, &quickDelegate, false, "/", kwtest::driveAccountFolder() + "/Mac2");

    // Each password file a running utility of this test names on its command
    // line; one that is gone while its run still goes is the fault.
    QStringList missing;
    QSet<QString> seen;
    const QString utility = QFileInfo(kwtest::binDir() + "/kw-storage-utility").canonicalFilePath();
    auto look = [&] {
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool isPid = false;
            entry.toInt(&isPid);
            if (!isPid || QFileInfo("/proc/" + entry + "/exe").symLinkTarget() != utility)
                continue;
            QString password;
            for (const QByteArray &a : kwtest::readFile("/proc/" + entry + "/cmdline").split('\0'))
                if (a.startsWith("--password-file="))
                    password = QString::fromUtf8(a.mid(16));
            if (!password.startsWith(home.path() + '/'))
                continue;
            seen.insert(password);
            // Still running (not ended meanwhile) and its file gone.
            if (!QFileInfo::exists(password) && !kwtest::readFile("/proc/" + entry + "/cmdline").isEmpty()
                && !missing.contains(password))
                missing << password;
        }
    };
    engine.setFileFolderSetForOperation({set + "/slow"});
    engine.startBackup();
    ASSERT_TRUE(kwtest::waitUntil([&] { look(); return !seen.isEmpty(); }, 30000));
    quick.setFileFolderSetForOperation({set + "/quick"});
    quick.startBackup();
    ASSERT_TRUE(kwtest::waitUntil([&] { look(); return !quickDelegate.completions().isEmpty(); }, 60000));
    // One writer at a time holds the account folder on the drive: the runs take
    // turns, and whichever ends first must leave the other's files alone.
    ASSERT_TRUE(kwtest::waitUntil([&] { look(); return !delegate.completions().isEmpty(); }, 60000));
    EXPECT_EQ(quickDelegate.completions(), QStringList({"success"}));
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    EXPECT_EQ(seen.size(), 2) << "each run has files of its own";
    EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
    for (const QString &f : slowFiles)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
    for (const QString &f : quickFiles)
        EXPECT_EQ(kwtest::readFile(kwtest::driveAccountFolder() + "/Mac2" + f), kwtest::readFile(f)) << f.toStdString();
    // And the files go with their runs.
    for (const QString &p : seen)
        EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
}

TEST_F(BackupEndToEnd, ARetriedBlockCountsEachFileOnceAndProgressNeverGoesBack)
{
    // Ten files on the drive already, twenty new ones; the first run of the
    // second session stops after six files and is retried.
    const QStringList old = makeFiles(set + "/old", 10);
    runSession({set});
    ASSERT_EQ(delegate.completions(), QStringList({"success"}));
    const QStringList added = makeFiles(set + "/new", 20);
    engine.removeTempFilePaths();
    delegate = RecordingDelegate();
    faults("runs 1\nfail-after 12 1 kvodx error: Connection refused\n");
    runSession({set});
    EXPECT_EQ(delegate.events, QStringList({"start", "retry", "success"}));
    EXPECT_EQ(engine.succesFileCount(), added.size());
    EXPECT_EQ(engine.incSuccessFileCount(), old.size());
    EXPECT_EQ(engine.syncFileCount(), old.size());
    int shown = -1;
    for (const QVariantMap &d : delegate.progressList) {
        EXPECT_GE(d.value("percentage").toInt(), shown);
        shown = d.value("percentage").toInt();
    }
    EXPECT_EQ(shown, 100);
}

namespace {

// The process numbers of the children of process parent whose command line
// ends in word (the storage utility's resident, or the runs it forked).
QList<qint64> childrenOf(qint64 parent, const QByteArray &word = QByteArray())
{
    QList<qint64> found;
    for (const QString &name : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = kwtest::readFile("/proc/" + name + "/stat");
        // "PID (COMM) STATE PPID ...": the name may hold spaces and brackets.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1).toLongLong() != parent)
            continue;
        const QByteArray commandLine = kwtest::readFile("/proc/" + name + "/cmdline");
        if (word.isEmpty() || commandLine.endsWith(word + '\0'))
            found << pid;
    }
    return found;
}

} // namespace

// The second block's run is forked by the utility's resident program; that
// program is killed from outside while the run copies a file. The run counts
// as failed (not as done), its block is retried and the session ends with
// every file on the drive.
TEST_F(BackupEndToEnd, ARunLostWithItsResidentProgramIsRetried)
{
    const QStringList small = makeFiles(set + "/a", 1000);
    QByteArray big(8 * 1024 * 1024, 0);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    kwtest::writeFile(set + "/b/big.bin", big);
    // Only a file copied in more than one piece stalls: the big one, in the
    // second block.
    faults("stall-within 30\n");
    engine.setFileFolderSetForOperation({set + "/a", set + "/b"});
    engine.startBackup();
    qint64 resident = 0;
    QList<qint64> run;
    ASSERT_TRUE(kwtest::waitUntil([&] {
        for (const qint64 pid : childrenOf(::getpid(), "--resident")) {
            run = childrenOf(pid);
            resident = pid;
            if (!run.isEmpty() && QFileInfo::exists(onDrive(set + "/a/d0/e0/file0.txt")))
                return true;
        }
        return false;
    }, 60000));
    // The run is at the big file once the small ones of its block are done.
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(onDrive(small.last())); }, 60000));
    faults("");
    ASSERT_EQ(::kill(pid_t(resident), SIGKILL), 0);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 60000));
    EXPECT_EQ(delegate.events.count("retry"), 1);
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    EXPECT_EQ(kwtest::readFile(onDrive(set + "/b/big.bin")), big);
    for (const QString &f : small)
        ASSERT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
    // A file the lost run had copied without saying so is found in sync.
    EXPECT_EQ(engine.succesFileCount() + engine.syncFileCount(), small.size() + 1);
    // Ended with the resident (collected by the system's first process, so
    // perhaps not at once).
    for (const qint64 pid : run) {
        EXPECT_TRUE(kwtest::waitUntil([&] {
            const QByteArray stat = kwtest::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
        }, 20000));
    }
}

namespace {

// Records as RecordingDelegate does and hands each finished file to a hook.
class FileDoneDelegate : public RecordingDelegate
{
public:
    void operationDidReceiveData(QVariantMap progress, ODXBackupManager *e) override
    {
        RecordingDelegate::operationDidReceiveData(progress, e);
        const QString file = QDir::cleanPath(progress.value("filename").toString());
        if (progress.value("fileTransferedStatus").toString() == "Done" && !file.isEmpty() && !done.contains(file)) {
            done << file;
            if (onDone)
                onDone(file);
        }
    }
    QStringList done;
    std::function<void(const QString &)> onDone;
};

} // namespace

// The drive's folder moved away between the two blocks of a session, as a
// drive that is unplugged: the session ends at once with a message that
// names the drive, nothing is retried, the files of the first block (on the
// drive when they were written) count backed up and every other file counts
// not backed up. With the drive back, the next backup takes up the rest.
TEST_F(BackupEndToEnd, ADriveMovedAwayBetweenTwoBlocksEndsTheSessionAtOnceNamingIt)
{
    const QStringList files = makeFiles(set, 20); // two blocks of ten
    faults("stall 0.05\n");
    const QString backing = home.path() + "/backing", away = home.path() + "/moved-away";
    FileDoneDelegate watching;
    bool moved = false;
    watching.onDone = [&](const QString &) {
        if (watching.done.size() == 10)
            moved = QDir().rename(backing, away);
    };
    engine.setDelegate(&watching);
    engine.setFileFolderSetForOperation({set});
    engine.startBackup();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !watching.completions().isEmpty(); }, 60000));
    kwtest::waitUntil([] { return false; }, 500);
    ASSERT_TRUE(moved);

    EXPECT_EQ(watching.events.count("retry"), 0);
    ASSERT_EQ(watching.completions().size(), 1);
    const QString outcome = watching.completions()[0];
    EXPECT_TRUE(outcome.startsWith("fail:The destination drive \"Drive\" is not attached.")) << outcome.toStdString();
    EXPECT_TRUE(outcome.contains("10 files were not backed up")) << outcome.toStdString();
    EXPECT_EQ(watching.done.size(), 10);
    EXPECT_EQ(engine.succesFileCount(), 10);
    EXPECT_EQ(engine.failureFileCount(), 10);
    const QString awayMac = away + "/KavrinWanderly/ann/Mac1";
    for (const QString &f : std::as_const(watching.done))
        EXPECT_EQ(kwtest::readFile(awayMac + f), kwtest::readFile(f)) << f.toStdString();
    EXPECT_FALSE(engine.engineOne()->isRunning());

    // The drive is back: the next backup completes the set.
    qunsetenv("KVODX_FAULTS");
    ASSERT_TRUE(QDir().rename(away, backing));
    engine.removeTempFilePaths();
    delegate = RecordingDelegate();
    engine.setDelegate(&delegate);
    runSession({set});
    EXPECT_EQ(delegate.completions(), QStringList({"success"}));
    EXPECT_EQ(engine.succesFileCount() + engine.incSuccessFileCount(), files.size());
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
}

// A drive that is not there when the session starts: the session ends at
// once and says so, nothing run.
TEST_F(BackupEndToEnd, ADriveMissingAtTheStartEndsTheSessionAtOnce)
{
    makeFiles(set, 4);
    kwtest::detachTestDrive();
    runSession({set});
    EXPECT_EQ(delegate.events, QStringList({"fail:The destination drive \"Drive\" is not attached. Nothing was backed "
                                            "up; attach the drive and back up again."}));
    EXPECT_EQ(engine.succesFileCount(), 0);
}

// What the storage utility reports as permanent (its accounts file damaged,
// the account's folder on the drive a link) ends the session at the first
// run, with the utility's own text: no retry, no later block, every file
// counted not backed up.
TEST_F(BackupEndToEnd, APermanentLocalErrorEndsTheSessionAtOnceWithItsOwnText)
{
    const QStringList files = makeFiles(set, 4); // two blocks of two
    const QString accounts = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             + "/kavrin-wanderly/storage-utility/accounts.plist";
    const QString account = kwtest::driveAccountFolder();
    struct Case
    {
        const char *name;
        std::function<void()> arrange, undo;
        QString says;
    } cases[] = {
        {"a damaged accounts file", [&] { kwtest::writeFile(accounts, "<?xml damaged"); },
         [&] { QFile::remove(accounts); }, "The accounts file " + accounts + " cannot be read"},
        {"the account folder a link",
         [&] {
             QDir().mkpath(home.path() + "/elsewhere");
             QDir().mkpath(QFileInfo(account).path());
             QFile::link(home.path() + "/elsewhere", account);
         },
         [&] { QFile::remove(account); }, "ann is not a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        delegate = RecordingDelegate();
        runSession({set});
        EXPECT_EQ(delegate.events.count("retry"), 0);
        ASSERT_EQ(delegate.completions().size(), 1);
        const QString outcome = delegate.completions()[0];
        EXPECT_TRUE(outcome.contains(c.says)) << outcome.toStdString();
        // All four are counted when the walk has listed them by then; a
        // walk still under way is stopped, and the outcome says so.
        const QRegularExpressionMatch counted =
            QRegularExpression("(\\d+) files? (?:was|were) not backed up(, nor the files of the set not yet listed)?")
                .match(outcome);
        ASSERT_TRUE(counted.hasMatch()) << outcome.toStdString();
        const int notBackedUp = counted.captured(1).toInt();
        if (counted.captured(2).isEmpty()) {
            EXPECT_EQ(notBackedUp, files.size()) << outcome.toStdString();
            EXPECT_EQ(engine.failureFileCount(), files.size());
        } else {
            // Files the stopped walk had already handed on may be counted
            // after the outcome was told, never more than the set holds.
            EXPECT_TRUE(notBackedUp >= 1 && notBackedUp <= files.size()) << outcome.toStdString();
            EXPECT_GE(engine.failureFileCount(), notBackedUp);
            EXPECT_LE(engine.failureFileCount(), files.size());
        }
        EXPECT_EQ(engine.succesFileCount(), 0);
        c.undo();
        engine.removeTempFilePaths();
    }
}

// Sockets and FIFOs hold nothing to back up: each counts as not backed up,
// so the session does not report that everything was.
TEST_F(BackupEndToEnd, SpecialFilesCountNotBackedUp)
{
    const QStringList files = makeFiles(set, 3);
    ASSERT_EQ(::mkfifo(QFile::encodeName(set + "/pipe").constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(set + "/sock");
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    runSession({set});
    ::close(sock);
    EXPECT_EQ(delegate.completions(), QStringList({"fail:"}));
    EXPECT_EQ(engine.failureFileCount(), 2);
    EXPECT_EQ(engine.succesFileCount(), files.size());
}

// Files the utility reports failed, one line each, with its closing summary
// line: each file counts once.
TEST_F(BackupEndToEnd, EachFailedFileCountsOnce)
{
    makeFiles(set, 20); // two blocks of ten; the first run reports the failures
    for (const int failing : {1, 7}) {
        SCOPED_TRACE(failing);
        QString script = "runs 1\n";
        for (int i = 1; i <= failing; ++i)
            script += QString("emit-after %1 IOERROR: write failed on [d%1/f%1.txt] (in solvane), Reason: "
                              "Input/output error\n")
                          .arg(i);
        script += "emit-after 10 kvodx error: some files could not be transferred (code 23)\nexit 23\n";
        QFile::remove(home.path() + "/faults.txt.runs");
        faults(script);
        delegate = RecordingDelegate();
        runSession({set});
        EXPECT_EQ(delegate.completions(), QStringList({"fail:"}));
        EXPECT_EQ(delegate.events.count("retry"), 0);
        EXPECT_EQ(engine.failureFileCount(), failing);
        engine.removeTempFilePaths();
    }
}

// Each list a run is given comes with what the walker read of its files:
// the companion names that list and holds, line for line, the mode, owner,
// time and size of each plain file (a link has none).
TEST_F(BackupEndToEnd, EachRunsListComesWithTheWalkersStampsOfItsFiles)
{
    const QStringList files = makeFiles(set, 3); // two blocks
    ASSERT_EQ(::symlink("file0.txt", QFile::encodeName(set + "/d0/e0/link").constData()), 0);
    const QString copies = home.path() + "/copies";
    QDir().mkpath(copies);
    const QString utility = home.path() + "/utility.sh";
    ASSERT_TRUE(kwtest::writeScript(
        utility, "for a; do case $a in --files-from=*) list=${a#*=};; esac; done\n"
                 "to='" + copies.toUtf8() + "'/list$$\n"
                 "cp \"$list.stamps\" \"$to.stamps\" 2>/dev/null || : > \"$to.stamps\"\n"
                 "cp \"$list\" \"$to\"\n"));
    engine.setExecutorPath(utility);
    runSession({set});

    int lines = 0;
    const QStringList lists = QDir(copies).entryList({"list*"}, QDir::Files).filter(QRegularExpression("^list[0-9]+$"));
    EXPECT_EQ(lists.size(), 2);
    for (const QString &name : lists) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray list = kwtest::readFile(copies + "/" + name);
        const auto stamps = KVFileStamps::parse(list, kwtest::readFile(copies + "/" + name + ".stamps"));
        const QList<QByteArray> paths = list.split('\n');
        ASSERT_EQ(stamps.size(), size_t(paths.size()));
        for (qsizetype i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i].toStdString());
            struct stat st {};
            ASSERT_EQ(::lstat(paths[i].constData(), &st), 0);
            ++lines;
            if (S_ISLNK(st.st_mode)) {
                EXPECT_FALSE(stamps[size_t(i)].has_value());
                continue;
            }
            ASSERT_TRUE(stamps[size_t(i)].has_value());
            const KVFileStamps::Stamp &s = *stamps[size_t(i)];
            EXPECT_EQ(s.mode, st.st_mode);
            EXPECT_EQ(s.uid, st.st_uid);
            EXPECT_EQ(s.size, quint64(st.st_size));
            EXPECT_EQ(s.mtimeSeconds, st.st_mtim.tv_sec);
            EXPECT_EQ(s.mtimeNanoseconds, quint32(st.st_mtim.tv_nsec));
        }
    }
    EXPECT_EQ(lines, files.size() + 1);
}

// A file found in sync is reported with what the walker read of it, which
// is what the drive holds: the catalogue takes that instead of looking at
// the file again. A file that was sent (new, or changed since the last run)
// comes without it, as the copy is of the file as it was when it was sent.
// Three blocks, so that a runner goes on to its next block while the lines
// of the block it ended are still being read.
TEST_F(BackupEndToEnd, EachFileFoundInSyncComesWithTheStampTheDriveHolds)
{
    const QStringList files = makeFiles(set, 2500);
    const auto doneFiles = [&](QHash<QString, KVBackedUpStat> *stamped, QSet<QString> *sent) {
        for (const QVariantMap &d : delegate.progressList) {
            if (d.value("fileTransferedStatus").toString() != "Done")
                continue;
            const QString name = QDir::cleanPath(d.value("filename").toString());
            if (const auto stat = KVBackedUpStat::fromProgress(d))
                stamped->insert(name, *stat);
            else
                sent->insert(name);
        }
    };
    runSession({set});
    ASSERT_EQ(delegate.completions(), QStringList({"success"}));
    QHash<QString, KVBackedUpStat> stamped;
    QSet<QString> sent;
    doneFiles(&stamped, &sent);
    EXPECT_TRUE(stamped.isEmpty());
    EXPECT_EQ(sent.size(), files.size());

    // One file of the same size with another time, one with more bytes.
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(files[7]).constData(), times, 0), 0);
    kwtest::writeFile(files[1234], kwtest::readFile(files[1234]) + "more");
    engine.removeTempFilePaths();
    delegate = RecordingDelegate();
    runSession({set});
    ASSERT_EQ(delegate.completions(), QStringList({"success"}));
    stamped.clear();
    sent.clear();
    doneFiles(&stamped, &sent);
    EXPECT_EQ(sent, QSet<QString>({files[7], files[1234]}));
    EXPECT_EQ(stamped.size(), files.size() - 2);
    for (auto it = stamped.cbegin(); it != stamped.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(it.key()).constData(), &st), 0);
        EXPECT_EQ(it->kind, KVBackedUpStat::Kind::File);
        EXPECT_EQ(it->size, qint64(st.st_size));
        EXPECT_EQ(it->modifiedSeconds, qint64(st.st_mtim.tv_sec));
    }
}

// A run that ends without a word on some of its files (its lines lost, or
// nothing written at all) leaves none of them uncounted: each is failed and
// named, and backed up and failed add up to the set. A block run again after
// a silent failure counts each file once.
TEST_F(BackupEndToEnd, FilesARunSaysNothingOfCountFailedAndAreNamed)
{
    const struct
    {
        const char *script;
        QStringList completions;
        int retries;
    } cases[] = {
        {"runs 1\nsilent 0\n", {"fail:"}, 0},
        {"runs 1\nsilent 23\n", {"success"}, 1},
    };
    const QStringList files = makeFiles(set, 20); // two blocks of ten
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        QDir(destination).removeRecursively();
        QFile::remove(home.path() + "/faults.txt.runs");
        faults(c.script);
        delegate = RecordingDelegate();
        runSession({set});
        EXPECT_EQ(delegate.completions(), c.completions);
        EXPECT_EQ(delegate.events.count("retry"), c.retries);
        QStringList missing;
        for (const QString &f : files)
            if (!QFileInfo::exists(onDrive(f)))
                missing << f;
        EXPECT_EQ(engine.succesFileCount() + engine.failureFileCount(), files.size());
        EXPECT_EQ(engine.failureFileCount(), missing.size());
        QStringList named = delegate.errorFiles;
        named.sort();
        missing.sort();
        EXPECT_EQ(named, missing);
        for (const QString &message : std::as_const(delegate.fileErrors))
            EXPECT_TRUE(message.contains("Reason: not backed up, the storage utility ended its run without a word on it"))
                << message.toStdString();
        engine.removeTempFilePaths();
    }
}

// A delegate that keeps no dictionary (as the backup view and the demo read
// each one during the call) is handed each file's own figures, the stamp the
// drive holds included, and every file's last progress comes before the
// session's end.
TEST_F(BackupEndToEnd, ADelegateThatKeepsNoDictionaryGetsEachFilesStampBeforeTheEnd)
{
    struct Reading : RecordingDelegate
    {
        QHash<QString, int> done;
        QHash<QString, KVBackedUpStat> stamped;
        int doneAtTheEnd = -1;
        void operationDidReceiveData(QVariantMap progress, ODXBackupManager *) override
        {
            if (progress.value("fileTransferedStatus").toString() != "Done")
                return;
            const QString name = QDir::cleanPath(progress.value("filename").toString());
            ++done[name];
            if (const auto stat = KVBackedUpStat::fromProgress(progress))
                stamped.insert(name, *stat);
        }
        void operationDidFinishSuccessfully(ODXBackupManager *e) override
        {
            doneAtTheEnd = int(done.size());
            RecordingDelegate::operationDidFinishSuccessfully(e);
        }
    };
    const QStringList files = makeFiles(set, 1200);
    // Each file a time of its own, as its size mostly is.
    for (qsizetype i = 0; i < files.size(); ++i) {
        const struct timespec times[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(files[i]).constData(), times, 0), 0);
    }
    runSession({set});
    ASSERT_EQ(delegate.completions(), QStringList({"success"}));
    engine.removeTempFilePaths();

    // One file of the same size with another time: sent again, no stamp.
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(files[7]).constData(), times, 0), 0);
    Reading reading;
    ODXBackupManager second;
    kwtest::prepareSessionEngine(second, &reading, false, "/", destination);
    second.setFileFolderSetForOperation({set});
    second.startBackup();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !reading.completions().isEmpty(); }, 60000));
    ASSERT_EQ(reading.completions(), QStringList({"success"}));
    EXPECT_EQ(reading.doneAtTheEnd, files.size());
    EXPECT_EQ(second.incSuccessFileCount(), files.size() - 1);
    EXPECT_EQ(second.succesFileCount(), 1);
    EXPECT_EQ(reading.stamped.size(), files.size() - 1);
    EXPECT_FALSE(reading.stamped.contains(files[7]));
    for (const QString &f : files) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(reading.done.value(f), 1);
        if (f == files[7])
            continue;
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(f).constData(), &st), 0);
        const KVBackedUpStat stat = reading.stamped.value(f);
        EXPECT_EQ(stat.size, qint64(st.st_size));
        EXPECT_EQ(stat.modifiedSeconds, qint64(st.st_mtim.tv_sec));
    }
    second.removeTempFilePaths();
}

namespace {

// Records as RecordingDelegate does and, at each retry, which account files
// the operation folder holds while the block waits to be run again.
class RetryWatchingDelegate : public RecordingDelegate
{
public:
    void operationStartedRetrying(ODXBackupManager *e) override
    {
        RecordingDelegate::operationStartedRetrying(e);
        heldAtRetry << accountFiles(e->operationFolder());
    }
    static QStringList accountFiles(const QString &folder)
    {
        return QDir(folder).entryList({"SVKeyData*", "SVPasswordData*"}, QDir::Files | QDir::Hidden);
    }
    QStringList heldAtRetry;
};

} // namespace

// Four blocks run one after another; the second block's run fails, as a
// connection that drops (retried), as a permanent error (the session ends),
// or is cancelled. A retry runs the very block that failed, whatever was
// made ready for the block after it; nothing runs after a stop; the counts
// add up to the set; and the account's key and password files are gone
// while a block waits for its retry and once the session has ended.
TEST_F(BackupEndToEnd, ABlockThatFailsAfterOthersRanIsRunAgainOrEndsTheSessionAndLeavesNoAccountFiles)
{
    const QStringList files = makeFiles(set, 2500); // four blocks
    const QString utility = QFileInfo(kwtest::binDir() + "/kw-storage-utility").canonicalFilePath();
    const struct
    {
        const char *name;
        QByteArray fault; // for the second run
        QStringList events; // as they begin
        int lists;          // runs in all
    } cases[] = {
        {"connection lost", "fail-after 3 1 kvodx error: Connection refused\n", {"start", "retry", "success"}, 5},
        {"permanent error", "emit kvodx error: permanent error: the drive refused the block\nexit 1\n",
         {"start", "fail:The drive refused the block."}, 2},
        {"cancelled", "stall 0.2\n", {"start", "cancel"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString work = home.path() + "/" + QString(c.name).replace(' ', '-');
        QDir().mkpath(work);
        kwtest::writeFile(work + "/faults.txt", c.fault);
        // Each run: the sum of its list, then the real utility (with the
        // fault in the second run only). Not a resident: each run is its
        // own process.
        const QByteArray w = work.toUtf8();
        ASSERT_TRUE(kwtest::writeScript(
            work + "/utility.sh",
            "[ \"$1\" = --resident ] && exit 3\n"
            "for a; do case $a in --files-from=*) list=${a#*=};; esac; done\n"
            "n=$(( $(cat '" + w + "/count' 2>/dev/null || echo 0) + 1 )); echo $n > '" + w + "/count'\n"
            "cksum < \"$list\" >> '" + w + "/lists'\n"
            "if [ $n = 2 ]; then KVODX_FAULTS='" + w + "/faults.txt'; export KVODX_FAULTS; else unset KVODX_FAULTS; fi\n"
            "exec '" + utility.toUtf8() + "' \"$@\"\n"));
        QDir(destination).removeRecursively();
        engine.removeTempFilePaths();
        RetryWatchingDelegate watching;
        engine.setDelegate(&watching);
        engine.setExecutorPath(work + "/utility.sh");
        engine.setFileFolderSetForOperation({set});
        engine.startBackup();
        const bool cancel = QByteArray(c.name) == "cancelled";
        ASSERT_TRUE(kwtest::waitUntil([&] {
            if (cancel && kwtest::readFile(work + "/count").trimmed() == "2" && !watching.progressList.isEmpty()) {
                engine.CancelBackupProcess();
                return true;
            }
            return !watching.completions().isEmpty();
        }, 120000));
        ASSERT_TRUE(kwtest::waitUntil([&] { return !watching.completions().isEmpty(); }, 60000));
        kwtest::waitUntil([] { return false; }, 500); // a run started after the end would show

        ASSERT_EQ(watching.events.size(), c.events.size()) << watching.events.join(" | ").toStdString();
        for (qsizetype i = 0; i < c.events.size(); ++i)
            EXPECT_TRUE(watching.events[i].startsWith(c.events[i])) << watching.events[i].toStdString();
        const QStringList lists = QString::fromUtf8(kwtest::readFile(work + "/lists")).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lists.size(), c.lists) << lists.join(" | ").toStdString();
        if (c.lists == 5) {
            EXPECT_EQ(lists[2], lists[1]) << "the retry runs the block that failed";
            EXPECT_EQ(QSet<QString>({lists[0], lists[1], lists[3], lists[4]}).size(), 4);
            EXPECT_EQ(engine.succesFileCount() + engine.incSuccessFileCount(), files.size());
            EXPECT_EQ(engine.failureFileCount(), 0);
            for (const QString &f : files)
                ASSERT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
        } else {
            EXPECT_NE(lists[0], lists[1]);
            const int sent = engine.succesFileCount();
            EXPECT_GE(sent, 950);
            EXPECT_LT(sent, files.size());
            if (!cancel) {
                EXPECT_EQ(sent + engine.failureFileCount(), files.size());
            }
        }
        EXPECT_TRUE(watching.heldAtRetry.isEmpty()) << watching.heldAtRetry.join(", ").toStdString();
        EXPECT_EQ(RetryWatchingDelegate::accountFiles(engine.operationFolder()), QStringList());
        engine.setDelegate(&delegate);
    }
}
