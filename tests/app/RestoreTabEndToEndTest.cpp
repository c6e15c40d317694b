// A restore from the main window as a user makes one: log in through the
// login view against the account service, back a folder up through the
// Backup tab, open the Restore tab, open the backed-up folder in the remote
// tree, tick a folder and one file elsewhere, choose an empty folder, press
// Restore, and find the items there as they were, with the session log's
// counts.

#include "KWLoginThroughView.h"

#include "RsyncServerKit.h"
#include "app/views/BackupViewController.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "app/views/FileSystemController.h"
#include "app/views/ImageAndTextAndCheckBox.h"
#include "app/views/ProgressViewController.h"
#include "app/views/RemoteTreeModel.h"
#include "app/views/RemoteViewController.h"
#include "app/views/VersionViewController.h"
#include "catalogue/ODXVersionRestoreController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVAnimatedTextField.h"
#include "platform/KVTiming.h"

#include "KWSessionTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QContextMenuEvent>
#include <QMap>
#include <QMenu>
#include <QTableView>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

struct RecordingOpener : KVOpener
{
    QStringList opened;
    bool openURL(const QUrl &) override { return true; }
    bool openFile(const QString &path) override
    {
        opened << path;
        return true;
    }
    bool launchApplication(const QString &) override { return true; }
};

// A folder as diff -r sees it: every entry by its path below the folder,
// folders as "/", files by their contents.
QMap<QString, QByteArray> treeOf(const QString &folder, bool keepEmptyFolders = true)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(folder.size() + 1);
        const QFileInfo info(path);
        if (info.isDir()) {
            if (keepEmptyFolders
                || QDirIterator(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories).hasNext()) {
                entries.insert(relative, "/");
            }
        } else {
            entries.insert(relative, kwtest::readFile(path));
        }
    }
    return entries;
}

// How many files the account's catalogue on the drive holds.
int cataloguedFileCount(const QString &user)
{
    struct Answer : KVDatabaseWrapperDelegate
    {
        QVariant output;
        void queryFinishedWithOutput(const QVariant &o) override { output = o; }
    } answer;
    const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
    KVDatabaseWrapper wrapper;
    if (!QFileInfo::exists(folder + "/" + user + ".svds") || !wrapper.initializeDatabaseAtPath(folder, user, true))
        return 0;
    wrapper.setDelegate(&answer);
    wrapper.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
    int files = 0;
    for (const QVariant &entry : answer.output.toList())
        files += entry.toMap().value("FileName").toString().endsWith('/') ? 0 : 1;
    return files;
}

class EndToEndRestoreTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "BackupRetryShortPause", "BackupEnumerationRecheck", "RestoreEndPause",
                                 "RsyncRetryPause", "RsyncLastRetryPause", "RsyncEnumerationRecheck"})
            KVTiming::set(name, 0.03);
        for (const char *name : {"BackupFirstBlockPause", "ProgressSyncLinePause", "RsyncDealPause",
                                 "FolderWalkPause", "CatalogueJournalPause"})
            KVTiming::set(name, 0);
        KVTiming::set("CatalogueJournalTick", 0.05);
        KVTiming::set("BackupQuotaRefreshDelay", 0.05);
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alerts << pane.mMessageString->text();
            return std::optional<int>(1);
        });
        KVWorkspaceExtensions::setOpener(opener);
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));

        // The backed-up folder: a folder with a subfolder and an empty
        // folder, files elsewhere, names with blanks.
        for (const char *f : {"Docs/a.txt", "Docs/sub/b b.txt", "Docs/sub/deeper/c.bin", "Other/x.txt",
                              "Other/y y.txt", "top.txt"})
            kwtest::writeFile(set() + "/" + f, QString("contents of %1\n").arg(f).repeated(1 + int(qstrlen(f))).toUtf8());
        QDir().mkpath(set() + "/Docs/empty");
        target = home.path() + "/Restored";
        QDir().mkpath(target);
        RemoteViewController::setFolderChooser([this](QWidget *) { return target; });
    }

    void TearDown() override
    {
        app.reset();
        RemoteViewController::setFolderChooser(nullptr);
        KVWorkspaceExtensions::setOpener(nullptr);
        AlertPaneWindowController::setAnswerHook(nullptr);
        kwtest::detachTestDrive();
        qunsetenv("KW_TIMING");
        qunsetenv("KVODX_FAULTS");
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    QString set() const { return home.path() + "/Fixture"; }

    // Ann's drive account, with this computer backed up into a folder of its
    // own ("annlaptop"), logged in through the window.
    void logInWithTheComputersOwnFolder(kwtest::AccountService &service)
    {
        ASSERT_TRUE(service.start()) << service.error().toStdString();
        ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
        const QString path = SVLocalizedString("MultipleMacStatePath");
        QDir().mkpath(QFileInfo(path).path());
        const QVariantMap own{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "annlaptop"}};
        ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"ann", own}}));
        openAndLogIn("ann", "pw");
    }

    void openAndLogIn(const QString &user, const QString &password)
    {
        kwtest::storeDestinationDrive(user, "Drive");
        app = std::make_unique<kwtest::MainApplication>();
        QString error;
        ASSERT_TRUE(kwtest::loginThroughView(*app, user, password, &error)) << error.toStdString();
        restore = app->controller.remoteViewController();
        ASSERT_TRUE(restore);
        QObject::connect(restore, &RemoteViewController::restoreEnded, [this](const QString &o) { outcomes << o; });
    }

    // The folder backed up through the Backup tab, as a user does it.
    void backUpThroughTheBackupTab()
    {
        FileSystemController *tree = app->controller.fileSystemController();
        tree->addPathForBackup(KVVolumes::maskedPath(set()));
        tree->saveDataToDisk();
        BackupViewController *backup = app->controller.backupViewController();
        QStringList ended;
        QObject listening; // the connection ends with this backup
        QObject::connect(backup, &BackupViewController::backupEnded, &listening, [&](const QString &o) { ended << o; });
        QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
        ASSERT_TRUE(kwtest::waitUntil([&] { return !ended.isEmpty(); }, 120000));
        ASSERT_EQ(ended, QStringList{"success"});
        alerts.clear();
    }

    void showRestoreTab()
    {
        QListWidget *sections = app->tabs()->mTableView;
        QTest::mouseClick(sections->viewport(), Qt::LeftButton, {},
                          sections->visualItemRect(sections->item(1)).center());
        ASSERT_EQ(app->tabs()->currentPage(), int(KVTabViewController::RestorePage));
        ASSERT_TRUE(restore->isVisible());
        // The tree was listed at the login, before the backup: the user
        // asks for the backup as it is now.
        QTest::mouseClick(restore->mRefreshButton, Qt::LeftButton);
    }

    // The row of name below parent, once its folder is listed.
    QModelIndex rowNamed(const QModelIndex &parent, const QString &name)
    {
        QModelIndex found;
        kwtest::waitUntil(
            [&] {
                RemoteTreeModel *model = restore->outlineModel();
                for (int r = 0; r < model->rowCount(parent); ++r) {
                    const QModelIndex row = model->index(r, 0, parent);
                    if (row.data().toString() == name) {
                        found = row;
                        return true;
                    }
                }
                return false;
            },
            30000);
        return found;
    }

    // Opens the rows of a tree path one after the other, as the user does.
    QModelIndex openPath(const QString &path)
    {
        QModelIndex at, above;
        for (const QString &name : path.split('/', Qt::SkipEmptyParts)) {
            above = at;
            at = rowNamed(at, name);
            if (!at.isValid()) {
                at = above;
                ADD_FAILURE() << "no row " << name.toStdString() << " on the way to " << path.toStdString() << ": "
                              << restore->mListingMessage->text().toStdString() << " / "
                              << restore->mOutputLabel->text().toStdString() << " rows "
                              << restore->outlineModel()->rowCount(at) << " first "
                              << restore->outlineModel()->index(0, 0, at).data().toString().toStdString()
                              << " running " << restore->runningListingCount();
                return QModelIndex();
            }
            restore->mOutlineView->scrollTo(at);
            restore->mOutlineView->expand(at);
        }
        return at;
    }

    void tick(const QModelIndex &row)
    {
        restore->mOutlineView->scrollTo(row);
        const QRect frame = restore->mOutlineView->visualRect(row);
        QTest::mouseClick(restore->mOutlineView->viewport(), Qt::LeftButton, {},
                          ImageAndTextAndCheckBox::checkBoxRect(frame).center());
        EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), int(Qt::Checked)) << row.data().toString().toStdString();
    }

    QStringList countLines() const
    {
        QStringList counts;
        for (const QString &line : QString::fromUtf8(kwtest::readFile(restore->restoreSessionFilePath())).split('\n'))
            if (line.contains("Number of files"))
                counts << line.mid(line.indexOf("Number of files")).trimmed();
        return counts;
    }

    // The whole run of the Restore tab: the folder Docs and the file
    // Other/"y y.txt" of the backup at treePath, restored into the empty
    // folder; screenshots when asked.
    void restoreDocsAndOneFile(const QString &treePath, bool screenshots)
    {
        showRestoreTab();
        const QModelIndex fixture = openPath(treePath);
        ASSERT_TRUE(fixture.isValid());
        const QModelIndex docs = rowNamed(fixture, "Docs");
        const QModelIndex other = rowNamed(fixture, "Other");
        ASSERT_TRUE(docs.isValid() && other.isValid());
        // Folders first, then files, each by name.
        EXPECT_EQ(restore->outlineModel()->index(2, 0, fixture).data().toString(), "top.txt");
        EXPECT_EQ(docs.siblingAtColumn(RemoteTreeModel::Size).data().toString(), "-");
        tick(docs);
        restore->mOutlineView->expand(other);
        const QModelIndex y = rowNamed(other, "y y.txt");
        ASSERT_TRUE(y.isValid());
        tick(y);
        EXPECT_EQ(other.data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QTest::mouseClick(restore->mrRestoreDestinationButton, Qt::LeftButton);
        EXPECT_EQ(restore->restoreDestination(), target);
        if (screenshots) {
            EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "RestoreTree").isEmpty());
        }

        // The room the drive's location has while no status stands beside it.
        QApplication::processEvents();
        const int locationRoom = restore->mBackupPathLable->width();
        QTest::mouseClick(restore->mRestoreButton, Qt::LeftButton);
        EXPECT_FALSE(restore->mRestoreButton->isEnabled());
        if (screenshots) {
            ASSERT_TRUE(kwtest::waitUntil(
                [&] { return restore->totalFileCount() > 0 || !outcomes.isEmpty(); }, 30000));
            // The user opens the running restore from the mini progress.
            QPushButton *show = app->tabs()->mRestoreMiniProgressBox->findChild<QPushButton *>();
            ASSERT_TRUE(show);
            if (outcomes.isEmpty()) {
                QTest::mouseClick(show, Qt::LeftButton);
                EXPECT_TRUE(restore->progressViewController()->isVisible());
                EXPECT_FALSE(restore->mRestoreButton->isVisible());
                EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "RestoreRunning").isEmpty());
            } else {
                ADD_FAILURE() << "the restore ended before it could be seen running";
            }
        }
        ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 120000));
        EXPECT_EQ(outcomes, QStringList{"success"}) << alerts.join("\n").toStdString();
        EXPECT_TRUE(restore->mRestoreButton->isEnabled());
        EXPECT_EQ(alerts.value(0), "Restore operation has been completed successfully. Click the 'View' button to "
                                   "view the restored item(s).");
        // "View" opens the folder through the desktop's opener.
        EXPECT_EQ(opener->opened, QStringList{target});
        // The tab's status line reads whole beside the drive's location and
        // the buttons, at the window's own size.
        KVAnimatedTextField *status = restore->mOutputLabel;
        EXPECT_EQ(status->text(), "Restore completed successfully");
        // The text laid out in the label's room, wrapped where it must be.
        const auto statusFits = [&] {
            const QRect room = status->contentsRect();
            const QRect needed = status->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000),
                                                                    int(Qt::TextWordWrap), status->text());
            // ... and no other control of the row drawn over it.
            for (QWidget *other : status->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                if (other != status && other->isVisible() && other->geometry().intersects(status->geometry()))
                    return false;
            return status->isVisible() && needed.width() <= room.width() && needed.height() <= room.height();
        };
        EXPECT_TRUE(kwtest::waitUntil(statusFits, 3000))
            << status->contentsRect().width() << " < " << status->fontMetrics().horizontalAdvance(status->text())
            << " beside " << restore->mBackupPathLable->text().toStdString();
        // Everything restored: the panel's bar stands full.
        const ProgressViewController *panel = restore->progressViewController();
        EXPECT_EQ(panel->mLevelIndicator->value(), panel->mLevelIndicator->maximum());
        EXPECT_EQ(panel->mPercentageText->text(), "100 %");
        // The session log opens with the outcome, its per-file lines below.
        const QString log = QString::fromUtf8(kwtest::readFile(restore->restoreSessionFilePath()));
        EXPECT_TRUE(log.section('\n', 0, 0).endsWith(": Restored successfully ")) << log.toStdString();
        EXPECT_LT(log.indexOf("Number of files restored  now :"), log.indexOf(" File: ")) << log.toStdString();
        if (screenshots) {
            EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "RestoreDone").isEmpty());
        }
        // A long reason is read whole too, without the window growing past
        // its size.
        const QSize windowSize = app->window->size();
        restore->DisplayMessage("Restore failed. " + QString("The folder chosen to restore into cannot be written. ").repeated(4));
        EXPECT_TRUE(kwtest::waitUntil(statusFits, 3000)) << status->contentsRect().width();
        EXPECT_EQ(app->window->size(), windowSize);
        // Once the status has cleared itself the location has its room back.
        status->displayMethod();
        EXPECT_TRUE(kwtest::waitUntil([&] { return restore->mBackupPathLable->width() >= locationRoom; }, 3000))
            << restore->mBackupPathLable->width() << " < " << locationRoom;
    }

    kwtest::TempHome home;
    std::unique_ptr<kwtest::MainApplication> app;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    RemoteViewController *restore = nullptr;
    QString target;
    QStringList outcomes, alerts;
};

} // namespace

TEST_F(EndToEndRestoreTab, DriveAccountRestoresATickedFolderAndAFileIntoAnEmptyFolder)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_NO_FATAL_FAILURE(logInWithTheComputersOwnFolder(service));
    backUpThroughTheBackupTab();
    // The catalogue the tree is listed from takes in the backup.
    ASSERT_TRUE(kwtest::waitUntil([] { return cataloguedFileCount("ann") == 6; }, 30000));
    // The restore goes slowly enough to be watched.
    const QString faults = home.path() + "/faults.txt";
    kwtest::writeFile(faults, "stall 0.3\n");
    qputenv("KVODX_FAULTS", faults.toUtf8());

    restoreDocsAndOneFile("annlaptop" + set(), true);

    // A folder comes with everything in it, its empty folder too (counted
    // as an item restored), a file by itself.
    QMap<QString, QByteArray> expected;
    const QMap<QString, QByteArray> docs = treeOf(set() + "/Docs");
    for (auto it = docs.cbegin(); it != docs.cend(); ++it)
        expected.insert("Docs/" + it.key(), it.value());
    expected.insert("Docs", "/");
    expected.insert("y y.txt", kwtest::readFile(set() + "/Other/y y.txt"));
    EXPECT_EQ(treeOf(target), expected);
    EXPECT_EQ(countLines(), QStringList({"Number of files considered for restore :5",
                                         "Number of files found to be in sync :0",
                                         "Number of files restored  now :5"}));
}

TEST_F(EndToEndRestoreTab, RsyncAccountRestoresATickedFolderAndAFileIntoAnEmptyFolder)
{
    kwtest::RsyncServerKit kit;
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
                                          // The listing script's host: the service.
                                          {"server5", "@HTTPS@"},
                                          {"plan", "Personal 50 GB"},
                                          {"quota", "53687091200"}});
    // The server's listing script lists the account's store.
    const QJsonObject store{{"user", "a"}, {"password", "store-secret"}, {"brand", "kavrin"},
                            {"tree", kit.accountFolder("a")}};
    kwtest::AccountService service(kwtest::loginFixtures({account, store}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path(),
                                        {{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                                         {"STunnelRemotePort", QString::number(kit.tlsPort())},
                                         {"STunnelAuthorityFile", kit.authorityFile()}}));
    openAndLogIn("ann", "pw");
    backUpThroughTheBackupTab();

    restoreDocsAndOneFile("RSYNC_ACC" + set(), false);

    // With a folder chosen, the folder and the file come with their paths
    // in the store; like the drive's, the server's backup holds no empty
    // folders.
    QMap<QString, QByteArray> expected = treeOf(set(), false);
    expected.remove("top.txt");
    expected.remove("Other/x.txt");
    EXPECT_EQ(treeOf(target + "/RSYNC_ACC" + set()), expected);
    EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList({"RSYNC_ACC"}));
    EXPECT_EQ(countLines(), QStringList({"Number of files considered for restore :4",
                                         "Number of files found to be in sync :0",
                                         "Number of files restored  now :4"}));
}

// The drive the backup is on was taken away after the tree was listed: the
// restore says which drive is missing instead of blaming the network, and
// restores nothing.
TEST_F(EndToEndRestoreTab, DriveAccountWhoseDriveIsDetachedIsToldSoAndRestoresNothing)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_NO_FATAL_FAILURE(logInWithTheComputersOwnFolder(service));
    backUpThroughTheBackupTab();
    ASSERT_TRUE(kwtest::waitUntil([] { return cataloguedFileCount("ann") == 6; }, 30000));
    showRestoreTab();
    const QModelIndex fixture = openPath("annlaptop" + set());
    ASSERT_TRUE(fixture.isValid());
    const QModelIndex docs = rowNamed(fixture, "Docs");
    ASSERT_TRUE(docs.isValid());
    tick(docs);
    QTest::mouseClick(restore->mrRestoreDestinationButton, Qt::LeftButton);

    kwtest::detachTestDrive();
    QTest::mouseClick(restore->mRestoreButton, Qt::LeftButton);
    kwtest::waitUntil([&] { return !alerts.isEmpty() || !outcomes.isEmpty(); }, 30000);

    EXPECT_EQ(alerts, QStringList{"'Drive' volume does not exist"}) << restore->mOutputLabel->text().toStdString();
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(restore->mRestoreButton->isEnabled());
    EXPECT_TRUE(treeOf(target).isEmpty());
}

// Disconnect while a restore runs and has shown progress: the restore ends
// once, cancelled, and the tab is ready for the next one.
TEST_F(EndToEndRestoreTab, DisconnectStopsARunningRestoreThatShowedProgress)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_NO_FATAL_FAILURE(logInWithTheComputersOwnFolder(service));
    backUpThroughTheBackupTab();
    ASSERT_TRUE(kwtest::waitUntil([] { return cataloguedFileCount("ann") == 6; }, 30000));
    const QString faults = home.path() + "/faults.txt";
    kwtest::writeFile(faults, "stall 0.5\n");
    qputenv("KVODX_FAULTS", faults.toUtf8());

    showRestoreTab();
    const QModelIndex fixture = openPath("annlaptop" + set());
    ASSERT_TRUE(fixture.isValid());
    const QModelIndex docs = rowNamed(fixture, "Docs");
    ASSERT_TRUE(docs.isValid());
    tick(docs);
    QTest::mouseClick(restore->mrRestoreDestinationButton, Qt::LeftButton);
    QTest::mouseClick(restore->mRestoreButton, Qt::LeftButton);
    ProgressViewController *panel = restore->progressViewController();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return (restore->totalFileCount() > 0 && !panel->mFilePath->text().isEmpty()) || !outcomes.isEmpty();
    }, 30000));
    ASSERT_TRUE(outcomes.isEmpty()) << "the restore ended before it showed progress";
    EXPECT_TRUE(restore->isRestoreRunning());

    app->controller.stopOperationsForDisconnect();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 30000));
    kwtest::waitUntil([] { return false; }, 500); // a second end would show
    qunsetenv("KVODX_FAULTS");
    EXPECT_EQ(outcomes, QStringList({"cancel"}));
    EXPECT_FALSE(restore->isRestoreRunning());
    EXPECT_TRUE(app->tabs()->mRestoreMiniProgressBox->isHidden());
}

// A file backed up twice with a change between: its row in the restore tree
// carries version 2 and offers "Show Versions" in its context menu; the
// version list holds both, and the older one comes back as first backed up.
TEST_F(EndToEndRestoreTab, ShowVersionsFromTheTreeRestoresTheOlderVersion)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_NO_FATAL_FAILURE(logInWithTheComputersOwnFolder(service));
    const QString file = set() + "/Other/x.txt";
    const QByteArray first = kwtest::readFile(file);
    backUpThroughTheBackupTab();
    // The second session gets a log of its own, the file a new time and size.
    const QString before = SVUtility::getLogTime();
    kwtest::waitUntil([&] { return SVUtility::getLogTime() != before; }, 3000);
    ASSERT_TRUE(kwtest::writeFile(file, "the second version, longer than the first one was\n"));
    backUpThroughTheBackupTab();
    const QString inBackup = "/annlaptop" + file;
    ASSERT_TRUE(kwtest::waitUntil(
        [&] {
            // Both versions on the drive and the catalogue up to date.
            return cataloguedFileCount("ann") == 6;
        },
        30000));

    showRestoreTab();
    const QModelIndex other = openPath("annlaptop" + set() + "/Other");
    ASSERT_TRUE(other.isValid());
    const QModelIndex row = rowNamed(other, "x.txt");
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.siblingAtColumn(RemoteTreeModel::Version).data().toString(), "2");

    // The user selects the row and opens its context menu there.
    QTreeView *tree = restore->mOutlineView;
    tree->scrollTo(row);
    const QPoint at = tree->visualRect(row).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree->viewport(), &menuEvent);
    QMenu *menu = restore->mODXMenu;
    ASSERT_TRUE(kwtest::waitUntil([&] { return menu->isVisible(); }, 5000));
    QAction *showVersions = menu->findChild<QAction *>("showVersionHistory");
    ASSERT_TRUE(showVersions);
    EXPECT_EQ(showVersions->text(), "Show Versions");
    EXPECT_TRUE(showVersions->isEnabled());
    // The menu is a popup: a click on the item picks it and closes it.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(showVersions).center());
    ASSERT_TRUE(kwtest::waitUntil([&] { return !menu->isVisible(); }, 5000));

    VersionViewController *list = restore->versionViewController();
    ASSERT_TRUE(list);
    ASSERT_TRUE(kwtest::waitUntil([&] { return list->isVisible() && list->mProgressIndicator->isHidden(); }, 30000));
    ASSERT_EQ(list->versionsArray().size(), 2u) << list->mFileLabel->text().toStdString();
    EXPECT_EQ(list->mFileLabel->text(), inBackup);
    // The tree, shorter now, keeps the row in sight with a row's room
    // above and below it.
    const auto rowHasRoom = [&] {
        const QRect shown = tree->visualRect(tree->currentIndex());
        return tree->currentIndex() == row
            && tree->viewport()->rect().adjusted(0, shown.height(), 0, -shown.height()).contains(shown);
    };
    EXPECT_TRUE(kwtest::waitUntil(rowHasRoom, 3000))
        << "row " << tree->visualRect(tree->currentIndex()).top() << "-" << tree->visualRect(tree->currentIndex()).bottom()
        << " in a view " << tree->viewport()->height() << " high";
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "VersionsFromTree").isEmpty());

    int older = -1;
    for (int i = 0; i < 2; ++i)
        if (list->objectValue("versions", i) == "1")
            older = i;
    ASSERT_GE(older, 0);
    QTest::mouseClick(restore->mrRestoreDestinationButton, Qt::LeftButton);
    list->mVersionTableView->selectRow(older);
    QTest::mouseClick(restore->mRestoreButton, Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    ASSERT_TRUE(kwtest::waitUntil([&] { return kwtest::readFile(target + "/x.txt") == first; }, 60000))
        << kwtest::readFile(target + "/x.txt").toStdString();
    ODXVersionRestoreController *versions = app->controller.VersionRestoreController();
    ASSERT_TRUE(versions);
    EXPECT_TRUE(kwtest::waitUntil([&] { return !versions->isRestoring(); }, 30000));
    EXPECT_EQ(kwtest::readFile(file), "the second version, longer than the first one was\n");
}
