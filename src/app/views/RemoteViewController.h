#pragma once

#include "app/views/KVRestoreEngineProvider.h"
#include "app/views/ProgressViewController.h"
#include "app/views/ProgressViewDelegateProtocol.h"
#include "app/views/TreeViewController.h"
#include "app/views/VersionViewController.h"
#include "app/views/VersionViewControllerDelegate.h"
#include "catalogue/ODXListingControllerDelegateProtocol.h"
#include "catalogue/VersionRestoreProtocol.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/User.h"
#include "rsync/KVRBackupRestoreHandlerProtocol.h"
#include "rsync/RSyncListingControllerDelegateProtocol.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <memory>

class KVAnimatedTextField;
class KVMainController;
class KVRBackupManager;
class KVSplitView;
class ODXBackupManager;
class ODXListingController;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeView;
class RemoteTreeModel;
class RSyncListingController;
class SVBackupProgressLogger;

// The restore tab of the main window: the account's backup as a tree that
// is listed folder by folder as the user opens it (from the catalogue on the
// destination drive for drive accounts, from the server's listing script for
// rsync accounts), the ticked items restored into a local folder of the
// user's choice by the restore engine of the account kind, with the
// progress panel, a stop, the restore session log, the saved attributes of
// Time Machine folders put back and "View" to open the result.
//
// Listings carry a ticket and the generation of the tree they were asked
// for: an answer for a tree that was refreshed, cleared for a drive change
// or a logout, or for a folder that is gone, is dropped, and a listing that
// does not answer in time ends with a message. Names from a listing that are
// not a single path component are refused and reported.
//
// The engine is never replaced while it runs: restoreInitialise() stops the
// running restore and makes the new engine once it has ended. The search tab
// borrows the engine and the destination (KVRestoreEngineProvider), asked at
// each use.
//
// Main thread only; engine callbacks from other threads are carried over.
class RemoteViewController : public QWidget,
                             public ODXListingControllerDelegateProtocol,
                             public RSyncListingControllerDelegateProtocol,
                             public ProgressViewDelegateProtocol,
                             public ODXBackupRestoreHandlerProtocol,
                             public KVRBackupRestoreHandlerProtocol,
                             public VersionViewControllerDelegate,
                             public VersionRestoreProtocol,
                             public TreeViewControllerDelegate,
                             public KVRestoreEngineProvider
{
    Q_OBJECT
public:
    // The restore engine of the account kind; exactly one is set after
    // restoreInitialise().
    struct Engine
    {
        ODXBackupManager *odx = nullptr;
        KVRBackupManager *rsync = nullptr;
        explicit operator bool() const { return odx || rsync; }
    };

    explicit RemoteViewController(QWidget *parent = nullptr);
    ~RemoteViewController() override;

    // --- Set-up (main controller) ---------------------------------------------
    // Not owned; its destination drive is shown as the tab's location.
    void setMainController(KVMainController *controller);
    KVMainController *mainController() const { return mMainController; }
    void setUserInfo(const User &user);
    const User &userInfo() const { return mUserObject; }
    // The tab's progress panel and version list (the tab takes them over).
    void setProgressViewController(ProgressViewController *panel);
    void setVersionViewController(VersionViewController *list);
    ProgressViewController *progressViewController() const { return mProgressViewController; }
    VersionViewController *versionViewController() const { return mVersionViewController; }

    // After the first login: the tree, its first listing, the engine and the
    // loggers. Later calls refresh the tree and renew the engine.
    void initializers();
    // A new engine for the current account and drive. While a restore runs
    // it is stopped and the new engine made when it has ended (false).
    bool restoreInitialise();
    // Context menu and "Version" column of the account kind.
    void setMenuForRemoteView();
    // Cancels the running listings and the restore (logout, window close).
    void stopForDisconnect();

    // --- For the search tab and the main window -------------------------------
    Engine restoreEngine() const { return {mODXEngine.get(), mRsyncEngine.get()}; }
    ODXBackupManager *odxRestoreManager() override { return mODXEngine.get(); }
    KVRBackupManager *rsyncRestoreManager() override { return mRsyncEngine.get(); }
    bool isRestoreRunning() const;
    QString restoreDestination() override;
    void setRestoreDestination(const QString &path) override;
    // The destination from the RestorePath file, else the downloads folder;
    // the folder is made when missing.
    void setRestoreDestinationUI();
    static QString restorePathFile();
    static QString defaultRestoreFolder();
    QString restoreSessionFilePath() const { return mRestoreSessionFilePath; }
    int totalFileCount() const { return mTotalFileCount; }

    // --- The tree ----------------------------------------------------------------
    TreeViewController *treeController() { return &mController; }
    RemoteTreeModel *outlineModel() const { return mModel; }
    TreeViewNode *nodeForIndex(const QModelIndex &index) const;
    QModelIndex indexForNode(TreeViewNode *node) const;
    // The node of a path in the backup ("" the top level), or nullptr.
    TreeViewNode *nodeForRemotePath(const QString &path) const;
    // Starts one listing of the folder ("" for the top level).
    void fetchFilesFromServerAtPath(const QString &path);
    // Whole tree anew (refresh button, login, drive change).
    void refresh();
    // The top level anew without dropping the tree's sets.
    void reload();
    // One folder anew (context menu).
    void RefreshRemoteView(TreeViewNode *node);
    void outlineViewItemDidExpand(TreeViewNode *node);
    void expandeNode(const QModelIndex &index);
    void toggleCheckBoxState(TreeViewNode *node);
    // Listings started and not answered yet (of the current tree).
    int runningListingCount() const;
    // "/"-prefixed paths whose rename runs; the folders and what lies in
    // them do not open.
    QSet<QString> &renameItems() { return mRenameItems; }
    bool shouldExpandItem(TreeViewNode *node) const;

    // What a listing delivered: its ticket, and its records or failure.
    void listingDidFinish(quint64 ticket, const QVariantList &records);
    void listingDidFail(quint64 ticket, const QString &message);

    // Listing controllers.
    void fileListingDidFinishSuccessfully(ODXListingController *controller) override;
    void fileListingDidFailWithError(const QString &error, ODXListingController *controller) override;
    void fileListingDidFinishSuccessfully(RSyncListingController *controller) override;
    void fileListingDidFailWithError(const QString &error, RSyncListingController *controller) override;

    // TreeViewControllerDelegate
    void reloadData() override;

    // --- Guides --------------------------------------------------------------------
    void displayGuide(bool shown);
    void displayRefreshGuide(bool shown);
    void setRemoteGuideCalledOnce(bool flag) { mRemoteGuideCalledOnce = flag; }

    // --- The restore -----------------------------------------------------------------
    // The Restore button.
    void RstoreFileFromServer();
    // The change-destination button (and a click on the destination path).
    void openPanel();
    // The folder chooser of openPanel(); tests put their own in place
    // (an empty answer is a cancel).
    using FolderChooser = std::function<QString(QWidget *parent)>;
    static void setFolderChooser(FolderChooser chooser);

    void showProgressView();
    void showVersionView();
    void removeProgressView();
    void removeVersionView() override;
    void DisplayMessage(const QString &text);
    void setOperationName(const QString &text);
    void startAnimation();
    void stopAnimation();

    // ProgressViewDelegateProtocol
    void stopProcess(QObject *sender) override;
    void pauseProcess(QObject *) override {}
    void resumeProcess(QObject *) override {}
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
    // Engine callbacks, rsync accounts.
    void operationDidStart(KVRBackupManager *engine) override;
    void operationDidReceiveData(QVariantMap progress, KVRBackupManager *engine) override;
    void operationStartedRetrying(KVRBackupManager *engine) override;
    void operationDidReceiveErrors(const QString &message, const QString &file, KVRBackupManager *engine) override;
    void operationDidFailWithError(const QString &message, KVRBackupManager *engine) override;
    void operationDidCancel(KVRBackupManager *engine) override;
    void operationDidFinishSuccessfully(KVRBackupManager *engine) override;
    void operationDidFailWithOverQuota(const QString &message) override;

    // VersionViewControllerDelegate
    ODXVersionRestoreController *versionRestoreController() override;
    VersionRestoreProtocol *versionRestoreDelegate() override { return this; }
    // VersionRestoreProtocol
    void willStartVersionRestoreforPath(const QString &path, qint64 versionNumber,
                                        const QString &destination) override;
    void operationDidStart(ODXVersionRestoreController *controller) override;
    void operationDidReceiveData(QVariantMap progress, ODXVersionRestoreController *controller) override;
    void didFinishVersionRestoreforPath(const QString &path, qint64 versionNumber,
                                        const QString &destination) override;
    void operationDidFailWithError(const QString &message, ODXVersionRestoreController *controller) override;
    void didDownloadLatestVersionForFile(const QString &path, qint64 versionNumber) override;
    void versionRestoreDidCancel(ODXVersionRestoreController *controller) override;

    // The restored Time Machine folders get their saved attributes back:
    // below each restored item, "Backups.backupdb" folders at most five
    // components below the destination.
    void restoreXattributes();
    static QStringList timeMachineFoldersBelow(const QString &destination, const QString &item);

    // --- Widgets (public for the main window and tests) ---------------------------
    QPushButton *const mRestoreButton;
    QTreeView *const mOutlineView;
    QMenu *const mODXMenu;
    QMenu *const mRsyncMenu;
    KVSplitView *const mSplitView;
    QProgressBar *const mContinuousProgress;
    KVAnimatedTextField *const mOutputLabel;
    KVAnimatedTextField *const mOpLabel;
    QPushButton *const mrRestoreDestinationButton;
    QLabel *const mRestoreDestinationLabel;
    QLabel *const mRestoreToLabel;
    QToolButton *const mRefreshButton;
    // Why the top level could not be listed ("" hides it).
    QLabel *const mListingMessage;
    QLabel *const mImgView1;
    QLabel *const mImgViewRefreshGuide;
    // The folder of the drive the backup is read from.
    QLabel *mBackupPathLable = nullptr;

signals:
    // A restore ended: "success", "failure", "quota" or "cancel".
    void restoreEnded(const QString &outcome);
    // A listing was applied to its folder ("" the top level).
    void folderListed(const QString &path);

protected:
    // Starts the listing of a folder for the ticket; its answer comes back
    // through listingDidFinish() or listingDidFail().
    virtual void startListing(const QString &path, quint64 ticket);

private:
    enum class Outcome { Success, Failure, Quota, Cancel };
    struct Listing
    {
        QString path;
        quint64 generation = 0;
        std::weak_ptr<TreeViewNode> folder;
        QTimer *timer = nullptr;
        std::unique_ptr<ODXListingController> odx;
        std::unique_ptr<RSyncListingController> rsync;
    };

    bool isODXAccount() const;
    bool isCurrentEngine(const void *engine) const;
    void releaseEngine();
    void newTree();
    void cancelAllListings();
    quint64 ticketOf(const void *controller) const;
    std::unique_ptr<Listing> takeListing(quint64 ticket);
    void listingTimedOut(quint64 ticket);
    void endFolderListing(TreeViewNode *folder, const QString &message);
    // A record's name as one path component below the listed folder; empty
    // when the name is not one.
    static QString childName(const QString &listed, const QVariantMap &record);
    // Folders of up to this many entries are built on the main thread; larger
    // ones on a worker thread.
    static constexpr int kListingBuiltInPlace = 500;
    struct BuiltListing;
    // The children of the folder at path (full path folderPath) from a
    // listing's records; touches nothing but its arguments.
    static BuiltListing buildListing(const QVariantList &records, const QString &path, const QString &folderPath,
                                     TreeViewNode *folder, bool showHidden);
    // Puts built children into the tree: registered, ticked as the folder is,
    // shown.
    void applyListing(const QString &path, TreeViewNode *folder, BuiltListing built);
    void setAsideNodesBelow(TreeViewNode *node);
    void releaseDroppedNodes();
    int alert(const QString &message, const QString &title, const QString &defaultButton,
              const QString &alternateButton = QString());
    QString sessionLogFolder() const;
    void onMainThread(std::function<void()> fn);

    void onStart();
    void onProgress(const QVariantMap &progress);
    void onRetrying();
    void onFileError(const QString &message);
    void onEnd(Outcome outcome, const QString &message);
    void restoreControls();
    int engineSuccessCount();
    int engineInSyncCount() const;

    KVMainController *mMainController = nullptr;
    User mUserObject;
    TreeViewController mController;
    RemoteTreeModel *mModel = nullptr;
    bool mCancelAllOperation = false;
    bool mInitialised = false;
    QSet<QString> mRenameItems;
    bool mRemoteGuideCalledOnce = false;

    std::map<quint64, std::unique_ptr<Listing>> mODXlistingControllerObjects;
    quint64 mGeneration = 1;
    // Listings being built on a worker thread: ticket -> generation.
    std::map<quint64, quint64> mListingBuilds;
    // Nodes that left the tree, let go a slice at a time.
    std::deque<std::shared_ptr<TreeViewNode>> mDroppedNodes;
    quint64 mLastTicket = 0;

    std::unique_ptr<ODXBackupManager> mODXEngine;
    std::unique_ptr<KVRBackupManager> mRsyncEngine;
    // Set from the start of a restore to its one end.
    bool mRestoreActive = false;
    bool mInitialisePending = false;
    QPointer<ProgressViewController> mProgressViewController;
    QPointer<VersionViewController> mVersionViewController;
    QWidget *const mTreePane;
    QWidget *const mBottomRow;

    QString mRestoreSessionFilePath, mRenameSessionFilePath, mDeleteSessionFilePath;
    std::unique_ptr<SVBackupProgressLogger> mSyncDownLogger, mDeleteLogger, mRenameLogger;
    int mTotalFileCount = 0;
    QStringList mRestoreFilesList;
    QTimer *const mGuideTimer;
    QTimer *const mRefreshGuideTimer;
};
