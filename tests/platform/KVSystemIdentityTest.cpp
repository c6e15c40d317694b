#include "platform/KVSystemIdentity.h"

#include "KWTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <utmp.h>

namespace {

TEST(KVSystemIdentityTest, SystemVersionIsMajorDotMinor)
{
    kwtest::TempHome home;
    const QString file = home.path() + "/os-release";
    const struct { QByteArray text; QString version; } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n", "12.0"},
        {"VERSION_ID=22.04\n", "22.4"},
        {"VERSION_ID='10.6.8'\n", "10.6"},
        {"NAME=\"Arch Linux\"\n", ""},
        {"VERSION_ID=rolling\n", ""},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(kwtest::writeFile(file, c.text));
        EXPECT_EQ(KVSystemIdentity::systemVersion(file), c.version) << c.text.constData();
    }
    EXPECT_EQ(KVSystemIdentity::systemVersion(home.path() + "/missing"), "");
}

TEST(KVSystemIdentityTest, MachineIdAndPrettyNameFromTheirFiles)
{
    kwtest::TempHome home;
    ASSERT_TRUE(kwtest::writeFile(home.path() + "/machine-id", "0123456789abcdef0123456789abcdef\n"));
    EXPECT_EQ(KVSystemIdentity::machineId(home.path() + "/machine-id"), "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(kwtest::writeFile(home.path() + "/empty-id", "\n"));
    EXPECT_EQ(KVSystemIdentity::machineId(home.path() + "/empty-id"), "");
    EXPECT_EQ(KVSystemIdentity::machineId(home.path() + "/missing"), "");

    ASSERT_TRUE(kwtest::writeFile(home.path() + "/machine-info",
                                  "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's \\\"Office\\\" PC\"\n"));
    EXPECT_EQ(KVSystemIdentity::prettyHostName(home.path() + "/machine-info"), "Ann's \"Office\" PC");
    EXPECT_EQ(KVSystemIdentity::prettyHostName(home.path() + "/missing"), "");
}

struct utmp record(short type, const char *line, const char *user)
{
    struct utmp r;
    std::memset(&r, 0, sizeof r);
    r.ut_type = type;
    std::strncpy(r.ut_line, line, sizeof r.ut_line);
    std::strncpy(r.ut_user, user, sizeof r.ut_user);
    return r;
}

TEST(KVSystemIdentityTest, LastConsoleUserIsTheNewestConsoleLogin)
{
    kwtest::TempHome home;
    const QString wtmp = home.path() + "/wtmp";
    QByteArray data;
    auto add = [&](short type, const char *line, const char *user) {
        const struct utmp r = record(type, line, user);
        data.append(reinterpret_cast<const char *>(&r), sizeof r);
    };
    add(BOOT_TIME, "~", "reboot");
    add(USER_PROCESS, "tty1", "ann");
    add(USER_PROCESS, ":0", "bob");
    add(DEAD_PROCESS, ":0", "");
    add(USER_PROCESS, "pts/3", "remote"); // a terminal window or a remote login
    add(LOGIN_PROCESS, "tty2", "LOGIN");
    ASSERT_TRUE(kwtest::writeFile(wtmp, data));
    EXPECT_EQ(KVSystemIdentity::lastConsoleUserName(wtmp), "bob");

    ASSERT_TRUE(kwtest::writeFile(wtmp, QByteArray()));
    EXPECT_EQ(KVSystemIdentity::lastConsoleUserName(wtmp), "");
    EXPECT_EQ(KVSystemIdentity::lastConsoleUserName(home.path() + "/missing"), "");
}

TEST(KVSystemIdentityTest, UnknownOrEmptyUserHasNoHomeFolder)
{
    EXPECT_EQ(KVSystemIdentity::homeFolderOfUser(""), "");
    EXPECT_EQ(KVSystemIdentity::homeFolderOfUser("no such user/x"), "");
}

} // namespace
