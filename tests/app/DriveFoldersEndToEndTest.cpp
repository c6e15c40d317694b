// A new user's runs from the product's own defaults: no preference written
// here, the home outside the folders the defaults leave out, the drives
// attached as the product sees drives. A folder on a second drive is backed
// up, found in the restore tree under the drive's name and real path, and
// restored equal; a Backup now from the monitor's menu runs in the real
// scheduling daemon, started as the monitor starts it, onto the drive the
// main application chose.

#include "KWListedRoot.h"
#include "KWLoginThroughView.h"

#include "app/views/BackupViewController.h"
#include "app/views/BackupsetViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ImageAndTextAndCheckBox.h"
#include "app/views/RemoteTreeModel.h"
#include "app/views/RemoteViewController.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVDriveNames.h"
#include "foundation/views/DraggableTableView.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "monitor/monitor/DisplayController.h"
#include "monitor/monitor/GeneralViewController.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonLauncher.h"
#include "platform/KVTiming.h"

#include "KWSessionTestSupport.h"

#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QListWidget>
#include <QMainWindow>
#include <QMap>
#include <QTableView>
#include "KWTempDir.h"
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

// The desktop's notification service, as a desktop session offers it.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList notices; // "summary: body"

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        notices << summary + ": " + body;
        return uint(notices.size());
    }
};

// Every file below a folder by its path below it, with its contents.
QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(folder.size() + 1), kwtest::readFile(path));
    }
    return out;
}

// The paths of the files the account's catalogue holds.
QStringList cataloguedFiles(const QString &user)
{
    struct Answer : KVDatabaseWrapperDelegate
    {
        QVariant output;
        void queryFinishedWithOutput(const QVariant &o) override { output = o; }
    } answer;
    const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
    KVDatabaseWrapper wrapper;
    if (!QFileInfo::exists(folder + "/" + user + ".svds") || !wrapper.initializeDatabaseAtPath(folder, user, true))
        return {};
    wrapper.setDelegate(&answer);
    wrapper.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
    QStringList files;
    for (const QVariant &entry : answer.output.toList())
        if (!entry.toMap().value("FileName").toString().endsWith('/'))
            files << entry.toMap().value("FileName").toString();
    return files;
}

// The user's files of a backup on the drive, without the drive's own files
// (check files, kept versions).
QMap<QString, QByteArray> backedUpBelow(const QString &folder)
{
    QMap<QString, QByteArray> out;
    const QMap<QString, QByteArray> all = filesBelow(folder);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const QByteArray name = QFile::encodeName(it.key().section('/', -1));
        if (!KVDriveNames::isOwnFile(name) && !it.key().contains("/.kvodx-"))
            out.insert(it.key(), it.value());
    }
    return out;
}

class EndToEndDriveFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Timings only, so that the runs go quickly; no preference.
        const QString timings = "StorageUtilityPoll=0.02,RunnerPoll=0.03,RunnerExitPause=0.03,RunnerFinishDelay=0.03,"
                                "BackupRetryPause=0.03,BackupRetryShortPause=0.03,BackupEnumerationRecheck=0.03,"
                                "RestoreEndPause=0.03,BackupFirstBlockPause=0,FolderWalkPause=0,"
                                "CatalogueJournalPause=0,CatalogueJournalTick=0.05,SchedulingDaemonPoll=0.2";
        qputenv("KW_TIMING", timings.toUtf8());
        for (const QString &t : timings.split(','))
            KVTiming::set(t.section('=', 0, 0), t.section('=', 1).toDouble());
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alerts << pane.mMessageString->text();
            return std::optional<int>(1);
        });
        KVWorkspaceExtensions::setOpener(opener);
        for (const QString &excluded : SVUtility::defaultExclusionPaths())
            ASSERT_FALSE(home.path().startsWith(excluded + '/')) << home.path().toStdString();

        // The destination drive, and a second drive in its usual form
        // (mounted at <somewhere>/media/<user>/<label>), from a folder the
        // defaults would leave out on the computer.
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        stick = stickRoot.path() + "/media/ann/USB Stick";
        ASSERT_TRUE(QDir().mkpath(stick));
        ASSERT_TRUE(KVVolumes::attachFolder("USB Stick", stick));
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
        KVVolumes::detachDrive("USB Stick");
        kwtest::detachTestDrive();
        qunsetenv("KW_TIMING");
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    void openAndLogIn(const QString &user)
    {
        app = std::make_unique<kwtest::MainApplication>();
        QString error;
        ASSERT_TRUE(kwtest::loginThroughView(*app, user, "pw", &error)) << error.toStdString();
        tree = app->controller.fileSystemController();
        ASSERT_TRUE(tree && tree->outlineView() && tree->volumesPopUpButton());
    }

    // The user picks the destination drive in the backup tab's pop-up.
    void chooseDestination(const QString &drive)
    {
        QComboBox *popUp = tree->volumesPopUpButton();
        const int index = popUp->findText(drive);
        ASSERT_GE(index, 0) << "no " << drive.toStdString() << " in the pop-up";
        popUp->showPopup();
        QAbstractItemView *list = popUp->view();
        ASSERT_TRUE(kwtest::waitUntil([&] { return list->isVisible(); }));
        const QModelIndex row = list->model()->index(index, popUp->modelColumn(), popUp->rootModelIndex());
        list->scrollTo(row);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(row).center());
        ASSERT_TRUE(kwtest::waitUntil([&] { return app->controller.currentDestinationDrive() == drive; }))
            << app->controller.currentDestinationDrive().toStdString();
    }

    // The row of the local tree for a path in the tree's form, once listed.
    QModelIndex localRow(const QString &full)
    {
        QTreeView *outline = tree->outlineView();
        QModelIndex row;
        kwtest::waitUntil([&] {
            row = tree->indexForNode(tree->mController()->nodeForPath(full));
            return row.isValid() && tree->isThreadRunning() == 0;
        });
        if (row.isValid())
            outline->scrollTo(row);
        return row;
    }

    void tickLocal(const QString &full)
    {
        const QModelIndex row = localRow(full);
        ASSERT_TRUE(row.isValid()) << "no row for " << full.toStdString();
        QTreeView *outline = tree->outlineView();
        const QRect rect = outline->visualRect(row);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, QPoint(rect.x() + 13, rect.center().y()));
        ASSERT_EQ(localRow(full).data(Qt::CheckStateRole).toInt(), int(Qt::Checked)) << full.toStdString();
    }

    QStringList savedSet() const { return KVPlist::read(tree->backupSetFilePath()).toStringList(); }

    // The monitor's General pane, as it loads for the logged-in drive
    // account, names this computer's folder in the account.
    QString monitorNamesThisComputer(const QString &user)
    {
        GeneralViewController pane;
        pane.userInfo().setUserName(user);
        pane.userInfo().setODXUser(true);
        pane.loadPrefrences();
        return pane.multipleMacFolderNameFromFile();
    }

    // A drive account logs in through the window, with its account service
    // running for the rest of the test, and picks the drive "Drive"; COMPUTER
    // gets the name of this computer's folder in the account.
    void logInDriveAccount(const QString &user, QString *computer = nullptr)
    {
        service = std::make_unique<kwtest::AccountService>(kwtest::loginFixtures({kwtest::odxAccount(user, "pw")}));
        ASSERT_TRUE(service->start()) << service->error().toStdString();
        ASSERT_TRUE(kwtest::useServiceTable(*service, home.path()));
        ASSERT_NO_FATAL_FAILURE(openAndLogIn(user));
        if (computer) {
            *computer = monitorNamesThisComputer(user);
            ASSERT_FALSE(computer->isEmpty());
        }
        ASSERT_NO_FATAL_FAILURE(chooseDestination("Drive"));
    }

    // The scheduling daemon, started as the monitor starts it at its start;
    // one of another test's home may hold the way for a while.
    void startDaemon(KavrinMonitorController &monitor)
    {
        KavrinSchedulerDaemonLauncher::Outcome outcome = KavrinSchedulerDaemonLauncher::Outcome::AlreadyRunning;
        QString detail;
        for (int attempt = 0; attempt < 60 && outcome == KavrinSchedulerDaemonLauncher::Outcome::AlreadyRunning; ++attempt) {
            bool done = false;
            auto *launcher = KavrinSchedulerDaemonLauncher::startIfNotRunning(&monitor);
            QObject::connect(launcher, &KavrinSchedulerDaemonLauncher::done,
                             [&](KavrinSchedulerDaemonLauncher::Outcome o, const QString &d) {
                                 outcome = o;
                                 detail = d;
                                 done = true;
                             });
            ASSERT_TRUE(kwtest::waitUntil([&] { return done; }, 60000));
            if (outcome == KavrinSchedulerDaemonLauncher::Outcome::AlreadyRunning)
                kwtest::waitUntil([] { return false; }, 1000);
        }
        ASSERT_TRUE(outcome == KavrinSchedulerDaemonLauncher::Outcome::StartedDirectly
                    || outcome == KavrinSchedulerDaemonLauncher::Outcome::StartedByUserManager)
            << detail.toStdString();
    }

    // The status of the last job the scheduler keeps, -1 without one.
    static int jobStatus()
    {
        QList<KavrinScheduleItem> items;
        KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items);
        return items.isEmpty() ? -1 : items.last().status;
    }

    kwtest::TempHome home{kwtest::listedRoot(QStringLiteral("drive-folder-homes")) + "/home-XXXXXX"};
    kwtest::TempDir stickRoot; // below /tmp, which the defaults leave out on the computer
    QString stick, target;
    std::unique_ptr<kwtest::AccountService> service;
    std::unique_ptr<kwtest::MainApplication> app;
    FileSystemController *tree = nullptr;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    QStringList alerts;
};

} // namespace

TEST_F(EndToEndDriveFolders, AFolderOnASecondDriveIsBackedUpListedUnderTheDriveAndRestoredEqual)
{
    for (const char *f : {"Documents/report.txt", "Documents/sub/notes b.txt", "Pictures/p.jpg.txt", "Other/left.txt"})
        ASSERT_TRUE(kwtest::writeFile(stick + "/" + f, QString("contents of %1\n").arg(f).repeated(3).toUtf8()));
    QString computer;
    ASSERT_NO_FATAL_FAILURE(logInDriveAccount("ann", &computer));

    // The drive's folders in the tree, below the drive's name.
    const QString volumes = KVVolumes::volumesFolder();
    const QModelIndex drive = localRow(volumes + "/USB Stick");
    ASSERT_TRUE(drive.isValid());
    EXPECT_EQ(drive.data().toString(), "USB Stick");
    tree->outlineView()->expand(drive);
    tickLocal(volumes + "/USB Stick/Documents");
    tickLocal(volumes + "/USB Stick/Pictures");
    // The set holds where the files are.
    ASSERT_TRUE(kwtest::waitUntil([&] { return savedSet().contains(stick + "/Pictures"); })) << savedSet().join(", ").toStdString();
    EXPECT_TRUE(savedSet().contains(stick + "/Documents"));
    for (const QString &item : savedSet())
        EXPECT_FALSE(item.startsWith(volumes)) << item.toStdString();

    BackupViewController *backup = app->controller.backupViewController();
    BackupsetViewController *set = app->controller.backupsetViewController();
    ASSERT_TRUE(backup && set);
    set->readBackupSetFromFile();
    const auto rows = [&] {
        QStringList shown;
        for (int r = 0; r < int(set->backupSet().size()); ++r)
            shown << set->objectValue("Filename", r);
        return shown;
    };
    ASSERT_TRUE(kwtest::waitUntil([&] { return rows().contains(stick + "/Documents") && rows().contains(stick + "/Pictures"); }))
        << rows().join(", ").toStdString();
    // The header shows where the destination drive's files are.
    auto *header = backup->findChild<QLabel *>("mBackupPathLable");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text(), "Backup Path: " + KVVolumes::mountPointOfDrive("Drive"));
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "BackupDriveFolder").isEmpty());
    EXPECT_FALSE(kwtest::saveScreenshot(set, "BackupSetRows").isEmpty());
    // Each row reads differently as the list draws it (two folders of one
    // drive differ only at their ends).
    const QImage list = set->mBackupsetTableView->viewport()->grab().toImage();
    QList<QImage> drawn;
    for (int r = 0; r < int(set->backupSet().size()); ++r) {
        const QRect cell = set->mBackupsetTableView->visualRect(set->mBackupsetTableView->model()->index(r, 0));
        ASSERT_GT(cell.height(), 0);
        const QImage name = list.copy(QRect(cell.topLeft() * list.devicePixelRatio(), cell.size() * list.devicePixelRatio()));
        EXPECT_FALSE(drawn.contains(name)) << "row " << r << " is drawn like an earlier one: " << rows().join(", ").toStdString();
        drawn << name;
    }

    QStringList ended;
    QObject::connect(backup, &BackupViewController::backupEnded, [&](const QString &o) { ended << o; });
    QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !ended.isEmpty(); }, 120000));
    ASSERT_EQ(ended, QStringList{"success"}) << alerts.join("\n").toStdString();
    // On the drive under the folder's real path.
    const QString account = KVVolumes::pathForDrive("Drive") + "/KavrinWanderly/ann/" + computer;
    EXPECT_EQ(backedUpBelow(account + stick + "/Documents"), filesBelow(stick + "/Documents"));
    const QString log = QString::fromUtf8(kwtest::readFile(backup->backupSessionFilePath()));
    EXPECT_TRUE(log.contains("Number of files backed up now :3")) << log.toStdString();

    // The catalogue keeps the real paths.
    ASSERT_TRUE(kwtest::waitUntil([&] { return cataloguedFiles("ann").size() == 3; }, 30000))
        << cataloguedFiles("ann").join(", ").toStdString();
    for (const QString &file : cataloguedFiles("ann"))
        EXPECT_TRUE(file.contains(stick + "/")) << file.toStdString();

    // The restore tab lists it under the computer's folder, the real path and
    // the drive's name.
    RemoteViewController *restore = app->controller.remoteViewController();
    ASSERT_TRUE(restore);
    QStringList restored;
    QObject::connect(restore, &RemoteViewController::restoreEnded, [&](const QString &o) { restored << o; });
    QListWidget *sections = app->tabs()->mTableView;
    QTest::mouseClick(sections->viewport(), Qt::LeftButton, {}, sections->visualItemRect(sections->item(1)).center());
    ASSERT_EQ(app->tabs()->currentPage(), int(KVTabViewController::RestorePage));
    QTest::mouseClick(restore->mRefreshButton, Qt::LeftButton);
    const auto rowNamed = [&](const QModelIndex &parent, const QString &name) {
        QModelIndex found;
        kwtest::waitUntil(
            [&] {
                RemoteTreeModel *model = restore->outlineModel();
                for (int r = 0; r < model->rowCount(parent); ++r)
                    if (model->index(r, 0, parent).data().toString() == name) {
                        found = model->index(r, 0, parent);
                        return true;
                    }
                return false;
            },
            30000);
        return found;
    };
    QModelIndex at;
    QStringList route{computer};
    route << (stick + "/Documents").split('/', Qt::SkipEmptyParts);
    ASSERT_TRUE(route.contains("USB Stick"));
    for (const QString &name : route) {
        const QModelIndex next = rowNamed(at, name);
        ASSERT_TRUE(next.isValid()) << "no row " << name.toStdString() << " on the way to " << route.join('/').toStdString();
        EXPECT_NE(name, ".local");
        at = next;
        restore->mOutlineView->scrollTo(at);
        restore->mOutlineView->expand(at);
    }
    ASSERT_TRUE(rowNamed(at, "report.txt").isValid());
    const QRect frame = restore->mOutlineView->visualRect(at);
    QTest::mouseClick(restore->mOutlineView->viewport(), Qt::LeftButton, {},
                      ImageAndTextAndCheckBox::checkBoxRect(frame).center());
    ASSERT_EQ(at.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "RestoreDriveFolder").isEmpty());
    QTest::mouseClick(restore->mrRestoreDestinationButton, Qt::LeftButton);
    ASSERT_EQ(restore->restoreDestination(), target);
    QTest::mouseClick(restore->mRestoreButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !restored.isEmpty(); }, 120000));
    EXPECT_EQ(restored, QStringList{"success"}) << alerts.join("\n").toStdString();
    EXPECT_EQ(filesBelow(target + "/Documents"), filesBelow(stick + "/Documents"));
}

TEST_F(EndToEndDriveFolders, BackupNowFromTheMonitorRunsInTheDaemonOntoTheDriveTheApplicationChose)
{
    const QString docs = home.path() + "/Documents";
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(kwtest::writeFile(QString("%1/d%2/file%3.txt").arg(docs).arg(i % 2).arg(i),
                                      QString("figures %1\n").arg(i).repeated(4).toUtf8()));
    ASSERT_NO_FATAL_FAILURE(logInDriveAccount("dora"));
    // The first login ticks the home's standard folders.
    ASSERT_TRUE(kwtest::waitUntil([&] { return savedSet().contains(docs); }, 30000)) << savedSet().join(", ").toStdString();
    app.reset();

    // The monitor, from its own table, with the desktop's notification
    // service on the session bus.
    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/monitor/Localizable.plist");
    SVConfigurationTable::reset();
    NotificationService notifications;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));
    KavrinMonitorController monitor;
    DisplayController statusWindow;
    monitor.setDisplayController(&statusWindow);
    monitor.awakeFromNib();

    ASSERT_NO_FATAL_FAILURE(startDaemon(monitor));

    KVTiming::set("ImmediateBackupStartDelay", 0);
    monitor.menuItemSelected(KavrinMonitorController::BackupNowItem);
    const QString trace = KVSupportFileManager::standardizedPath(SVLocalizedString("DaemonTraceFilePath"));
    ASSERT_TRUE(kwtest::waitUntil([&] { return jobStatus() == KavrinScheduleItem::Completed || jobStatus() == KavrinScheduleItem::Canceled; }, 180000))
        << "status " << jobStatus() << "\n" << kwtest::readFile(trace).right(3000).constData();
    ASSERT_EQ(jobStatus(), KavrinScheduleItem::Completed) << kwtest::readFile(trace).right(3000).constData();

    // The files on the drive the application chose.
    QMap<QString, QByteArray> onDrive;
    QDirIterator it(KVVolumes::pathForDrive("Drive") + "/KavrinWanderly/dora", {"file*.txt"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const int at = path.indexOf(docs + '/');
        if (at >= 0)
            onDrive.insert(path.mid(at + docs.size() + 1), kwtest::readFile(path));
    }
    EXPECT_EQ(onDrive, filesBelow(docs));

    // The job "Completed" in the scheduler window.
    monitor.menuItemSelected(KavrinMonitorController::ManageSchedulesItem);
    KavrinSchedulerController *scheduler = monitor.schedulerController();
    ASSERT_TRUE(scheduler && scheduler->schedulerSummaryWindow && scheduler->schedulerSummaryTV);
    EXPECT_TRUE(scheduler->schedulerSummaryWindow->isVisible());
    QAbstractItemModel *jobs = scheduler->schedulerSummaryTV->model();
    ASSERT_TRUE(kwtest::waitUntil([&] { return jobs->rowCount() == 1; }));
    QStringList cells;
    for (int c = 0; c < jobs->columnCount(); ++c)
        cells << jobs->index(0, c).data().toString();
    EXPECT_TRUE(cells.contains("Completed")) << cells.join(" | ").toStdString();

    // Its session in the status window's log list, with its files.
    statusWindow.didClickViewLogs();
    ASSERT_TRUE(statusWindow.sessionLogTableView && statusWindow.sessionLogTableView->isVisible());
    ASSERT_EQ(statusWindow.sessionLogArray().size(), 1);
    const DisplayController::SessionLogRow row = statusWindow.sessionLogArray().first();
    EXPECT_EQ(row.description, "Backup");
    EXPECT_EQ(statusWindow.sessionLogTableView->model()->index(0, 0).data().toString(), "Backup");
    const QString session = QString::fromUtf8(kwtest::readFile(row.filePath));
    EXPECT_TRUE(session.contains("Backed up successfully")) << session.toStdString();
    EXPECT_TRUE(session.contains("Number of files backed up now :6")) << session.toStdString();
    EXPECT_TRUE(session.contains(docs + "/d1/file5.txt")) << session.toStdString();
    // It opens with its counts and outcome, the files below them.
    EXPECT_LT(session.indexOf("Backed up successfully"), session.indexOf(docs + "/d1/file5.txt")) << session.toStdString();

    // And the desktop said so.
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return std::any_of(notifications.notices.cbegin(), notifications.notices.cend(),
                           [](const QString &n) { return n.contains("The backup of dora completed."); });
    }, 10000)) << notifications.notices.join("\n").toStdString();
    bus.unregisterService("org.freedesktop.Notifications");
    bus.unregisterObject("/org/freedesktop/Notifications");
}

TEST_F(EndToEndDriveFolders, ADriveUnpluggedWhileTheApplicationIsClosedIsNamedByTheMonitorsBackupNowAndKeepsItsCopies)
{
    for (const char *f : {"Survey/notes.txt", "Survey/raw data/temps 2026.csv"})
        ASSERT_TRUE(kwtest::writeFile(stick + "/" + f, QString("site %1\n").arg(f).repeated(3).toUtf8()));
    ASSERT_TRUE(QDir().mkpath(stick + "/Survey/empty box"));
    QString computer;
    ASSERT_NO_FATAL_FAILURE(logInDriveAccount("erin", &computer));
    const QString volumes = KVVolumes::volumesFolder();
    tickLocal(volumes + "/USB Stick");
    ASSERT_TRUE(kwtest::waitUntil([&] { return savedSet().contains(stick); })) << savedSet().join(", ").toStdString();
    BackupViewController *backup = app->controller.backupViewController();
    QStringList ended;
    QObject::connect(backup, &BackupViewController::backupEnded, [&](const QString &o) { ended << o; });
    QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !ended.isEmpty(); }, 120000));
    ASSERT_EQ(ended, QStringList{"success"}) << alerts.join("\n").toStdString();
    const QString copies = KVVolumes::pathForDrive("Drive") + "/KavrinWanderly/erin/" + computer + stick;
    const QMap<QString, QByteArray> backedUp = backedUpBelow(copies);
    ASSERT_EQ(backedUp, filesBelow(stick));
    ASSERT_TRUE(QFileInfo(copies + "/Survey/empty box").isDir());
    app.reset();
    // Session logs are named by the second their backup begins in: the
    // daemon's is to be a file of its own.
    const qint64 firstSession = QDateTime::currentSecsSinceEpoch();

    // The stick is pulled out while the application is closed: it leaves the
    // volumes folder, and where it was mounted an empty folder stays behind.
    ASSERT_TRUE(KVVolumes::detachDrive("USB Stick"));
    ASSERT_TRUE(QDir(stick).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(stick));

    SVConfigurationTable::setTablePath(kwtest::shareDir() + "/monitor/Localizable.plist");
    SVConfigurationTable::reset();
    KavrinMonitorController monitor;
    DisplayController statusWindow;
    monitor.setDisplayController(&statusWindow);
    monitor.awakeFromNib();
    ASSERT_NO_FATAL_FAILURE(startDaemon(monitor));
    KVTiming::set("ImmediateBackupStartDelay", 0);
    ASSERT_TRUE(kwtest::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > firstSession; }, 3000));
    monitor.menuItemSelected(KavrinMonitorController::BackupNowItem);
    const QString trace = KVSupportFileManager::standardizedPath(SVLocalizedString("DaemonTraceFilePath"));
    ASSERT_TRUE(kwtest::waitUntil([&] { return jobStatus() == KavrinScheduleItem::Completed || jobStatus() == KavrinScheduleItem::Canceled; }, 180000))
        << "status " << jobStatus() << "\n" << kwtest::readFile(trace).right(3000).constData();

    // Not a success: the daemon's session names the drive's folder and why,
    // and the drive keeps what it held.
    statusWindow.didClickViewLogs();
    QString session;
    for (const DisplayController::SessionLogRow &row : statusWindow.sessionLogArray()) {
        const QString text = QString::fromUtf8(kwtest::readFile(row.filePath));
        if (text.contains("Immediate backup of erin started"))
            session = text;
    }
    ASSERT_FALSE(session.isEmpty());
    EXPECT_EQ(jobStatus(), KavrinScheduleItem::Canceled) << session.toStdString();
    EXPECT_FALSE(session.contains("Backed up successfully")) << session.toStdString();
    EXPECT_TRUE(session.contains(stick) && session.contains("\"USB Stick\" is not connected"))
        << session.toStdString();
    EXPECT_EQ(backedUpBelow(copies), backedUp);
    EXPECT_TRUE(QFileInfo(copies + "/Survey/empty box").isDir());
}

// The stick is pulled out while the application is open and nothing runs:
// its folder leaves the tree, and the next backup names what it could not
// read instead of saying that everything was backed up; the drive keeps its
// copies, and once the stick is back it is ticked and backed up again.
TEST_F(EndToEndDriveFolders, ADriveUnpluggedWhileTheApplicationIsOpenIsNamedByTheNextBackupAndTickedWhenBack)
{
    ASSERT_TRUE(kwtest::writeFile(stick + "/Survey/notes.txt", "site one\n"));
    const QString docs = home.path() + "/Documents";
    ASSERT_TRUE(kwtest::writeFile(docs + "/plan.txt", "plan\n"));
    QString computer;
    ASSERT_NO_FATAL_FAILURE(logInDriveAccount("fay", &computer));
    // The first login ticks the home's standard folders; the stick beside them.
    ASSERT_TRUE(kwtest::waitUntil([&] { return savedSet().contains(docs); }, 30000)) << savedSet().join(", ").toStdString();
    const QString volumes = KVVolumes::volumesFolder();
    tickLocal(volumes + "/USB Stick");
    ASSERT_TRUE(kwtest::waitUntil([&] { return savedSet().contains(stick); })) << savedSet().join(", ").toStdString();
    BackupViewController *backup = app->controller.backupViewController();
    QStringList ended;
    QObject::connect(backup, &BackupViewController::backupEnded, [&](const QString &o) { ended << o; });
    // Session logs are named by the second their backup begins in: each
    // backup here gets a file of its own.
    qint64 lastStart = 0;
    const auto backUp = [&] {
        kwtest::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > lastStart; }, 3000);
        lastStart = QDateTime::currentSecsSinceEpoch();
        ended.clear();
        QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
        return kwtest::waitUntil([&] { return !ended.isEmpty(); }, 120000);
    };
    ASSERT_TRUE(backUp());
    ASSERT_EQ(ended, QStringList{"success"}) << alerts.join("\n").toStdString();
    const QString copies = KVVolumes::pathForDrive("Drive") + "/KavrinWanderly/fay/" + computer + stick;
    const QMap<QString, QByteArray> backedUp = backedUpBelow(copies);
    ASSERT_EQ(backedUp, filesBelow(stick));

    // Pulled out: where it was mounted an empty folder stays behind.
    ASSERT_TRUE(KVVolumes::detachDrive("USB Stick"));
    ASSERT_TRUE(QDir(stick).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(stick));
    ASSERT_TRUE(kwtest::waitUntil([&] { return !tree->mController()->nodeForPath(volumes + "/USB Stick"); }));
    tree->reload(); // as switching to the backup tab does

    ASSERT_TRUE(backUp());
    EXPECT_NE(ended, QStringList{"success"});
    const QString log = QString::fromUtf8(kwtest::readFile(backup->backupSessionFilePath()));
    EXPECT_FALSE(log.contains("Backed up successfully")) << log.toStdString();
    EXPECT_TRUE(log.contains("Error: " + volumes + "/USB Stick Reason: not backed up, the drive \"USB Stick\" is not connected"))
        << log.toStdString();
    EXPECT_EQ(backedUpBelow(copies), backedUp);

    // Back again: ticked as before, and backed up.
    ASSERT_TRUE(kwtest::writeFile(stick + "/Survey/notes.txt", "site one, again\n"));
    ASSERT_TRUE(KVVolumes::attachFolder("USB Stick", stick));
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return localRow(volumes + "/USB Stick").data(Qt::CheckStateRole).toInt() == int(Qt::Checked);
    }));
    ASSERT_TRUE(backUp());
    EXPECT_EQ(ended, QStringList{"success"}) << alerts.join("\n").toStdString();
    EXPECT_EQ(backedUpBelow(copies), filesBelow(stick));
}

#include "DriveFoldersEndToEndTest.moc"
