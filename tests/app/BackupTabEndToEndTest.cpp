// A backup from the main window as a user makes one: log in through the login
// view against the account service, tick a folder in the local tree, press
// Backup, and find the files on the drive (or the server), in the session log
// and in the catalogue. Then the same again, everything in sync.

#include "KWListedRoot.h"
#include "KWLoginThroughView.h"

#include "RsyncServerKit.h"
#include "rsync/KVRBackupManager.h"
#include "app/views/BackupViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewController.h"
#include "app/views/TreeViewController.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/SVUtility.h"
#include "platform/KVTiming.h"

#include "KWSessionTestSupport.h"

#include <QDir>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonObject>
#include <QRandomGenerator>
#include "KWTempDir.h"
#include <QTimer>
#include <QFileInfo>
#include <QLabel>
#include <QSet>
#include <QToolButton>
#include <QTreeView>
#include "foundation/views/KVLevelIndicator.h"
#include <gtest/gtest.h>
#include <cstring>

namespace {

// Makes backups through the real main window and checks what arrives at the destination. A test
// starts an account service, and for server accounts an rsync server, points the configuration
// table at it, writes files below Documents, then logs in, ticks the folder and presses Backup.
// The tab's end signal fills outcomes and the alert hook fills alerts, while helpers read the
// session log, the catalogue and the server's store. The table has to be in place before the
// login, and tab is null until openAndLogIn() has run.
class EndToEndBackupTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This pause goes through the environment, which child processes inherit; the ones below
        // are set with KVTiming in this process.
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        // Shortened rather than removed, so that polls and retries still give way to the event
        // loop between two rounds.
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "BackupRetryShortPause", "BackupEnumerationRecheck", "RestoreEndPause",
                                 "RsyncRetryPause", "RsyncLastRetryPause", "RsyncEnumerationRecheck"})
            KVTiming::set(name, 0.03);
        for (const char *name : {"BackupFirstBlockPause", "ProgressSyncLinePause", "RsyncDealPause",
                                 "FolderWalkPause", "CatalogueJournalPause"})
            KVTiming::set(name, 0);
        KVTiming::set("CatalogueJournalTick", 0.05);
        KVTiming::set("BackupQuotaRefreshDelay", 0.05);
        // Answers each alert at once with 1, the accepting button, so no modal window blocks a
        // test. The text is kept for the checks.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alerts << pane.mMessageString->text();
            return std::optional<int>(1);
        });
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        // The slash added to the excluded path keeps a folder that merely begins with the same
        // letters from matching: "/tmp" excludes "/tmp/x" but not "/tmpfiles". A skipped test
        // still goes through TearDown.
        for (const QString &excluded : SVUtility::defaultExclusionPaths())
            if (home.path().startsWith(excluded + '/'))
                GTEST_SKIP() << "the build tree lies in " << excluded.toStdString() << ", which the tree never lists";
        // Together with Documents, which the tests create when they write their files, these make
        // the four standard folders.
        for (const char *name : {"Desktop", "Music", "Pictures"})
            QDir(home.path()).mkpath(name);
    }

    void TearDown() override
    {
        // The window goes before the service and the server it may still be talking to, and before
        // the alert hook is removed, so an alert raised while it closes is still answered.
        app.reset();
        service.reset();
        kit.reset();
        AlertPaneWindowController::setAnswerHook(nullptr);
        kwtest::detachTestDrive();
        qunsetenv("KW_TIMING");
        KVTiming::clear();
        // The table and the timings are global to the process, so they are put back for the next
        // test.
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    // Logs in through the window's login view; the backup page is the tab.
    void openAndLogIn(const QString &user, const QString &password)
    {
        // Stored before the window exists, so the login finds a destination drive already chosen
        // for this user.
        kwtest::storeDestinationDrive(user, "Drive");
        app = std::make_unique<kwtest::MainApplication>();
        QString error;
        ASSERT_TRUE(kwtest::loginThroughView(*app, user, password, &error)) << error.toStdString();
        tab = app->controller.backupViewController();
        ASSERT_TRUE(tab);
        // The lambda holds the fixture without a context object. That works because the tab
        // belongs to app, which TearDown destroys while outcomes still exists.
        QObject::connect(tab, &BackupViewController::backupEnded, [this](const QString &o) { outcomes << o; });
    }

    // The user ticks the folder in the local tree: the home's standard
    // folders are its first rows.
    void tick(const QString &folder)
    {
        FileSystemController *tree = app->controller.fileSystemController();
        ASSERT_TRUE(tree);
        QTreeView *outline = tree->outlineView();
        ASSERT_TRUE(outline);
        const QString path = KVVolumes::fullPath(folder);
        // Looked up anew at each use, because listings that come in can insert rows and leave an
        // older index pointing at the wrong place.
        auto row = [&] { return tree->indexForNode(tree->mController()->nodeForPath(path)); };
        // The row is there and the listings started so far are back.
        ASSERT_TRUE(kwtest::waitUntil([&] {
            // A valid index is not enough to click on: the row needs a height, which it has once
            // the view has laid it out, and a listing still running could move it.
            return row().isValid() && tree->isThreadRunning() == 0 && outline->visualRect(row()).height() > 0;
        })) << "no row for " << path.toStdString();
        // The rectangle is taken after the scrolling, since scrolling changes where the row lies
        // in the viewport.
        outline->scrollTo(row());
        const QRect rect = outline->visualRect(row());
        // The click goes to the viewport, whose coordinates visualRect() uses. The point 13 pixels
        // from the row's left edge must fall on the check box, which the check after it confirms.
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(rect.x() + 13, rect.center().y()));
        ASSERT_EQ(row().data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // The tick has to reach the saved backup set too, and the set must hold this one folder
        // and nothing else.
        ASSERT_EQ(KVPlist::read(tree->backupSetFilePath()).toStringList(), QStringList{folder});
    }

    QStringList makeFiles(int n)
    {
        QStringList made;
        for (int i = 0; i < n; ++i) {
            // Spreads the files over five folders and varies their length. For i = 7 this gives
            // "d2/file 7.txt" with "content 7" four times, as 7 % 5 is 2 and 1 + 7 % 4 is 4. The
            // space in the name goes through the whole transfer.
            const QString path = QString("%1/d%2/file %3.txt").arg(set()).arg(i % 5).arg(i);
            kwtest::writeFile(path, QString("content %1\n").arg(i).repeated(1 + i % 4).toUtf8());
            made << path;
        }
        return made;
    }

    QString set() const { return home.path() + "/Documents"; }

    // Presses Backup and waits for the end.
    bool pressBackup()
    {
        // Emptied first so that the wait below sees the end of this run and not that of an earlier
        // one.
        outcomes.clear();
        const QString before = SVUtility::getLogTime();
        // Waits for the log time to move on, so that two runs close together do not share a
        // session log and countLines() reads the figures of one run. After three seconds it goes
        // on regardless.
        kwtest::waitUntil([&] { return SVUtility::getLogTime() != before; }, 3000); // a log of its own
        QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
        return kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 120000);
    }

    QStringList countLines() const
    {
        QStringList counts;
        // Reads the session file the tab names at this moment, which after a second run is the
        // second log. What stands before the phrase on a line is cut off, so the results compare
        // as plain text.
        for (const QString &line : QString::fromUtf8(kwtest::readFile(tab->backupSessionFilePath())).split('\n'))
            if (line.contains("Number of files"))
                counts << line.mid(line.indexOf("Number of files")).trimmed();
        return counts;
    }

    QSet<QString> catalogued(const QString &user)
    {
        // Collects the answer of the search. It is declared before the wrapper and so outlives it,
        // which matters because the wrapper is handed a pointer to it.
        struct Answer : KVDatabaseWrapperDelegate
        {
            QVariant output;
            void queryFinishedWithOutput(const QVariant &o) override { output = o; }
        } answer;
        // The catalogue is a file named after the user. For a drive account that is the login
        // name, for the server account in these tests the mapped user "a".
        const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
        KVDatabaseWrapper wrapper;
        // A catalogue that is missing or cannot be opened counts as empty, so callers can poll
        // this from before the file exists.
        if (!QFileInfo::exists(folder + "/" + user + ".svds") || !wrapper.initializeDatabaseAtPath(folder, user, true))
            return {};
        wrapper.setDelegate(&answer);
        // The output is read right after this call, which relies on the delegate being called
        // before the search returns.
        wrapper.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
        QSet<QString> out;
        for (const QVariant &entry : answer.output.toList())
            if (!entry.toMap().value("FileName").toString().endsWith('/'))
                out.insert(entry.toMap().value("FileName").toString());
        return out;
    }

    void writeComputerFolder(const QString &user, const QString &name)
    {
        // The path comes from the localized strings, so the tests call this after the service
        // table is in use, and before the login that needs the folder name.
        const QString path = SVLocalizedString("MultipleMacStatePath");
        QDir().mkpath(QFileInfo(path).path());
        // Replaces the whole file with one entry for this user. The name given here is the folder
        // that later stands before the local paths, as in "/annlaptop/home/...".
        ASSERT_TRUE(KVPlist::write(
            path, QVariantMap{{user, QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", name}}}}));
    }

    // A home below the build tree: the local tree never lists /tmp.
    static QString homeTemplate()
    {
        // Static because it is used to initialise the home member, before the rest of the fixture
        // has been constructed.
        return kwtest::listedRoot(QStringLiteral("backup-tab-homes")) + "/home-XXXXXX";
    }

    // A server account "ann" whose store is the kit's account "a" behind the
    // tunnel; the service's size script sizes the same store. quota: the
    // account's quota in bytes as the login hands it out.
    void startServerAccount(const QString &quota = "53687091200")
    {
        // The server is started first, because the table written at the end needs the port and the
        // authority file that it has by then.
        kit = std::make_unique<kwtest::RsyncServerKit>();
        kit->addAccount("a", "store-secret");
        ASSERT_TRUE(kit->start()) << kit->error().toStdString();
        // The backup folder is created in advance, so the byte counts start from an existing,
        // empty folder.
        ASSERT_TRUE(QDir().mkpath(onServer(QString())));
        // The login is "ann", while the details send the transfer to the store of "a". A mapped
        // user of one character is what makes the service hand out an rsync account.
        QJsonObject account = kwtest::odxAccount("ann", "pw");
        account.insert("details", QJsonObject{{"acctype", "KAVRIN"},
                                              {"accstat", "A"},
                                              {"mappeduser", "a"},
                                              {"mappedpassword", "store-secret"},
                                              {"server1", "127.0.0.1"},
                                              {"server2", "127.0.0.1"},
                                              {"server5", "@HTTPS@"},
                                              {"plan", "Personal 50 GB"},
                                              {"quota", quota}});
        // A second entry for the service's size script, with the password of the store and the
        // folder on disk to be counted.
        const QJsonObject store{{"user", "a"}, {"password", "store-secret"}, {"brand", "kavrin"},
                                {"tree", kit->accountFolder("a")}};
        service = std::make_unique<kwtest::AccountService>(kwtest::loginFixtures({account, store}));
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        // The tunnel gets a free local port, so that runs side by side do not collide, and leads
        // to the TLS port of the test server.
        ASSERT_TRUE(kwtest::useServiceTable(*service, home.path(),
                                            {{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                                             {"STunnelRemotePort", QString::number(kit->tlsPort())},
                                             {"STunnelAuthorityFile", kit->authorityFile()}}));
    }

    // The full local path is appended below the backup folder, without a computer folder between
    // them as on the drive. An empty path gives the backup folder itself.
    QString onServer(const QString &path) const { return kit->accountFolder("a") + "/RSYNC_ACC" + path; }

    // Bytes in the server's backup folder, files still being written under
    // their temporary names included; and those temporary files.
    // Waits until what was under way when the transfer was held has landed:
    // the server's bytes stand still for a while.
    bool serverBytesSettle() const
    {
        qint64 last = serverBytes();
        // Each change of the total starts the 400 ms afresh, so true means a quiet stretch of that
        // length. A total that keeps moving gives false after 15 seconds.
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
        // Hidden files are included because rsync writes a file under a name with a leading dot
        // and renames it when it is whole. Without them a large file under way would count as
        // nothing.
        QDirIterator it(onServer(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            total += QFileInfo(it.next()).size();
        return total;
    }
    QStringList serverTemporaries() const
    {
        QStringList out;
        QDirIterator it(onServer(QString()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (QFileInfo(it.next()).fileName().startsWith('.'))
                out << it.filePath();
        return out;
    }

    // The files of a local folder by their path below it, with their bytes.
    static QMap<QString, QByteArray> treeOf(const QString &root)
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The keys keep the path below the root with its leading slash, so the trees of two
            // different roots can be compared directly. Empty folders do not show, and the
            // contents are all held in memory.
            out.insert(path.mid(root.size()), kwtest::readFile(path));
        }
        return out;
    }

    // Random files that take the transfer a while, below the set.
    QStringList bigFiles(int from, int count, int megabytes)
    {
        QStringList out;
        for (int i = from; i < from + count; ++i) {
            // The seed depends on the index alone, so a given part has the same bytes in each run
            // and differs from the other parts. Random bytes also leave compression nothing to
            // shorten the transfer with.
            QRandomGenerator rng(quint32(100 + i));
            QByteArray data(megabytes * 1048576, Qt::Uninitialized);
            // Fills four bytes at a time. A whole number of megabytes divides by four, so no
            // uninitialised byte is left at the end.
            for (qsizetype j = 0; j + 4 <= data.size(); j += 4) {
                const quint32 v = rng.generate();
                std::memcpy(data.data() + j, &v, 4);
            }
            // The index is in the name, so a later call with a higher start adds files: (0, 2)
            // writes part-0 and part-1, (2, 2) writes part-2 and part-3.
            const QString path = QString("%1/Big/part-%2.bin").arg(set()).arg(i);
            kwtest::writeFile(path, data);
            out << path;
        }
        return out;
    }

    // Every rsync of the server backup's runners stands stopped.
    bool transferHeld() const
    {
        KVRBackupManager *engine = tab ? tab->rsyncBackupManager() : nullptr;
        if (!engine)
            return false;
        int held = 0;
        // The engine has two runners and may be using one of them. An idle one is passed over, but
        // a running one must have its children stopped.
        for (KVRProcessLib *runner : {engine->engineOne(), engine->engineTwo()}) {
            if (!runner->isRunning() || runner->processId() <= 0)
                continue;
            // The kernel lists the children of the runner's main thread here, separated by spaces.
            // Trimming removes the last space, which would otherwise yield an empty entry.
            const QList<QByteArray> kids =
                kwtest::readFile(QString("/proc/%1/task/%1/children").arg(runner->processId())).trimmed().split(' ');
            for (const QByteArray &kid : kids) {
                const QByteArray stat = kwtest::readFile(QString("/proc/%1/stat").arg(QString::fromLatin1(kid)));
                // The process name stands in parentheses and may itself contain one, so the last
                // is searched for. In "812 (rsync) T 800" the state is two characters after it,
                // and T means stopped.
                const qsizetype close = stat.lastIndexOf(')');
                // Splitting an empty list gives one empty entry, so a runner without children ends
                // here as not held.
                if (kid.isEmpty() || close < 0 || close + 2 >= stat.size() || stat.at(close + 2) != 'T')
                    return false;
            }
            ++held;
        }
        // With no runner at work nothing is being held, and the answer is false rather than true
        // by default.
        return held > 0;
    }

    // The user opens the running backup from the mini progress.
    void openRunningBackup()
    {
        KVTabViewController *frame = app->tabs();
        // The box appears some time after the backup starts, so a click right after the start
        // could miss it.
        ASSERT_TRUE(kwtest::waitUntil([&] { return frame->mBackupMiniProgressBox->isVisible(); }, 30000));
        QPushButton *show = frame->mBackupMiniProgressBox->findChild<QPushButton *>();
        ASSERT_TRUE(show);
        QTest::mouseClick(show, Qt::LeftButton);
        ASSERT_TRUE(tab->progressViewController()->isVisible());
    }

    // Declared first and therefore destroyed last, after whatever still has files open in it. The
    // pointers below go in the order TearDown uses: app, service, kit.
    kwtest::TempHome home{homeTemplate()};
    std::unique_ptr<kwtest::RsyncServerKit> kit;
    std::unique_ptr<kwtest::AccountService> service;
    std::unique_ptr<kwtest::MainApplication> app;
    // Borrowed from the window's controller and valid as long as app is.
    BackupViewController *tab = nullptr;
    // One entry in outcomes for each end signal, so a backup that ends twice shows up in a
    // comparison. pressBackup() empties outcomes, while alerts grows over the whole test.
    QStringList outcomes, alerts;
};

} // namespace

TEST_F(EndToEndBackupTab, DriveAccountBacksUpATickedFolderThenFindsItInSync)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    const QStringList files = makeFiles(25);
    openAndLogIn("ann", "pw");
    tick(set());

    ASSERT_TRUE(pressBackup());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    // Exactly one alert is expected, the question about the volume, which the hook accepts.
    EXPECT_EQ(alerts, QStringList({"You have selected 'Drive' volume for backup. Would you like to proceed?"}));
    const QString onDrive = kwtest::driveAccountFolder() + "/annlaptop";
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive + f), kwtest::readFile(f)) << f.toStdString();
    EXPECT_EQ(countLines(), QStringList({"Number of files considered for backup :25",
                                         "Number of files found to be in sync :0",
                                         "Number of files backed up now :25"}));
    QSet<QString> expected;
    for (const QString &f : files)
        expected.insert("/annlaptop" + f);
    // The catalogue is filled in after the backup has ended, so it is polled. Equality also rules
    // out entries for files that were not in the set.
    EXPECT_TRUE(kwtest::waitUntil([&] { return catalogued("ann") == expected; }, 30000))
        << catalogued("ann").size() << " of " << expected.size();

    // Nothing has changed since the first run, so the same 25 files must now be counted as in sync
    // and none as sent.
    ASSERT_TRUE(pressBackup());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_EQ(countLines(), QStringList({"Number of files considered for backup :25",
                                         "Number of files found to be in sync :25",
                                         "Number of files backed up now :0"}));
    EXPECT_EQ(tab->mOpLabel->text(), "Backup completed successfully");
}

TEST_F(EndToEndBackupTab, ServerAccountBacksUpATickedFolderThenFindsItInSync)
{
    kwtest::RsyncServerKit kit;
    // The account service hands out an rsync account only with a mapped user of
    // a single character.
    kit.addAccount("a", "store-secret");
    ASSERT_TRUE(kit.start()) << kit.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(kit.accountFolder("a") + "/RSYNC_ACC"));
    QJsonObject account = kwtest::odxAccount("ann", "pw");
    account.insert("details", QJsonObject{{"acctype", "KAVRIN"},
                                          {"accstat", "A"},
                                          {"mappeduser", "a"},
                                          {"mappedpassword", "store-secret"},
                                          {"server1", "127.0.0.1"},
                                          {"server2", "127.0.0.1"},
                                          // The web scripts' host: the service.
                                          {"server5", "@HTTPS@"},
                                          {"plan", "Personal 50 GB"},
                                          {"quota", "53687091200"}});
    // The server's size script counts what the account's store holds.
    const QJsonObject store{{"user", "a"}, {"password", "store-secret"}, {"brand", "kavrin"},
                            {"tree", kit.accountFolder("a")}};
    kwtest::AccountService service(kwtest::loginFixtures({account, store}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path(),
                                        {{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                                         {"STunnelRemotePort", QString::number(kit.tlsPort())},
                                         {"STunnelAuthorityFile", kit.authorityFile()}}));
    const QStringList files = makeFiles(25);
    // One of the 25 files is made 3 MB large, so that the storage shown in megabytes visibly
    // changes with the backup.
    kwtest::writeFile(files[0], QByteArray(3 * 1024 * 1024, 'b'));
    openAndLogIn("ann", "pw");
    ASSERT_FALSE(tab->isODXEngine());
    QLabel *storage = app->tabs()->mQuotaLable;
    // The figure calculated at login has to be final before it is noted down. Otherwise its late
    // arrival would pass for the update after the backup.
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return storage->text().startsWith("Storage space used: ") && !app->tabs()->isStorageCalculationRunning();
    })) << storage->text().toStdString();
    const QString atLogin = storage->text();
    tick(set());

    ASSERT_TRUE(pressBackup());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    // The storage used follows without a click: the server's figure, against
    // the account's quota.
    EXPECT_TRUE(kwtest::waitUntil([&] {
        // Three conditions together: the calculation has ended, the text differs from that at
        // login, and it shows a finished figure in MB.
        return !app->tabs()->isStorageCalculationRunning() && storage->text() != atLogin
            && storage->text().endsWith(" MB");
    }, 30000)) << atLogin.toStdString() << " / " << storage->text().toStdString();
    EXPECT_TRUE(app->tabs()->mQuotaProgressIndicator->percentText().endsWith(" %"));
    // The quota is handed out in bytes and kept in megabytes: 53687091200 / 1048576 = 51200.
    EXPECT_EQ(app->controller.getQuotaDetails().value("TOTALQUOTASIZE").toDouble(), 51200.0);
    const QString onServer = kit.accountFolder("a") + "/RSYNC_ACC";
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onServer + f), kwtest::readFile(f)) << f.toStdString();
    EXPECT_EQ(countLines(), QStringList({"Number of files considered for backup :25",
                                         "Number of files found to be in sync :0",
                                         "Number of files backed up now :25"}));
    // Paths on the server carry no computer folder, so the local paths are expected as they are,
    // in the catalogue of the mapped user "a".
    const QSet<QString> expected(files.cbegin(), files.cend());
    EXPECT_TRUE(kwtest::waitUntil([&] { return catalogued("a") == expected; }, 30000))
        << catalogued("a").size() << " of " << expected.size() << " in "
        << QDir(KVSupportFileManager::kvFileManager()->pathForApplicationFile(44)).entryList().join(" ").toStdString();

    ASSERT_TRUE(pressBackup());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_EQ(countLines(), QStringList({"Number of files considered for backup :25",
                                         "Number of files found to be in sync :25",
                                         "Number of files backed up now :0"}));
}

TEST_F(EndToEndBackupTab, ScreenshotsOfABackupFromTheMainWindow)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    makeFiles(300);
    const QString faults = home.path() + "/faults.txt";
    // Slows the storage utility down, so that the backup of 300 files lasts long enough to be
    // caught while running.
    kwtest::writeFile(faults, "stall 0.01\n");
    qputenv("KVODX_FAULTS", faults.toUtf8());
    openAndLogIn("ann", "pw");
    tick(set());
    ProgressViewController *panel = tab->progressViewController();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "BackupTab").isEmpty());

    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
    // Both the total and a current file must be there, so that the picture shows a backup in
    // progress and not an empty panel.
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab->totalFileCount() > 0 && !panel->mFilePath->text().isEmpty(); },
                                  30000));
    // The user opens the running backup from the mini progress.
    KVTabViewController *frame = app->tabs();
    ASSERT_TRUE(frame->mBackupMiniProgressBox->isVisible());
    QPushButton *show = frame->mBackupMiniProgressBox->findChild<QPushButton *>();
    ASSERT_TRUE(show);
    QTest::mouseClick(show, Qt::LeftButton);
    ASSERT_TRUE(panel->isVisible());
    // While the panel is open the Backup button is out of sight and the volume cannot be changed
    // under the running backup.
    EXPECT_FALSE(tab->mBackupButton->isVisible());
    EXPECT_FALSE(app->controller.fileSystemController()->volumesPopUpButton()->isEnabled());
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "BackupRunning").isEmpty());

    ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 60000));
    // The environment belongs to the process and would slow the tests that follow.
    qunsetenv("KVODX_FAULTS");
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(tab->mBackupButton->isVisible());
    EXPECT_EQ(tab->mOpLabel->text(), "Backup completed successfully");
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "BackupDone").isEmpty());
}

TEST_F(EndToEndBackupTab, DisconnectStopsARunningBackupWithOneCancel)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    makeFiles(300);
    const QString faults = home.path() + "/faults.txt";
    kwtest::writeFile(faults, "runs 100\nstall 0.02\n");
    openAndLogIn("ann", "pw");
    tick(set());
    // Only the backup's runs read the faults (and count themselves).
    qputenv("KVODX_FAULTS", faults.toUtf8());
    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
    // A known total shows that the backup is well under way, so the disconnect meets a running
    // transfer and not one still starting.
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab->totalFileCount() > 0; }, 30000));
    EXPECT_TRUE(app->controller.isBackupRunning());

    app->controller.stopOperationsForDisconnect();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 30000));
    // The condition is never met, so this is a plain delay of half a second during which events
    // are still handled.
    kwtest::waitUntil([] { return false; }, 500); // a second end or run would show
    qunsetenv("KVODX_FAULTS");
    EXPECT_EQ(outcomes, QStringList({"cancel"}));
    // The storage utility counts its runs in this file. One run means that the cancelled transfer
    // was not taken for a failure and tried again.
    EXPECT_EQ(kwtest::readFile(faults + ".runs").trimmed(), "1");
    EXPECT_FALSE(app->controller.isBackupRunning());
    EXPECT_TRUE(tab->mBackupButton->isEnabled());
}

// A drive unplugged between two blocks of a backup (its folder moved away):
// the backup ends at once, without a retry, and the tab and the session log
// say that the destination drive is not attached, how many files were not
// backed up, and that a backup with the drive back goes on from there.
TEST_F(EndToEndBackupTab, ADriveUnpluggedMidBackupIsNamedWithTheFilesNotBackedUp)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    makeFiles(4); // two blocks of two
    const QString faults = home.path() + "/faults.txt";
    kwtest::writeFile(faults, "runs 100\nstall 0.3\n");
    openAndLogIn("ann", "pw");
    tick(set());
    ProgressViewController *panel = tab->progressViewController();
    ASSERT_TRUE(panel);
    // Set after the login, so the counter starts with the backup's first block and reaches 2 with
    // the second.
    qputenv("KVODX_FAULTS", faults.toUtf8());
    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);

    // The second block's run has begun and waits before its first file.
    ASSERT_TRUE(kwtest::waitUntil([&] { return kwtest::readFile(faults + ".runs").trimmed() == "2"; }, 60000));
    const QString backing = home.path() + "/backing", unplugged = home.path() + "/unplugged";
    // Renaming takes the folder away in one step, as an unplugged drive would go, with the first
    // block's files already in it.
    ASSERT_TRUE(QDir().rename(backing, unplugged));
    bool retrying = false;
    ASSERT_TRUE(kwtest::waitUntil([&] {
        // The text may show for a moment, so having seen it once is remembered over all polls.
        retrying = retrying || panel->mFilePath->text() == "Retrying...";
        return !outcomes.isEmpty();
    }, 60000));
    qunsetenv("KVODX_FAULTS");
    EXPECT_EQ(outcomes, QStringList({"failure"}));
    EXPECT_FALSE(retrying);
    const QString shown = tab->mOpLabel->text();
    EXPECT_TRUE(shown.contains("The destination drive \"Drive\" is not attached.")) << shown.toStdString();
    // Four files in blocks of two: the first block arrived, the second did not, which leaves two.
    // The log's counts below must agree with that.
    EXPECT_TRUE(shown.contains("2 files were not backed up")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("attach the drive and back up again")) << shown.toStdString();
    const QString log = QString::fromUtf8(kwtest::readFile(tab->backupSessionFilePath()));
    EXPECT_TRUE(log.contains("Backup failed. Reason : The destination drive \"Drive\" is not attached. 2 files were "
                             "not backed up"))
        << log.toStdString();
    EXPECT_EQ(countLines(), QStringList({"Number of files considered for backup :4",
                                         "Number of files found to be in sync :0",
                                         "Number of files backed up now :2"}));
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "DriveUnplugged").isEmpty());
    // Puts the folder back where the test drive was attached, before TearDown detaches it.
    QDir().rename(unplugged, backing);
}

namespace {

// The same user with the four XDG base folders set to folders outside the
// home folder.
class EndToEndBackupTabXdgFolders : public EndToEndBackupTab
{
protected:
    void SetUp() override
    {
        // The variables are set before the base class prepares anything, so that what it and the
        // application look up already leads to the folders outside the home.
        ASSERT_TRUE(xdg.isValid());
        for (const char *name : kVariables)
            qputenv(name, (xdg.path() + "/" + name).toUtf8());
        EndToEndBackupTab::SetUp();
    }
    void TearDown() override
    {
        // The base class closes the application first, which thus still finds its folders where it
        // started with them.
        EndToEndBackupTab::TearDown();
        for (const char *name : kVariables)
            qunsetenv(name);
    }

    // Every file and folder below the home folder but the drive's backing
    // folder and the restore tab's downloads folder.
    QStringList homeEntries() const
    {
        QStringList entries;
        // Hidden entries are included, because a stray settings file or folder in a home usually
        // begins with a dot.
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString relative = it.next().mid(home.path().size() + 1);
            if (!relative.startsWith("backing") && !relative.startsWith("Kavrin Wanderly Downloads"))
                entries << relative;
        }
        // The iterator promises no order, so the lists are sorted before two of them are compared.
        entries.sort();
        return entries;
    }

    static constexpr const char *kVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                                 "XDG_CACHE_HOME"};
    kwtest::TempDir xdg{kwtest::listedRoot(QStringLiteral("backup-tab-xdg")) + "/xdg-XXXXXX"};
};

} // namespace

TEST_F(EndToEndBackupTabXdgFolders, ALoginAndABackupWriteNothingDirectlyUnderTheHomeFolder)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    const QStringList files = makeFiles(5);
    // What the test itself put there: the table, the set, the standard folders.
    const QStringList before = homeEntries();

    openAndLogIn("ann", "pw");
    tick(set());
    ASSERT_TRUE(pressBackup());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(kwtest::driveAccountFolder() + "/annlaptop" + f), kwtest::readFile(f)) << f.toStdString();
    EXPECT_EQ(homeEntries(), before);
    // The product's files are in the XDG folders instead.
    EXPECT_TRUE(QFileInfo(xdg.path() + "/XDG_DATA_HOME/kavrin-wanderly/Users/ann").isDir());
    EXPECT_TRUE(QFileInfo(xdg.path() + "/XDG_CONFIG_HOME/kavrin-wanderly").isDir());
}

TEST_F(EndToEndBackupTab, ServerAccountBackupPausedFromThePanelResumesWholeAndAPausedStopCancels)
{
    startServerAccount();
    makeFiles(25);
    // Two files of 48 MB keep the transfer going long enough to be paused in the middle.
    bigFiles(0, 2, 48);
    openAndLogIn("ann", "pw");
    ASSERT_FALSE(tab->isODXEngine());
    tick(set());
    ProgressViewController *panel = tab->progressViewController();
    ASSERT_TRUE(panel);

    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return serverBytes() > 0; }, 60000));
    openRunningBackup();
    // The controls come with the first progress of the transfer.
    ASSERT_TRUE(kwtest::waitUntil([&] { return panel->mPauseButton->isVisible(); }, 30000))
        << "no pause for the server backup";
    QTest::mouseClick(panel->mPauseButton, Qt::LeftButton);
    EXPECT_TRUE(panel->isPaused());
    EXPECT_EQ(panel->mPauseButton->text(), "Resume");
    // The button's text changes at once, but what counts is that the rsync processes are really
    // stopped.
    ASSERT_TRUE(kwtest::waitUntil([&] { return transferHeld(); }, 10000)) << "the transfer goes on";

    // Paused: once what was under way has landed, not a byte more reaches
    // the server, and the window stays live.
    ASSERT_TRUE(serverBytesSettle());
    // Taken after the store has settled, since data already sent when the pause began may still be
    // written.
    const qint64 held = serverBytes();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    kwtest::waitUntil([] { return false; }, 1500);
    EXPECT_EQ(serverBytes(), held);
    // A 20 ms timer could fire about 75 times in 1.5 seconds. More than ten is enough to show that
    // the event loop is not blocked, even on a slow machine.
    EXPECT_GT(ticks, 10);
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "BackupServerPaused").isEmpty());

    QTest::mouseClick(panel->mPauseButton, Qt::LeftButton);
    EXPECT_FALSE(panel->isPaused());
    ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 180000));
    EXPECT_EQ(outcomes, QStringList({"success"}));
    // Names and contents of the whole set are compared, so a file damaged or left out by the pause
    // would show.
    EXPECT_EQ(treeOf(onServer(set())), treeOf(set()));
    EXPECT_TRUE(serverTemporaries().isEmpty());

    // A second run, with more to send, paused and then stopped.
    const QStringList added = bigFiles(2, 2, 48);
    // The store already holds the first backup, so growth beyond this figure is what shows that
    // the second transfer has begun.
    const qint64 before = serverBytes();
    outcomes.clear();
    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return serverBytes() > before; }, 60000));
    openRunningBackup();
    ASSERT_TRUE(kwtest::waitUntil([&] { return panel->mPauseButton->isVisible(); }, 30000));
    QTest::mouseClick(panel->mPauseButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return transferHeld(); }, 10000));
    // Stopping has to work on processes that are themselves held, and end the backup as cancelled
    // without a Resume first.
    QTest::mouseClick(panel->mStopButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 60000));
    kwtest::waitUntil([] { return false; }, 300); // a second end would show
    EXPECT_EQ(outcomes, QStringList({"cancel"}));
    EXPECT_TRUE(tab->mBackupButton->isEnabled());
    EXPECT_TRUE(kwtest::waitUntil([&] { return serverTemporaries().isEmpty(); }, 30000))
        << serverTemporaries().join(" ").toStdString();
    for (const QString &f : added) {
        const QString there = onServer(f);
        // Depending on how far the transfer came, a file may be absent or complete. A partial file
        // under its final name is what must not be found.
        EXPECT_TRUE(!QFileInfo::exists(there) || kwtest::readFile(there) == kwtest::readFile(f)) << f.toStdString();
    }
}

TEST_F(EndToEndBackupTab, ServerAccountOverItsFreeQuotaIsTrimmedAndTold)
{
    // 6 MB of quota, 3 MB of it used on the server already.
    startServerAccount(QString::number(6 * 1048576));
    ASSERT_TRUE(kwtest::writeFile(onServer("/earlier.bin"), QByteArray(3 * 1048576, 'e')));
    // With 3 MB free, one file of 2 MB fits and two would need 4 MB. The small file of 1000 bytes
    // still fits beside the one sent.
    const QStringList large = {set() + "/a.bin", set() + "/b.bin"};
    for (const QString &f : large)
        ASSERT_TRUE(kwtest::writeFile(f, QByteArray(2 * 1048576, 'x')));
    const QString small = set() + "/c.txt";
    ASSERT_TRUE(kwtest::writeFile(small, QByteArray(1000, 'y')));
    openAndLogIn("ann", "pw");
    tick(set());

    ASSERT_TRUE(pressBackup());
    EXPECT_EQ(outcomes, QStringList({"quota"}));
    int sent = 0;
    for (const QString &f : large)
        sent += QFileInfo::exists(onServer(f)) ? 1 : 0;
    // Which of the two is sent is left open; the count has to be one.
    EXPECT_EQ(sent, 1) << "one large file fits in the 3 MB free, the other does not";
    EXPECT_EQ(kwtest::readFile(onServer(small)), kwtest::readFile(small));
    // The alert may come after the end signal, so it is waited for separately.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !alerts.isEmpty(); }, 10000));
    EXPECT_EQ(alerts.last(), "You have utilized the allocated storage space. For further backups, upgrade your account.");
    const QString log = QString::fromUtf8(kwtest::readFile(tab->backupSessionFilePath()));
    EXPECT_TRUE(log.contains("was not backed up: not enough free quota")) << log.toStdString();
}

TEST_F(EndToEndBackupTab, NothingTickedAndYesTicksTheStandardFoldersAndStartsNoBackup)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    makeFiles(3); // Documents holds files
    openAndLogIn("ann", "pw");
    FileSystemController *tree = app->controller.fileSystemController();
    ASSERT_TRUE(tree);
    const QStringList standard = TreeViewController::standardFolderPaths();
    ASSERT_EQ(standard.size(), 4) << standard.join(" ").toStdString();
    // The home's rows are listed, nothing is ticked.
    ASSERT_TRUE(kwtest::waitUntil([&] {
        // The tree fills in the background. A standard folder without a row could not be ticked,
        // so all four have to be listed first.
        for (const QString &path : standard)
            if (!tree->indexForNode(tree->mController()->nodeForPath(path)).isValid())
                return false;
        return tree->isThreadRunning() == 0;
    }));
    EXPECT_TRUE(KVPlist::read(tree->backupSetFilePath()).toStringList().isEmpty());

    // Kept for the comparison below: a backup that started would have opened a session log of its
    // own.
    const QString sessionsBefore = tab->backupSessionFilePath();
    QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
    ASSERT_FALSE(alerts.isEmpty());
    EXPECT_EQ(alerts.last(), "There are no files / folders selected for backup. Would you like Kavrin Wanderly to "
                             "automatically select the files / folders for backup?");
    // Ticked in the tree as the user sees it, and saved in the backup set.
    for (const QString &path : standard)
        EXPECT_EQ(tree->indexForNode(tree->mController()->nodeForPath(path)).data(Qt::CheckStateRole).toInt(),
                  int(Qt::Checked))
            << path.toStdString();
    QStringList saved = KVPlist::read(tree->backupSetFilePath()).toStringList();
    QStringList expected;
    for (const QString &path : standard)
        expected << KVVolumes::maskedPath(path);
    saved.sort();
    expected.sort();
    EXPECT_EQ(saved, expected);
    // And no backup started.
    EXPECT_FALSE(tab->isBackupRunning());
    EXPECT_TRUE(tab->mBackupButton->isEnabled());
    EXPECT_EQ(tab->backupSessionFilePath(), sessionsBefore);
    // Lets signals still in the queue arrive, so that the empty list after it really means that no
    // backup ended.
    QCoreApplication::processEvents();
    EXPECT_TRUE(outcomes.isEmpty());
}
