#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

// A mount table as the kernel writes it: the root file system, the usual
// system mounts, a bind mount of /home, and drives below /media, /run/media
// and /mnt (one with a blank in its name, one mounted over, two that end in
// the same name, one not yet mounted by the automounter).
const QByteArray kMountTable =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:22 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw,nosuid shared:8 - devtmpfs udev rw\n"
    "26 22 0:25 / /run rw,nosuid shared:5 - tmpfs tmpfs rw\n"
    "27 22 259:3 / /home rw,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "40 22 8:17 / /media/ann/USB\\040KEY rw,nosuid shared:40 - vfat /dev/sdb1 rw\n"
    "41 22 8:33 / /run/media/ann/Photos rw,nosuid shared:41 - exfat /dev/sdc1 rw\n"
    "42 22 8:49 / /mnt/USB\\040KEY rw - ext4 /dev/sdd1 rw\n"
    "43 22 8:65 / /mnt/data rw - ext4 /dev/sde1 rw\n"
    "44 43 8:66 / /mnt/data rw - ext4 /dev/sde2 rw\n"
    "45 22 0:50 / /mnt/auto rw - autofs systemd-1 rw\n"
    "46 22 0:51 / /media rw - tmpfs tmpfs rw\n";

QStringList linksIn(const QString &folder)
{
    QStringList names;
    for (const QFileInfo &e : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                                                         QDir::Name | QDir::IgnoreCase)) {
        if (e.isSymLink())
            names.append(e.fileName() + " -> " + e.symLinkTarget());
    }
    return names;
}

class KVVolumesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KVVolumes::setSettingsSource({});
        mTable = home.path() + "/mountinfo";
        setTable("22 1 259:2 / / rw - ext4 /dev/sda1 rw\n");
        KVVolumes::setMountTablePath(mTable);
    }
    void TearDown() override { KVVolumes::setMountTablePath(QString()); }
    void setTable(const QByteArray &text) { ASSERT_TRUE(kwtest::writeFile(mTable, text)); }

    kwtest::TempHome home;
    QString mTable;
};

TEST_F(KVVolumesTest, DriveNamesFillAPathOnlyAsOneComponent)
{
    const QString folder = home.dataDir() + "/kavrin-wanderly/Volumes";
    EXPECT_EQ(KVVolumes::volumesFolder(), folder);
    const struct { QString name; QString path; } cases[] = {
        {"USB KEY", folder + "/USB KEY"},
        {"..x", folder + "/..x"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"a/b", ""},
        {"../etc", ""},
        {"bad\nname", ""},
        {"bad\rname", ""},
        {QString("nul") + QChar(0), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KVVolumes::pathForDrive(c.name), c.path) << c.name.toStdString();
}

TEST_F(KVVolumesTest, SettingsComeFromTheSource)
{
    KVVolumes::setSettingsSource([this] {
        return KVVolumes::Settings{home.path() + "/vols/", "Boot Disk"};
    });
    EXPECT_EQ(KVVolumes::volumesFolder(), home.path() + "/vols");
    EXPECT_EQ(KVVolumes::bootVolumePath(), home.path() + "/vols/Boot Disk");
    // A root name that could not be a link's name falls back to the default.
    KVVolumes::setSettingsSource([this] { return KVVolumes::Settings{home.path() + "/vols", "a/b"}; });
    EXPECT_EQ(KVVolumes::rootVolumeName(), "Computer");
}

TEST_F(KVVolumesTest, MountTableGivesTheRootAndTheDrives)
{
    const QMap<QString, QString> volumes = KVVolumes::volumesFromMountInfo(kMountTable, "Computer");
    const QMap<QString, QString> expected = {
        {"Computer", "/"},
        {"USB KEY", "/media/ann/USB KEY"},
        {"USB KEY 1", "/mnt/USB KEY"},
        {"Photos", "/run/media/ann/Photos"},
        {"data", "/mnt/data"},
    };
    EXPECT_EQ(volumes, expected);
    // A drive called like the root file system does not hide it.
    const QMap<QString, QString> clash = KVVolumes::volumesFromMountInfo(kMountTable, "Photos");
    EXPECT_EQ(clash.value("Photos"), "/");
    EXPECT_EQ(clash.value("Photos 1"), "/run/media/ann/Photos");
}

TEST_F(KVVolumesTest, RefreshFollowsTheMountTable)
{
    const QString folder = KVVolumes::volumesFolder();
    ASSERT_TRUE(KVVolumes::refresh());
    EXPECT_EQ(linksIn(folder), QStringList{"Computer -> /"});
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0);

    setTable(kMountTable);
    ASSERT_TRUE(KVVolumes::refresh());
    EXPECT_EQ(linksIn(folder), (QStringList{"Computer -> /", "data -> /mnt/data", "Photos -> /run/media/ann/Photos",
                                            "USB KEY -> /media/ann/USB KEY", "USB KEY 1 -> /mnt/USB KEY"}));

    // Something else that sits in the folder is not ours to remove.
    ASSERT_TRUE(kwtest::writeFile(folder + "/notes.txt", "mine"));
    setTable("22 1 259:2 / / rw - ext4 /dev/sda1 rw\n");
    ASSERT_TRUE(KVVolumes::refresh());
    EXPECT_EQ(linksIn(folder), QStringList{"Computer -> /"});
    EXPECT_TRUE(QFileInfo::exists(folder + "/notes.txt"));
    // Only links that lead to a folder are volumes.
    EXPECT_EQ(KVVolumes::mountedVolumeNames(), QStringList{"Computer"});

    setTable(QByteArray());
    EXPECT_TRUE(KVVolumes::refresh()); // an empty table still has the root
    KVVolumes::setMountTablePath(home.path() + "/missing");
    EXPECT_FALSE(KVVolumes::refresh());
}

TEST_F(KVVolumesTest, AttachedFolderAppearsAndDisappearsAsADrive)
{
    QSignalSpy changed(KVVolumes::monitor(), &KVVolumes::volumesChanged);
    kwtest::TempDir drive;
    ASSERT_TRUE(KVVolumes::attachFolder("Backup Drive", drive.path()));
    const QString path = KVVolumes::pathForDrive("Backup Drive");
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo(drive.path()).canonicalFilePath());
    EXPECT_EQ(KVVolumes::mountedVolumeNames(), (QStringList{"Backup Drive", "Computer"}));
    ASSERT_TRUE(kwtest::waitUntil([&] { return changed.count() > 0; }));

    // It stays through refreshes until it is detached.
    ASSERT_TRUE(KVVolumes::refresh());
    EXPECT_TRUE(QFileInfo(path).isDir());

    changed.clear();
    ASSERT_TRUE(KVVolumes::detachDrive("Backup Drive"));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(KVVolumes::mountedVolumeNames(), QStringList{"Computer"});
    ASSERT_TRUE(kwtest::waitUntil([&] { return changed.count() > 0; }));
    EXPECT_FALSE(KVVolumes::detachDrive("Backup Drive"));
}

TEST_F(KVVolumesTest, ADriveAnotherProgramLinkedFirstIsStillAnnouncedHere)
{
    // The monitor and the main application follow the same mount table:
    // whichever refreshes first places the link, and both must hear of it.
    const QString folder = KVVolumes::volumesFolder();
    ASSERT_TRUE(KVVolumes::refresh());
    QSignalSpy changed(KVVolumes::monitor(), &KVVolumes::volumesChanged);
    QCoreApplication::processEvents(); // what the first refresh told
    changed.clear();

    const QByteArray withStick = "22 1 259:2 / / rw - ext4 /dev/sda1 rw\n"
                                 "40 22 8:17 / /media/ann/Field\\040Notes rw - ext4 /dev/sdb1 rw\n";
    setTable(withStick);
    ASSERT_TRUE(QFile::link("/media/ann/Field Notes", folder + "/Field Notes")); // the other program's refresh
    ASSERT_TRUE(KVVolumes::refresh());
    EXPECT_EQ(linksIn(folder), (QStringList{"Computer -> /", "Field Notes -> /media/ann/Field Notes"}));
    EXPECT_TRUE(kwtest::waitUntil([&] { return changed.count() > 0; })) << "the drive that came was not announced";

    changed.clear();
    setTable("22 1 259:2 / / rw - ext4 /dev/sda1 rw\n");
    ASSERT_TRUE(QFile::remove(folder + "/Field Notes"));
    ASSERT_TRUE(KVVolumes::refresh());
    EXPECT_TRUE(kwtest::waitUntil([&] { return changed.count() > 0; })) << "the drive that went was not announced";

    // A refresh that finds the drives as they were announces nothing.
    changed.clear();
    ASSERT_TRUE(KVVolumes::refresh());
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(KVVolumesTest, AttachRefusesBadNamesMissingFoldersAndMountedNames)
{
    kwtest::TempDir drive;
    setTable(kMountTable);
    ASSERT_TRUE(KVVolumes::refresh());
    EXPECT_FALSE(KVVolumes::attachFolder("../x", drive.path()));
    EXPECT_FALSE(KVVolumes::attachFolder("", drive.path()));
    EXPECT_FALSE(KVVolumes::attachFolder("Gone", drive.path() + "/missing"));
    EXPECT_FALSE(KVVolumes::attachFolder("Photos", drive.path()));
    EXPECT_FALSE(KVVolumes::attachFolder("Computer", drive.path()));
    EXPECT_EQ(QFileInfo(KVVolumes::pathForDrive("Photos")).symLinkTarget(), "/run/media/ann/Photos");
}

TEST_F(KVVolumesTest, BootVolumePathsHaveAMaskedAndAFullForm)
{
    const QString boot = KVVolumes::volumesFolder() + "/Computer";
    EXPECT_EQ(KVVolumes::bootVolumePath(), boot);
    const struct { QString full; QString masked; } cases[] = {
        {boot, "/"},
        {boot + "/home/ann/Documents", "/home/ann/Documents"},
        {KVVolumes::volumesFolder() + "/USB KEY/photos", KVVolumes::volumesFolder() + "/USB KEY/photos"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KVVolumes::maskedPath(c.full), c.masked);
        EXPECT_EQ(KVVolumes::fullPath(c.masked), c.full);
    }
    // A name that only begins like the boot volume's is another volume.
    EXPECT_EQ(KVVolumes::maskedPath(boot + "2/x"), boot + "2/x");
    EXPECT_EQ(KVVolumes::maskedPath(boot + "/"), "/");
}

// A drive's files are kept under the drive's real path, not under the route
// through the (hidden) volumes folder; the tree's form comes back from it.
TEST_F(KVVolumesTest, DrivePathsAreKeptAsTheDrivesRealPaths)
{
    const QString volumes = KVVolumes::volumesFolder();
    const QString stick = home.path() + "/media/ann/USB Stick";
    const QString inner = stick + "/Nested";
    ASSERT_TRUE(QDir().mkpath(inner + "/Photos"));
    ASSERT_TRUE(KVVolumes::attachFolder("USB Stick", stick));
    ASSERT_TRUE(KVVolumes::attachFolder("Inner", inner));
    EXPECT_EQ(KVVolumes::mountPointOfDrive("USB Stick"), stick);
    EXPECT_EQ(KVVolumes::mountPointOfDrive("Computer"), "/");
    EXPECT_EQ(KVVolumes::mountPointOfDrive("Not There"), "");

    const struct { QString full; QString kept; } cases[] = {
        {volumes + "/USB Stick", stick},
        {volumes + "/USB Stick/", stick},
        {volumes + "/USB Stick/Documents/a b.txt", stick + "/Documents/a b.txt"},
        {volumes + "/Inner/Photos", inner + "/Photos"}, // the deepest mount point wins
        {volumes + "/Computer/home/ann", "/home/ann"},
        {volumes + "/Computer", "/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KVVolumes::maskedPath(c.full), c.kept) << c.full.toStdString();
        EXPECT_EQ(KVVolumes::fullPath(c.kept), QDir::cleanPath(c.full)) << c.kept.toStdString();
    }
    // A path below a drive that is not attached stays as it was kept; one in
    // a drive's usual place comes back below that drive's name.
    EXPECT_EQ(KVVolumes::maskedPath(volumes + "/Gone/x"), volumes + "/Gone/x");
    EXPECT_EQ(KVVolumes::fullPath(volumes + "/Gone/x"), volumes + "/Gone/x");
    EXPECT_EQ(KVVolumes::fullPath("/media/ann/Gone/x"), volumes + "/Gone/x");
    EXPECT_EQ(KVVolumes::fullPath("/run/media/ann/Gone"), volumes + "/Gone");
    EXPECT_EQ(KVVolumes::fullPath("/mnt/Gone/x"), volumes + "/Gone/x");
    EXPECT_EQ(KVVolumes::fullPath("/media/ann"), volumes + "/Computer/media/ann");
    // A folder beside the drive's that only begins like it is not on it.
    EXPECT_EQ(KVVolumes::fullPath(stick + "2/x"), volumes + "/Computer" + stick + "2/x");

    EXPECT_EQ(KVVolumes::driveOfPath(stick + "/Documents"), "USB Stick");
    EXPECT_EQ(KVVolumes::driveOfPath(volumes + "/USB Stick/Documents"), "USB Stick");
    EXPECT_EQ(KVVolumes::driveOfPath("/home/ann"), "Computer");
    EXPECT_TRUE(KVVolumes::isOnOtherDrive(stick + "/Documents"));
    EXPECT_FALSE(KVVolumes::isOnOtherDrive("/home/ann"));
    EXPECT_EQ(KVVolumes::displayName(volumes + "/USB Stick"), "USB Stick");
    EXPECT_EQ(KVVolumes::displayName("/media/ann/x/y"), "/media/ann/x/y");

    // After the drive goes, its kept paths stay as they are.
    ASSERT_TRUE(KVVolumes::detachDrive("Inner"));
    EXPECT_EQ(KVVolumes::maskedPath(volumes + "/Inner/Photos"), volumes + "/Inner/Photos");
    EXPECT_EQ(KVVolumes::fullPath(inner + "/Photos"), volumes + "/USB Stick/Nested/Photos");
    ASSERT_TRUE(KVVolumes::detachDrive("USB Stick"));
}

// Hidden is what the path itself holds below its drive: the hidden volumes
// folder and a drive mounted in a hidden folder make nothing hidden.
TEST_F(KVVolumesTest, HiddenIsAComponentOfThePathBelowItsDrive)
{
    const QString volumes = KVVolumes::volumesFolder();
    ASSERT_TRUE(volumes.contains("/.")); // the route to every drive is hidden
    const QString stick = home.path() + "/.mounts/Stick";
    ASSERT_TRUE(QDir().mkpath(stick));
    ASSERT_TRUE(KVVolumes::attachFolder("Stick", stick));
    const struct { QString path; bool hidden; } cases[] = {
        {volumes + "/Stick/Documents/a.txt", false},
        {stick + "/Documents/a.txt", false},
        {volumes + "/Stick/.cache/a", true},
        {stick + "/Documents/.a.txt", true},
        {"/home/ann/Documents/a.txt", false},
        {"/home/ann/.config/x", true},
        {volumes + "/Computer/home/ann/.ssh", true},
        {"/home/ann/a..b/c", false},
        {"/home/ann/./c", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KVVolumes::isHiddenPath(c.path), c.hidden) << c.path.toStdString();
    ASSERT_TRUE(KVVolumes::detachDrive("Stick"));
}

// The destination-drive file: written in one form, read back as the drive's
// name whichever form an older writer left.
TEST_F(KVVolumesTest, DestinationDriveFileHoldsTheDrivesFolderAndReadsBackItsName)
{
    const QString file = home.path() + "/Users/ann/DestinationDrive.txt";
    ASSERT_TRUE(KVVolumes::writeDestinationDrive(file, "USB Stick"));
    EXPECT_EQ(QString::fromUtf8(kwtest::readFile(file)), KVVolumes::pathForDrive("USB Stick"));
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_EQ(KVVolumes::readDestinationDrive(file), "USB Stick");
    EXPECT_FALSE(KVVolumes::writeDestinationDrive(file, "a/b"));
    EXPECT_EQ(KVVolumes::readDestinationDrive(home.path() + "/missing.txt"), "");
    const struct { QString text; QString drive; } cases[] = {
        {KVVolumes::pathForDrive("Demo Drive"), "Demo Drive"},
        {KVVolumes::pathForDrive("Demo Drive") + "/\n", "Demo Drive"},
        {"Backup Drive\n", "Backup Drive"},
        {"/some/other/folder/Disk", "Disk"},
        {"", ""},
        {"/", ""},
        {"..", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KVVolumes::driveOfDestinationText(c.text), c.drive) << c.text.toStdString();
}

} // namespace
