// Listing lines of rsync accounts, the remote check-lists, snapshot paths
// and the delete filter.

#include "foundation/KVDriveNames.h"
#include "foundation/KVUserDefaults.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVPlist.h"

#include "KWTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <utime.h>

namespace {

QString records(const QVariantList &list, const QStringList &keys)
{
    QStringList out;
    for (const QVariant &v : list) {
        const QVariantMap m = v.toMap();
        QStringList fields;
        for (const QString &k : keys)
            fields << (m.contains(k) ? m.value(k).toString() : QStringLiteral("<none>"));
        out << fields.join(',');
    }
    return out.join(';');
}

// Out values of a parser as one text; "<none>" where nothing was set.
QString outs(std::initializer_list<const QString *> values)
{
    QStringList out;
    // Tests for null, not for empty: a parser that sets an empty text still counts as having set
    // the value.
    for (const QString *v : values)
        out << (v->isNull() ? QStringLiteral("<none>") : *v);
    return out.join('|');
}

} // namespace

// Only a first component of "BackUp_nightly." plus digits alone counts as a snapshot, with or
// without a slash before it. "/BackUp_nightly.12/Users/x" splits into "12" and "/Users/x".
// Otherwise the version is empty and the path is kept, with a leading "/" added where it lacks
// one.
TEST(SVUtilityRemoteListing, SnapshotPathsSplitIntoVersionAndPath)
{
    const struct
    {
        QString path;
        QString version;
        QString rest;
    } cases[] = {
        {"BackUp_nightly.3", "3", "/"},
        {"BackUp_nightly.3/Users/x", "3", "/Users/x"},
        {"/BackUp_nightly.12/Users/x", "12", "/Users/x"},
        // Dots and "_" inside deeper names belong to the path.
        {"BackUp_nightly.3/Users/jo/report.v2.txt", "3", "/Users/jo/report.v2.txt"},
        {"BackUp_nightly.3/my_files/a_b.tar.gz", "3", "/my_files/a_b.tar.gz"},
        {"BackUp_nightly.3/Docs/", "3", "/Docs/"},
        // Not a snapshot folder at the top: the path as it stands.
        {"Documents/report.txt", "", "/Documents/report.txt"},
        {"Users/BackUp_nightly.3/x", "", "/Users/BackUp_nightly.3/x"},
        {"BackUp_nightly.x/y", "", "/BackUp_nightly.x/y"},
        {"BackUp_nightly.3old/y", "", "/BackUp_nightly.3old/y"},
        {"my_BackUp_nightly.3/y", "", "/my_BackUp_nightly.3/y"},
        {"", "", "/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SVUtility::snapshotVersion(c.path), c.version) << c.path.toStdString();
        EXPECT_EQ(SVUtility::parentFolderAndFilePath(c.path), QStringList({c.version, c.rest})) << c.path.toStdString();
    }
}

TEST(SVUtilityRemoteListing, DeleteFilterDropsPathsTheScriptMustNotGet)
{
    QStringList paths = {"/a.b",      "/x/../etc", "/a;rm",  "/k=v",      "/./x",
                         "/docs/c.d", "/ok name",  "/x/./y", "/q/././r", "/trail."};
    // Edits the list in place and keeps the order of what remains. Paths with "..", a "."
    // component, ";" or "=" go; dots inside or at the end of a name, and blanks, are allowed.
    SVUtility::filterUndeletableFiles(paths);
    EXPECT_EQ(paths, QStringList({"/a.b", "/docs/c.d", "/ok name", "/trail."}));
}

TEST(SVUtilityRemoteListing, BracketedLinesGiveTheirFields)
{
    // Search1: time, size, version, in-trash, name.
    const struct
    {
        // The name is all that follows the fifth "[", less one closing "]" if there is one, so
        // "/x]y]]" gives "/x]y]". With four fields just the name stays unset; with three, nothing
        // is set.
        QString line;
        QString expected; // size|path|date|version
    } search1[] = {
        {"[2024-01-02 10:00:00][120][3][0][/Docs/a.txt]", "120|/Docs/a.txt|2024-01-02 10:00:00|3"},
        {"[t][1][2][0][/x]y]]", "1|/x]y]|t|2"},   // a name holding "]"
        {"[t][1][2][0][/no close", "1|/no close|t|2"},
        {"[t][1][2][0]", "1|<none>|t|2"},
        {"[t][1][2]", "<none>|<none>|<none>|<none>"}, // too few fields
        {"", "<none>|<none>|<none>|<none>"},
    };
    for (const auto &c : search1) {
        // Declared inside the loop so that each line starts with null values; otherwise a result
        // of the line before could pass for a new one.
        QString size, path, date, version;
        SVUtility::parsedEntriesForOutputInfoSearch1(c.line, &size, &path, &date, &version);
        EXPECT_EQ(outs({&size, &path, &date, &version}), c.expected) << c.line.toStdString();
    }

    // Permissions, size, [version,] time, [unused,] name.
    const struct
    {
        QString line;
        // Chooses the layout. True expects six fields: permissions, size, version, time, an unused
        // one and the name. False expects four, without the version and the unused field. version2
        // stays unset in both.
        bool odx;
        QString expected; // size|path|date|version|permissions|version2
    } search[] = {
        {"[-rw-r--r--][20][4][2024-01-02][x][/a b.txt]", true, "20|/a b.txt|2024-01-02|4|-rw-r--r--|<none>"},
        {"[-rw-r--r--][20][4][2024-01-02][x]", true, "20|<none>|2024-01-02|4|-rw-r--r--|<none>"},
        {"[drwxr-xr-x][0][2024-01-02][/Docs]", false, "0|/Docs|2024-01-02|<none>|drwxr-xr-x|<none>"},
        {"[-][1][2024][/a]b]", false, "1|/a]b|2024|<none>|-|<none>"},
        {"[-][1][2024]", false, "<none>|<none>|<none>|<none>|<none>|<none>"},
    };
    for (const auto &c : search) {
        QString size, path, date, version, permissions, version2;
        SVUtility::parsedEntriesForOutputInfoSearch(c.line, &size, &path, &date, &version, &permissions, &version2,
                                                    c.odx);
        EXPECT_EQ(outs({&size, &path, &date, &version, &permissions, &version2}), c.expected)
            << c.line.toStdString();
    }

    // Null places are skipped.
    SVUtility::parsedEntriesForOutputInfoSearch1("[t][1][2][0][/x]", nullptr, nullptr, nullptr, nullptr);

    // The file is the third non-empty piece between brackets, and it is given only when there are
    // at least five such pieces. Four pieces, or a line without brackets, leave it unset.
    const struct
    {
        QString line;
        QString file;
    } errors[] = {
        {"[ERR][verify][/Docs/a.txt][x][y]", "/Docs/a.txt"},
        {"[ERR]][verify][/Docs/a.txt][x][y]", "/Docs/a.txt"}, // empty pieces do not count
        {"[ERR][verify][/Docs/a.txt][x]", "<none>"},
        {"no brackets at all, one two three four five", "<none>"},
    };
    for (const auto &c : errors) {
        QString file;
        SVUtility::parseError(c.line, &file);
        EXPECT_EQ(outs({&file}), c.file) << c.line.toStdString();
    }
}

TEST(SVUtilityRemoteListing, BlankSeparatedLinesGiveSizeDateAndName)
{
    // The fields are permissions, size, day, time and name. Runs of blanks before the size are
    // skipped, but from the name onwards the text is kept as it is, so "two  blanks" keeps both of
    // its blanks. A line that ends after the time sets nothing.
    const struct
    {
        QString line;
        QString info;   // size|path
        QString search; // size|path|date
    } cases[] = {
        {"-rw-r--r--       5 2024/01/02 10:00:00 a b.txt", "5|a b.txt", "5|a b.txt|2024/01/02"},
        {"-rw-r--r-- 5 2024/01/02 10:00:00 two  blanks", "5|two  blanks", "5|two  blanks|2024/01/02"},
        {"drwxr-xr-x 4096 2024/01/02 10:00:00 .", "4096|.", "4096|.|2024/01/02"},
        {"-rw-r--r-- 5 2024/01/02 10:00:00", "<none>|<none>", "<none>|<none>|<none>"},
    };
    for (const auto &c : cases) {
        QString size, path, date;
        SVUtility::parsedEntriesForInfo(c.line, &size, &path);
        EXPECT_EQ(outs({&size, &path}), c.info) << c.line.toStdString();
        // Back to null, or values left by the first parser would hide a second one that sets
        // nothing.
        size = path = QString();
        // Here the date is the day alone; the time of day is not passed on.
        SVUtility::parsedEntriesForOutputInfoSearch(c.line, &size, &path, &date);
        EXPECT_EQ(outs({&size, &path, &date}), c.search) << c.line.toStdString();
    }
}

TEST(SVUtilityRemoteListing, CheckListsStayEmptyUntilAListingFillsThem)
{
    // The check-lists are shared by the process, and this test needs them not to exist yet. It
    // therefore has to run before any test that fills them in the same process, as the later tests
    // in this file do. Until then the setters drop what they are given.
    SVUtility::setRemoteSize("12", "/a");
    SVUtility::setRemoteDirectoryState("directory", "/d");
    EXPECT_TRUE(SVUtility::remoteFileSize("/a").isNull());
    EXPECT_FALSE(SVUtility::isRemoteDirectory("/d"));

    // Creates the lists and enters the path made of parent and name. "D" marks a folder, so
    // "/Docs" is one, while "-rw" makes "/Docs/a.txt" a file with size 77.
    SVUtility::setDirNode("D", "0", "Docs", "/");
    SVUtility::setDirNode("-rw", "77", "a.txt", "/Docs");
    EXPECT_TRUE(SVUtility::isRemoteDirectory("/Docs"));
    EXPECT_FALSE(SVUtility::isRemoteDirectory("/Docs/a.txt"));
    EXPECT_EQ(SVUtility::remoteFileSize("/Docs/a.txt"), "77");
    // A path that was not listed reads as no folder and has a null size, which keeps it apart from
    // a listed file.
    EXPECT_FALSE(SVUtility::isRemoteDirectory("/never/listed"));
    EXPECT_TRUE(SVUtility::remoteFileSize("/never/listed").isNull());

    // Now that the lists exist the setters store.
    SVUtility::setRemoteSize("12", "/a");
    SVUtility::setRemoteDirectoryState("directory", "/d");
    EXPECT_EQ(SVUtility::remoteFileSize("/a"), "12");
    EXPECT_TRUE(SVUtility::isRemoteDirectory("/d"));
    // serverFiles() is a separate list that these setters do not fill.
    EXPECT_TRUE(SVUtility::serverFiles().isEmpty());
}

TEST(SVUtilityRemoteListing, ListingReplyInCheckListForm)
{
    kwtest::TempHome home;
    SVConfigurationTable::reset();
    // Two of the six records survive. The hidden name, the ".idxlist" file, ".." and the record
    // with too few fields are dropped. The mode tells the folder, 40755, from the file, 100644.
    const QVariantList r = SVUtility::collectServerFiles(
        "p//Docs|0|d1|40755||p//a.txt|20|d2|100644||p//.hidden|1|d|1||p//x.idxlist|1|d|1||p//..|1|d|4||x//a|b||",
        "alice");
    EXPECT_EQ(records(r, {"filePath", "fileSize", "fileModificationDate"}), "Docs,0,d1;a.txt,20,d2");
    EXPECT_TRUE(SVUtility::isRemoteDirectory("/Docs"));
    EXPECT_FALSE(SVUtility::isRemoteDirectory("/a.txt"));
    EXPECT_EQ(SVUtility::remoteFileSize("/a.txt"), "20");
    // A dropped record must not reach the check-lists either.
    EXPECT_TRUE(SVUtility::remoteFileSize("/.hidden").isNull());
}

TEST(SVUtilityRemoteListing, BracketedServerListingFillsRecordsAndCheckLists)
{
    // One entry to a line: permissions, size, version, time, name. Besides the marked lines, the
    // blank line, the hidden name, ".idxlist", the log folder's name, ".." and the line without a
    // name yield no record.
    const QString output = "[drwxr-xr-x][0][1][2024-01-02 10:00:00][Docs]\n"
                           "\n"
                           "[-rw-r--r--][20][2][2024-01-02 10:00:01][a.b.txt]\n"
                           "[-rw-r--r--][9][1][t][Users/jo/deep]\n"      // second "/" piece
                           "[lrwxrwxrwx][9][1][2024-01-02 10:00:01][link]\n" // neither folder nor file
                           "[-rw-r--r--][1][1][t][.hidden]\n"
                           "[-rw-r--r--][1][1][t][z.idxlist]\n"
                           "[-rw-r--r--][1][1][t][backup_restore_logs_do_not_delete]\n"
                           "[-rw-r--r--][1][1][t][..]\n"
                           "[-][1][1][t]\n";
    // The second argument is put before the names in the check-lists only: the record says "Docs",
    // the list "/Mac1/Docs".
    const QVariantList r = SVUtility::collectODXServerFiles(output, "/Mac1");
    EXPECT_EQ(records(r, {"filePath", "fileSize", "Version", "fileModificationDate"}),
              "Docs,0,1,2024-01-02 10:00:00;a.b.txt,20,2,2024-01-02 10:00:01;jo,9,1,t");
    EXPECT_TRUE(SVUtility::isRemoteDirectory("/Mac1/Docs"));
    EXPECT_EQ(SVUtility::remoteFileSize("/Mac1/a.b.txt"), "20");
    EXPECT_FALSE(SVUtility::isRemoteDirectory("/Mac1/a.b.txt"));
    // The nested name "Users/jo/deep" was cut to "jo", and its size is filed under that shortened
    // path as well.
    EXPECT_EQ(SVUtility::remoteFileSize("/Mac1/jo"), "9");
}

TEST(SVUtilityRemoteListing, FixedColumnLinesOfARealRsyncListing)
{
    // The column positions are those of rsync's own list form with plain
    // sizes: take a real listing of a temporary folder.
    kwtest::TempDir dir;
    ASSERT_TRUE(kwtest::writeFile(dir.path() + "/folder/a b.txt", "12345"));
    ASSERT_TRUE(kwtest::writeFile(dir.path() + "/big.bin", QByteArray(123456, 'x')));
    ASSERT_TRUE(kwtest::writeFile(dir.path() + "/.hidden", "h"));
    // Local time, as rsync prints it.
    const QDateTime stamp(QDate(2024, 1, 2), QTime(10, 20, 30));
    // The times are set after the files are written, because creating "a b.txt" changes the
    // modification time of "folder".
    for (const QString &p : {dir.path() + "/big.bin", dir.path() + "/folder"}) {
        utimbuf t{stamp.toSecsSinceEpoch(), stamp.toSecsSinceEpoch()};
        ASSERT_EQ(::utime(QFile::encodeName(p).constData(), &t), 0);
    }
    QProcess rsync;
    // The closing "/" lists what is in the folder rather than the folder itself, and without
    // recursion "a b.txt" does not appear. "--no-h" keeps 123456 free of digit grouping.
    rsync.start("rsync", {"--list-only", "--no-h", dir.path() + "/"});
    ASSERT_TRUE(rsync.waitForFinished(30000));
    ASSERT_EQ(rsync.exitCode(), 0) << rsync.readAllStandardError().toStdString();
    QVariantList lines;
    for (const QString &l : QString::fromUtf8(rsync.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        lines << l;
    // Lines that are not entries. The failed change_dir still names a snapshot folder, so it
    // becomes a record with a blank for size and for date; the other two yield nothing.
    lines << "rsync: change_dir \"/BackUp_nightly.4\" failed" << "total size is 0" << "-short";
    const QString file = dir.path() + "/lines.plist";
    ASSERT_TRUE(KVPlist::write(file, lines));

    // Reads the lines back from the plist and files them below "/Users/jo". The folder's own "."
    // line and ".hidden" give no record.
    const QVariantList r = SVUtility::collectServerFiles("/Users/jo", file, false);
    EXPECT_EQ(records(r, {"filePath", "fileSize", "fileModificationDate"}),
              QStringLiteral("big.bin,123456,2024/01/02 10:20:30;folder,%1,2024/01/02 10:20:30;BackUp_nightly.4, , ")
                  .arg(QFileInfo(dir.path() + "/folder").size()))
        << QVariant(lines).toStringList().join('\n').toStdString();
    EXPECT_EQ(SVUtility::remoteFileSize("/Users/jo/big.bin"), "123456");
    EXPECT_FALSE(SVUtility::isRemoteDirectory("/Users/jo/big.bin"));
    EXPECT_TRUE(SVUtility::isRemoteDirectory("/Users/jo/folder"));
    // The snapshot taken from the error line is entered as a folder too.
    EXPECT_TRUE(SVUtility::isRemoteDirectory("/Users/jo/BackUp_nightly.4"));
}

TEST(SVUtilityRemoteListing, APhotosThumbnailsAreNotListedBesideIt)
{
    kwtest::TempHome home;
    SVConfigurationTable::reset();
    // The photo's three thumbnails go; a name like theirs whose photo is
    // not listed, and a folder of such a name, stay.
    const QVariantList r = SVUtility::collectServerFiles(
        "p//a.jpg|9|d|100644||p//a.jpg_THINT|5|d|100644||p//a.jpg_THSML|2|d|100644||p//a.jpg_THTIN|1|d|100644||"
        "p//b.png_THSML|3|d|100644||p//c.jpg_THTIN|0|d|40755||",
        "alice");
    // "b.png_THSML" stays because "b.png" is not in the reply, and "c.jpg_THTIN" because its mode
    // 40755 makes it a folder.
    EXPECT_EQ(records(r, {"filePath"}), "a.jpg;b.png_THSML;c.jpg_THTIN");

    // This check sees the name alone, so it says yes whether or not the photo is listed; the
    // listing has to apply the other two conditions. The suffix must end the name and follow an
    // image extension, in upper or lower case. "_THVID", a text file and a bare "_THSML" do not
    // match.
    struct Case
    {
        const char *path;
        bool thumbnail;
    } cases[] = {{"/h/a.jpg_THSML", true}, {"/h/a.JPEG_THTIN", true}, {"a.png_THINT", true},
                 {"/h/a.jpg", false},      {"/h/a.mov_THVID", false}, {"/h/notes.txt_THSML", false},
                 {"/h/_THSML", false},     {"/h/a.jpg_THSMLx", false}};
    for (const Case &c : cases)
        EXPECT_EQ(KVDriveNames::isPhotoThumbnailPath(c.path), c.thumbnail) << c.path;
}
