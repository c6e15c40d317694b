#include "CatalogueFixture.h"
#include "KWTempDir.h"

#include "KWFullFolder.h"
#include "KWTestSupport.h"
#include "catalogue/KVCatalogueSchema.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QProcess>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <functional>

namespace {

struct FakeMainController : KVMainControllerProtocol
{
    User user;
    QString mpc = "/Mac1";
    QString backupPath;
    std::atomic<int> stopped{0};

    FakeMainController()
    {
        user.setUserName("jo");
        user.setODXServerIP("10.1.2.3");
        user.setWebServerIP("web.example");
        user.setODXUser(true);
        user.setPassword("secret-password");
    }
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return mpc; }
    QString currentBackupPath() override { return backupPath; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
    void didDBOperationStoped(KavrinDBManagerProtocol *) override { ++stopped; }
};

class KavrinDBManagerTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;
    CatalogueDrive drive;
    kwtest::TempDir local; // the computer's own files
    FakeMainController controller;

    void SetUp() override
    {
        KVTiming::set("CatalogueJournalTick", 0.02);
        KVTiming::set("CatalogueJournalPause", 0);
        controller.backupPath = drive.userFolder();
    }
    void TearDown() override { KVTiming::clear(); }

    QString file(const QString &relative, const QByteArray &data = "12345")
    {
        const QString path = local.path() + "/" + relative;
        kwtest::writeFile(path, data);
        return path;
    }

    // Full catalogue paths of every live file.
    QSet<QString> catalogued()
    {
        if (!QFileInfo::exists(drive.master()))
            return {};
        QueryResult r = runQuery(drive, [](KVDatabaseWrapper &w) {
            w.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
        });
        return field(r.output, "FileName");
    }

    // Hands the files to the manager as one session and counts the rows the
    // session merged into the master.
    static int rowsMergedBySession(KavrinDBManager &m, const QStringList &paths)
    {
        std::atomic<int> merged{0};
        KVDatabaseWrapper::setMergeRowObserver([&](int) { ++merged; });
        for (const QString &path : paths)
            m.addBackedUpFile(path);
        EXPECT_TRUE(m.finishSessionAndWait().ok());
        KVDatabaseWrapper::setMergeRowObserver(nullptr);
        return merged.load();
    }

    std::shared_ptr<KavrinDBManager> manager()
    {
        auto m = KavrinDBManager::create(drive.folder());
        m->setMainController(&controller);
        m->setDelegate(&controller);
        return m;
    }
};

} // namespace

TEST_F(KavrinDBManagerTest, EachTickJournalsAndMergesWhatWasBackedUp)
{
    const QString a = file("Docs/a_b.txt");
    const QString b = file("Docs/it's 100%.txt", "1234567");
    const QString c = file("Müsik/ünï.mp3");
    auto m = manager();
    m->addBackedUpFile(a);
    m->addBackedUpFile(a);
    m->addBackedUpFile(b);
    m->addBackedUpFile(c);
    m->addBackedUpFile(local.path() + "/missing.txt");
    m->addBackedUpFile(local.path() + "/Docs"); // a folder
    m->addBackedUpFile("/private/var/x.txt");
    const QSet<QString> expected = {"/Mac1" + a, "/Mac1" + b, "/Mac1" + c};
    ASSERT_TRUE(kwtest::waitUntil([&] { return catalogued() == expected; })) << show(catalogued());

    KVSQLiteDatabase master;
    ASSERT_TRUE(master.open(drive.master()));
    KVSQLiteStatement row = master.prepare("SELECT count(*), max(FILE_SIZE) FROM svfile");
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.int64(0), 3);
    EXPECT_EQ(row.int64(1), 7);
    row = KVSQLiteStatement();
    KVSQLiteStatement date = master.prepare("SELECT FILE_LMD FROM svfile WHERE NAME = ?");
    date.bindText(1, "'a_b.txt'");
    ASSERT_TRUE(date.next());
    EXPECT_EQ(date.text(0), KVDatabaseWrapper::dateText(QFileInfo(a).lastModified()));

    m->stopDBOperation();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !m->isRunning(); }));
    EXPECT_EQ(controller.stopped.load(), 1);
    EXPECT_EQ(QDir(drive.folder()).entryList({"*.svt*"}, QDir::Files), QStringList());
}

TEST_F(KavrinDBManagerTest, DeletionsKeepTheirOwnComputerFolder)
{
    // Files of two computers in one backup; this one is Mac1.
    writeJournal(drive.folder(), {{true, "/Users/jo/a.txt"}, {true, "/Users/jo/Keep/k.txt"}}, "/Mac2");
    const QString mine = file("Keep/k.txt");
    const QString other = file("Keep2/o.txt");
    auto m = manager();
    m->addBackedUpFile(mine);
    m->addBackedUpFile(other);
    ASSERT_TRUE(kwtest::waitUntil([&] { return catalogued().size() == 4; })) << show(catalogued());
    m->addFileToDelete("/Mac2/Users/jo/a.txt");
    m->addFileToDelete("/Mac1" + local.path() + "/Keep/");
    ASSERT_TRUE(kwtest::waitUntil([&] { return catalogued().size() == 2; })) << show(catalogued());
    EXPECT_EQ(catalogued(), (QSet<QString>{"/Mac2/Users/jo/Keep/k.txt", "/Mac1" + other}));
    m->shutDown();
}

TEST_F(KavrinDBManagerTest, ShutDownFlushesWhatIsStillPending)
{
    KVTiming::set("CatalogueJournalTick", 3600);
    auto m = manager();
    QSet<QString> expected;
    for (int i = 0; i < 120; ++i) {
        const QString path = file(QString("Bulk/f%1.txt").arg(i));
        m->addBackedUpFile(path);
        expected << "/Mac1" + path;
    }
    m->addFileToDelete("/Mac1/nothing/");
    EXPECT_TRUE(catalogued().isEmpty());
    m->shutDown();
    EXPECT_FALSE(m->isRunning());
    EXPECT_EQ(catalogued(), expected);
    EXPECT_EQ(QDir(drive.folder()).entryList({"*.svt*"}, QDir::Files), QStringList());
}

// Ticking without a pause, a shut-down nearly always lands while a tick
// runs that took the queue before the file came.
TEST_F(KavrinDBManagerTest, AShutDownDuringATickStillFlushesWhatCameAfterIt)
{
    KVTiming::set("CatalogueJournalTick", 0);
    QSet<QString> expected;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const QString path = file(QString("Ticks/f%1.txt").arg(i));
        auto m = manager();
        kwtest::waitUntil([] { return false; }, 2); // a tick or more under way
        m->addBackedUpFile(path);
        m->shutDown();
        expected << "/Mac1" + path;
        ASSERT_EQ(catalogued(), expected);
    }
}

TEST_F(KavrinDBManagerTest, AnImmediateStopEndsWithoutJournalling)
{
    KVTiming::set("CatalogueJournalTick", 3600);
    auto m = manager();
    m->addBackedUpFile(file("a.txt"));
    m->stopDBOperationImmediately();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !m->isRunning(); }));
    m->shutDown();
    EXPECT_TRUE(catalogued().isEmpty());
    EXPECT_EQ(controller.stopped.load(), 1);
}

TEST_F(KavrinDBManagerTest, WithoutACatalogueFolderNothingIsWrittenAnywhere)
{
    const QString cwd = QDir::currentPath();
    kwtest::TempDir elsewhere;
    QDir::setCurrent(elsewhere.path());
    kwtest::writeFile(elsewhere.filePath("stray.svt"), "not a journal");
    auto m = KavrinDBManager::create(QString());
    m->setMainController(&controller);
    m->addBackedUpFile(file("a.txt"));
    m->shutDown();
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"stray.svt"});
    QDir::setCurrent(cwd);
}

TEST_F(KavrinDBManagerTest, AManagerLetGoOfFinishesItsWorkThenEnds)
{
    const QString a = file("a.txt");
    std::weak_ptr<KavrinDBManager> weak;
    {
        auto m = manager();
        weak = m;
        m->addBackedUpFile(a);
        m->stopDBOperation();
        m->setMainController(nullptr);
    }
    ASSERT_TRUE(kwtest::waitUntil([&] { return weak.expired(); }));
    EXPECT_EQ(catalogued(), QSet<QString>{"/Mac1" + a});
    EXPECT_EQ(controller.stopped.load(), 1);
}

TEST_F(KavrinDBManagerTest, TwoManagersOnOneCatalogueLoseNothing)
{
    KVTiming::set("CatalogueJournalTick", 3600);
    auto old = manager();
    auto current = manager();
    QSet<QString> expected;
    for (int i = 0; i < 50; ++i) {
        const QString x = file(QString("old/%1.txt").arg(i));
        const QString y = file(QString("new/%1.txt").arg(i));
        old->addBackedUpFile(x);
        current->addBackedUpFile(y);
        expected << "/Mac1" + x << "/Mac1" + y;
    }
    // Both flush at once, within the same second.
    KavrinDBManager::shutDownAll();
    EXPECT_FALSE(old->isRunning());
    EXPECT_FALSE(current->isRunning());
    EXPECT_EQ(catalogued(), expected);
}

TEST_F(KavrinDBManagerTest, EntriesOfABackupSetItem)
{
    const QString a = file("Set/a.txt");
    const QString b = file("Set/sub/b.txt");
    const QString c = file("SetOld/c.txt");
    auto m = manager();
    for (const QString &p : {a, b, c})
        m->addBackedUpFile(p);
    m->shutDown();
    EXPECT_EQ(setOf(m->getAllEntriesFromMainDBWithPathLike("/Mac1" + local.path() + "/Set")),
              (QSet<QString>{"/Mac1" + a, "/Mac1" + b}));
    EXPECT_EQ(setOf(m->getAllEntriesFromMainDBWithPathLike(local.path() + "/SetOld")),
              QSet<QString>{"/Mac1" + c});
}

TEST_F(KavrinDBManagerTest, FindsItsCatalogueOnTheDestinationDriveAndWritesTheDetails)
{
    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main/Localizable.plist");
    SVConfigurationTable::reset();
    KVSupportFileManager *registry = KVSupportFileManager::kvFileManager();
    registry->setKavrinUserName("jo");
    bool changed = false;
    registry->setDestinationDrive("Backup", &changed);
    const QString detailsPath = registry->pathForApplicationFile(45);
    ASSERT_TRUE(detailsPath.startsWith(home.path()));
    QDir().mkpath(QFileInfo(detailsPath).absolutePath());
    ASSERT_TRUE(KVPlist::write(detailsPath, QVariantMap{{"Kept", "yes"}, {"User Name", "old"}}));

    // The drive is not there: nothing is made in its place.
    auto absent = KavrinDBManager::create();
    EXPECT_FALSE(QFileInfo::exists(KVVolumes::pathForDrive("Backup")));
    absent->shutDown();

    kwtest::TempDir mounted;
    ASSERT_TRUE(KVVolumes::attachFolder("Backup", mounted.path()));
    auto m = KavrinDBManager::create();
    EXPECT_EQ(QDir(m->pathToUpdate()).canonicalPath(),
              QDir(mounted.path() + "/KavrinWanderly/jo/LDBNew").canonicalPath());
    m->setMainController(&controller);
    const QVariantMap details = KVPlist::read(detailsPath).toMap();
    EXPECT_EQ(details, (QVariantMap{{"Kept", "yes"},
                                    {"User Name", "jo"},
                                    {"Server Address", "10.1.2.3"},
                                    {"WebDAVServer", "web.example"},
                                    {"Server IP", "10.1.2.3"},
                                    {"Account Type", true},
                                    {"Encryption Key", "key"}}));
    EXPECT_FALSE(kwtest::readFile(detailsPath).contains("secret-password"));

    const QString a = file("a.txt");
    m->addBackedUpFile(a);
    m->shutDown();
    EXPECT_TRUE(QFileInfo::exists(mounted.path() + "/KavrinWanderly/jo/LDBNew/jo.svds"));
    KVVolumes::detachDrive("Backup");
    SVConfigurationTable::setTablePath(QString());
}

// The application quits while files wait for the next tick: they still
// reach the catalogue.
TEST_F(KavrinDBManagerTest, NothingBackedUpIsMissingAfterAQuit)
{
    const QString a = file("quit/a.txt");
    const QString b = file("quit/b.txt");
    QProcess child;
    child.setProcessEnvironment([] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KW_TIMING", "CatalogueJournalTick=3600");
        return env;
    }());
    child.start(kwtest::binDir() + "/kw_catalogue_test_child", {"quit", drive.folder(), "jo", a, b});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_EQ(catalogued(), (QSet<QString>{"/Mac1" + a, "/Mac1" + b}));
}

// A link is entered as itself, whatever it leads to: a folder, a file or
// nothing; its size is the link's own.
TEST_F(KavrinDBManagerTest, LinksAreCataloguedWhateverTheyLeadTo)
{
    const QString target = file("Docs/target.txt", "0123456789");
    const QStringList links = {local.path() + "/Docs/to-folder", local.path() + "/Docs/to-file",
                               local.path() + "/Docs/to-nothing"};
    const QStringList leads = {local.path() + "/Docs", "target.txt", "nowhere/at/all"};
    for (int i = 0; i < links.size(); ++i)
        ASSERT_EQ(::symlink(QFile::encodeName(leads[i]).constData(), QFile::encodeName(links[i]).constData()), 0);
    auto m = manager();
    QSet<QString> expected = {"/Mac1" + target};
    m->addBackedUpFile(target);
    for (const QString &link : links) {
        m->addBackedUpFile(link);
        expected.insert("/Mac1" + link);
    }
    m->shutDown();
    EXPECT_EQ(catalogued(), expected) << show(catalogued());
    QueryResult r = runQuery(drive, [](KVDatabaseWrapper &w) {
        w.searchForKeyInsidePath({{"SearchKey", "to-nothing"}, {"PathRootForSearch", "/"}});
    });
    ASSERT_EQ(r.output.toList().size(), 1);
    EXPECT_EQ(r.output.toList()[0].toMap().value("FileSize").toString(), QString::number(leads[2].size()));
}

// A fast backup never piles its paths up until the next tick: a full batch
// goes into the tick's journal at once, anything less waits for the tick,
// and the tick merges both.
TEST_F(KavrinDBManagerTest, AFullBatchIsJournalledBeforeTheTick)
{
    KVTiming::set("CatalogueJournalTick", 3600);
    auto m = manager();
    QSet<QString> expected;
    for (int i = 0; i < KavrinDBManager::kJournalBatch; ++i) {
        const QString path = file(QString("Batch/f%1.txt").arg(i));
        m->addBackedUpFile(path);
        if (i + 1 < KavrinDBManager::kJournalBatch)
            m->addBackedUpFile(path); // the same file twice stays one row
        expected << "/Mac1" + path;
    }
    // The updater runs at a lower processor priority: on a busy machine it
    // may take a while to get to the batch.
    ASSERT_TRUE(kwtest::waitUntil([&] { return m->backedUpFilesWaiting() == 0; }, 120000));
    const QString last = file("Batch/last.txt");
    m->addBackedUpFile(last);
    expected << "/Mac1" + last;
    EXPECT_EQ(m->backedUpFilesWaiting(), 1);
    EXPECT_TRUE(catalogued().isEmpty()); // nothing merged before the tick
    m->shutDown();
    EXPECT_EQ(catalogued(), expected);
    EXPECT_EQ(QDir(drive.folder()).entryList({"*.svt*"}, QDir::Files), QStringList());
}

// Backed-up files the catalogue cannot take are counted and said, never
// taken for recorded; once there is room the next session records them.
TEST_F(KavrinDBManagerTest, FilesTheCatalogueCannotTakeAreCountedWithTheReason)
{
    const QString a = file("Docs/a.txt");
    const QString b = file("Docs/b.txt", QByteArray(9000, 'b'));
    auto m = manager();
    kwtest::FullFolder full(drive.folder());
    ASSERT_TRUE(full.isFull());
    m->beginSession();
    m->addBackedUpFile(a);
    m->addBackedUpFile(b);
    const KVCatalogueOutcome failed = m->finishSessionAndWait();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.notRecorded, 2);
    EXPECT_FALSE(failed.error.isEmpty());
    if (full.isMounted()) {
        EXPECT_TRUE(failed.error.contains("full")) << failed.error.toStdString();
    }
    EXPECT_EQ(QDir(drive.folder()).entryList({"*.svt*"}, QDir::Files), QStringList());

    full.makeRoom();
    m->beginSession();
    m->addBackedUpFile(a);
    m->addBackedUpFile(b);
    const KVCatalogueOutcome recorded = m->finishSessionAndWait();
    EXPECT_TRUE(recorded.ok()) << recorded.error.toStdString();
    EXPECT_EQ(recorded.notRecorded, 0);
    EXPECT_EQ(catalogued(), (QSet<QString>{"/Mac1" + a, "/Mac1" + b}));
    m->shutDown();
}

// A journal written whole but refused by a master that is full: its files
// are counted until a merge takes them.
TEST_F(KavrinDBManagerTest, AJournalTheMasterCannotTakeCountsItsFiles)
{
    // Merges only when a session ends: a tick between the swaps below would
    // make a new master in the gap, or have its rollback journal replayed
    // into the master put back, which then reads as damaged and is rebuilt.
    KVTiming::set("CatalogueJournalTick", 3600);
    const QString a = file("Docs/a.txt");
    auto m = manager();
    m->beginSession();
    m->addBackedUpFile(a);
    ASSERT_TRUE(m->finishSessionAndWait().ok());
    // The master becomes unwritable (a folder in its place), the journal stays.
    const QString aside = drive.folder() + "jo.svds.kept";
    ASSERT_TRUE(QFile::rename(drive.master(), aside));
    ASSERT_TRUE(QDir().mkpath(drive.master()));
    const QString b = file("Docs/b.txt");
    const QString c = file("Docs/c.txt");
    m->beginSession();
    m->addBackedUpFile(b);
    m->addBackedUpFile(c);
    const KVCatalogueOutcome kept = m->finishSessionAndWait();
    EXPECT_EQ(kept.notRecorded, 2);
    EXPECT_FALSE(kept.error.isEmpty());
    EXPECT_EQ(QDir(drive.folder()).entryList({"*.svt"}, QDir::Files).size(), 1);

    ASSERT_TRUE(QDir().rmdir(drive.master()));
    ASSERT_TRUE(QFile::rename(aside, drive.master()));
    m->beginSession();
    const KVCatalogueOutcome merged = m->finishSessionAndWait();
    EXPECT_TRUE(merged.ok()) << merged.error.toStdString();
    EXPECT_EQ(catalogued(), (QSet<QString>{"/Mac1" + a, "/Mac1" + b, "/Mac1" + c}));
    m->shutDown();
}

namespace {

// Every row of the master in a fixed order; with ids, the FILEID and DIRID
// of each as well.
QStringList masterRows(const QString &master, bool withIds)
{
    QStringList out;
    KVSQLiteDatabase db;
    if (!db.open(master))
        return {"cannot open the master"};
    const QString files = QStringLiteral(
        "SELECT f.NAME, s.NAME, s.FILE_LMD, s.FILE_SIZE, s.FILE_OR_FOLDER, s.BKSET_LMD, s.SYNC_DATE, "
        "s.BACKUP_STATUS, s.BKSET_NAME, s.HASH_VALUE, s.THUMB, s.FILEID, s.DIRID "
        "FROM svfile s JOIN svfolder f ON f.DIRID = s.DIRID ORDER BY f.NAME, s.NAME");
    const QString folders = QStringLiteral("SELECT NAME, FILE_LMD, FILE_SIZE, LEVEL_NO, DIRID FROM svfolder ORDER BY NAME");
    for (const QString &sql : {files, folders}) {
        KVSQLiteStatement q = db.prepare(sql);
        const int columns = q.columnCount() - (sql == files ? 2 : 1);
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.columnCount(); ++i) {
                if (i < columns || withIds)
                    row << (q.isNull(i) ? QStringLiteral("NULL") : q.text(i));
            }
            out << row.join(QLatin1Char('|'));
        }
    }
    return out;
}

} // namespace

// Files handed over again (a backup that finds them in sync) are journalled
// only when the master does not already hold their row as a merge would
// leave it: an unchanged run merges nothing and leaves every row as it was,
// while a changed file, a row that went missing or was retired, a folder on
// the way retired, and a journal that still waits all get the file written
// again, so the catalogue ends as a full merge would leave it.
TEST_F(KavrinDBManagerTest, OnlyFilesWhoseRowWouldChangeAreJournalledAgain)
{
    const QString a = file("Docs/a.txt");
    const QString b = file("Docs/Sub/b.txt", "1234567");
    const QString c = file("Pics/c.jpg");
    const QString d = file("Pics/it's \\ here.txt");
    // Only the end of each session merges: no tick comes between a change
    // and the run that follows it.
    KVTiming::set("CatalogueJournalTick", 3600);
    std::atomic<int> merged{0};
    KVDatabaseWrapper::setMergeRowObserver([&](int) { ++merged; });
    auto m = manager();
    const auto run = [&] {
        merged = 0;
        m->beginSession();
        for (const QString &path : {a, b, c, d})
            m->addBackedUpFile(path);
        const KVCatalogueOutcome outcome = m->finishSessionAndWait();
        EXPECT_TRUE(outcome.ok()) << outcome.error.toStdString();
        EXPECT_EQ(outcome.notRecorded, 0);
    };
    run();
    EXPECT_EQ(merged.load(), 4);
    const QStringList first = masterRows(drive.master(), true);
    const QStringList firstRows = masterRows(drive.master(), false);
    ASSERT_EQ(catalogued(), (QSet<QString>{"/Mac1" + a, "/Mac1" + b, "/Mac1" + c, "/Mac1" + d}));

    run();
    EXPECT_EQ(merged.load(), 0);
    EXPECT_EQ(masterRows(drive.master(), true), first);

    const auto master = [&](const QString &sql, const QVariantList &values) {
        KVSQLiteDatabase db;
        ASSERT_TRUE(db.open(drive.master()));
        ASSERT_TRUE(db.execute(sql, values)) << db.lastErrorMessage().toStdString();
    };
    const QString docs = KVCatalogueSchema::quoted("/Mac1" + local.path() + "/Docs/");
    const QString sub = KVCatalogueSchema::quoted("/Mac1" + local.path() + "/Docs/Sub/");
    const QString deleted = KVCatalogueSchema::kDeletedDate;
    struct Case
    {
        const char *what;
        std::function<void()> alter;
        int rowsMerged;
    };
    const QList<Case> cases = {
        {"the row is missing", [&] { master("DELETE FROM svfile WHERE NAME = ?", {"'a.txt'"}); }, 1},
        {"the row was retired",
         [&] { master("UPDATE svfile SET FILE_LMD = ?, FILE_SIZE = 0 WHERE NAME = ?", {deleted, "'c.jpg'"}); }, 1},
        {"the row lost its status and thumbnail",
         [&] { master("UPDATE svfile SET BACKUP_STATUS = 0, THUMB = 0 WHERE NAME = ?", {"'c.jpg'"}); }, 1},
        {"the name's odd characters", [&] { master("UPDATE svfile SET FILE_SIZE = 1 WHERE NAME = ?", {"'it's \\ here.txt'"}); }, 1},
        {"a folder on the way was retired",
         [&] { master("UPDATE svfolder SET FILE_LMD = ? WHERE NAME = ?", {deleted, sub}); }, 1},
        {"the root is missing", [&] { master("DELETE FROM svfolder WHERE NAME = ?", {"'/'"}); }, 4},
        {"another journal waits",
         [&] { writeJournal(drive.folder(), {{true, a, "2001-01-01 00:00:00 +0000", 99}}); }, 5},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.what);
        one.alter();
        run();
        EXPECT_EQ(merged.load(), one.rowsMerged);
        EXPECT_EQ(masterRows(drive.master(), false), firstRows);
    }

    // A live file of a folder's name on the way is retired by the merge.
    KVSQLiteDatabase db;
    ASSERT_TRUE(db.open(drive.master()));
    ASSERT_TRUE(db.execute("INSERT INTO svfile (DIRID, NAME, FILE_LMD, FILE_SIZE) "
                           "SELECT DIRID, ?, ?, 3 FROM svfolder WHERE NAME = ?",
                           {"'Sub'", "2001-01-01 00:00:00 +0000", docs}));
    run();
    EXPECT_EQ(merged.load(), 1);
    KVSQLiteStatement retired = db.prepare("SELECT FILE_LMD FROM svfile WHERE NAME = ?");
    ASSERT_TRUE(retired.bindText(1, "'Sub'"));
    ASSERT_TRUE(retired.next());
    EXPECT_EQ(retired.text(0), deleted);
    retired = KVSQLiteStatement();

    // A live folder of a file's name is retired by the merge as well.
    const QString folderNamedA = KVCatalogueSchema::quoted("/Mac1" + local.path() + "/Docs/a.txt/");
    ASSERT_TRUE(db.execute("INSERT INTO svfolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) VALUES (?, ?, 1024, 9)",
                           {folderNamedA, KVCatalogueSchema::kLiveFolderDate}));
    run();
    EXPECT_EQ(merged.load(), 1);
    retired = db.prepare("SELECT FILE_LMD FROM svfolder WHERE NAME = ?");
    ASSERT_TRUE(retired.bindText(1, folderNamedA));
    ASSERT_TRUE(retired.next());
    EXPECT_EQ(retired.text(0), deleted);
    retired = KVSQLiteStatement();
    db.close();

    // A file changed in an otherwise unchanged run has its new size and time.
    kwtest::writeFile(b, "a longer text than before");
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(b).constData(), times, 0), 0);
    const QStringList before = masterRows(drive.master(), true);
    run();
    EXPECT_EQ(merged.load(), 1);
    const QStringList after = masterRows(drive.master(), true);
    ASSERT_EQ(after.size(), before.size());
    QStringList changed;
    for (qsizetype i = 0; i < after.size(); ++i) {
        if (after[i] != before[i])
            changed << after[i];
    }
    ASSERT_EQ(changed.size(), 1) << changed.join("\n").toStdString();
    EXPECT_TRUE(changed[0].startsWith(sub + "|'b.txt'|" + KVDatabaseWrapper::dateTextForSeconds(1700000000) + "|25|"))
        << changed[0].toStdString();
    KVDatabaseWrapper::setMergeRowObserver(nullptr);
    m->shutDown();
}

// The engine hands over the size and time it read of each file: the rows
// are the ones the catalogue's own look at the files gives, links and empty
// folders included, and what was handed over is what is entered, whatever
// the file is by the time its journal is written.
TEST_F(KavrinDBManagerTest, AHandedOverStatEntersTheRowsTheFilesThemselvesGive)
{
    const QString a = file("Docs/a.txt");
    const QString picture = file("Docs/it's \\ 100%.jpg", "1234567");
    const QString music = file("Müsik/ünï.mp3", QByteArray(3000, 'x'));
    const QString old = file("Docs/Sub/old.txt");
    const struct timespec times[2] = {{86400, 0}, {86400, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(old).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    const QString toFolder = local.path() + "/Docs/to-folder";
    const QString toNothing = local.path() + "/Docs/to-nothing";
    ASSERT_EQ(::symlink(QFile::encodeName(local.path() + "/Docs").constData(), QFile::encodeName(toFolder).constData()), 0);
    ASSERT_EQ(::symlink("nowhere/at/all", QFile::encodeName(toNothing).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(local.path() + "/Empty/Inner"));
    const QString empty = local.path() + "/Empty/Inner/";
    const QStringList items = {a, picture, music, old, toFolder, toNothing, empty};

    const auto statOf = [](const QString &path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        KVBackedUpStat stat;
        stat.kind = S_ISDIR(st.st_mode) ? KVBackedUpStat::Kind::Folder : KVBackedUpStat::Kind::File;
        stat.size = qint64(st.st_size);
        stat.modifiedSeconds = qint64(st.st_mtim.tv_sec);
        return stat;
    };
    const auto backUp = [&](const std::shared_ptr<KavrinDBManager> &m, bool withStat) {
        m->beginSession();
        for (const QString &path : items)
            withStat ? m->addBackedUpFile(path, statOf(path)) : m->addBackedUpFile(path);
        const KVCatalogueOutcome outcome = m->finishSessionAndWait();
        EXPECT_TRUE(outcome.ok()) << outcome.error.toStdString();
    };

    CatalogueDrive looked; // the catalogue that looks at each file itself
    {
        auto m = KavrinDBManager::create(looked.folder());
        m->setMainController(&controller);
        backUp(m, false);
        m->shutDown();
        m->setMainController(nullptr);
    }
    std::atomic<int> merged{0};
    KVDatabaseWrapper::setMergeRowObserver([&](int) { ++merged; });
    auto m = manager();
    backUp(m, true);
    EXPECT_EQ(merged.load(), items.size());
    const QStringList rows = masterRows(drive.master(), true);
    EXPECT_EQ(rows, masterRows(looked.master(), true));
    EXPECT_TRUE(rows.join("\n").contains(KVCatalogueSchema::quoted("/Mac1" + empty))) << rows.join("\n").toStdString();

    // The same again is left as it is, the empty folder included.
    merged = 0;
    backUp(m, true);
    EXPECT_EQ(merged.load(), 0);
    EXPECT_EQ(masterRows(drive.master(), true), rows);

    // What was handed over counts, not what the file is now.
    KVBackedUpStat handed;
    handed.size = 4242;
    handed.modifiedSeconds = 1700000000;
    QFile::remove(a);
    m->addBackedUpFile(a, handed);
    m->finishSessionAndWait();
    KVDatabaseWrapper::setMergeRowObserver(nullptr);
    m->shutDown();
    KVSQLiteDatabase db;
    ASSERT_TRUE(db.open(drive.master()));
    KVSQLiteStatement row = db.prepare("SELECT FILE_LMD, FILE_SIZE FROM svfile WHERE NAME = ?");
    ASSERT_TRUE(row.bindText(1, "'a.txt'"));
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.text(0), KVDatabaseWrapper::dateTextForSeconds(1700000000));
    EXPECT_EQ(row.int64(1), 4242);
}

// The master is read folder by folder: a few files of a large folder, or
// every one of them, beside many subfolders, still find exactly the rows
// that would change.
TEST_F(KavrinDBManagerTest, AFolderReadInOneGoFindsEachRowThatWouldChange)
{
    QStringList files;
    for (int i = 0; i < 300; ++i)
        files << file(QString::asprintf("Big/f%04d.txt", i));
    QStringList inSubfolders;
    for (int i = 0; i < 150; ++i)
        inSubfolders << file(QString::asprintf("Big/s%03d/x.txt", i));
    KVTiming::set("CatalogueJournalTick", 3600);
    std::atomic<int> merged{0};
    KVDatabaseWrapper::setMergeRowObserver([&](int) { ++merged; });
    auto m = manager();
    const auto run = [&](const QStringList &paths) {
        merged = 0;
        for (const QString &path : paths)
            m->addBackedUpFile(path);
        EXPECT_TRUE(m->finishSessionAndWait().ok());
    };
    run(files + inSubfolders);
    ASSERT_EQ(merged.load(), 450);

    QStringList everyTwentyFifth;
    for (int i = 0; i < 300; i += 25)
        everyTwentyFifth << files[i];
    struct Case
    {
        const char *what;
        QStringList handed;
        int changed;    // its file gets new content
        int folderNamed; // a live folder takes its name
    };
    const QList<Case> cases = {{"a few files far apart", everyTwentyFifth, 100, 50},
                               {"every file", files, 200, 251}};
    for (const Case &one : cases) {
        SCOPED_TRACE(one.what);
        kwtest::writeFile(files[one.changed], "changed content");
        {
            KVSQLiteDatabase db;
            ASSERT_TRUE(db.open(drive.master()));
            ASSERT_TRUE(db.execute("INSERT INTO svfolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) VALUES (?, ?, 1024, 9)",
                                   {KVCatalogueSchema::quoted("/Mac1" + files[one.folderNamed] + "/"),
                                    KVCatalogueSchema::kLiveFolderDate}));
        }
        run(one.handed);
        EXPECT_EQ(merged.load(), 2);
        run(one.handed);
        EXPECT_EQ(merged.load(), 0);
    }
    KVDatabaseWrapper::setMergeRowObserver(nullptr);
    m->shutDown();
}

// The row check is kept from batch to batch of a tick, with what it learnt of
// the folders: a write to the master by any other connection in between, or
// another file put in the master's place, is seen by the next batch.
TEST_F(KavrinDBManagerTest, TheRowCheckOfTheNextBatchSeesWhatWasWrittenMeanwhile)
{
    const QString a = file("Docs/a.txt");
    KVTiming::set("CatalogueJournalTick", 3600);
    auto m = manager();
    m->beginSession();
    m->addBackedUpFile(a);
    ASSERT_TRUE(m->finishSessionAndWait().ok());
    m->shutDown();

    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(a).constData(), &st), 0);
    const QByteArray path = KavrinDBManager::ldbWindowsPathWithString(a, true, "/Mac1").toUtf8();
    const QByteArray folder = path.left(path.lastIndexOf('\\') + 1);
    KVMasterRowCheck check;
    const auto unchanged = [&] {
        KVMasterRowCheck::File f{"'a.txt'", KVDatabaseWrapper::dateTextForSeconds(st.st_mtim.tv_sec), 5};
        EXPECT_TRUE(check.open(drive.folder(), "jo"));
        check.markUnchanged(folder, {&f});
        check.endRead();
        return f.unchanged;
    };
    ASSERT_TRUE(unchanged());
    const QString live = drive.folder() + "/live-copy";
    ASSERT_TRUE(QFile::copy(drive.master(), live));

    const QString docs = KVCatalogueSchema::quoted("/Mac1" + local.path() + "/Docs/");
    {
        KVSQLiteDatabase other;
        ASSERT_TRUE(other.open(drive.master()));
        ASSERT_TRUE(other.execute("UPDATE svfolder SET FILE_LMD = ? WHERE NAME = ?", {KVCatalogueSchema::kDeletedDate, docs}));
    }
    EXPECT_FALSE(unchanged()) << "a folder retired in between";

    ASSERT_EQ(::rename(QFile::encodeName(live).constData(), QFile::encodeName(drive.master()).constData()), 0);
    EXPECT_TRUE(unchanged()) << "the master in its place is another file";
    check.close();
}

// Names whose byte order as the master stores them ("'name'") is not the
// order of their text: letters of both cases, a quote or a backslash in the
// name, a space or "!" that sorts before the closing quote, a name that begins
// another, a character past U+FFFF beside one just below it. Among all of
// them, exactly the one row of which one column no longer is what the merge
// would write is journalled again, and the merge puts it back.
TEST_F(KavrinDBManagerTest, OneChangedColumnAmongManyNamesOfAFolderIsFound)
{
    const QStringList names = {"a",          "a b",        "a!",         "a.txt",   "ab",        "B.jpg",
                               "b.JPG",      "it's",       "it''s",      "x\\y",    "xy",        "x]y",
                               "Zebra.png",  "zebra",      "\u00e9t\u00e9", "e\u0301", "\uff21wide", "\U0001F600face",
                               "\u00ff",     "~tilde",     "0",          "00",      "0 0",       "photo.jpeg"};
    QStringList paths;
    for (const QString &name : names)
        paths << file("Odd/" + name);
    for (int i = 0; i < 40; ++i)
        paths << file(QString::asprintf("Odd/n%02d", i));
    KVTiming::set("CatalogueJournalTick", 3600);
    auto m = manager();
    ASSERT_EQ(rowsMergedBySession(*m, paths), paths.size());
    const QStringList rows = masterRows(drive.master(), false);
    ASSERT_EQ(rowsMergedBySession(*m, paths), 0) << "an unchanged folder is left as it is";

    struct Case
    {
        const char *column;
        QVariant value;
        QString name;
    };
    const QList<Case> cases = {
        {"FILE_LMD", "2001-01-01 00:00:00 +0000", "a b"},
        {"FILE_LMD", QVariant(), "a!"},
        {"FILE_SIZE", 6, "it's"},
        {"FILE_SIZE", QVariant(), "x\\y"},
        {"FILE_SIZE", "5 bytes", "0 0"},
        {"BKSET_LMD", QVariant(), "\U0001F600face"},
        {"SYNC_DATE", "2001-01-01", "\uff21wide"},
        {"BACKUP_STATUS", 0, "B.jpg"},
        {"BKSET_NAME", "Other set", "e\u0301"},
        {"THUMB", 0, "photo.jpeg"},
        {"THUMB", 1, "zebra"},
        {"THUMB", QVariant(), "Zebra.png"},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(std::string(one.column) + " of " + one.name.toStdString());
        {
            KVSQLiteDatabase db;
            ASSERT_TRUE(db.open(drive.master()));
            ASSERT_TRUE(db.execute(QString("UPDATE svfile SET %1 = ? WHERE NAME = ?").arg(one.column),
                                   {one.value, KVCatalogueSchema::quoted(one.name)}));
            ASSERT_EQ(db.prepare("SELECT changes()").next(), true);
        }
        ASSERT_NE(masterRows(drive.master(), false), rows);
        EXPECT_EQ(rowsMergedBySession(*m, paths), 1);
        EXPECT_EQ(masterRows(drive.master(), false), rows);
    }
    m->shutDown();
}

// A folder of more files than a batch holds is checked in parts: each part
// finds its own rows, and a file changed in either part is journalled.
TEST_F(KavrinDBManagerTest, AFolderWhoseFilesComeInTwoBatchesIsCheckedInBoth)
{
    QStringList paths;
    for (int i = 0; i < KavrinDBManager::kJournalBatch + 500; ++i)
        paths << file(QString::asprintf("Large/f%05d", i));
    paths << file("Small/only");
    KVTiming::set("CatalogueJournalTick", 3600);
    auto m = manager();
    ASSERT_EQ(rowsMergedBySession(*m, paths), paths.size());
    EXPECT_EQ(rowsMergedBySession(*m, paths), 0);
    // Every hundredth file: wherever the batch is cut, both parts hold some.
    int changed = 0;
    for (int i = 0; i < KavrinDBManager::kJournalBatch + 500; i += 100, ++changed)
        kwtest::writeFile(paths.at(i), "changed");
    EXPECT_EQ(rowsMergedBySession(*m, paths), changed);
    EXPECT_EQ(rowsMergedBySession(*m, paths), 0);
    m->shutDown();
}
