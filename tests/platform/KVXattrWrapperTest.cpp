/*
 * Exercises reading, listing, writing and copying extended attributes on real files in a temporary
 * folder. The fixture makes two files without attributes and skips a test where the file system
 * cannot store user attributes. The tests then write through the wrapper and read back through it,
 * mostly comparing the whole attribute map, so that a lost or an extra name shows as well as a
 * wrong value.
 */
#include "platform/KVXattrWrapper.h"

#include "KWTestSupport.h"

#include <QFile>
#include "KWTempDir.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class KVXattrWrapperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("file.txt");
        other = dir.filePath("other.txt");
        ASSERT_TRUE(kwtest::writeFile(file, "content"));
        ASSERT_TRUE(kwtest::writeFile(other, "other"));
        // The probe uses the system call itself, so that a wrapper fault
        // cannot turn into a skip.
        const QByteArray probe = QFile::encodeName(dir.filePath("probe"));
        // The probe gets a file of its own, so that the two files under test start with no
        // attributes, as the first test and the whole-map comparisons need.
        ASSERT_TRUE(kwtest::writeFile(dir.filePath("probe"), ""));
        if (::setxattr(probe.constData(), "user.probe", "1", 1, 0) != 0) {
            // Saved at once, because later calls may overwrite errno before the message is built.
            const int err = errno;
            if (err == ENOTSUP || err == EOPNOTSUPP)
                GTEST_SKIP() << "the file system of " << dir.path().toStdString()
                             << " has no user extended attributes";
            FAIL() << "setxattr failed: " << std::strerror(err);
        }
    }

    kwtest::TempDir dir;
    QString file;
    QString other;
};

} // namespace

TEST_F(KVXattrWrapperTest, FileWithoutAttributes)
{
    for (bool follow : {false, true}) {
        EXPECT_TRUE(KVXattrWrapper::allKeysAtPath(file, follow).isEmpty());
        EXPECT_TRUE(KVXattrWrapper::allXattributes(file, follow).isEmpty());
        EXPECT_FALSE(KVXattrWrapper::dataForKey("user.none", file, follow).has_value());
    }
}

TEST_F(KVXattrWrapperTest, SetGetAndList)
{
    // The values aim at ways to lose data. The binary one is given its length, 5, because a plain
    // literal would end at the first zero byte; the empty one must come back as present, not as
    // missing.
    const struct
    {
        QString name;
        QByteArray value;
    } cases[] = {
        {"user.plain", "value"},
        {"user.empty", QByteArray("")},
        {"user.binary", QByteArray("a\0b\0\xff", 5)},
        {QString::fromUtf8("user.n\xc3\xa4me"), "utf-8 name"},
        {"user.large", QByteArray(3000, 'x')},
    };
    QStringList names;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_TRUE(KVXattrWrapper::setData(c.value, c.name, file, false));
        const std::optional<QByteArray> read = KVXattrWrapper::dataForKey(c.name, file, false);
        // Has to be fatal, since the next lines dereference the optional.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.value);
        // Comparing does not tell a null QByteArray from an empty one, so this is checked apart.
        EXPECT_FALSE(read->isNull());
        names << c.name;
    }
    QStringList listed = KVXattrWrapper::allKeysAtPath(file, false);
    // The system promises no order for the names, so both lists are sorted before they are
    // compared.
    listed.sort();
    names.sort();
    EXPECT_EQ(listed, names);

    const QVariantMap all = KVXattrWrapper::allXattributes(file, false);
    ASSERT_EQ(all.size(), int(std::size(cases)));
    for (const auto &c : cases)
        EXPECT_EQ(all.value(c.name).toByteArray(), c.value) << c.name.toStdString();

    // Replacing keeps one attribute with the new value.
    EXPECT_TRUE(KVXattrWrapper::setData("new", "user.plain", file, false));
    EXPECT_EQ(KVXattrWrapper::dataForKey("user.plain", file, false), QByteArray("new"));
    EXPECT_EQ(KVXattrWrapper::allKeysAtPath(file, false).count("user.plain"), 1);
}

TEST_F(KVXattrWrapperTest, LinksAreReadAsAskedAndNeverWrittenThrough)
{
    const QString link = dir.filePath("link");
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    ASSERT_TRUE(KVXattrWrapper::setData("target's", "user.tag", file, false));

    // Without following, the question goes to the link itself, which has no such attribute: Linux
    // does not allow user attributes on symbolic links.
    EXPECT_FALSE(KVXattrWrapper::allKeysAtPath(link, false).contains("user.tag"));
    EXPECT_FALSE(KVXattrWrapper::dataForKey("user.tag", link, false).has_value());
    EXPECT_FALSE(KVXattrWrapper::allXattributes(link, false).contains("user.tag"));
    EXPECT_TRUE(KVXattrWrapper::allKeysAtPath(link, true).contains("user.tag"));
    EXPECT_EQ(KVXattrWrapper::dataForKey("user.tag", link, true), QByteArray("target's"));

    // Writing differs from reading: even with follow set, a link is refused. One name exists on
    // the target and one does not, so both replacing and adding are tried, and the map read
    // afterwards shows that neither reached the file.
    for (bool follow : {false, true}) {
        EXPECT_FALSE(KVXattrWrapper::setData("through the link", "user.tag", link, follow));
        EXPECT_FALSE(KVXattrWrapper::setData("through the link", "user.new", link, follow));
    }
    EXPECT_EQ(KVXattrWrapper::allXattributes(file, false), (QVariantMap{{"user.tag", QByteArray("target's")}}));
}

TEST_F(KVXattrWrapperTest, ApplyingASetCopiesItAndKeepsOtherNames)
{
    ASSERT_TRUE(KVXattrWrapper::setData("1", "user.one", file, false));
    ASSERT_TRUE(KVXattrWrapper::setData("", "user.two", file, false));
    ASSERT_TRUE(KVXattrWrapper::setData("mine", "user.own", other, false));
    // The two files share one name on purpose. After the copy, user.one changes from "old" to "1",
    // user.two is added with its empty value, and user.own stays because the set does not mention
    // it.
    ASSERT_TRUE(KVXattrWrapper::setData("old", "user.one", other, false));

    const QVariantMap read = KVXattrWrapper::allXattributes(file, false);
    // The result lists the names that could not be written, so empty means that all were.
    EXPECT_TRUE(KVXattrWrapper::setAllXattributes(read, other, false).isEmpty());
    EXPECT_EQ(KVXattrWrapper::allXattributes(other, false),
              (QVariantMap{{"user.one", QByteArray("1")}, {"user.two", QByteArray("")},
                           {"user.own", QByteArray("mine")}}));
}

TEST_F(KVXattrWrapperTest, RefusedWritesAreReportedAndChangeNothing)
{
    ASSERT_TRUE(KVXattrWrapper::setData("kept", "user.big", other, false));
    // Only user.fine may succeed. The bare "user." has no name after its prefix, and the large
    // value is 1 << 20 = 1048576 bytes, over the 65536 that Linux allows. The map sorts user.fine
    // last, so it also shows that earlier refusals do not stop the rest, while user.big must keep
    // its old value.
    const QVariantMap set{
        {"trusted.overlay", QByteArray("x")},
        {"security.capability", QByteArray("x")},
        {"system.posix_acl_access", QByteArray("x")},
        {"user.", QByteArray("x")},
        {"com.apple.FinderInfo", QByteArray("x")},
        {"user.big", QByteArray(1 << 20, 'v')},
        {"user.fine", QByteArray("ok")},
    };
    QStringList failed = KVXattrWrapper::setAllXattributes(set, other, false);
    failed.sort();
    EXPECT_EQ(failed, (QStringList{"com.apple.FinderInfo", "security.capability", "system.posix_acl_access",
                                   "trusted.overlay", "user.", "user.big"}));
    EXPECT_EQ(KVXattrWrapper::allXattributes(other, false),
              (QVariantMap{{"user.big", QByteArray("kept")}, {"user.fine", QByteArray("ok")}}));

    // A path that does not exist gives false, an empty list or no value, the same answers as for a
    // refused write or an absent attribute.
    const QString missing = dir.filePath("gone");
    EXPECT_FALSE(KVXattrWrapper::setData("x", "user.x", missing, false));
    EXPECT_TRUE(KVXattrWrapper::allKeysAtPath(missing, true).isEmpty());
    EXPECT_FALSE(KVXattrWrapper::dataForKey("user.x", missing, true).has_value());
}
