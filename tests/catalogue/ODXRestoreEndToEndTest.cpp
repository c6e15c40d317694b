#include "KWTestSupport.h"

#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXRestoreSearch.h"
#include "engine/ODXBackupManager.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <functional>

// A fixture tree backed up through the engine and the storage utility onto a
// folder presented as a drive, entered in the catalogue as the backup view
// does, then restored through the restore road into an empty folder.
namespace {

class Recorder : public ODXBackupRestoreHandlerProtocol
{
public:
    void operationDidStart(ODXBackupManager *e) override
    {
        events << "start";
        if (onStart)
            onStart(e);
    }
    void operationStartedRetrying(ODXBackupManager *) override { events << "retry"; }
    void operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *) override
    {
        errors << message;
    }
    void operationDidFailWithOverQuota(const QString &m) override { events << "quota:" + m; }
    void operationDidFailWithError(const QString &m, ODXBackupManager *) override { events << "fail:" + m; }
    void operationDidCancel(ODXBackupManager *) override { events << "cancel"; }
    void operationDidFinishSuccessfully(ODXBackupManager *) override { events << "success"; }

    QStringList completions() const
    {
        QStringList c;
        for (const QString &e : events)
            if (e != "start" && e != "retry")
                c << e;
        return c;
    }
    QStringList events, errors;
    std::function<void(ODXBackupManager *)> onStart;
};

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
    void startSearch() override
    {
        ODXRestoreSearch::startSearch();
        mHook();
    }

private:
    std::function<void()> mHook;
};

class RestoreEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::reset();
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "BackupRetryShortPause", "BackupEnumerationRecheck", "RestoreEndPause"})
            KVTiming::set(name, 0.03);
        KVTiming::set("BackupFirstBlockPause", 0);
        KVTiming::set("ProgressSyncLinePause", 0);
        KVTiming::set("CatalogueJournalTick", 0.02);
        KVTiming::set("CatalogueJournalPause", 0);

        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        bool changed = false;
        KVSupportFileManager::kvFileManager()->setDestinationDrive("Drive", &changed);
        QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
        QDir().mkpath(home.path() + "/backing");
        ASSERT_TRUE(KVVolumes::attachFolder("Drive", home.path() + "/backing"));
        account = KVVolumes::pathForDrive("Drive") + "/KavrinWanderly/ann";
        set = home.path() + "/set";
        target = home.path() + "/Restored";
        ODXRestoreSearch::install();

        for (const QString &f : {"Docs/a.txt", "Docs/sub/b.txt", "Docs/sub/deeper/c.bin", "Docs2/not-this.txt", "top.txt"})
            files << set + "/" + f;
        for (int i = 0; i < files.size(); ++i)
            kwtest::writeFile(files[i], QString("content %1 of %2\n").arg(i).arg(files[i]).repeated(1 + 7 * i).toUtf8());
        backUp();
    }
    void TearDown() override
    {
        KVFolderSearch::setMaker(nullptr);
        KVVolumes::detachDrive("Drive");
        KVTiming::clear();
        qunsetenv("KVODX_FAULTS");
    }

    // As the backup and restore views prepare their engines.
    void prepare(ODXBackupManager &e, Recorder &r, bool restore)
    {
        e.setDelegate(&r);
        e.setRelativeOperation(true);
        e.setApplicationSupportFolder(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32));
        e.setBackupSourceFolder(restore ? target : "/");
        e.setDestinationPath(restore ? account : account + "/Mac1");
        e.setForOB(true);
        e.setRestore(restore);
        e.deleteTempFilePaths();
        e.createTempFilePaths();
        e.setCancel(false);
        e.userInfo().setUserName("ann");
        e.userInfo().setODXServerIP("odx.local");
        e.userInfo().setPort("--port=443");
        e.userInfo().setMEncodedKey("encoded-key");
        e.userInfo().setMEncodedPassword("encoded-password");
        e.setExecutorPath(SVLocalizedString("ExecuterPathODX"));
    }

    void backUp()
    {
        ODXBackupManager engine;
        Recorder r;
        prepare(engine, r, false);
        engine.setFileFolderSetForOperation({set});
        engine.startBackup();
        ASSERT_TRUE(kwtest::waitUntil([&] { return !r.completions().isEmpty(); }, 60000));
        ASSERT_EQ(r.completions(), QStringList{"success"});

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
        kwtest::waitUntil([] { return false; }, 300);
    }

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
    Recorder recorder;
    ODXBackupManager engine;
};

} // namespace

TEST_F(RestoreEndToEnd, FolderAndFileComeBackAsTheyWere)
{
    restore(folderAndFile());
    EXPECT_EQ(recorder.completions(), QStringList{"success"});
    EXPECT_EQ(diff(set + "/Docs", target + "/Docs"), 0);
    EXPECT_EQ(kwtest::readFile(target + "/top.txt"), kwtest::readFile(set + "/top.txt"));
    // "Docs" does not bring its sibling "Docs2" along.
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Docs", "top.txt"}));
}

TEST_F(RestoreEndToEnd, ConnectionDroppedOnceIsRetried)
{
    const QString script = home.path() + "/faults.txt";
    kwtest::writeFile(script, "runs 1\nfail-after 0\n");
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
        recorder = Recorder();
        if (c.atStart)
            recorder.onStart = [](ODXBackupManager *e) { e->CancelBackupProcess(); };
        else
            KVFolderSearch::setMaker([this] { return std::make_unique<HookedSearch>([this] { engine.CancelBackupProcess(); }); });
        restore({QVariantMap{{"FileName", "Mac1" + set + "/Docs"}, {"FileType", "Folder"}}});
        EXPECT_EQ(recorder.completions(), QStringList{"cancel"});
        EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
}
