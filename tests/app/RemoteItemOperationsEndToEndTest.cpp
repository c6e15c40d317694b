// The item operations of the Restore tab as a user meets them: after a
// backup through the Backup tab, rename and delete a folder of the backup
// tree, and find the change on the drive, in the catalogue and in the rows
// together; the rename sheet refuses names it cannot use and says why.

#include "KWLoginThroughView.h"

#include "app/views/BackupViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewController.h"
#include "app/views/RemoteItemOperations.h"
#include "app/views/RemoteTreeModel.h"
#include "app/views/RemoteViewController.h"
#include "app/views/TreeViewNode.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVAnimatedTextField.h"
#include "platform/KVTiming.h"

#include "KWSessionTestSupport.h"

#include <QDialog>
#include <QListWidget>
#include <cmath>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QSet>
#include <QToolButton>
#include <QTreeView>
#include "foundation/views/KVLevelIndicator.h"
#include <gtest/gtest.h>

namespace {

// Claims success for URLs, files and applications without opening anything, so code under test
// carries on as if the desktop had obeyed while no browser or other program starts during a run.
struct QuietOpener : KVOpener
{
    bool openURL(const QUrl &) override { return true; }
    bool openFile(const QString &) override { return true; }
    bool launchApplication(const QString &) override { return true; }
};

// The files of the account's catalogue below the root.
QSet<QString> catalogued(const QString &user, const QString &root)
{
    // Keeps the last output of the wrapper. It is read straight after the search call with no
    // wait, so this helper relies on the delegate being called before the search returns.
    struct Answer : KVDatabaseWrapperDelegate
    {
        QVariant output;
        void queryFinishedWithOutput(const QVariant &o) override { output = o; }
    } answer;
    const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
    KVDatabaseWrapper wrapper;
    // The existence check comes first, so a catalogue not yet written gives an empty set without
    // being opened. An empty result can therefore mean no files, no catalogue or a failed open,
    // and pollers simply try again.
    if (!QFileInfo::exists(folder + "/" + user + ".svds") || !wrapper.initializeDatabaseAtPath(folder, user, true))
        return {};
    wrapper.setDelegate(&answer);
    wrapper.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", root}});
    QSet<QString> out;
    // Names ending in a slash are left out: "/annlaptop/x/Docs/" is skipped while
    // "/annlaptop/x/Docs/a.txt" is kept. The names are full catalogue paths, not bare file names,
    // and callers compare them as such.
    for (const QVariant &entry : answer.output.toList())
        if (!entry.toMap().value("FileName").toString().endsWith('/'))
            out.insert(entry.toMap().value("FileName").toString());
    return out;
}

class EndToEndRemoteItems : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "BackupRetryShortPause", "BackupEnumerationRecheck", "RestoreEndPause"})
            KVTiming::set(name, 0.03);
        for (const char *name : {"BackupFirstBlockPause", "ProgressSyncLinePause", "FolderWalkPause",
                                 "CatalogueJournalPause"})
            KVTiming::set(name, 0);
        KVTiming::set("CatalogueJournalTick", 0.05);
        KVTiming::set("BackupQuotaRefreshDelay", 0.05);
        // Plays the user at every alert: it records the text and returns the next queued answer,
        // or 1 when the queue is empty. With answers = {2} the first alert gets 2 and later ones
        // get 1. The lambda captures the fixture, so TearDown must remove it.
        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alerts << pane.mMessageString->text();
            // A requested screenshot is taken once: the name is cleared after use, so the
            // following alert does not overwrite the picture. The pane is fitted to its text
            // before it is grabbed.
            if (!screenshotOfNextAlert.isEmpty()) {
                pane.adjustSize();
                kwtest::saveScreenshot(&pane, screenshotOfNextAlert);
                screenshotOfNextAlert.clear();
            }
            return std::optional<int>(answers.isEmpty() ? 1 : answers.takeFirst());
        });
        KVWorkspaceExtensions::setOpener(std::make_shared<QuietOpener>());
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        // Each file's text contains its own relative path, so no two files are alike and a content
        // comparison would notice a mix-up. "Docs/a.txt" gets a 23-byte line three times, 69
        // bytes.
        for (const char *f : {"Docs/a.txt", "Docs/sub/b.txt", "Other/x.txt", "top.txt"})
            kwtest::writeFile(set() + "/" + f, QString("contents of %1\n").arg(f).repeated(3).toUtf8());
    }

    void TearDown() override
    {
        // The application goes first, while the opener, the alert hook and the test drive are
        // still in place for anything it does on closing. The process-wide settings are undone
        // after it, so they do not leak into the next test.
        app.reset();
        KVWorkspaceExtensions::setOpener(nullptr);
        AlertPaneWindowController::setAnswerHook(nullptr);
        kwtest::detachTestDrive();
        qunsetenv("KW_TIMING");
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    // The folder that is backed up. Its absolute path, leading slash included, reappears below the
    // computer's name on the drive and in the catalogue.
    QString set() const { return home.path() + "/Fixture"; }

    // Stores the computer's folder name under the user's key in the property list. Both tests call
    // it before the login, and the name given here is the first component of the paths they later
    // look for in the backup.
    void writeComputerFolder(const QString &user, const QString &name)
    {
        const QString path = SVLocalizedString("MultipleMacStatePath");
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(KVPlist::write(
            path, QVariantMap{{user, QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", name}}}}));
    }

    // Brings the fixture to the point where the restore tree can be used: log in, keep the two
    // controllers, back up the set by a real button click, wait for the catalogue, then open the
    // section and refresh. The account service and the computer folder must be set up beforehand.
    void openAndLogInAndBackUp()
    {
        kwtest::storeDestinationDrive("ann", "Drive");
        app = std::make_unique<kwtest::MainApplication>();
        QString error;
        ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", "pw", &error)) << error.toStdString();
        restore = app->controller.remoteViewController();
        ops = app->controller.remoteItemOperations();
        ASSERT_TRUE(restore && ops);
        // Connected before any operation starts, so no outcome can be missed. The lists gather one
        // entry for each end signal, and comparing with a one-element list also proves that the
        // operation ended just once.
        QObject::connect(ops, &RemoteItemOperations::renameEnded, [this](const QString &o) { renames << o; });
        QObject::connect(ops, &RemoteItemOperations::deleteEnded, [this](const QString &o) { deletes << o; });
        FileSystemController *tree = app->controller.fileSystemController();
        // The set is added to the backup selection and saved before the button is pressed, so the
        // backup has something to work on.
        tree->addPathForBackup(KVVolumes::maskedPath(set()));
        tree->saveDataToDisk();
        BackupViewController *backup = app->controller.backupViewController();
        QStringList ended;
        QObject::connect(backup, &BackupViewController::backupEnded, [&](const QString &o) { ended << o; });
        QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
        ASSERT_TRUE(kwtest::waitUntil([&] { return !ended.isEmpty(); }, 120000));
        ASSERT_EQ(ended, QStringList{"success"});
        const QString inBackup = "/annlaptop" + set() + "/Docs/sub/b.txt";
        // The end signal alone is not taken as proof that the catalogue is complete. Polling for
        // the most deeply nested file keeps the refresh below from listing the tree too early.
        ASSERT_TRUE(kwtest::waitUntil([&] { return catalogued("ann", "/").contains(inBackup); }, 30000));
        // Drops whatever login and backup reported, so that index 0 is the first alert raised by
        // the operation under test.
        alerts.clear();
        QListWidget *sections = app->tabs()->mTableView;
        // Item views receive mouse events on their viewport, so the click goes there, at the
        // centre of the second row, which opens the Restore section.
        QTest::mouseClick(sections->viewport(), Qt::LeftButton, {},
                          sections->visualItemRect(sections->item(1)).center());
        QTest::mouseClick(restore->mRefreshButton, Qt::LeftButton);
    }

    // Waits up to 30 seconds for a child row with exactly this text, because rows may arrive after
    // their parent is expanded. An invalid parent means the top level, and an invalid result means
    // the row did not appear. The index is not persistent, so look it up again after the model
    // changes.
    QModelIndex rowNamed(const QModelIndex &parent, const QString &name)
    {
        QModelIndex found;
        kwtest::waitUntil(
            [&] {
                // Fetched again on every try instead of being held across the wait, during which
                // the view could be given another model.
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

    // A snapshot without waiting, unlike rowNamed, so call it once the operation has ended. It can
    // show that a name is absent without sitting out a timeout.
    QStringList rowNames(const QModelIndex &parent) const
    {
        QStringList names;
        RemoteTreeModel *model = restore->outlineModel();
        for (int r = 0; r < model->rowCount(parent); ++r)
            names << model->index(r, 0, parent).data().toString();
        return names;
    }

    // Walks from the top level, starting with an invalid index. For "annlaptop/home/Fixture" it
    // finds "annlaptop", expands it so that its children get listed, then does the same for "home"
    // and "Fixture". The last row is left expanded too.
    QModelIndex openPath(const QString &path)
    {
        QModelIndex at;
        for (const QString &name : path.split('/', Qt::SkipEmptyParts)) {
            at = rowNamed(at, name);
            if (!at.isValid()) {
                // The ASSERT macros need a function that returns void, so the failure is recorded
                // this way and the invalid index tells the caller to stop.
                ADD_FAILURE() << "no row " << name.toStdString() << " on the way to " << path.toStdString();
                return QModelIndex();
            }
            restore->mOutlineView->scrollTo(at);
            restore->mOutlineView->expand(at);
        }
        return at;
    }

    // Types a name into the open rename sheet and presses its button.
    void typeNewName(const QString &name)
    {
        // RenameFile must have opened the sheet. A refused name leaves it open, so this can be
        // called repeatedly on the same sheet.
        ASSERT_TRUE(ops->renameSheet());
        kwtest::typeInto(ops->renameField(), name);
        QTest::mouseClick(ops->renameButton(), Qt::LeftButton);
    }

    // Declared before the application, so it is destroyed after it: members go in reverse order,
    // and the application must not outlive its home folder.
    kwtest::TempHome home;
    std::unique_ptr<kwtest::MainApplication> app;
    // Both pointers are borrowed from the application's controller, are null until the login, and
    // must not be used once the application has been reset.
    RemoteViewController *restore = nullptr;
    RemoteItemOperations *ops = nullptr;
    QStringList alerts, renames, deletes;
    // Button numbers for coming alerts, taken from the front. For the delete question 1 is "Yes"
    // and 2 is "No".
    QList<int> answers;
    QString screenshotOfNextAlert;
};

} // namespace

// The steps build on each other: the refused names leave "Docs" in place, the good name turns it
// into "Papers", and the delete then works on "Papers". Moving one step changes what the later
// ones find.
TEST_F(EndToEndRemoteItems, DriveAccountRenamesAndDeletesAFolderOnTheDriveInTheCatalogueAndInTheRows)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    writeComputerFolder("ann", "annlaptop");
    openAndLogInAndBackUp();
    // No separator is needed here, because the set's path already begins with a slash.
    const QModelIndex fixture = openPath("annlaptop" + set());
    ASSERT_TRUE(fixture.isValid());
    QModelIndex docs = rowNamed(fixture, "Docs");
    ASSERT_TRUE(docs.isValid());
    // The same tail under two prefixes: this one is the real folder on the test drive, while
    // inBackup is the path as the catalogue and the tree know it, starting at "/annlaptop".
    const QString onDrive = kwtest::driveAccountFolder() + "/annlaptop" + set();
    const QString inBackup = "/annlaptop" + set();
    // The folder's child is listed before the rename.
    restore->mOutlineView->expand(docs);
    // Loads a node under the old path. Without it, the later check that "/Docs/sub" is gone would
    // pass even if the rename left loaded children behind.
    ASSERT_TRUE(rowNamed(docs, "sub").isValid());

    // Names that cannot be used change nothing, and the sheet says why.
    TreeViewNode *docsNode = restore->nodeForIndex(docs);
    ASSERT_TRUE(ops->validateMenuItem("RenameFile", docsNode));
    ops->RenameFile(docsNode);
    // Every refusal has its own wording, so the order of the checks matters too: "Docs" does exist
    // in the folder, yet it must be reported as unchanged and not as taken. "Other" is the sibling
    // folder made in SetUp.
    const struct
    {
        const char *name;
        const char *reason;
    } refused[] = {
        {"", "The name cannot be empty."},
        {"a/b", "The name cannot contain \"/\"."},
        {"..", "\".\" and \"..\" cannot be used as names."},
        {".", "\".\" and \"..\" cannot be used as names."},
        {"Docs", "The name is the same as before."},
        {"Other", "An item named 'Other' already exists in this folder."},
    };
    for (const auto &r : refused) {
        typeNewName(r.name);
        EXPECT_EQ(ops->renameReason()->text(), r.reason) << r.name;
        EXPECT_TRUE(ops->renameSheet() && ops->renameSheet()->isVisible()) << r.name;
    }
    EXPECT_FALSE(kwtest::saveScreenshot(ops->renameSheet(), "RenameSheet").isEmpty());
    // Neither an end signal nor a change on the drive may follow from the refused names.
    EXPECT_TRUE(renames.isEmpty());
    EXPECT_TRUE(QFileInfo(onDrive + "/Docs").isDir());

    // A good name: drive, catalogue and rows change together.
    typeNewName("Papers");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !renames.isEmpty(); }, 30000));
    EXPECT_EQ(renames, QStringList{"success"}) << restore->mOutputLabel->text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(onDrive + "/Docs"));
    // The computer's own copy still has the old folder name, since the rename concerns the backup
    // alone. It therefore serves as the reference for the content.
    EXPECT_EQ(kwtest::readFile(onDrive + "/Papers/sub/b.txt"), kwtest::readFile(set() + "/Docs/sub/b.txt"));
    // The whole set is compared, so a lost file, a leftover or a doubled path component would
    // fail, not just a missing "Papers".
    EXPECT_EQ(catalogued("ann", inBackup + "/Papers"),
              QSet<QString>({inBackup + "/Papers/a.txt", inBackup + "/Papers/sub/b.txt"}));
    EXPECT_TRUE(catalogued("ann", inBackup + "/Docs").isEmpty());
    QStringList names = rowNames(fixture);
    EXPECT_TRUE(names.contains("Papers") && !names.contains("Docs")) << names.join(",").toStdString();
    // The renamed folder's children are known under the new path.
    EXPECT_TRUE(restore->nodeForRemotePath("annlaptop" + set().mid(0) + "/Papers/sub") != nullptr
                || restore->treeController()->nodeForPath(inBackup + "/Papers/sub") != nullptr);
    EXPECT_EQ(restore->treeController()->nodeForPath(inBackup + "/Docs/sub"), nullptr);

    // Delete asks first: "No" touches nothing.
    const QModelIndex papers = rowNamed(fixture, "Papers");
    ASSERT_TRUE(papers.isValid());
    TreeViewNode *papersNode = restore->nodeForIndex(papers);
    answers = {2};
    screenshotOfNextAlert = "DeleteQuestion";
    ops->delteFile(papersNode);
    // The question names what goes.
    EXPECT_TRUE(alerts.value(0).startsWith("Would you like to delete the selected item(s)?\n\n"));
    // The alert list was emptied after the backup, so entry 0 is this question. value() yields an
    // empty string when there is none, which fails the check instead of crashing.
    EXPECT_TRUE(alerts.value(0).endsWith("/Papers")) << alerts.value(0).toStdString();
    EXPECT_TRUE(deletes.isEmpty());
    EXPECT_TRUE(QFileInfo(onDrive + "/Papers").isDir());
    // "Yes": the folder only, from the drive, the catalogue and the rows.
    answers = {1};
    // The node from before can be used again, since "No" left the tree as it was.
    ops->delteFile(papersNode);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !deletes.isEmpty(); }, 30000));
    EXPECT_EQ(deletes, QStringList{"success"});
    EXPECT_FALSE(QFileInfo::exists(onDrive + "/Papers"));
    EXPECT_TRUE(QFileInfo::exists(onDrive + "/Other/x.txt"));
    EXPECT_TRUE(QFileInfo::exists(onDrive + "/top.txt"));
    // Polled, because the catalogue may catch up only after the delete has reported its end.
    EXPECT_TRUE(kwtest::waitUntil([&] { return catalogued("ann", inBackup + "/Papers").isEmpty(); }, 30000));
    // Also shows that the catalogue can still be read, as the helper returns an empty set for an
    // unreadable one as well.
    EXPECT_TRUE(catalogued("ann", inBackup).contains(inBackup + "/Other/x.txt"));
    names = rowNames(fixture);
    EXPECT_FALSE(names.contains("Papers")) << names.join(",").toStdString();
    EXPECT_TRUE(names.contains("Other"));

    // Nothing ticked: Delete says so and asks nothing.
    alerts.clear();
    // The button works on ticked rows, unlike the calls above that pass a node. The message
    // appears in the output label and not as an alert.
    QTest::mouseClick(ops->mDeleteButton, Qt::LeftButton);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(restore->mOutputLabel->text(), "No items selected");
}

TEST(RemoteItemRules, FolderSizeTexts)
{
    // The flag decides the unit: without the catalogue "2" is already in KB, with it 2048 is in
    // bytes, and both read 2 KB. Negative sizes are error codes, and numbers may arrive as text.
    // The name is the last path component. The doubled and trailing spaces belong to the expected
    // texts.
    const struct
    {
        QVariantMap answer;
        bool catalogue;
        QString text;
    } cases[] = {
        {{{"fileSize", "-2"}}, false, "Your account is under maintenance. Try later."},
        {{{"fileSize", -1}}, true, "Unable to retrieve the file size at this moment. Try again later. "},
        {{{"fileSize", "2"}}, false, "Size of folder 'Docs'  is 2 KB."},
        {{{"fileSize", 2048}, {"FileCount", "3"}}, true, "Size of folder 'Docs'  is 2 KB\nContains: 3 files"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RemoteItemOperations::folderSizeText("/annlaptop/Users/jo/Docs", c.answer, c.catalogue), c.text);
    // A key has a leading slash and no trailing one, so both spellings of a folder lead to the
    // same entry.
    EXPECT_EQ(RemoteItemOperations::treeKey("/annlaptop/x/"), "/annlaptop/x");
    EXPECT_EQ(RemoteItemOperations::treeKey("annlaptop/x"), "/annlaptop/x");
}

namespace {

// The storage-used figure the main window shows, and the one the monitor
// reads from the user's details file, in the same words.
QString shownStorage(kwtest::MainApplication &app) { return app.tabs()->mQuotaLable->text(); }

QString storedStorage(KVMainController &controller)
{
    const double usedMB = controller.getQuotaDetails().value("USEDQUOTASIZE").toDouble();
    return "Storage space used: "
        + SVUtility::formatedFileSizeAsString(QVariant::fromValue(qlonglong(std::llround(usedMB * 1024 * 1024))));
}

} // namespace

// Login and backup are spelled out here instead of using the fixture's helper, because the figure
// has to be read between the two.
TEST_F(EndToEndRemoteItems, TheStorageUsedFollowsABackupAndADeleteWithoutAClick)
{
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", "pw")}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    KVTiming::set("StorageRefreshDelay", 0.05);
    writeComputerFolder("ann", "annlaptop");
    // These 2097152 bytes lift the total into megabytes, as the four small files come to just 282
    // bytes. The file lies in "Docs", so deleting that folder takes the figure back below a
    // megabyte.
    kwtest::writeFile(set() + "/Docs/big.bin", QByteArray(2 * 1024 * 1024, 'b'));
    // The figure after the login, before any backup.
    kwtest::storeDestinationDrive("ann", "Drive");
    app = std::make_unique<kwtest::MainApplication>();
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", "pw", &error)) << error.toStdString();
    restore = app->controller.remoteViewController();
    ops = app->controller.remoteItemOperations();
    ASSERT_TRUE(restore && ops);
    QObject::connect(ops, &RemoteItemOperations::deleteEnded, [this](const QString &o) { deletes << o; });
    // Both conditions are needed: the text alone could be an earlier figure while a calculation is
    // still running.
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return shownStorage(*app).startsWith("Storage space used: ") && !app->tabs()->isStorageCalculationRunning();
    })) << shownStorage(*app).toStdString();
    const QString atLogin = shownStorage(*app);

    // The backup: the figure changes by itself, to what the drive holds, and
    // the monitor's file holds the same figure.
    FileSystemController *tree = app->controller.fileSystemController();
    tree->addPathForBackup(KVVolumes::maskedPath(set()));
    tree->saveDataToDisk();
    BackupViewController *backup = app->controller.backupViewController();
    QStringList ended;
    QObject::connect(backup, &BackupViewController::backupEnded, [&](const QString &o) { ended << o; });
    QTest::mouseClick(backup->mBackupButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !ended.isEmpty(); }, 120000));
    ASSERT_EQ(ended, QStringList{"success"});
    // A change alone could be an intermediate figure, so the wait also asks for a finished
    // calculation and a size in megabytes.
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return !app->tabs()->isStorageCalculationRunning() && shownStorage(*app) != atLogin
            && shownStorage(*app).endsWith(" MB");
    }, 30000)) << atLogin.toStdString() << " / " << shownStorage(*app).toStdString();
    const QString afterBackup = shownStorage(*app);
    // Equal texts mean equality to the precision shown, not to the byte.
    EXPECT_EQ(storedStorage(app->controller), afterBackup);
    EXPECT_NE(app->tabs()->mQuotaProgressIndicator->percentText(), "Unknown");

    // The Restore section shows its hint to refresh; Refresh lists the tree
    // again with the backup's files.
    QListWidget *sections = app->tabs()->mTableView;
    QTest::mouseClick(sections->viewport(), Qt::LeftButton, {}, sections->visualItemRect(sections->item(1)).center());
    // isHidden() looks at the widget's own state and not at its parents, so the check does not
    // depend on whether the window is on screen.
    EXPECT_FALSE(restore->mImgViewRefreshGuide->isHidden());
    const QString inBackup = "/annlaptop" + set() + "/Docs/sub/b.txt";
    ASSERT_TRUE(kwtest::waitUntil([&] { return catalogued("ann", "/").contains(inBackup); }, 30000));
    QTest::mouseClick(restore->mRefreshButton, Qt::LeftButton);
    EXPECT_TRUE(restore->mImgViewRefreshGuide->isHidden());

    // A delete in the restore tree: the figure changes again.
    const QModelIndex fixture = openPath("annlaptop" + set());
    ASSERT_TRUE(fixture.isValid());
    const QModelIndex docs = rowNamed(fixture, "Docs");
    ASSERT_TRUE(docs.isValid());
    answers = {1};
    ops->delteFile(restore->nodeForIndex(docs));
    ASSERT_TRUE(kwtest::waitUntil([&] { return !deletes.isEmpty(); }, 30000));
    ASSERT_EQ(deletes, QStringList{"success"});
    ASSERT_TRUE(kwtest::waitUntil([&] {
        return !app->tabs()->isStorageCalculationRunning() && shownStorage(*app) != afterBackup;
    }, 30000)) << shownStorage(*app).toStdString();
    // With "big.bin" gone the remaining files are far too small for megabytes, so this proves that
    // the figure fell and did not merely change.
    EXPECT_FALSE(shownStorage(*app).endsWith(" MB")) << shownStorage(*app).toStdString();
    EXPECT_EQ(storedStorage(app->controller), shownStorage(*app));
}
