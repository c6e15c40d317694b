/*
 * Exercises the two value holders User and ProxyData: both start out empty, and ProxyData gives
 * back what was set until it is cleared. One test runs a reader thread against a writing main
 * thread, because User's encoded key and password are shared between threads.
 */
#include "foundation/ProxyData.h"
#include "foundation/User.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(UserTest, StartsEmptyWithEveryFlagOff)
{
    const User user;
    for (const QString &value : {user.UserName(), user.Password(), user.Port(), user.ODXServerIP(),
                                 user.WebServerIP(), user.PrivateKey(), user.LoggedUserName(),
                                 user.LoggedPassword(), user.mMPCName(), user.mEncodedPassword(),
                                 user.mEncodedKey()})
        EXPECT_TRUE(value.isEmpty());
    EXPECT_FALSE(user.isDefaultKey());
    EXPECT_FALSE(user.isODXUser());
    EXPECT_FALSE(user.isBusinessUser());
}

// A session thread reads the encoded fields while the main thread replaces
// them: every read is one whole value.
TEST(UserTest, EncodedFieldsAreReadWhole)
{
    User user;
    // The two values differ in length as well as letter, so a read that mixed the size of one with
    // the text of the other would match neither.
    const QString a(4096, 'a');
    const QString b(64, 'b');
    user.setMEncodedKey(a);
    user.setMEncodedPassword(a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QString key = user.mEncodedKey();
            const QString password = user.mEncodedPassword();
            // Key and password are separate reads, so a new key beside an old password is allowed.
            if ((key != a && key != b) || (password != a && password != b))
                ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i) {
        user.setMEncodedKey(i % 2 ? a : b);
        user.setMEncodedPassword(i % 2 ? b : a);
    }
    // Must come before the join, or the reader would loop for ever.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(ProxyDataTest, GettersAnswerEmptyTextUntilSetAndAfterClearing)
{
    ProxyData data;
    auto values = [&] { return QStringList{data.userName(), data.password(), data.ipaddress(), data.port()}; };
    for (const QString &v : values()) {
        // QString treats null and empty as equal in comparisons, so null needs its own check.
        EXPECT_FALSE(v.isNull());
        EXPECT_TRUE(v.isEmpty());
    }
    data.setUserName("u");
    data.setPassword("p");
    data.setIpaddress("127.0.0.1");
    data.setPort("3128");
    EXPECT_EQ(values(), QStringList({"u", "p", "127.0.0.1", "3128"}));
    data.clearProxyData();
    EXPECT_EQ(values(), QStringList({"", "", "", ""}));
    for (const QString &v : values())
        EXPECT_FALSE(v.isNull());
}
