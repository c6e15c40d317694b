#pragma once

#include "app/views/TreeViewController.h"
#include "foundation/folderEnumeratorDelegateProtocol.h"

#include <QComboBox>
#include <QHash>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTreeView>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <vector>

class FileSystemController;
class FolderEnumerator;
class KVDistributedNotificationCenter;
class LocalTreeModel;
struct LocalFolderListing;

class QMenu;
class QWidget;

// What the backup tab hears from the local tree.
class FileSystemControllerDelegate
{
public:
    virtual ~FileSystemControllerDelegate() = default;
    virtual void setFileSystemObject(FileSystemController *controller) { (void)controller; }
    virtual void BackupSetSavedAtPath(const QString &path) { (void)path; }
};

// The local tree: the volumes in which the user ticks what to back up. It
// keeps the tree model, writes the backup set and its companion files from
// it, reads them back at login, and keeps exclusion marks and Time Machine
// folders in step with the menu-bar monitor.
//
// Stored paths are masked: a path on the boot volume without the boot
// volume's prefix ("/" for the whole volume), any other path in full.
class FileSystemController : public QObject,
                             public TreeViewControllerDelegate,
                             public folderEnumeratorDelegateProtocol
{
    Q_OBJECT
public:
    // Notification names shared with the monitor.
    static const QString kExclusionToMonitor;     // posted
    static const QString kTimeMachineToMonitor;   // posted
    static const QString kExclusionFromMonitor;   // observed
    static const QString kTimeMachineFromMonitor; // observed
    static const QString kTimeMachineFolderName;

    // Builds the tree (root: the volumes folder, placeholder "Loading...")
    // and starts observing the monitor's notifications on the session bus.
    explicit FileSystemController(QObject *parent = nullptr);
    ~FileSystemController() override;

    void setDelegate(FileSystemControllerDelegate *delegate);
    FileSystemControllerDelegate *delegate() const { return mDelegate; }
    void setMUserName(const QString &userName) { mUserName = userName; }
    QString userName() const { return mUserName; }
    TreeViewController *mController() { return &mTree; }

    // Reads the backup set, its history and the Time Machine list into the
    // tree and saves them back. False with *error when a stored file cannot
    // be read; the tree then keeps its sets and no file is written.
    bool loadDataFromDisk(QString *error = nullptr);
    // Why the saved backup set could not be read at the last load; "" when
    // it could. While it cannot, nothing but a tick of the user replaces it.
    QString backupSetProblem() const { return mBackupSetProblem; }

    void refreshLocalView();
    void RefreshWithoutinitialize();
    void RefreshWithinitialize();
    bool mCancelAllOperation() const { return mCancel; }

    // ---- the outline view ----------------------------------------------------
    // The item model over the tree, and the view that shows it (set by the
    // widget that holds it; this object then answers the view's requests:
    // opening rows, ticks, double clicks and the context menu).
    LocalTreeModel *outlineModel() const { return mModel; }
    QTreeView *outlineView() const { return mOutlineView; }
    void setOutlineView(QTreeView *view);
    TreeViewNode *nodeForIndex(const QModelIndex &index) const;
    QModelIndex indexForNode(TreeViewNode *node) const;

    // The user ticked or unticked a row (after the Time Machine check).
    void toggleCheckBoxState(TreeViewNode *node);
    // A row was opened: a folder not listed yet gets the placeholder and is
    // listed.
    void outlineViewItemDidExpand(TreeViewNode *node);
    // Double click: opens a closed row, closes an open one with all below it.
    void expandeNode(const QModelIndex &index);
    // Context menu actions; clicked is the row's node or nullptr.
    void refreshNode(TreeViewNode *clicked);
    void reload();
    void getFolderSize(TreeViewNode *clicked);
    // The context menu for a row (nullptr: no row): "Refresh", the
    // exclude entry, "Calculate Folder Size", enabled as the row allows.
    QMenu *menuForNode(TreeViewNode *clicked, QWidget *parent = nullptr);

    // ---- listing -------------------------------------------------------------
    // Lists a folder on a listing thread; the entries come back to the main
    // thread, which makes the nodes. A listing that returns after the tree
    // was cleared, refreshed or the folder removed is dropped.
    void fetchchildrenForItem(TreeViewNode *node);
    // After a listing: continues root, boot volume, ..., home folder, and
    // puts the standard folders on top.
    void fetchDefaultBackupSet(TreeViewNode *node);
    void addDefaultBackupsetToRoot();
    // First login: the standard folders are ticked a few seconds later.
    void setDefaultBackupSetCheckStateToOne();
    void addDefaultBackupset();
    // Listings started and not yet back on the main thread.
    int isThreadRunning() const { return mRunningListings.load(); }

    void SetUserSpecifiedExclusion(const QStringList &maskedPaths) { mUserSpecifiedExclusion = maskedPaths; }
    QStringList userSpecifiedExclusion() const { return mUserSpecifiedExclusion; }
    QStringList mDefaultExcludeFilesArray() const { return mDefaultExclusions; }

    // Paths of the stored files for the current user ("" without one).
    QString backupSetFilePath() const;
    QString historyArchivePath() const;
    QString sizeFilePath() const;
    QString sizeFlagFilePath() const;
    QString timeMachineReferenceFilePath() const;
    static QString monitorPreferencesPath();
    // The user runs the monitor's executable (MonitorExecPath).
    static bool isMonitorRunning();

    // Exclusions.
    void excludefilePath(TreeViewNode *clickedNode);
    void ExlucdeFiles(const QString &object, const QVariantMap &userInfo);
    void excludeNode(TreeViewNode *node);
    bool writeFilePathToExcludePreferences(const QString &maskedPath, int status);

    // Time Machine folders.
    void handleTimeMachineNode(TreeViewNode *node);
    void handleTimeMachinePath(const QString &maskedPath);
    void addRemoveTimeMachineFilesToBackupSet(const QString &object, const QVariantMap &userInfo);

    // Size file: folders keep their former text ("--" when new), files get
    // their size in bytes. Then the size flag file gets the user name.
    bool saveBackupSetForSizeCalculation(const QStringList &maskedPaths);

    // Path actions.
    void Add(const QString &path);
    void Delete(const QString &path);
    void DeleteFullNode(const QString &path);
    void addPathForBackup(const QString &path);

    // Volumes and the destination drive.
    QComboBox *volumesPopUpButton() const { return mVolumes; }
    void addVolumesToPopupButton();
    void clickedDestMenu(const QString &driveName);
    void monitorVolumes();
    void volumesChanged(const QString &devicePath, bool mounted);

    // Tree delegate.
    void reloadData() override;
    void saveDataToDisk() override;
    void saveHistoryDataToDisk() override;
    void saveEmptyDataToDisk() override;
    void setmCancelOperation(bool cancel) override;
    bool isDummyNodePresent() const override { return true; }

    // Folder walker: the size of a folder of the tree.
    void didCalculateSizeofFolder(quint64 size, const QString &path, FolderEnumerator *walker) override;

signals:
    // The outline view redraws the tree.
    void treeReloaded();
    // The user chose a destination drive in the pop-up.
    void DestinationDriveSelected(QComboBox *popUp);
    // A listing came back and was applied to its folder.
    void folderListed(const QString &path);

private:
    QString mBackupSetProblem;
    void onNotification(const QString &name, const QString &object, const QVariantMap &userInfo);
    bool readStringList(const QString &path, QStringList *out, QString *error) const;
    bool writeTimeMachineList(const QStringList &list);
    QStringList volumeNames() const;
    void applyListing(TreeViewNode *node, const QString &path, quint64 ticket, quint64 generation,
                      const LocalFolderListing &listing);
    void listRootWhenEmpty();
    bool isOnHomeChain(const QString &path) const;

    TreeViewController mTree;
    bool mCancel = false;
    QStringList mDefaultExclusions;
    FileSystemControllerDelegate *mDelegate = nullptr;
    QString mUserName;
    QStringList mUserSpecifiedExclusion;
    QPointer<QComboBox> mVolumes;
    QStringList mKnownVolumes;
    bool mFollowingVolumes = false;
    KVDistributedNotificationCenter *mCenter = nullptr;

    LocalTreeModel *mModel = nullptr;
    QPointer<QTreeView> mOutlineView;
    std::atomic<int> mRunningListings{0};
    // Bumped whenever running listings must be dropped (cancel, new root).
    std::atomic<quint64> mGeneration{0};
    quint64 mLastTicket = 0;
    QHash<QString, quint64> mTickets; // folder path -> its latest listing
    std::vector<std::unique_ptr<FolderEnumerator>> mSizeCalculators;
    QThreadPool mListingPool;
};
