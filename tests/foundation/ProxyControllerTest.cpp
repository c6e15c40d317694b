/*
 * Checks both directions of the proxy settings file: how its values become the --proxy= argument,
 * and how window fields are saved into it. The first group of tests writes a property list, builds
 * a controller on its path and compares the argument, including when the file is missing, damaged
 * or changed later. The save test starts from an enable-state file and four fields, and compares
 * the answer and the file written. Passwords are scrambled in the file and in clear in the
 * argument.
 */
#include "foundation/KVStringExtensions.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

class ProxyControllerTest : public ::testing::Test
{
protected:
    // Each call writes under a new name, so a controller made for an earlier file never sees the
    // values of a later one.
    QString settings(const QVariantMap &values)
    {
        const QString path = mDir.filePath(QString("proxy%1.plist").arg(mCount++));
        EXPECT_TRUE(KVPlist::write(path, values));
        return path;
    }

    kwtest::TempDir mDir;
    int mCount = 0;
};

TEST_F(ProxyControllerTest, ArgumentFollowsTheSettingsFile)
{
    // The password holds both separators of the argument, @ and a colon. They are expected to come
    // out unchanged, not escaped.
    const QString scrambled = KVStringExtensions::encryptedString("p@ss:word");
    const QVariantMap full{{"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "3128"}, {"ProxyUserName", "bob"},
                           {"ProxyPassword", scrambled}};
    // Puts the extra keys over the full settings. A key that is not given in a row, such as
    // ProxyEnable, stays missing, which is a case of its own.
    auto with = [&](QVariantMap extra) {
        QVariantMap m = full;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            m.insert(it.key(), it.value());
        return m;
    };
    const struct
    {
        const char *what;
        QVariantMap values;
        const char *argument;
    } cases[] = {
        {"off, address given", with({{"ProxyEnable", 0}, {"ProxyAuthEnable", 1}}), "--proxy="},
        {"enable missing", with({{"ProxyAuthEnable", 1}}), "--proxy="},
        {"unknown mode", with({{"ProxyEnable", 3}, {"ProxyAuthEnable", 1}}), "--proxy="},
        {"system, no auth", with({{"ProxyEnable", 2}, {"ProxyAuthEnable", 0}}), "--proxy=:@127.0.0.1:3128"},
        {"by hand, auth missing", with({{"ProxyEnable", 1}}), "--proxy=:@127.0.0.1:3128"},
        {"by hand with auth", with({{"ProxyEnable", 1}, {"ProxyAuthEnable", 1}}),
         "--proxy=bob:p@ss:word@127.0.0.1:3128"},
        {"system with auth", with({{"ProxyEnable", 2}, {"ProxyAuthEnable", 1}}),
         "--proxy=bob:p@ss:word@127.0.0.1:3128"},
        {"auth on, no user keys", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 1}, {"ProxyAddress", "10.0.0.1"}},
         "--proxy=:@10.0.0.1:"},
        {"on, nothing else", {{"ProxyEnable", 1}}, "--proxy="},
    };
    for (const auto &c : cases) {
        const ProxyController controller(settings(c.values));
        EXPECT_EQ(controller.proxyArgument(), c.argument) << c.what;
    }

    // No file, or a file that is not a property list: no proxy.
    EXPECT_EQ(ProxyController(mDir.filePath("missing.plist")).proxyArgument(), "--proxy=");
    const QString corrupt = mDir.filePath("corrupt.plist");
    ASSERT_TRUE(kwtest::writeFile(corrupt, "<plist><dict><key>ProxyEnable"));
    EXPECT_EQ(ProxyController(corrupt).proxyArgument(), "--proxy=");
    EXPECT_EQ(ProxyController().proxyArgument(), "--proxy=");
}

TEST_F(ProxyControllerTest, ValuesAreReadOnceAndTheSettingFileFormReadsOnDemand)
{
    const QString path = settings({{"ProxyEnable", 2}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "8080"}});
    const ProxyController readOnce(path);
    const ProxyController onDemand(path, ProxyController::SettingFileOnly{});
    // Both controllers exist before this rewrite. The first must go on giving the old values, the
    // second must see the new ones.
    ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"ProxyEnable", 0}}));

    EXPECT_EQ(readOnce.proxyArgument(), "--proxy=:@127.0.0.1:8080");
    EXPECT_EQ(readOnce.proxyData().password(), "");
    EXPECT_EQ(onDemand.proxyArgument(), "--proxy=");
    ASSERT_TRUE(onDemand.ProxySetting().has_value());
    EXPECT_EQ(onDemand.ProxySetting()->value("ProxyEnable").toInt(), 0);

    // This is a valid property list of the wrong kind, so the setting has no value at all, rather
    // than being an empty map.
    ASSERT_TRUE(KVPlist::write(path, QVariantList{"not", "a", "dictionary"}));
    EXPECT_FALSE(onDemand.ProxySetting().has_value());
    EXPECT_FALSE(ProxyController().ProxySetting().has_value());
}

TEST_F(ProxyControllerTest, SharedControllerKeepsTheFirstPath)
{
    const QString first = settings({{"ProxyEnable", 1}, {"ProxyAddress", "first"}});
    const QString second = settings({{"ProxyEnable", 1}, {"ProxyAddress", "second"}});
    ProxyController &a = ProxyController::sharedProxyControllerForPath(first);
    // The object already exists, so the second path is ignored. The path kept is the first one
    // given in the whole process, so an earlier test that asks for the shared controller would
    // decide it instead.
    ProxyController &b = ProxyController::sharedProxyControllerForPath(second);
    EXPECT_EQ(&a, &b);
    ASSERT_TRUE(b.ProxySetting().has_value());
    EXPECT_EQ(b.ProxySetting()->value("ProxyAddress").toString(), "first");
}

} // namespace

namespace {

TEST(ProxyControllerSaveTest, SavesTheWindowFieldsAsTheEnableStateSays)
{
    kwtest::TempHome home;
    SVConfigurationTable::reset();
    const QString statePath = SVLocalizedString("ProxyEnableCheck");
    const QString settingsPath = home.path() + "/proxy/ProxySetting.plist";
    struct Case
    {
        const char *what;
        QVariantMap state; // empty: no enable-state file
        QStringList fields; // address, port, user name, password
        // 1 means saved, 0 that a field needed by the enabled switches is empty, and -1 that there
        // is no enable-state file.
        int answer;
        QVariantMap saved; // empty: nothing saved
    };
    const QString scrambled = KVStringExtensions::encryptedString("p&w");
    // What is required depends on the switches: address and port once the proxy is on, user name
    // and password once authentication is on too. With the proxy off the empty fields do no harm,
    // and a missing ProxyAuthEnable is saved as 0.
    const Case cases[] = {
        {"no enable-state file", {}, {"127.0.0.1", "3128", "", ""}, -1, {}},
        {"proxy on without a port", {{"ProxyEnable", 1}}, {"127.0.0.1", "", "", ""}, 0, {}},
        {"authentication on without a password",
         {{"ProxyEnable", 1}, {"ProxyAuthEnable", 1}}, {"127.0.0.1", "3128", "bob", ""}, 0, {}},
        {"proxy off keeps only the states", {{"ProxyEnable", 0}}, {"", "", "", ""}, 1,
         {{"ProxyEnable", 0}, {"ProxyAuthEnable", 0}}},
        {"proxy by hand with authentication",
         {{"ProxyEnable", 1}, {"ProxyAuthEnable", 1}}, {"127.0.0.1", "3128", "bob", "p&w"}, 1,
         {{"ProxyEnable", 1}, {"ProxyAuthEnable", 1}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "3128"},
          {"ProxyUserName", "bob"}, {"ProxyPassword", scrambled}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Files left by the row before would otherwise supply its switches, or make the check that
        // nothing was saved fail.
        QFile::remove(statePath);
        QFile::remove(settingsPath);
        if (!c.state.isEmpty()) {
            QDir().mkpath(QFileInfo(statePath).absolutePath());
            ASSERT_TRUE(KVPlist::write(statePath, c.state));
        }
        ProxyController controller(settingsPath, ProxyController::SettingFileOnly{});
        controller.setIpaddress(c.fields[0]);
        controller.setPort(c.fields[1]);
        controller.setUserName(c.fields[2]);
        controller.setPassword(c.fields[3]);
        EXPECT_EQ(controller.SaveSetting(), c.answer);
        if (c.saved.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(settingsPath));
        } else {
            const QVariantMap saved = KVPlist::read(settingsPath).toMap();
            // Comparing the keys also catches extra ones, such as an address saved while the proxy
            // is off. A map keeps its keys sorted, so the order in the row does not matter.
            EXPECT_EQ(saved.keys(), c.saved.keys());
            // Values are compared as text, so that a number 1 and a string "1" count as equal.
            for (auto it = c.saved.begin(); it != c.saved.end(); ++it)
                EXPECT_EQ(saved.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
            EXPECT_EQ(QFile::permissions(settingsPath) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
        }
    }
}

} // namespace
