#pragma once

#include <QString>

class KVSQLiteDatabase;

// The master catalogue's tables and the statements that more than one
// operation runs on them.
//
// Folder rows hold the folder's path from the catalogue root with a leading
// and a closing "/", wrapped in single quotes ('/Mac1/Users/'); file rows hold
// the file name wrapped in single quotes ('a.txt') and their folder's DIRID.
// Every identity match is exact: a folder tree is the range of folder names
// that begin with the folder's own quoted name, which always ends in "/", so
// "/Users/" never takes in "/UsersOld/" and case is kept.
class KVCatalogueSchema
{
public:
    static const QString kDeletedDate;    // "0000/00/00 00:00:00": soft-deleted row
    static const QString kLiveFolderDate; // "0000 000": live folder row
    static const QString kRootFolder;     // "'/'"

    // Creates the tables and indexes that are missing, in one go. Run inside
    // the merge's transaction.
    static bool createMasterSchema(KVSQLiteDatabase &db, QString *error = nullptr);
    // The highest FILEID so far (0 for none, -1 when it cannot be read).
    static qint64 lastFileId(KVSQLiteDatabase &db);
    // Adds the files inserted after afterFileId to the name-search index; the
    // merge runs it once, after its rows.
    static bool indexNewFiles(KVSQLiteDatabase &db, qint64 afterFileId);
    // True when the master has the name-search index.
    static bool hasSearchIndex(KVSQLiteDatabase &db);

    // "'/Mac1/Users/'" for "/Mac1/Users/" (quotes wrapped around the text).
    static QString quoted(const QString &text);
    // The text without its first and last character.
    static QString unquoted(const QString &text);
    // Exclusive upper bound of the names that begin with prefix, which must
    // end in "/": every such name sorts at or after prefix and before it.
    static QString prefixUpperBound(const QString &prefix);

    // LIKE pattern for a typed search key: "%", "_" and "\" stand for
    // themselves (escaped with "\"), "*" stands for any run of characters,
    // and the key may occur anywhere ("%key%"). Use with ESCAPE '\'.
    static QString likePatternForKey(const QString &key);
    // A wider pattern, without escapes, that the name-search index can use:
    // every name that likePatternForKey matches also matches this one. Empty
    // when the key has no run of three plain characters for the index to
    // look up.
    static QString indexPatternForKey(const QString &key);

    // Statements of the queries. Listing: level, low and high name of the
    // folder's subtree, deleted date; then the folder's quoted name and the
    // deleted date. Size: low, high, deleted date.
    static const QString kListFoldersStatement;
    static const QString kListFilesStatement;
    static const QString kSizeStatement;
    // Search: ?1 low and ?2 high name of the root's subtree, ?3 deleted date,
    // ?4 the key's LIKE pattern, ?5 the key's index pattern. Columns: FILEID,
    // folder NAME, file NAME, FILE_LMD, FILE_SIZE, THUMB.
    enum class SearchRoute {
        AllFiles, // no key: every live file below the root
        Scan,     // every file below the root is compared with the key
        Index     // files found through the name index
    };
    static SearchRoute searchRoute(KVSQLiteDatabase &db, const QString &key);
    static QString searchStatement(SearchRoute route);

    // Journal path form: "\" separates the components and a "\" inside a
    // name is written as "/", which no name can hold; this swaps the two
    // characters, so it turns either form into the other. Every name (any
    // character but "/" and NUL) survives the round trip.
    static QString swapSeparators(QString text);
    static QByteArray swapSeparators(QByteArray text);

    // Soft deletes: the rows stay, with the deleted date and size 0.
    static bool softDeleteFile(KVSQLiteDatabase &db, const QString &quotedFolder,
                               const QString &quotedName);
    static bool softDeleteFolderTree(KVSQLiteDatabase &db, const QString &quotedFolderPrefix);
};
