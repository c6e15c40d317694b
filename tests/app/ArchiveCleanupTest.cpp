// The archive cleanup of the backup tab against the real storage utility and
// catalogue: files gone from the computer are listed and deleted from the
// backup, and nothing else is.

#include "BackupTabFixture.h"
#include "KWTempDir.h"

#include "app/views/ArchiveCleanupController.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

namespace {

using kwtest::BackupTabTest;

// Drives the archive cleanup by mouse clicks, from the tab's button through the explaining window
// to the list of files to delete. The fixture first makes a real backup and waits for the
// catalogue, since the cleanup compares catalogued names with the files on this computer. Tests
// then delete local files, run prepare() and check the list window or the alert that replaces it.
// Catalogued names carry the computer folder "/annlaptop" before the local path, which is why the
// expectations add it.
class ArchiveCleanupTest : public BackupTabTest
{
protected:
    ArchiveCleanupController *cleanup() const { return tab->archiveCleanup(); }

    // Backs the files up and waits until the catalogue holds them all.
    void backUp(const QStringList &files, const QStringList &set)
    {
        writeBackupSet(set);
        tab->backupNow();
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(outcomes.last(), "success");
        QSet<QString> expected;
        for (const QString &f : files)
            expected.insert("/annlaptop" + f);
        // The catalogue can lag behind the end of the backup, so this polls. A superset is enough,
        // because entries from elsewhere do no harm here.
        ASSERT_TRUE(kwtest::waitUntil([&] { return catalogued().contains(expected); }, 30000));
    }

    // Runs the cleanup up to its list window (or to the alert that ends it).
    void prepare()
    {
        QTest::mouseClick(tab->mArchiveCleanupButton, Qt::LeftButton);
        ASSERT_TRUE(cleanup()->otlSyncMsgWindow->isVisible());
        QTest::mouseClick(cleanup()->mContinueButton, Qt::LeftButton);
        // The preparation goes on after the click returns. The events processed afterwards let the
        // window or the alert that follows it appear before the caller looks.
        ASSERT_TRUE(kwtest::waitUntil([&] { return !cleanup()->isPreparing(); }, 30000));
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(ArchiveCleanupTest, AFileGoneFromTheComputerLeavesDriveAndCatalogueAndNothingElseDoes)
{
    // Declared in the test so that the folder behind the second drive outlives the detaching: the
    // file is still there, but its drive is not.
    kwtest::TempDir otherBacking;
    ASSERT_TRUE(KVVolumes::attachFolder("Other", otherBacking.path()));
    const QString other = KVVolumes::pathForDrive("Other") + "/photos/kept.jpg";
    ASSERT_TRUE(kwtest::writeFile(other, "jpeg"));
    const QStringList files = makeFiles(set(), 8);
    loginODX();
    // Kept, sent and catalogued where it is on the drive.
    const QString otherKept = KVVolumes::maskedPath(other);
    EXPECT_EQ(otherKept, otherBacking.path() + "/photos/kept.jpg");
    // The backup set names the folder by its drive path, while the expected file is given by its
    // masked path, the form under which it is sent and catalogued.
    backUp(files + QStringList{otherKept}, {set(), KVVolumes::pathForDrive("Other") + "/photos"});

    // One file deleted here, and the other drive unplugged.
    ASSERT_TRUE(QFile::remove(files[3]));
    KVVolumes::detachDrive("Other");
    const int alertsBefore = int(alertTexts.size());
    prepare();
    ASSERT_TRUE(cleanup()->otlSyncDeleteListWindow->isVisible()) << alertTexts.join(" | ").toStdString();
    // One file gone out of nine is about 11%, under the 25% limit, so the list must open without
    // an alert.
    EXPECT_EQ(int(alertTexts.size()), alertsBefore);
    // The exact comparison also proves that the file of the unplugged drive is not listed: a
    // missing drive must not pass for a deletion.
    EXPECT_EQ(cleanup()->otlSyncListforDelete->toPlainText(), "/annlaptop" + files[3]);
    EXPECT_FALSE(kwtest::saveScreenshot(cleanup()->otlSyncDeleteListWindow, "CleanupList").isEmpty());

    // A line the user types in is never deleted.
    cleanup()->otlSyncListforDelete->setPlainText("/annlaptop" + files[3] + "\n/annlaptop" + files[4]);
    // The spy is in place before the click, and its count is looked at before waiting, because
    // wait() sees just the signals that come after it is called.
    QSignalSpy ended(cleanup(), &ArchiveCleanupController::cleanupEnded);
    QTest::mouseClick(cleanup()->mDeleteButton, Qt::LeftButton);
    ASSERT_TRUE(ended.count() > 0 || ended.wait(30000));
    EXPECT_EQ(ended.first().first().toString(), "success");
    EXPECT_FALSE(QFileInfo::exists(onDrive(files[3])));
    for (int i = 0; i < files.size(); ++i)
        if (i != 3) {
            EXPECT_EQ(kwtest::readFile(onDrive(files[i])), kwtest::readFile(files[i])) << i;
        }
    // The catalogue entry may go later than the file on the drive, hence the wait. The two checks
    // below need none, as those entries must simply still be there.
    EXPECT_TRUE(kwtest::waitUntil([&] { return !catalogued().contains("/annlaptop" + files[3]); }, 30000));
    EXPECT_TRUE(catalogued().contains("/annlaptop" + files[4]));
    EXPECT_TRUE(catalogued().contains("/annlaptop" + otherKept));
}

TEST_F(ArchiveCleanupTest, MoreThanAQuarterGoneAbortsWithTheCountsAndNothingGoneSaysSo)
{
    const QStringList files = makeFiles(set(), 8);
    loginODX();
    backUp(files, {set()});

    // Nothing has been removed yet, so the first run ends with an alert and no list.
    prepare();
    EXPECT_FALSE(cleanup()->otlSyncDeleteListWindow->isVisible());
    EXPECT_EQ(alertTexts.last(), "There are no items to delete.");

    // Three of eight is 37.5%, above the 25% limit, so the cleanup stops and reports both counts.
    for (int i : {0, 1, 2})
        ASSERT_TRUE(QFile::remove(files[i]));
    prepare();
    EXPECT_FALSE(cleanup()->otlSyncDeleteListWindow->isVisible());
    EXPECT_TRUE(alertTexts.last().endsWith("Total files in your backup set: 8\nTotal files listed for deletion: 3"))
        << alertTexts.last().toStdString();
    // The refused cleanup must leave the backed up copies of the three deleted files on the drive.
    for (int i : {0, 1, 2})
        EXPECT_TRUE(QFileInfo::exists(onDrive(files[i])));
}

TEST(ArchiveCleanupListTest, OnlyALeadingComputerFolderIsTakenOffBeforeTheLookUp)
{
    kwtest::TempHome home;
    const QString volumes = home.path() + "/Volumes";
    // This test has no fixture, so it gives KVVolumes its settings and a mount table with a single
    // root entry, which makes the result independent of the drives of the machine it runs on.
    KVVolumes::setSettingsSource([volumes] { return KVVolumes::Settings{volumes, QStringLiteral("Computer")}; });
    ASSERT_TRUE(kwtest::writeFile(home.path() + "/mountinfo", "22 1 259:2 / / rw - ext4 /dev/sda1 rw\n"));
    KVVolumes::setMountTablePath(home.path() + "/mountinfo");
    ASSERT_TRUE(KVVolumes::refresh());
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::writeFile(dir.path() + "/here.txt", "x"));
    ASSERT_TRUE(kwtest::writeFile(dir.path() + "/annlaptop/inner.txt", "x"));
    // With "/annlaptop" taken off, the first entry exists locally. "/mac1" belongs to another
    // computer, stays in place and so is not found. The third lacks the leading slash and still
    // must not be reported. In the last two a folder is itself called annlaptop: removing the
    // inner name too would turn "/annlaptop/inner.txt" into "/inner.txt", which does not exist.
    const QStringList entries = {"/annlaptop" + dir.path() + "/here.txt", "/mac1" + dir.path() + "/gone.txt",
                                 "annlaptop" + dir.path() + "/here.txt", "/annlaptop" + dir.path() + "/annlaptop/inner.txt",
                                 "/annlaptop" + dir.path() + "/annlaptop"};
    const QStringList missing = ArchiveCleanupController::getFilesToDeleteForSync(entries, "/annlaptop");
    EXPECT_EQ(missing, QStringList({"/mac1" + dir.path() + "/gone.txt"}));
    // Both settings are static and would otherwise carry over into the tests that follow.
    KVVolumes::setMountTablePath(QString());
    KVVolumes::setSettingsSource({});
}

// The first window's "[Know more]" link opens the panel that says what the
// cleanup deletes and when it refuses, over that window.
TEST_F(ArchiveCleanupTest, KnowMoreOpensThePanelThatExplainsTheCleanupOverItsWindow)
{
    makeFiles(set(), 2);
    loginODX();
    writeBackupSet({set()});
    QTest::mouseClick(tab->mArchiveCleanupButton, Qt::LeftButton);
    ASSERT_TRUE(cleanup()->otlSyncMsgWindow->isVisible()) << alertTexts.join(" | ").toStdString();

    QPushButton *link = cleanup()->mKnowMoreButton;
    ASSERT_TRUE(link && link->isVisible());
    EXPECT_EQ(link->text(), "[Know more]");
    EXPECT_EQ(link->font().pointSize(), 12);
    // name() reduces both colours to the #rrggbb form, here #0071bc, so differences finer than
    // eight bits per channel do not count.
    EXPECT_EQ(link->palette().color(QPalette::ButtonText).name(), QColor::fromRgbF(0, 0.443f, 0.7372f).name());
    EXPECT_FALSE(cleanup()->mKnowMorePanel->isVisible());
    EXPECT_FALSE(kwtest::saveScreenshot(cleanup()->otlSyncMsgWindow, "CleanupWindow").isEmpty());

    QTest::mouseClick(link, Qt::LeftButton);
    QDialog *panel = cleanup()->mKnowMorePanel;
    ASSERT_TRUE(kwtest::waitUntil([&] { return panel->isVisible(); }));
    auto *text = panel->findChild<QLabel *>("knowMoreText");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().contains("more than 25%")) << text->text().toStdString();
    const QPoint offset = panel->frameGeometry().center() - cleanup()->otlSyncMsgWindow->frameGeometry().center();
    // The panel must be centred on the window. Two pixels in total leave room for rounding when
    // the sizes differ by an odd number.
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
    EXPECT_FALSE(kwtest::saveScreenshot(panel, "CleanupKnowMore").isEmpty());

    // Its button closes it; the cleanup window stays.
    QTest::mouseClick(panel->findChild<QPushButton *>("knowMoreCloseButton"), Qt::LeftButton);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(cleanup()->otlSyncMsgWindow->isVisible());
}
