#include "KWSessionTestSupport.h"
#include "KWTestSupport.h"

#include "engine/KavrinProcessLib.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVSYNCLineWriter.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::reset();
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        support = home.dataDir() + "/kavrin-wanderly/Users/ann";
        engine.setDelegate(&delegate);
        engine.setRelativeOperation(true);
        engine.setApplicationSupportFolder(support);
        engine.setBackupSourceFolder("/");
        engine.setDestinationPath("/Drive/KavrinWanderly/ann/Mac1");
        engine.setForOB(true);
        engine.setRestore(false);
        engine.createTempFilePaths();
        engine.setCancel(false);
        engine.userInfo().setUserName("ann");
        engine.userInfo().setODXServerIP("odx.example");
        engine.userInfo().setPort("--port=8443\n");
        engine.userInfo().setMEncodedKey("ENCODEDKEY");
        engine.userInfo().setMEncodedPassword("ENCODEDPASSWORD");
        engine.setExecutorPath("/opt/kw/kw-storage-utility");
        QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
    }
    void TearDown() override { KVTiming::clear(); }

    QString op() const { return engine.operationFolder(); }
    QString block(int n) const { return QString::fromUtf8(kwtest::readFile(op() + "/File_" + QString::number(n))); }

    void writeExclusions(const QVariantMap &forUser, const QVariantMap &topDefault = {})
    {
        QVariantMap all;
        all.insert("ann", forUser);
        if (!topDefault.isEmpty())
            all.insert("Default Exclusion", topDefault);
        const QString path = KVSupportFileManager::kvFileManager()->pathForApplicationFile(69);
        ASSERT_FALSE(path.isEmpty());
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(KVPlist::write(path, all));
    }

    kwtest::TempHome home;
    QString support;
    RecordingDelegate delegate;
    ODXBackupManager engine;
};

QVariantMap on(const QStringList &keys)
{
    QVariantMap m;
    for (const QString &k : keys)
        m.insert(k, true);
    return m;
}

} // namespace

TEST_F(EngineTest, ExclusionRules)
{
    const QString t = home.path() + "/set";
    QDir().mkpath(t + "/Music");
    QDir().mkpath(t + "/docs");
    const QString vol = KVVolumes::volumesFolder();
    // A drive attached from a folder the defaults leave out (/tmp, where the
    // test's home lies), reached through the hidden volumes folder.
    const QString drive = t + "/Stick";
    QDir().mkpath(drive);
    ASSERT_TRUE(KVVolumes::attachFolder("Stick", drive));
    auto fill = [&](QStringList l) {
        for (QString &s : l)
            s.replace("@T", t).replace("@V", vol).replace("@D", drive);
        return l;
    };
    struct Case
    {
        const char *name;
        QVariantMap user, partial, defaults;
        bool hidden;
        QStringList input, kept, listed;
    } cases[] = {
        {"folder excludes what is below it, not its namesakes", on({"@T/Music"}), {}, {}, false,
         {"@T/Music/x.mp3", "@T/Musical.txt"}, {"@T/Musical.txt"}, {"@T/Music/x.mp3"}},
        {"a file alone", on({"@T/docs/a.txt"}), {}, {}, false,
         {"@T/docs/a.txt", "@T/docs/b.txt"}, {"@T/docs/b.txt"}, {}},
        {"partial name anywhere, any case", {}, on({"mus"}), {}, false,
         {"/x/MUSIC.txt", "/x/other"}, {"/x/other"}, {"/x/MUSIC.txt"}},
        {"a star takes everything, unlisted", {}, on({"*"}), {}, false,
         {"/a", "/b/c"}, {}, {}},
        {"defaults stay out of volumes and are whole components", {}, {}, on({"/var/cache"}), false,
         {"/var/cache/x", "@V/Disk/var/cache/x", "/var/cachefoo"}, {"@V/Disk/var/cache/x", "/var/cachefoo"}, {"/var/cache/x"}},
        {"the volumes folder key takes only itself", {}, {}, on({"@V"}), false,
         {"@V", "@V/Disk/a"}, {"@V/Disk/a"}, {}},
        {"hidden files with the switch on", {}, {}, on({"/nothing"}), true,
         {"/h/.ssh/config", "/h/doc"}, {"/h/doc"}, {"/h/.ssh/config"}},
        {"a drive's files are hidden only by their own names, and no default reaches into the drive", {}, {},
         on({"/tmp", "/var/cache"}), true,
         {"@D/Documents/a.txt", "@V/Stick/Documents/b.txt", "@D/var/cache/c", "@D/.cache/d", "@V/Stick/.e"},
         {"@D/Documents/a.txt", "@V/Stick/Documents/b.txt", "@D/var/cache/c"}, {"@D/.cache/d", "@V/Stick/.e"}},
        {"hidden files with the switch off", {}, {}, on({"/nothing"}), false,
         {"/h/.ssh/config", "/h/doc"}, {"/h/.ssh/config", "/h/doc"}, {}},
        {"no settings: unchanged, repeats kept", {}, {}, {}, false,
         {"/a", "/a", "/b"}, {"/a", "/a", "/b"}, {}},
        {"repeats go once settings exist", {}, {}, on({"/nothing"}), false,
         {"/a", "/a"}, {"/a"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap user, partial, defaults;
        for (auto it = c.user.begin(); it != c.user.end(); ++it)
            user.insert(fill({it.key()})[0], it.value());
        for (auto it = c.defaults.begin(); it != c.defaults.end(); ++it)
            defaults.insert(fill({it.key()})[0], it.value());
        QVariantMap forUser;
        forUser.insert("User specified Exclusion", user);
        forUser.insert("Partial File Exclusion", c.partial);
        forUser.insert("Default Exclusion", defaults);
        writeExclusions(forUser);
        const QString prefs = SVLocalizedString("MonitorPreferencesFilePath");
        QDir().mkpath(QFileInfo(prefs).path());
        // The exclusions and the switch share the monitor's preferences.
        QVariantMap p = KVPlist::read(prefs).toMap();
        p.insert("enableExcludeHiddenFilesKey", c.hidden);
        ASSERT_TRUE(KVPlist::write(prefs, p));

        // One engine for every batch, as in a session: each batch reads the
        // settings again.
        EXPECT_EQ(engine.getBackupSetAfterFiltration(fill(c.input)), fill(c.kept));
        EXPECT_EQ(engine.skippedFiles(), fill(c.listed));
        // The flag stays set for the rest of a session: a new one shows it.
        ODXBackupManager fresh;
        fresh.userInfo().setUserName("ann");
        fresh.getBackupSetAfterFiltration(fill(c.input));
        EXPECT_EQ(fresh.isExcludedFromBackupSet(), !c.listed.isEmpty());
    }
    KVVolumes::detachDrive("Stick");
}

TEST_F(EngineTest, NamesWithLineBreaksAreLeftOutAndCountedWhateverTheSettings)
{
    for (bool withSettings : {false, true}) {
        SCOPED_TRACE(withSettings);
        writeExclusions(withSettings ? QVariantMap{{"Default Exclusion", on({"/nothing"})}} : QVariantMap());
        const int before = engine.failureFileCount();
        const QStringList kept = engine.getBackupSetAfterFiltration({"/a", "/b\n/etc/shadow", "/c\rd", "/e"});
        EXPECT_EQ(kept, QStringList({"/a", "/e"}));
        EXPECT_EQ(engine.failureFileCount() - before, 2);
        EXPECT_TRUE(engine.skippedFiles().isEmpty());
    }
    const QString session = QString::fromUtf8(kwtest::readFile(SVLocalizedString("InteractiveSessionLog")));
    EXPECT_TRUE(session.contains("Not backed up (line break in the name): /b\\n/etc/shadow")) << session.toStdString();
}

// Dealing: odd-numbered paths to one list, even-numbered to the other, a
// block as soon as a list holds 950, the rest at the end.
TEST_F(EngineTest, BatchesAreDealtIntoBlocksOf950)
{
    struct Case
    {
        int paths;
        QList<QPair<int, int>> blocks; // (first item, count) of each block, stepping by 2
    } cases[] = {
        {1, {{1, 1}}},
        {1899, {{1, 950}, {2, 949}}},
        {1900, {{1, 950}, {2, 950}}},
        {1901, {{1, 950}, {2, 950}, {1901, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths);
        ODXBackupManager dealer;
        dealer.setApplicationSupportFolder(support + "/d" + QString::number(c.paths));
        dealer.createTempFilePaths();
        dealer.CancelBackupProcess(); // blocks are written, nothing is started
        QStringList paths;
        for (int i = 1; i <= c.paths; ++i)
            paths << "/f" + QString::number(i);
        dealer.writeRestoreSetToOperationFiles(paths);
        const QString folder = dealer.operationFolder() + "/File_";
        for (int b = 0; b < c.blocks.size(); ++b) {
            QStringList expected;
            for (int k = 0, item = c.blocks[b].first; k < c.blocks[b].second; ++k, item += 2)
                expected << "/f" + QString::number(item);
            EXPECT_EQ(QString::fromUtf8(kwtest::readFile(folder + QString::number(b))), expected.join('\n'));
        }
        EXPECT_FALSE(QFileInfo::exists(folder + QString::number(c.blocks.size())));
    }
}

// A block whose list cannot be written leaves its files out: each is counted
// failed and named, with the reason, to the delegate and in the session log.
TEST_F(EngineTest, ABlockThatCannotBeWrittenNamesEachFileAndWhy)
{
    engine.CancelBackupProcess(); // blocks are written, nothing is started
    // The temporary name of the first block is taken by a folder.
    ASSERT_TRUE(QDir().mkpath(op() + "/File_0.part/held"));
    const int before = engine.failureFileCount();
    const QStringList paths = {"/home/ann/a", "/home/ann/b", "/home/ann/c"};
    engine.writeRestoreSetToOperationFiles(paths);
    EXPECT_EQ(engine.failureFileCount() - before, 3);
    EXPECT_FALSE(QFileInfo::exists(op() + "/File_0"));
    ASSERT_TRUE(kwtest::waitUntil([&] { return delegate.errorFiles.size() >= 3; }, 5000));

    const QString why = "the list of files for the storage utility could not be written (" + op() + "/File_0: ";
    QStringList named = delegate.errorFiles;
    named.sort();
    EXPECT_EQ(named, paths);
    const QString session = QString::fromUtf8(kwtest::readFile(SVLocalizedString("InteractiveSessionLog")));
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const qsizetype at = delegate.errorFiles.indexOf(path);
        EXPECT_TRUE(delegate.fileErrors.value(at).startsWith("Error: " + path + " Reason: not backed up, " + why))
            << delegate.fileErrors.value(at).toStdString();
        EXPECT_TRUE(session.contains("Not backed up: " + path + " (" + why)) << session.toStdString();
    }
    // Once the name is free, blocks are written again.
    ASSERT_TRUE(QDir(op() + "/File_0.part").removeRecursively());
    engine.writeRestoreSetToOperationFiles({"/home/ann/d"});
    EXPECT_EQ(block(0), "/home/ann/d");
}

// Every descriptor of the process taken, as at a moment when others hold
// them all; given back by release() or at the end.
class DescriptorsTaken
{
public:
    DescriptorsTaken()
    {
        ::getrlimit(RLIMIT_NOFILE, &mSaved);
        struct rlimit low = mSaved;
        low.rlim_cur = std::min<rlim_t>(mSaved.rlim_cur, 4096);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            mTaken.push_back(fd);
    }
    ~DescriptorsTaken() { release(); }
    void release()
    {
        for (int fd : mTaken)
            ::close(fd);
        mTaken.clear();
        ::setrlimit(RLIMIT_NOFILE, &mSaved);
    }
    bool any() const { return !mTaken.empty(); }

private:
    struct rlimit mSaved {};
    std::vector<int> mTaken;
};

// A block's list that cannot be written for a moment (no descriptor, a
// full disk) is written once it can: the user hears why the backup waits,
// and no file of the block is left out. An error that no wait mends fails
// the block at once, and a cancel ends the wait.
TEST_F(EngineTest, ABlockWhoseListCannotBeWrittenForAMomentIsWrittenOnceItCan)
{
    const QStringList paths = {"/home/ann/a", "/home/ann/b"};
    KVTiming::set("BlockListWriteRetryPause", 0.02);
    const int before = engine.failureFileCount();
    {
        // Runner two: writing the block starts no run.
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.any());
        std::thread walk([&] { engine.writeBackupSetList(paths, 0, 2); });
        const bool told = kwtest::waitUntil([&] { return !delegate.notices.isEmpty(); }, 10000);
        taken.release();
        walk.join();
        ASSERT_TRUE(told);
    }
    EXPECT_TRUE(delegate.notices.value(0).contains("Too many open files")) << delegate.notices.value(0).toStdString();
    EXPECT_EQ(block(0), paths.join('\n'));
    EXPECT_EQ(engine.failureFileCount(), before);
    EXPECT_TRUE(delegate.errorFiles.isEmpty()) << delegate.errorFiles.join(", ").toStdString();

    // A folder in the way of the temporary name: no wait, each file failed.
    ASSERT_TRUE(QDir().mkpath(op() + "/File_1.part/held"));
    engine.writeBackupSetList(paths, 1, 2);
    EXPECT_EQ(engine.failureFileCount(), before + 2);
    EXPECT_EQ(delegate.notices.size(), 1);

    // A cancel while the walk waits: the wait ends, the files are failed.
    KVTiming::set("BlockListWriteRetryPause", 600);
    {
        DescriptorsTaken taken;
        std::atomic<bool> ended{false};
        std::thread walk([&] {
            engine.writeBackupSetList({"/home/ann/c"}, 2, 2);
            ended = true;
        });
        const bool told = kwtest::waitUntil([&] { return delegate.notices.size() == 2; }, 10000);
        engine.CancelBackupProcess();
        const bool stopped = kwtest::waitUntil([&] { return ended.load(); }, 10000);
        taken.release();
        walk.join();
        EXPECT_TRUE(told);
        EXPECT_TRUE(stopped);
    }
    EXPECT_EQ(engine.failureFileCount(), before + 3);
    EXPECT_FALSE(QFileInfo::exists(op() + "/File_2"));
}

// What a run wrote into its error file is in the session log once the
// engine has read the file and removed it.
TEST_F(EngineTest, TheErrorFilesLinesReachTheSessionLogBeforeItGoes)
{
    const QString errors = op() + "/ErrorA";
    const QStringList lines = {
        "IOERROR: write failed on [home/ann/a.txt] (in solvane), Reason: Too many open files",
        "IOERROR: send_files failed to open [home/ann/b.txt] (in solvane), Reason: Permission denied",
        "kvodx error: some files could not be transferred (code 23)"};
    kwtest::writeFile(errors, lines.join('\n').toUtf8() + '\n');
    engine.parseErrorFileforEngine(engine.engineOne());
    EXPECT_FALSE(QFileInfo::exists(errors));
    const QString session = QString::fromUtf8(kwtest::readFile(SVLocalizedString("InteractiveSessionLog")));
    // The log writes the product's name in its own form: each line is
    // looked for without it.
    for (const QString &line : lines)
        for (const QString &piece : line.split(" (in solvane)"))
            EXPECT_TRUE(session.contains(piece)) << piece.toStdString() << "\n" << session.toStdString();
}

// A run started again after a failure while the other runner has taken a
// later block writes its progress and errors into files of its own, not
// into those the other run is writing.
TEST_F(EngineTest, EachRunHasItsOwnProgressAndErrorFiles)
{
    const auto files = [](const QStringList &args) {
        QStringList f;
        for (const QString &a : args)
            if (a.startsWith("--o=") || a.startsWith("--e="))
                f << a;
        return f;
    };
    const QStringList other = files(engine.laterRunFiles(engine.engineTwo()));
    const QStringList again = files(engine.laterRunFiles(engine.engineOne()));
    ASSERT_EQ(other.size(), 2);
    ASSERT_EQ(again.size(), 2);
    for (const QString &f : again)
        EXPECT_FALSE(other.contains(f)) << f.toStdString();
}

// The list a run reads is its block as written, names beyond ASCII
// included; a shorter block after a longer one leaves nothing of the longer,
// and no temporary file stays in the operation folder.
TEST_F(EngineTest, TheRunsListIsItsBlockAsWritten)
{
    engine.CancelBackupProcess(); // blocks are written, nothing is started
    const QStringList first = {"/home/ann/Übersicht.txt", "/home/ann/日本/メモ.md", "/home/ann/a b", "/home/ann/c"};
    engine.writeRestoreSetToOperationFiles(first);
    engine.writeRestoreSetToOperationFiles({"/x"});
    struct Case
    {
        int block, engineNo;
        QString list;
        QString expected;
    } cases[] = {
        {0, 1, "/SourceA", "/home/ann/日本/メモ.md\n/home/ann/c"},
        {1, 2, "/SourceB", "/home/ann/Übersicht.txt\n/home/ann/a b"},
        {2, 1, "/SourceA", "/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(block(c.block), c.expected);
        engine.setSourceFileContents(op() + "/File_" + QString::number(c.block), c.engineNo);
        EXPECT_EQ(QString::fromUtf8(kwtest::readFile(op() + c.list)), c.expected);
    }
    EXPECT_TRUE(QDir(op()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(EngineTest, CommandLinesOfTheRuns)
{
    const QString o = op();
    const QStringList first = engine.firstBackupRunArguments(o + "/OutData_0.txt", o + "/ErrorData_0.txt", o + "/SourceA");
    const QStringList expectedFirst = {
        "/opt/kw/kw-storage-utility", "--o=" + o + "/OutData_0.txt", "--e=" + o + "/ErrorData_0.txt",
        "--bw-file=" + o + "/SVThrottle", "--proxy=", "--encode", "--add-progress", "--xml-output", "--wanderly",
        "--temp=" + o, "--port=8443\n", "--pvt-key=" + o + "/SVKeyData_A", "--password-file=" + o + "/SVPasswordData_A",
        "--chk-cancel=" + o + "/intCancel", "--files-from=" + o + "/SourceA", "/",
        "ann@odx.example::solvane/Drive/KavrinWanderly/ann/Mac1"};
    EXPECT_EQ(first, expectedFirst);

    QStringList later = engine.laterBackupRunArguments(o + "/OutData_1.txt", o + "/ErrorData_1.txt", o + "/SourceA");
    ASSERT_EQ(later.size(), 19);
    EXPECT_EQ(later.mid(3, 6), QStringList({"--encode", "--relative", "--wanderly", "--add-progress", "--xml-output", "--timeout=900"}));
    EXPECT_EQ(later[17], "/");
    EXPECT_EQ(later[18], "ann@odx.example::solvane/Drive/KavrinWanderly/ann/Mac1");
    engine.setBackupSourceFolder("/home");
    engine.setRelativeOperation(false);
    EXPECT_EQ(engine.laterBackupRunArguments("o", "e", "l")[17], "/");
    engine.setRelativeOperation(true);
    EXPECT_EQ(engine.laterBackupRunArguments("o", "e", "l")[17], "/home");

    // The account's secrets are never arguments: only the files that hold them.
    for (const QStringList &args : {first, later, engine.restoreRunArguments("o", "e", "l")})
        for (const QString &a : args)
            EXPECT_FALSE(a.contains("ENCODEDKEY") || a.contains("ENCODEDPASSWORD")) << a.toStdString();
}

TEST_F(EngineTest, RestoreRunFollowsTheBlocksFirstLine)
{
    ODXBackupManager restore;
    restore.setApplicationSupportFolder(support);
    restore.setRestore(true);
    restore.setBackupSourceFolder("/home/ann/Documents");
    restore.setDestinationPath("/Drive/KavrinWanderly/ann");
    restore.userInfo().setUserName("ANN");
    restore.userInfo().setODXServerIP("srv");
    restore.createTempFilePaths();
    EXPECT_NE(restore.operationFolder(), engine.operationFolder());
    const QString ro = restore.operationFolder();
    struct Case
    {
        QString firstLine;
        QString relative, remote;
    } cases[] = {
        {ODXBackupManager::kRestoreMarker, "--no-relative", "ann@srv::solvane/Drive/KavrinWanderly/ann/"},
        {"/Mac1/home/ann/", "--relative", "ann@srv::solvane/Drive/KavrinWanderly/ann/Mac1/home/ann/"},
    };
    for (const Case &c : cases) {
        kwtest::writeFile(ro + "/File_0", (c.firstLine + "\nDocs/a.txt").toUtf8());
        restore.setSourceFileContents(ro + "/File_0", 1);
        EXPECT_EQ(kwtest::readFile(ro + "/SourceA"), "Docs/a.txt");
        const QStringList args = restore.restoreRunArguments("o", "e", ro + "/SourceA");
        ASSERT_EQ(args.size(), 18);
        EXPECT_EQ(args[3], c.relative);
        EXPECT_EQ(args[16], c.remote);
        EXPECT_EQ(args[17], "/home/ann/Documents");
        EXPECT_FALSE(args.join(' ').contains("--bw-file="));
    }
}

TEST_F(EngineTest, DestinationMustBeAComputerFolderOfTheAccount)
{
    struct Case
    {
        QString destination;
        bool valid;
    } cases[] = {
        {"/v/Drive/KavrinWanderly/ann/Mac1", true},
        {"/v/Drive/KavrinWanderly/ann//Mac1/", true},
        {"", false},
        {"/", false},
        {"/v/Drive/KavrinWanderly/ann", false},
        {"/v/Drive/KavrinWanderly/ann/..", false},
        {"/v/Drive/KavrinWanderly/ann/.", false},
        {"/v/Drive/KavrinWanderly/ann/Mac\n1", false},
        {"v/Drive/KavrinWanderly/ann/Mac1", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ODXBackupManager::isValidBackupDestination(c.destination, "ann"), c.valid) << c.destination.toStdString();
}

TEST_F(EngineTest, BackupWithoutAValidComputerFolderFailsAndWritesNothing)
{
    const QString set = home.path() + "/set";
    kwtest::writeFile(set + "/a.txt", "a");
    for (const QString &destination : {QString(), QString("/Drive/KavrinWanderly/ann")}) {
        delegate = RecordingDelegate();
        engine.setDestinationPath(destination);
        engine.setFileFolderSetForOperation({set});
        engine.startBackup();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.completions().isEmpty(); }, 5000));
        kwtest::waitUntil([] { return false; }, 100);
        EXPECT_EQ(delegate.completions(),
                  QStringList({"fail:Unable to start the backup. Reason: The computer folder name is empty or not valid."}));
        EXPECT_FALSE(QFileInfo::exists(op() + "/File_0"));
        EXPECT_FALSE(engine.isRunning());
    }
}

TEST_F(EngineTest, CountersPauseAndOperationFolder)
{
    // Leftovers of an earlier session go with a new set-up.
    const QString earlier = op();
    EXPECT_TRUE(earlier.startsWith(support + "/Operation/Backup/run-")) << earlier.toStdString();
    kwtest::writeFile(earlier + "/File_7", "old");
    kwtest::writeFile(earlier + "/OutData_3.txt", "old");
    engine.createTempFilePaths();
    EXPECT_FALSE(QFileInfo::exists(earlier));
    EXPECT_TRUE(QDir(op()).entryList({"File_*", "OutData_*"}, QDir::Files).isEmpty());
    EXPECT_EQ(kwtest::readFile(op() + "/intCancel"), "0");
    EXPECT_EQ(kwtest::readFile(op() + "/SVThrottle"), "100");

    engine.setBandwidthThrottleValue("40");
    engine.pause(true);
    EXPECT_EQ(kwtest::readFile(op() + "/SVThrottle"), "-1");
    engine.pause(true); // a second pause keeps the value to go back to
    engine.pause(false);
    EXPECT_EQ(kwtest::readFile(op() + "/SVThrottle"), "40");
    QFile::remove(op() + "/SVThrottle"); // unreadable: the resume runs at full speed
    engine.pause(true);
    engine.pause(false);
    EXPECT_EQ(kwtest::readFile(op() + "/SVThrottle"), "100");

    EXPECT_EQ(ODXBackupManager::PathInBack("IOERROR [/a/b.txt] x"), "/a/b.txt");
    EXPECT_EQ(ODXBackupManager::PathInBack("a [] b"), "");
    EXPECT_TRUE(ODXBackupManager::PathInBack("a ] b [").isNull());
    EXPECT_TRUE(ODXBackupManager::PathInBack("no brackets").isNull());
}
