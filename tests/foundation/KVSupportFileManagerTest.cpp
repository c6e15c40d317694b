#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QSet>
#include "KWTempDir.h"
#include <climits>
#include <gtest/gtest.h>

namespace {

enum class Takes { Nothing, User, DriveUser };

struct Row
{
    int id;
    const char *key;
    Takes takes;
    bool standardised;
};

// The files the main application asks the registry for.
const Row kAskedFor[] = {
    {0, "ApplicationRootFolderPath", Takes::Nothing, false},
    {3, "ShortcutPreferencePath", Takes::Nothing, true},
    {4, "ShortcutPath", Takes::Nothing, true},
    {5, "SourceAFilePath", Takes::User, true},
    {10, "BackupsetPath", Takes::User, false},
    {13, "InteractiveTraceFilePath", Takes::Nothing, false},
    {14, "MonitorTraceFilePath", Takes::Nothing, false},
    {15, "DaemonTraceFilePath", Takes::Nothing, false},
    {16, "InteractiveSessionLog", Takes::Nothing, false},
    {17, "ScheduledBackupLog", Takes::Nothing, false},
    {18, "UserDetailsPath", Takes::User, false},
    {19, "LoginDetailsFilePath", Takes::User, true},
    {20, "LogsFolderPath", Takes::Nothing, false},
    {21, "SessionLogsFolderPath", Takes::Nothing, false},
    {22, "InteractiveBackupFolderPath", Takes::User, true},
    {31, "LastUserLoginDetailsFilePath", Takes::Nothing, true},
    {32, "UserFolder", Takes::User, true},
    {33, "RootUserFolder", Takes::User, false},
    {41, "SchedulerSettingsFile", Takes::Nothing, false},
    {44, "LDBFolder", Takes::DriveUser, false},
    {45, "LDBDetailsFilePath", Takes::User, false},
    {48, "BackupsetSizePath", Takes::User, true},
    {49, "BackupsetSizeFlagPath", Takes::User, true},
    {56, "ProxySetting", Takes::Nothing, true},
    {59, "DefaultKeyPath", Takes::User, true},
    {60, "TempEncryptionKeyPath", Takes::User, true},
    {62, "OdxUserDetails", Takes::User, true},
    {64, "WebManagementLogFilePath", Takes::Nothing, false},
    {66, "EncPrefKeyPath", Takes::Nothing, true},
    {67, "EncKeyPath", Takes::User, true},
    {69, "ExcludeInfoPath", Takes::Nothing, true},
    {70, "DestinationDrivePath", Takes::User, true},
};

// Keys the foundation reads directly, without a file id.
const char *const kDirectKeys[] = {
    "ApplicationName", "ExecuterPathODX", "ExecuterPath", "ProxySetting", "ProxyEnableCheck", "NonSSLPort",
    "ApplicationRootFolderPath", "InteractiveTraceFilePath", "MonitorTraceFilePath", "DaemonTraceFilePath",
    "InteractiveSessionLog", "ScheduledBackupLog", "SyncInteractiveSessionLog", "LastConsoleUserNameFilePath",
    "LogoutCommandOutputFilePath", "STunnelName", "VersionRestoreCancelCheck", "VolumesFolderPath",
};

QString generatedTable(const QString &folder) { return kwtest::shareDir() + "/" + folder + "/Localizable.plist"; }

class KVSupportFileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { SVConfigurationTable::setTablePath(QString()); }
    void TearDown() override { SVConfigurationTable::setTablePath(QString()); }

    void useTable(const QVariantMap &values)
    {
        const QString path = mDir.filePath(QString("table%1.plist").arg(mCount++));
        ASSERT_TRUE(KVPlist::write(path, values));
        SVConfigurationTable::setTablePath(path);
    }

    kwtest::TempHome mHome;
    kwtest::TempDir mDir;
    int mCount = 0;
};

TEST_F(KVSupportFileManagerTest, EveryFileOfTheMainApplicationUnderBothBrandings)
{
    const struct
    {
        const char *table;
        const char *dataFolder;  // per-user folder of the branding
        const char *driveFolder; // the account's folder word on the drive
    } brands[] = {
        {"main", "kavrin-wanderly", "KavrinWanderly"},
        {"main-solvane", "solvane-wanderly", "SolvaneWanderly"},
    };
    QHash<int, QString> firstBrand;
    for (const auto &brand : brands) {
        SCOPED_TRACE(brand.table);
        SVConfigurationTable::setTablePath(generatedTable(brand.table));
        KVSupportFileManager registry;
        registry.setKavrinUserName("alice");
        bool changed = false;
        registry.setDestinationDrive("Backup Drive", &changed);

        // The volumes folder of the table is the one the volume layer uses.
        const QString volumes = SVLocalizedString("VolumesFolderPath");
        EXPECT_EQ(volumes, KVVolumes::volumesFolder());

        QSet<QString> seen;
        for (const Row &row : kAskedFor) {
            const QString path = registry.pathForApplicationFile(row.id);
            const std::string where = std::to_string(row.id) + " " + row.key + ": " + path.toStdString();
            ASSERT_FALSE(path.isEmpty()) << where;
            EXPECT_NE(path, QString(row.key)) << where << " (key missing from the table)";
            EXPECT_TRUE(path.startsWith(mHome.path() + "/")) << where;
            EXPECT_FALSE(path.contains("%@") || path.contains("~")) << where;
            EXPECT_FALSE(seen.contains(path)) << where << " (named by another id too)";
            seen.insert(path);
            if (row.standardised) {
                EXPECT_EQ(path, QDir::cleanPath(path)) << where;
            }
            const QStringList parts = path.split('/');
            if (row.takes == Takes::DriveUser) {
                EXPECT_EQ(path, volumes + "/Backup Drive/" + brand.driveFolder + "/alice/LDBNew/") << where;
            } else {
                EXPECT_TRUE(parts.contains(brand.dataFolder)) << where;
                EXPECT_EQ(parts.contains("alice"), row.takes == Takes::User) << where;
            }
            if (firstBrand.contains(row.id)) {
                EXPECT_NE(path, firstBrand.value(row.id)) << where << " (same file in both brandings)";
            }
            firstBrand.insert(row.id, path);
        }
        EXPECT_EQ(registry.pathForApplicationFile(0), mHome.path() + "/.local/share/" + brand.dataFolder);
        EXPECT_EQ(registry.pathForApplicationFile(10),
                  mHome.path() + "/.local/share/" + brand.dataFolder + "/Users/alice/Backupset.plist");
    }
}

TEST_F(KVSupportFileManagerTest, EqualKeysNameEqualFilesInEveryProgram)
{
    for (const char *brand : {"", "-solvane"}) {
        QVariantMap tables[3];
        const QString folders[3] = {QString("main") + brand, QString("monitor") + brand, QString("uninstaller") + brand};
        for (int i = 0; i < 3; ++i) {
            QString error;
            tables[i] = KVPlist::read(generatedTable(folders[i]), &error).toMap();
            ASSERT_FALSE(tables[i].isEmpty()) << folders[i].toStdString() << ": " << error.toStdString();
        }
        QStringList keys;
        for (const Row &row : kAskedFor)
            keys << row.key;
        for (const char *key : kDirectKeys)
            keys << key;
        for (const QString &key : keys) {
            ASSERT_TRUE(tables[0].contains(key)) << folders[0].toStdString() << " lacks " << key.toStdString();
            if (key == "ApplicationName")
                continue;
            for (int i = 1; i < 3; ++i)
                EXPECT_EQ(tables[i].value(key), tables[0].value(key))
                    << key.toStdString() << " in " << folders[i].toStdString();
        }
        for (const char *exe : {"ExecuterPathODX", "ExecuterPath"})
            EXPECT_TRUE(QDir::isAbsolutePath(tables[0].value(exe).toString())) << exe;
    }
}

TEST_F(KVSupportFileManagerTest, FillsAndStandardisesAsEachRowSays)
{
    useTable({{"ApplicationName", "Kavrin Wanderly"},
              {"ApplicationRootFolderPath", "/data//root/./x/"},     // 0: as it stands
              {"ShortcutPreferencePath", "/data//prefs/../p.plist/"}, // 3: standardised
              {"SourceAFilePath", "~/w/%@//a/"},                      // 5: user, standardised
              {"BackupsetPath", "/w/%@//set.plist/"},                 // 10: user, as it stands
              {"InteractiveBackupProgressFilePath", "/w/%@/p%@.txt"}, // 23: "%d" stays
              {"LDBFolder", "%@/K/%@/LDBNew/"},                       // 44: drive then user, keeps "/"
              {"ProxySetting", "/p/100%%/%@"}});                      // 56: as it stands, no filling
    KVSupportFileManager registry;
    registry.setKavrinUserName("bob %@ %1");
    bool changed = false;
    registry.setDestinationDrive("Disk %@", &changed);

    const struct
    {
        int id;
        QString expected;
    } cases[] = {
        {0, "/data//root/./x/"},
        {3, "/data/p.plist"},
        {5, mHome.path() + "/w/bob %@ %1/a"},
        {10, "/w/bob %@ %1//set.plist/"},
        {23, "/w/bob %@ %1/p%d.txt"},
        {44, KVVolumes::volumesFolder() + "/Disk %@/K/bob %@ %1/LDBNew/"},
        {56, "/p/100%%/%@"},
        {6, "SourceBFilePath"}, // a key the table lacks: its own text
        {54, ""},
        {55, ""},
        {71, ""},
        {-1, ""},
        {INT_MIN, ""},
        {INT_MAX, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(registry.pathForApplicationFile(c.id), c.expected) << c.id;
}

TEST_F(KVSupportFileManagerTest, NamesThatAreNotOnePathComponentGiveNoPath)
{
    useTable({{"ApplicationName", "Kavrin Wanderly"},
              {"UserFolder", "/w/Users/%@"},
              {"LDBFolder", "%@/K/%@/LDBNew/"},
              {"LogsFolderPath", "/w/Logs"}});
    const QString bad[] = {"", ".", "..", "a/b", "../x", "/", "a\nb", "a\rb", QString("a") + QChar(0) + "b"};
    for (const QString &name : bad) {
        const std::string where = "name \"" + name.toStdString() + "\"";
        KVSupportFileManager registry;
        bool changed = false;
        registry.setKavrinUserName(name);
        registry.setDestinationDrive("Disk", &changed);
        EXPECT_EQ(registry.pathForApplicationFile(32), "") << where;
        EXPECT_EQ(registry.pathForApplicationFile(44), "") << where;
        registry.setKavrinUserName("carol");
        registry.setDestinationDrive(name, &changed);
        EXPECT_EQ(registry.pathForApplicationFile(44), "") << where;
        EXPECT_EQ(registry.pathForApplicationFile(32), "/w/Users/carol") << where;
        EXPECT_EQ(registry.pathForApplicationFile(20), "/w/Logs") << where;
    }
    // Dots, blanks and other letters inside a name are fine.
    KVSupportFileManager registry;
    for (const QString &good : {QString(".hidden"), QString("a..b"), QString("J\u00f6rg Smith"), QString("~x")}) {
        registry.setKavrinUserName(good);
        EXPECT_EQ(registry.pathForApplicationFile(32), "/w/Users/" + good) << good.toStdString();
    }
}

TEST_F(KVSupportFileManagerTest, TheBrandChoosesTheUserName)
{
    const struct
    {
        const char *applicationName;
        bool kavrin;
        const char *user;
    } cases[] = {
        {"Kavrin Wanderly", true, "first"},
        {"Kavrin", true, "first"},
        {"Kavrin Wanderly Beta", true, "first"},
        {"Solvane Wanderly", false, "second"},
        {"kavrin wanderly", false, "second"},
    };
    for (const auto &c : cases) {
        useTable({{"ApplicationName", c.applicationName}, {"UserFolder", "/u/%@"}});
        KVSupportFileManager registry;
        registry.setKavrinUserName("first");
        registry.setUserName("second");
        EXPECT_EQ(registry.isKavrinApplication(), c.kavrin) << c.applicationName;
        EXPECT_EQ(registry.applicationName(), c.applicationName);
        EXPECT_EQ(registry.pathForApplicationFile(32), QString("/u/") + c.user) << c.applicationName;
        // setKavrinUserName sets both names again.
        registry.setKavrinUserName("both");
        EXPECT_EQ(registry.pathForApplicationFile(32), "/u/both") << c.applicationName;
    }
}

TEST_F(KVSupportFileManagerTest, DriveChangesAreReported)
{
    KVSupportFileManager registry;
    const struct
    {
        QString drive;
        bool changed;
    } steps[] = {{"Disk", true}, {"Disk", false}, {"disk", true}, {"", true}, {"", false}};
    for (const auto &s : steps) {
        bool changed = !s.changed;
        registry.setDestinationDrive(s.drive, &changed);
        EXPECT_EQ(changed, s.changed) << s.drive.toStdString();
    }
}

TEST_F(KVSupportFileManagerTest, LoginDetailsAreReadAtEachCall)
{
    const QString path = mDir.filePath("last/LastUser.plist");
    useTable({{"LastUserLoginDetailsFilePath", path}});
    KVSupportFileManager registry;
    EXPECT_EQ(registry.loginDetailForKey("KavrinUsername"), "");

    QDir().mkpath(mDir.filePath("last"));
    ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"KavrinUsername", "alice"}, {"Remember", true}, {"Port", 443LL}}));
    EXPECT_EQ(registry.loginDetailForKey("KavrinUsername"), "alice");
    EXPECT_EQ(registry.loginDetailForKey("Remember"), "1");
    EXPECT_EQ(registry.loginDetailForKey("Port"), "443");
    EXPECT_EQ(registry.loginDetailForKey("Missing"), "");

    ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"KavrinUsername", "bob"}}));
    EXPECT_EQ(registry.loginDetailForKey("KavrinUsername"), "bob");

    ASSERT_TRUE(kwtest::writeFile(path, "damaged"));
    EXPECT_EQ(registry.loginDetailForKey("KavrinUsername"), "");
}

TEST_F(KVSupportFileManagerTest, SharedRegistryStartsEmpty)
{
    useTable({{"ApplicationName", "Kavrin Wanderly"}, {"UserFolder", "/u/%@"}});
    KVSupportFileManager *shared = KVSupportFileManager::kvFileManager();
    EXPECT_EQ(shared, KVSupportFileManager::kvFileManager());
    EXPECT_EQ(shared->pathForApplicationFile(32), ""); // no user yet
    shared->setKavrinUserName("dana");
    EXPECT_EQ(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32), "/u/dana");
}

} // namespace
