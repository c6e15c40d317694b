#include "foundation/KVDriveNames.h"

#include <gtest/gtest.h>

#include <QList>
#include <QSet>

// Over a set of names that look like the drive's own files, the escape
// and plain names: every name comes back from its stored form, no stored
// form is one of the drive's own files, and no drive's own file of one item
// is the stored form of another.
TEST(KVDriveNames, StoredNamesNeverMeetTheDrivesOwnFiles)
{
    const QList<QByteArray> names = {
        "notes.txt", "notes.txt_chk", "notes.txt_chk_chk", "notes.txt_SVVER001", "notes.txt_SVVER0",
        "notes.txt_SVVER", "notes.txt_SVVER001x", "notes.txt_SVVER001_SVNAME", "notes.txt_SVNAME",
        "notes.txt_SVNAME_SVNAME", "a.jpg_THSML", "a.jpg_THINT", "a.jpg_THTIN", "a.mov_THVID", "_chk", "_SVNAME",
        ".kvodx-part-0123456789abcdef0123", ".kvodx-folder", ".kvodx-aside", ".kvodx", "plain", "x_SVVER123456789",
        "\xc3\xbcn\xc3\xaf_chk", "back\\slash_chk", "x_Chk", "x_svver001"};
    QSet<QByteArray> stored;
    for (const QByteArray &n : names) {
        const QByteArray s = KVDriveNames::stored(n);
        EXPECT_EQ(KVDriveNames::user(s), n) << n.constData();
        EXPECT_FALSE(KVDriveNames::isOwnFile(s)) << n.constData();
        stored.insert(s);
    }
    EXPECT_EQ(stored.size(), names.size());
    for (const QByteArray &s : std::as_const(stored)) {
        for (const QByteArray &own : {s + "_chk", s + "_SVVER001", s + "_SVVER042", s + "_THSML", s + "_THVID"}) {
            EXPECT_FALSE(stored.contains(own)) << own.constData();
            EXPECT_TRUE(KVDriveNames::isOwnFile(own)) << own.constData();
        }
    }
    // Names that look like nothing of the drive's stay as they are, so that
    // backups made before keep their layout.
    for (const QByteArray n : {"notes.txt", "x_Chk", "x_svver001", "notes.txt_SVVER", "notes.txt_SVVER001x", "plain"})
        EXPECT_EQ(KVDriveNames::stored(n), n) << n.constData();

    QByteArray base;
    int version = 0;
    ASSERT_TRUE(KVDriveNames::splitVersionName("a_SVVER001_SVNAME_SVVER012", &base, &version));
    EXPECT_EQ(base, "a_SVVER001_SVNAME");
    EXPECT_EQ(version, 12);
    EXPECT_FALSE(KVDriveNames::splitVersionName("a_SVVER000", &base, &version));
    EXPECT_FALSE(KVDriveNames::splitVersionName("_SVVER001", &base, &version));
}
