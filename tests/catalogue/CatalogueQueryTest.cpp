/*
 * Checks what the catalogue answers once journals have been merged into its master database:
 * listings, searches, sizes, renames, soft deletes and lookups of backup set items. The fixture
 * builds a fresh drive and catalogue before each test, so changes made in one test never reach
 * another. Most tests go through small helpers that open a new wrapper for each query and turn the
 * delegate's single answer into sets or maps. Tests that change the catalogue then list or search
 * it again, so they check the stored result as well as the reported status.
 */
#include "CatalogueFixture.h"

#include "KWTestSupport.h"

// Every case runs on one catalogue merged from three journals: backed-up
// files with names that LIKE, case folding or a prefix match would mix up,
// then deletions, then a re-backup.
class CatalogueQuery : public ::testing::Test
{
protected:
    CatalogueDrive drive;
    // Kept as a member so that a test can write another journal and merge it into the same master
    // after SetUp.
    DataBaseWrapper merger;

    void SetUp() override
    {
        // The names come in near-twins: a_b and axb differ where "_" would be a wildcard, 100% and
        // 100x.txt where "%" would be, Report.txt and report.txt only in case, and jo, jo-old,
        // Users and UsersOld by prefix.
        const QStringList files = {
            "/Users/jo/a_b/x.txt",
            "/Users/jo/axb/y.txt",
            "/Users/jo/100%/p.txt",
            "/Users/jo/Docs/100x.txt",
            "/Users/jo/o'neil/q.txt",
            "/Users/jo/Docs/Report.txt",
            "/Users/jo/Docs/report.txt",
            "/Users/jo/Docs/photo.JPG",
            "/Users/jo/Docs/my_notes.txt",
            "/Users/jo/Docs/myXnotes.txt",
            "/Users/jo/Docs/sub/deep.txt",
            "/Users/jo/Müsik/ünï.mp3",
            "/Users/jo-old/jo/z.txt",
            "/UsersOld/old.txt",
            "/top.txt",
        };
        QList<JournalRow> inserts;
        // A file's size is its position in the list, from 1 to 15, so a sum shows which files were
        // counted. Adding or moving a name changes the expected sizes below.
        qlonglong size = 1;
        for (const QString &f : files)
            inserts.append({true, f, "2024-05-01 10:00:00 +0000", size++});
        // Inserted paths are local and get the "/Mac1" prefix while the journal is written; the
        // deletions that follow already carry it.
        writeJournal(drive.folder(), inserts);
        // Deleted: the folder a_b with its file, and the lower-case twin.
        writeJournal(drive.folder(), {{false, "/Mac1/Users/jo/a_b/"},
                                      {false, "/Mac1/Users/jo/Docs/report.txt"}});
        QString error;
        ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user(), &error));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // A merged journal is removed from the folder, so a leftover here would mean that the
        // catalogue is incomplete.
        ASSERT_TRUE(QDir(drive.folder()).entryList({"*.svt*"}, QDir::Files).isEmpty());

        // The drive's user folder as the top level shows it.
        QDir().mkpath(drive.userFolder() + "/Mac1");
        // On a case-sensitive file system these are two files, yet the top level is expected to
        // list only .DS_Store. The catalogue folder LDBNew lies beside them and isn't listed
        // either.
        kwtest::writeFile(drive.userFolder() + "/.DS_Store", "x");
        kwtest::writeFile(drive.userFolder() + "/.DS_STORE", "x");
    }

    // Each entry becomes type and name in one text, such as "F:y.txt" for a file or
    // "D:/Mac1/Users/jo/axb/" for a catalogued folder, which gives its full path. A set drops
    // order and duplicates, so neither is checked through this helper.
    QSet<QString> children(const QString &path)
    {
        QueryResult r = runQuery(drive, [&](KVDatabaseWrapper &w) { w.fetchChildrenForPath(path); });
        QSet<QString> out;
        for (const QVariant &e : r.output.toList())
            out.insert(e.toMap().value("FileType").toString() + ":" + e.toMap().value("FileName").toString());
        return out;
    }

    // Unlike a listing, a search gives a file's full path as its FileName.
    QSet<QString> search(const QString &key, const QString &root)
    {
        QueryResult r = runQuery(drive, [&](KVDatabaseWrapper &w) {
            w.searchForKeyInsidePath({{"SearchKey", key}, {"PathRootForSearch", root}});
        });
        return field(r.output, "FileName");
    }

    QVariantMap properties(const QString &path)
    {
        return runQuery(drive, [&](KVDatabaseWrapper &w) { w.getProperties(path); }).output.toMap();
    }

    // Returns the reply map even when the rename is refused, so callers must look at Status.
    QVariantMap rename(const QString &from, const QString &to, bool folder)
    {
        return runQuery(drive, [&](KVDatabaseWrapper &w) {
                   const QVariantMap args{{"OriginalPath", from}, {"RenamedPath", to}};
                   folder ? w.renameFolder(args) : w.renameFile(args);
               })
            .output.toMap();
    }
};

TEST_F(CatalogueQuery, ListingMatchesFoldersExactly)
{
    // A listing path has no slash at either end and must match in case: the last three cases break
    // one of these rules each and give an empty list, not an error. The deleted a_b is absent from
    // its parent and empty itself, while axb keeps its file.
    const struct
    {
        QString path;
        QSet<QString> expected;
    } cases[] = {
        {"", {"D:Mac1", "F:.DS_Store"}},
        {"Mac1", {"D:/Mac1/Users/", "D:/Mac1/UsersOld/", "F:top.txt"}},
        {"Mac1/Users", {"D:/Mac1/Users/jo/", "D:/Mac1/Users/jo-old/"}},
        {"Mac1/UsersOld", {"F:old.txt"}},
        {"Mac1/Users/jo",
         {"D:/Mac1/Users/jo/100%/", "D:/Mac1/Users/jo/axb/", "D:/Mac1/Users/jo/Docs/",
          "D:/Mac1/Users/jo/Müsik/", "D:/Mac1/Users/jo/o'neil/"}},
        {"Mac1/Users/jo/Docs",
         {"D:/Mac1/Users/jo/Docs/sub/", "F:100x.txt", "F:Report.txt", "F:photo.JPG",
          "F:my_notes.txt", "F:myXnotes.txt"}},
        {"Mac1/Users/jo/axb", {"F:y.txt"}},
        {"Mac1/Users/jo/a_b", {}},
        {"Mac1/Users/jo/o'neil", {"F:q.txt"}},
        {"Mac1/Users/jo/100%", {"F:p.txt"}},
        {"Mac1/Users/jo/Müsik", {"F:ünï.mp3"}},
        {"mac1/users/jo/docs", {}},
        {"Mac1/Users/", {}},
        {"/Mac1/Users", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(children(c.path), c.expected) << c.path.toStdString() << " gave " << show(children(c.path));
}

TEST_F(CatalogueQuery, ListingEntriesCarryTheirFields)
{
    QueryResult r = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1/Users/jo/Docs"); });
    QVariantMap photo;
    for (const QVariant &e : r.output.toList())
        if (e.toMap().value("FileName") == "photo.JPG")
            photo = e.toMap();
    // The photo is eighth in the backed-up list, hence size 8. Had it not been found, the map
    // would be empty and this check would fail.
    EXPECT_EQ(photo.value("FileSize").toString(), "8");
    EXPECT_EQ(photo.value("FileModificationDate").toString(), "2024-05-01 10:00:00 +0000");
    // Subfolders come before files.
    EXPECT_EQ(r.output.toList().first().toMap().value("FileType").toString(), "D");
}

TEST_F(CatalogueQuery, SearchMatchesKeysLiterallyBelowTheRoot)
{
    const QString docs = "/Mac1/Users/jo/Docs/";
    // Only "*" works as a wildcard. Taken as a pattern, "y_n" would also find myXnotes.txt and
    // "0%" would also find 100x.txt. Keys match anywhere in the path, so "x.txt" finds 100x.txt,
    // while the deleted a_b/x.txt stays out. The last case guards the root: as a bare prefix,
    // "/Mac1/Users/jo/a" would let in axb/y.txt.
    const struct
    {
        QString key;
        QString root;
        QSet<QString> expected;
    } cases[] = {
        // "_" and "%" are plain characters, with and without the name index.
        {"my_notes", "/", {docs + "my_notes.txt"}},
        {"y_n", "/", {docs + "my_notes.txt"}},
        {"100%", "/", {"/Mac1/Users/jo/100%/p.txt"}},
        {"0%", "/", {"/Mac1/Users/jo/100%/p.txt"}},
        // Search itself ignores case; the deleted twin stays out.
        {"report", docs, {docs + "Report.txt"}},
        {"REPORT.TXT", "/", {docs + "Report.txt"}},
        // A key in the folder's path takes in the folder's files.
        {"o'neil", "/", {"/Mac1/Users/jo/o'neil/q.txt"}},
        {"Docs", "/Mac1/Users/jo/",
         {docs + "100x.txt", docs + "Report.txt", docs + "photo.JPG", docs + "my_notes.txt",
          docs + "myXnotes.txt", docs + "sub/deep.txt"}},
        {"ünï", "/", {"/Mac1/Users/jo/Müsik/ünï.mp3"}},
        {"*.txt", docs,
         {docs + "100x.txt", docs + "Report.txt", docs + "my_notes.txt", docs + "myXnotes.txt",
          docs + "sub/deep.txt"}},
        {"my*tes", docs, {docs + "my_notes.txt", docs + "myXnotes.txt"}},
        // The root is a folder: "/Mac1/Users" never reaches "/Mac1/UsersOld/".
        {"old", "/Mac1/Users", {"/Mac1/Users/jo-old/jo/z.txt"}},
        {"old.txt", "/Mac1/", {"/Mac1/UsersOld/old.txt"}},
        {"x.txt", "/", {docs + "100x.txt"}},
        {"y.txt", "/Mac1/Users/jo/a", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(search(c.key, c.root), c.expected)
            << c.key.toStdString() << " in " << c.root.toStdString() << " gave " << show(search(c.key, c.root));
}

TEST_F(CatalogueQuery, EmptyKeyFindsEveryLiveFileBelowTheRoot)
{
    // Fifteen files were backed up and two of them deleted, which leaves 13.
    EXPECT_EQ(search("", "/").size(), 13);
    EXPECT_EQ(search("", "/Mac1/Users/jo/Docs/"),
              (QSet<QString>{"/Mac1/Users/jo/Docs/100x.txt", "/Mac1/Users/jo/Docs/Report.txt",
                             "/Mac1/Users/jo/Docs/photo.JPG", "/Mac1/Users/jo/Docs/my_notes.txt",
                             "/Mac1/Users/jo/Docs/myXnotes.txt", "/Mac1/Users/jo/Docs/sub/deep.txt"}));
    QueryResult r = runQuery(drive, [](KVDatabaseWrapper &w) {
        w.searchForKeyInsidePath({{"SearchKey", "photo"}, {"PathRootForSearch", "/"}});
    });
    // Stops the test unless there is exactly one hit, because first() must not be called on an
    // empty list.
    ASSERT_EQ(r.output.toList().size(), 1);
    const QVariantMap photo = r.output.toList().first().toMap();
    EXPECT_EQ(photo.value("ThumbnailStatus").toString(), "1");
    EXPECT_EQ(photo.value("FileSize").toString(), "8");
}

// Paths here start with a slash, unlike those of a listing, but must not end with one. Docs adds
// up to 4 + 6 + 8 + 9 + 10 + 11 = 48, the 11 being sub/deep.txt, so subfolders count. A deleted or
// unmatched folder still answers Success with zero totals, so the status alone doesn't tell
// whether the folder exists.
TEST_F(CatalogueQuery, SizesCountLiveFilesOfTheFolderTree)
{
    // Sizes are 1 to 15 in the order of the backed-up list.
    const struct
    {
        QString path;
        QString size;
        QString count;
    } cases[] = {
        {"", "112.0", "13"},                     // all but x.txt (1) and report.txt (7)
        {"/Mac1/UsersOld", "14.0", "1"},
        {"/Mac1/Users", "83.0", "11"},           // not UsersOld's 14 nor top.txt's 15
        {"/Mac1/Users/jo/Docs", "48.0", "6"},
        {"/Mac1/Users/jo/a_b", "0.0", "0"},
        {"/Mac1/users", "0.0", "0"},
        {"/Mac1/Users/", "0.0", "0"},
    };
    for (const auto &c : cases) {
        const QVariantMap p = properties(c.path);
        EXPECT_EQ(p.value("Status").toString(), "Success") << c.path.toStdString();
        EXPECT_EQ(p.value("fileSize").toString(), c.size) << c.path.toStdString();
        EXPECT_EQ(p.value("FileCount").toString(), c.count) << c.path.toStdString();
    }
}

TEST_F(CatalogueQuery, RenamesChangeOnlyTheNamedItem)
{
    const QString docs = "/Mac1/Users/jo/Docs/";
    // The cases run in order on one catalogue and build on each other: the second expects
    // report.txt because the first renamed it, and the later ones need notes.txt from the third.
    // Moving or removing a case changes what the following ones must expect.
    const struct
    {
        QString from;
        QString to;
        bool folder;
        // Success doesn't prove that something was renamed. The second rename of axb comes after
        // it has become a_b, so no live folder has that name any more; the answer is still
        // Success, and the checks after the loop show that y.txt stayed in a_b.
        QString status;
        QString listed;              // folder to list afterwards
        QSet<QString> expected;      // its children
    } cases[] = {
        // The soft-deleted twin gives way to the renamed file.
        {docs + "Report.txt", docs + "report.txt", false, "Success", "Mac1/Users/jo/Docs",
         {"D:/Mac1/Users/jo/Docs/sub/", "F:100x.txt", "F:report.txt", "F:photo.JPG",
          "F:my_notes.txt", "F:myXnotes.txt"}},
        // A live file of that name stays; the catalogue says no.
        {docs + "100x.txt", docs + "photo.JPG", false, "Failure", "Mac1/Users/jo/Docs",
         {"D:/Mac1/Users/jo/Docs/sub/", "F:100x.txt", "F:report.txt", "F:photo.JPG",
          "F:my_notes.txt", "F:myXnotes.txt"}},
        // "_" is no wildcard: only my_notes.txt moves.
        {docs + "my_notes.txt", docs + "notes.txt", false, "Success", "Mac1/Users/jo/Docs",
         {"D:/Mac1/Users/jo/Docs/sub/", "F:100x.txt", "F:report.txt", "F:photo.JPG",
          "F:notes.txt", "F:myXnotes.txt"}},
        // Another folder, or a name that is not one component: refused.
        {docs + "notes.txt", "/Mac1/Users/jo/notes.txt", false, "Failure", "Mac1/Users/jo/Docs",
         {"D:/Mac1/Users/jo/Docs/sub/", "F:100x.txt", "F:report.txt", "F:photo.JPG",
          "F:notes.txt", "F:myXnotes.txt"}},
        {docs + "notes.txt", docs + "..", false, "Failure", "Mac1/Users/jo/Docs",
         {"D:/Mac1/Users/jo/Docs/sub/", "F:100x.txt", "F:report.txt", "F:photo.JPG",
          "F:notes.txt", "F:myXnotes.txt"}},
        // A folder takes the name of a deleted one, with its subtree.
        {"/Mac1/Users/jo/axb", "/Mac1/Users/jo/a_b", true, "Success", "Mac1/Users/jo/a_b", {"F:y.txt"}},
        {"/Mac1/Users/jo/axb", "/Mac1/Users/jo/zzz", true, "Success", "Mac1/Users/jo/axb", {}},
        // The ancestor "jo-old" also holds "jo": only the inner folder moves.
        {"/Mac1/Users/jo-old/jo", "/Mac1/Users/jo-old/joe", true, "Success", "Mac1/Users/jo-old",
         {"D:/Mac1/Users/jo-old/joe/"}},
        // Onto a live folder: refused, both stay.
        {"/Mac1/Users/jo/Docs", "/Mac1/Users/jo/Müsik", true, "Failure", "Mac1/Users/jo/Müsik",
         {"F:ünï.mp3"}},
    };
    for (const auto &c : cases) {
        const QVariantMap r = rename(c.from, c.to, c.folder);
        EXPECT_EQ(r.value("Status").toString(), c.status) << c.from.toStdString() << " -> " << c.to.toStdString();
        EXPECT_EQ(r.value("OriginalPath").toString(), c.from);
        if (c.status == "Failure") {
            // A taken name, another folder and ".." are all refused with the same text, so a
            // caller can't tell the reasons apart.
            EXPECT_EQ(r.value("ErrorDesc").toString(), "Database update failed");
        }
        // Listing after a refusal too shows that a failed rename left the folder as it was.
        EXPECT_EQ(children(c.listed), c.expected)
            << c.from.toStdString() << " -> " << c.to.toStdString() << " gave " << show(children(c.listed));
    }
    // The folder renamed twice keeps its file and its level.
    EXPECT_EQ(children("Mac1/Users/jo/a_b"), QSet<QString>{"F:y.txt"});
    // The file's full path follows its renamed folder, and search finds it only there. The old
    // a_b/x.txt stays deleted although its folder's name is in use again.
    EXPECT_EQ(search("y.txt", "/"), QSet<QString>{"/Mac1/Users/jo/a_b/y.txt"});
    EXPECT_EQ(search("notes", "/"), (QSet<QString>{"/Mac1/Users/jo/Docs/notes.txt", "/Mac1/Users/jo/Docs/myXnotes.txt"}));
}

TEST_F(CatalogueQuery, BackingUpAgainRevivesTheFileAndItsFolders)
{
    writeJournal(drive.folder(), {{true, "/Users/jo/a_b/x.txt", "2024-06-01 09:00:00 +0000", 99},
                                  {true, "/Users/jo/Docs/report.txt", "2024-06-01 09:00:00 +0000", 5}});
    // Merging an insert for a deleted path brings back that file and the deleted folder above it,
    // with the new size: a_b now sums to 99, not 1 or 100.
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    EXPECT_TRUE(children("Mac1/Users/jo").contains("D:/Mac1/Users/jo/a_b/"));
    EXPECT_EQ(children("Mac1/Users/jo/a_b"), QSet<QString>{"F:x.txt"});
    EXPECT_TRUE(children("Mac1/Users/jo/Docs").contains("F:report.txt"));
    EXPECT_EQ(properties("/Mac1/Users/jo/a_b").value("fileSize").toString(), "99.0");

    KVSQLiteDatabase master;
    ASSERT_TRUE(master.open(drive.master()));
    KVSQLiteStatement folder = master.prepare("SELECT FILE_LMD, FILE_SIZE, LEVEL_NO FROM svfolder WHERE NAME = ?");
    // Names are stored with single quotes around them, so the bound text must include the quotes
    // or no row matches.
    folder.bindText(1, "'/Mac1/Users/jo/a_b/'");
    ASSERT_TRUE(folder.next());
    EXPECT_EQ(folder.text(0), "0000 000");
    // The folder's row holds 1024 while its properties gave 99.0, so the reported size comes from
    // the files and not from this column.
    EXPECT_EQ(folder.int64(1), 1024);
    // The level counts "/" as 1, then Mac1, Users, jo and a_b, which makes 5.
    EXPECT_EQ(folder.int64(2), 5);
    // One row per file, however often it was backed up.
    KVSQLiteStatement rows = master.prepare("SELECT count(*) FROM svfile WHERE NAME = ?");
    // A file's NAME holds only its last component, so this would count any x.txt in the catalogue;
    // the test data has just one.
    rows.bindText(1, "'x.txt'");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.int64(0), 1);
}

TEST_F(CatalogueQuery, SoftDeletesOfTheQueriesMatchExactly)
{
    // Deleting the folder hides it from its parent's listing. The file delete after it must leave
    // myXnotes.txt alone, which a "_" wildcard would have hit as well.
    QVariantMap r = runQuery(drive, [](KVDatabaseWrapper &w) { w.deleteFolder("/Mac1/Users/jo/Docs/sub"); }).output.toMap();
    EXPECT_EQ(r.value("Status").toString(), "Success");
    r = runQuery(drive, [](KVDatabaseWrapper &w) { w.deleteFile("/Mac1/Users/jo/Docs/my_notes.txt"); }).output.toMap();
    EXPECT_EQ(r.value("Status").toString(), "Success");
    EXPECT_EQ(r.value("Path").toString(), "/Mac1/Users/jo/Docs/my_notes.txt");
    EXPECT_EQ(children("Mac1/Users/jo/Docs"),
              (QSet<QString>{"F:100x.txt", "F:Report.txt", "F:photo.JPG", "F:myXnotes.txt"}));
}

TEST_F(CatalogueQuery, EntriesBelowABackupSetItem)
{
    // These lookups return their list directly, so no delegate is set and runQuery isn't needed.
    KVDatabaseWrapper w;
    ASSERT_TRUE(w.initializeDatabaseAtPath(drive.folder(), drive.user(), true));
    // Starts as false, so the later check proves that the call itself reported success.
    bool ok = false;
    EXPECT_EQ(setOf(w.selectAllFilesWithPath("/Mac1/Users/jo/Docs/sub", &ok)),
              QSet<QString>{"/Mac1/Users/jo/Docs/sub/deep.txt"});
    EXPECT_TRUE(ok);
    EXPECT_EQ(setOf(w.selectAllFilesWithPath("/Mac1/Users/jo/Docs/photo.JPG")),
              QSet<QString>{"/Mac1/Users/jo/Docs/photo.JPG"});
    // A folder is accepted with or without its closing slash, and a file's path gives just that
    // file.
    EXPECT_EQ(setOf(w.selectAllFilesWithPath("/Mac1/UsersOld/")), QSet<QString>{"/Mac1/UsersOld/old.txt"});
    // A deleted folder has no live entries, so the list is empty.
    EXPECT_TRUE(w.selectAllFilesWithPath("/Mac1/Users/jo/a_b").isEmpty());
}
