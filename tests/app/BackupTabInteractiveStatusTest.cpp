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
