/*
 * Follows catalogue changes through their whole life. They are written as rows to an SQLite
 * journal, whose name ends in .svt.progress while it is open and in .svt once it is closed;
 * updateMasterDataBase() then merges the closed journals into the account's master, and queries
 * read the master back through a delegate. The order matters: a journal must be closed before it
 * can merge, and journals apply in the order of their names. Further tests cover the path
 * notation, the date text, damaged masters and links in the catalogue's path.
 */
#include "CatalogueFixture.h"

#include "KWTestSupport.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include "KWTempDir.h"
#include <sys/stat.h>
#include <QRegularExpression>
#include <thread>

TEST(CataloguePathForm, ConvertsPathsAsTheJournalStoresThem)
{
    // The stored form starts with two backslashes, turns "/" into a backslash and doubles single
    // quotes. For a backup the computer folder is put in front unless the path already starts with
    // it as a whole component, which is why /Mac1/x stays as it is and /Mac10/x gains a prefix. A
    // trailing separator survives, as /a/b/ shows.
    const struct
    {
        QString path;
        QString mpc;
        bool forBackup;
        QString expected;
    } cases[] = {
        {"/Users/jo/a.txt", "/Mac1", true, R"(\\Mac1\Users\jo\a.txt)"},
        {"/Users/jo/a.txt", "", true, R"(\\Users\jo\a.txt)"},
        {"/a/b/", "", true, R"(\\a\b\)"},
        {"/Users/o'neil/x", "/Mac1", true, R"(\\Mac1\Users\o''neil\x)"},
        {"", "/Mac1", true, R"(\\Mac1)"},
        {"/Mac1/x", "/Mac1", true, R"(\\Mac1\x)"},
        {"/Mac1", "/Mac1", true, R"(\\Mac1)"},
        // A folder whose name only begins with the computer folder's.
        {"/Mac10/x", "/Mac1", true, R"(\\Mac1\Mac10\x)"},
        {"/Mac2/x", "/Mac1", false, R"(\\Mac2\x)"},
        // A backslash inside a name is written as "/", which no name holds.
        {"/a\\b/c\\", "", true, R"(\\a/b\c/)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KavrinDBManager::ldbWindowsPathWithString(c.path, c.forBackup, c.mpc), c.expected)
            << c.path.toStdString();
}

TEST(CatalogueJournal, NamesAreUniqueAcceptedEverywhereAndSortInCreationOrder)
{
    CatalogueDrive drive;
    QStringList made;
    std::mutex lock;
    auto make = [&](int n) {
        // The lock guards only the list; createJournalFile() runs outside it, so two threads
        // really do create names at the same time.
        for (int i = 0; i < n; ++i) {
            const QString path = KVDatabaseWrapper::createJournalFile(drive.folder());
            std::lock_guard<std::mutex> guard(lock);
            made << path;
        }
    };
    make(200);
    // Sorting the names as plain text must reproduce the order of creation, because the merge
    // relies on names for its order. This is checked for one writer only: with two, a thread may
    // be overtaken between creating a file and adding it to the list.
    QStringList sorted = made;
    sorted.sort();
    EXPECT_EQ(sorted, made);
    // Two writers at once, as during a change of manager.
    std::thread a(make, 200), b(make, 200);
    a.join();
    b.join();
    EXPECT_EQ(QSet<QString>(made.cbegin(), made.cend()).size(), 600);
    // Letters, digits, dots and hyphens only, which leaves out characters such as the colon that
    // some file systems refuse.
    static const QRegularExpression portable(R"(^[0-9A-Za-z.-]+\.svt\.progress$)");
    for (const QString &path : made) {
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(portable.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();
    }
}

TEST(CatalogueJournal, RowsKeepTheirShapeOrAreRefused)
{
    CatalogueDrive drive;
    KVDatabaseWrapper journal;
    ASSERT_TRUE(journal.initializeDatabaseAtPath(drive.folder(), QString(), false));
    EXPECT_TRUE(journal.journalPath().endsWith(".svt.progress"));
    const QVariantList good = {R"(\\Mac1\o''neil)", "2024-05-01 10:00:00 +0000", 5, "NA", "NA", false, "NA", "NA"};
    // A row has exactly eight values and its path must be new to the journal; anything else is
    // refused with an error text. The cases run in order on one journal, so the second one fails
    // only because the first was stored.
    const struct
    {
        QVariantList values;
        bool listingCGI;
        bool stored;
    } cases[] = {
        {good, false, true},
        {good, false, false},                           // the same path twice
        {good.mid(0, 7), false, false},                 // a short row
        {good + QVariantList{"x", "y"}, false, false},  // a long one
        {good, true, false},                            // the master form fits no table here
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_EQ(journal.insertRecord(c.values, false, c.listingCGI, &error), c.stored);
        EXPECT_EQ(error.isEmpty(), c.stored);
    }
    // A deletion may name a path this journal has never held, since the item may be known to the
    // master from an earlier merge.
    EXPECT_TRUE(journal.deleteRecord(R"(\\Mac1\gone\)", false, false));

    // The kColumn constants used below are positions in this select list, so its order has to
    // match them.
    KVSQLiteStatement rows = journal.performQuery(
        "SELECT FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, FILE_OR_FOLDER, OPERATION_TYPE, BKSET_LMD "
        "FROM FILE_TABLE_TEMP ORDER BY rowid");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(kColumnFilePath), R"(\\Mac1\o''neil)");
    EXPECT_EQ(rows.int64(kColumnFileSize), 5);
    EXPECT_EQ(rows.text(kColumnOperationType), "INSERT");
    EXPECT_EQ(rows.text(kColumnBackupsetLMD), "NA");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.text(kColumnFileLMD), "NA");
    EXPECT_EQ(rows.text(kColumnEncMethod), "");
    EXPECT_EQ(rows.text(kColumnOperationType), "DELETE");
    EXPECT_FALSE(rows.next());
    // SQLite does not fully close a connection that still has an open statement, so the statement
    // is released before the journal is closed.
    rows = KVSQLiteStatement();

    // The path is taken before the close, because closing renames the file by dropping its
    // .progress ending.
    const QString progress = journal.journalPath();
    EXPECT_TRUE(journal.unInitializeDatabase());
    EXPECT_FALSE(QFileInfo::exists(progress));
    EXPECT_TRUE(QFileInfo::exists(progress.chopped(qstrlen(".progress"))));
}

// The backed-up file's row is the row insertRecord stores, value for value
// and type for type; handed over again, the newer values hold.
TEST(CatalogueJournal, ABackedUpFileRowIsTheInsertRowAndTheLatestHolds)
{
    CatalogueDrive drive;
    auto rowsOf = [](KVDatabaseWrapper &journal) {
        QStringList out;
        // quote() writes text in quotes and integers bare, so a size stored as the text '5' would
        // differ from the number 5 in the comparison.
        KVSQLiteStatement rows = journal.performQuery(
            "SELECT quote(FILEPATH), quote(FILE_LMD), quote(FILE_SIZE), quote(ENC_METHOD), quote(ENC_PSWD), "
            "quote(FILE_OR_FOLDER), quote(OPERATION_TYPE), quote(BKSET_LMD), quote(SYNC_DATE) "
            "FROM FILE_TABLE_TEMP ORDER BY FILEPATH");
        while (rows.next()) {
            QStringList values;
            for (int i = 0; i < 9; ++i)
                values << rows.text(i);
            out << values.join('|');
        }
        return out;
    };
    KVDatabaseWrapper byRecord;
    KVDatabaseWrapper byFile;
    ASSERT_TRUE(byRecord.initializeDatabaseAtPath(drive.folder(), QString(), false));
    ASSERT_TRUE(byFile.initializeDatabaseAtPath(drive.folder(), QString(), false));
    const QString a = R"(\\Mac1\a.txt)";
    const QString b = R"(\\Mac1\o''neil\b)";
    // The second item brings the edge cases: a doubled quote in the path and a size of zero.
    for (const auto &[path, size] : {std::pair{a, 5}, std::pair{b, 0}}) {
        ASSERT_TRUE(byRecord.insertRecord({path, "2024-05-01 10:00:00 +0000", size, "NA", "NA", false, "NA", "NA"},
                                          false, false));
        ASSERT_TRUE(byFile.insertBackedUpFile(path, "2024-05-01 10:00:00 +0000", size));
    }
    EXPECT_EQ(rowsOf(byFile), rowsOf(byRecord));
    EXPECT_EQ(rowsOf(byFile).size(), 2);

    // The same path again replaces the row instead of being refused as insertRecord() does. The
    // count stays at two, and the new date and size 7 stand in place of the old ones.
    ASSERT_TRUE(byFile.insertBackedUpFile(a, "2024-06-02 11:00:00 +0000", 7));
    const QStringList after = rowsOf(byFile);
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after.contains("'" + a + "'|'2024-06-02 11:00:00 +0000'|7|'NA'|'NA'|0|'INSERT'|'NA'|'NA'"))
        << after.join('\n').toStdString();
}

TEST(CatalogueJournal, ScrambleIsUndoneAndKeepsThePathShape)
{
    // The second string holds the characters next to the quote and the slash, and the highest
    // UTF-16 code unit, where a scramble could collide with a kept character or leave the range.
    for (const QString &path : {QString("/a/b'c\\d"), QString("()*+,-.0 ~\u00ff\uffff"), QString("ünï/Müsik")}) {
        const QString scrambled = KVDatabaseWrapper::encryptPath(path);
        EXPECT_NE(scrambled, path);
        EXPECT_EQ(KVDatabaseWrapper::decryptPath(scrambled), path);
        // Separators and quotes must stay at the same index, so a scrambled path still splits into
        // the same components.
        for (int i = 0; i < path.size(); ++i) {
            if (path[i] == '/' || path[i] == '\'' || path[i] == '\\') {
                EXPECT_EQ(scrambled[i], path[i]);
            }
        }
    }
}

TEST(CatalogueMerge, QuotesAreDoubledInTheJournalAndSingleInTheMaster)
{
    CatalogueDrive drive;
    const QString journal = writeJournal(drive.folder(), {{true, "/Users/o'neil/it's.txt"}});
    KVSQLiteDatabase j;
    ASSERT_TRUE(j.open(journal));
    KVSQLiteStatement row = j.prepare("SELECT FILEPATH FROM FILE_TABLE_TEMP");
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.text(0), R"(\\Mac1\Users\o''neil\it''s.txt)");
    // The statement goes before the connection, and the connection before the merge, so nothing
    // here still holds the journal when the merger takes it.
    row = KVSQLiteStatement();
    j.close();

    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    KVSQLiteDatabase master;
    ASSERT_TRUE(master.open(drive.master()));
    // The master splits a path in two: the folder, with its trailing slash, and the file name,
    // joined by DIRID. Both are stored inside a pair of single quotes, and a quote within the name
    // is no longer doubled.
    KVSQLiteStatement file = master.prepare(
        "SELECT fo.NAME, f.NAME, f.BACKUP_STATUS, f.BKSET_NAME, f.HASH_VALUE, f.THUMB "
        "FROM svfile f JOIN svfolder fo ON fo.DIRID = f.DIRID");
    ASSERT_TRUE(file.next());
    EXPECT_EQ(file.text(0), "'/Mac1/Users/o'neil/'");
    EXPECT_EQ(file.text(1), "'it's.txt'");
    EXPECT_EQ(file.int64(2), 1);
    EXPECT_EQ(file.text(3), "Default Backupset");
    EXPECT_EQ(file.int64(4), 1234566);
    EXPECT_EQ(file.int64(5), 0);
}

TEST(CatalogueMerge, JournalsMergeInTheOrderTheyWereWritten)
{
    CatalogueDrive drive;
    // Written, deleted, written again, deleted again: the last word wins
    // only if the journals are taken in order.
    writeJournal(drive.folder(), {{true, "/a/keep.txt"}, {true, "/a/gone.txt"}});
    // Deletions name the computer folder themselves, while insertions get it from the journal
    // writer; both must lead to the same row in the master.
    writeJournal(drive.folder(), {{false, "/Mac1/a/keep.txt"}, {false, "/Mac1/a/gone.txt"}});
    writeJournal(drive.folder(), {{true, "/a/keep.txt"}});
    writeJournal(drive.folder(), {{true, "/a/gone.txt"}});
    writeJournal(drive.folder(), {{false, "/Mac1/a/gone.txt"}});
    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    // Taken in order, keep.txt is written, deleted and written, and stays; gone.txt goes through
    // the same steps plus one more deletion, and is absent.
    QueryResult r = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1/a"); });
    EXPECT_EQ(field(r.output, "FileName"), QSet<QString>{"keep.txt"});
}

TEST(CatalogueMerge, JournalsBeingWrittenAreLeftAlone)
{
    CatalogueDrive drive;
    KVDatabaseWrapper open;
    ASSERT_TRUE(open.initializeDatabaseAtPath(drive.folder(), QString(), false));
    ASSERT_TRUE(open.insertRecord({R"(\\Mac1\x)", "d", 1, "NA", "NA", false, "NA", "NA"}, false, false));
    DataBaseWrapper merger;
    // With only an open journal there is nothing to merge, so the call returns false and leaves
    // the .progress file in place.
    EXPECT_FALSE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    EXPECT_TRUE(QFileInfo::exists(open.journalPath()));
}

TEST(CatalogueMerge, UnreadableJournalsAreSetAsideAndTheRestMerges)
{
    CatalogueDrive drive;
    // The .svt ending makes this count as a finished journal, but 2,048 letters z are no SQLite
    // file. It must be renamed and kept while the sound journal merges and disappears.
    kwtest::writeFile(drive.folder() + "00000000-bad.svt", QByteArray(2048, 'z'));
    writeJournal(drive.folder(), {{true, "/a/x.txt"}});
    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    EXPECT_EQ(QDir(drive.folder()).entryList(QDir::Files), (QStringList{"00000000-bad.svt.damaged", "jo.svds"}));
    QueryResult r = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1/a"); });
    EXPECT_EQ(field(r.output, "FileName"), QSet<QString>{"x.txt"});
}

// A master in the catalogue folder that cannot be opened: every operation
// says so, and no journal is lost.
TEST(CatalogueMerge, AMasterThatCannotBeOpenedFailsLoudlyAndKeepsTheJournals)
{
    const struct
    {
        const char *what;
        std::function<void(const QString &master)> spoil;
    } cases[] = {
        {"a folder in its place", [](const QString &m) { QDir().mkpath(m); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueDrive drive;
        // The folder is put in place before the journal is written, so the merge meets an unusable
        // master with a change waiting.
        c.spoil(drive.master());
        const QString journal = writeJournal(drive.folder(), {{true, "/a/x.txt"}});

        KVDatabaseWrapper wrapper;
        QString error;
        EXPECT_FALSE(wrapper.initializeDatabaseAtPath(drive.folder(), drive.user(), true, &error));
        EXPECT_FALSE(error.isEmpty());

        DataBaseWrapper merger;
        error.clear();
        // The return value is true although the merge failed: a caller has to look at the error
        // text as well to know whether the changes reached the master.
        EXPECT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user(), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(journal));

        // The queries end with a failure, never in silence.
        QueryResult listing, search, size, rename;
        // The master was found wanting at set-up: the queries try it again
        // and fail.
        KVDatabaseWrapper direct;
        ASSERT_FALSE(direct.initializeDatabaseAtPath(drive.folder(), drive.user(), true));
        // The wrapper reports to whichever delegate is set at the moment, so each query gets its
        // own collector. The collectors are declared before the wrapper and therefore outlive it.
        direct.setDelegate(&listing);
        direct.fetchChildrenForPath("Mac1/a");
        direct.setDelegate(&search);
        direct.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
        direct.setDelegate(&size);
        direct.getProperties("");
        direct.setDelegate(&rename);
        direct.renameFile({{"OriginalPath", "/Mac1/a/x.txt"}, {"RenamedPath", "/Mac1/a/y.txt"}});
        // Exactly one call per query: none would leave a caller waiting, and two would report the
        // same end twice.
        for (QueryResult *r : {&listing, &search, &size, &rename})
            EXPECT_EQ(r->calls, 1);
        EXPECT_EQ(listing.error, "LDB cannot be accessed");
        EXPECT_EQ(search.error, "LDB cannot be accessed");
        // Listing and search fail through the delegate's error, but properties and rename deliver
        // a result map with Status "Failure". The text sits under ErrorMssg in one and ErrorDesc
        // in the other, so the keys are not interchangeable.
        EXPECT_EQ(size.output.toMap().value("Status").toString(), "Failure");
        EXPECT_EQ(size.output.toMap().value("ErrorMssg").toString(), "LDB cannot be accessed");
        EXPECT_EQ(rename.output.toMap().value("Status").toString(), "Failure");
        EXPECT_EQ(rename.output.toMap().value("ErrorDesc").toString(), "LDB cannot be accessed");

        // Once the master is sound again the kept journal merges.
        QDir(drive.master()).removeRecursively();
        // The recursive removal deals with a folder and this line with a plain file; whichever
        // finds nothing to remove does no harm.
        QFile::remove(drive.master());
        error.clear();
        EXPECT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user(), &error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(journal));
        QueryResult after = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1/a"); });
        EXPECT_EQ(field(after.output, "FileName"), QSet<QString>{"x.txt"});
    }
}

TEST(CatalogueMerge, AnEmptyMasterAnswersEmptyOrFailure)
{
    CatalogueDrive drive;
    QueryResult listing = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1"); });
    EXPECT_TRUE(listing.output.toList().isEmpty());
    EXPECT_TRUE(listing.error.isEmpty());
    // Properties of an empty catalogue are a failure without ErrorMssg, which sets this apart from
    // a master that cannot be opened. The listing above is simply empty, with no error.
    QueryResult size = runQuery(drive, [](KVDatabaseWrapper &w) { w.getProperties(""); });
    EXPECT_EQ(size.output.toMap().value("Status").toString(), "Failure");
    EXPECT_FALSE(size.output.toMap().contains("ErrorMssg"));
    QueryResult rename = runQuery(drive, [](KVDatabaseWrapper &w) {
        w.renameFile({{"OriginalPath", "/Mac1/a.txt"}, {"RenamedPath", "/Mac1/b.txt"}});
    });
    EXPECT_EQ(rename.output.toMap().value("ErrorDesc").toString(), "Database update failed");
}

// Every character a name may hold comes back out of the journal as it went
// in, a backslash (the journal's separator) at any place of a file or folder
// name above all; deletions find the same rows.
// Photos are marked for thumbnails by their extension, whatever its case;
// a leading dot only hides a file and gives it no extension.
TEST(CatalogueMerge, PhotosAreMarkedByTheirExtension)
{
    // Only the part after the last dot counts, so e.jpg.txt is no photo, and a name that ends in a
    // dot has no extension at all.
    const struct
    {
        QString name;
        int thumb;
    } cases[] = {{"a.jpg", 1}, {"b.JPEG", 1}, {"it's.png", 1}, {QString::fromUtf8("\xc3\xbc.Tiff"), 1},
                 {"g.jp2", 1}, {".png", 0}, {"c.tar.gz", 0}, {"d", 0}, {"e.jpg.txt", 0}, {"f.", 0},
                 {QString::fromUtf8("h.j\xc3\xbcg"), 0}};
    QList<JournalRow> rows;
    for (const auto &c : cases)
        rows.append({true, "/Photos/" + c.name});
    CatalogueDrive drive;
    writeJournal(drive.folder(), rows);
    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    KVSQLiteDatabase master;
    ASSERT_TRUE(master.open(drive.master()));
    for (const auto &c : cases) {
        KVSQLiteStatement row = master.prepare("SELECT THUMB FROM svfile WHERE NAME = ?");
        // Names are stored with quotes around them, so these belong to the bound value. The quote
        // inside it's.png needs no doubling, because a bound value is not parsed as SQL.
        ASSERT_TRUE(row.bindText(1, "'" + c.name + "'"));
        ASSERT_TRUE(row.next()) << c.name.toStdString();
        EXPECT_EQ(row.int64(0), c.thumb) << c.name.toStdString();
    }
}

TEST(CatalogueMerge, EveryNameRoundTripsThroughTheJournal)
{
    // In these literals two backslashes stand for one, so the third folder is "\lead dir/trail\"
    // and the last one is named with two backslashes.
    const QStringList folders = {"/Users/jo", "/Users/jo/dir\\x", "/Users/jo/\\lead dir/trail\\", "/Users/jo/\\\\"};
    // Besides backslashes, the names hold the wildcards of LIKE (% and _) and of GLOB (* ? [ ]),
    // control characters, and a''b, whose two quotes must not be taken for the journal's doubling
    // and reduced to one.
    const QStringList names = {"back\\slash.txt", "\\lead", "trail\\", "two\\\\in", "\\", "it's\\'x",
                               "100%_done", "tab\there", QString::fromUtf8("ctl\x01\x1f\x7f"),
                               QString::fromUtf8("\xc3\xbcn\xc3\xaf \xe6\x97\xa5"), "*?[]\"q\"", "a''b"};
    QList<JournalRow> rows;
    QSet<QString> expected;
    for (const QString &folder : folders) {
        for (const QString &name : names) {
            rows.append({true, folder + "/" + name});
            expected.insert("/Mac1" + folder + "/" + name);
        }
    }
    CatalogueDrive drive;
    writeJournal(drive.folder(), rows);
    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    // A new wrapper is opened for each call, so the comparison sees what the merge has stored in
    // the file.
    auto everything = [&] {
        KVDatabaseWrapper master;
        EXPECT_TRUE(master.initializeDatabaseAtPath(drive.folder(), drive.user(), true));
        const QStringList all = master.selectAllFilesWithPath("/Mac1");
        return setOf(all);
    };
    EXPECT_EQ(everything(), expected) << show(everything());

    const QueryResult listing = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1/Users/jo/dir\\x"); });
    EXPECT_EQ(field(listing.output, "FileName"), setOf(names)) << show(field(listing.output, "FileName"));
    const QueryResult folder = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1/Users/jo/\\lead dir"); });
    // A listing returns files by bare name but subfolders by full path with a trailing slash,
    // which is how the two kinds can be told apart.
    EXPECT_EQ(field(folder.output, "FileName"), QSet<QString>{"/Mac1/Users/jo/\\lead dir/trail\\/"});

    // A file whose name ends with a backslash is a file, not a folder; a
    // folder named with backslashes goes with everything below it.
    writeJournal(drive.folder(), {{false, "/Mac1/Users/jo/trail\\"}, {false, "/Mac1/Users/jo/\\lead dir/"},
                                  {false, "/Mac1/Users/jo/dir\\x/back\\slash.txt"}});
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    // From 48 files 34 remain: the two deleted by name go, and with the folder "\lead dir" the 12
    // files in its subfolder. In journal form the file "trail\" ends in "/" and the folder in a
    // backslash, so the last character decides which kind a deletion means.
    expected.remove("/Mac1/Users/jo/trail\\");
    expected.remove("/Mac1/Users/jo/dir\\x/back\\slash.txt");
    for (const QString &name : names)
        expected.remove("/Mac1/Users/jo/\\lead dir/trail\\/" + name);
    EXPECT_EQ(everything(), expected) << show(everything());
}

// A file that became a folder of the same name, or a folder that became a
// file, is in the catalogue once, as what it is now.
TEST(CatalogueMerge, AnItemThatChangesKindIsCataloguedAsWhatItIsNow)
{
    CatalogueDrive drive;
    DataBaseWrapper merger;
    auto everything = [&] {
        KVDatabaseWrapper master;
        EXPECT_TRUE(master.initializeDatabaseAtPath(drive.folder(), drive.user(), true));
        const QStringList all = master.selectAllFilesWithPath("/Mac1");
        return setOf(all);
    };
    // The first state is merged on its own, so that the change of kind meets rows already in the
    // master and not just rows of the same journal.
    writeJournal(drive.folder(), {{true, "/d/x"}, {true, "/d/y/in.txt"}, {true, "/d/y/deeper/z.txt"}, {true, "/d/keep"}});
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    // No deletions are written here. The merge itself has to drop the file x when something
    // appears below it, and the whole tree under y, including deeper/z.txt, when y arrives as a
    // file.
    writeJournal(drive.folder(), {{true, "/d/x/a.txt"}, {true, "/d/y"}});
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    EXPECT_EQ(everything(), (QSet<QString>{"/Mac1/d/x/a.txt", "/Mac1/d/y", "/Mac1/d/keep"})) << show(everything());
    const QueryResult listing = runQuery(drive, [](KVDatabaseWrapper &w) { w.fetchChildrenForPath("Mac1/d"); });
    EXPECT_EQ(field(listing.output, "FileName"), (QSet<QString>{"/Mac1/d/x/", "y", "keep"}))
        << show(field(listing.output, "FileName"));
    // And back.
    writeJournal(drive.folder(), {{true, "/d/x"}, {true, "/d/y/again.txt"}});
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    EXPECT_EQ(everything(), (QSet<QString>{"/Mac1/d/x", "/Mac1/d/y/again.txt", "/Mac1/d/keep"})) << show(everything());
}

// Rows of a journal that name no clean path, or a negative size, are
// refused one by one: the master keeps what it held and gains only the
// sound rows.
TEST(CatalogueMerge, RowsWithUncleanPathsOrNegativeSizesAreRefusedAndTheRestMerges)
{
    CatalogueDrive drive;
    writeJournal(drive.folder(), {{true, "/Users/jo/a.txt"}, {true, "/Users/jo/Docs/b.txt"}});
    DataBaseWrapper merger;
    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    // Reads the master as sorted text lines, so two states can be compared as a whole. Folder rows
    // carry their date, so a refused row that only touched a folder would show up too.
    auto dump = [&] {
        KVSQLiteDatabase master;
        EXPECT_TRUE(master.open(drive.master()));
        QStringList rows;
        KVSQLiteStatement folders = master.prepare("SELECT NAME, FILE_LMD FROM svfolder");
        while (folders.next())
            rows << "folder " + folders.text(0) + " " + folders.text(1);
        folders = KVSQLiteStatement();
        KVSQLiteStatement files = master.prepare(
            "SELECT fo.NAME, f.NAME, f.FILE_SIZE, f.BACKUP_STATUS FROM svfile f JOIN svfolder fo ON fo.DIRID = f.DIRID");
        while (files.next())
            rows << "file " + files.text(0) + files.text(1) + " " + files.text(2) + " " + files.text(3);
        files = KVSQLiteStatement();
        rows.sort();
        return rows;
    };
    const QStringList before = dump();
    ASSERT_EQ(before.filter("file ").size(), 2);

    KVDatabaseWrapper journal;
    ASSERT_TRUE(journal.initializeDatabaseAtPath(drive.folder(), QString(), false));
    const QString path = journal.journalPath();
    auto insert = [&](const QString &p, qlonglong size) {
        // The journal accepts these rows as they come, as EXPECT_TRUE demands; the paths and sizes
        // are judged when the merge reads them.
        EXPECT_TRUE(journal.insertRecord({p, "2024-05-01 10:00:00 +0000", size, "NA", "NA", false, "NA", "NA"}, false,
                                         false));
    };
    // In turn: no leading separator, a negative size, "..", ".", an empty component, a single
    // leading backslash, and ".." as the file name. Only good.txt is a row the merge may take.
    insert("../../etc/passwd", 5);
    insert(R"(\\Mac1\Users\jo\neg.txt)", -5);
    insert(R"(\\Mac1\..\..\etc\passwd)", 5);
    insert(R"(\\Mac1\Users\.\jo\dot.txt)", 5);
    insert(R"(\\Mac1\Users\\jo\empty.txt)", 5);
    insert(R"(\Mac1\Users\jo\single.txt)", 5);
    insert(R"(\\Mac1\Users\jo\..)", 5);
    insert(R"(\\Mac1\Users\jo\good.txt)", 7);
    // Deletions follow the same rule. Resolved, the first would reach everything under Mac1 and
    // the second would hit a.txt, which exists; both must be refused and not resolved.
    ASSERT_TRUE(journal.deleteRecord(R"(\\Mac1\Users\..\)", false, false));
    ASSERT_TRUE(journal.deleteRecord(R"(\\Mac1\Users\jo\..\jo\a.txt)", false, false));
    ASSERT_TRUE(journal.unInitializeDatabase());
    ASSERT_TRUE(QFileInfo::exists(path.left(path.size() - int(qstrlen(".progress")))));

    ASSERT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user()));
    QStringList expected = before;
    // Folder and file name each bring their own quotes, hence the two in the middle. The size is 7
    // and the status 1, and no folder line changes, because the folder was already there.
    expected << "file '/Mac1/Users/jo/''good.txt' 7 1";
    expected.sort();
    EXPECT_EQ(dump(), expected) << dump().join('\n').toStdString();
}

// The journal's date text from whole seconds is the text of the same moment
// as a date, in every time zone: half-hour and odd historical offsets,
// summer-time changes, before 1970, after 2038 and past the year 9999.
TEST(CatalogueDateText, FromSecondsIsTheTextOfTheSameDate)
{
    // An unset variable and an empty one both read as empty, so whether TZ was set is remembered
    // separately and decides how it is restored.
    const QByteArray savedZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const char *zones[] = {"UTC", "Europe/Berlin", "Asia/Kolkata", "America/St_Johns",
                           "Australia/Lord_Howe", "Europe/Amsterdam", "Pacific/Kiritimati"};
    // At this moment Berlin's clocks jump from 02:00 to 03:00.
    const qint64 berlinSpring = 1711846800; // 2024-03-31 01:00:00 UTC
    // At this moment Berlin's clocks go back from 03:00 to 02:00, so an hour of local time occurs
    // twice and only the offset in the text tells the two apart.
    const qint64 berlinAutumn = 1729990800; // 2024-10-27 01:00:00 UTC
    // Further values sit on both sides of the 32-bit limit and of the end of the year 9999. East
    // of UTC, that year's last UTC second already falls in the year 10000 local time.
    const qint64 seconds[] = {0, -1, 1, 59, 86399, berlinSpring - 1, berlinSpring, berlinAutumn - 1,
                              berlinAutumn, berlinAutumn + 3600, -1577923200 /* 1920 */,
                              -2208988800 /* 1900 */, 2147483647, 2147483648, 4102444800 /* 2100 */,
                              253402300799 /* 9999-12-31 23:59:59 UTC */, 253402300800,
                              300000000000 /* year 11476 */};
    for (const char *zone : zones) {
        qputenv("TZ", QByteArray(":") + zone);
        // The C library keeps its own copy of the zone, so a changed TZ is read in again here.
        tzset();
        for (const qint64 s : seconds)
            EXPECT_EQ(KVDatabaseWrapper::dateTextForSeconds(s),
                      KVDatabaseWrapper::dateText(QDateTime::fromSecsSinceEpoch(s)))
                << zone << " " << s;
        if (qstrcmp(zone, "Asia/Kolkata") == 0) {
            // The comparison above would also pass if both functions were wrong in the same way,
            // so two texts are pinned down. Midnight UTC plus 5:30 is 05:30.
            EXPECT_EQ(KVDatabaseWrapper::dateTextForSeconds(0), "1970-01-01 05:30:00 +0530");
        }
        if (qstrcmp(zone, "America/St_Johns") == 0) {
            // 01:00 UTC on 31 March less 2:30 is 22:30 on the day before, which checks a negative
            // offset with half an hour in it.
            EXPECT_EQ(KVDatabaseWrapper::dateTextForSeconds(berlinSpring), "2024-03-30 22:30:00 -0230");
        }
    }
    if (hadZone)
        qputenv("TZ", savedZone);
    else
        qunsetenv("TZ");
    // The restored zone has to be read in as well, or later tests in this process would keep the
    // last one from the list.
    tzset();
}

// A damaged master (cut short, or bytes that are no database) is set aside
// under a name of its own, never overwritten, and a new one is made from the
// account's files on the drive; the journals then merge into it.
TEST(CatalogueMerge, ADamagedMasterIsKeptAsideAndRebuiltFromTheDrive)
{
    const struct
    {
        const char *what;
        std::function<QByteArray(const QByteArray &sound)> spoil;
    } cases[] = {
        {"cut in half", [](const QByteArray &sound) { return sound.left(sound.size() / 2); }},
        {"random bytes", [](const QByteArray &sound) {
             // The buffer starts uninitialised and is filled completely by the loop. The pattern
             // is the same in every run and begins with byte 13, whereas an SQLite file begins
             // with the letter S.
             QByteArray noise(int(sound.size()), Qt::Uninitialized);
             for (qsizetype i = 0; i < noise.size(); ++i)
                 noise[i] = char((i * 7919 + 13) % 251);
             return noise;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CatalogueDrive drive;
        const QString mac = drive.userFolder() + "/Mac1";
        // The drive's files: the items, with the drive's own files beside them.
        const QMap<QString, QByteArray> items = {{"/Users/jo/a.txt", "alpha"},
                                                 {"/Users/jo/it's 100%/b.bin", QByteArray(3000, 'b')},
                                                 {"/Users/jo/deep/er/c.txt", "c"}};
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            ASSERT_TRUE(kwtest::writeFile(mac + it.key(), it.value()));
        // Files with these endings or this prefix must not turn up as items of the rebuilt
        // catalogue.
        for (const char *own : {"/Users/jo/a.txt_chk", "/Users/jo/a.txt_SVVER001", "/Users/jo/.kvodx-part-0123",
                                "/Users/jo/a.txt_THSML"})
            ASSERT_TRUE(kwtest::writeFile(mac + own, "drive's own"));
        // The link is an item in its own right: the rebuild lists it under its own name beside
        // a.txt.
        ASSERT_TRUE(QFile::link(mac + "/Users/jo/a.txt", mac + "/Users/jo/link"));

        // A master of many rows, enough for several pages.
        QList<JournalRow> rows;
        // These 400 files exist only as rows and not on the drive. They are missing from the
        // expected set, so their absence later shows that the rebuild reads the drive and not the
        // old master.
        for (int i = 0; i < 400; ++i)
            rows.append({true, QString("/Users/jo/old/file-%1.txt").arg(i)});
        writeJournal(drive.folder(), rows);
        ASSERT_TRUE(DataBaseWrapper().updateMasterDataBase(drive.folder(), drive.user()));
        const QByteArray damaged = c.spoil(kwtest::readFile(drive.master()));
        ASSERT_TRUE(kwtest::writeFile(drive.master(), damaged));

        writeJournal(drive.folder(), {{true, "/Users/jo/new.txt"}});
        DataBaseWrapper merger;
        QString error;
        EXPECT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user(), &error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // A function rather than a list, because the folder is read again after the second damage.
        const auto aside = [&] { return QDir(drive.folder()).entryList({"jo.svds.damaged-*"}, QDir::Files); };
        ASSERT_EQ(aside().size(), 1);
        const QString first = drive.folder() + aside().first();
        // The file set aside must hold the damaged bytes unchanged.
        EXPECT_EQ(kwtest::readFile(first), damaged);

        // new.txt is not on the drive; it gets in through the journal that merges after the
        // rebuild.
        QSet<QString> expected = {"/Mac1/Users/jo/new.txt", "/Mac1/Users/jo/link"};
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            expected.insert("/Mac1" + it.key());
        QueryResult all = runQuery(drive, [](KVDatabaseWrapper &w) {
            w.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
        });
        EXPECT_EQ(field(all.output, "FileName"), expected) << show(field(all.output, "FileName"));
        for (const QVariant &entry : all.output.toList()) {
            const QVariantMap row = entry.toMap();
            // Five characters are "/Mac1", so what remains is the key used in items, such as
            // /Users/jo/a.txt.
            const QString item = row.value("FileName").toString().mid(5);
            // The link and new.txt have no entry in items, so there is no size or date to compare
            // them with.
            if (!items.contains(item))
                continue;
            EXPECT_EQ(row.value("FileSize").toLongLong(), items.value(item).size()) << item.toStdString();
            EXPECT_EQ(row.value("FileModificationDate").toString(),
                      KVDatabaseWrapper::dateText(QFileInfo(mac + item).lastModified()));
        }

        // A second damage is set aside beside the first, never over it.
        ASSERT_TRUE(kwtest::writeFile(drive.master(), QByteArray(4096, '#')));
        writeJournal(drive.folder(), {{true, "/Users/jo/newer.txt"}});
        EXPECT_TRUE(merger.updateMasterDataBase(drive.folder(), drive.user(), &error));
        ASSERT_EQ(aside().size(), 2);
        EXPECT_EQ(kwtest::readFile(first), damaged);
        // The name given to the second file is not known beforehand, so it is found by taking the
        // first one out of the list.
        QStringList both = aside();
        both.removeAll(QFileInfo(first).fileName());
        ASSERT_EQ(both.size(), 1);
        EXPECT_EQ(kwtest::readFile(drive.folder() + both.first()), QByteArray(4096, '#'));
    }
}

// The catalogue lies on the drive and stays there: its files are the
// owner's only, and a link at the account folder, or at the catalogue folder,
// is never followed off the drive.
TEST(CatalogueFiles, PrivateAndNeverBehindALink)
{
    {
        CatalogueDrive drive;
        const QString journal = writeJournal(drive.folder(), {{true, "/a/x.txt"}});
        ASSERT_TRUE(DataBaseWrapper().updateMasterDataBase(drive.folder(), drive.user()));
        struct stat made {};
        ASSERT_EQ(::stat(QFile::encodeName(drive.master()).constData(), &made), 0);
        // The mask removes the file type and keeps the permission bits together with setuid,
        // setgid and sticky, so 0600 means read and write for the owner and nothing more.
        EXPECT_EQ(made.st_mode & 07777, 0600u);
        // A master made by an earlier build with 0644 is made private.
        ASSERT_TRUE(QFile::setPermissions(drive.master(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        KVSQLiteDatabase master;
        // Opening is enough to tighten the mode; no merge is needed.
        ASSERT_TRUE(master.open(drive.master()));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(drive.master()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // Three places in the path are replaced by a link in turn: the account folder, the catalogue
    // folder in it, and the master file itself.
    const struct
    {
        const char *what;
        const char *linked; // below the drive
    } cases[] = {{"account folder", "KavrinWanderly/jo"}, {"catalogue folder", "KavrinWanderly/jo/LDBNew"},
                 {"master", "KavrinWanderly/jo/LDBNew/jo.svds"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kwtest::TempDir driveDir, elsewhere;
        const QString drive = driveDir.path();
        const QString outside = elsewhere.path() + "/outside";
        const QString linked = drive + "/" + c.linked;
        // Only the parent is created, because the linked path must still be free when the link is
        // made.
        QDir().mkpath(QFileInfo(linked).path());
        // The target suits its case: an empty file for the master, otherwise a folder that already
        // contains LDBNew. With the account folder linked, the full path therefore exists, and a
        // refusal cannot be due to a missing folder.
        if (QString(c.linked).endsWith(".svds"))
            ASSERT_TRUE(kwtest::writeFile(outside, ""));
        else
            QDir().mkpath(outside + "/LDBNew");
        ASSERT_TRUE(QFile::link(outside, linked));
        const QString folder = drive + "/KavrinWanderly/jo/LDBNew/";

        KVDatabaseWrapper wrapper;
        QString error;
        EXPECT_FALSE(wrapper.initializeDatabaseAtPath(folder, "jo", true, &error));
        EXPECT_FALSE(error.isEmpty());
        const bool masterLinked = QString(c.linked).endsWith(".svds");
        // Here the folder is real and only the master is a link, so a journal can still be
        // written, and the merge returns true with an error.
        if (masterLinked) {
            // The journals stay on the drive and wait; the link is not opened.
            const QString journal = writeJournal(folder, {{true, "/a/x.txt"}});
            error.clear();
            EXPECT_TRUE(DataBaseWrapper().updateMasterDataBase(folder, "jo", &error));
            EXPECT_FALSE(error.isEmpty());
            EXPECT_TRUE(QFileInfo::exists(journal));
        } else {
            // With a linked folder not even a journal may be started, and the merge returns false,
            // again with an error text.
            KVDatabaseWrapper journal;
            EXPECT_FALSE(journal.initializeDatabaseAtPath(folder, QString(), false));
            error.clear();
            EXPECT_FALSE(DataBaseWrapper().updateMasterDataBase(folder, "jo", &error));
            EXPECT_FALSE(error.isEmpty());
        }
        // Nothing was made beyond the link.
        QStringList made;
        // Hidden entries are included, so a file with a leading dot would be noticed too.
        for (QDirIterator it(elsewhere.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            made << it.next().mid(elsewhere.path().size());
        made.sort();
        // These two lists are just what the setup created: a plain file, or a folder with LDBNew
        // inside.
        EXPECT_TRUE(made == QStringList{"/outside"} || made == QStringList({"/outside", "/outside/LDBNew"}))
            << made.join(" ").toStdString();
        if (masterLinked) {
            // Anything written through the link would have made the file grow, so a size of zero
            // shows it was left as it was.
            EXPECT_EQ(QFileInfo(outside).size(), 0);
        }
    }
}
