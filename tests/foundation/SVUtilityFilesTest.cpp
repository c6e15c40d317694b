/*
 * Runs the file helpers of SVUtility against real files in a temporary home and checks brand
 * lookup, switches, port file, permissions, partial reads, removal, sizes and exclusions. Before a
 * test body runs, the fixture writes a small configuration table and points SVConfigurationTable
 * at it, so paths starting with "~" resolve below that home. Tests then build trees under root,
 * mostly with file(), and compare the helpers' answers with known byte counts or with lstat. The
 * table path, application and timing values are shared by the whole process, so TearDown resets
 * them. The tests that change the working folder or the effective user put them back themselves.
 */
#include "foundation/SVUtility.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link counts with its own size and not with that of its target. Folder sizes
// depend on the file system, which is why the tests read them here and do not write them as
// numbers. Gives 0 if the entry cannot be read.
quint64 entrySize(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<quint64>(st.st_size) : 0;
}

// Each test has its own home and a configuration table of its own.
class SVUtilityFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Holds until KVTiming::clear() in TearDown.
        KVTiming::set("SizeWalkEntryPause", 0);
        root = home.path() + "/data";
        QDir().mkpath(root);
        useTable("Kavrin Wanderly");
    }
    void TearDown() override
    {
        // The table file lies in the temporary home, which goes with the fixture, so the shared
        // path must not outlive the test.
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
        KVTiming::clear();
    }
    // Returns void because the ASSERT macros of gtest need that. A failed ASSERT leaves only this
    // function: called from SetUp it keeps the test body from running, but called from a test body
    // it lets that body go on.
    void useTable(const QString &applicationName)
    {
        const QString table = home.path() + "/Localizable.plist";
        ASSERT_TRUE(KVPlist::write(table, QVariantMap{
            {"ApplicationName", applicationName},
            {"MonitorPreferencesFilePath", "~/.config/kw/Monitor.plist"},
            {"PortFilePath", "~/.local/share/kw/port.txt"},
        }));
        SVConfigurationTable::setTablePath(table);
    }
    // Writes size bytes below root and returns the absolute path. Tests pass nested names such as
    // "closed/inner/f.txt" without making the folders first, so writeFile has to create them. It
    // reports with EXPECT because a function that returns a value cannot use ASSERT.
    QString file(const QString &rel, int size)
    {
        const QString path = root + '/' + rel;
        EXPECT_TRUE(kwtest::writeFile(path, QByteArray(size, 'x')));
        return path;
    }

    kwtest::TempHome home;
    // One level below the home, so the table and the preference files stay out of the measured
    // trees.
    QString root;
};

TEST_F(SVUtilityFilesTest, BrandTest)
{
    // The main application needs the exact name: "Kavrin Wanderly Beta" and "Kavrin" are both
    // refused. Monitor and Uninstaller accept these looser names but still refuse "Solvane
    // Wanderly".
    const struct { const char *name; SVConfigurationTable::Application app; bool kavrin; } cases[] = {
        {"Kavrin Wanderly", SVConfigurationTable::Application::Main, true},
        {"Kavrin Wanderly Beta", SVConfigurationTable::Application::Main, false},
        {"Kavrin", SVConfigurationTable::Application::Main, false},
        {"Solvane Wanderly", SVConfigurationTable::Application::Main, false},
        {"Kavrin Wanderly Beta", SVConfigurationTable::Application::Monitor, true},
        {"Kavrin", SVConfigurationTable::Application::Uninstaller, true},
        {"Solvane Wanderly", SVConfigurationTable::Application::Monitor, false},
    };
    for (const auto &c : cases) {
        SVConfigurationTable::setApplication(c.app);
        // Each pass rewrites the same file, so the new name has to be seen although the path has
        // not changed.
        useTable(c.name);
        EXPECT_EQ(SVUtility::applicationName(), c.name);
        EXPECT_EQ(SVUtility::isKavrinApplication(), c.kavrin) << c.name;
    }
}

TEST_F(SVUtilityFilesTest, ShippedTablesNameTheBrandsFiles)
{
    const struct { const char *table; const char *name; const char *folder; } cases[] = {
        {"main", "Kavrin Wanderly", "kavrin-wanderly"},
        {"main-solvane", "Solvane Wanderly", "solvane-wanderly"},
    };
    for (const auto &c : cases) {
        // Replaces the fixture's table with a shipped one; TearDown drops it again. The paths in
        // that table must expand to the temporary home and to the folder of their own brand.
        SVConfigurationTable::setTablePath(kwtest::shareDir() + '/' + c.table + "/Localizable.plist");
        EXPECT_EQ(SVUtility::isKavrinApplication(), QString(c.table) == "main");
        EXPECT_TRUE(SVLocalizedString("PortFilePath").startsWith(home.path() + "/.local/share/" + c.folder + "/"));
        EXPECT_TRUE(SVLocalizedString("MonitorPreferencesFilePath").startsWith(home.path() + "/.config/" + c.folder));
    }
}

TEST_F(SVUtilityFilesTest, MonitorSwitches)
{
    // With no preferences file yet, both switches are off.
    EXPECT_FALSE(SVUtility::EnableExcludeHiddenFiles());
    EXPECT_FALSE(SVUtility::ShowHiddenFilesKey());
    const QString prefs = home.path() + "/.config/kw/Monitor.plist";
    QDir().mkpath(QFileInfo(prefs).absolutePath());
    ASSERT_TRUE(KVPlist::write(prefs, QVariantMap{{"enableExcludeHiddenFilesKey", true},
                                                  {"ShowHiddenFilesKey", true}})); // without its blank
    EXPECT_TRUE(SVUtility::EnableExcludeHiddenFiles());
    EXPECT_FALSE(SVUtility::ShowHiddenFilesKey());
    // The stored key ends in a blank, and only that spelling turns the switch on. This write also
    // replaces the whole file, so the first switch falls back to off, which shows that the answers
    // follow the file as it is now.
    ASSERT_TRUE(KVPlist::write(prefs, QVariantMap{{"ShowHiddenFilesKey ", true}}));
    EXPECT_FALSE(SVUtility::EnableExcludeHiddenFiles());
    EXPECT_TRUE(SVUtility::ShowHiddenFilesKey());
}

TEST_F(SVUtilityFilesTest, PortArgument)
{
    // 443 is the answer when there is no port file.
    EXPECT_EQ(SVUtility::portParam(), "--port=443");
    const QString port = home.path() + "/.local/share/kw/port.txt";
    SVUtility::writePort("8443"); // the folder is not made
    EXPECT_FALSE(QFileInfo::exists(port));
    QDir().mkpath(QFileInfo(port).absolutePath());
    // The same call works once the parent folder exists.
    SVUtility::writePort("8443");
    EXPECT_EQ(SVUtility::portParam(), "--port=8443");
    // The text is trimmed: "9443\n" gives "--port=9443". A file holding only white space counts as
    // having no port and gives 443 again.
    ASSERT_TRUE(kwtest::writeFile(port, "9443\n"));
    EXPECT_EQ(SVUtility::portParam(), "--port=9443");
    ASSERT_TRUE(kwtest::writeFile(port, " \n"));
    EXPECT_EQ(SVUtility::portParam(), "--port=443");
}

TEST_F(SVUtilityFilesTest, FileTests)
{
    const QString f = file("f.txt", 10);
    const QString link = root + "/link";
    // The target is relative, so it is resolved from the link's own folder and leads to
    // root/f.txt.
    ASSERT_EQ(::symlink("f.txt", QFile::encodeName(link).constData()), 0);
    const QString dangling = root + "/dangling";
    ASSERT_EQ(::symlink("missing", QFile::encodeName(dangling).constData()), 0);
    const QString missing = root + "/missing";

    EXPECT_TRUE(SVUtility::isFileExists(f));
    EXPECT_TRUE(SVUtility::isFileExists(link));
    EXPECT_FALSE(SVUtility::isFileExists(missing));
    EXPECT_TRUE(SVUtility::isDirectory(root));
    EXPECT_FALSE(SVUtility::isDirectory(f));
    // The answer is the reverse of what the name suggests: true for the plain file, false for the
    // folder and for a path where nothing exists.
    EXPECT_TRUE(SVUtility::isMacDirectory(f));
    EXPECT_FALSE(SVUtility::isMacDirectory(root));
    EXPECT_FALSE(SVUtility::isMacDirectory(missing));
    // The entry itself counts here, not its target, so a dangling link exists. A path below a
    // plain file does not.
    EXPECT_TRUE(SVUtility::isFileExistsForAutoSync(dangling));
    EXPECT_FALSE(SVUtility::isFileExistsForAutoSync(missing));
    EXPECT_FALSE(SVUtility::isFileExistsForAutoSync(f + "/below"));
    EXPECT_TRUE(SVUtility::isWritableFileAtPath(f));
    EXPECT_FALSE(SVUtility::isWritableFileAtPath(missing));

    // A missing path gives an empty optional; an existing one gives a reference that turns back
    // into the same path.
    EXPECT_FALSE(SVUtility::fsRefForPath(missing).has_value());
    const auto ref = SVUtility::fsRefForPath(f);
    ASSERT_TRUE(ref.has_value());
    EXPECT_EQ(SVUtility::stringWithFSRef(&*ref), f);
    EXPECT_TRUE(SVUtility::stringWithFSRef(nullptr).isNull());
}

TEST_F(SVUtilityFilesTest, ReadPermissionAlongThePath)
{
    const QString inner = file("closed/inner/f.txt", 1);
    const QString readable = file("open/f.txt", 1);
    const QString unreadable = file("open/secret.txt", 1);
    // Mode 0 takes the read right from the owner as well, so the check also holds when the tests
    // run as an ordinary user.
    ASSERT_EQ(::chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    // Nobody may list "closed", everyone may pass through it.
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/closed").constData(), 0311), 0);
    // The other user must be able to pass through the home to reach the files at all.
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    // The superuser reads everything: look as another user.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The group changes first, because a process that has given up user 0 may no longer change
        // its group. The way back runs in the opposite order.
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    // The answers are only collected here and checked after the user and the folder mode are
    // restored, so no assertion about them runs under the other user.
    const bool innerReadable = SVUtility::hasReadPermissionForFile(inner);
    const bool unreadableReadable = SVUtility::hasReadPermissionForFile(unreadable);
    const bool readableReadable = SVUtility::hasReadPermissionForFile(readable);
    const bool missingReadable = SVUtility::hasReadPermissionForFile(root + "/nothing/here");
    if (asRoot) {
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
    }
    ::chmod(QFile::encodeName(root + "/closed").constData(), 0700);
    // The file itself may be read and its folders may be passed through, yet the unlistable
    // "closed" above it is enough for a no.
    EXPECT_FALSE(innerReadable);
    EXPECT_FALSE(unreadableReadable);
    EXPECT_TRUE(readableReadable);
    // A path that does not exist is not reported as unreadable.
    EXPECT_TRUE(missingReadable);
}

TEST_F(SVUtilityFilesTest, FolderContents)
{
    QDir().mkpath(root + "/empty");
    QDir().mkpath(root + "/onlyfolders/a/b");
    file("store/.DS_Store", 3);
    file("store/sub/.DS_Store", 3);
    file("full/sub/f", 1);
    EXPECT_TRUE(SVUtility::isEmptyFolder(root + "/empty"));
    // A missing folder counts as empty.
    EXPECT_TRUE(SVUtility::isEmptyFolder(root + "/missing"));
    // A lone .DS_Store makes a folder non-empty here, while doesContainsFile below ignores it.
    EXPECT_FALSE(SVUtility::isEmptyFolder(root + "/store"));
    EXPECT_FALSE(SVUtility::doesContainsFile(root + "/empty"));
    // Nested folders alone are not content, however deep; a file two levels down, as in "full",
    // is.
    EXPECT_FALSE(SVUtility::doesContainsFile(root + "/onlyfolders"));
    EXPECT_FALSE(SVUtility::doesContainsFile(root + "/store"));
    EXPECT_TRUE(SVUtility::doesContainsFile(root + "/full"));
    // For a missing path the answer is true, so both helpers say yes there: empty, and containing
    // a file.
    EXPECT_TRUE(SVUtility::doesContainsFile(root + "/missing"));
}

TEST_F(SVUtilityFilesTest, PartialReads)
{
    const QString f = root + "/bytes";
    ASSERT_TRUE(kwtest::writeFile(f, "0123456789"));
    // The second argument is an offset, and the read runs to the end of the file: offset 4 of ten
    // bytes leaves "456789".
    EXPECT_EQ(SVUtility::dataWithContentsOfFile(f, 4).value(), "456789");
    EXPECT_EQ(SVUtility::dataWithContentsOfFileWithSize(f, 3).value(), "012");
    // Offset 8 with length 5 finds just two bytes left and returns those.
    EXPECT_EQ(SVUtility::dataWithContentsOfFile(f, 8, 5).value(), "89");
    // An offset past the end is a successful read of nothing, unlike a missing file, which gives
    // no value.
    EXPECT_EQ(SVUtility::dataWithContentsOfFile(f, 20).value(), "");
    EXPECT_FALSE(SVUtility::dataWithContentsOfFile(root + "/missing", 0).has_value());
    EXPECT_FALSE(SVUtility::dataWithContentsOfFileWithSize(root + "/missing", 1).has_value());
}

TEST_F(SVUtilityFilesTest, Removal)
{
    const QString outside = file("outside/keep.txt", 1);
    file("tree/a/b.txt", 1);
    const QString link = root + "/tree/a/to-outside";
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/outside").constData(), QFile::encodeName(link).constData()), 0);
    // removeFile takes a whole tree and removeFolder, further down, a single file; neither depends
    // on the kind its name suggests.
    SVUtility::removeFile(root + "/tree");
    EXPECT_FALSE(QFileInfo::exists(root + "/tree"));
    EXPECT_TRUE(QFileInfo::exists(outside)); // a link goes, not what it leads to

    const QString f = file("single.txt", 1);
    SVUtility::removeFolder(f);
    EXPECT_FALSE(QFileInfo::exists(f));
    SVUtility::removeFile(root + "/missing"); // nothing there: nothing happens

    const QString workingFolder = QDir::currentPath();
    // Makes "." mean root and ".." the temporary home, so a helper that stopped refusing them
    // would take kept.txt along.
    ASSERT_TRUE(QDir::setCurrent(root));
    const QString kept = file("kept.txt", 1);
    // "/" and "//" name the real file system, so the refusal in both helpers must stay in place
    // whenever this loop runs.
    for (const QString &refused : {QString("."), QString(".."), QString(""), QString("/"), QString("//")}) {
        SVUtility::removeFolder(refused);
        SVUtility::removeFile(refused);
    }
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The folder goes with the test: later tests of this program start programs from the working folder.
    QDir::setCurrent(workingFolder);
}

TEST_F(SVUtilityFilesTest, Sizes)
{
    const QString a = file("tree/a", 100);
    file("tree/sub/b", 200);
    const QString link = root + "/tree/link";
    ASSERT_EQ(::symlink("a", QFile::encodeName(link).constData()), 0);
    // The link counts with its own lstat size, not with the 100 bytes of its target.
    const quint64 files = 100 + 200 + entrySize(link);
    // Adds the folder entry "sub" itself. The top folder "tree" is in neither sum.
    const quint64 everything = files + entrySize(root + "/tree/sub");

    EXPECT_EQ(SVUtility::getFolderSize(root + "/tree").value(), files);
    // A plain file gives a value of 0, whereas a missing path gives no value.
    EXPECT_EQ(SVUtility::getFolderSize(a).value(), 0u);
    EXPECT_FALSE(SVUtility::getFolderSize(root + "/missing").has_value());
    EXPECT_EQ(SVUtility::fastFolderSizeAtFSRef({root + "/tree"}), files);
    EXPECT_EQ(SVUtility::calculateSizeOfFile(root + "/tree"), everything);
    EXPECT_EQ(SVUtility::calculateSizeOfFile(a), 100u);
    // A link passed directly is followed to its 100 byte target, though inside a tree it counts
    // only as an entry.
    EXPECT_EQ(SVUtility::calculateSizeOfFile(link), 100u);
    EXPECT_EQ(SVUtility::calculateSizeOfFile(root + "/missing"), 0u);
    // The folder adds its files without the entry of "sub", the file and the followed link add 100
    // each, and the missing path adds 0.
    EXPECT_EQ(SVUtility::calculateTotalSizeInArray({root + "/tree", a, link, root + "/missing"}), files + 200);
}

TEST_F(SVUtilityFilesTest, ExclusionMatchesWholeComponents)
{
    // Keys are paths and values are on/off switches, so Music is listed but not excluded. A
    // closing "/" on a key makes no difference.
    const QVariantMap user = {{"User specified Exclusion", QVariantMap{
        {"/home/ann/Doc", true},
        {"/home/ann/Music", false},
        {"/home/ann/Pictures/", true},
    }}};
    // "/home/ann/Documents" begins with the text "/home/ann/Doc" but is a different component, so
    // it stays.
    const struct { const char *path; bool excluded; } cases[] = {
        {"/home/ann/Doc", true},
        {"/home/ann/Doc/letter.txt", true},
        {"/home/ann/Documents", false},
        {"/home/ann/Documents/letter.txt", false},
        {"/home/ann/Music/song.mp3", false},
        {"/home/ann/Pictures/cat.png", true},
        {"/home/ann/PicturesOld/cat.png", false},
        {"/home/ann", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SVUtility::shouldExcludeUserFile(c.path, user), c.excluded) << c.path;
    EXPECT_FALSE(SVUtility::shouldExcludeUserFile("/home/ann/Doc", QVariantMap{}));
    const QVariantMap everything = {{"User specified Exclusion", QVariantMap{{"/", true}}}};
    EXPECT_TRUE(SVUtility::shouldExcludeUserFile("/etc/hosts", everything));

    const QVariantMap hiddenOn = {{"enableExcludeHiddenFilesKey", true}};
    // One component with a leading dot anywhere in the path is enough; the dot inside "v1.2" does
    // not count.
    EXPECT_TRUE(SVUtility::shouldExcludeHiddenFile("/home/ann/.config/app.conf", hiddenOn));
    EXPECT_TRUE(SVUtility::shouldExcludeHiddenFile("/home/ann/.profile", hiddenOn));
    EXPECT_FALSE(SVUtility::shouldExcludeHiddenFile("/home/ann/v1.2/notes", hiddenOn));
    EXPECT_FALSE(SVUtility::shouldExcludeHiddenFile("/home/ann/.profile", QVariantMap{}));
}

TEST_F(SVUtilityFilesTest, DefaultExclusionsAreSystemFoldersOnly)
{
    const QStringList defaults = SVUtility::defaultExclusionPaths();
    for (const char *system : {"/proc", "/sys", "/dev", "/run", "/tmp", "/var/tmp", "/var/cache", "/lost+found"})
        EXPECT_TRUE(defaults.contains(system)) << system;
    // The defaults are entered as user exclusions, so shouldExcludeUserFile can judge them. The
    // lambda runs at once to build the inner map.
    const QVariantMap user = {{"User specified Exclusion", [&] {
        QVariantMap m;
        for (const QString &p : defaults)
            m.insert(p, true);
        return m;
    }()}};
    // These paths also rule out entries that are too broad: "/var" among the defaults would take
    // "/var/lib/x" along.
    for (const char *kept : {"/home", "/home/ann/Documents/a.txt", "/root/notes", "/srv/share/x", "/var/lib/x"})
        EXPECT_FALSE(SVUtility::shouldExcludeUserFile(kept, user)) << kept;
}

TEST_F(SVUtilityFilesTest, SizeLeavesOutExclusions)
{
    file("tree/a", 100);
    file("tree/Doc/b", 300);
    file("tree/Documents/c", 400);
    file("tree/.cache/d", 500);
    file("tree/sub/.e", 50);
    file("tree/sub/f", 20);
    const QString tree = root + "/tree";
    // The hidden-files switch sits at the top level; the exclusion lists sit under the user's
    // name.
    const QVariantMap prefs = {
        {"enableExcludeHiddenFilesKey", true},
        {"ann", QVariantMap{{"User specified Exclusion", QVariantMap{{tree + "/Doc", true}}},
                            {"Default Exclusion", QVariantMap{{tree + "/sub", true}}}}},
    };
    // "Doc" goes by the user's exclusion, ".cache" and ".e" as hidden. "sub" stays although it is
    // a default exclusion, because this sum does not apply that list. That leaves 520 bytes of
    // files plus two folder entries.
    const quint64 kept = 100 + 400 + 20 + entrySize(tree + "/Documents") + entrySize(tree + "/sub");
    EXPECT_EQ(SVUtility::calculateSizeOfFile(tree, "ann", prefs),
              SVUtility::formatedFileSizeAsString(QVariant::fromValue<quint64>(kept)));
    // With nothing excluded every entry counts.
    EXPECT_EQ(SVUtility::calculateSizeOfFile(tree, "bob", QVariantMap{}),
              SVUtility::formatedFileSizeAsString(SVUtility::calculateSizeOfFile(tree)));
    EXPECT_EQ(SVUtility::calculateSizeOfFile(tree + "/a", "ann", prefs), "100 B");

    EXPECT_EQ(SVUtility::totalSizeOfUserExclusionForUser("ann", prefs), 300u);
    // Hidden files count in this total even with the switch on: 50 for ".e" and 20 for "f".
    EXPECT_EQ(SVUtility::totalSizeOfDefaultExclusionForUser("ann", prefs), 50u + 20u);
    EXPECT_EQ(SVUtility::totalSizeOfUserExclusionForUser("", prefs), 0u);
    EXPECT_EQ(SVUtility::totalSizeOfUserExclusionForUser("ann", QVariantMap{}), 0u);
}

} // namespace
