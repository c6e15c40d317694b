#pragma once

#include "engine/KVSessionOutcome.h"
#include "engine/ThumbnailGenerator.h"
#include "foundation/FolderEnumerator.h"
#include "foundation/KVSecureTunnel.h"
#include "foundation/KVUserAndProxyTarget.h"
#include "foundation/User.h"
#include "foundation/folderEnumeratorDelegateProtocol.h"
#include "rsync/KVRBackupRestoreHandlerProtocol.h"
#include "rsync/KVRProcessLib.h"
#include "rsync/KVRProcessLibController.h"
#include "rsync/RSyncSearchControllerDelegateProtocol.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <functional>
#include "platform/KVRunFolder.h"

#include <memory>
#include <optional>
#include <thread>

class QProcess;
class RSyncSearchController;

// The session engine of rsync accounts: one backup or one restore at a time,
// with the callbacks and progress dictionary of the ODX engine so that one
// view serves both account kinds.
//
// A backup walks the chosen items on a session thread of its own, deals the
// found paths into numbered blocks of at most 950 paths and feeds them to two
// rsync runners (engine 1 and engine 2) that run side by side, each taking
// the next unrun block in number order when its run ends. Everything else
// (runners, the tunnel, progress, retries, the end of the session and every
// delegate callback) happens on the main thread.
//
// Every session goes through the session's own secure tunnel, started once
// before the first run and stopped when the session ends. The account's
// password reaches rsync in the child's own environment only.
//
// Work files lie in the engine's own operation folder, a folder of its run in
// "<support>/Operation/Backup" (or ".../Restore"): blocks "File_<n>", the source lists "SourceA"/"SourceB",
// the error logs "ErrorA"/"ErrorB", the cancel file "intCancel" and the size
// files of the quota pre-check.
class KVRBackupManager : public QObject,
                         public KVUserAndProxyTarget,
                         public folderEnumeratorDelegateProtocol,
                         public KVRProcessLibController,
                         public RSyncSearchControllerDelegateProtocol
{
    Q_OBJECT

public:
    static constexpr int kBlockLimit = 950;
    static constexpr int kBatchCut = 1900;

    explicit KVRBackupManager(QObject *parent = nullptr);
    ~KVRBackupManager() override;
    KVRBackupManager(const KVRBackupManager &) = delete;
    KVRBackupManager &operator=(const KVRBackupManager &) = delete;

    // --- Set-up ----------------------------------------------------------
    void setDelegate(KVRBackupRestoreHandlerProtocol *delegate) { mDelegate = delegate; }
    void setRelativeOperation(bool flag) { mPerformRelativeOperation = flag; }
    void setApplicationSupportFolder(const QString &path) { mApplicationSupportFolderPath = path; }
    void setBackupSourceFolder(const QString &path) { mBackupSourceFolder = path; }
    QString backupSourceFolder() const { return mBackupSourceFolder; }
    QString syncFolderPath() const { return mBackupSourceFolder; }
    void setDestinationPath(const QString &path) { mDestinationPath = path; }
    QString destinationPath() const { return mDestinationPath; }
    void setForOB(bool flag) { forOB = flag; }
    void setRestore(bool flag) { isRestore = flag; }
    bool restore() const { return isRestore; }
    void setFileFolderSetForOperation(const QVariantList &items);
    QVariantList fileFolderSetForOperation() const { return mFileFolderSetForOperation; }
    void setRunningState(bool running) { mIsRunning = running; }
    bool isRunning() const { return mIsRunning; }
    // Free quota of the account in megabytes for the pre-check of each
    // backup block; while it is unknown (negative, the start value) nothing
    // is measured or left out.
    void setTotalAvailableQuota(double megabytes) { mTotalAvailableQuota = megabytes; }
    // The account's whole quota in megabytes (0 or less: unknown). At the
    // start of each backup the engine asks the account's size script how
    // much of the account is used and takes the rest as the free quota of
    // the pre-check; without an answer the free quota stays unknown.
    void setAccountQuota(double megabytes) { mAccountQuota = megabytes; }
    double accountQuota() const { return mAccountQuota; }
    // The quota as the account's login left it in its login details: the
    // account's quota ("KavrinQuota", in bytes) and the server whose size
    // script tells how much of it is used ("quotaServername", when given).
    // Details without a quota leave the free quota unknown.
    void setAccountQuotaFromLoginDetails(const QVariantMap &details);
    double totalAvailableQuota() const { return mTotalAvailableQuota; }
    // Sizes of the chosen items of a restore (their sum is the restore's
    // byte total when single files are chosen).
    void setTotalRestoreSize(const QVariantList &sizes);
    void setBandwidthThrottleValue(const QString &value);
    // Thumbnails of the photos a backup sent (on by default): made when the
    // blocks are done and sent beside the photos before the session ends.
    void setSendsThumbnails(bool flag) { mSendsThumbnails = flag; }

    // KVUserAndProxyTarget
    User &userInfo() override { return mUserObject; }
    void setProxyObjectWithSettingsFile(const QString &path) override { mProxySettingsPath = path; }
    void setExecutorPath(const QString &path) override { mSolvaneExecutorPath = path; }
    QString executorPath() const { return mSolvaneExecutorPath; }

    // --- Work files --------------------------------------------------------
    void createTempFilePaths();
    void deleteTempFilePaths();
    // Removes this engine's operation folder with every work file in it; a
    // session started later makes a new one.
    void removeTempFilePaths();
    // The first word of the operation folder's name ("run" unless set).
    void setOperationLabel(const QString &label) { mOperationLabel = label; }
    // "3" (true) or "0" into the cancel file.
    void setCancel(bool cancel);
    void startRSyncOperation();
    void stopRSyncOperation();
    QString operationFolder() const { return mBackupODXTempPath; }
    QString sourceFile(int engine) const { return engine == 1 ? mSourceA : mSourceB; }
    QString errorFile(int engine) const { return engine == 1 ? mErrorA : mErrorB; }
    QString cancelFile() const { return mCheckForFile; }
    QString blockFile(int number) const;
    // Size files of the quota pre-check of engine 1 ('A') or 2 ('B').
    QString fullListFile(int engine) const;
    QString incrementalListFile(int engine) const;
    QString sizeFile(int engine) const;

    // --- Sessions --------------------------------------------------------
    void startBackup();
    // A restore of the chosen items ({"FileName", "FileType"} dictionaries,
    // "File" or "Folder") into the backup source folder. Single files are
    // fetched by name into the target folder; a chosen folder is listed on
    // the server and its files fetched with their path below the module
    // (or below the snapshot folder it lies in). Runs on the main thread.
    void startRestore();
    // The user's cancel (also on logout).
    void CancelBackupProcess();
    // Holds the running session (YES) or lets it go on (NO). The rsync runs
    // and dry runs stop where they are, with their connections and the
    // tunnel kept open, and go on from there; no new run starts while the
    // session is held. A cancel while held ends the session as canceled.
    void pause(bool hold);
    bool isPaused() const { return mPaused; }

    // --- Fixed answers -----------------------------------------------------
    bool isODXUser() const { return true; }
    bool isMultipleMacEnabled() const { return true; }
    QString multipleMacFolderNameFromFile() const { return QStringLiteral("RSYNC_ACC"); }
    bool isKavrinApplication() const { return true; }
    bool isQuotaExceeded() const { return false; }

    // --- Counters of the session ------------------------------------------
    int succesFileCount() const;
    int incSuccessFileCount() const { return mIncSuccessCount < 0 ? 0 : mIncSuccessCount; }
    int failureFileCount() const { return mFailureCount + mLocalFailureCount; }
    int syncFileCount() const { return mSyncFilesCountTheFly; }
    int verificationFailedCount() const { return mVerificationFailedCount; }
    int errorCode() const { return mErrorCode; }
    QString fileSuccessfullySynced() const;
    QString fileIncSuccessSynced() const;
    qint64 filesConsideredforOperation() const { return filesConsideredforOp.load(); }
    int blockCount() const { return mBackupsetFileCount.load(); }
    bool containsFileInSyncList(const QString &path) const { return mTotalSyncFileList.contains(path); }

    // The text strictly between the first "[" and the last "]", or nothing.
    static std::optional<QString> PathInBack(const QString &text);

    // --- Command lines ---------------------------------------------------
    // The rsync argument vector of a block run of engine 1 or 2 (element 0
    // is the executable), for the engine's first block or a later one.
    QStringList backupArguments(int engine, bool firstBlock) const;
    QStringList restoreArguments(int engine, bool firstBlock) const;
    QStringList dryRunArguments(int engine) const;
    // Through the session's tunnel (every session starts with it on) or
    // straight to the account's server.
    void setIsSSL(bool flag) { mIsSSL = flag; }
    // The remote folder of the block an engine runs in a restore.
    void setParentFolderPath(int engine, const QString &path)
    {
        (engine == 1 ? mParentFolderPathEngineOne : mParentFolderPathEngineTwo) = path;
    }
    // The environment of every rsync child: the application's own with
    // SHELL=/bin/sh and RSYNC_PASSWORD set to the account's password.
    QProcessEnvironment rsyncEnvironment() const;

    // --- Block files -------------------------------------------------------
    // Deals a batch of backup paths alternately into the lists of engine 2
    // and engine 1 and writes each list as a block when it reaches 950 paths,
    // then what is left (engine 1's list first).
    void writeRestoreSetToOperationFiles(const QStringList &paths);
    void writeBackupSetList(const QStringList &paths, int number, int engine);
    // Restore blocks: single files grouped by folder (names only, the folder
    // as the block's parent), and batches of paths with one parent.
    void writeRestoreFiles(const QStringList &paths);
    void writeRestoreSet(const QStringList &paths, const QString &parentFolder);
    void writeRestoreSetList(const QStringList &paths, const QString &parentFolder, int number, int engine);
    // A block's text into the engine's source list; a missing block leaves
    // the list as it is.
    void setSourceFileContents(const QString &blockPath, int engine);
    // A restore block into the engine's source list without its first line,
    // which it answers: the remote folder the paths are relative to. A
    // missing block leaves the list as it is and answers "".
    QString setRestoreSourceFileContents(const QString &blockPath, int engine);

    // --- Progress ----------------------------------------------------------
    double calulateAverageTransferSpeed() const;
    // The remaining time of a session that has moved `transferred` of `total`
    // bytes in `elapsed` seconds, as "hh:mm:ss".
    QString estimatedTime(double transferred, double total, double elapsed) const;
    // Trims engine's source list to *freeMegabytes: incremental files stay,
    // files sent whole stay in order while they fit. Answers the paths left out.
    QStringList updateTransferFilesForEngine(int engine, double *freeMegabytes);
    double getBackupsetSize(int engine) const;

    // --- Errors --------------------------------------------------------------
    // YES when the text holds a critical phrase (an account cancelled or
    // expired, a password mismatch); the first time it ends the session.
    bool handleCritialErrors(const QString &text);
    static std::optional<QString> updateVerificationFailed(const QString &line);
    // An error-log line "...: ... "<path>" failed: <reason>" as path and
    // reason; nothing for a line that names no file.
    static std::optional<QPair<QString, QString>> failedFileOfLine(const QString &line);
    void parseError();
    bool containsFileInBackupFileLists(const QString &path, KVRProcessLib *engine);

    KVRProcessLib *engineOne() const { return mEngineOne; }
    KVRProcessLib *engineTwo() const { return mEngineTwo; }

    // KVRProcessLibController
    void updateProgress(const QString &text, KVRProcessLib *engine) override;
    void getError(const QString &text, KVRProcessLib *engine) override;
    void processFinishedOfEngine(KVRProcessLib *engine) override;

    // RSyncSearchControllerDelegateProtocol (folder expansion of a restore)
    void searchDidReceiveData(const QVariantList &results, RSyncSearchController *controller) override;
    void searchDidFinishSuccessfully(RSyncSearchController *controller) override;
    void searchDidFailWithError(const QString &error, RSyncSearchController *controller) override;
    int runningSearchCount() const { return int(mSearches.size()); }

    // folderEnumeratorDelegateProtocol (on the session thread)
    void didFoundFile(const QString &path) override;
    void didCalculateSizeofFolder(const QVariantMap &sizeOfPath) override;
    void didEndCalculation() override;
    void didFailToReadItem(const QString &path, int error) override;

private:
    using Outcome = KVSessionOutcome::Kind;

    void resetSession();
    void ExecuteBackup(const QStringList &walkList, const QStringList &direct, const User &account, double quota);
    // The free megabytes of the account (quota less what the size script
    // says is used), or nothing; on the session thread.
    static std::optional<double> freeQuotaOf(const User &account, double quota);
    void walkEnded();
    void ODXfireBackupProcessForEngine(int engine, const QString &blockPath, int number);
    void decideNext(KVRProcessLib *engine);

    void ODXProcessLoadsharing(KVRProcessLib *engine);
    void runBlock(int engine, bool firstBlock);
    // A block's paths into the engine's source list; for a restore block the
    // remote folder they are relative to is kept for the engine's runs.
    void loadBlock(int engine, const QString &blockPath);
    // Removes the engine's error log. False, with the block counted as
    // failed and the engine on to its next step, when its source list is
    // missing.
    bool sourceListReady(int engine, const char *caller);
    // Runs the engine's block; a backup block after its quota pre-check.
    void checkAndRunBlock(int engine, bool firstBlock);
    // True, with the start kept for the resume, while the session is held.
    bool holdStart(int engine, std::function<void()> start);
    void ensureOperationFolder();
    bool ensureTunnel();
    void checkforBackupQuotaLimitForEngine(int engine, std::function<void()> then);
    void quotaDryRunEnded(int engine);
    bool continueBackupOrRestoreForEngine(KVRProcessLib *engine);
    void parseErrorFileforEngine(KVRProcessLib *engine);
    void retryDecision(const QString &text, int status, KVRProcessLib *engine, bool withMaintenance);
    void RetryEngine(int engine);
    void scheduleRetry(int engine, int milliseconds);
    void scheduleRecheck(int engine);
    // Engines waiting for more blocks look again now.
    void takeWaitingEngines();
    void cleanUpSection();
    void finishSession(Outcome outcome, const QString &message = QString());
    // A success when no file failed, else a failure.
    void finishByFailureCount();
    // The end of a backup whose blocks are done: the thumbnails of the
    // photos it sent go first, then the session ends with the outcome.
    void endBackupSession(Outcome outcome, const QString &message);
    void sendThumbnails();
    void thumbnailsSent();
    void stopChildren();
    void reportFileError(const QString &path, const QString &reason);
    void writeFile(const QString &name, const QString &text);
    void post(std::function<void()> fn);
    void searchEnded(RSyncSearchController *controller);
    void takeWaitingPaths(RSyncSearchController *controller, bool onlyBatch);
    bool restorablePath(const QString &path);
    int engineNumber(const KVRProcessLib *engine) const;
    KVRProcessLib *runner(int engine) const { return engine == 1 ? mEngineOne : mEngineTwo; }
    bool busy() const;
    QString remoteHost() const;
    QString portArgument() const;
    QString executableSubstitute(const QString &text, const QString &name) const;
    void trace(const QString &message, bool flush = false) const;

    KVRBackupRestoreHandlerProtocol *mDelegate = nullptr;
    User mUserObject;
    QString mProxySettingsPath;
    QString mSolvaneExecutorPath;
    QString mApplicationSupportFolderPath;
    QString mBackupSourceFolder;
    QString mDestinationPath;
    bool mPerformRelativeOperation = false;
    bool forOB = false;
    bool isRestore = false;
    bool mIsRunning = false;
    QVariantList mFileFolderSetForOperation;

    // Work files.
    QString mBackupODXTempPath;
    QString mOperationLabel = QStringLiteral("run");
    KVRunFolder mRunFolder;
    QString mBackupTempSourceFilePath;
    QString mSourceA, mSourceB, mErrorA, mErrorB;
    QString mCheckForFile;
    QString mBandwidthThrottleFilePath;

    // Runners, tunnel and timers (main thread).
    KVRProcessLib *mEngineOne = nullptr;
    KVRProcessLib *mEngineTwo = nullptr;
    std::unique_ptr<KVSecureTunnel> mTunnel;
    std::unique_ptr<QProcess> mDryRun[2];
    QTimer mRetryTimer[2];
    QTimer mRecheckTimer[2];
    bool mExpectEnd[2] = {false, false};
    bool mRunSaidWhy[2] = {false, false}; // the current run wrote error text
    std::function<void()> mDryRunThen[2];
    bool mPaused = false;

    // Thumbnails of the photos the session sent: made on a thread of their
    // own in a "Thumbs_" work folder, then sent by engine 1 in one run.
    bool mSendsThumbnails = true;
    QStringList mSentPhotos;
    QSet<QString> mSentPhotoSet;
    std::unique_ptr<ThumbnailGenerator> mThumbnailMaker;
    std::thread mThumbnailThread;
    QString mThumbnailFolder;
    bool mThumbnailStage = false;
    bool mThumbnailRun = false;
    Outcome mOutcomeAfterThumbnails = Outcome::Success;
    QString mMessageAfterThumbnails;
    std::function<void()> mHeldStart[2]; // a run that waits for the resume

    // The session thread and what it shares with the main thread.
    std::thread mSessionThread;
    std::unique_ptr<FolderEnumerator> fileListFetcher;
    QStringList mSelectedFilePaths;
    QMutex mLockforSelectedFile;
    std::atomic<int> mBackupsetFileCount{0};
    std::atomic<bool> mFilesEnumerationDone{false};
    std::atomic<bool> isEngine1Started{false};
    std::atomic<bool> isEngine2Started{false};
    std::atomic<qint64> filesConsideredforOp{0};
    std::atomic<quint64> mTotalBackupSize{0};
    std::atomic<bool> mStopSession{false};
    std::atomic<quint64> mSessionId{0};

    // Session state (main thread).
    bool mSessionActive = false; // from a start to its final report
    bool mSessionOver = false;   // the final report of the session was made
    int mBackupsetCountOnTheFly = -1;
    int mRetryCountEngine1 = 0, mRetryCountEngine2 = 0;
    bool mEngineOneRetryFlag = false, mEngineTwoRetryFlag = false;
    bool mIsBackupCancel = false;
    bool mIsBackupRunning = false;
    bool mCleanupCalledOnce = false;
    bool mCriticalErrorCalledOnce = false;
    bool mAccountUnderMaintananceErrFlag = false;
    bool mODXQuotaExceeded = false;
    bool mIsSSL = true;
    bool bNoBackup2GBLimit = false;
    int mErrorCode = 0;
    QStringList mEngineErrorStr; // one entry per run whose errors count
    QSet<QString> mReportedErrorFiles;
    int mFailureCount = 0;
    int mLocalFailureCount = 0;
    int mLeftOutForQuota = 0;
    int mVerificationFailedCount = 0;
    int mSuccessCount = 0;
    int mIncSuccessCount = 0;
    int mSyncFilesCountTheFly = 0;
    int mFileInSyncCount = 0;
    QString mFileSyncedSuccess, mFileIncSyncedSuccess;
    QVariantMap mTotalSyncFileList;
    QVariantMap mEngineOneBackupFileList, mEngineTwoBackupFileList;
    QStringList mTransferSpeedValueArray;
    int transferSpeedAddCounter = 0;
    int indexValueTrans = 0;
    int mBlockCount = 0;
    quint64 mTotalSize = 0;
    qint64 mTotalBytes = 0;
    double mTotalRestoreFileSize = 0;
    double mEngineOnePreviousSizeTemp = 0;
    double mTotalAvailableQuota = -1;
    double mAccountQuota = 0;
    QDateTime mStartTime;
    QString mParentFolderPathEngineOne, mParentFolderPathEngineTwo;

    // Folder expansion of a restore: the searches still running, each with
    // the paths it found that wait for a block, and the folder it lists.
    QList<RSyncSearchController *> mSearches;
    QList<RSyncSearchController *> mRetiredSearches; // ended, deleted from the event loop
    QHash<RSyncSearchController *, QStringList> mWaitingPaths;
    QHash<RSyncSearchController *, QString> mSearchedFolder;
};
