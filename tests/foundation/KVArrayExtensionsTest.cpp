/*
 * Checks a prefix filter for string lists and the storing of a list under a key in an archive
 * file. Two kinds of nothing are kept apart throughout: an empty list means the input was usable
 * but held no match, and nullopt means there was nothing usable to work on. The archive tests
 * write and read through the same pair of functions, then feed the reader files it must refuse.
 */
#include "foundation/KVArrayExtensions.h"

#include "KWTestSupport.h"

#include "platform/KVKeyedArchive.h"

#include <QDateTime>
#include <QPoint>
#include <QFile>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

using A = KVArrayExtensions;

TEST(KVArrayExtensions, ObjectsWithPrefix)
{
    const QStringList list{"/Users/jo/a", "/Users/joe/b", "/users/jo/c", "/Users/jo"};
    // The prefix is compared as plain, case-sensitive text and not by path component, so
    // "/Users/joe/b" matches "/Users/jo" while "/users/jo/c" does not.
    EXPECT_EQ(A::objectsWithPrefix(list, "/Users/jo"), QStringList({"/Users/jo/a", "/Users/joe/b", "/Users/jo"}));
    EXPECT_EQ(A::objectsWithPrefix(list, "/Volumes"), QStringList());
    EXPECT_EQ(A::objectsWithPrefix(list, ""), list);
    EXPECT_EQ(A::objectsWithPrefix(list, QString()), std::nullopt);
    // An empty input list gives nullopt, unlike a filled list without a match, which gives an
    // empty list.
    EXPECT_EQ(A::objectsWithPrefix({}, "/Users"), std::nullopt);
}

TEST(KVArrayExtensions, ArchivedFileRoundTrip)
{
    kwtest::TempDir dir;
    const QString path = dir.path() + "/ScheduleArchive";
    // Mixes simple values with nested containers, non-ASCII text and a UTC time. The byte array is
    // given its length because its first byte is zero and would otherwise end it.
    const QVariantList list{
        QString("daily"), qlonglong(3), 2.5, true,
        QVariantMap{{"UserName", "jo"}, {"Paths", QVariantList{"/home/jo/a", QString::fromUtf8("/home/jo/ü")}}},
        QVariantList{}, QByteArray("\x00\x01", 2),
        QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC),
    };
    ASSERT_TRUE(A::writeToArchivedFile(list, path, "Schedules"));
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions, which must let the owner alone
    // read and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(A::initWithContentsOfArchivedFile(path, "Schedules"), list);

    // Another key of a readable archive holds nothing: an empty list.
    EXPECT_EQ(A::initWithContentsOfArchivedFile(path, "Other"), QVariantList());

    // Writing over it replaces it whole.
    ASSERT_TRUE(A::writeToArchivedFile({QString("one")}, path, "Schedules"));
    EXPECT_EQ(A::initWithContentsOfArchivedFile(path, "Schedules"), QVariantList{QString("one")});
}

TEST(KVArrayExtensions, UnreadableArchivesGiveNoList)
{
    kwtest::TempDir dir;
    EXPECT_EQ(A::initWithContentsOfArchivedFile(dir.path() + "/missing", "k"), std::nullopt);

    const QString corrupt = dir.path() + "/corrupt";
    ASSERT_TRUE(kwtest::writeFile(corrupt, "<?xml version=\"1.0\"?><plist><dict><key>"));
    EXPECT_EQ(A::initWithContentsOfArchivedFile(corrupt, "k"), std::nullopt);
    // A failed read must leave the damaged file exactly as it was found.
    EXPECT_EQ(kwtest::readFile(corrupt), "<?xml version=\"1.0\"?><plist><dict><key>");

    // A plain property list is no archive.
    const QString plain = dir.path() + "/plain";
    ASSERT_TRUE(kwtest::writeFile(plain, "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>"));
    EXPECT_EQ(A::initWithContentsOfArchivedFile(plain, "k"), std::nullopt);

    // A key that holds something other than a list.
    const QString dict = dir.path() + "/dict";
    // Written through KVKeyedArchive directly, since writeToArchivedFile takes nothing but lists.
    ASSERT_TRUE(KVKeyedArchive::writeToFile(dict, QVariantMap{{"a", 1}}, "k", QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(A::initWithContentsOfArchivedFile(dict, "k"), std::nullopt);

    // A folder that does not exist cannot take the file, and a value no
    // archive can hold is refused, leaving the old file as it was.
    EXPECT_FALSE(A::writeToArchivedFile({QString("a")}, dir.path() + "/no/such/folder/file", "k"));
    const QString kept = dir.path() + "/kept";
    ASSERT_TRUE(A::writeToArchivedFile({QString("old")}, kept, "k"));
    // A QPoint is a valid QVariant but not an archive type. The refusal must come before the old
    // file is touched, which the read below confirms.
    EXPECT_FALSE(A::writeToArchivedFile({QVariant::fromValue(QPoint(1, 2))}, kept, "k"));
    EXPECT_EQ(A::initWithContentsOfArchivedFile(kept, "k"), QVariantList{QString("old")});
}
