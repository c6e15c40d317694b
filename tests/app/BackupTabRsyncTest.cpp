// The backup tab for a server account: the rsync engine through its tunnel to
// the kit's rsync daemon behind a TLS front, all on loopback.

#include "BackupTabFixture.h"

#include "RsyncServerKit.h"
#include "rsync/KVRBackupManager.h"

namespace {

// Runs the real engine end to end: the login names the loopback host, and the table entries from
// extraTable() point the tunnel at the kit's TLS port. The kit keeps the account's files in a
// local folder, so a test can compare what arrived by reading the disk.
class BackupTabRsyncTest : public kwtest::BackupTabTest
{
protected:
    void SetUp() override
    {
        // The waits are cut before the base SetUp runs, so whatever it builds already finds the
        // short values.
        KVTiming::set("RsyncRetryPause", 0.05);
        KVTiming::set("RsyncLastRetryPause", 0.05);
        KVTiming::set("RsyncEnumerationRecheck", 0.05);
        KVTiming::set("RsyncRunnerFinishDelay", 0.01);
        KVTiming::set("RsyncDealPause", 0);
        KVTiming::set("FolderWalkPause", 0);
        kit.addAccount("ann", "ann-secret");
        // A fatal failure here ends SetUp, and the test body is then not run against a server that
        // never started.
        ASSERT_TRUE(kit.start()) << kit.error().toStdString();
        // extraTable() reads this port and the kit's TLS port, so both are settled before the base
        // SetUp.
        tunnelPort = kwtest::freeLoopbackPort();
        kwtest::BackupTabTest::SetUp();
        // An account that holds its backup folder already (the engine's two
        // first runs would race to make it).
        ASSERT_TRUE(QDir().mkpath(onServer(QString())));
    }

    QVariantMap extraTable() const override
    {
        return {{"STunnelLocalPort", QString::number(tunnelPort)},
                {"STunnelRemotePort", QString::number(kit.tlsPort())},
                {"STunnelAuthorityFile", kit.authorityFile()}};
    }

    void loginRsync()
    {
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        ASSERT_TRUE(kwtest::writeFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(70),
                                      KVVolumes::pathForDrive("Drive").toUtf8()));
        // Password carries the secret the kit's account was given; KavrinPassword is deliberately
        // another value, so the two cannot be swapped unnoticed.
        login.user = {{"KavrinUsername", "ann"},
                      {"KavrinPassword", KVStringExtensions::encryptedString("shown")},
                      {"SolvaneUserName", "ann"},
                      {"Password", KVStringExtensions::encryptedString("ann-secret")},
                      {"serverName", "127.0.0.1"},
                      {"quotaServername", "127.0.0.1"}};
        login.account = {};
        completeLogin();
    }

    // Appends the full local path, so /x/a.txt is looked for at RSYNC_ACC/x/a.txt. An empty path
    // gives the backup folder itself, which SetUp creates.
    QString onServer(const QString &path) const { return kit.accountFolder("ann") + "/RSYNC_ACC" + path; }

    kwtest::RsyncServerKit kit;
    quint16 tunnelPort = 0;
};

} // namespace

TEST_F(BackupTabRsyncTest, ABackupReachesTheServerIsLoggedAndCataloguedThenIsInSync)
{
    const QStringList files = makeFiles(set(), 60);
    loginRsync();
    ASSERT_FALSE(tab->isODXEngine());
    writeBackupSet({set()});
    tab->backupNow();
    EXPECT_FALSE(tab->mBackupButton->isEnabled());
    ASSERT_TRUE(waitForEnd(120000));
    EXPECT_EQ(outcomes, QStringList({"success"}));
    ASSERT_TRUE(tab->rsyncBackupManager());
    for (const QString &f : files)
        EXPECT_EQ(kwtest::readFile(onServer(f)), kwtest::readFile(f)) << f.toStdString();
    EXPECT_TRUE(logHas(sessionLog(), "Backed up successfully")) << sessionLog().join("\n").toStdString();
    EXPECT_EQ(countLines(sessionLog()), QStringList({"Number of files considered for backup :60",
                                                     "Number of files found to be in sync :0",
                                                     "Number of files backed up now :60"}));
    // Catalogue rows here equal the local paths, with no computer folder in front. They are polled
    // for, as they may still be arriving after the session has ended.
    const QSet<QString> expected(files.cbegin(), files.cend());
    EXPECT_TRUE(kwtest::waitUntil([&] { return catalogued() == expected; }, 30000))
        << catalogued().size() << " of " << expected.size();
    // The pause is offered for server accounts as for drive accounts.
    EXPECT_FALSE(panel->mPauseButton->isHidden());

    // Outcomes accumulate over runs, so the first success is cleared before the second is awaited.
    outcomes.clear();
    waitForNextSecond();
    tab->backupNow();
    ASSERT_TRUE(waitForEnd(120000));
    EXPECT_EQ(outcomes, QStringList({"success"}));
    // The same 60 files are considered, but all count as in sync: 60 = 60 + 0, against 0 + 60 in
    // the first run.
    EXPECT_EQ(countLines(sessionLog()), QStringList({"Number of files considered for backup :60",
                                                     "Number of files found to be in sync :60",
                                                     "Number of files backed up now :0"}));
}
