/*
 * Takes files through a whole backup and restore and compares what comes back with the source. The
 * fixture's SetUp() writes a small tree, backs it up with one engine and enters the files in a
 * catalogue on the drive. Each fixture test then restores through a second engine, whose delegate
 * records the events, while fault scripts or cancels disturb some of the runs. The last test does
 * the same with the two demo programs as separate processes. The search maker, the drive session
 * and the fault variable are shared by the whole process, so TearDown() resets them.
 */
#include "KWSessionTestSupport.h"
#include "KWTestSupport.h"

#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXRestoreSearch.h"
#include "engine/ODXBackupManager.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/User.h"
#include "platform/KVTiming.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <functional>

// A fixture tree backed up through the engine and the storage utility onto a
// folder presented as a drive, entered in the catalogue as the backup view
// does, then restored through the restore road into an empty folder.
namespace {

// Gives the catalogue the two things backUp() sets, a user name and the backup path. With "ann"
// and the account folder the database ends up as LDBNew/ann.svds below that folder, which backUp()
// checks for.
struct MainController : KVMainControllerProtocol
{
    User user;
    QString backupPath;
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return "/Mac1"; }
    QString currentBackupPath() override { return backupPath; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

// The catalogue search, with a hook when a folder's search starts.
class HookedSearch : public ODXRestoreSearch
{
public:
    explicit HookedSearch(std::function<void()> hook)
        : mHook(std::move(hook))
    {
    }
    // The base search is started before the hook runs, so a cancel from the hook meets a listing
    // that has already begun.
    void startSearch() override
    {
        ODXRestoreSearch::startSearch();
        mHook();
    }

private:
    std::function<void()> mHook;
};

// The members are destroyed in reverse order: the engine goes before the recorder it was given a
// pointer to, and the temporary home goes last.
class RestoreEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bool changed = false;
        KVSupportFileManager::kvFileManager()->setDestinationDrive("Drive", &changed);
        ASSERT_TRUE(kwtest::beginDriveSession(home.path()));
        KVTiming::set("CatalogueJournalTick", 0.02);
        KVTiming::set("CatalogueJournalPause", 0);
        account = kwtest::driveAccountFolder();
        set = home.path() + "/set";
        target = home.path() + "/Restored";
        ODXRestoreSearch::install();

        // The names cover nested folders, a single file at the top, and "Docs2", whose name begins
        // with "Docs" and would come along if folders were matched by bare prefix.
        for (const char *f : {"Docs/a.txt", "Docs/sub/b.txt", "Docs/sub/deeper/c.bin", "Docs2/not-this.txt", "top.txt"})
            files << set + "/" + f;
        // Each file gets its own text and length: the first holds its line once, the fifth 1 + 7 *
        // 4 = 29 times. Swapped or cut files therefore differ from their source.
        for (int i = 0; i < files.size(); ++i)
            kwtest::writeFile(files[i], QString("content %1 of %2\n").arg(i).arg(files[i]).repeated(1 + 7 * i).toUtf8());
        backUp();
    }
    void TearDown() override
    {
        // Takes back the maker that SetUp() installed or a test replaced. The one from the cancel
        // test captures the fixture and must not outlive it.
        KVFolderSearch::setMaker(nullptr);
        kwtest::endDriveSession();
        // Left set, the fault script would also hit the backup in the next test's SetUp().
        qunsetenv("KVODX_FAULTS");
    }

    // As the backup and restore views prepare their engines.
    void prepare(ODXBackupManager &e, RecordingDelegate &r, bool restore)
    {
        // The local side comes first, then the drive side. A backup goes from "/" into the Mac1
        // folder of the account, while a restore starts at the account folder itself, which is why
        // the items to restore begin with "Mac1".
        kwtest::prepareSessionEngine(e, &r, restore, restore ? target : "/", restore ? account : account + "/Mac1");
    }

    void backUp()
    {
        ODXBackupManager engine;
        RecordingDelegate r;
        prepare(engine, r, false);
        engine.setFileFolderSetForOperation({set});
        engine.startBackup();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !r.completions().isEmpty(); }, 60000));
        ASSERT_EQ(r.completions(), QStringList{"success"});

        // The catalogue is filled here by hand, since the restore's search finds its files there.
        // shutDown() comes before the check, so the database is looked for only once the manager
        // has finished with it.
        MainController controller;
        controller.user.setUserName("ann");
        controller.backupPath = account;
        auto catalogue = KavrinDBManager::create();
        catalogue->setMainController(&controller);
        for (const QString &f : files)
            catalogue->addBackedUpFile(f);
        catalogue->shutDown();
        ASSERT_TRUE(QFileInfo::exists(account + "/LDBNew/ann.svds"));
    }

    void restore(const QVariantList &items)
    {
        prepare(engine, recorder, true);
        engine.setFileFolderSetForOperation(items);
        engine.startRestore();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !recorder.completions().isEmpty(); }, 60000));
        // The condition is never true, so this just keeps the event loop going for 300 ms. A
        // second completion arriving late is then recorded and breaks the exact list comparisons
        // in the tests.
        kwtest::waitUntil([] { return false; }, 300);
    }

    // diff ends with 0 when both trees match; a file found on one side only counts as a difference
    // too.
    static int diff(const QString &a, const QString &b)
    {
        QProcess p;
        p.start("diff", {"-r", a, b});
        p.waitForFinished(60000);
        return p.exitCode();
    }

    QVariantList folderAndFile() const
    {
        return {QVariantMap{{"FileName", "Mac1" + set + "/Docs"}, {"FileType", "Folder"}},
                QVariantMap{{"FileName", "Mac1" + set + "/top.txt"}, {"FileType", "File"}}};
    }

    kwtest::TempHome home;
    QString account, set, target;
    QStringList files;
    RecordingDelegate recorder;
    ODXBackupManager engine;
};

} // namespace

TEST_F(RestoreEndToEnd, FolderAndFileComeBackAsTheyWere)
{
    restore(folderAndFile());
    EXPECT_EQ(recorder.completions(), QStringList{"success"});
    // The chosen folder lands directly below the target, without the path that led to it on the
    // source side.
    EXPECT_EQ(diff(set + "/Docs", target + "/Docs"), 0);
    EXPECT_EQ(kwtest::readFile(target + "/top.txt"), kwtest::readFile(set + "/top.txt"));
    // "Docs" does not bring its sibling "Docs2" along.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Docs", "top.txt"}));
}

TEST_F(RestoreEndToEnd, ConnectionDroppedOnceIsRetried)
{
    const QString script = home.path() + "/faults.txt";
    kwtest::writeFile(script, "runs 1\nfail-after 0\n");
    // Set only now, after SetUp() has made its backup, so that the fault meets the restore alone.
    // "runs 1" limits it to one run, and the retry gets through.
    qputenv("KVODX_FAULTS", script.toUtf8());
    restore(folderAndFile());
    EXPECT_EQ(recorder.events.count("retry"), 1);
    EXPECT_EQ(recorder.completions(), QStringList{"success"});
    EXPECT_EQ(diff(set + "/Docs", target + "/Docs"), 0);
    EXPECT_EQ(kwtest::readFile(target + "/top.txt"), kwtest::readFile(set + "/top.txt"));
}

TEST_F(RestoreEndToEnd, ConnectionThatNeverComesBackFails)
{
    const QString script = home.path() + "/faults.txt";
    kwtest::writeFile(script, "fail-after 0\n");
    qputenv("KVODX_FAULTS", script.toUtf8());
    restore({QVariantMap{{"FileName", "Mac1" + set + "/Docs"}, {"FileType", "Folder"}}});
    // Without a "runs" line the fault does not wear off. The engine tries again nine times and
    // then reports one failure.
    EXPECT_EQ(recorder.events.count("retry"), 9);
    EXPECT_EQ(recorder.completions(),
              QStringList{"fail:Unable to continue the operation. Reason: Connection Failed. Unable to connect to the "
                          "server. Try later"});
}

// A cancel before the listing and one while the folder is being listed:
// each session ends with exactly one cancel and nothing restored.
TEST_F(RestoreEndToEnd, CancelDuringTheListing)
{
    struct Case
    {
        const char *name;
        bool atStart;
    } cases[] = {{"at the start", true}, {"while listing", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder drops the events of the round before and its onStart hook, which would
        // otherwise cancel the second round at the start as well.
        recorder = RecordingDelegate();
        if (c.atStart)
            recorder.onStart = [](ODXBackupManager *e) { e->CancelBackupProcess(); };
        else
            KVFolderSearch::setMaker([this] { return std::make_unique<HookedSearch>([this] { engine.CancelBackupProcess(); }); });
        restore({QVariantMap{{"FileName", "Mac1" + set + "/Docs"}, {"FileType", "Folder"}}});
        // The whole list is compared, so a second cancel or a success after it would fail here.
        EXPECT_EQ(recorder.completions(), QStringList{"cancel"});
        EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}

// The demo drivers: the backup enters what it backed up in the drive's
// catalogue, and the restore works from that alone (the source is gone); a
// restore with nothing in the catalogue has failed.
TEST(RestoreDemo, RestoresFromTheCatalogueOfTheBackupAlone)
{
    kwtest::TempHome home;
    const QString set = home.path() + "/set", drive = home.path() + "/drive", moved = home.path() + "/moved";
    for (const char *f : {"a.txt", "Docs/b.txt", "Docs/deep/c.bin"})
        ASSERT_TRUE(kwtest::writeFile(set + "/" + f, QByteArray("content of ") + f));
    const QStringList env = {"KW_TIMING_SCALE=0.01"};
    const kwtest::ProgramRun backup = kwtest::runProgram(
        kwtest::binDir() + "/kw-backup-demo", {"--set", set, "--drive-folder", drive, "--quiet"}, env);
    ASSERT_EQ(backup.status, 0) << backup.out.toStdString() << backup.err.toStdString();
    // Moves the source away, so the restore cannot fall back on it. The path given as --set below
    // then only names the folder, and the moved copy serves for the comparison.
    ASSERT_TRUE(QDir().rename(set, moved));

    const QString target = home.path() + "/restored";
    const kwtest::ProgramRun restore = kwtest::runProgram(
        kwtest::binDir() + "/kw-restore-demo",
        {"--set", set, "--drive-folder", drive, "--target", target, "--file", "Docs/b.txt", "--quiet"}, env);
    EXPECT_EQ(restore.status, 0) << restore.out.toStdString() << restore.err.toStdString();
    QProcess diff;
    diff.start("diff", {"-r", moved, target + "/set"});
    ASSERT_TRUE(diff.waitForFinished(60000));
    EXPECT_EQ(diff.exitCode(), 0) << diff.readAll().toStdString();
    // The file asked for with --file comes back a second time at the top of the target, beside the
    // complete "set" folder.
    EXPECT_EQ(kwtest::readFile(target + "/b.txt"), "content of Docs/b.txt");

    // A drive with no backup of the folder: nothing comes back, and it says so.
    ASSERT_TRUE(QDir().mkpath(home.path() + "/empty-drive"));
    // This time the source folder does exist and the drive is empty, so a restore that looked at
    // the source would be noticed. The exit status and the printed text must both tell of the
    // failure.
    const kwtest::ProgramRun nothing = kwtest::runProgram(
        kwtest::binDir() + "/kw-restore-demo",
        {"--set", moved, "--drive-folder", home.path() + "/empty-drive", "--target", home.path() + "/none", "--quiet"}, env);
    EXPECT_EQ(nothing.status, 1) << nothing.out.toStdString();
    EXPECT_TRUE(nothing.out.contains("Failed:")) << nothing.out.toStdString();
    EXPECT_FALSE(nothing.out.contains("Finished successfully")) << nothing.out.toStdString();
}
