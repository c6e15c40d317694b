#include "foundation/KVUserDefaults.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <thread>

namespace {

QVariantMap fiftySettings()
{
    QVariantMap settings;
    for (int i = 0; i < 50; ++i)
        settings.insert(QStringLiteral("setting%1").arg(i, 2, 10, QChar('0')), QStringLiteral("value %1").arg(i));
    return settings;
}

TEST(KVUserDefaultsTest, ADamagedFileIsLeftAsItIsAndTheChangeFails)
{
    kwtest::TempDir dir;
    const QString path = dir.filePath("prefs/defaults.plist");
    ASSERT_TRUE(kwtest::writeFile(path, {}));
    ASSERT_TRUE(KVPlist::write(path, fiftySettings()));
    const QByteArray whole = kwtest::readFile(path);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"truncated", whole.left(whole.size() / 2)},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"garbage", QByteArray(300, '\x01')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(kwtest::writeFile(path, c.bytes));
        KVUserDefaults defaults(path);
        QString error;
        EXPECT_FALSE(defaults.setObject(QStringLiteral("new value"), QStringLiteral("setting07"), &error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_FALSE(defaults.setBool(true, QStringLiteral("other")));
        EXPECT_EQ(kwtest::readFile(path), c.bytes);
    }

    // A file that is not there yet is made.
    const QString fresh = dir.filePath("fresh/defaults.plist");
    EXPECT_TRUE(KVUserDefaults(fresh).setBool(true, QStringLiteral("first")));
    EXPECT_TRUE(KVUserDefaults(fresh).boolForKey(QStringLiteral("first")));
}

TEST(KVUserDefaultsTest, ChangesMadeAtOnceByTwoWritersAreAllKept)
{
    kwtest::TempDir dir;
    const QString path = dir.filePath("defaults.plist");
    const QVariantMap before = fiftySettings();
    ASSERT_TRUE(KVPlist::write(path, before));

    // Two objects stand for two programs: each has its own lock and its own
    // view of the file.
    constexpr int kChanges = 150;
    auto writer = [&path](const QString &prefix) {
        KVUserDefaults defaults(path);
        for (int i = 0; i < kChanges; ++i)
            EXPECT_TRUE(defaults.setObject(i, prefix + QString::number(i)));
    };
    std::thread a(writer, QStringLiteral("a"));
    std::thread b(writer, QStringLiteral("b"));
    a.join();
    b.join();

    const QVariantMap after = KVPlist::read(path).toMap();
    EXPECT_EQ(after.size(), before.size() + 2 * kChanges);
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    for (int i = 0; i < kChanges; ++i) {
        EXPECT_EQ(after.value(QStringLiteral("a%1").arg(i)).toInt(), i);
        EXPECT_EQ(after.value(QStringLiteral("b%1").arg(i)).toInt(), i);
    }
}

} // namespace
