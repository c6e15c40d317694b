/*
 * Checks the parts of SVUtility that look at the machine: mounted volumes and their backup
 * folders, folder sizes, running programs, the machine name, home folders, folder icons, file
 * manager bookmarks and the front window. The fixture points the configuration table and the mount
 * table at files in a temporary home, so the volume tests see one root volume plus the drives they
 * attach themselves. A drive is a temporary folder attached to KVVolumes under a name. Both tables
 * are set through static calls that outlast a test, so TearDown must give them up again.
 */
#include "foundation/SVUtility.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVSystemIdentity.h"
#include "platform/KVVolumes.h"

#include "KWTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include "KWTempDir.h"
#include <QWidget>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class SVUtilitySystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString table = home.path() + "/Localizable.plist";
        ASSERT_TRUE(KVPlist::write(table, QVariantMap{{"ApplicationName", "Kavrin Wanderly"},
                                                      {"VolumesFolderPath", "~/vols"},
                                                      {"BootVolumeName", "Boot"}}));
        SVConfigurationTable::setTablePath(table);
        // Only the root file system is mounted, whatever the machine has.
        mountTable = home.path() + "/mountinfo";
        // One record in the layout of Linux's mountinfo: mount 22 with parent 1, device 8:1, the
        // root of an ext4 file system mounted at /.
        ASSERT_TRUE(kwtest::writeFile(mountTable, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"));
        KVVolumes::setMountTablePath(mountTable);
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so both paths are given up before the
        // temporary home that holds the files goes.
        KVVolumes::setMountTablePath(QString());
        SVConfigurationTable::setTablePath(QString());
    }
    // Attaches a new temporary folder as a volume of this name and returns its path. A failed
    // attach is only recorded with EXPECT, because gtest's ASSERT macros need a function that
    // returns void.
    QString drive(const char *name)
    {
        auto *dir = new kwtest::TempDir;
        // The vector owns the folder from here on. The raw pointer stays valid when the vector
        // grows, since only the unique_ptr moves, not the folder object.
        drives.emplace_back(dir);
        EXPECT_TRUE(KVVolumes::attachFolder(QString::fromLatin1(name), dir->path()));
        return dir->path();
    }

    // Members are destroyed in reverse order: the children go first, then the drive folders, and
    // home last.
    kwtest::TempHome home;
    QString mountTable;
    std::vector<std::unique_ptr<kwtest::TempDir>> drives;
    kwtest::ChildProcesses children;
};

TEST_F(SVUtilitySystemTest, OnlyTheBootVolume)
{
    // The boot volume is listed as "/", where its files are, while bootVolumePath() gives its path
    // by name below the configured volumes folder.
    EXPECT_EQ(SVUtility::listMountedVolumesPaths(), QStringList{"/"});
    EXPECT_EQ(KVVolumes::bootVolumePath(), home.path() + "/vols/Boot");
    EXPECT_TRUE(SVUtility::timeMachineFolders().isEmpty());
    EXPECT_FALSE(SVUtility::isTimeMachineFolderPresent());
}

TEST_F(SVUtilitySystemTest, DrivesAndTheirTimeMachineFolders)
{
    // The list expected below is in order of volume name: Alpha, Beta, Boot, Delta, Gamma. So "/"
    // stands third, in Boot's place, and delta comes before gamma although it is attached after
    // it.
    const QString alpha = drive("Alpha"), beta = drive("Beta"), gamma = drive("Gamma"), delta = drive("Delta");
    QDir().mkpath(alpha + "/Backups.backupdb/host");
    // Three near misses follow, and none may be found: a plain file with the right name, a folder
    // whose name differs in case, and a folder one level too deep.
    ASSERT_TRUE(kwtest::writeFile(beta + "/Backups.backupdb", "a file"));
    QDir().mkpath(gamma + "/backups.backupdb");
    QDir().mkpath(delta + "/Data/Backups.backupdb"); // not at the top

    // Each volume where its files are: a drive at its mount point.
    EXPECT_EQ(SVUtility::listMountedVolumesPaths(), (QStringList{alpha, beta, "/", delta, gamma}));
    const QString found = alpha + "/Backups.backupdb";
    EXPECT_EQ(SVUtility::timeMachineFolders(), QStringList{found});
    EXPECT_TRUE(SVUtility::isTimeMachineFolderPresent());

    // The answer needs both halves: a backup folder on a mounted volume and a backup folder among
    // the given paths. An empty set or one with other paths fails the second half.
    EXPECT_FALSE(SVUtility::isTimeMachineFolderPresentLocallyAndInBackupSet({}));
    EXPECT_FALSE(SVUtility::isTimeMachineFolderPresentLocallyAndInBackupSet({"/home/ann"}));
    EXPECT_TRUE(SVUtility::isTimeMachineFolderPresentLocallyAndInBackupSet({"/home/ann", found}));
    // The path in the set need not be the folder that was found: its name is enough as long as
    // some volume has a backup folder.
    EXPECT_TRUE(SVUtility::isTimeMachineFolderPresentLocallyAndInBackupSet({"/Backups.backupdb"}));

    // The folder is still on disk after this, but its volume is no longer mounted, so the local
    // half fails even for a set that names it.
    ASSERT_TRUE(KVVolumes::detachDrive("Alpha"));
    EXPECT_FALSE(SVUtility::isTimeMachineFolderPresent());
    EXPECT_FALSE(SVUtility::isTimeMachineFolderPresentLocallyAndInBackupSet({found}));
}

TEST_F(SVUtilitySystemTest, VolumesMeasureTheirUsedSpace)
{
    const QString folder = drive("Alpha");
    // The two files add up to 20 bytes, so a size above 20 for the volume cannot be their sum.
    ASSERT_TRUE(kwtest::writeFile(folder + "/f", QByteArray(10, 'x')));
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    ASSERT_TRUE(kwtest::writeFile(folder + "/sub/g", QByteArray(10, 'y')));
    // A mounted volume, at its mount point, counts the used space of its file
    // system (which other programs change meanwhile), not the files in it;
    // a folder on it counts its files.
    EXPECT_GT(SVUtility::getFolderSize(folder).value(), 20u);
    EXPECT_GT(SVUtility::calculateSizeOfFile(folder), 20u);
    // Exactly the 10 bytes of g: the folder itself adds nothing to the size.
    EXPECT_EQ(SVUtility::getFolderSize(folder + "/sub").value(), 10u);
    EXPECT_EQ(SVUtility::calculateSizeOfFile(folder + "/sub"), 10u);
}

TEST_F(SVUtilitySystemTest, ApplicationsFoundByTheirProgramAndStopped)
{
    kwtest::TempDir dir;
    // A name of this test's own: the process list is the whole machine's.
    const QString name = QStringLiteral("kw-utility-app-%1").arg(QCoreApplication::applicationPid());
    const QString program = dir.path() + "/" + name;
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess *first = children.start(program, {"300"});
    children.start(program, {"300"});
    // Carries the program's name and path only on its command line.
    QProcess *lookalike = children.start("/bin/sh", {"-c", "sleep 300; :", program, "kw-utility-other"});

    const QString me = KVSystemIdentity::currentUserName();
    // start() returns before the children show under their own name, hence the wait. The count
    // must be 2, so the shell started with the same path as an argument does not count.
    ASSERT_TRUE(kwtest::waitUntil([&] { return SVUtility::getBSDProcessList().count(name) == 2; }));
    EXPECT_TRUE(SVUtility::isApplicationRunningForUser(name, me));
    EXPECT_TRUE(SVUtility::isApplicationRunningForUser(program, me));
    // This name is only an argument of the shell. The ":" after the sleep gives the shell
    // something left to do, so it stays a shell process with these arguments.
    EXPECT_FALSE(SVUtility::isApplicationRunningForUser("kw-utility-other", me));
    // The beginning of a program's name is no match; the whole name or the whole path is needed.
    EXPECT_FALSE(SVUtility::isApplicationRunningForUser("kw-utility", me));
    EXPECT_FALSE(SVUtility::isApplicationRunningForUser(name, "no such user/x"));

    const QVariantMap info = SVUtility::infoForPID(static_cast<int>(first->processId()));
    EXPECT_EQ(info.value("CFBundleName").toString(), name);
    // The path is reported with links resolved, so the expected one is made canonical too, in case
    // the temporary folder is reached through a link.
    EXPECT_EQ(info.value("CFBundleExecutable").toString(), QFileInfo(program).canonicalFilePath());
    EXPECT_TRUE(SVUtility::infoForPID(0).isEmpty());

    EXPECT_EQ(SVUtility::killProcess(static_cast<int>(first->processId())), 0);
    // Waiting also collects the ended child, so the count that follows is not taken while it is
    // still in the process list.
    EXPECT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(SVUtility::getBSDProcessList().count(name), 1);
    // For POSIX kill(), 0 means the caller's process group and -1 every process it may signal.
    // Neither may get that far, or the test would end itself.
    EXPECT_EQ(SVUtility::killProcess(0), 0);
    EXPECT_EQ(SVUtility::killProcess(-1), 0);
    EXPECT_EQ(lookalike->state(), QProcess::Running);
}

TEST_F(SVUtilitySystemTest, MachineNameKeepsLettersAndDigits)
{
    // The computer name is stripped to letters and digits, keeping accents, even a separate
    // combining one. If nothing is left, the host name is used up to its first dot:
    // "desk-7.example.org" gives "desk-7" and then "desk7". If that is empty too, the name is
    // "Computer".
    const struct { QString computer, host, name; } cases[] = {
        {"Office Mac-mini 2", "ignored", "OfficeMacmini2"},
        {"Café Ñandú", "x", "CaféÑandú"},
        {QString("Jose") + QChar(0x0301), "x", QString("Jose") + QChar(0x0301)},
        {"!!! ---", "desk-7.example.org", "desk7"},
        {"", "", "Computer"},
        {"..", "...", "Computer"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SVUtility::machineNameFrom(c.computer, c.host), c.name) << c.computer.toStdString();
}

TEST_F(SVUtilitySystemTest, UsersHomeFolder)
{
    // The result is null and not merely empty, for no user as for an unknown one.
    EXPECT_TRUE(SVUtility::getConsoleUserPathForUser(QString()).isNull());
    EXPECT_TRUE(SVUtility::getConsoleUserPathForUser("no such user/x").isNull());
}

TEST_F(SVUtilitySystemTest, FolderIconInTheFoldersDesktopEntry)
{
    const QString folder = home.path() + "/Backups";
    const QString icon = home.path() + "/icon.png";
    QDir().mkpath(folder);
    ASSERT_TRUE(kwtest::writeFile(icon, "png"));
    // Both the folder and the icon must exist, and a refused call must leave no .directory file
    // behind.
    EXPECT_FALSE(SVUtility::setAsCustomIconForDirectory(home.path() + "/missing", icon));
    EXPECT_FALSE(SVUtility::setAsCustomIconForDirectory(folder, home.path() + "/missing.png"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/.directory"));

    ASSERT_TRUE(kwtest::writeFile(folder + "/.directory", "[Desktop Entry]\nIcon=old\n[Other]\nIcon=keep\n"));
    // setIcon takes the icon first and the folder second, the reverse of
    // setAsCustomIconForDirectory. Only the Icon key of [Desktop Entry] changes; the same key in
    // [Other] stays.
    SVUtility::setIcon(icon, folder);
    EXPECT_EQ(kwtest::readFile(folder + "/.directory"),
              "[Desktop Entry]\nIcon=" + icon.toUtf8() + "\n[Other]\nIcon=keep\n");

    // Without the file the next call has to create it, section heading included.
    QFile::remove(folder + "/.directory");
    EXPECT_TRUE(SVUtility::setAsCustomIconForDirectory(folder, icon));
    EXPECT_EQ(kwtest::readFile(folder + "/.directory"), "[Desktop Entry]\nIcon=" + icon.toUtf8() + "\n");
}

TEST_F(SVUtilitySystemTest, SideBarLosesItsKavrinSyncItems)
{
    // A GTK bookmark is an address, optionally followed by a space and a label. An entry goes when
    // its label or its last folder name is exactly KavrinSync; "KavrinSync%20old" is a longer name
    // and stays.
    const QString bookmarks = home.configDir() + "/gtk-3.0/bookmarks";
    ASSERT_TRUE(kwtest::writeFile(bookmarks, "file:///home/ann/KavrinSync\n"
                                             "file:///home/ann/Documents\n"
                                             "file:///srv/backup KavrinSync\n"
                                             "file:///home/ann/KavrinSync%20old\n"
                                             "file:///home/ann/Music My music\n"));
    SVUtility::removeFolderFromSideBar();
    EXPECT_EQ(kwtest::readFile(bookmarks), "file:///home/ann/Documents\n"
                                           "file:///home/ann/KavrinSync%20old\n"
                                           "file:///home/ann/Music My music\n");
}

TEST_F(SVUtilitySystemTest, FrontWindow)
{
    EXPECT_FALSE(SVUtility::isFrontWindow(nullptr));
    QWidget front, other;
    other.show();
    front.show();
    front.activateWindow();
    // Activation arrives as an event from the window system, so the test waits for it, at most 5
    // seconds, before asking.
    ASSERT_TRUE(kwtest::waitUntil([&] { return QApplication::activeWindow() == &front; }, 5000));
    EXPECT_TRUE(SVUtility::isFrontWindow(&front));
    // Being visible is not enough: this window is shown too, but is not the active one.
    EXPECT_FALSE(SVUtility::isFrontWindow(&other));
}

} // namespace
