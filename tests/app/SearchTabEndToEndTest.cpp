// The search tab as a user meets it: log in through the login view against
// the account service, back up through the Backup tab with the real storage
// utility, type part of a file name into the window's search field, and act
// on what the search tab lists: restore, versions, delete, share.

#include "KWLoginThroughView.h"

#include "RsyncServerKit.h"
#include "app/views/BackupViewController.h"
#include "app/views/ProgressViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/KVRestoreEngineProvider.h"
#include "app/views/SearchViewController.h"
#include "app/views/VersionViewController.h"
#include "catalogue/ODXVersionRestoreController.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVTiming.h"

#include "KWSessionTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QRegularExpression>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Takes the place of the desktop's opener, so a click that would open a browser or a file only
// leaves an entry here. It answers true for both, so the calling code goes on as after a success,
// while starting a program is refused and not recorded.
class RecordingOpener : public KVOpener
{
public:
    QList<QUrl> urls;
    QStringList files;
    bool openURL(const QUrl &url) override
    {
        urls.append(url);
        return true;
    }
    bool openFile(const QString &path) override
    {
        files << path;
        return true;
    }
    bool launchApplication(const QString &) override { return false; }
};

// Shared steps and records of the tests. The lists at the end are filled by the application's
// signals and by the alert hook, and the helpers wait on them. A test starts its service and
// installs the service's table first, then calls openAndLogIn, tick, pressBackup and searchFor in
// that order.
class EndToEndSearchTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Goes through the environment, which processes started from here inherit. TearDown
        // therefore has to undo it on its own, next to KVTiming::clear.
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
        // Answers each alert without a user: the queued numbers go out in order, and an empty
        // queue gives 2. With answers = {1} the first alert gets 1 and a second one gets 2. As 2
        // is "No" for the delete question, an unexpected question of that kind deletes nothing.
        // The hook captures this fixture, so it must be removed before the fixture goes.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alerts << pane.mMessageString->text();
            if (!screenshotOfNextAlert.isEmpty()) {
                pane.adjustSize();
                kwtest::saveScreenshot(&pane, screenshotOfNextAlert);
                // Cleared after use, so that one request takes one picture and later alerts don't
                // overwrite it.
                screenshotOfNextAlert.clear();
            }
            return std::optional<int>(answers.isEmpty() ? 2 : answers.takeFirst());
        });
        KVWorkspaceExtensions::setOpener(opener);
        // A failure here skips the test's body, but TearDown still runs.
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
    }

    void TearDown() override
    {
        // The application goes first, while the opener, the alert hook and the drive that its
        // parts may still use are in place.
        app.reset();
        KVWorkspaceExtensions::setOpener(nullptr);
        AlertPaneWindowController::setAnswerHook(nullptr);
        kwtest::detachTestDrive();
        qunsetenv("KW_TIMING");
        KVTiming::clear();
        // The configuration table is shared by the whole process, so a path installed by one test
        // would otherwise still hold in the next.
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    // Gives the user's backups their folder name, which then leads each path in the backup: with
    // "annlaptop", the file /x/a.txt is listed as /annlaptop/x/a.txt. The property list is written
    // whole, with this user as its one entry, and the tests do this before they log in.
    void writeComputerFolder(const QString &user, const QString &name)
    {
        const QString path = SVLocalizedString("MultipleMacStatePath");
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(KVPlist::write(
            path, QVariantMap{{user, QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", name}}}}));
    }

    void openAndLogIn(const QString &user, const QString &password, bool chooseDestination = true)
    {
        // The drive is stored before the application is built, so the choice is already there when
        // the login runs.
        kwtest::storeDestinationDrive(user, "Drive");
        app = std::make_unique<kwtest::MainApplication>();
        QString error;
        ASSERT_TRUE(kwtest::loginThroughView(*app, user, password, &error)) << error.toStdString();
        // Both controllers belong to the application. The pointers are good from here until
        // TearDown resets app.
        backup = app->controller.backupViewController();
        search = app->controller.searchViewController();
        ASSERT_TRUE(backup);
        ASSERT_TRUE(search);
        // These connections have no receiver object, so they last as long as their senders. That
        // is enough because the senders die with app, while the lists they write to are still
        // alive.
        QObject::connect(backup, &BackupViewController::backupEnded, [this](const QString &o) { outcomes << o; });
        QObject::connect(search, &SearchViewController::restoreEnded, [this](const QString &o) { restores << o; });
        QObject::connect(search, &SearchViewController::deleteEnded, [this](const QString &o) { deletes << o; });
        QObject::connect(search, &SearchViewController::searchEnded, [this](quint64 n) { ended << n; });
        // The restore destination, as the restore tab would have it chosen.
        ASSERT_TRUE(search->restoreEngineProvider());
        // With false, the provider keeps the folder it picks by itself, which the test of the
        // running restore then compares with search->restoreDestination().
        if (chooseDestination)
            search->restoreEngineProvider()->setRestoreDestination(restored());
    }

    void tick(const QString &folder)
    {
        FileSystemController *tree = app->controller.fileSystemController();
        ASSERT_TRUE(tree);
        // Callers pass a plain path, as set() gives it; the form the tree expects is made here.
        tree->addPathForBackup(KVVolumes::maskedPath(folder));
        tree->saveDataToDisk();
    }

    // Runs one backup to its end and returns true only if it reported exactly one outcome,
    // "success". A timeout, another outcome or a second report all give false, and outcomes still
    // holds what came, for the failure message.
    bool pressBackup()
    {
        outcomes.clear();
        const QString before = SVUtility::getLogTime();
        // Waits for the log's time text to change, so that two backups in a row don't start under
        // the same one. The result is not used: after three seconds the backup starts anyway.
        kwtest::waitUntil([&] { return SVUtility::getLogTime() != before; }, 3000);
        // Replaces whatever an earlier step left in the queue. The first alert of the backup gets
        // 1, and further ones fall back to 2.
        answers = {1};
        app->tabs()->mTableView->setCurrentRow(0);
        QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
        return kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 120000) && outcomes == QStringList{"success"};
    }

    // Types the key into the window's search field and presses Return; true
    // once that search ended.
    bool searchFor(const QString &key)
    {
        kwtest::typeInto(app->tabs()->mSearchField, key);
        // Read after the typing and before Return, so a higher number can only come from the key
        // press. The comparison below does not wait, which means the search has to take its new
        // number within the key press itself.
        const quint64 before = search->searchNumber();
        QTest::keyClick(app->tabs()->mSearchField, Qt::Key_Return);
        return search->searchNumber() > before
            && kwtest::waitUntil([&] { return ended.contains(search->searchNumber()); }, 30000);
    }

    // Lists the full paths in the order of the result, with the computer's folder name in front.
    // The tests use a position in this list as the row number in the table.
    QStringList shownPaths() const
    {
        QStringList paths;
        for (const FileSystemNode &n : search->searchResult())
            paths << n.fullPath();
        return paths;
    }

    // Gives -1 for a path that is not listed. Rows move when a search or a delete changes the
    // list, so callers ask again instead of keeping the number.
    int rowOf(const QString &path) const
    {
        const QStringList paths = shownPaths();
        return int(paths.indexOf(path));
    }

    // Ticks the row's check box with a click on it.
    void tickRow(int row)
    {
        QTableView *table = search->mTableView;
        const QModelIndex index = table->model()->index(row, 0);
        table->scrollTo(index);
        // The tick is made by the Space key, which acts on the current cell, so the check box
        // column of this row has to be current first.
        table->setCurrentIndex(index);
        QTest::keyClick(table, Qt::Key_Space);
    }

    // Some names do not take part in the search of "report".
    QStringList makeFiles()
    {
        QStringList made;
        // The order matters to the tests: files[0] is the report and files[2] is the draft, the
        // two visible names that contain "report".
        for (const char *name : {"d1/annual report.txt", "d1/notes.txt", "d2/report-draft.md", "d2/photo.jpg",
                                 "d2/.report-hidden"})
            made << set() + "/" + name;
        // Text and length both depend on the index, so no two files are alike: the first has three
        // lines of 10 bytes, 30 in all, and the last has seven, 70 in all.
        for (int i = 0; i < made.size(); ++i)
            kwtest::writeFile(made[i], QString("content %1\n").arg(i).repeated(3 + i).toUtf8());
        return made;
    }

    QString set() const { return home.path() + "/Fixture"; }
    // Lies beside the fixture folder and not in it, so restored files are never part of a later
    // backup. Nothing creates it in advance except the test of the stopped restore.
    QString restored() const { return home.path() + "/Restored"; }

    // Declared first and so destroyed last, after the members whose files lie in it.
    kwtest::TempHome home;
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::unique_ptr<kwtest::MainApplication> app;
    BackupViewController *backup = nullptr;
    SearchViewController *search = nullptr;
    QStringList outcomes, alerts, restores, deletes;
    QList<int> answers;
    QList<quint64> ended;
    QString screenshotOfNextAlert;
};

} // namespace

// One long path in which each step uses what the former left: the three backups make the versions,
// the search result is restored, shared and deleted from, and a last search checks the catalogue.
TEST_F(EndToEndSearchTab, DriveAccountFindsFilesByPartOfTheirNameAndRestoresVersionsAndDeletes)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // Has to come after the service's start and before the login, which finds the service through
    // this table.
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    const QStringList files = makeFiles();
    const QString report = files[0];
    openAndLogIn("ann", "pw");
    tick(set());

    // Three backups with two changes of one file between them.
    QByteArrayList versions;
    for (int v = 0; v < 3; ++v) {
        if (v > 0) {
            // The report has 30 bytes at first, then 5 lines of 24 bytes (120), then 10 lines
            // (240). As its size differs at each backup, noticing the change does not depend on
            // the file's time alone.
            ASSERT_TRUE(
                kwtest::writeFile(report, QString("version %1 of the report\n").arg(v + 1).repeated(5 * v).toUtf8()));
        }
        // Read back from the disk just before the backup, so versions[v] holds the very bytes that
        // backup sees.
        versions << kwtest::readFile(report);
        ASSERT_TRUE(pressBackup()) << outcomes.join(",").toStdString() << " at backup " << v;
    }

    // The catalogue knows the files once the journal was applied.
    const QString inBackup = "/annlaptop" + report;
    // Each try is a complete new search. A single one could come too early, since a backup can end
    // before its entries can be found.
    ASSERT_TRUE(kwtest::waitUntil([&] { return searchFor("report") && shownPaths().contains(inBackup); }, 30000))
        << shownPaths().join(" | ").toStdString();
    // Part of a name, in any place of it; the hidden file stays out.
    const QStringList found = shownPaths();
    // Compared as sets, because the order of the rows is not part of what is checked here.
    EXPECT_EQ(QSet<QString>(found.cbegin(), found.cend()), QSet<QString>({inBackup, "/annlaptop" + files[2]}));
    EXPECT_EQ(app->tabs()->mTabView->currentIndex(), int(KVTabViewController::SearchPage));
    EXPECT_EQ(search->mOutputLabel->text(), "2 items found");
    // The "File Version" column: the report was backed up three times, the
    // draft once.
    QTableView *table = search->mTableView;
    const int versionColumn = 3;
    // Checked first, so that a moved column stops the test here and not with puzzling values
    // below.
    ASSERT_EQ(table->model()->headerData(versionColumn, Qt::Horizontal).toString(), "File Version");
    EXPECT_FALSE(table->isColumnHidden(versionColumn));
    const auto versionShown = [&](const QString &path) {
        return table->model()->index(rowOf(path), versionColumn).data().toString();
    };
    EXPECT_EQ(versionShown(inBackup), QString("3"));
    EXPECT_EQ(versionShown("/annlaptop" + files[2]), QString("1"));
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "SearchResults").isEmpty());

    // Restore the ticked row into the destination, byte for byte.
    tickRow(rowOf(inBackup));
    answers = {2}; // "OK" after the restore
    QTest::mouseClick(search->mRestoreButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !restores.isEmpty(); }, 60000));
    EXPECT_EQ(restores, QStringList{"success"});
    // A plain restore brings the newest version, and puts the file straight into the destination
    // without its folder d1.
    EXPECT_EQ(kwtest::readFile(restored() + "/annual report.txt"), versions[2]);
    EXPECT_FALSE(QFileInfo::exists(restored() + "/report-draft.md"));
    // Unticked again, so that the next press of Restore acts on the chosen version and not on a
    // ticked row.
    search->setCheckBoxState(rowOf(inBackup), 0);

    // The version list of the found file: three versions; the middle one
    // comes back as it was.
    search->setClickedRow(rowOf(inBackup));
    ASSERT_TRUE(search->validateMenuItem("ShowVersionHistory"));
    search->ShowVersionHistory();
    VersionViewController *list = search->mVersionViewController;
    // The indicator hides once the list has been loaded; the number of versions means nothing
    // before that.
    ASSERT_TRUE(kwtest::waitUntil([&] { return list->mProgressIndicator->isHidden(); }, 30000));
    ASSERT_EQ(list->versionsArray().size(), 3u) << list->mFileLabel->text().toStdString();
    EXPECT_FALSE(kwtest::saveScreenshot(app->window.get(), "VersionList").isEmpty());
    // The version is looked up by its number, as the order of the list is not taken for granted.
    // If "2" is missing, middle stays -1 and the assertion below stops the test before a row is
    // selected.
    int middle = -1;
    for (int i = 0; i < 3; ++i)
        if (list->objectValue("versions", i) == "2")
            middle = i;
    ASSERT_GE(middle, 0);
    list->mVersionTableView->selectRow(middle);
    // The file from the first restore and its "success" both have to go. Otherwise the wait below
    // would end at once and the comparison could read the older copy.
    QFile::remove(restored() + "/annual report.txt");
    restores.clear();
    QTest::mouseClick(search->mRestoreButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !restores.isEmpty(); }, 60000));
    EXPECT_EQ(restores, QStringList{"success"});
    EXPECT_FALSE(search->isVersionViewShown());
    EXPECT_EQ(kwtest::readFile(restored() + "/annual report.txt"), versions[1]);

    // Share of the ticked row: a token over HTTPS, then the share page.
    EXPECT_TRUE(opener->urls.isEmpty());
    tickRow(rowOf(inBackup));
    QTest::mouseClick(search->mShareButton, Qt::LeftButton);
    // The page is opened after the token came back, so by then the service has the request and it
    // can be counted.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !opener->urls.isEmpty(); }, 30000));
    const QList<QJsonObject> shares = service.requests("/qmanager/desktop/getToken");
    ASSERT_EQ(shares.size(), 1);
    EXPECT_EQ(shares[0].value("body").toString(),
              "uid=ann&pwd=***&op_type=share&filePaths="
                  + KVStringExtensions::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(inBackup));
    EXPECT_EQ(opener->urls[0].scheme(), "https");
    EXPECT_EQ(opener->urls[0].path(), "/qmanager/desktop/Auto");
    // Only the start is compared, since the token's value is not fixed here.
    EXPECT_TRUE(opener->urls[0].query().startsWith("token="));
    search->setCheckBoxState(rowOf(inBackup), 0);
    // Help: the search's page on the brand's web host.
    opener->urls.clear();
    QTest::mouseClick(search->findChild<QPushButton *>("searchHelpButton"), Qt::LeftButton);
    // Checked without waiting: the help page has to be opened within the click. The list was
    // cleared before, so the share page does not count.
    ASSERT_EQ(opener->urls.size(), 1);
    EXPECT_EQ(opener->urls[0].toString(), "https://" + SVLocalizedString("KavrinWebHost") + "/help/Mac/search.htm");

    // Delete asks first: "No" changes nothing.
    const QString onDrive = kwtest::driveAccountFolder() + "/annlaptop";
    // The menu entry works on the clicked row. No row is ticked at this point, so the delete
    // cannot reach the report that way.
    search->setClickedRow(rowOf("/annlaptop" + files[2]));
    answers = {2};
    screenshotOfNextAlert = "DeleteQuestion";
    search->DeleteFileMenu();
    // The question names what goes.
    EXPECT_TRUE(alerts.contains("Would you like to delete the selected item(s)?\n\n/annlaptop" + files[2]))
        << alerts.join("|").toStdString();
    EXPECT_TRUE(deletes.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(onDrive + files[2]));
    EXPECT_EQ(search->searchResult().size(), 2u);
    // "Yes" deletes that row's file only, on the drive and in the list.
    answers = {1};
    search->DeleteFileMenu();
    // The first question was answered with "No" and left deletes empty, so an entry here can only
    // come from the second one.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !deletes.isEmpty(); }, 30000));
    EXPECT_EQ(deletes, QStringList{"success"});
    EXPECT_FALSE(QFileInfo::exists(onDrive + files[2]));
    EXPECT_TRUE(QFileInfo::exists(onDrive + report));
    EXPECT_EQ(shownPaths(), QStringList{inBackup});
    EXPECT_EQ(search->mOutputLabel->text(), "1 item deleted");
    // And the catalogue no longer finds it.
    ASSERT_TRUE(kwtest::waitUntil([&] { return searchFor("draft") && search->searchResult().empty(); }, 30000))
        << shownPaths().join(" | ").toStdString();
    EXPECT_EQ(search->mOutputLabel->text(), "Items not found");
}

TEST_F(EndToEndSearchTab, ARestoreFromTheSearchTabMovesThePanelAndTheMiniBoxAndLogsEachFile)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    // The computer's folder name for its backups, as the monitor's settings keep it.
    writeComputerFolder("ann", "annlaptop");
    const QStringList files = makeFiles();
    // Files of some size, so that the restore reports on its way.
    for (const QString &file : {files[0], files[2]})
        ASSERT_TRUE(kwtest::writeFile(file, QByteArray(3 * 1024 * 1024, 'r')));
    // The product's own restore folder.
    openAndLogIn("ann", "pw", false);
    const QString destination = home.path() + "/Kavrin Wanderly Downloads";
    tick(set());
    ASSERT_TRUE(pressBackup());
    // Waits for both rows, because rows 0 and 1 are ticked next without a look at their names.
    ASSERT_TRUE(kwtest::waitUntil([&] { return searchFor("report") && search->searchResult().size() == 2; }, 30000))
        << shownPaths().join(" | ").toStdString();
    tickRow(0);
    tickRow(1);

    // What the panel and the mini box show, read while the restore runs.
    ProgressViewController *panel = search->mProgressViewController;
    QLabel *mini = app->tabs()->mRestoreMiniPercentage;
    QStringList panelValues, miniValues;
    bool miniShown = false;
    QString shot;
    QTimer sampler;
    // Notes a text only when it differs from the last one noted: "0 %", "0 %", "40 %", "100 %"
    // gives three entries. Two or more entries therefore prove that the display moved.
    const auto sample = [&] {
        const QString p = panel->mPercentageText->text();
        const QString m = mini->text();
        if (!p.isEmpty() && (panelValues.isEmpty() || panelValues.last() != p))
            panelValues << p;
        if (!m.isEmpty() && (miniValues.isEmpty() || miniValues.last() != m))
            miniValues << m;
        // Kept once true, as the box may be hidden again by the end. isHidden tells whether the
        // box itself was hidden, even while its window or page is not visible.
        miniShown = miniShown || !app->tabs()->mRestoreMiniProgressBox->isHidden();
        if (shot.isEmpty() && panel->isVisible() && !panel->mFilePath->text().isEmpty())
            shot = kwtest::saveScreenshot(app->window.get(), "SearchRestoreRunning");
    };
    QObject::connect(&sampler, &QTimer::timeout, sample);
    // Started before the click, so that the first values are caught too. The timer fires only
    // while events are handled, which happens during the wait below.
    sampler.start(2);
    answers = {2}; // "OK" after the restore
    QTest::mouseClick(search->mRestoreButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !restores.isEmpty(); }, 60000));
    sampler.stop();
    // The last change can fall between the final tick of the timer and its stop; without this call
    // "100 %" could be missed.
    sample(); // what they show once it ended
    EXPECT_EQ(restores, QStringList{"success"});
    EXPECT_TRUE(alerts.contains("Restore operation has been completed successfully. Click the 'View' button to view "
                                "the restored item(s)."))
        << alerts.join(" | ").toStdString();
    EXPECT_GE(panelValues.size(), 2) << panelValues.join(",").toStdString();
    EXPECT_GE(miniValues.size(), 2) << miniValues.join(",").toStdString();
    // The checks above only note a failure and go on, but last() needs a list with something in
    // it.
    ASSERT_FALSE(panelValues.isEmpty());
    ASSERT_FALSE(miniValues.isEmpty());
    EXPECT_EQ(panelValues.last(), "100 %");
    EXPECT_EQ(miniValues.last(), "100 %");
    EXPECT_TRUE(miniShown);
    EXPECT_FALSE(shot.isEmpty());
    EXPECT_EQ(search->restoreDestination(), destination);
    EXPECT_EQ(kwtest::readFile(destination + "/annual report.txt"), kwtest::readFile(files[0]));
    EXPECT_EQ(kwtest::readFile(destination + "/report-draft.md"), kwtest::readFile(files[2]));

    // The session log names each restored file once, and the counts.
    const QString log = QString::fromUtf8(kwtest::readFile(search->restoreSessionFilePath()));
    // The name has to follow "File: " directly or after a folder part on the same line. So " File:
    // /x/report-draft.md File size: " counts, and a longer name that merely ends in
    // report-draft.md does not. Escaping makes the dot match only a dot.
    for (const char *name : {"annual report.txt", "report-draft.md"})
        EXPECT_EQ(log.count(QRegularExpression(QStringLiteral(" File: (?:[^\n]*/)?%1 File size: ")
                                                   .arg(QRegularExpression::escape(QString::fromUtf8(name))))),
                  1)
            << name << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains("Number of files restored  now :2")) << log.toStdString();
    EXPECT_TRUE(search->mRestoreButton->isEnabled());
}

TEST_F(EndToEndSearchTab, ShortKeysAnswerAndANewSearchReplacesTheRunningOne)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    const QStringList files = makeFiles();
    openAndLogIn("ann", "pw");
    tick(set());
    ASSERT_TRUE(pressBackup());
    // Waits until the catalogue knows the files, as the searches in the loop below are not
    // repeated.
    ASSERT_TRUE(kwtest::waitUntil([&] { return searchFor("photo") && search->searchResult().size() == 1; }, 30000));

    // Keys of one and two characters answer like longer ones.
    const struct
    {
        const char *key;
        QSet<QString> names;
    } cases[] = {
        {"j", {"photo.jpg"}},
        {"md", {"report-draft.md"}},
        {"es", {"notes.txt"}},
        {"t", {"annual report.txt", "notes.txt", "report-draft.md", "photo.jpg"}},
        {"zq", {}},
    };
    const QString root = "/annlaptop" + set();
    for (const auto &c : cases) {
        search->searchforPath(c.key, root);
        ASSERT_TRUE(kwtest::waitUntil([&] { return ended.contains(search->searchNumber()); }, 30000)) << c.key;
        QSet<QString> names;
        for (const FileSystemNode &n : search->searchResult())
            names.insert(n.relativePath());
        EXPECT_EQ(names, c.names) << c.key;
    }
    EXPECT_EQ(search->mOutputLabel->text(), "Items not found");

    // Two searches at once: only the second one's rows are shown.
    kwtest::typeInto(app->tabs()->mSearchField, "notes");
    // Not waited for, so that the next search starts while this one may still be running.
    QTest::keyClick(app->tabs()->mSearchField, Qt::Key_Return);
    const quint64 first = search->searchNumber();
    ASSERT_TRUE(searchFor("photo"));
    EXPECT_GT(search->searchNumber(), first);
    // The first search's own answer comes after it was replaced: dropped.
    ASSERT_TRUE(kwtest::waitUntil([&] { return !search->hasRetiredSearches(); }, 30000));
    ASSERT_EQ(search->searchResult().size(), 1u);
    EXPECT_EQ(search->searchResult()[0].relativePath(), "photo.jpg");
    EXPECT_EQ(search->mOutputLabel->text(), "1 item found");

    // Nothing ticked: Delete and Restore say so and ask nothing.
    alerts.clear();
    QTest::mouseClick(search->mDeleteButton, Qt::LeftButton);
    EXPECT_EQ(search->mOutputLabel->text(), "Select file(s) to delete");
    EXPECT_TRUE(alerts.isEmpty());
    QTest::mouseClick(search->mRestoreButton, Qt::LeftButton);
    EXPECT_EQ(alerts, QStringList{"Please select a file that you wish to restore."});
    EXPECT_TRUE(restores.isEmpty());
    // No row clicked: no menu entry.
    search->setClickedRow(-1);
    for (const char *action : {"DownloadFileMenu", "DeleteFileMenu", "ShareFileMenu", "ShowVersionHistory"})
        EXPECT_FALSE(search->validateMenuItem(action)) << action;
    // An account with a key of its own never asks the web service to share.
    app->controller.userObject().setISDefaultKey(false);
    // A row is ticked, so the refusal below comes from the key and not from an empty selection.
    tickRow(0);
    alerts.clear();
    QTest::mouseClick(search->mShareButton, Qt::LeftButton);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith("Your account has been configured with a private encryption key."));
    EXPECT_FALSE(search->shareConnection());
    EXPECT_TRUE(service.requests("/qmanager/desktop/getToken").isEmpty());
}

// The same path for an account whose files go to an rsync server. There is no version list here,
// and the search answers right after the backup without being repeated.
TEST_F(EndToEndSearchTab, ServerAccountFindsAFileByPartOfItsNameAndRestoresIt)
{
    kwtest::RsyncServerKit kit;
    kit.addAccount("a", "store-secret");
    ASSERT_TRUE(kit.start()) << kit.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(kit.accountFolder("a") + "/RSYNC_ACC"));
    QJsonObject account = kwtest::odxAccount("ann", "pw");
    // Replaces the account's details as a whole. The mapped user and password have to match the
    // account added to the kit, and the servers all point to this machine. The quota is in bytes:
    // 50 * 1024 * 1024 * 1024 = 53687091200.
    account.insert("details", QJsonObject{{"acctype", "KAVRIN"},
                                          {"accstat", "A"},
                                          {"mappeduser", "a"},
                                          {"mappedpassword", "store-secret"},
                                          {"server1", "127.0.0.1"},
                                          {"server2", "127.0.0.1"},
                                          {"server5", "127.0.0.1"},
                                          {"plan", "Personal 50 GB"},
                                          {"quota", "53687091200"}});
    kwtest::AccountService service(kwtest::loginFixtures({account}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    // The kit has to be running by now, because its ports and its authority file are read here.
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path(),
                                        {{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                                         {"STunnelRemotePort", QString::number(kit.tlsPort())},
                                         {"STunnelAuthorityFile", kit.authorityFile()},
                                         {"RsyncDirectPort", QString::number(kit.daemonPort())}}));
    const QStringList files = makeFiles();
    openAndLogIn("ann", "pw");
    // Stops the test if the account was taken for the other kind, as the rest would then check the
    // wrong path.
    ASSERT_FALSE(app->controller.userObject().isODXUser());
    EXPECT_TRUE(search->mTableView->isColumnHidden(3)); // no versions for these accounts
    tick(set());
    ASSERT_TRUE(pressBackup());

    ASSERT_TRUE(searchFor("report"));
    QStringList names;
    for (const FileSystemNode &n : search->searchResult())
        names << n.relativePath();
    names.sort();
    ASSERT_EQ(names, QStringList({"annual report.txt", "report-draft.md"})) << search->mOutputLabel->text().toStdString();
    EXPECT_EQ(search->mOutputLabel->text(), "2 items found");
    search->setClickedRow(0);
    EXPECT_FALSE(search->validateMenuItem("ShowVersionHistory"));

    int row = 0;
    // Needs no bound: the assertion on names has already shown that the draft is in the list.
    while (search->searchResult()[size_t(row)].relativePath() != "report-draft.md")
        ++row;
    tickRow(row);
    answers = {2};
    QTest::mouseClick(search->mRestoreButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !restores.isEmpty(); }, 60000));
    EXPECT_EQ(restores, QStringList{"success"});
    QStringList restoredFiles;
    // Looks through subfolders and hidden files as well, so the single file found is all that the
    // restore left, wherever it was put.
    QDirIterator it(restored(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        restoredFiles << it.next();
    ASSERT_EQ(restoredFiles.size(), 1) << restoredFiles.join(" ").toStdString();
    EXPECT_TRUE(restoredFiles[0].endsWith("/report-draft.md"));
    EXPECT_EQ(kwtest::readFile(restoredFiles[0]), kwtest::readFile(files[2]));
}

// A version restore brings the main window to the front as it starts; its
// panel's Stop ends it canceled, and neither the file nor a part of it is
// left in the destination.
TEST_F(EndToEndSearchTab, AVersionRestoreComesToTheFrontAndItsStopLeavesNothingHalfWritten)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    // Larger than the utility's chunk, so a stop can come halfway.
    const QString big = set() + "/d1/big.bin";
    // 9 MiB of "a" make version 1, and the later 10 MiB of "b" make version 2, so the size differs
    // between the two backups.
    ASSERT_TRUE(kwtest::writeFile(big, QByteArray(9 << 20, 'a')));
    openAndLogIn("ann", "pw");
    tick(set());
    ASSERT_TRUE(pressBackup());
    ASSERT_TRUE(kwtest::writeFile(big, QByteArray(10 << 20, 'b')));
    ASSERT_TRUE(pressBackup());

    const QString inBackup = "/annlaptop" + big;
    ASSERT_TRUE(kwtest::waitUntil([&] { return searchFor("big") && shownPaths().contains(inBackup); }, 30000));
    search->setClickedRow(rowOf(inBackup));
    search->ShowVersionHistory();
    VersionViewController *list = search->mVersionViewController;
    ASSERT_TRUE(kwtest::waitUntil([&] { return list->mProgressIndicator->isHidden(); }, 30000));
    ASSERT_EQ(list->versionsArray().size(), 2u);
    for (int i = 0; i < 2; ++i)
        if (list->objectValue("versions", i) == "1")
            list->mVersionTableView->selectRow(i);
    ASSERT_TRUE(QDir().mkpath(restored()));

    // Another window has the focus when the restore starts.
    QWidget other;
    other.setWindowTitle("another program");
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    // Has to hold before the restore starts; otherwise the main window might have been in front
    // all along and the check after the click would prove nothing.
    ASSERT_TRUE(kwtest::waitUntil([&] { return QApplication::activeWindow() == &other; }));
    const QString faults = home.path() + "/faults.txt";
    ASSERT_TRUE(kwtest::writeFile(faults, "stall-within 60\n"));
    // Set only around the click. A process started within the click takes the variable with it,
    // and later ones don't get the fault.
    qputenv("KVODX_FAULTS", faults.toUtf8());
    QTest::mouseClick(search->mRestoreButton, Qt::LeftButton);
    qunsetenv("KVODX_FAULTS");
    EXPECT_TRUE(kwtest::waitUntil([&] { return QApplication::activeWindow() == app->window.get(); }));

    // Halfway through the file: the panel offers Stop.
    const auto partials = [&] {
        return QDir(restored()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    ASSERT_TRUE(kwtest::waitUntil([&] { return !partials().isEmpty(); }, 60000));
    auto *stop = search->mProgressViewController->findChild<QToolButton *>("mStopButton");
    ASSERT_TRUE(stop);
    ASSERT_TRUE(kwtest::waitUntil([&] { return stop->isVisible(); }));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !restores.isEmpty(); }, 30000));
    EXPECT_EQ(restores, QStringList{"cancel"});
    // Has a wait of its own, as the partial file may disappear a little after the restore reported
    // its end.
    EXPECT_TRUE(kwtest::waitUntil([&] { return partials().isEmpty(); }, 15000)) << partials().join(", ").toStdString();
    EXPECT_TRUE(search->mRestoreButton->isEnabled());
    // The stop must also reset the controller's state, not just the panel and the button.
    EXPECT_FALSE(app->controller.VersionRestoreController()->isRestoring());
}
