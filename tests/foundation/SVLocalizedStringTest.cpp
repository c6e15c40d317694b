/*
 * Checks the lookup of texts and paths by key in a property list table, and how that table is
 * chosen. A lookup gives the table's value, with a leading ~ replaced by the home folder, or the
 * key itself if the table lacks it. The table is taken from an explicit path, else from the
 * environment, else from the kind of program and the branding. This choice is shared by the whole
 * process, so the fixture resets it, and the variables behind it, around each test.
 */
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

class SVLocalizedStringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *name : {"KW_CONFIG_TABLE", "KW_CONFIG_TABLE_MAIN", "KW_CONFIG_TABLE_MONITOR",
                                 "KW_CONFIG_TABLE_UNINSTALLER", "KW_BRANDING"})
            qunsetenv(name);
        SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
        SVConfigurationTable::setTablePath(QString());
    }
    // The same reset again, so that variables set by the last test here do not reach other tests
    // in the process.
    void TearDown() override { SetUp(); }

    QString writeTable(const QVariantMap &values)
    {
        const QString path = mDir.filePath(QString("table%1.plist").arg(mCount++));
        EXPECT_TRUE(KVPlist::write(path, values));
        return path;
    }

    kwtest::TempHome mHome;
    kwtest::TempDir mDir;
    int mCount = 0;
};

TEST_F(SVLocalizedStringTest, LooksUpKeysAndFallsBackToTheKey)
{
    SVConfigurationTable::setTablePath(writeTable({{"Greeting", "Hello"},
                                                   {"Home", "~/.local/share/x"},
                                                   {"JustHome", "~"},
                                                   {"NotHome", "a ~/b"},
                                                   {"Empty", ""}}));
    // With the home folder at /tmp/h, "~/.local/share/x" becomes /tmp/h/.local/share/x and "~"
    // alone becomes /tmp/h. In "a ~/b" the sign is not at the start and stays. An entry that is
    // present but empty gives the empty text, not its key.
    const struct
    {
        QString key;
        QString expected;
    } cases[] = {
        {QString(), ""},
        {"Greeting", "Hello"},
        {"Missing key", "Missing key"},
        {"Home", mHome.path() + "/.local/share/x"},
        {"JustHome", mHome.path()},
        {"NotHome", "a ~/b"},
        {"Empty", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SVLocalizedString(c.key, "ignored comment"), c.expected) << c.key.toStdString();
    EXPECT_TRUE(SVLocalizedString(QString()).isEmpty());
    // QString's comparison takes null and empty as equal, so this difference needs a check of its
    // own.
    EXPECT_FALSE(SVLocalizedString(QString()).isNull());
}

TEST_F(SVLocalizedStringTest, AnUnreadableTableGivesKeysAndIsTriedAgain)
{
    const QString path = mDir.filePath("later.plist");
    ASSERT_TRUE(kwtest::writeFile(path, "<plist><dict><key>broken"));
    SVConfigurationTable::setTablePath(path);
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "ApplicationName");
    EXPECT_FALSE(SVConfigurationTable::isLoaded());

    // The path is not set again: a failed read is not remembered, so the next lookup reads the
    // repaired file.
    ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"ApplicationName", "Later"}}));
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "Later");
    EXPECT_TRUE(SVConfigurationTable::isLoaded());
}

TEST_F(SVLocalizedStringTest, StartUpRefusesATableThatCannotBeRead)
{
    const QString good = writeTable({{"ApplicationName", "Kavrin Wanderly"}, {"LogsFolder", "~/logs"}});
    const QByteArray whole = kwtest::readFile(good);
    // The empty dictionary and the array are well-formed property lists and are refused all the
    // same: start-up needs a dictionary with something in it. A lookup would only fall back to its
    // keys in these cases, which is why start-up has a check of its own.
    const struct
    {
        const char *name;
        QByteArray bytes; // empty: no file
        bool loads;
    } cases[] = {
        {"missing", {}, false},
        {"truncated", whole.left(whole.size() - 30), false},
        {"empty table", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>", false},
        {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", false},
        {"whole", whole, true},
    };
    for (const auto &c : cases) {
        const QString path = mDir.filePath(QString("startup-%1.plist").arg(mCount++));
        // The first row writes nothing. Setting a path to a missing file is accepted, and the
        // failure shows at the load.
        if (!c.bytes.isEmpty()) {
            ASSERT_TRUE(kwtest::writeFile(path, c.bytes));
        }
        SVConfigurationTable::setTablePath(path);
        EXPECT_EQ(SVConfigurationTable::loadForStartUp(), c.loads) << c.name;
    }
}

TEST_F(SVLocalizedStringTest, ChoosesTheTableOfTheProgramAndBranding)
{
    // Links and relative parts are resolved, since the chosen path is compared as plain text.
    const QString share = QDir(kwtest::shareDir()).canonicalPath();
    using App = SVConfigurationTable::Application;
    // The branding "solvane" adds a suffix to the program's folder, while "kavrin" selects the
    // same folder as no branding at all.
    const struct
    {
        App app;
        const char *branding;
        const char *folder;
    } cases[] = {
        {App::Main, nullptr, "main"},
        {App::Main, "solvane", "main-solvane"},
        {App::Monitor, nullptr, "monitor"},
        {App::Monitor, "solvane", "monitor-solvane"},
        {App::Uninstaller, nullptr, "uninstaller"},
        {App::Uninstaller, "kavrin", "uninstaller"},
    };
    for (const auto &c : cases) {
        // The variable outlives a row, so a row without branding has to remove it. Otherwise the
        // plain monitor row would still find "solvane" from the row before.
        if (c.branding)
            qputenv("KW_BRANDING", c.branding);
        else
            qunsetenv("KW_BRANDING");
        SVConfigurationTable::setApplication(c.app);
        // Drops the path chosen for the row before, so that it is worked out again from the new
        // program and branding.
        SVConfigurationTable::reset();
        EXPECT_EQ(SVConfigurationTable::tablePath(), share + "/" + c.folder + "/Localizable.plist") << c.folder;
        EXPECT_TRUE(SVConfigurationTable::isLoaded()) << c.folder;
        EXPECT_TRUE(SVLocalizedString("ApplicationName")
                        .startsWith(c.branding && QByteArray(c.branding) == "solvane" ? "Solvane" : "Kavrin"))
            << c.folder;
    }

    // The environment names a table outright; an explicit path beats it.
    const QString fromEnv = writeTable({{"ApplicationName", "From environment"}});
    qputenv("KW_CONFIG_TABLE", fromEnv.toUtf8());
    SVConfigurationTable::reset();
    EXPECT_EQ(SVConfigurationTable::tablePath(), fromEnv);
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "From environment");

    // KW_CONFIG_TABLE is still set at this point, so the explicit path has to win against it.
    SVConfigurationTable::setTablePath(writeTable({{"ApplicationName", "Explicit"}}));
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "Explicit");
}

// The table named to a program is its own: a program it starts of another
// kind (the monitor started by the main application) reads its own table,
// one of its own kind (the monitor's scheduling daemon) reads the same.
TEST_F(SVLocalizedStringTest, TheTableNamedToAProgramDoesNotLeakIntoTheProgramsItStarts)
{
    const QString share = kwtest::shareDir();
    const QString mainTable = writeTable({{"ApplicationName", "Demo main"}});
    qputenv("KW_CONFIG_TABLE", mainTable.toUtf8());
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    SVConfigurationTable::reset();
    // Loading at start-up also moves the path from KW_CONFIG_TABLE to the variable of this kind of
    // program, KW_CONFIG_TABLE_MAIN. The rest of the test rests on that move.
    ASSERT_TRUE(SVConfigurationTable::loadForStartUp());
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "Demo main");

    // What a program started now is given.
    QProcess env;
    // The env program prints the variables it inherits, one to a line, so its output is what a
    // child process really gets.
    env.start("/usr/bin/env", {});
    ASSERT_TRUE(env.waitForFinished(10000));
    const QStringList lines = QString::fromLocal8Bit(env.readAllStandardOutput()).split('\n');
    EXPECT_FALSE(lines.contains("KW_CONFIG_TABLE=" + mainTable));
    EXPECT_TRUE(lines.contains("KW_CONFIG_TABLE_MAIN=" + mainTable));

    // The monitor, started with that environment, reads its own table: the
    // one with its tray icon.
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
    // This process plays the monitor by changing its kind while keeping the environment.
    // KW_CONFIG_TABLE_MAIN is still set but belongs to another kind, so the monitor's default
    // table is chosen.
    ASSERT_TRUE(SVConfigurationTable::loadForStartUp());
    EXPECT_EQ(SVConfigurationTable::tablePath(), share + "/monitor/Localizable.plist");
    // A missing key would come back as itself, so any other answer shows that the table has the
    // entry.
    EXPECT_NE(SVLocalizedString("ApplicationIcon"), "ApplicationIcon");
    // The main application it starts in turn finds its own again.
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "Demo main");

    // A table named to the monitor serves its daemon too, never the main
    // application.
    const QString monitorTable = writeTable({{"ApplicationName", "Demo monitor"}});
    // The general variable is set afresh while KW_CONFIG_TABLE_MAIN keeps the main application's
    // table. Loading as the monitor must move it to the monitor's variable and leave the other
    // alone.
    qputenv("KW_CONFIG_TABLE", monitorTable.toUtf8());
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Monitor);
    ASSERT_TRUE(SVConfigurationTable::loadForStartUp());
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "Demo monitor");
    EXPECT_EQ(qEnvironmentVariable("KW_CONFIG_TABLE_MONITOR"), monitorTable);
    EXPECT_FALSE(qEnvironmentVariableIsSet("KW_CONFIG_TABLE"));
    SVConfigurationTable::setApplication(SVConfigurationTable::Application::Main);
    // Both variables are set now, and the kind of program alone decides which table is read.
    EXPECT_EQ(SVLocalizedString("ApplicationName"), "Demo main");
}

} // namespace
