/*
 * Tests Backup from the command line it builds to the files it leaves behind. The fixture sets up
 * a temporary home with a run folder, a source folder and an attached test drive, and make()
 * builds the object under test with fixed account data. Some tests only inspect returned values
 * and files, while others run the real utility, steered through a fault file named in
 * KVODX_FAULTS, or a recording script. Results are checked by return value, by what reached the
 * drive and by what remains in the run folder.
 */
#include "KWSessionTestSupport.h"
#include "KWEngineTestSupport.h"
#include "engine/Backup.h"
#include "engine/KVCommandExcecuter.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

class BackupTest : public ::testing::Test
{
protected:
    // The drive is attached before driveAccountFolder() is asked for its path. error.rtf is
    // created here, so it is the one file that a finished run is expected to leave in the run
    // folder.
    void SetUp() override
    {
        ASSERT_TRUE(kwtest::useTableWith(mHome.path(), {}));
        mRun = mHome.path() + "/run";
        mSource = mHome.path() + "/work/";
        ASSERT_TRUE(QDir().mkpath(mRun));
        ASSERT_TRUE(QDir().mkpath(mSource));
        ASSERT_TRUE(kwtest::writeFile(mRun + "/error.rtf", ""));
        ASSERT_TRUE(kwtest::attachTestDrive(mHome.path()));
        mDestination = kwtest::driveAccountFolder() + "/Mac1";
    }
    // The table path and the environment variable belong to the whole process, so they are reset
    // here to keep one test's settings out of the next.
    void TearDown() override
    {
        kwtest::detachTestDrive();
        SVConfigurationTable::setTablePath(QString());
        qunsetenv("KVODX_FAULTS");
    }

    // The fixture owns the object: a further call destroys the Backup made before it, so a pointer
    // from an earlier call must not be used afterwards.
    Backup *make(const QString &exe, bool odx = true, bool defaultKey = true)
    {
        mBackup = std::make_unique<Backup>(exe, "Ann", "s3cret pass", "--port=443", "srv", mRun + "/error.rtf",
                                           mSource, "/" + mDestination, false, odx, defaultKey, "the key");
        return mBackup.get();
    }
    QString utility() const { return kwtest::binDir() + "/kw-storage-utility"; }
    // The list is written to the source folder, not the run folder, so it does not show up in
    // runFolder().
    QString list(const QStringList &lines)
    {
        const QString path = mSource + "source.txt";
        EXPECT_TRUE(kwtest::writeFile(path, lines.join('\n').toUtf8()));
        return path;
    }
    // The files left in the run's folder.
    QStringList runFolder() const { return QDir(mRun).entryList(QDir::Files | QDir::Hidden); }

    kwtest::TempHome mHome;
    QString mRun, mSource, mDestination;
    std::unique_ptr<Backup> mBackup;
};

TEST_F(BackupTest, CommandLinesFollowTheSwitches)
{
    const QString listFile = "/l/source.txt";
    // make() passes the user as "Ann" while the command line is expected to carry "ann", so this
    // also checks the lower-casing.
    const QString dest = "ann@srv::solvane/" + QString(mDestination);
    const QStringList head = {"--encode", "--wanderly"};
    struct Case
    {
        // Each row holds the constructor switches, the flags set afterwards and the full expected
        // line. The rsync rows expect port 873 although make() passes 443, and --temp=/l is the
        // folder of the list file.
        const char *name;
        bool odx, defaultKey, uploadLog, thumbnail, metadata, timeMachine;
        QStringList expected;
    } cases[] = {
        {"default key, as created", true, true, true, false, false, false,
         head + QStringList{"--backup-log", "--relative", "--add-progress", "--timeout=120", "--port=443",
                            "--password-file=PW", "--o=O", "--e=E", "--proxy=", "--temp=/l",
                            "--files-from=" + listFile, mSource, dest}},
        {"thumbnails with a private key", true, false, false, true, false, false,
         head + QStringList{"--relative", "--add-progress", "--timeout=120", "--port=443", "--pvt-key=KEY",
                            "--password-file=PW", "--o=O", "--e=E", "--thumbnail", "--proxy=", "--temp=/l",
                            "--files-from=" + listFile, mSource, dest}},
        {"time machine drops every mode", true, true, true, true, true, true,
         head + QStringList{"--timeout=120", "--port=443", "--password-file=PW", "--o=O", "--e=E", "--proxy=",
                            "--temp=/l", "--files-from=" + listFile, dest}},
        {"photo metadata", true, true, false, false, true, false,
         head + QStringList{"--attrib-ornt2", "--timeout=120", "--port=443", "--password-file=PW", "--o=O", "--e=E",
                            "--proxy=", "--temp=/l", "--files-from=" + listFile, dest}},
        {"rsync account", false, true, true, true, false, false,
         {"--relative", "-z", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765", "--timeout=900",
          "--port=873", "--errlog-from=" + mRun + "/error.rtf", "--progress", "--block-size=30720",
          "--files-from=" + listFile, mSource, dest}},
        {"rsync account, metadata", false, true, true, false, true, false,
         {"-z", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765", "--timeout=900", "--port=873",
          "--errlog-from=" + mRun + "/error.rtf", "--progress", "--block-size=30720", "--files-from=" + listFile,
          dest}},
    };
    for (const Case &c : cases) {
        Backup *b = make(utility(), c.odx, c.defaultKey);
        // The flag is set only where the row differs from the created state, so rows with the log
        // on also test the default.
        if (c.uploadLog != b->shouldUplaodLog())
            b->setUploadLogFlag(c.uploadLog);
        b->setThumbnailUploadFlag(c.thumbnail);
        b->setshouldUpdateIMD(c.metadata);
        b->setTimeMachineBackup(c.timeMachine);
        b->setOutFilePath("O");
        b->setErrorFilePath("E");
        // PW and KEY stand in for the paths of the secret files, and KEY should appear only in the
        // row built without the default key. Joining the arguments makes a mismatch print as two
        // readable lines.
        EXPECT_EQ(b->commandArguments(listFile, "PW", "KEY").join(' ').toStdString(),
                  c.expected.join(' ').toStdString())
            << c.name;
    }
    // As created: the upload-log switch on, the others off.
    Backup *b = make(utility());
    EXPECT_TRUE(b->shouldUplaodLog());
    EXPECT_FALSE(b->isThumbnailBackup() || b->shouldUpdateIMD() || b->shouldTimeMachineBackup());
}

TEST_F(BackupTest, AnUploadSucceedsOnlyWhenTheUtilityRunSucceeds)
{
    ASSERT_TRUE(kwtest::writeFile(mSource + "a/one.jpg_THINT", "one"));
    ASSERT_TRUE(kwtest::writeFile(mSource + "a/two.jpg_THSML", "two"));
    const QString faults = mHome.path() + "/faults";
    const struct
    {
        // Error text and a non-zero status are each tried alone and together. The utility's own
        // status is not passed on: 2 and 3 both come back as -1.
        const char *name;
        QString executable;
        QByteArray faults; // empty: none
        int expected;
    } cases[] = {
        {"clean run", utility(), "", 0},
        {"error text", utility(), "emit kvodx error: failed to connect\n", -1},
        {"status without text", utility(), "silent 3\n", -1},
        {"status with text", utility(), "exit 2\n", -1},
        {"no such program", mHome.path() + "/nowhere/kw-storage-utility", "", -1},
    };
    for (const auto &c : cases) {
        // The variable outlives a loop pass, so a row without faults has to clear it. Otherwise
        // the last row would run with the faults of the row before and not test the missing
        // program alone.
        if (c.faults.isEmpty()) {
            qunsetenv("KVODX_FAULTS");
        } else {
            ASSERT_TRUE(kwtest::writeFile(faults, c.faults));
            qputenv("KVODX_FAULTS", faults.toUtf8());
        }
        Backup *b = make(c.executable);
        b->setUploadLogFlag(false);
        b->setThumbnailUploadFlag(true);
        EXPECT_EQ(b->BackupData(list({"a/one.jpg_THINT", "a/two.jpg_THSML"}), "/"), c.expected) << c.name;
        // The run's output, error and secret files are gone.
        EXPECT_EQ(runFolder().join(' ').toStdString(), "error.rtf") << c.name;
    }
    // Read after the failing runs as well, so those must have left the files of the first, clean
    // run intact.
    EXPECT_EQ(kwtest::readFile(mDestination + "/a/one.jpg_THINT"), "one");
    EXPECT_EQ(kwtest::readFile(mDestination + "/a/two.jpg_THSML"), "two");
}

TEST_F(BackupTest, SecretsGoThroughOwnerOnlyFilesThatDoNotOutliveTheRun)
{
    // A stand-in utility that notes its arguments, what its secret files hold
    // and the proxy login it was handed.
    const QString notes = mHome.path() + "/notes";
    const QString tool = mHome.path() + "/utility.sh";
    // ${a#*=} drops everything up to the first "=", leaving the path of the secret file, whose
    // mode and content are noted while it still exists. The loop's output starts the notes file
    // afresh and the proxy line is then appended.
    ASSERT_TRUE(kwtest::writeScript(
        tool, "for a; do printf 'arg %s\\n' \"$a\"; case $a in --password-file=*|--pvt-key=*) f=${a#*=}; "
              "printf 'file %s %s\\n' \"$(stat -c %a \"$f\")\" \"$(cat \"$f\")\";; esac; done > '"
                  + notes.toUtf8() + "'\nprintf 'proxy %s\\n' \"$KVODX_PROXY_AUTH\" >> '" + notes.toUtf8() + "'\n"));
    const QString proxySettings = KVSupportFileManager::standardizedPath(SVLocalizedString("ProxySetting"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(proxySettings).path()));
    // The proxy password is stored encrypted, while the note below expects it in clear, so the run
    // has to decrypt it.
    ASSERT_TRUE(KVPlist::write(proxySettings, QVariantMap{{"ProxyEnable", 1}, {"ProxyAuthEnable", 1},
                                                          {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "3128"},
                                                          {"ProxyUserName", "bob"},
                                                          {"ProxyPassword", KVStringExtensions::encryptedString("pr0xy-pw")}}));
    // Built without the default key, so that a private key file is passed too.
    Backup *b = make(tool, true, false);
    // The listed file "x" does not exist, which does not matter because the script never opens the
    // list.
    ASSERT_EQ(b->BackupData(list({"x"}), "/"), 0);
    const QString text = QString::fromUtf8(kwtest::readFile(notes));
    EXPECT_TRUE(text.contains("file 600 s3cret pass\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("file 600 the key\n")) << text.toStdString();
    // The login part of the option stays empty, as ":@", and the user and password travel in the
    // environment.
    EXPECT_TRUE(text.contains("arg --proxy=:@127.0.0.1:3128\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("proxy bob:pr0xy-pw\n")) << text.toStdString();
    // Only the "arg" lines are searched, since the "file" and "proxy" lines hold the secrets on
    // purpose.
    for (const QString &line : text.split('\n')) {
        if (line.startsWith("arg ")) {
            EXPECT_FALSE(line.contains("s3cret") || line.contains("the key") || line.contains("pr0xy"))
                << line.toStdString();
        }
    }
    EXPECT_EQ(runFolder().join(' ').toStdString(), "error.rtf");
}

TEST_F(BackupTest, AStoppedOrOverlappingRunFails)
{
    ASSERT_TRUE(kwtest::writeFile(mSource + "f", "x"));
    const QString faults = mHome.path() + "/faults";
    ASSERT_TRUE(kwtest::writeFile(faults, "stall 30\n"));
    qputenv("KVODX_FAULTS", faults.toUtf8());
    Backup *b = make(utility());
    const QString listFile = list({"f"});
    // Starts at 1, which is neither success nor failure, so a later -1 must come from
    // BackupData().
    int first = 1;
    std::thread run([&] { first = b->BackupData(listFile, "/"); });
    // Command() may still be null just after the thread starts. Waiting until it runs also ensures
    // that the call below is the overlapping one, not the first.
    ASSERT_TRUE(kwtest::waitUntil([&] { return b->Command() && b->Command()->isRunning(); }));
    // The second call is refused while the first goes on, which stopProcess() then ends.
    EXPECT_EQ(b->BackupData(listFile, "/"), -1);
    b->stopProcess();
    // first is written by the other thread and may be read only after the join.
    run.join();
    EXPECT_EQ(first, -1);
    EXPECT_FALSE(QFileInfo::exists(mDestination + "/f"));
}

TEST_F(BackupTest, KeySessionFilesAndListFiles)
{
    const QString root = mHome.dataDir() + "/kavrin-wanderly";
    ASSERT_TRUE(kwtest::writeFile(root + "/ann/SVKey.txt", KVStringExtensions::encryptedString("clear key").toUtf8()));
    // Without the odx switch no session file is made: the result is empty and the folder still
    // holds just SVKey.txt.
    EXPECT_EQ(make(utility(), false)->pvtKeySessionFileForUser("ann"), "");
    EXPECT_EQ(QDir(root + "/ann").entryList(QDir::Files).size(), 1);
    // A user name that steps out of its folder is refused with an empty path.
    EXPECT_EQ(make(utility())->pvtKeySessionFileForUser("../ann"), "");

    const QString keyFile = make(utility())->pvtKeySessionFileForUser("ann");
    ASSERT_FALSE(keyFile.isEmpty());
    EXPECT_TRUE(keyFile.startsWith(root + "/ann/") && keyFile.endsWith("_k.txt")) << keyFile.toStdString();
    EXPECT_EQ(kwtest::readFile(keyFile), "clear key");
    // This is mode 0600. QFileInfo reports the rights of the current user beside those of the
    // owner, so both pairs are expected.
    EXPECT_EQ(QFileInfo(keyFile).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    Backup::deletePvtKeySessionFile(keyFile);
    EXPECT_FALSE(QFileInfo::exists(keyFile));

    Backup *b = make(utility());
    // The number counts up within one Backup object, so the second list does not overwrite the
    // first. Lines are joined without a closing break: {"a", "b"} is stored as "a\nb".
    const QString first = b->ListInFile({"a", "b"});
    const QString second = b->ListInFile({"c"});
    EXPECT_EQ(first.toStdString(), (mSource + "Backup_0").toStdString());
    EXPECT_EQ(second.toStdString(), (mSource + "Backup_1").toStdString());
    EXPECT_EQ(kwtest::readFile(first), "a\nb");
}

} // namespace
