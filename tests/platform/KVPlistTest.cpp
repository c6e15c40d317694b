/*
 * Tests that property lists keep both value and kind through the XML and the binary form, that
 * damaged input and unstorable values are reported as errors, and that a failed write leaves the
 * old file as it was. typeCases feeds the same values to both round-trip tests, and expectSame
 * walks each result side by side with its original. The failure tests compare the bytes on disk
 * before and after, so a reader or writer that touches the file is noticed.
 */
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSize>
#include "KWTempDir.h"
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

struct TypeCase
{
    const char *name;
    QVariant value;
};

// One value of each kind, with the awkward corners of each.
std::vector<TypeCase> typeCases()
{
    // 0.1 + 0.2 is not exactly 0.3, so it survives only if enough digits are written. The data
    // holds a NUL and needs its length of 7 given. The date before 2001 matters for the binary
    // form, which counts seconds from the start of 2001 and so has to store a negative number.
    return {
        {"string", QStringLiteral("a <b> & \"c\" 'd' \u00e9\u4e2d \U0001F600")},
        {"empty string", QString()},
        {"integer", qlonglong(42)},
        {"negative integer", qlonglong(-7)},
        {"largest integer", std::numeric_limits<qlonglong>::max()},
        {"smallest integer", std::numeric_limits<qlonglong>::min()},
        {"real", 0.1 + 0.2},
        {"tiny real", -1.5e-300},
        {"true", true},
        {"false", false},
        {"date", utc(2024, 2, 29, 23, 59, 58)},
        {"date before 2001", utc(1970, 1, 1, 0, 0, 1)},
        {"data", QByteArray("\x00\x01\xfe\xff<&>", 7)},
        {"empty data", QByteArray()},
        {"uid", QVariant::fromValue(KVPlistUid{12})},
        {"empty array", QVariantList()},
        {"empty dictionary", QVariantMap()},
        {"nested", QVariantMap{{"list", QVariantList{1LL, "two", QVariantMap{{"three", 3.5}}}},
                               {"key with <xml> & spaces", QVariantMap{{"deep", QVariantList{QVariantList{}}}}}}},
    };
}

// QVariant's == treats 1 and 1.0 or "1" and 1 alike; the kind must survive too.
void expectSame(const QVariant &expected, const QVariant &actual, const std::string &where)
{
    // UIDs are compared by their number, ahead of the general branches, so no equality for the
    // type is needed.
    if (expected.metaType() == QMetaType::fromType<KVPlistUid>()) {
        ASSERT_EQ(actual.metaType(), QMetaType::fromType<KVPlistUid>()) << where;
        EXPECT_EQ(expected.value<KVPlistUid>().value, actual.value<KVPlistUid>().value) << where;
        return;
    }
    // Comparing type names rather than ids makes a failure readable. ASSERT leaves only the
    // current call, so in a nested value the outer levels still go on with their other members.
    ASSERT_EQ(QString(expected.typeName()), QString(actual.typeName())) << where;
    if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList a = expected.toList(), b = actual.toList();
        ASSERT_EQ(a.size(), b.size()) << where;
        // The sizes are equal by now, so b[i] is in range. The label grows with the depth: the 3.5
        // in the nested case is reported as "nested.list[2].three".
        for (qsizetype i = 0; i < a.size(); ++i)
            expectSame(a[i], b[i], where + "[" + std::to_string(i) + "]");
    } else if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap a = expected.toMap(), b = actual.toMap();
        ASSERT_EQ(a.keys(), b.keys()) << where;
        for (auto it = a.cbegin(); it != a.cend(); ++it)
            expectSame(it.value(), b.value(it.key()), where + "." + it.key().toStdString());
    } else if (expected.typeId() == QMetaType::QString) {
        // A null QString equals an empty one here, so the empty string case may come back as
        // either.
        EXPECT_EQ(expected.toString(), actual.toString()) << where;
    } else {
        EXPECT_EQ(expected, actual) << where;
    }
}

TEST(KVPlist, EveryKindRoundTripsThroughAnXmlFile)
{
    kwtest::TempDir dir;
    const QString path = dir.filePath("value.plist");
    for (const TypeCase &c : typeCases()) {
        QString error;
        // All cases use the same path, so each write after the first also replaces the file of the
        // case before.
        ASSERT_TRUE(KVPlist::write(path, c.value, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error))
            << c.name << ": " << error.toStdString();
        const QVariant back = KVPlist::read(path, &error);
        // Validity is what separates a failed read from an empty value: a QVariant holding an
        // empty string or list is still valid.
        ASSERT_TRUE(back.isValid()) << c.name << ": " << error.toStdString();
        expectSame(c.value, back, c.name);
    }
}

TEST(KVPlist, EveryKindRoundTripsThroughTheBinaryForm)
{
    for (const TypeCase &c : typeCases()) {
        const QByteArray bin = KVPlist::toBinary(c.value);
        ASSERT_TRUE(bin.startsWith("bplist00")) << c.name;
        QString error;
        const QVariant back = KVPlist::fromData(bin, &error);
        ASSERT_TRUE(back.isValid()) << c.name << ": " << error.toStdString();
        expectSame(c.value, back, c.name);
    }
}

TEST(KVPlist, ReadsABinaryFile)
{
    // Written by another property-list writer: {name, count, ratio, on, list, when}.
    static const char bytes[] =
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd6\x01\x03\x05\x07\x09\x0d\x02\x04\x06\x08\x0a\x0e\x54\x6e\x61"
        "\x6d\x65\x58\x57\x61\x6e\x64\x65\x72\x6c\x79\x55\x63\x6f\x75\x6e\x74\x10\x2a\x55\x72\x61\x74\x69"
        "\x6f\x22\x40\x20\x00\x00\x52\x6f\x6e\x09\x54\x6c\x69\x73\x74\xa2\x0b\x0c\x51\x78\x42\x00\xff\x54"
        "\x77\x68\x65\x6e\x33\x41\xc1\xe1\xa3\x00\x00\x00\x00\x08\x15\x1a\x23\x29\x2b\x31\x36\x39\x3a\x3f"
        "\x42\x44\x47\x4c\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0f\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x55";
    kwtest::TempDir dir;
    const QString path = dir.filePath("binary.plist");
    // The length is passed because the bytes contain NULs, and the 1 taken off is the terminating
    // NUL that the compiler adds to the literal.
    ASSERT_TRUE(kwtest::writeFile(path, QByteArray(bytes, sizeof(bytes) - 1)));

    QString error;
    const QVariantMap map = KVPlist::read(path, &error).toMap();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(map.value("name").toString(), "Wanderly");
    // toLongLong would also turn 42.0 or the text "42" into 42, so the kind is checked on its own.
    EXPECT_EQ(map.value("count").typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("count").toLongLong(), 42);
    EXPECT_DOUBLE_EQ(map.value("ratio").toDouble(), 2.5);
    EXPECT_EQ(map.value("on").typeId(), QMetaType::Bool);
    EXPECT_TRUE(map.value("on").toBool());
    EXPECT_EQ(map.value("list").toList(), (QVariantList{"x", QByteArray("\x00\xff", 2)}));
    EXPECT_EQ(map.value("when").toDateTime(), utc(2020, 1, 6, 10, 40, 0));
}

TEST(KVPlist, CorruptInputIsAnErrorAndTheFileIsLeftAlone)
{
    const QByteArray good = KVPlist::toXml(QVariantMap{{"a", "b"}});
    const QByteArray goodBinary = KVPlist::toBinary(QVariantMap{{"a", "b"}, {"c", QVariantList{1, 2, 3}}});
    // Byte strings that contain NULs are given an explicit length, which must be changed along
    // with the bytes. In the key with a NUL, the literal is split before the letter a, as it would
    // otherwise be read as another hex digit of the escape.
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty file", QByteArray()},
        {"not a plist", QByteArray("hello, world\n")},
        {"truncated xml", good.left(good.size() / 2)},
        {"truncated binary", goodBinary.left(goodBinary.size() - 10)},
        {"binary header only", QByteArray("bplist00")},
        {"key without value", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><key>b</key>"
                                         "<string>x</string></dict></plist>")},
        // Binary dictionaries whose keys are not plain text.
        {"binary key that is a number",
         QByteArray("bplist00\xd1\x01\x02\x10\x05\x51x\x08\x0b\x0d"
                    "\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x0f",
                    8 + 7 + 3 + 32)},
        {"binary key with a NUL",
         QByteArray("bplist00\xd1\x01\x02\x52" "a\0\x51x\x08\x0b\x0e"
                    "\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10",
                    8 + 8 + 3 + 32)},
        {"value without key", QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><string>x</string></dict></plist>")},
    };
    kwtest::TempDir dir;
    for (const auto &c : cases) {
        const QString path = dir.filePath("broken.plist");
        ASSERT_TRUE(kwtest::writeFile(path, c.bytes));
        QString error;
        const QVariant value = KVPlist::read(path, &error);
        EXPECT_FALSE(value.isValid()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        // Reading must neither repair nor remove a file it cannot understand.
        EXPECT_EQ(kwtest::readFile(path), c.bytes) << c.name;
    }
}

TEST(KVPlist, ADateBeyondTheStorableRangeReadsAsItsEdgeAndWritesAgain)
{
    // A binary date one million million seconds before the epoch.
    static const char bytes[] = "bplist00\x33\xc2\x6d\x1a\x94\xa2\x00\x00\x00\x08"
                                "\0\0\0\0\0\0\x01\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x11";
    QString error;
    const QVariant when = KVPlist::fromData(QByteArray(bytes, sizeof(bytes) - 1), &error);
    ASSERT_EQ(when.typeId(), QMetaType::QDateTime) << error.toStdString();
    // The date comes back moved to the early edge of the range instead of failing. The test fixes
    // only that this edge lies before 1933.
    EXPECT_LT(when.toDateTime(), utc(1933, 1, 1, 0, 0, 0));
    // The edge must itself be storable: written as XML and read again, it has to give the same
    // date.
    const QVariant again = KVPlist::fromData(KVPlist::toXml(when), &error);
    EXPECT_EQ(again, when) << error.toStdString();
}

TEST(KVPlist, MissingFileIsAnError)
{
    kwtest::TempDir dir;
    QString error;
    EXPECT_FALSE(KVPlist::read(dir.filePath("absent.plist"), &error).isValid());
    // The message must name the file, as the caller gets no other hint of which one was missing.
    EXPECT_TRUE(error.contains("absent.plist")) << error.toStdString();
}

TEST(KVPlist, AFailedWriteKeepsTheOldFile)
{
    kwtest::TempDir dir;
    const QString path = dir.filePath("keep.plist");
    ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"old", 1}}));
    const QByteArray before = kwtest::readFile(path);

    // Two of these hide the unstorable value inside a collection next to good ones, so the whole
    // value has to be checked before the file is replaced. The last holds an ordinary kind whose
    // date, in the year 2200, lies beyond the storable range.
    const QVariant unstorable[] = {
        QVariant(),
        QVariantMap{{"fine", 1}, {"null", QVariant()}},
        QVariantList{1, QVariant::fromValue(QSize(1, 2))},
        QVariantMap{{"when", QDateTime(QDate(2200, 1, 1), QTime(0, 0), QTimeZone::utc())}},
    };
    for (const QVariant &value : unstorable) {
        QString error;
        EXPECT_FALSE(KVPlist::write(path, value, QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(kwtest::readFile(path), before);
    }
    // Nothing left behind next to it either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.plist"});

    QString error;
    // write does not create missing folders; a caller has to make them first.
    EXPECT_FALSE(KVPlist::write(dir.filePath("no/such/folder/x.plist"), QVariantMap{}, QFileDevice::ReadOwner, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(KVPlist, WritesWithTheChosenModeAndReplacesTheOldContent)
{
    using P = QFileDevice;
    const P::Permissions modes[] = {
        P::ReadOwner | P::WriteOwner,
        P::ReadOwner | P::WriteOwner | P::ReadGroup | P::ReadOther,
        P::ReadOwner,
    };
    kwtest::TempDir dir;
    int n = 0;
    for (const P::Permissions mode : modes) {
        // Each mode gets a file of its own, mode0.plist to mode2.plist, so the modes do not affect
        // one another.
        const QString path = dir.filePath(QString("mode%1.plist").arg(n++));
        // The first content is far longer than the second, so any old bytes left behind the new
        // ones would spoil the file.
        ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"big", QString(5000, 'x')}}, P::ReadOwner | P::WriteOwner));
        ASSERT_TRUE(KVPlist::write(path, QVariantMap{{"small", 1}}, mode));
        // Qt also reports permissions of the current user as separate flags. The mask keeps just
        // the owner, group and other bits, so the result can be compared with mode exactly.
        const P::Permissions mask = P::ReadOwner | P::WriteOwner | P::ExeOwner | P::ReadGroup | P::WriteGroup
                                    | P::ExeGroup | P::ReadOther | P::WriteOther | P::ExeOther;
        EXPECT_EQ(QFileInfo(path).permissions() & mask, mode);
        EXPECT_EQ(KVPlist::read(path).toMap(), (QVariantMap{{"small", 1LL}}));
    }
}

} // namespace
