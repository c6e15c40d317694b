#pragma once

#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewDelegateProtocol.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "engine/ThumbnailControllerHandler.h"
#include "rsync/KVRBackupRestoreHandlerProtocol.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ArchiveCleanupController;
class KVMainController;
class KVRBackupManager;
class KVSplitView;
class ODXBackupManager;
class ProgressViewController;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class SVBackupProgressLogger;
class ThumbnailController;
class VideoCGICallController;

// The backup tab of the main window. It owns the backup engine of the
// logged-in account (the storage-utility engine for drive accounts, the
// rsync engine for server accounts) and is its delegate: it checks the
// destination and the backup set, starts the session, follows it in its
// progress panel (pause, resume, stop), hands every finished file to the
// catalogue manager, queues photos for thumbnails, writes the session log
// with its counts and, at the end, uploads the attribute lists of Time
// Machine folders and refreshes the storage figures.
//
// The tab shows the local tree on the left of its split view and, on the
// right, the backup-set table or, while the user follows a backup, the
// progress panel. Main thread only; the engine's callbacks from other
// threads are carried over to it.
class BackupViewController : public QWidget,
                             public ProgressViewDelegateProtocol,
                             public ODXBackupRestoreHandlerProtocol,
                             public KVRBackupRestoreHandlerProtocol,
                             public FileSystemControllerDelegate,
                             public ThumbnailControllerHandler
{
    Q_OBJECT
public:
    // The image extensions that get thumbnails.
    static const QStringList kImageFileExt;
    // A thumbnail batch starts at once when this many images are queued,
    // and on the timer when more than kTimerBatch are waiting.
    static constexpr int kImmediateBatch = 25;
    static constexpr int kTimerBatch = 50;

    explicit BackupViewController(QWidget *parent = nullptr);
    ~BackupViewController() override;

    // --- Set-up (by the main window) ------------------------------------------
    // Not owned; the tab reaches the account, the catalogue manager and the
    // tab controller through it.
    void setMainController(KVMainController *controller);
    KVMainController *mainController() const { return mMainController; }
    // The local tree's controller: its destination pop-up joins the tab.
    void setFileSystemObject(FileSystemController *controller) override;
    FileSystemController *fileSystemController() const { return mFileSysController; }
    // The outline view of the local tree, placed on the left of the split
    // view (the tab takes it over).
    void setLocalTreeView(QWidget *outline);
    QWidget *localTreeView() const { return mLocalTreeView; }
    // The backup-set table and the progress panel, shown in turn on the
    // right of the split view (the tab takes them over).
    void setBackupsetView(QWidget *table);
    void setProgressView(ProgressViewController *panel);
    QWidget *backupsetViewController() const { return mBackupsetView; }
    ProgressViewController *progressViewController() const { return mProgressViewController; }

    // After each login: a fresh engine of the account's kind, logger and
    // thumbnail queue.
    void initializers();
    // A new engine for the current account and destination. While a backup
    // runs the running engine is kept (false) and the new one is made when
    // that backup has ended.
    bool backupInitialise();

    // --- Queries ------------------------------------------------------------------
    bool isBackupRunning() const;
    bool isODXEngine() const { return mODXEngine != nullptr; }
    ODXBackupManager *odxBackupManager() const { return mODXEngine.get(); }
    KVRBackupManager *rsyncBackupManager() const { return mRsyncEngine.get(); }
    // The paths of the saved backup-set file; nothing when it is missing.
    std::optional<QStringList> backupSet() const;
    QString backupSetFilePath() const { return mBackupSetFilePath; }
    // The session log of the current or the last backup.
    QString backupSessionFilePath() const { return mBackupSessionFilePath; }
    int totalFileCount() const { return mTotalFileCount; }
    int queuedThumbnailCount() const;
    // Progress records not yet shown.
    int pendingProgressCount() const { return int(mPendingProgress.size()); }
    int runningThumbnailBatches() const;
    // The account goes (Disconnect): queued photos are dropped and running
    // thumbnail batches stopped, none uploads for it any more.
    void stopThumbnails();
    VideoCGICallController *videoController() const { return mVideoController.get(); }

    // --- Views of the tab ---------------------------------------------------------
    void showProgressView();
    void showBackupsetView();
    void setControlsStatus(bool enabled);
    void displayGuide(bool shown);
    void DisplayMessage(const QString &text);
    void setOpLabel(const QString &text);
    void startAnimation();
    void stopAnimation();

    // --- The backup ---------------------------------------------------------------
    // The backup button.
    void backupNow();
    // The archive cleanup (its button is mArchiveCleanupButton).
    ArchiveCleanupController *archiveCleanup() const { return mArchiveCleanup; }
    QPushButton *mArchiveCleanupButton = nullptr;

    // FileSystemControllerDelegate: the backup-set file was saved.
    void BackupSetSavedAtPath(const QString &path) override;

    // ProgressViewDelegateProtocol
    void stopProcess(QObject *sender) override;
    void pauseProcess(QObject *sender) override;
    void resumeProcess(QObject *sender) override;
    void toggleProgressViewSetHidden(QObject *sender, bool hidden) override;

    // Engine callbacks, drive accounts.
    void operationDidStart(ODXBackupManager *engine) override;
    void operationDidReceiveData(QVariantMap progress, ODXBackupManager *engine) override;
    void operationElapsedTimeString(const QString &elapsed) override;
    void operationStartedRetrying(ODXBackupManager *engine) override;
    void operationDidReceiveErrors(const QString &message, const QString &file, ODXBackupManager *engine) override;
    void operationDidFailWithError(const QString &message, ODXBackupManager *engine) override;
    void operationDidCancel(ODXBackupManager *engine) override;
    void operationDidFinishSuccessfully(ODXBackupManager *engine) override;
    // Engine callbacks, server accounts.
    void operationDidStart(KVRBackupManager *engine) override;
    void operationDidReceiveData(QVariantMap progress, KVRBackupManager *engine) override;
    void operationStartedRetrying(KVRBackupManager *engine) override;
    void operationDidReceiveErrors(const QString &message, const QString &file, KVRBackupManager *engine) override;
    void operationDidFailWithError(const QString &message, KVRBackupManager *engine) override;
    void operationDidCancel(KVRBackupManager *engine) override;
    void operationDidFinishSuccessfully(KVRBackupManager *engine) override;
    // Both kinds.
    void operationDidFailWithOverQuota(const QString &message) override;

    // --- Thumbnails -----------------------------------------------------------------
    static bool isSupportedFileType(const QString &path);
    void addToCraeteThumbnail(const QString &path);
    void checkForImageFiles();
    // Hands the queued images to a new thumbnail batch (nothing when none
    // are queued).
    void createAndUploadThumbnails();
    void didThumbnailOperationFinished(ThumbnailController *controller) override;

    // --- Widgets (public for the main window and tests) ---------------------------
    QPushButton *const mBackupButton;
    KVSplitView *const mSplitView;
    QLabel *const mVolumesLable;
    QLabel *const mBackupPathLable;
    QLabel *const mOpLabel;
    QProgressBar *const mOpProgress;
    QLabel *const mImgView1;

    // The tab controller recomputes the storage used: now, or once the
    // store has settled (the refresh after a backup or a cleanup delete).
    void CalQouta();
    void scheduleQuotaRefresh();

signals:
    // A backup ended; outcome is "success", "failure", "quota" or "cancel".
    void backupEnded(const QString &outcome);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Outcome { Success, Failure, Quota, Cancel };

    void placeDivider();
    bool isCurrentEngine(const void *engine) const;
    void setDestinationPopUpShown(bool shown);
    bool isUserODX() const;
    void releaseEngine();
    int alert(const QString &message, const QString &title, const QString &defaultButton,
              const QString &alternateButton = QString());
    QString refusalForBackupSet(const QStringList &set, const QString &drive, const QString &volumePath) const;
    QStringList timeMachineList() const;
    QString sessionLogFolder() const;

    // What both engines report, carried out on the main thread.
    void onStart();
    void onProgress(const QVariantMap &progress);
    void scheduleProgressDrain();
    void drainProgress();
    void handleProgress(const QVariantMap &progress);
    void onRetrying();
    void onFileError(const QString &message);
    void onEnd(Outcome outcome, const QString &message);
    void restoreControls();
    void writeCountLines(int inSync, int backedUp);
    void backupXattributes();
    void engineSetCancelProcess();
    void enginePause(bool pause);
    int engineSuccessCount();
    int engineInSyncCount() const;
    int engineFailureCount() const;
    bool engineExcludedItems() const;
    QString engineDestinationPath() const;
    void engineRemoveTempFiles();
    void engineSetRunning(bool running);
    QVariantMap thumbnailUserDetails();
    void writeKeyFileForThumbnails();

    KVMainController *mMainController = nullptr;
    QPointer<FileSystemController> mFileSysController;
    QPointer<QWidget> mLocalTreeView;
    QPointer<QWidget> mBackupsetView;
    ArchiveCleanupController *mArchiveCleanup = nullptr;
    QPointer<ProgressViewController> mProgressViewController;
    QStackedWidget *const mRightPane;
    QWidget *const mTreePlaceholder;
    QWidget *const mTablePlaceholder;
    QWidget *const mDestinationRow;

    std::unique_ptr<ODXBackupManager> mODXEngine;
    std::unique_ptr<KVRBackupManager> mRsyncEngine;
    // Set while a backup of this tab runs, from backupNow() to its end.
    bool mBackupActive = false;
    // A new engine is due once the running backup ends.
    bool mInitialisePending = false;
    bool mDividerMoved = false;
    // Progress records waiting for the event loop, and an end that came
    // before they were taken.
    static constexpr int kProgressChunk = 100;
    QList<QVariantMap> mPendingProgress;
    bool mProgressDrainScheduled = false;
    struct PendingEnd
    {
        Outcome outcome;
        QString message;
    };
    std::optional<PendingEnd> mPendingEnd;
    // The catalogue is asked what it could not take before the end is told.
    bool mCatalogueAsked = false;
    qsizetype mNotRecorded = 0;
    QString mCatalogueNote; // said after the outcome: the catalogue was rebuilt
    void onCatalogueOutcome(Outcome outcome, const QString &message, qsizetype notRecorded,
                            const QString &error, const QString &damagedAside);

    QString mBackupSetFilePath;
    QString mBackupSessionFilePath;
    std::unique_ptr<SVBackupProgressLogger> mSyncUpLogger;
    int mTotalFileCount = 0;

    mutable std::mutex mILoock;
    QSet<QString> imageFiles;
    std::vector<std::unique_ptr<ThumbnailController>> mThumbCCollection;
    QStringList mPhotoMetaFiles;
    QTimer *const mThumbnailTimer;
    std::unique_ptr<VideoCGICallController> mVideoController;
};
