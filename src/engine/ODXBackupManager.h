#pragma once

#include "engine/KVSessionProgress.h"

#include <array>

#include <QElapsedTimer>

#include "engine/FileTransferData.h"
#include "engine/KVFolderSearch.h"
#include "engine/KVSessionOutcome.h"
#include "engine/KavrinProcessLibController.h"
#include "foundation/FolderEnumerator.h"
#include "foundation/KVUserAndProxyTarget.h"
#include "foundation/User.h"
#include "foundation/folderEnumeratorDelegateProtocol.h"
#include "platform/KVRunFolder.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>

class KavrinProcessLib;
class ODXBackupRestoreHandlerProtocol;
class ProxyController;
class QTimer;

// Runs backup sessions of an ODX account through the storage utility.
//
// A view makes one engine per login (and again after a change of destination
// drive), sets it up once and starts any number of sessions on it. A session
// walks the chosen files and folders on a session thread of its own, filters
// what it finds against the account's exclusions in batches of 1900 paths,
// deals the rest into numbered block files of at most 950 paths in the
// operation folder, and runs the storage utility once per block, one block
// after another, on the main thread. The utility's progress and error files
// are read once a second by a runner (KavrinProcessLib); the engine turns
// them into progress dictionaries, per-file errors, retries after connection
// failures and, at the end, exactly one completion callback: success,
// failure, over quota or cancel.
//
// Threads: the session thread runs the walk, the filter and the block
// writing, and hands the first block's start to the main thread; everything
// else (runs, polls, progress, retries, completion, cancel) happens on the
// main thread, where the engine lives. Counters and flags that both threads
// touch are atomic. The engine waits for its session thread before it goes.
class ODXBackupManager : public QObject,
                         public KVUserAndProxyTarget,
                         public KavrinProcessLibController,
                         public folderEnumeratorDelegateProtocol,
                         public KVFolderSearchDelegate
{
    Q_OBJECT
public:
    static constexpr int kBatchSize = 1900;
    static constexpr int kBlockSize = 950;
    // First line of a restore block whose files are restored flat.
    static const QString kRestoreMarker;

    explicit ODXBackupManager(QObject *parent = nullptr);
    ~ODXBackupManager() override;

    // --- Set-up ----------------------------------------------------------
    void setDelegate(ODXBackupRestoreHandlerProtocol *delegate) { mDelegate = delegate; }
    void setRelativeOperation(bool flag) { mPerformRelativeOperation = flag; }
    // The per-user support folder; the operation folder lives below it.
    void setApplicationSupportFolder(const QString &path) { mApplicationSupportFolderPath = path; }
    // Backup: the local source root ("/"); restore: the local target folder.
    void setBackupSourceFolder(const QString &path) { mBackupSourceFolder = path; }
    QString backupSourceFolder() const { return mBackupSourceFolder; }
    QString syncFolderPath() const { return mBackupSourceFolder; }
    // The folder on the destination drive that receives the backup:
    // "<drive>/KavrinWanderly/<user>/<computer folder>".
    void setDestinationPath(const QString &path) { mDestinationPath = path; }
    QString DestinationPath() const { return mDestinationPath; }
    // YES: the items are walked; NO: they are taken as plain files.
    void setForOB(bool flag) { forOB = flag; }
    void setRestore(bool flag) { isRestore = flag; }
    // A restore with this flag set fails at its start with a message: the
    // restore to the backed-up places is not offered.
    void setRestoreMirrorPath(bool flag) { shouldRestoreMirrorPath = flag; }
    void setRunningState(bool flag) { mIsRunning = flag; }
    bool isRunning() const { return mIsRunning; }
    bool isODXUser() const { return true; }

    // KVUserAndProxyTarget
    User &userInfo() override { return mUserObject; }
    void setProxyObjectWithSettingsFile(const QString &path) override;
    void setExecutorPath(const QString &path) override { mSolvaneExecutorPath = path; }

    // The operation folder of this engine's runs: a folder of its own in
    // "<support>/Operation/Backup" (or ".../Restore"), "<label>-<pid>-<n>",
    // owned while the engine holds it, so that two engines of one account
    // (the application's and the scheduling daemon's) never share or remove
    // each other's files. Made at the first use.
    QString operationFolder() const;
    // "<support>/Operation/Backup" (or ".../Restore"): the runs' folders.
    QString operationKindFolder() const;
    // The first word of the operation folder's name ("run" unless set).
    void setOperationLabel(const QString &label) { mOperationLabel = label; }
    // Removes the folder of the previous set-up.
    void deleteTempFilePaths();
    // A fresh operation folder: the old one goes with everything in it, then
    // the cancel file holds "0" and the bandwidth file "100".
    void createTempFilePaths();
    void removeTempFilePaths();
    // "3" (YES) or "0" (NO) into the cancel file.
    void setCancel(bool flag);
    // "1" / "3" into the cancel file; the stop also stops a restore's runs.
    void startRSyncOperation();
    void stopRSyncOperation();
    // The bandwidth file's text; null when it cannot be read.
    QString bandWidthThrottleValue() const;
    void setBandwidthThrottleValue(const QString &value);
    // YES holds the transfer ("-1" into the bandwidth file, the old value
    // kept), NO lets it go on with the kept value.
    void pause(bool flag);

    // The session's items: paths for a backup.
    void setFileFolderSetForOperation(const QVariantList &items);
    QVariantList fileFolderSetForOperation() const { return mFileFolderSetForOperation; }
    void setFileFoldersToBackup(const QStringList &paths);

    // --- Counters, read after a session ------------------------------------
    // Transferred less verification failures; stores the difference, so it is
    // read once per session.
    int succesFileCount();
    int incSuccessFileCount() const { return qMax(0, mIncSuccessCount); }
    int failureFileCount() const { return mFailureCount; }
    int syncFileCount() const { return mSyncFilesCountTheFly; }
    int verificationFailedCount() const { return mVerificationFailedCount; }
    int errorCode() const { return mErrorCode; }
    bool isExcludedFromBackupSet() const { return mIsExcludedFromBackupSet; }
    int totalFileConsideredFroSync() const;
    QStringList filesConsideredForSync() const;
    QString fileSuccessfullySynced() const;
    QString fileIncSuccessSynced() const;
    // Whether the path was found in sync in the current block.
    bool containsFileInSyncList(const QString &path) const;

    // The text between the first "[" and the last "]"; null when either is
    // missing or they are the wrong way round.
    static QString PathInBack(const QString &text);

    // --- Exclusions ----------------------------------------------------------
    QStringList getBackupSetAfterFiltration(const QStringList &paths);
    std::optional<QStringList> shouldConsiderForBackup(const QString &path);
    bool shouldExcludeUserFile(const QString &path) const;
    bool shouldExcludeHiddenFile(const QString &path) const;
    bool shouldExcludeDefaultFile(const QString &path);
    bool hasRootStarInExcludeList() const;
    void patternReformation();
    QVariantMap getExcludeInfo() const;
    QVariantMap getExcludeUserInfo() const;
    QStringList skippedFiles() const { return mSkippedFiles; }

    // --- Session -------------------------------------------------------------
    // Starts a backup session on a thread of its own and returns at once.
    void startBackup();
    // Deals a filtered batch into blocks (every block on engine 1).
    void writeRestoreSetToOperationFiles(const QStringList &paths);
    // Writes block n and, for the session's first block, starts engine 1.
    void writeBackupSetList(const QStringList &paths, int n, int engine);
    // {"fileName", "bakupsetContents"}: false when the block was not written.
    // Writes a block file; on a failure, *error (when given) says why.
    bool writeFile(const QVariantMap &block, QString *error = nullptr, int *errorCode = nullptr);
    // writeFile() for a block's list on the walk's thread: an error that may
    // pass (mayPassSoon()) is told to the user and the write tried again
    // after a pause ("BlockListWriteRetryPause", 5 s), kBlockWriteAttempts
    // times at most, until a cancel or the session's end.
    bool writeBlockFile(const QVariantMap &block, QString *error);
    static bool mayPassSoon(int errorCode);
    static constexpr int kBlockWriteAttempts = 12;
    void setSourceFileContents(const QString &blockPath, int engine);
    void exitBackupFormally();

    // Storage-utility runs.
    void ODXfireBackupProcessForEngine(const QStringList &engineAndBlock);
    void ODXProcessLoadsharing(KavrinProcessLib *runner);
    // The output and error files and the arguments of a later run of the
    // runner's block; the sizes of its ended run carried into the session's.
    QStringList laterRunFiles(KavrinProcessLib *runner);
    void carryRunSizes(KavrinProcessLib *runner);
    // The argument vectors (element 0 the utility).
    QStringList firstBackupRunArguments(const QString &outFile, const QString &errorFile, const QString &listFile) const;
    QStringList laterBackupRunArguments(const QString &outFile, const QString &errorFile, const QString &listFile) const;
    QStringList restoreRunArguments(const QString &outFile, const QString &errorFile, const QString &listFile) const;
    // Is the destination a folder inside the account's folder on the drive?
    static bool isValidBackupDestination(const QString &destination, const QString &userName);

    // Progress.
    double calulateAverageTransferSpeed() const;
    // Bytes per second of a rate text such as "512.00 kB/s".
    static double rateSampleBytes(const QString &rate);
    void updateBackupRestoreScreenTime();

    // Errors.
    bool handleCritialErrors(const QString &text);
    void parseErrorFileforEngine(KavrinProcessLib *runner);
    void parseErrorFileforEngine(KavrinProcessLib *runner, const QString &errorFile);
    void parseError();
    static QString updateVerificationFailed(const QString &line);
    bool ParseERROR(const QString &text);

    // Retries, cancel, completion.
    void cleanUpSection();
    bool containsFileInBackupFileLists(const QString &path, KavrinProcessLib *runner);
    bool continueBackupOrRestoreForEngine(KavrinProcessLib *runner);
    // The per-block counts start again for the runner's next block.
    void startBlockCounts(KavrinProcessLib *runner);
    // What each engine's current block of a backup holds and what its runs
    // said of it beyond the done lines: the list as the run read it, the
    // files error lines named, the failures counted without a name, and
    // whether its files have been accounted for (settleBlock()).
    // The walker's stamps of a block's regular files by name: the names are
    // views of the block's list, read as text once, so that neither reading
    // nor dropping them takes a text of its own for each file.
    struct BlockStamps
    {
        QString names;
        QHash<QStringView, FileStamp> byName;
    };
    struct BlockAccount
    {
        QByteArray list;
        QSet<QString> failed;
        int unnamedFailures = 0;
        bool settled = false;
        // The walker's stamps of the block's regular files, by the names
        // the utility's lines give them; read from the block's companion
        // file on a thread of their own while the run starts.
        std::shared_future<BlockStamps> stamps;
    };
    // Once a block's runs are over: each of its files that came back neither
    // done nor named in an error line counts as failed, and is named with
    // the reason, so that backed up and failed add up to what was sent.
    void settleBlock(KavrinProcessLib *runner, BlockAccount &block);
    // The stamps of a block's companion file, when it is the list's, by
    // the names of the files below the source folder.
    static BlockStamps blockStamps(const QByteArray &list, const QString &companionPath,
                                                 const QString &source);
    // The next block of a runner, read while the runner's run works (its
    // list, and its stamps on a thread of their own), for the hand-on to it.
    struct PreparedBlock
    {
        QString path;
        BlockAccount account;
    };
    void prepareNextBlock(KavrinProcessLib *runner);
    // The error lines of a run that name a file, for its block's account.
    void noteFailedFiles(const QString &text, KavrinProcessLib *runner);
    // The finish step of a run that ended cleanly with a next block written:
    // the next child starts before the ended run's lines are handed on.
    void startNextRunAtOnce(KavrinProcessLib *runner);
    // The block count shown is the one given (the current one when none).
    void traceFinishState(int onTheFly = -2);
    void RetryEnginOne();
    void RetryEnginTwo();
    void CancelBackupProcess();

    // KavrinProcessLibController
    void processFinishedOfEngine(KavrinProcessLib *engine) override;
    void getError(const QString &text, KavrinProcessLib *engine) override;
    void updateProgress(const QString &text, KavrinProcessLib *engine) override;
    bool nextRunCanStartAtOnce(KavrinProcessLib *engine) override;

    // folderEnumeratorDelegateProtocol (session thread)
    void didFoundFile(const QString &path) override;
    void didFoundFileOfSize(const QString &path, quint64 size) override;
    // The walker's stamp goes with the path into its block's companion file.
    void didFoundFileOfStamp(const QString &path, quint64 size, const FileStamp &stamp) override;
    // An empty folder goes into the block lists as its path and "/".
    void didFoundEmptyFolder(const QString &path) override;
    void didCalculateSizeofFolder(const QVariantMap &sizeOfPath) override;
    void didEndCalculation() override;
    void didFailToReadItem(const QString &path, int error) override;
    void didSkipSpecialItem(const QString &path) override;
    // An item left out of the backup: counted failed and named with its
    // reason to the view and in the session log.
    void reportNotBackedUp(const QString &path, const QString &reason);

    // --- Restore (ODXBackupManagerRestore.cpp) ---------------------------------
    // The items are {"FileName", "FileType": "File" or "Folder"}: a file is
    // restored flat into the target folder, a folder with everything below
    // it, its files found through the catalogue search. Starts on the
    // caller's thread (the main thread); exactly one completion follows.
    void startRestore();
    void ExecuteRestore();
    // KVFolderSearchDelegate (the search's thread)
    void searchDidStart(KVFolderSearch *search) override;
    void searchDidReceiveData(const QVariantList &found, KVFolderSearch *search) override;
    void searchDidFinishSuccessfully(KVFolderSearch *search) override;
    void searchDidFailWithError(const QString &error, KVFolderSearch *search) override;

    // Whether the engine's last run asked for a retry (a connection failure).
    bool engineRetryFlag(KavrinProcessLib *runner) const
    {
        return runner == mEngineOne ? mEngineOneRetryFlag : mEngineTwoRetryFlag;
    }
    KavrinProcessLib *engineOne() const { return mEngineOne; }
    KavrinProcessLib *engineTwo() const { return mEngineTwo; }

private:
    using Completion = KVSessionOutcome::Kind;

    // The texts last shown, kept while their figures stay the same.
    struct SizeTextCache
    {
        bool valid = false;
        double bytes = 0;
        quint64 step = 0; // SVUtility::fileSizeTextStep of bytes
        QString text;
    };
    // What one progress dictionary shows, kept as figures until it is sent.
    struct ShownProgress
    {
        bool done = false;
        QString display, label;
        double fileSize = 0;
        float percent = 0;
        double bytes = 0, total = 0;
        bool haveSpeed = false;
        double speedBytes = 0, speedAtBytes = 0, speedAtTotal = 0;
        KVSessionProgress::Clock remaining;
        // A file found in sync with the walker's stamp: its size and time.
        bool haveStamp = false;
        qint64 stampSize = 0, stampSeconds = 0;
    };
    void sendProgress(const ShownProgress &shown, const QString &totalFileCount);
    static const QString &sizeText(double bytes, SizeTextCache &cache);

    void ExecuteBackup();
    void resetSession(bool restore = false);
    // Restore road.
    void writeRestoreBlocks(QStringList paths);
    // Deals the paths alternately into two lists, the first path into the
    // second, and writes a list as a block whenever it holds kBlockSize
    // paths, then what is left, the first list first. A marker, when given,
    // begins both lists whenever they are empty; skipEmpty leaves empty paths
    // out (their turn in the dealing still passes).
    void dealIntoBlocks(const QStringList &paths, const QString &marker, bool skipEmpty);
    QString pathBelowListedFolder(const QString &path) const;
    void takePendingRestorePaths();
    void listRestoreFolder(int index);
    void nextRestoreFolder();
    void endRestoreListing();
    void endRestoreCancelled();
    void finishSession(Completion kind, const QString &message = QString());
    void dropUnlistableNames(QStringList &paths);
    void loadExclusions();
    // A path of the set waits for the filter; its bytes join the total.
    void addPendingPath(const QString &path);
    void addPendingPath(const QString &path, quint64 size);
    void flushPending(bool atEnd);
    // Backups: the walker's stamps of a block's paths beside the block.
    void writeBlockStamps(const QString &block, const QString &content, const QStringList &paths);
    static bool readBlock(const QString &path, QByteArray *bytes);
    std::shared_future<BlockStamps> readStampsAside(const QByteArray &list, const QString &blockPath) const;
    void startElapsedTimer();
    void startRunner(KavrinProcessLib *runner, const QStringList &arguments);
    // The key and password files of the runner's runs: each runner's runs
    // have files of their own, written at a run's start (unless the run
    // before left them as they were written) and removed once its runs stop.
    QString writeSecretFiles(KavrinProcessLib *runner);
    void removeSecretFiles(KavrinProcessLib *runner);
    void removeSecretFiles();
    QString keyFileFor(const QString &listFile) const;
    QString passwordFileFor(const QString &listFile) const;
    // The finish step waits for more blocks: called again when one comes,
    // when the listing ends, or at the latest after the re-check delay.
    void awaitMoreBlocks(KavrinProcessLib *runner);
    void recheckNow(quint64 token);
    // Any thread: a block was written or the listing ended.
    void blocksChanged();
    QString proxyArgumentForCommandLine(QString *credentials) const;
    QString remoteTarget() const;
    QString blockPath(int n) const;
    bool &retryFlag(KavrinProcessLib *runner);
    QHash<QString, double> &blockList(KavrinProcessLib *runner);
    void stopBothRunners();
    // The walk's wait before a block's list is written again: false when a
    // cancel or the session's end (wakeWaitingWalk()) stopped it.
    bool waitBeforeWritingAgain();
    void wakeWaitingWalk();
    // The error text of a run that is neither critical, nor a quota or
    // maintenance answer: counts a failed file, or asks the view to check the
    // account and the engine for a retry. True when a retry was asked for.
    bool classifyRunError(const QString &trimmed, int status, KavrinProcessLib *runner);
    // The text of an error the storage utility reports as permanent (one
    // that no retry mends: a refused file, a damaged accounts file, a path
    // that is not a folder, a drive that is missing); null when there is none.
    static QString permanentErrorOf(const QString &text);
    // Kept for the run's finish step, which ends the session with it.
    void notePermanentError(const QString &text, KavrinProcessLib *runner);
    // Ends the session at once, nothing retried: the files of the set not
    // backed up are counted failed and the message says how many.
    void endForPermanentError(const QString &reason, const QString &hint = QString());
    // What the message of a missing drive asks the user to do.
    static QString driveHint();

    // The destination's drive: its folder (the destination less its
    // product, user and computer folders) and its name.
    QString destinationDriveFolder() const;
    QString destinationDriveName() const;
    struct FolderIdentity
    {
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FolderIdentity &o) const
        {
            return known == o.known && device == o.device && inode == o.inode;
        }
    };
    static FolderIdentity identityOf(const QString &path);
    // Null while the drive and the destination folder found at the session's
    // start (or since) are still there; else what went, naming the drive.
    QString destinationDriveProblem();
    // Files listed in blocks that were neither sent, nor found in sync, nor
    // reported failed.
    int filesNotBackedUp() const;
    void runOnMainAndWait(const std::function<void()> &fn);
    void postToMain(std::function<void()> fn);
    void later(const char *timingName, double seconds, std::function<void()> fn);
    void trace(const QString &message, bool flush = true);

    ODXBackupRestoreHandlerProtocol *mDelegate = nullptr;
    QString mApplicationSupportFolderPath;
    QStringList mSelectedFilePaths;
    mutable std::mutex mLockforSelectedFile;
    // Backups: the walker's stamps of the pending paths (mLockforSelectedFile),
    // and those of the batch being dealt into blocks (session thread).
    QHash<QString, FileStamp> mPendingStamps;
    QHash<QString, FileStamp> mDealtStamps;
    KavrinProcessLib *mEngineOne = nullptr;
    KavrinProcessLib *mEngineTwo = nullptr;
    QString mDestinationPath;
    QString mBackupODXTempPath;
    QString mBackupTempSourceFilePath;
    QString mSourceA, mSourceB, mErrorA, mErrorB;
    QString mCheckForFile;
    QString mBandwidthThrottleFilePath;
    int mRetryCountEngine1 = 0, mRetryCountEngine2 = 0;
    QString mSolvaneExecutorPath;
    // The files each engine's current block has sent: path -> size.
    QHash<QString, double> mEngineOneBackupFileList, mEngineTwoBackupFileList;
    int mSuccessCount = 0;
    int mIncSuccessCount = 0;
    bool mEngineOneRetryFlag = false, mEngineTwoRetryFlag = false;
    QString mEngineErrorStr;
    std::atomic<int> mFailureCount{0};
    QStringList mTransferSpeedValueArray;
    int transferSpeedAddCounter = 0, indexValueTrans = 0;
    // Bytes per second of each slot of mTransferSpeedValueArray.
    std::array<double, 10> mTransferSpeedBytes{};
    QDateTime mStartTime;
    // Time since the session's start, for the progress figures.
    QElapsedTimer mSessionClock;
    long mEstimatedTimeRequired = 0;
    bool mCleanupCalledOnce = false;
    int mFileInSyncCount = 0;
    std::atomic<bool> mIsBackupCancel{false};
    std::atomic<bool> mIsBackupRunning{false};
    int mBlockCount = 0;
    std::atomic<bool> mFilesEnumerationDone{false};
    std::atomic<quint64> mTotalSize{0};
    std::atomic<quint64> mTotalBackupSize{0};
    int mBackupsetCountOnTheFly = -1;
    // The number in the names of the last run's progress and error files.
    int mRunFilesNumber = -1;
    QStringList mSkippedFiles;
    // Files of the current block found in sync: path -> size (each size
    // enters the session's in-sync total once). A path belongs to one block
    // only, so the list is emptied with the block list when the next block
    // starts, and the engine's memory does not grow with the set; the files
    // of earlier blocks are counted in mSyncFilesOfEarlierBlocks.
    QHash<QString, double> mTotalSyncFileList;
    int mSyncFilesOfEarlierBlocks = 0;
    int mSyncFilesCountTheFly = 0;
    bool mAccountUnderMaintananceErrFlag = false;
    User mUserObject;
    std::atomic<bool> isEngine1Started{false}, isEngine2Started{false};
    mutable std::mutex mProxyLock;
    std::shared_ptr<ProxyController> mProxyObject;
    bool isRestore = false;
    double mCumulativeSizeTillPreviousSession1 = 0, mCumulativeSizeTillPreviousSession2 = 0;
    QString mBackupSourceFolder;
    bool mPerformRelativeOperation = false;
    std::atomic<bool> mIsRunning{false};
    bool mODXQuotaExceeded = false;
    QString mFileSyncedSuccess, mFileIncSyncedSuccess;
    int mVerificationFailedCount = 0;
    int mErrorCode = 0;
    bool mCriticalErrorCalledOnce = false;
    std::atomic<int> mBackupsetFileCount{0};
    QVariantList mFileFolderSetForOperation;
    std::atomic<qint64> mTotalBytes{0};
    bool forOB = false;
    std::atomic<quint64> filesConsideredforOp{0};
    FolderEnumerator fileListFetcher;
    bool shouldRestoreMirrorPath = false;
    QString mFolderForRelativeRestoreWrite, mFolderForRelativeRestoreRead;
    QVariantMap mUserPartialFilenameDict;
    QStringList mUserPartialFilenameDictEscaped;
    QVariantMap mUserDict, mDefaultDict;
    QStringList mUserExcludedFolders;
    bool mShouldExcludeHiddenFile = false;
    QTimer *backupRestoreElapsedTimer = nullptr;
    double timeElapsedSeconds = 0;
    double mElapsedTickSeconds = 1.0;
    QString mPreviousThrottleValue;
    bool mIsPaused = false;
    std::atomic<bool> mIsExcludedFromBackupSet{false};
    std::atomic<bool> isFirstTime{false};

    FileTransferData mProgressRecord;
    // The files of each engine's current block already counted (1 sent,
    // 2 in sync): a retried block counts each of its files once.
    QHash<QString, quint8> mCountedInBlock[2];
    // Each engine's current block of a backup (see BlockAccount), and the
    // block after it once it has been read.
    BlockAccount mBlockAccount[2];
    PreparedBlock mPrepared[2];
    // A run's error text asked for the block to be run again; progress
    // lines written before that text (and read after it) do not undo it
    // when the run failed.
    bool mRetryAskedInRun[2] = {false, false};
    // The finish step of this runner waits for the next block or the end of
    // the listing (main thread only); the token tells a stale wake-up.
    KavrinProcessLib *mRecheckEngine = nullptr;
    quint64 mRecheckToken = 0;
    // What the session has shown so far: progress never goes back, also
    // while the walk still adds to the total.
    // The texts last shown, kept while their figures stay the same.
    SizeTextCache mFileSizeText, mBytesText, mTotalText, mPercentText, mSpeedText;
    QString mLastRateText;
    // The transfer type of the last progress line and its label.
    bool mLastTypeValid = false, mLastTypeIsSync = false;
    // The transfer speed's text and the texts it was put together of.
    bool mTransferSpeedValid = false;
    QString mTransferSpeedText, mTransferSpeedParts[3];
    QString mLastType, mLastTypeLabel;
    double mLastRateBytes = 0;
    KVSessionProgress::Clock mClockShown;
    QString mClockText;
    bool mClockTextValid = false;
    // The progress dictionary sent last, and whether it holds the speed.
    QVariantMap mSentProgress;
    // Its values in key order (at most the two stamp keys and eleven more).
    QVariant *mSentSlots[13] = {};
    int mSentSlotCount = 0;
    bool mSentProgressHasSpeed = false;
    bool mSentProgressHasStamp = false;
    // The block whose run's held lines are being handed on, once the next
    // block has taken the runner's account (startNextRunAtOnce).
    const BlockAccount *mHandedOnBlock[2] = {nullptr, nullptr};
    float mShownPercentage = 0;
    double mShownBytes = 0;
    // Set once the session's completion callback has gone out.
    std::atomic<bool> mCompletionSent{false};
    // The walk's last batch is being dealt.
    std::atomic<bool> mFinalBatch{false};
    QString mKeyFilePath, mPasswordFilePath;
    // The key and password files each runner's runs have in place: what
    // they hold and the files as written.
    struct SecretFiles
    {
        bool inPlace = false;
        QString key, password;
        struct stat keyStat{}, passwordStat{};
    };
    SecretFiles mSecretFiles[2];
    QString mOperationLabel = QStringLiteral("run");
    mutable KVRunFolder mRunFolder;

    // What the session found at the destination when it began (or when the
    // first run had made it): the drive's folder and the destination folder.
    FolderIdentity mDriveIdentity, mDestinationIdentity;
    // The permanent error met by a run, and whether the session ended for
    // one (nothing more of the session is then done).
    QString mPermanentError;
    std::atomic<bool> mEndedForPermanentError{false};
    // Files written into blocks; files of each engine's current run, and of
    // the whole session, reported failed by their own error lines.
    std::atomic<int> mFilesInBlocks{0};
    int mFileFailuresInRun[2] = {0, 0};
    int mFileFailuresInBlocks = 0;

    // Restore listing: the chosen folders, the one being listed, and whether
    // a listing failed.
    QStringList mFolderSetForRelativeRestore;
    std::atomic<int> mFolderCountForRelativeRestore{0};
    std::atomic<bool> mRestoreListingFailed{false};
    // Files the search of the folder being listed has found so far (the
    // search hands them over in batches and keeps none).
    qsizetype mRestoreFolderFiles = 0;
    std::unique_ptr<KVFolderSearch> mSearchController;

    std::thread mSessionThread;
    std::atomic<bool> mSessionThreadActive{false};
    // A start asked for while the previous session's thread was ending, and
    // a cancel asked for before it began (main thread only).
    bool mStartWhenSessionEnds = false;
    bool mCancelWhenStarted = false;
    std::atomic<bool> mShuttingDown{false};
    std::mutex mHandOverLock;
    std::condition_variable mHandOverDone;
};
