// While the backup tab backs up, the status plist names the account, so that
// the scheduling daemon starts no scheduled backup over it.

#include "BackupTabFixture.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

namespace {

using kwtest::BackupTabTest;

QString interactiveEntry()
{
    return KVPlist::read(SVLocalizedString("ApplicationStatusPath")).toMap().value("Interactive").toString();
}

} // namespace

TEST_F(BackupTabTest, TheRunningBackupIsNamedInTheStatusPlistUntilItEnds)
{
    makeFiles(set(), 5);
    loginODX();
    writeBackupSet({set()});
    const QString statusPath = SVLocalizedString("ApplicationStatusPath");
    QDir().mkpath(QFileInfo(statusPath).path());
    ASSERT_TRUE(KVPlist::write(statusPath, QVariantMap{{"Schedule", "bob"}})); // the daemon's entry stays

    tab->backupNow();
    EXPECT_FALSE(interactiveEntry().isEmpty());
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(outcomes, QStringList({"success"}));
    EXPECT_EQ(interactiveEntry(), QString());
    EXPECT_EQ(KVPlist::read(statusPath).toMap().value("Schedule").toString(), "bob");
}

TEST_F(BackupTabTest, ADamagedDestinationFileIsSaidInTheTabAndKept)
{
    // What the file holds is no drive: the tab names the file and what is
    // wrong with it, instead of showing the bytes as the drive.
    struct Case
    {
        const char *name;
        QByteArray content;
    };
    const Case cases[] = {
        {"binary", QByteArray("\x01\xff\xfe garbage \x07", 14)},
        {"two lines", "/media/ann/Drive\n/media/ann/Other"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        loginODX();
        const QString path = KVSupportFileManager::kvFileManager()->pathForApplicationFile(70);
        ASSERT_TRUE(kwtest::writeFile(path, c.content));
        completeLogin();
        const QString shown = tab->mBackupPathLable->text();
        EXPECT_TRUE(shown.startsWith("The destination drive file " + path + " cannot be used")) << shown.toStdString();
        EXPECT_EQ(controller->currentDestinationDrive(), QString());
        alertTexts.clear();
        tab->backupNow();
        EXPECT_EQ(alertTexts.value(0), shown) << alertTexts.join(" | ").toStdString();
        EXPECT_TRUE(outcomes.isEmpty());
        EXPECT_EQ(kwtest::readFile(path), c.content);
    }
}
