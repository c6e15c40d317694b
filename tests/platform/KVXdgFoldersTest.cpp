/*
 * Checks how paths written with "~" are turned into real ones when the XDG variables are unset,
 * set, or set to a relative value. A temporary home and a second folder outside it keep the two
 * possible results apart. The variables belong to the whole process, so they are set for a limited
 * scope and unset again before other tests run.
 */
#include "platform/KVXdgFolders.h"

#include "KWTestSupport.h"

#include <QDir>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

// Sets the four variables for the test's life.
class XdgVariables
{
public:
    // Each variable gets its own folder named after itself, such as root/XDG_DATA_HOME, so a
    // mix-up between the kinds shows in the path. The folders are not created here.
    explicit XdgVariables(const QString &root)
    {
        for (const char *name : kNames)
            qputenv(name, (root + "/" + name).toUtf8());
    }
    ~XdgVariables()
    {
        // The count has to match kNames. The variables are removed, not put back to earlier
        // values.
        for (int i = 0; i < 4; ++i)
            qunsetenv(kNames[i]);
    }
    static constexpr const char *kNames[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};

};

} // namespace

TEST(KVXdgFoldersTest, HomePathsGoThroughTheVariablesAndTheirDefaults)
{
    kwtest::TempHome home;
    const QString h = home.path();
    struct Case
    {
        const char *value;
        QString unset, set;
    };
    kwtest::TempDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString x = elsewhere.path();
    // The known folder at the front is what gets replaced: "~/.cache/kavrin-wanderly" becomes
    // x/XDG_CACHE_HOME/kavrin-wanderly. "~/.configuration" merely starts with the same letters as
    // "~/.config", so it must stay in the home folder, and "%@" passes through untouched.
    const Case cases[] = {
        {"~/.config/kavrin-wanderly/UserDefaults.plist", h + "/.config/kavrin-wanderly/UserDefaults.plist",
         x + "/XDG_CONFIG_HOME/kavrin-wanderly/UserDefaults.plist"},
        {"~/.local/share/solvane-wanderly/Users/%@/Backupset.plist",
         h + "/.local/share/solvane-wanderly/Users/%@/Backupset.plist",
         x + "/XDG_DATA_HOME/solvane-wanderly/Users/%@/Backupset.plist"},
        {"~/.local/state/kavrin-wanderly/tunnel", h + "/.local/state/kavrin-wanderly/tunnel",
         x + "/XDG_STATE_HOME/kavrin-wanderly/tunnel"},
        {"~/.cache/kavrin-wanderly", h + "/.cache/kavrin-wanderly", x + "/XDG_CACHE_HOME/kavrin-wanderly"},
        {"~/.config/autostart/kavrin-wanderly-monitor.desktop", h + "/.config/autostart/kavrin-wanderly-monitor.desktop",
         x + "/XDG_CONFIG_HOME/autostart/kavrin-wanderly-monitor.desktop"},
        {"~/Downloads", h + "/Downloads", h + "/Downloads"},
        {"~", h, h},
        {"/etc/hosts", "/etc/hosts", "/etc/hosts"},
        {"~/.configuration", h + "/.configuration", h + "/.configuration"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KVXdgFolders::resolveHomePath(c.value), c.unset) << c.value;
    {
        // The inner block ends the variables' life before the relative value is tried.
        XdgVariables vars(x);
        for (const Case &c : cases)
            EXPECT_EQ(KVXdgFolders::resolveHomePath(c.value), c.set) << c.value;
        EXPECT_EQ(KVXdgFolders::dataHome(), x + "/XDG_DATA_HOME");
    }
    // A relative value is not taken.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(KVXdgFolders::dataHome(), h + "/.local/share");
    qunsetenv("XDG_DATA_HOME");
}

TEST(KVXdgFoldersTest, TheProductsFoldersAtTheDefaultPlaceAreUsedUntilTheVariablesPlaceHasOne)
{
    kwtest::TempHome home;
    const QString h = home.path();
    kwtest::TempDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString x = elsewhere.path();
    // Writing this file is what makes the product's data folder exist at the default place, the
    // condition for it to win over the variable.
    ASSERT_TRUE(kwtest::writeFile(h + "/.local/share/kavrin-wanderly/Users/u/Backupset.plist", "set"));
    ASSERT_TRUE(kwtest::writeFile(h + "/.config/autostart/other.desktop", "entry"));
    XdgVariables vars(x);
    // The user's files stay where they are and are used there.
    EXPECT_EQ(KVXdgFolders::resolveHomePath("~/.local/share/kavrin-wanderly/Users/u/Backupset.plist"),
              h + "/.local/share/kavrin-wanderly/Users/u/Backupset.plist");
    // The other branding and the other kinds had nothing there.
    EXPECT_EQ(KVXdgFolders::resolveHomePath("~/.local/share/solvane-wanderly/Users"),
              x + "/XDG_DATA_HOME/solvane-wanderly/Users");
    // The desktop reads autostart entries only from the variable's place.
    EXPECT_EQ(KVXdgFolders::resolveHomePath("~/.config/autostart/kavrin-wanderly.desktop"),
              x + "/XDG_CONFIG_HOME/autostart/kavrin-wanderly.desktop");
    // Once the variable's place has the product's folder, it is used.
    ASSERT_TRUE(QDir().mkpath(x + "/XDG_DATA_HOME/kavrin-wanderly"));
    // The old folder still exists at this point. An empty folder at the variable's place is enough
    // to take over, and the backup set written above is no longer what the path leads to.
    EXPECT_EQ(KVXdgFolders::resolveHomePath("~/.local/share/kavrin-wanderly/Users"),
              x + "/XDG_DATA_HOME/kavrin-wanderly/Users");
}
