/*
 * Defines the tables of an SQLite catalogue of folders and files and the statements that list,
 * size, search and soft-delete its rows. Names are stored with single quotes as part of their
 * text, and a folder tree is addressed as a range of names, from a prefix ending in "/" up to its
 * prefixUpperBound. A soft delete keeps the row and overwrites its FILE_LMD with kDeletedDate,
 * which the queries then filter out by the date bound to them. New files reach the name index only
 * if lastFileId is read before the inserts and passed to indexNewFiles after them.
 */
#include "catalogue/KVCatalogueSchema.h"

#include "catalogue/KVSQLiteDatabase.h"

// Marks a removed row. The value must stay as it is, because existing catalogues hold it and the
// queries compare FILE_LMD with it as text.
const QString KVCatalogueSchema::kDeletedDate = QStringLiteral("0000/00/00 00:00:00");
const QString KVCatalogueSchema::kLiveFolderDate = QStringLiteral("0000 000");
// The quotes belong to the stored name; this is what quoted() returns for "/".
const QString KVCatalogueSchema::kRootFolder = QStringLiteral("'/'");

namespace {

const char *const kSearchIndexTable = "svfile_name_search";

// Writes to error only on failure, and error may be null.
bool run(KVSQLiteDatabase &db, const QString &sql, QString *error)
{
    if (db.execute(sql))
        return true;
    if (error)
        *error = db.lastErrorMessage();
    return false;
}

} // namespace

bool KVCatalogueSchema::createMasterSchema(KVSQLiteDatabase &db, QString *error)
{
    static const char *const tables[] = {
        "CREATE table if not exists svfolder (DIRID integer primary key autoincrement, NAME "
        "char(1024) not null,FILE_LMD char(256),FILE_SIZE __int64,LEVEL_NO integer DEFAULT "
        "0,UNIQUE(NAME))",
        "CREATE index if not exists svfolder_indx ON svfolder (NAME)",
        "CREATE table if not exists svfile (FILEID integer primary key autoincrement, DIRID "
        "integer not null, NAME char(1024) not null,FILE_LMD char(256),FILE_SIZE "
        "__int64,FILE_OR_FOLDER integer DEFAULT 0,BKSET_LMD char(50), SYNC_DATE "
        "char(50),BACKUP_STATUS integer DEFAULT 0,BKSET_NAME char(50),HASH_VALUE __int64,THUMB "
        "integer DEFAULT 0,foreign key (DIRID) references svfolder (DIRID),UNIQUE(dirid, name))",
        "CREATE index if not exists svfile_indx ON svfile (NAME)",
        // Listing a folder's subfolders looks them up by level and name.
        "CREATE index if not exists svfolder_level_indx ON svfolder (LEVEL_NO, NAME)",
    };
    for (const char *sql : tables) {
        if (!run(db, QString::fromLatin1(sql), error))
            return false;
    }

    // Name search: a trigram index over the file names. The merge adds the
    // names of the files it inserts in one statement at its end
    // (indexNewFiles); renames and removals keep it in step through
    // triggers. A master made before the index existed gets it filled from
    // its rows once.
    const bool hadIndex = hasSearchIndex(db);
    // There is no trigger for inserts, hence indexNewFiles. The index takes its content from
    // svfile, so removing an entry needs the old id and the old name, which the triggers pass on.
    // The update trigger fires for NAME only: a soft delete leaves the index entry in place, and
    // the search drops the row by its FILE_LMD.
    static const char *const search[] = {
        "CREATE VIRTUAL TABLE IF NOT EXISTS svfile_name_search USING fts5(NAME, "
        "content='svfile', content_rowid='FILEID', tokenize='trigram', detail='none', "
        "columnsize=0)",
        "CREATE TRIGGER IF NOT EXISTS svfile_name_search_ad AFTER DELETE ON svfile BEGIN "
        "INSERT INTO svfile_name_search(svfile_name_search, rowid, NAME) "
        "VALUES ('delete', old.FILEID, old.NAME); END",
        "CREATE TRIGGER IF NOT EXISTS svfile_name_search_au AFTER UPDATE OF NAME ON svfile BEGIN "
        "INSERT INTO svfile_name_search(svfile_name_search, rowid, NAME) "
        "VALUES ('delete', old.FILEID, old.NAME); "
        "INSERT INTO svfile_name_search(rowid, NAME) VALUES (new.FILEID, new.NAME); END",
    };
    for (const char *sql : search) {
        if (!run(db, QString::fromLatin1(sql), error))
            return false;
    }
    // hadIndex was read before the CREATE statements; asked now, the answer would be yes even for
    // an index that is still empty.
    if (!hadIndex
        && !run(db,
                QStringLiteral(
                    "INSERT INTO svfile_name_search(svfile_name_search) VALUES ('rebuild')"),
                error))
        return false;
    return true;
}

// Returns 0 for an empty table, so that indexNewFiles then takes every row, and -1 when the query
// fails. A -1 must not be passed on, as it would select all rows again.
qint64 KVCatalogueSchema::lastFileId(KVSQLiteDatabase &db)
{
    KVSQLiteStatement stmt = db.prepare(QStringLiteral("SELECT ifnull(max(FILEID), 0) FROM svfile"));
    return stmt.next() ? stmt.int64(0) : -1;
}

// Relies on autoincrement giving new rows higher ids than earlier ones: with 120 as the last id
// before the inserts, rows 121 to 130 are entered and the older ones are not entered twice.
bool KVCatalogueSchema::indexNewFiles(KVSQLiteDatabase &db, qint64 afterFileId)
{
    return db.execute(QStringLiteral("INSERT INTO svfile_name_search(rowid, NAME) "
                                     "SELECT FILEID, NAME FROM svfile WHERE FILEID > ?"),
                      {qlonglong(afterFileId)});
}

// SQLite lists a virtual table under the type 'table' as well, so this finds the FTS5 index.
bool KVCatalogueSchema::hasSearchIndex(KVSQLiteDatabase &db)
{
    KVSQLiteStatement stmt =
        db.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    return stmt.bindText(1, QString::fromLatin1(kSearchIndexTable)) && stmt.next();
}

// Quotes inside the text are not doubled: the result is a value to bind or compare, not an SQL
// literal to paste into a statement.
QString KVCatalogueSchema::quoted(const QString &text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Drops the first and last character without checking that they are quotes, so it may only get
// text made by quoted(). Text shorter than two characters gives an empty string.
QString KVCatalogueSchema::unquoted(const QString &text)
{
    if (text.size() < 2)
        return QString();
    return text.mid(1, text.size() - 2);
}

// Gives the excluded end of the range of names that start with the prefix. For "'/PC/Docs/" it is
// "'/PC/Docs0": "'/PC/Docs/Sub/'" lies between them, while "'/PC/Docs2/'" lies above and
// "'/PC/Docs-old/'" below.
QString KVCatalogueSchema::prefixUpperBound(const QString &prefix)
{
    // "/" is followed by "0" in every collation SQLite's BINARY order uses.
    Q_ASSERT(prefix.endsWith(QLatin1Char('/')));
    return prefix.left(prefix.size() - 1) + QLatin1Char('0');
}

// The pattern works only with ESCAPE '\'. "*" is the user's wildcard and the other special
// characters stand for themselves: "50%*a" becomes "%50\%%a%".
QString KVCatalogueSchema::likePatternForKey(const QString &key)
{
    QString pattern = QStringLiteral("%");
    for (QChar c : key) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) {
            pattern += QLatin1Char('\\');
            pattern += c;
        } else if (c == QLatin1Char('*')) {
            pattern += QLatin1Char('%');
        } else {
            pattern += c;
        }
    }
    pattern += QLatin1Char('%');
    return pattern;
}

// Gives a looser pattern than likePatternForKey, so its hits must be checked again with the exact
// one. "50%off" becomes "%50_off%", which also finds "50-off".
QString KVCatalogueSchema::indexPatternForKey(const QString &key)
{
    // The index's LIKE knows no escape character: a literal "%" or "_" of the
    // key becomes "_" (any one character), which keeps every true match.
    QString pattern = QStringLiteral("%");
    int run = 0;
    int longest = 0;
    for (QChar c : key) {
        if (c == QLatin1Char('*')) {
            pattern += QLatin1Char('%');
            run = 0;
        } else if (c == QLatin1Char('%') || c == QLatin1Char('_')) {
            pattern += QLatin1Char('_');
            run = 0;
        } else {
            pattern += c;
            longest = qMax(longest, ++run);
        }
    }
    pattern += QLatin1Char('%');
    // A trigram index needs three characters in a row. "50%off" has "off" and passes; "a_b" has
    // runs of one and gives an empty pattern, which sends searchRoute to the scan.
    return longest >= 3 ? pattern : QString();
}

// LEVEL_NO keeps the range to one depth, and svfolder_level_indx serves both the range and the
// order. A row whose FILE_LMD is null is left out too, since a comparison with null is not true.
const QString KVCatalogueSchema::kListFoldersStatement = QStringLiteral(
    "SELECT NAME FROM svFolder WHERE LEVEL_NO = ? AND NAME >= ? AND NAME < ? "
    "AND FILE_LMD <> ? ORDER BY NAME");
// Folder names are unique, so the inner query yields at most one DIRID; for an unknown folder it
// yields null and no file matches.
const QString KVCatalogueSchema::kListFilesStatement = QStringLiteral(
    "SELECT NAME, FILE_LMD, FILE_SIZE FROM svFile WHERE "
    "DIRID = (SELECT DIRID FROM svfolder WHERE NAME = ?) AND FILE_LMD <> ? ORDER BY NAME");
// TOTAL gives 0.0 when no file matches, where SUM would give null.
const QString KVCatalogueSchema::kSizeStatement = QStringLiteral(
    "SELECT TOTAL(svfile.FILE_SIZE), count(*) FROM svfile WHERE svfile.DIRID IN "
    "(SELECT DIRID FROM svfolder WHERE NAME >= ? AND NAME < ?) AND svfile.FILE_LMD <> ?");

// The key is tested before the database is asked, so a short key costs no query. A catalogue
// without the name index still gets its results through the scan.
KVCatalogueSchema::SearchRoute KVCatalogueSchema::searchRoute(KVSQLiteDatabase &db, const QString &key)
{
    if (key.isEmpty())
        return SearchRoute::AllFiles;
    if (indexPatternForKey(key).isEmpty() || !hasSearchIndex(db))
        return SearchRoute::Scan;
    return SearchRoute::Index;
}

// Parameters: ?1 and ?2 bound the folder range, ?3 is the date to leave out, ?4 the pattern from
// likePatternForKey and ?5 the one from indexPatternForKey. AllFiles uses the first three, Scan
// the first four and Index all five, so the caller binds according to the route.
QString KVCatalogueSchema::searchStatement(SearchRoute route)
{
    static const QString columns = QStringLiteral(
        "SELECT f.FILEID, fo.NAME, f.NAME, f.FILE_LMD, f.FILE_SIZE, f.THUMB ");
    static const QString fromFolders = QStringLiteral(
        "FROM svfolder fo JOIN svfile f ON f.DIRID = fo.DIRID WHERE ");
    static const QString belowRoot = QStringLiteral(
        "fo.NAME >= ?1 AND fo.NAME < ?2 AND f.FILE_LMD <> ?3 ");
    // The folder's path after the root, and the bare file name.
    static const QString folderMatches = QStringLiteral(
        "substr(fo.NAME, length(?1) + 1, length(fo.NAME) - length(?1) - 1) LIKE ?4 ESCAPE '\\' ");
    // Cuts off the stored quotes, so that a key cannot match them.
    static const QString nameMatches = QStringLiteral(
        "substr(f.NAME, 2, length(f.NAME) - 2) LIKE ?4 ESCAPE '\\' ");
    QString sql;
    switch (route) {
    case SearchRoute::AllFiles:
        sql = columns + fromFolders + belowRoot;
        break;
    case SearchRoute::Scan:
        sql = columns + fromFolders + belowRoot + QStringLiteral("AND (") + folderMatches
            + QStringLiteral("OR ") + nameMatches + QStringLiteral(")");
        break;
    // UNION, unlike UNION ALL, returns a file once when both its folder and its name match.
    // nameMatches in the second half removes the extra hits of the looser ?5.
    case SearchRoute::Index:
        // Files found by name through the name index, and every file of a
        // folder whose path after the root holds the key.
        sql = columns + fromFolders + belowRoot + QStringLiteral("AND ") + folderMatches
            + QStringLiteral("UNION ") + columns
            + QStringLiteral("FROM svfile_name_search s JOIN svfile f ON f.FILEID = s.rowid "
                             "JOIN svfolder fo ON fo.DIRID = f.DIRID WHERE s.NAME LIKE ?5 AND ")
            + belowRoot + QStringLiteral("AND ") + nameMatches;
        break;
    }
    // Sorts by folder name, then file name. The columns go by position, as the order applies to
    // both halves of the union.
    return sql + QStringLiteral("ORDER BY 2, 3");
}

// The row keeps its FILEID and its place under UNIQUE(dirid, name), so a file that comes back has
// to update this row; a plain insert would fail.
bool KVCatalogueSchema::softDeleteFile(KVSQLiteDatabase &db, const QString &quotedFolder,
                                       const QString &quotedName)
{
    return db.execute(
        QStringLiteral("UPDATE svfile SET FILE_LMD=?,FILE_SIZE=?,BKSET_LMD=?,SYNC_DATE=?,"
                       "BACKUP_STATUS=?,BKSET_NAME=? WHERE NAME = ? AND "
                       "DIRID=(SELECT DIRID FROM svfolder WHERE NAME = ?)"),
        {kDeletedDate, qlonglong(0), kDeletedDate, kDeletedDate, qlonglong(0), QString(""),
         quotedName, quotedFolder});
}

// The prefix has the opening quote and a closing "/" but no closing quote, as in "'/PC/Docs/". The
// files are found through folder names, not dates, so marking the folders first does not hide them
// from the second update. The two updates are one step only within a transaction of the caller.
bool KVCatalogueSchema::softDeleteFolderTree(KVSQLiteDatabase &db, const QString &quotedFolderPrefix)
{
    const QString upper = prefixUpperBound(quotedFolderPrefix);
    if (!db.execute(QStringLiteral("UPDATE svfolder SET FILE_LMD=?,FILE_SIZE=? "
                                   "WHERE NAME >= ? AND NAME < ?"),
                    {kDeletedDate, qlonglong(0), quotedFolderPrefix, upper}))
        return false;
    // BACKUP_STATUS takes the date text here, as it always has.
    return db.execute(
        QStringLiteral("UPDATE svfile SET FILE_LMD=?,FILE_SIZE=?,BKSET_LMD=?,SYNC_DATE=?,"
                       "BACKUP_STATUS=?,BKSET_NAME=? WHERE DIRID IN "
                       "(SELECT DIRID FROM svfolder WHERE NAME >= ? AND NAME < ?)"),
        {kDeletedDate, qlonglong(0), kDeletedDate, kDeletedDate, kDeletedDate, QString(""),
         quotedFolderPrefix, upper});
}

// Exchanges both separators in a single pass, so calling it twice restores the text: "/a\b"
// becomes "\a/b" and back. Two replacements in a row would merge the two characters into one.
QString KVCatalogueSchema::swapSeparators(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('/'))
            c = QLatin1Char('\\');
        else if (c == QLatin1Char('\\'))
            c = QLatin1Char('/');
    }
    return text;
}

// Works on UTF-8 bytes too, since neither separator's byte value occurs inside a multi-byte
// character there.
QByteArray KVCatalogueSchema::swapSeparators(QByteArray text)
{
    for (char &c : text) {
        if (c == '/')
            c = '\\';
        else if (c == '\\')
            c = '/';
    }
    return text;
}
