// The uninstall removes what the programs kept in the user's keyring: the
// remembered passwords and key of each account that logged in as this user,
// the uploader's copy of the key and the scheduled backups' password. The
// keyring is a test one on a private session bus.

#include "uninstaller/SVUninstaller.h"

#include "FakePrivilegeBackend.h"
#include "KWSecretServiceBus.h"
#include "KWTestSupport.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVAccountKeys.h"
#include "foundation/KVSecretStore.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "uninstaller/SVAuthentication.h"

#include <QDir>
#include <QPushButton>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

// Builds the least a full uninstall needs, so that the outcome depends on the keyring alone: a
// table, an empty receipt and traces of two accounts. No product program is started.
class SVUninstallerKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setApplication(SVConfigurationTable::Application::Uninstaller);
        KVSecretStore::resetForTests();
        ASSERT_TRUE(install.isValid());
        h = home.path();
        // The receipt exists but lists nothing, so the helper has no installed file to remove and
        // adds no problem of its own.
        ASSERT_TRUE(kwtest::writeFile(install.path() + "/uninstall-manifest.txt", ""));
        const QString data = h + "/.local/share/kavrin-wanderly";
        const QVariantMap table{
            {"ApplicationName", "Kavrin Wanderly"},
            {"ApplicationExecPath", install.path() + "/bin/kavrin-wanderly"},
            {"MonitorExecPath", install.path() + "/bin/kavrin-wanderly-monitor"},
            {"UninstallHelperPath", kwtest::binDir() + "/kavrin-wanderly-uninstall-helper"},
            {"ImagesFolderPath", kwtest::shareDir() + "/images"},
            {"UserFolder", data + "/Users/%@"},
            {"LastUserLoginDetailsFilePath", data + "/LastUserLoginDetails.plist"},
            {"LoginInfo", data + "/LoginInfo.plist"},
            {"ApplicationStatusPath", data + "/Scheduler/ApplicationStatus.plist"},
            {"ApplicationPreferenceFile", h + "/.config/kavrin-wanderly/UserDefaults.plist"},
            {"MonitorUserDefaultsFile", h + "/.config/kavrin-wanderly/MonitorUserDefaults.plist"},
            {"ShortcutPath", data + "/Kavrin Wanderly"},
        };
        const QString path = h + "/table.plist";
        ASSERT_TRUE(KVPlist::write(path, table));
        // The path is set before the reset, so that whatever is looked up next comes from the
        // table just written.
        SVConfigurationTable::setTablePath(path);
        SVConfigurationTable::reset();
        // Two accounts logged in as this user: "ann" has her folder, "bob"
        // is named by the last login's details only.
        ASSERT_TRUE(QDir().mkpath(data + "/Users/ann"));
        ASSERT_TRUE(KVPlist::write(data + "/LastUserLoginDetails.plist", QVariantMap{{"KavrinUsername", "bob"}}));
        record.installRoot = install.path();
        SVAuthentication::sharedInstance().setBackend(std::make_unique<FakePrivilegeBackend>(&record));
        // The answer 0 agrees to each pane that comes up. Without a hook the confirmation would
        // wait for a user.
        AlertPaneWindowController::setAnswerHook([](AlertPaneWindowController &) { return 0; });
    }

    // The store and the configuration are shared by the whole process. They are reset here as well
    // as in SetUp, because the keyring of a test is a local of its body and is gone by now.
    void TearDown() override
    {
        AlertPaneWindowController::setAnswerHook({});
        SVAuthentication::sharedInstance().setBackend(nullptr);
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
        KVSecretStore::resetForTests();
    }

    // Welcome, Uninstall: the closing screen.
    void uninstall(SVUninstaller &u)
    {
        // awakeFromNib comes before any button is used. The first click agrees to the confirmation
        // and the second uninstalls, all before this method returns. A wrong end screen is only
        // noted, and the caller goes on to its own checks.
        u.awakeFromNib();
        u.nextButton->click();
        u.nextButton->click();
        EXPECT_EQ(u.currentScreen(), SVUninstaller::Done) << u.problems().join("\n").toStdString();
    }

    kwtest::TempHome home;
    kwtest::TempDir install;
    QString h;
    // The backend is given the address of this record. TearDown drops the backend first, while the
    // members of the fixture still exist.
    FakePrivilegeBackend::Record record;
};

TEST_F(SVUninstallerKeyringTest, TheAccountsEntriesInTheKeyringGoWithTheProduct)
{
    // start() gives back the reason when no private bus can be had, and an empty string when the
    // keyring runs. The test is then skipped and does not fail, since the computer lacks something
    // the product is not to blame for.
    kwtest::SecretServiceBus keyring;
    if (const QString why = keyring.start(h); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(KVSecretStore::available());

    // What the programs keep, written the way they write it.
    const QString scrambled = KVStringExtensions::encryptedString("ann's key");
    const QVariantMap kept = KVSecretStore::detailsForFile(
        {{"KavrinUsername", "ann"},
         {"KavrinPassword", KVStringExtensions::encryptedString("ann-pass")},
         {"Password", KVStringExtensions::encryptedString("ann-rsync")},
         {"pvtkey", scrambled}});
    // detailsForFile returns what is still to be written to a file. A password that the keyring
    // took is missing from it, so finding it here means that nothing was stored.
    ASSERT_FALSE(kept.contains("KavrinPassword")) << "the keyring did not take the details";
    const QString keys = h + "/keys";
    KVAccountKeys::store("ann", scrambled, keys + "/ann.key", keys + "/map.plist");
    KVAccountKeys::storeUploaderKey("ann", scrambled, keys + "/SVKey.txt");
    ASSERT_TRUE(KVSecretStore::write(KVSecretStore::nameFor("bob", "schedule password"), "bob-schedule"));
    ASSERT_TRUE(KVSecretStore::write(KVSecretStore::nameFor("bob", "KavrinPassword"), "bob-pass"));
    // Counts the entries over the same accounts and fields that are checked after the uninstall.
    // bob has the two written just above, which leaves five of the seven for ann. Without this
    // count the last loop would also pass on a keyring that had been empty from the start.
    int before = 0;
    for (const QString &account : QStringList{"ann", "bob"})
        for (const QString &field : KVSecretStore::accountFields())
            before += KVSecretStore::read(KVSecretStore::nameFor(account, field)).has_value();
    ASSERT_EQ(before, 7);

    SVUninstaller u;
    uninstall(u);
    EXPECT_EQ(u.problems(), QStringList());
    // The keyring must still answer at this point. If it had gone away, missing values would say
    // nothing about a removal.
    ASSERT_TRUE(KVSecretStore::available());
    for (const QString &account : QStringList{"ann", "bob"})
        for (const QString &field : KVSecretStore::accountFields())
            EXPECT_EQ(KVSecretStore::read(KVSecretStore::nameFor(account, field)), std::nullopt)
                << account.toStdString() << " " << field.toStdString();
}

// Without a session bus nothing is asked and nothing more is said: the
// uninstall ends as before.
TEST_F(SVUninstallerKeyringTest, WithoutASecretServiceTheUninstallEndsAsBefore)
{
    // Taking away the address may not be enough: with a display set, D-Bus libraries can find or
    // start a session bus by themselves. Both go before the uninstaller is created, so that it
    // meets no bus at any step.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    SVUninstaller u;
    uninstall(u);
    EXPECT_EQ(u.problems(), QStringList());
}

} // namespace
