#pragma once

#include <sys/types.h>

#include "catalogue/KVSQLiteDatabase.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

// Column, table and operation names of the journal and the master.
inline const QString kColumnFilePath = QStringLiteral("FILEPATH");
inline const QString kColumnFileLMD = QStringLiteral("FILE_LMD");
inline const QString kColumnFileSize = QStringLiteral("FILE_SIZE");
inline const QString kColumnEncMethod = QStringLiteral("ENC_METHOD");
inline const QString kColumnEncEnabled = QStringLiteral("ENC_PSWD");
inline const QString kColumnFileType = QStringLiteral("FILE_OR_FOLDER");
inline const QString kColumnOperationType = QStringLiteral("OPERATION_TYPE");
inline const QString kColumnBackupsetLMD = QStringLiteral("BKSET_LMD");
inline const QString kColumnSyncDate = QStringLiteral("SYNC_DATE");
inline const QString kTempTable = QStringLiteral("FILE_TABLE_TEMP");
inline const QString kMainTable = QStringLiteral("svFile");
inline const QString kMainFolderTable = QStringLiteral("svFolder");
inline const QString kOperationTypeInsert = QStringLiteral("INSERT");
inline const QString kOperationTypeDelete = QStringLiteral("DELETE");
inline const QString kOperationTypeRename = QStringLiteral("RENAME");
inline const QString kOperationTypeUpdate = QStringLiteral("UPDATE");

// Receiver of a catalogue query's result, called on the query's thread.
class KVDatabaseWrapperDelegate
{
public:
    virtual ~KVDatabaseWrapperDelegate() = default;
    virtual void queryFinishedWithOutput(const QVariant &output) { Q_UNUSED(output); }
    // The listing and the search could not open the master: they end here
    // instead of with a result.
    virtual void queryDidFailWithError(const QString &error) { Q_UNUSED(error); }
    // A search asked for batches ("BatchSize") hands its rows over in order
    // while it reads them; the finished output still holds them all, unless
    // "KeepRows" is false: then it holds only the rows not handed over yet.
    virtual void queryDidReceivePartialOutput(const QVariantList &rows) { Q_UNUSED(rows); }
};

// One connection to the master catalogue or to a journal, with the file,
// journal-row, merge and query operations of the catalogue.
//
// The catalogue folder holds the master "<user>.svds" and the journals. A
// journal is written as "<name>.svt.progress" and renamed to "<name>.svt"
// when closed; names carry no ":", sort in the order the journals were made
// and are created exclusively, so no two journals ever share a name.
// One wrapper is used by one thread at a time.
class KVDatabaseWrapper
{
public:
    KVDatabaseWrapper();
    ~KVDatabaseWrapper();
    KVDatabaseWrapper(const KVDatabaseWrapper &) = delete;
    KVDatabaseWrapper &operator=(const KVDatabaseWrapper &) = delete;

    // Files --------------------------------------------------------------
    // Creates the catalogue folder (owner only). listingCGI true: makes sure
    // the master exists and remembers it for the queries; false: creates a
    // new journal with its table and keeps the connection to it.
    bool initializeDatabaseAtPath(const QString &folder, const QString &mainDBName,
                                  bool listingCGI, QString *error = nullptr);
    // Opens folder/mainDBName, or the journal being written when the name is
    // empty.
    bool openDatabaseAtPath(const QString &folder, const QString &mainDBName,
                            QString *error = nullptr);
    // Closes the journal and renames it from ".svt.progress" to ".svt".
    bool unInitializeDatabase(QString *error = nullptr);
    // Closes the connection and deletes the file at path.
    void removeDataBaseAtPath(const QString &path);
    void closeDatabase();
    bool beginTransaction();
    bool commitTransaction();

    // Pass-throughs to the connection.
    QString lastErrorMessage() const;
    bool performUpdate(const QString &sql);
    KVSQLiteStatement performQuery(const QString &sql);
    int intForQuery(const QString &sql);
    double doubleForQuery(const QString &sql);
    KVSQLiteDatabase *dataBaseHandle() { return &mDatabase; }
    bool isGoodConnection();

    // Journal rows --------------------------------------------------------
    // values: path, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER,
    // BKSET_LMD, SYNC_DATE; "INSERT" goes in at the seventh place.
    bool insertRecord(const QVariantList &values, bool shouldEncrypt, bool listingCGI,
                      QString *error = nullptr);
    bool deleteRecord(const QString &path, bool shouldEncrypt, bool listingCGI,
                      QString *error = nullptr);
    bool updateRecord(const QVariantList &values, bool shouldEncrypt, bool listingCGI,
                      QString *error = nullptr);
    bool renameRecord(const QVariantList &values, bool shouldEncrypt, bool listingCGI,
                      QString *error = nullptr);
    bool insertValues(const QVariantList &values, const QString &table, QString *error = nullptr);
    // The journal's INSERT row of a backed-up file, as insertRecord stores
    // {path, date, size, "NA", "NA", false, "NA", "NA"} unencrypted; a row
    // of the same path already in the journal gives way to it.
    // folder: the path (ending in a separator) is a backed-up folder of its
    // own, which the merge enters as a folder.
    bool insertBackedUpFile(const QString &path, const QString &date, qint64 size,
                            QString *error = nullptr, bool folder = false);
    // The journal holds a row of path (true as well when it cannot tell).
    bool journalHolds(const QString &path);

    static QString encryptPath(const QString &path);
    static QString decryptPath(const QString &path);

    // Merge ----------------------------------------------------------------
    // Merges the journal this wrapper holds into the master of folder. Returns
    // false, with the reason, when the master cannot be opened or the merge
    // could not be committed; the master is then as it was.
    bool updateMasterDatabaseWorker(const QString &folder, const QString &mainDBName,
                                    QString *error = nullptr);
    bool updateMasterDatabase(const QString &folder, const QString &mainDBName,
                              QString *error = nullptr);
    // The last merge failed because the master is damaged.
    bool lastMergeFoundDamage() const { return mMergeFoundDamage; }

    // Queries (the master must have been set up with initializeDatabaseAtPath
    // and listingCGI true); each hands its result to the delegate.
    void setDelegate(KVDatabaseWrapperDelegate *delegate) { mDelegateObj = delegate; }
    void fetchChildrenForPath(const QString &path);
    void searchForKeyInsidePath(const QVariantMap &arguments);
    void getProperties(const QString &path);
    void renameFile(const QVariantMap &arguments);
    void renameFolder(const QVariantMap &arguments);
    void deleteFile(const QString &path);
    void deleteFolder(const QString &path);
    // Full paths ("/Mac1/Users/jo/a.txt") of the live files at path or below
    // it; ok is false when the master could not be read.
    QStringList selectAllFilesWithPath(const QString &path, bool *ok = nullptr);

    // Paths and names -------------------------------------------------------
    // The master's path: "<folder>/<user>.svds"; empty (with the reason) when
    // the user name is not a single path component.
    static QString masterPathForFolder(const QString &folder, const QString &mainDBName,
                                       QString *error = nullptr);
    // The text form of a date the catalogue stores: "2013-04-02 10:15:07 +0530".
    static QString dateText(const QDateTime &date);
    // The same text for a time in whole seconds since the epoch, read as
    // local time (the present moment for a time no date can hold).
    static QString dateTextForSeconds(qint64 secondsSinceEpoch);
    // Creates the catalogue folder (owner only) when it is missing, but only
    // on a drive that is there: the folder three levels up (the drive below
    // "<product>/<user>/LDBNew") must exist.
    static bool makeCatalogueFolder(const QString &folder, QString *error = nullptr);
    // The catalogue folder and the two folders above it on the drive
    // ("<product>/<user>/LDBNew") are real folders where they exist, never
    // links that would lead the catalogue off the drive.
    static bool isSafeCatalogueFolder(const QString &folder, QString *error = nullptr);
    // Creates a new, empty journal file in folder and returns its path.
    static QString createJournalFile(const QString &folder, QString *error = nullptr);
    QString journalPath() const { return mTempFilePath; }
    QString masterPath() const { return mMasterPath; }

    // Test seam: called inside the merge after each journal row.
    static void setMergeRowObserver(std::function<void(int rowsDone)> observer);

private:
    bool openMaster(QString *error);
    void finish(const QVariant &output);
    // The result with "Status" "Success", or "Failure" and the error as
    // "ErrorDesc".
    void finishWithStatus(QVariantMap result, bool ok, const QString &error);
    void fail(const QString &error);
    bool renameInMaster(const QVariantMap &arguments, bool folder, QString *error);
    void renameItem(const QVariantMap &arguments, bool folder);

    KVSQLiteDatabase mDatabase;
    KVSQLiteStatement mJournalInsert; // prepared once per journal
    KVSQLiteStatement mBackedUpInsert; // its fixed values bound once per journal
    KVSQLiteStatement mJournalLookUp;
    QString mJournalTable;
    KVDatabaseWrapperDelegate *mDelegateObj = nullptr;
    QString mTempFilePath;
    QString mMasterPath;
    bool mMergeFoundDamage = false;
};

// Tells, before a backed-up file is journalled, whether the master already
// holds exactly what a merge of its journal row would leave: the file's row
// with that date and size, live, in folders that are live, with nothing of
// the same name in the way. Such a file need not be journalled again. What
// it cannot tell (no master yet, a lock that does not go, a damaged file)
// counts as a change. It reads the master in one read transaction, from
// open() to endRead() or close(); a merge waits for either. Opened again
// after endRead(), on the same master, it keeps its connection and what it
// learnt of the folders as long as nothing was written to the master
// meanwhile (by any connection, in this process or another) and the file in
// its place is the same.
class KVMasterRowCheck
{
public:
    KVMasterRowCheck() = default;
    KVMasterRowCheck(const KVMasterRowCheck &) = delete;
    KVMasterRowCheck &operator=(const KVMasterRowCheck &) = delete;
    ~KVMasterRowCheck() { close(); }

    // Opens the master of user in the catalogue folder for reading; false
    // when there is none or it cannot be read.
    bool open(const QString &folder, const QString &user);
    // Ends the read transaction; the connection stays for the next open().
    void endRead();
    void close();
    bool isOpen() const { return mMaster.isOpen(); }
    // A backed-up file of one folder: its name as the master stores it
    // ("'name'", UTF-8, the name's own quotes and backslashes as they are),
    // date and size as insertBackedUpFile takes them. The name's bytes are
    // the caller's, kept until markUnchanged() returns.
    struct File
    {
        QByteArrayView storedName;
        QString date;
        qint64 size = 0;
        bool unchanged = false; // set by markUnchanged()
    };
    // Marks each of files (all in the folder whose journal form is
    // journalFolder, "\\Mac1\Users\") that the master holds unchanged. The
    // folder's rows are read with one statement stepped along the names in
    // the master's order (the order of their bytes), and its live subfolders
    // with one more (unless they far outnumber the files: then each name is
    // asked for).
    void markUnchanged(const QByteArray &journalFolder, const std::vector<File *> &files);
    // A folder backed up as a folder of its own (its journal path ends in a
    // backslash) that the master holds live, with every folder on its way.
    bool holdsFolderUnchanged(const QByteArray &journalPath);

private:
    struct Folder
    {
        qint64 id = -1; // -1: a merge would change the folder or its way
        QString text;   // "/Mac1/Users/"
    };
    // Asks for the folder above first (kept like any other), then for the
    // folder's own name in it.
    Folder folderOf(QByteArrayView journalFolder);

    bool reopen(const QString &path);

    KVSQLiteDatabase mMaster;
    QString mMasterPath;
    dev_t mMasterDevice = 0;
    ino_t mMasterInode = 0;
    qint64 mDataVersion = -1;
    KVSQLiteStatement mDataVersionOf;
    KVSQLiteStatement mFolderRow;
    KVSQLiteStatement mLiveFileNamed;
    KVSQLiteStatement mFolderFiles;
    KVSQLiteStatement mLiveFolderNamed;
    KVSQLiteStatement mLiveFoldersBelow;
    QHash<QByteArray, Folder> mFolders; // folder part of a journal path
    std::vector<File *> mWanted;        // markUnchanged()'s, kept for its capacity
};
