// The backup tab against the real engines: a drive account through the
// storage utility onto a folder presented as a drive, the catalogue manager
// of the login recording what landed.

#include "BackupTabFixture.h"
#include "KWFullFolder.h"

#include <QPushButton>
#include <QToolButton>
#include <QImage>
#include <QTimer>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

using kwtest::BackupTabTest;

} // namespace

TEST_F(BackupTabTest, ABackupLandsOnTheDriveIsLoggedAndCataloguedThenIsInSync)
{
    const QStringList files = makeFiles(set(), 40);
    loginODX();
    writeBackupSet({set()});

    tab->backupNow();
    // The controls go at once, before the engine reports its start.
    EXPECT_FALSE(tab->mBackupButton->isEnabled());
    EXPECT_FALSE(fileSystem->volumesPopUpButton()->isEnabled());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_EQ(tab->mOpLabel->text(), "Backup completed successfully");
    EXPECT_TRUE(tab->mBackupButton->isEnabled());
    EXPECT_TRUE(fileSystem->volumesPopUpButton()->isEnabled());
    EXPECT_FALSE(tab->isBackupRunning());
    EXPECT_EQ(alertTexts.size(), 1); // the volume question only
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();

    const QStringList log = sessionLog();
    EXPECT_TRUE(logHas(log, "Backed up successfully")) << log.join("\n").toStdString();
    EXPECT_EQ(countLines(log), QStringList({"Number of files considered for backup :40",
                                            "Number of files found to be in sync :0",
                                            "Number of files backed up now :40"}));
    QSet<QString> expected;
    for (const QString &f : files)
        expected.insert("/annlaptop" + f);
    EXPECT_TRUE(kwtest::waitUntil([&] { return catalogued() == expected; }, 30000))
        << catalogued().size() << " of " << expected.size();

    // Again, nothing changed: every file in sync, nothing sent.
    const QString firstLog = tab->backupSessionFilePath();
    outcomes.clear();
    alertAnswers = {1};
    waitForNextSecond(); // a session log of its own
    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_NE(tab->backupSessionFilePath(), firstLog);
    EXPECT_EQ(countLines(sessionLog()), QStringList({"Number of files considered for backup :40",
                                                     "Number of files found to be in sync :40",
                                                     "Number of files backed up now :0"}));
}

TEST_F(BackupTabTest, RefusalsComeBeforeAnythingRuns)
{
    makeFiles(set(), 3);
    struct Case
    {
        const char *name;
        std::function<void()> arrange;
        QList<int> answers;
        QString expected; // the last alert's text
    };
    const QString refusal = "You cannot select 'Drive' volume as your wanderly backup location.Reason: The "
                            "selected volume is part of your backup set.";
    const Case cases[] = {
        {"a folder holding the drive's backup folder", [&] { writeBackupSet({set(), home.path()}); }, {1}, refusal},
        {"the drive itself", [&] { writeBackupSet({KVVolumes::pathForDrive("Drive")}); }, {1}, refusal},
        {"the whole computer", [&] { writeBackupSet({"/"}); }, {1}, refusal},
        {"no computer folder name",
         [&] {
             writeBackupSet({set()});
             QFile::remove(SVLocalizedString("MultipleMacStatePath"));
         },
         {1}, "This computer has no folder name for its backups in your account. Choose one in the monitor's "
              "settings (General), then back up again."},
        {"a computer folder name that is not one name",
         [&] {
             writeBackupSet({set()});
             writeComputerFolder("../x");
         },
         {1}, "This computer has no folder name for its backups in your account. Choose one in the monitor's "
              "settings (General), then back up again."},
        {"the volume question answered No", [&] { writeBackupSet({set()}); }, {0},
         "You have selected 'Drive' volume for backup. Would you like to proceed?"},
        {"an empty backup set", [&] { writeBackupSet({}); }, {1, 0},
         "There are no files / folders selected for backup. Would you like Kavrin Wanderly to automatically select "
         "the files / folders for backup?"},
        {"the drive missing", [&] { kwtest::detachTestDrive(); }, {1}, "'Drive' volume does not exist"},
    };
    loginODX();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeComputerFolder("annlaptop");
        ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
        c.arrange();
        alertTexts.clear();
        alertAnswers = c.answers;
        tab->backupNow();
        ASSERT_FALSE(alertTexts.isEmpty());
        EXPECT_EQ(alertTexts.last(), c.expected);
        EXPECT_FALSE(tab->isBackupRunning());
        EXPECT_TRUE(tab->mBackupButton->isEnabled());
        EXPECT_TRUE(tab->backupSessionFilePath().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(kwtest::driveAccountFolder() + "/annlaptop"));
    }
    kwtest::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(outcomes.isEmpty());
}

TEST_F(BackupTabTest, StopMidRunEndsWithOneCancelAndNoFurtherRun)
{
    const QStringList files = makeFiles(set(), 1200); // two blocks: the second must never run
    loginODX();
    // The storage figure asked at the login is a run of the utility of its
    // own: only the backup's runs are counted.
    ASSERT_TRUE(kwtest::waitUntil(
        [&] { return !tabs->mQuotaLable->text().isEmpty() && !tabs->isStorageCalculationRunning(); }));
    faults("runs 100\nstall 0.05\n");
    writeBackupSet({set()});
    tab->backupNow();
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab->totalFileCount() > 0; }, 30000));
    ASSERT_FALSE(panel->mStopButton->isHidden());
    // A new login or drive change while it runs keeps the running engine.
    ODXBackupManager *running = tab->odxBackupManager();
    EXPECT_FALSE(tab->backupInitialise());
    EXPECT_EQ(tab->odxBackupManager(), running);
    EXPECT_TRUE(tab->isBackupRunning());
    tab->showProgressView();
    QTest::mouseClick(panel->mStopButton, Qt::LeftButton);
    EXPECT_EQ(panel->mProceesStatus->text(), "Stopping backup operation...");
    ASSERT_TRUE(waitForEnd());
    kwtest::waitUntil([] { return false; }, 500);
    EXPECT_EQ(outcomes, QStringList({"cancel"}));
    EXPECT_EQ(tab->mOpLabel->text(), "Backup operation cancelled");
    EXPECT_EQ(faultRuns(), 1);
    EXPECT_TRUE(tab->mBackupButton->isEnabled());
    EXPECT_FALSE(tab->isBackupRunning());
    // The cancel writes no summary.
    EXPECT_TRUE(countLines(sessionLog()).isEmpty());
    // The engine due since is made once the backup has ended.
    EXPECT_TRUE(kwtest::waitUntil([&] { return tab->odxBackupManager() != running; }));
}

TEST_F(BackupTabTest, PauseHoldsTheTransferAndResumeLetsItFinish)
{
    makeFiles(set(), 30);
    faults("stall 0.05\n");
    loginODX();
    writeBackupSet({set()});
    tab->backupNow();
    ASSERT_TRUE(kwtest::waitUntil([&] { return tab->totalFileCount() > 0; }, 30000));
    ASSERT_FALSE(panel->mPauseButton->isHidden());
    const QString throttle = tab->odxBackupManager()->operationFolder() + "/SVThrottle";
    const QByteArray before = kwtest::readFile(throttle);
    QTest::mouseClick(panel->mPauseButton, Qt::LeftButton);
    EXPECT_TRUE(panel->isPaused());
    EXPECT_EQ(kwtest::readFile(throttle), "-1");
    QTest::mouseClick(panel->mPauseButton, Qt::LeftButton);
    EXPECT_FALSE(panel->isPaused());
    EXPECT_EQ(kwtest::readFile(throttle), before);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"success"}));
}

TEST_F(BackupTabTest, ADriveUnpluggedMidRunFailsOnceAndRecordsOnlyWhatLanded)
{
    const QStringList files = makeFiles(set(), 200);
    faults("stall 0.02\n");
    loginODX();
    writeBackupSet({set()});
    tab->backupNow();
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(onDrive(files[5])); }, 30000));
    const QString backing = home.path() + "/backing";
    kwtest::detachTestDrive();
    ASSERT_TRUE(waitForEnd(120000));
    kwtest::waitUntil([] { return false; }, 500);
    EXPECT_EQ(outcomes, QStringList({"failure"}));
    EXPECT_TRUE(tab->mOpLabel->text().startsWith("Some of the files are not transferred") ||
                tab->mOpLabel->text().startsWith("Backup failed"))
        << tab->mOpLabel->text().toStdString();
    const QStringList log = sessionLog();
    EXPECT_FALSE(log.filter("not transferred").isEmpty() && log.filter("Reason").isEmpty())
        << log.join("\n").toStdString();

    // Everything the catalogue holds is on the drive.
    const QString onBacking = backing + "/KavrinWanderly/ann";
    ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
    kwtest::waitUntil([] { return false; }, 500); // the last journal tick
    const QSet<QString> rows = catalogued();
    EXPECT_LT(rows.size(), files.size());
    for (const QString &row : rows)
        EXPECT_TRUE(QFileInfo::exists(onBacking + row)) << row.toStdString();
}

TEST_F(BackupTabTest, OverQuotaAsksAboutTheUpgradeAndGivesTheControlsBack)
{
    makeFiles(set(), 10);
    faults("quota 100\n");
    loginODX();
    writeBackupSet({set()});
    alertAnswers = {1, 0}; // proceed; then Continue, not Upgrade
    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(kwtest::waitUntil([&] { return alertTexts.size() == 2; }));
    EXPECT_EQ(outcomes, QStringList({"quota"}));
    EXPECT_EQ(alertTitles.last(), "Quota Exceeded");
    EXPECT_EQ(alertTexts.last(),
              "You have utilized the allocated storage space. For further backups, upgrade your account.");
    EXPECT_TRUE(logHas(sessionLog(),
                       "You have utilized the allocated storage space. For further backups, upgrade your account."));
    EXPECT_TRUE(tab->mBackupButton->isEnabled());
    EXPECT_FALSE(tab->isBackupRunning());
}

TEST_F(BackupTabTest, ProgressLinesAndThumbnailBatches)
{
    loginODX();
    writeBackupSet({set()});
    tab->backupNow();
    // Progress as the engine reports it, file by file.
    ODXBackupManager *engine = tab->odxBackupManager();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(waitForEnd()); // an empty folder: the session ends at once
    outcomes.clear();
    // The thumbnail timer of that backup has had its last tick.
    QTimer *thumbnailTimer = tab->findChild<QTimer *>("thumbnailTimer");
    ASSERT_TRUE(thumbnailTimer);
    ASSERT_TRUE(kwtest::waitUntil([&] { return !thumbnailTimer->isActive(); }));
    // Records are taken from the event loop.
    auto feed = [&](const QVariantMap &progress) {
        tab->operationDidReceiveData(progress, engine);
        ASSERT_TRUE(kwtest::waitUntil([&] { return tab->pendingProgressCount() == 0; }));
    };
    feed({{"percentage", "42"}, {"filename", "/a/b.txt"}, {"filesize", "1 KB"},
                                  {"tansferMode", "[Full File]"}, {"totalFileCount", "7"}});
    EXPECT_EQ(panel->mFilePath->text(), "[Full File] /a/b.txt  (1 KB)");
    EXPECT_EQ(panel->mPercentageText->text(), "42 %");
    EXPECT_EQ(tabs->mBackupMiniPercentage->text(), "42 %");
    EXPECT_EQ(tab->totalFileCount(), 7);
    feed({{"filename", "/a/c.txt"}, {"filesize", "2 KB"}, {"tansferMode", "[Sync File]"}});
    EXPECT_EQ(panel->mFilePath->text(), " /a/c.txt  (2 KB)");

    // Images: only finished ones are queued, never those found in sync;
    // the 25th starts a batch at once.
    auto done = [&](const QString &name, const QString &mode) {
        feed({{"filename", name}, {"tansferMode", mode}, {"fileTransferedStatus", "Done"}});
    };
    feed({{"filename", "/p/in-progress.jpg"}, {"tansferMode", "[Full File]"}});
    done("/p/same.jpg", "[Sync File]");
    done("/p/notes.txt", "[Full File]");
    EXPECT_EQ(tab->queuedThumbnailCount(), 0);
    for (int i = 0; i < 24; ++i)
        done(QString("/p/img%1.JPG").arg(i), "[Full File]");
    EXPECT_EQ(tab->queuedThumbnailCount(), 24);
    done("/p/img24.png", "[Full File]");
    EXPECT_EQ(tab->queuedThumbnailCount(), 0);
    EXPECT_EQ(tab->runningThumbnailBatches(), 1);
    // Those after it wait for the timer.
    for (int i = 25; i < 49; ++i)
        done(QString("/p/img%1.gif").arg(i), "[Incremental File]");
    EXPECT_EQ(tab->queuedThumbnailCount(), 24);
    tab->checkForImageFiles(); // no backup runs any more: the rest goes
    EXPECT_EQ(tab->queuedThumbnailCount(), 0);
    EXPECT_TRUE(kwtest::waitUntil([&] { return tab->runningThumbnailBatches() == 0; }, 60000));
}


TEST_F(BackupTabTest, PhotosGetThumbnailsAndTimeMachineFoldersTheirAttributeListsBesideTheBackup)
{
    // A photo, and a Time Machine folder whose machine folder carries an
    // attribute.
    const QString photo = set() + "/Pictures/holiday.jpg";
    QDir().mkpath(QFileInfo(photo).path());
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(photo, "JPEG"));
    const QString tm = set() + "/tm/Backups.backupdb";
    ASSERT_TRUE(kwtest::writeFile(tm + "/annlaptop/snapA/a.txt", "a"));
    if (::setxattr(QFile::encodeName(tm + "/annlaptop").constData(), "user.machine", "uuid-1", 6, 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    loginODX();
    writeBackupSet({set() + "/Pictures", tm});
    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_EQ(kwtest::readFile(onDrive(photo)), kwtest::readFile(photo));
    // The batch of the end of the backup puts the renditions beside the photo.
    EXPECT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(onDrive(photo) + "_THSML"); }, 60000));
    EXPECT_TRUE(kwtest::waitUntil([&] { return tab->runningThumbnailBatches() == 0; }, 60000));
    // The attribute list of the machine folder beside the Time Machine folder.
    const QString list = onDrive(tm) + "/.__annlaptop.idxlist";
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(list); }, 60000));
    EXPECT_EQ(KVPlist::read(list).toMap().value("annlaptop").toMap().value("user.machine").toByteArray(), "uuid-1");
}

// A destination path wider than the page loses its middle on screen; the
// label keeps the whole path as its text and tooltip and never widens the
// page.
TEST_F(BackupTabTest, ALongDestinationPathIsShortenedInTheMiddleWithTheWholePathAsTooltip)
{
    const QString path = "/media/ann/A drive with a rather long name/" + QString("nested folder/").repeated(12) + "Last";
    tab->resize(640, 420);
    tab->show();
    auto *label = tab->findChild<QLabel *>("mBackupPathLable");
    ASSERT_NE(label, nullptr);
    emit controller->backupPathChanged(path);
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text(), "Backup Path: " + path);
    EXPECT_EQ(label->toolTip(), path);
    EXPECT_LE(tab->minimumSizeHint().width(), 640);
    EXPECT_EQ(tab->width(), 640);
    EXPECT_LT(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_FALSE(kwtest::saveScreenshot(tab.get(), "BackupPathElided").isEmpty());
}

// The outcome sends the user to the session log: every item left out is named
// there with its reason, next to the summary; a set that holds a folder and
// items below it (as a tree ticked after it was opened once stored it) backs
// up and counts each file once.
TEST_F(BackupTabTest, EveryFailedItemIsNamedInTheSessionLogAndNothingIsCountedTwice)
{
    const QStringList files = makeFiles(set(), 12);
    const QString broken = set() + "/d1/two\nlines.txt";
    ASSERT_TRUE(kwtest::writeFile(broken, "a name with a line break\n"));
    const QString fifo = set() + "/d2/a pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString locked = set() + "/locked";
    ASSERT_TRUE(kwtest::writeFile(locked + "/inside.txt", "cannot be read\n"));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    const bool lockHolds = !QDir(locked).isReadable();
    loginODX();
    writeBackupSet({set(), set() + "/d1", set() + "/d1/e1", files[0], files[7]});

    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(outcomes, QStringList({"failure"}));
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();

    const QStringList log = sessionLog();
    const QString text = log.join("\n");
    auto lineNaming = [&](const QString &what) {
        for (const QString &line : log)
            if (line.contains(what))
                return line;
        return QString();
    };
    const QString brokenLine = lineNaming("two\\nlines.txt");
    EXPECT_TRUE(brokenLine.contains("Error:") && brokenLine.contains("line break")) << text.toStdString();
    const QString fifoLine = lineNaming(fifo);
    EXPECT_TRUE(fifoLine.contains("Error:") && fifoLine.contains("FIFO")) << text.toStdString();
    if (lockHolds) {
        const QString lockedLine = lineNaming(locked);
        EXPECT_TRUE(lockedLine.contains("Error:") && lockedLine.contains("Permission denied")) << text.toStdString();
    }
    // Each file once (the one in the locked folder where the lock holds
    // nobody back), and the one whose name could not be listed.
    const int readable = lockHolds ? 12 : 13;
    EXPECT_EQ(countLines(log), QStringList({QString("Number of files considered for backup :%1").arg(readable + 1),
                                            "Number of files found to be in sync :0",
                                            QString("Number of files backed up now :%1").arg(readable)}))
        << text.toStdString();
}

// A session of many files and one that fails: the session log opens with
// the outcome, the counts and the failed item with its reason, within what
// the log lists show of a log; every per-file line follows, none lost.
TEST_F(BackupTabTest, TheSessionLogOpensWithItsSummaryAndFailedItemsBeforeThePerFileLines)
{
    const QStringList files = makeFiles(set(), 400);
    const QString broken = set() + "/d3/two\nlines.txt";
    ASSERT_TRUE(kwtest::writeFile(broken, "a name with a line break\n"));
    loginODX();
    writeBackupSet({set()});
    tab->backupNow();
    ASSERT_TRUE(waitForEnd(120000));
    EXPECT_EQ(outcomes, QStringList({"failure"}));

    const QStringList log = sessionLog();
    const QString text = log.join("\n");
    auto firstLine = [&](const std::function<bool(const QString &)> &is) {
        for (int i = 0; i < log.size(); ++i)
            if (is(log[i]))
                return i;
        return -1;
    };
    auto isFileLine = [](const QString &line) { return line.contains(" File: ") && line.contains(" File size: "); };
    const int firstFile = firstLine(isFileLine);
    ASSERT_GE(firstFile, 0) << text.toStdString();
    const int outcome = firstLine([](const QString &l) { return l.contains("Some of the files are not transferred"); });
    const int considered = firstLine([](const QString &l) { return l.endsWith("Number of files considered for backup :401"); });
    const int backedUp = firstLine([](const QString &l) { return l.endsWith("Number of files backed up now :400"); });
    const int failed = firstLine([](const QString &l) { return l.contains("Error:") && l.contains("two\\nlines.txt"); });
    for (const int at : {outcome, considered, backedUp, failed}) {
        EXPECT_GE(at, 0) << text.left(4000).toStdString();
        EXPECT_LT(at, firstFile) << text.left(4000).toStdString();
    }
    EXPECT_EQ(log.filter(QRegularExpression("Error:.*two\\\\nlines\\.txt")).size(), 1);
    EXPECT_EQ(std::count_if(log.cbegin(), log.cend(), isFileLine), 400);
    // What the log lists show of a long log holds all of it.
    const QString shown = QString::fromUtf8(kwtest::readFile(tab->backupSessionFilePath()).left(10240));
    for (const char *said : {"Some of the files are not transferred", "Number of files considered for backup :401",
                             "Number of files backed up now :400", "two\\nlines.txt"})
        EXPECT_TRUE(shown.contains(said)) << said;
    // The log stays the user's own.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                                          | QFileDevice::WriteOther;
    EXPECT_FALSE(QFileInfo(tab->backupSessionFilePath()).permissions() & others);
}

// A backup whose files cannot reach the catalogue is no success: the
// catalogue folder on a file system with no room left (the files themselves
// land on the drive). The next run, with room again, records them.
TEST_F(BackupTabTest, ACatalogueThatCannotBeWrittenFailsTheSessionAndSaysWhatToDo)
{
    const QStringList files = makeFiles(set(), 12);
    loginODX();
    writeBackupSet({set()});
    kwtest::FullFolder full(KVSupportFileManager::kvFileManager()->pathForApplicationFile(44));
    if (!full.isMounted())
        GTEST_SKIP() << "the catalogue folder needs a file system of its own (mounting needs root)";

    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"failure"}));
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onDrive(f)), kwtest::readFile(f)) << f.toStdString();
    EXPECT_TRUE(tab->mOpLabel->text().contains("The catalogue on the destination drive could not be written"))
        << tab->mOpLabel->text().toStdString();
    const QStringList log = sessionLog();
    EXPECT_FALSE(log.filter("could not be written (database or disk is full): 12 file(s)").isEmpty())
        << log.join("\n").toStdString();
    EXPECT_FALSE(log.filter("Free some space on the drive").isEmpty());
    EXPECT_TRUE(logHas(log, "Number of files not recorded in the catalogue :12")) << log.join("\n").toStdString();
    EXPECT_FALSE(logHas(log, "Backed up successfully"));

    full.makeRoom();
    outcomes.clear();
    alertAnswers = {1};
    waitForNextSecond();
    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    QSet<QString> expected;
    for (const QString &f : files)
        expected.insert("/annlaptop" + f);
    EXPECT_EQ(catalogued(), expected);
}

// A catalogue cut in half is said to be damaged, kept aside untouched, and a
// new one made from the drive's files: every backed-up file can be found
// again.
TEST_F(BackupTabTest, ADamagedCatalogueIsKeptAsideAndRebuiltFromTheDrive)
{
    const QStringList files = makeFiles(set(), 30);
    loginODX();
    writeBackupSet({set()});
    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(outcomes, QStringList({"success"}));
    QSet<QString> expected;
    for (const QString &f : files)
        expected.insert("/annlaptop" + f);
    ASSERT_EQ(catalogued(), expected);

    const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
    const QString master = QDir::cleanPath(folder) + "/ann.svds";
    const QByteArray sound = kwtest::readFile(master);
    const QByteArray half = sound.left(sound.size() / 2);
    ASSERT_TRUE(kwtest::writeFile(master, half));

    outcomes.clear();
    alertAnswers = {1};
    waitForNextSecond();
    tab->backupNow();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_TRUE(tab->mOpLabel->text().contains("The catalogue on the destination drive was damaged"))
        << tab->mOpLabel->text().toStdString();
    const QStringList log = sessionLog();
    const QStringList said = log.filter("was damaged. It is kept as ");
    ASSERT_EQ(said.size(), 1) << log.join("\n").toStdString();
    const QStringList aside = QDir(folder).entryList({"ann.svds.damaged-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(kwtest::readFile(QDir(folder).filePath(aside.first())), half);
    EXPECT_EQ(catalogued(), expected);
}
