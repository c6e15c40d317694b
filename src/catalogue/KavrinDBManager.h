#pragma once

#include "foundation/KavrinDBManagerProtocol.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class DataBaseWrapper;
class KVDatabaseWrapper;
class KVMasterRowCheck;
class KVMainControllerProtocol;

// Keeps the catalogue in step with the destination drive. Backed-up files
// and deleted items are only remembered (any thread, under a short lock);
// every tick of the timing table's "CatalogueJournalTick" (3 s) the updater
// thread writes them into new journals and merges every finished journal
// into the master. Backed-up files that pile up between two ticks go into
// the tick's journal in batches as they come, so that memory stays flat
// however fast a backup runs.
//
// The updater thread holds the manager: a manager let go of after
// stopDBOperation() still journals what it remembered and merges once more
// before it ends. At shut-down (the application's aboutToQuit, or
// shutDown()) every manager journals and merges what is still pending and
// its thread ends, so nothing backed up is missing from the catalogue.
class KavrinDBManager : public KavrinDBManagerProtocol,
                        public std::enable_shared_from_this<KavrinDBManager>
{
public:
    // A manager on the catalogue folder of the support-file registry (id 44).
    static std::shared_ptr<KavrinDBManager> create();
    // A manager on the given catalogue folder, created when missing.
    static std::shared_ptr<KavrinDBManager> create(const QString &catalogueFolder);
    ~KavrinDBManager() override;
    KavrinDBManager(const KavrinDBManager &) = delete;
    KavrinDBManager &operator=(const KavrinDBManager &) = delete;

    // Feeding, from any thread.
    using KavrinDBManagerProtocol::addBackedUpFile;
    void addBackedUpFile(const QString &path) override;
    void addBackedUpFile(const QString &path, const KVBackedUpStat &stat) override;
    void addFileToDelete(const QString &path) override;
    void beginSession() override;
    void finishSession(std::function<void(const KVCatalogueOutcome &)> done) override;
    // finishSession() for a caller that may wait (not the main thread).
    KVCatalogueOutcome finishSessionAndWait();

    // Kept, not owned, and only asked on the main thread: the account's
    // values here, the computer folder and the backup folder again before
    // each tick. The master belongs to the account of this call. Then writes
    // the catalogue details plist. nullptr lets go of the controller; the
    // manager goes on with the values it last read.
    void setMainController(KVMainControllerProtocol *controller);
    // Receives didDBOperationStoped() on the updater thread as it ends.
    void setDelegate(KVMainControllerProtocol *delegate);

    void startDBOperation();
    // The updater ends at its next tick that has nothing to journal.
    void stopDBOperation();
    // The updater ends at once; what is still remembered is dropped.
    void stopDBOperationImmediately();
    // Journals and merges everything still remembered, then ends the
    // updater; returns when it has ended.
    void shutDown();
    // shutDown() of every manager of the process.
    static void shutDownAll();
    bool isRunning() const { return mRunning.load(); }
    // Backed-up files remembered and not yet in a journal; a batch of
    // kJournalBatch goes into the tick's journal without waiting for it.
    qsizetype backedUpFilesWaiting();
    static constexpr qsizetype kJournalBatch = 2000;

    QString pathToUpdate() const { return mPathToUpdate; }

    // The catalogue path form: the computer folder in front (forBackup, when
    // the path does not already begin with that folder), every "/" a
    // backslash, every "'" doubled, and one more backslash in front.
    QString ldbWindowsPathWithString(const QString &path, bool forBackup) const;
    static QString ldbWindowsPathWithString(const QString &path, bool forBackup,
                                            const QString &mpcName);

    // The catalogue's live files at path or below it (path with its
    // computer folder, as the backup-set check asks), as full paths.
    QStringList getAllEntriesFromMainDBWithPathLike(const QString &path);

private:
    explicit KavrinDBManager(const QString &catalogueFolder);
    void setPathToUpdate(const QString &folder);
    void updaterThread(std::shared_ptr<KavrinDBManager> self);
    bool updaterTimer();
    // Writes what was remembered into the journal of the tick; false when
    // nothing was.
    bool journalPendingBackups();
    void rememberBackedUpFile(const QString &path, std::optional<KVBackedUpStat> stat);
    // A backed-up file as remembered until it is journalled, kept small: the
    // size and time handed over with it, or a size of kLookAt (it is looked
    // at then) or kFolder.
    struct Remembered
    {
        qint64 size;
        qint64 modifiedSeconds;
    };
    struct Pending
    {
        QString path;
        Remembered remembered;
    };
    // Files of one folder come one after the other.
    void threadToUpDateBackupFiles(const Pending *const *files, size_t count);
    // No journal but this tick's own waits in the catalogue folder.
    bool onlyOwnJournalWaits() const;
    void threadToUpDateDeleteFiles(const QStringList &paths);
    std::unique_ptr<KVDatabaseWrapper> openTempDB();
    // rows: the backed-up files it holds (none: it is dropped), or -1 for a
    // journal of deletions.
    void closeTempDB(std::unique_ptr<KVDatabaseWrapper> journal, qsizetype rows = -1);
    void readMainController(); // on the main thread
    void setLDBDetailsPList();
    QString mpcNameNow() const;
    static void registerManager(const std::shared_ptr<KavrinDBManager> &manager);
    // Files that could not be journalled (updater thread).
    void dropped(qsizetype files, const QString &why);
    KVCatalogueOutcome takeOutcome();

    static constexpr qint64 kLookAt = -1;
    static constexpr qint64 kFolder = -2;
    // Under mBLock: the files handed over since the last batch, each once
    // (as it was handed over last), in the order they first came.
    std::vector<Pending> mFilesToBackup;
    QHash<QString, size_t> mFilesToBackupAt; // path -> its place in mFilesToBackup
    QSet<QString> mFilesToDelete;
    std::mutex mBLock;
    std::mutex mDLock;
    QString mPathToUpdate;

    std::thread mDBThraed;
    std::mutex mStateLock;
    std::condition_variable mWake;
    bool mShutDownRequested = false; // under mStateLock
    bool mBatchWaiting = false;      // under mStateLock: a full batch to journal
    // under mStateLock: sessions waiting for the next tick to end
    std::vector<std::function<void(const KVCatalogueOutcome &)>> mFinishRequests;
    // The updater thread's own: the journal of backed-up files of this tick,
    // and whether it took rows since the last tick.
    std::unique_ptr<KVDatabaseWrapper> mBackupJournal;
    // The master as the batches of a tick read it, kept from batch to batch
    // and let go before the tick's merge (catalogue thread only).
    std::unique_ptr<KVMasterRowCheck> mMasterRows;
    qsizetype mBackupJournalRows = 0;
    // The paths of the rows in it, hashed: a file the master holds unchanged
    // is still journalled when the journal holds a row of it (a collision
    // only journals a file once more).
    QSet<size_t> mBackupJournalPaths;
    QString mJournalError; // why the last journal could not be made
    bool mBackupsSinceTick = false;

    // What the catalogue could not take since the session began.
    std::mutex mOutcomeLock;
    qsizetype mDropped = 0;   // under mOutcomeLock
    QString mDropError;       // under mOutcomeLock
    qsizetype mRowsLeft = 0;  // under mOutcomeLock: in journals the last merge left
    QString mMergeError;      // under mOutcomeLock
    QString mDamagedAside;    // under mOutcomeLock: until reported
    QString mRebuildError;    // under mOutcomeLock: until reported
    std::atomic<bool> mRunning{false};
    std::atomic<bool> stopDBOperationFlag{false};
    std::atomic<bool> stopDBOperationImmidietly{false};

    mutable std::mutex mControllerLock;
    KVMainControllerProtocol *mainController = nullptr; // under mControllerLock
    QString mUserName;          // under mControllerLock
    QString mMpcName;           // under mControllerLock
    QString mCurrentBackupPath; // under mControllerLock
    std::atomic<KVMainControllerProtocol *> delegate{nullptr};

    std::unique_ptr<DataBaseWrapper> commonDatabaseHandler;
};
