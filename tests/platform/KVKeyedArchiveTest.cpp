/*
 * Tests that values survive being packed into a keyed archive and unpacked again, through a file,
 * the binary form or data in memory, and that bad archives are refused with an error. Two
 * round-trip tests share sample as input and expectSample as the check of what comes back. The
 * damaged archives are put together by hand with archiveWith, as plain maps and references. A
 * class coder is registered with KVKeyedArchive through a static call, so registerTrip has to run
 * before a Trip is archived.
 */
#include "platform/KVKeyedArchive.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QSize>
#include "KWTempDir.h"
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// A class of the caller's own, as later code registers them.
struct Trip
{
    QString name;
    qlonglong legs = 0;
    bool active = false;
    QDateTime start;
    QVariantList stops;
    // Takes in every field, so a coder that loses a value makes the round trip fail.
    bool operator==(const Trip &o) const
    {
        return name == o.name && legs == o.legs && active == o.active && start == o.start && stops == o.stops;
    }
};

void registerTrip()
{
    KVKeyedArchive::ClassCoder coder;
    coder.className = "Trip";
    coder.type = QMetaType::fromType<Trip>();
    // The field names written here must match those that decode looks up, or the value silently
    // falls back to a default.
    coder.encode = [](const QVariant &v) {
        const Trip t = v.value<Trip>();
        return QVariantMap{{"name", t.name}, {"legs", t.legs}, {"active", t.active}, {"start", t.start}, {"stops", t.stops}};
    };
    coder.decode = [](const QVariantMap &f) -> QVariant {
        // An invalid QVariant is how decode refuses a field map. Only the name is checked; a
        // missing legs, for example, simply reads as 0.
        if (f.value("name").typeId() != QMetaType::QString)
            return {};
        Trip t;
        t.name = f.value("name").toString();
        t.legs = f.value("legs").toLongLong();
        t.active = f.value("active").toBool();
        // A missing or invalid start turns into an invalid QDateTime. Two invalid dates compare
        // equal, so a Trip without a start still matches.
        t.start = f.value("start").toDateTime();
        t.stops = f.value("stops").toList();
        return QVariant::fromValue(t);
    };
    KVKeyedArchive::registerClass(coder);
}

// Fixed to UTC, so the expected dates do not depend on the machine's time zone.
QDateTime when(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); }

const QVariantMap &sample()
{
    // The bytes need their explicit length of 3 because they begin with a NUL, which would
    // otherwise end them at once. The date carries 123 milliseconds, so an archive that keeps
    // whole seconds only would not match.
    static const QVariantMap value{
        {"text", QStringLiteral("caf\u00e9 <&>")},
        {"empty", QString("")},
        {"count", qlonglong(-3)},
        {"ratio", 0.25},
        {"flag", true},
        {"bytes", QByteArray("\x00\x01\x02", 3)},
        {"date", when(1700000000123)},
        {"list", QVariantList{"a", qlonglong(1), QVariantList{}, QVariantMap{{"k", "v"}}}},
        {"set", QVariant::fromValue(QSet<QString>{"/home/a", "/home/b"})},
    };
    return value;
}

void expectSample(const QVariant &back)
{
    const QVariantMap m = back.toMap();
    // Compares the key lists first, so a lost or an extra key stops the check here.
    ASSERT_EQ(m.keys(), sample().keys());
    // The set is left out of this loop and compared further down as a QSet<QString>, where order
    // plays no part.
    for (const char *k : {"text", "empty", "count", "ratio", "flag", "bytes", "date", "list"})
        EXPECT_EQ(m.value(k), sample().value(k)) << k;
    // QVariant's == converts between number kinds, so a count that came back as -3.0 would pass
    // above. The kinds are therefore checked separately.
    EXPECT_EQ(m.value("count").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(m.value("set").value<QSet<QString>>(), (QSet<QString>{"/home/a", "/home/b"}));
}

TEST(KVKeyedArchive, RoundTripsEveryKnownKindThroughAFile)
{
    kwtest::TempDir dir;
    const QString path = dir.filePath("archive.plist");
    QString error;
    ASSERT_TRUE(KVKeyedArchive::writeToFile(path, sample(), "Schedules",
                                            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther,
                                            &error))
        << error.toStdString();
    EXPECT_TRUE(QFileInfo(path).permissions().testFlag(QFileDevice::ReadOther));
    EXPECT_FALSE(QFileInfo(path).permissions().testFlag(QFileDevice::WriteGroup));

    // The standard structure is what is on disk.
    const QVariantMap raw = KVPlist::read(path).toMap();
    EXPECT_EQ(raw.value("$archiver").toString(), "NSKeyedArchiver");
    EXPECT_EQ(raw.value("$objects").toList().value(0).toString(), "$null");
    EXPECT_EQ(raw.value("$top").toMap().value("Schedules").metaType(), QMetaType::fromType<KVPlistUid>());

    QVariant back;
    ASSERT_TRUE(KVKeyedArchive::readFile(path, "Schedules", &back, &error)) << error.toStdString();
    expectSample(back);
}

TEST(KVKeyedArchive, ReadsTheBinaryForm)
{
    // archivedValue yields the archive as a plist value, which is then packed as binary; unarchive
    // has to recognise that form from the bytes alone.
    const QVariant archive = KVKeyedArchive::archivedValue(sample(), "root");
    const QByteArray binary = KVPlist::toBinary(archive);
    ASSERT_TRUE(binary.startsWith("bplist00"));
    QVariant back;
    QString error;
    ASSERT_TRUE(KVKeyedArchive::unarchive(binary, "root", &back, &error)) << error.toStdString();
    expectSample(back);
}

TEST(KVKeyedArchive, RegisteredClassesRoundTripInsideCollections)
{
    registerTrip();
    const Trip a{"north", 3, true, when(1600000000000), {"Oslo", qlonglong(2)}};
    const Trip b{"south", 0, false, QDateTime(), {}};
    // The invalid QVariant in the middle stands for a null entry. It must keep its place, so three
    // items come back and the second is invalid.
    const QVariantList list{QVariant::fromValue(a), QVariant(), QVariant::fromValue(b)};

    QVariant back;
    QString error;
    // No key is passed to archivedData, yet the result is found under "root", so that is its
    // default key.
    ASSERT_TRUE(KVKeyedArchive::unarchive(KVKeyedArchive::archivedData(list), "root", &back, &error))
        << error.toStdString();
    const QVariantList items = back.toList();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].value<Trip>(), a);
    EXPECT_FALSE(items[1].isValid());
    EXPECT_EQ(items[2].value<Trip>(), b);

    // Scalars of a registered class sit inline, as the standard form has them.
    const QVariantList objects = KVKeyedArchive::archivedValue(list).toMap().value("$objects").toList();
    bool foundInline = false;
    // A number stored inline has the kind LongLong in the object's own map; one stored as a
    // separate object would show up as a KVPlistUid.
    for (const QVariant &o : objects)
        if (o.toMap().value("legs").typeId() == QMetaType::LongLong)
            foundInline = true;
    EXPECT_TRUE(foundInline);
}

TEST(KVKeyedArchive, AMissingKeyIsEmptyNotAnError)
{
    // Starts with a value, so the test can see that a missing key clears it.
    QVariant back = "untouched";
    QString error;
    EXPECT_TRUE(KVKeyedArchive::unarchive(KVKeyedArchive::archivedData(QVariantList{"x"}, "one"), "other", &back, &error));
    EXPECT_FALSE(back.isValid());
    EXPECT_TRUE(error.isEmpty());
}

QVariantMap archiveWith(const QVariantList &objects, const QVariant &top)
{
    // Wraps the given objects in an otherwise regular archive. A reference is an index into the
    // objects, so the callers put "$null" at 0 and their first real object at 1.
    return {{"$archiver", "NSKeyedArchiver"}, {"$version", 100000LL}, {"$top", QVariantMap{{"root", top}}},
            {"$objects", objects}};
}

TEST(KVKeyedArchive, UnknownOrDamagedArchivesAreErrors)
{
    const QVariant u1 = QVariant::fromValue(KVPlistUid{1});
    const QVariant u2 = QVariant::fromValue(KVPlistUid{2});
    const QVariant u9 = QVariant::fromValue(KVPlistUid{9});
    const QVariantMap arrayClass{{"$classname", "NSArray"}, {"$classes", QVariantList{"NSArray", "NSObject"}}};
    const QVariantMap strangerClass{{"$classname", "NSWindow"}, {"$classes", QVariantList{"NSWindow", "NSObject"}}};
    // In the array containing itself, the top refers to object 1, whose class is object 2 and
    // whose only member is object 1 again, so following references without a guard would never
    // end. The reference out of range asks for entry 9 of a list of one.
    const struct
    {
        const char *name;
        QVariant plist;
    } cases[] = {
        {"plain dictionary", QVariantMap{{"a", 1LL}}},
        {"other archiver", QVariantMap{{"$archiver", "Other"}, {"$top", QVariantMap{}}, {"$objects", QVariantList{}}}},
        {"reference out of range", archiveWith({"$null"}, u9)},
        {"unknown class", archiveWith({"$null", QVariantMap{{"$class", u2}}, strangerClass}, u1)},
        {"object without class", archiveWith({"$null", QVariantMap{{"NS.objects", QVariantList{}}}}, u1)},
        {"array containing itself",
         archiveWith({"$null", QVariantMap{{"$class", u2}, {"NS.objects", QVariantList{u1}}}, arrayClass}, u1)},
        {"array without members", archiveWith({"$null", QVariantMap{{"$class", u2}}, arrayClass}, u1)},
        {"top is not a reference", archiveWith({"$null"}, "text")},
    };
    for (const auto &c : cases) {
        QVariant back = "untouched";
        QString error;
        // Failure has three signs that must agree: the false result, the cleared output and an
        // error text. A missing key, by contrast, gives true and no error.
        EXPECT_FALSE(KVKeyedArchive::unarchiveValue(c.plist, "root", &back, &error)) << c.name;
        EXPECT_FALSE(back.isValid()) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }

    QString error;
    QVariant back;
    // These bytes are no property list at all, so the failure comes before there is an archive to
    // look into.
    EXPECT_FALSE(KVKeyedArchive::unarchive(QByteArray("not a plist"), "root", &back, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(KVKeyedArchive, UnarchivableValuesLeaveTheFileAlone)
{
    kwtest::TempDir dir;
    const QString path = dir.filePath("keep.plist");
    ASSERT_TRUE(KVKeyedArchive::writeToFile(path, QVariantList{"old"}, "root", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QByteArray before = kwtest::readFile(path);
    QString error;
    // QSize is neither a known kind nor registered here, so archiving fails. The old file must
    // then be the same byte for byte, which rules out emptying it before the value has been
    // converted.
    EXPECT_FALSE(KVKeyedArchive::writeToFile(path, QVariantList{QVariant::fromValue(QSize(1, 1))}, "root",
                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(kwtest::readFile(path), before);
}

} // namespace


