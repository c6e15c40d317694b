/*
 * Shows the files in a backup as a tree that is loaded folder by folder, and restores the ticked
 * ones to a local folder. Opening a folder starts a listing filed under a ticket; its answer is
 * checked against the current generation and the folder's node before it becomes rows. A restore
 * runs in one of two engines, ODX or rsync, whose reports are brought to this widget's thread and,
 * where they name their engine, dropped unless it is the one now held. From there both kinds of
 * account share the same handlers, and onEnd() closes a restore once. An engine cannot be replaced
 * while its restore runs, so a new set-up asked for meanwhile waits until that restore has ended.
 */
#include "app/views/RemoteViewController.h"

#include "app/views/KVGuideImage.h"
#include "app/views/KVMiddleElidedLabel.h"

#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/KVSplitView.h"
#include "app/views/ProgressViewController.h"
#include "app/views/RemoteTreeModel.h"
#include "app/views/VersionViewController.h"
#include "catalogue/ODXListingController.h"
#include "catalogue/ODXVersionRestoreController.h"
#include "engine/KVXattrBackupManager.h"
#include "engine/ODXBackupManager.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/OnlineLogController.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SVUtility.h"
#include "foundation/views/KVAnimatedTextField.h"
#include "platform/KVMainThread.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"
#include "rsync/KVRBackupManager.h"
#include "rsync/RSyncListingController.h"
#include "rsync/RSyncWebScripts.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QThreadPool>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// These numbers go straight to pathForApplicationFile(), so they have to match the ids that
// function knows.
enum FileId { SessionLogsFolderPath = 21, UserFolder = 32, RootUserFolder = 33 };

QString fileFor(int id) { return KVSupportFileManager::kvFileManager()->pathForApplicationFile(id); }

QString localized(const char *text) { return SVLocalizedString(QString::fromUtf8(text)); }

const QString kLoading = QStringLiteral("Loading...");
const QString kSeparatorLine = QStringLiteral("--------------------------------------------------");
// Names that begin with this sort ahead of everything else in a listing; see the comparison in
// buildListing().
const QString kNightlyPrefix = QStringLiteral("BackUp_nightly");

QString volumeWord()
{
    // The folder between the drive's path and the user name in the path the engine works with;
    // restoreInitialise() puts the three together.
    return SVUtility::isKavrinApplication() ? QStringLiteral("KavrinWanderly") : QStringLiteral("SolvaneWanderly");
}

// Every component of a tree path is a name of its own.
bool isTreePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // split() keeps empty parts, so "a//b" is tested as "a", "" and "b", and a leading "/" gives
    // an empty first part to test.
    for (const QString &part : path.split(QLatin1Char('/')))
        if (!KVSupportFileManager::isSinglePathComponent(part))
            return false;
    return true;
}

// A node's path in the backup: its full path without the leading "/" that
// the tree's empty root puts in front.
QString remotePath(const TreeViewNode *node)
{
    const QString full = node->fullPath();
    return full.startsWith(QLatin1Char('/')) ? full.mid(1) : full;
}

// Plain text matters here: these labels show paths and server messages, and a name such as "<b>x"
// must appear as it is rather than as markup.
QLabel *makeLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// One chooser for the whole process, made on first use. While it tests false, openPanel() shows
// its own folder dialog.
RemoteViewController::FolderChooser &folderChooser()
{
    static RemoteViewController::FolderChooser chooser;
    return chooser;
}

} // namespace

// Builds the widgets, the model, the context menus and the layout, but asks the server for
// nothing. The first listing starts with initializers(), refresh() or reload(), once the account
// is known.
RemoteViewController::RemoteViewController(QWidget *parent)
    : QWidget(parent)
    , mRestoreButton(new QPushButton(this))
    , mOutlineView(new QTreeView(this))
    , mODXMenu(new QMenu(this))
    , mRsyncMenu(new QMenu(this))
    , mSplitView(new KVSplitView(Qt::Vertical, this))
    , mContinuousProgress(new QProgressBar(this))
    , mOutputLabel(new KVAnimatedTextField(this))
    , mOpLabel(new KVAnimatedTextField(this))
    , mrRestoreDestinationButton(new QPushButton(this))
    , mRestoreDestinationLabel(makeLabel(this, "mRestoreDestinationLabel"))
    , mRestoreToLabel(makeLabel(this, "mRestoreToLabel"))
    , mRefreshButton(new QToolButton(this))
    , mListingMessage(makeLabel(this, "mListingMessage"))
    , mImgView1(new KVGuideImage(localized("1. Tick the files and folders you want back.\n"
                                           "2. Change... chooses the folder they go to.\n"
                                           "3. Click Restore."),
                                 KVGuideImage::Pointer::Up, this))
    , mImgViewRefreshGuide(new KVGuideImage(localized("Click Refresh to see your latest backup."),
                                            KVGuideImage::Pointer::Up, this))
    , mTreePane(new QWidget(this))
    , mBottomRow(new QWidget(this))
    , mGuideTimer(new QTimer(this))
    , mRefreshGuideTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("RestoreView"));
    mRestoreButton->setObjectName(QStringLiteral("mRestoreButton"));
    mRestoreButton->setText(localized("Restore"));
    mRestoreButton->setDefault(true);
    mOutlineView->setObjectName(QStringLiteral("mOutlineView"));
    mOutlineView->setAccessibleName(QStringLiteral("Backed up files"));
    mODXMenu->setObjectName(QStringLiteral("mODXMenu"));
    mRsyncMenu->setObjectName(QStringLiteral("mRsyncMenu"));
    mSplitView->setObjectName(QStringLiteral("mSplitView"));
    mContinuousProgress->setObjectName(QStringLiteral("mContinuousProgress"));
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    mContinuousProgress->setRange(0, 0);
    mContinuousProgress->setMaximumWidth(80);
    mContinuousProgress->setTextVisible(false);
    mContinuousProgress->hide();
    mOutputLabel->setObjectName(QStringLiteral("mOutputLabel"));
    mOpLabel->setObjectName(QStringLiteral("mOpLabel"));
    // The status is read whole: the location beside it gives way, and a
    // long text takes more lines rather than widening the window.
    mOutputLabel->setWordWrap(true);
    // A minimum of 1 takes precedence over the width the label would ask for by itself. 0 would
    // count as unset, and a long text could then hold the window open.
    mOutputLabel->setMinimumWidth(1);
    // The width a status took goes back to the location once it clears.
    connect(mOutputLabel, &KVAnimatedTextField::cleared, this, [this] { mOutputLabel->setMinimumWidth(1); });
    mOpLabel->setMinimumWidth(1);
    mrRestoreDestinationButton->setObjectName(QStringLiteral("mrRestoreDestinationButton"));
    mrRestoreDestinationButton->setText(localized("Change..."));
    mRestoreToLabel->setText(localized("Restore to:"));
    mRestoreDestinationLabel->setMinimumWidth(1);
    mRestoreDestinationLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mRefreshButton->setObjectName(QStringLiteral("mRefreshButton"));
    mRefreshButton->setText(localized("Refresh"));
    mRefreshButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    mListingMessage->setWordWrap(true);
    mListingMessage->hide();
    mImgView1->setObjectName(QStringLiteral("mImgView1"));
    mImgViewRefreshGuide->setObjectName(QStringLiteral("mImgViewRefreshGuide"));
    mGuideTimer->setSingleShot(true);
    mRefreshGuideTimer->setSingleShot(true);
    connect(mGuideTimer, &QTimer::timeout, mImgView1, &QWidget::hide);
    connect(mRefreshGuideTimer, &QTimer::timeout, mImgViewRefreshGuide, &QWidget::hide);

    mController.setDelegate(this);
    mController.setRootNodeWithPath(QString());
    mController.setDummyNodeWithMessage(kLoading);
    mModel = new RemoteTreeModel(&mController, [this](TreeViewNode *node) { toggleCheckBoxState(node); }, this);
    TreeItemModel::setUpOutlineView(mOutlineView, mModel, {90, 170, 60});

    // The context menus; the item operations join them.
    for (QMenu *menu : {mODXMenu, mRsyncMenu}) {
        QAction *refreshEntry = menu->addAction(localized("Refresh"));
        refreshEntry->setObjectName(QStringLiteral("RefreshRemoteView"));
        // The node travels as a void pointer in the entry's data, which the context menu handler
        // below fills in each time before the menu opens.
        connect(refreshEntry, &QAction::triggered, this, [this, refreshEntry] {
            RefreshRemoteView(static_cast<TreeViewNode *>(refreshEntry->data().value<void *>()));
        });
    }
    connect(mOutlineView, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        TreeViewNode *node = nodeForIndex(index);
        // Qt reports an expansion after the fact, so one that is not allowed is taken back by
        // collapsing the row, and no listing is started for it.
        if (node && !shouldExpandItem(node)) {
            mOutlineView->collapse(index);
            return;
        }
        outlineViewItemDidExpand(node);
    });
    connect(mOutlineView, &QTreeView::doubleClicked, this, &RemoteViewController::expandeNode);
    connect(mOutlineView, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        TreeViewNode *clicked = nodeForIndex(mOutlineView->indexAt(at));
        // The "Loading..." row stands for no folder, so a click on it counts as a click on nothing
        // and Refresh stays disabled.
        if (clicked == mController.mDummyNode())
            clicked = nullptr;
        QMenu *menu = isODXAccount() ? mODXMenu : mRsyncMenu;
        for (QAction *action : menu->actions()) {
            // Set on each entry at every opening, also to null, so that no entry keeps the node of
            // an earlier click.
            action->setData(QVariant::fromValue<void *>(clicked));
            if (action->objectName() == QLatin1String("RefreshRemoteView"))
                action->setEnabled(clicked && !clicked->isAFile());
        }
        menu->popup(mOutlineView->viewport()->mapToGlobal(at));
    });

    // Layout: destination row, the tree (and a panel below it), the bottom
    // row with the operation texts and the Restore button.
    auto *treeLayout = new QVBoxLayout(mTreePane);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->addWidget(mListingMessage);
    treeLayout->addWidget(mOutlineView, 1);
    mSplitView->addWidget(mTreePane);
    mSplitView->setShouldDrag(false);

    auto *top = new QHBoxLayout;
    top->addWidget(mRestoreToLabel);
    top->addWidget(mRestoreDestinationLabel, 1);
    top->addWidget(mrRestoreDestinationButton);
    top->addWidget(mRefreshButton);

    // Where the row is short the location loses its middle rather than
    // pushing the status text out of sight; the tooltip keeps the whole path.
    mBackupPathLable = new KVMiddleElidedLabel(this);
    mBackupPathLable->setObjectName(QStringLiteral("mBackupPathLable"));
    mBackupPathLable->setTextFormat(Qt::PlainText);
    mBackupPathLable->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *bottom = new QHBoxLayout(mBottomRow);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(mBackupPathLable);
    bottom->addWidget(mContinuousProgress);
    bottom->addWidget(mOpLabel);
    bottom->addWidget(mOutputLabel, 1);
    bottom->addWidget(mRestoreButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(mSplitView, 1);
    layout->addWidget(mBottomRow);

    connect(mRestoreButton, &QPushButton::clicked, this, [this] { RstoreFileFromServer(); });
    connect(mrRestoreDestinationButton, &QPushButton::clicked, this, [this] { openPanel(); });
    connect(mRefreshButton, &QToolButton::clicked, this, [this] { refresh(); });
}

// The order matters. A running restore is cancelled first, then the listing controllers lose their
// delegate before they are freed, so that none calls back into a view that is going away, and then
// the engine goes.
RemoteViewController::~RemoteViewController()
{
    if (isRestoreRunning()) {
        if (mODXEngine)
            mODXEngine->CancelBackupProcess();
        else if (mRsyncEngine)
            mRsyncEngine->CancelBackupProcess();
    }
    for (auto &entry : mODXlistingControllerObjects) {
        if (entry.second->odx)
            entry.second->odx->setDelegate(nullptr);
        if (entry.second->rsync)
            entry.second->rsync->setDelegate(nullptr);
    }
    mODXlistingControllerObjects.clear();
    releaseEngine();
    // A panel is let go only while it still reports here; if another object has become its
    // delegate, that link is left alone.
    if (mProgressViewController && mProgressViewController->delegate() == this)
        mProgressViewController->setDelegate(nullptr);
    if (mVersionViewController && mVersionViewController->delegate() == this)
        mVersionViewController->setDelegate(nullptr);
    // The view and the model are child objects and are deleted after this class's members. Without
    // its model the view cannot ask for nodes of a controller that is already gone.
    mOutlineView->setModel(nullptr);
}

// --- Set-up ------------------------------------------------------------------------

void RemoteViewController::setMainController(KVMainController *controller)
{
    mMainController = controller;
    // The label is the context object, so the connection ends with it. The "%@" is replaced after
    // translation, which lets a translated text put the path where it likes.
    if (controller)
        connect(controller, &KVMainController::backupPathChanged, mBackupPathLable, [this](const QString &path) {
            mBackupPathLable->setText(localized("[Location: %@]").replace(QStringLiteral("%@"), path));
            mBackupPathLable->setToolTip(path);
        });
}

// Copies the account into mUserObject, which decides how folders are listed and which menu and
// columns apply. Call it before the first listing for an account. The model gets a user name only
// for rsync accounts and an empty one for ODX.
void RemoteViewController::setUserInfo(const User &user)
{
    RSyncWebScripts::copyAccount(user, mUserObject);
    mModel->setSnapshotNames(user.isODXUser() ? QString() : user.UserName(), user.LoggedUserName());
}

// The panel becomes a child of this view, so Qt deletes it along with the view, and stays hidden
// until showProgressView(). Null only forgets the earlier panel.
void RemoteViewController::setProgressViewController(ProgressViewController *panel)
{
    mProgressViewController = panel;
    if (!panel)
        return;
    panel->setParent(this);
    panel->hide();
    panel->setDelegate(this);
}

// Same terms as for the progress panel. While this list is visible in the split view, the Restore
// button acts on it and not on the ticks in the tree.
void RemoteViewController::setVersionViewController(VersionViewController *list)
{
    mVersionViewController = list;
    if (!list)
        return;
    list->setParent(this);
    list->hide();
    list->setDelegate(this);
}

// Follows the account copied by setUserInfo(), whereas restoreInitialise() picks the engine by the
// main controller's account. Both have to name the same account for listings and restores to go
// together.
bool RemoteViewController::isODXAccount() const
{
    return mUserObject.isODXUser();
}

// The first call sets up the loggers, the session paths and an empty tree, and then lists the
// root. Later calls keep the loggers and only renew the engine and the tree.
void RemoteViewController::initializers()
{
    if (mInitialised) {
        // The result is not needed here: if a restore is still running the engine is renewed
        // later, but the tree is refreshed at once either way.
        restoreInitialise();
        refresh();
        return;
    }
    mInitialised = true;
    mCancelAllOperation = false;
    mModel->setCancelled(false);
    mRenameItems.clear();
    newTree();
    restoreInitialise();
    mRestoreSessionFilePath.clear();
    mRenameSessionFilePath.clear();
    mDeleteSessionFilePath.clear();
    mSyncDownLogger = std::make_unique<SVBackupProgressLogger>();
    mDeleteLogger = std::make_unique<SVBackupProgressLogger>();
    mRenameLogger = std::make_unique<SVBackupProgressLogger>();
    fetchFilesFromServerAtPath(QString());
}

// Replaces the engine with a newly configured one for the current drive and account. Returns true
// only when that was done; false means there is no main controller, or a restore is running, which
// is then asked to stop while restoreControls() repeats this call after its end.
bool RemoteViewController::restoreInitialise()
{
    if (isRestoreRunning()) {
        // The running engine stays until its restore has ended.
        mInitialisePending = true;
        stopProcess(this);
        return false;
    }
    mInitialisePending = false;
    if (!mMainController)
        return false;
    const QString drive = mMainController->currentDestinationDrive();
    // A drive at "/Volumes/Disk" and a user "user1" give "/Volumes/Disk/SolvaneWanderly/user1".
    // The parts are filled in by a single arg() call, so a "%1" within a drive or user name is not
    // replaced again.
    const QString destination = QStringLiteral("%1/%2/%3").arg(KVVolumes::pathForDrive(drive), volumeWord(),
                                                               mUserObject.UserName());
    // Both engine classes take the same calls, so one generic lambda configures either and a
    // setting cannot be given to one and forgotten for the other.
    auto setUp = [&](auto &engine) {
        engine.setDelegate(this);
        engine.setRelativeOperation(true);
        engine.setApplicationSupportFolder(fileFor(UserFolder));
        // The engine keeps its backup terms during a restore: its source folder is the local side,
        // here the folder restored to, and its destination path is the backup. Without a chosen
        // folder it is Documents in the home folder.
        engine.setBackupSourceFolder(restoreDestination().isEmpty() ? QDir::homePath() + QStringLiteral("/Documents")
                                                                     : restoreDestination());
        engine.setDestinationPath(destination);
        engine.setForOB(true);
        engine.setRestore(true);
        engine.deleteTempFilePaths();
        engine.createTempFilePaths();
        engine.setCancel(false);
        mMainController->setUserAndProxyToObject(engine);
    };
    if (mMainController->userObject().isODXUser()) {
        auto engine = std::make_unique<ODXBackupManager>();
        setUp(*engine);
        releaseEngine();
        mODXEngine = std::move(engine);
    } else {
        auto engine = std::make_unique<KVRBackupManager>();
        setUp(*engine);
        releaseEngine();
        mRsyncEngine = std::move(engine);
    }
    // The list names the items of the old engine's last restore and has no meaning for the new
    // one.
    mRestoreFilesList.clear();
    return true;
}

// Frees both kinds, so at most one of the two pointers is set at a time. The if and else-if pairs
// throughout this class depend on that.
void RemoteViewController::releaseEngine()
{
    mODXEngine.reset();
    mRsyncEngine.reset();
}

// Only the Version column is switched here, shown for ODX accounts and hidden for rsync ones. The
// menu itself is picked at each right click.
void RemoteViewController::setMenuForRemoteView()
{
    mOutlineView->setColumnHidden(RemoteTreeModel::Version, !isODXAccount());
}

// Leaves an empty tree that accepts no answers and starts no listing on expansion.
// mCancelAllOperation stays set until refresh(), reload() or the first initializers() clears it.
void RemoteViewController::stopForDisconnect()
{
    stopProcess(this);
    cancelAllListings();
    mCancelAllOperation = true;
    mModel->setCancelled(true);
    // Has to come before clearAllNodes(), since it walks the tree to collect the nodes that are
    // about to leave it.
    setAsideNodesBelow(mController.mRootItem());
    mController.clearAllNodes();
    mModel->sync();
}

// mRestoreActive is set before the engine is started and cleared by restoreControls(), so it also
// covers the time in which the engine does not yet, or no longer, call itself running.
bool RemoteViewController::isRestoreRunning() const
{
    if (mRestoreActive)
        return true;
    if (mODXEngine)
        return mODXEngine->isRunning();
    return mRsyncEngine && mRsyncEngine->isRunning();
}

// Compares addresses and never looks inside the engine, so it can be asked about an engine that
// has since been freed, as happens with a report that was still queued. Null is never current.
bool RemoteViewController::isCurrentEngine(const void *engine) const
{
    return engine && (engine == mODXEngine.get() || engine == mRsyncEngine.get());
}

// --- The restore destination ---------------------------------------------------------

QString RemoteViewController::restorePathFile()
{
    // This file holds the chosen folder as bare UTF-8 text. Without a user folder the result is
    // empty, and nothing is then read or saved.
    const QString folder = fileFor(UserFolder);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/RestorePath");
}

QString RemoteViewController::defaultRestoreFolder()
{
    return QDir::homePath() + (SVUtility::isKavrinApplication() ? QStringLiteral("/Kavrin Wanderly Downloads")
                                                                 : QStringLiteral("/Solvane Wanderly Downloads"));
}

// The label's text is the view's own record of the folder, not just a display of it, so it must
// remain the bare path without any decoration.
QString RemoteViewController::restoreDestination()
{
    return mRestoreDestinationLabel->text();
}

// Keeps the label, its tooltip and the engine in step. It does not save the choice; openPanel()
// does that with writeRestorePath().
void RemoteViewController::setRestoreDestination(const QString &path)
{
    mRestoreDestinationLabel->setText(path);
    mRestoreDestinationLabel->setToolTip(path);
    if (mODXEngine)
        mODXEngine->setBackupSourceFolder(path);
    else if (mRsyncEngine)
        mRsyncEngine->setBackupSourceFolder(path);
}

namespace {

void writeRestorePath(const QString &file, const QString &path)
{
    if (file.isEmpty())
        return;
    // QSaveFile does not make folders, so the parent is created first. It writes to a temporary
    // file and swaps it in at commit(), so a failed write leaves the earlier choice in place.
    QDir().mkpath(QFileInfo(file).path());
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(path.toUtf8());
        out.commit();
    }
}

} // namespace

// Takes the folder from the saved file, or the default in the home folder when the file is absent,
// unreadable or empty. It also runs at each press of Restore, so the saved choice wins over
// whatever the label showed.
void RemoteViewController::setRestoreDestinationUI()
{
    QString path;
    QFile file(restorePathFile());
    if (!restorePathFile().isEmpty() && file.open(QIODevice::ReadOnly))
        path = QString::fromUtf8(file.readAll());
    if (path.isEmpty())
        path = defaultRestoreFolder();
    // Creates the folder if it has been removed since it was chosen; an existing one is left as it
    // is.
    QDir().mkpath(path);
    setRestoreDestination(path);
}

// Replaces the folder dialog for all views at once. The chooser is given the window and returns a
// path, where an empty one counts as cancelled; an empty chooser brings the dialog back.
void RemoteViewController::setFolderChooser(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void RemoteViewController::openPanel()
{
    QString chosen;
    if (folderChooser()) {
        chosen = folderChooser()(window());
    } else {
        QFileDialog panel(window(), localized("Where to Restore?"), restoreDestination());
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setLabelText(QFileDialog::FileName, localized("Restore to:"));
        panel.setLabelText(QFileDialog::Accept, localized("Choose"));
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
            chosen = panel.selectedFiles().first();
    }
    // Nothing chosen: the folder the engine works with is shown and saved again, so the label, the
    // file and the engine agree after a cancelled dialog too.
    if (chosen.isEmpty()) {
        const QString current = mODXEngine    ? mODXEngine->backupSourceFolder()
                                : mRsyncEngine ? mRsyncEngine->backupSourceFolder()
                                               : restoreDestination();
        setRestoreDestination(current);
        writeRestorePath(restorePathFile(), current);
        return;
    }
    // Both rights are tested before anything is changed, so a refused folder leaves the earlier
    // destination in force.
    if (!SVUtility::isWritableFileAtPath(chosen) || !QFileInfo(chosen).isReadable()) {
        alert(localized("The destination folder selected does not have write permission"),
              localized("Permission denied!"), localized("OK"));
        return;
    }
    setRestoreDestination(chosen);
    writeRestorePath(restorePathFile(), chosen);
}

// Returns the number of the button pressed. onEnd() takes 1 for the first button, the one named by
// defaultButton.
int RemoteViewController::alert(const QString &message, const QString &title, const QString &defaultButton,
                                const QString &alternateButton)
{
    AlertPaneWindowController pane(defaultButton, alternateButton, QString(), nullptr, window());
    return pane.displayMessage(message, title, true);
}

// --- The tree ---------------------------------------------------------------------------

TreeViewNode *RemoteViewController::nodeForIndex(const QModelIndex &index) const
{
    return mModel->nodeForIndex(index);
}

QModelIndex RemoteViewController::indexForNode(TreeViewNode *node) const
{
    return mModel->indexForNode(node);
}

TreeViewNode *RemoteViewController::nodeForRemotePath(const QString &path) const
{
    // The reverse of remotePath(): the empty path is the root, and "docs/a" is looked up as
    // "/docs/a", the form in which applyListing() files the nodes. The callers treat null as a
    // folder that is no longer in the tree.
    return path.isEmpty() ? mController.mRootItem() : mController.nodeForPath(QLatin1Char('/') + path);
}

void RemoteViewController::reloadData()
{
    mModel->sync();
    update();
}

// Leaves a root with a single "Loading..." row, which the answer to the root's listing replaces.
// It starts no listing, so each caller follows it with fetchFilesFromServerAtPath(). A failure
// text of an earlier root listing is taken down as well.
void RemoteViewController::newTree()
{
    mController.setDelegate(this);
    mController.setRootNodeWithPath(QString());
    mController.setDummyNodeWithMessage(kLoading);
    TreeViewNode *root = mController.mRootItem();
    root->children();
    root->appendChild(mController.mDummyNode());
    mListingMessage->hide();
    reloadData();
}

void RemoteViewController::cancelAllListings()
{
    // Answers still to come are dropped: they belong to an older tree.
    ++mGeneration;
    for (auto it = mODXlistingControllerObjects.begin(); it != mODXlistingControllerObjects.end();) {
        Listing &listing = *it->second;
        if (listing.rsync) {
            // An rsync listing can be stopped, so its entry is erased below and the controller
            // freed with it.
            listing.rsync->cancelListing();
        }
        if (listing.odx) {
            // The catalogue query cannot be stopped; its answer is awaited
            // and dropped, so that no thread is waited for here.
            listing.odx->cancelListing();
            // The entry stays until its answer or its timer comes. takeListing() then removes it,
            // and its old generation keeps it from touching the new tree.
            ++it;
            continue;
        }
        it = mODXlistingControllerObjects.erase(it);
    }
}

// Lists the whole backup afresh. The listings are cancelled first, which raises the generation, so
// that an answer meant for the old tree cannot fill the new one.
void RemoteViewController::refresh()
{
    displayRefreshGuide(false);
    cancelAllListings();
    mCancelAllOperation = false;
    mModel->setCancelled(false);
    setAsideNodesBelow(mController.mRootItem());
    mController.clearAllNodes();
    newTree();
    fetchFilesFromServerAtPath(QString());
}

// Like refresh(), but the old nodes are neither set aside nor cleared beforehand, and the refresh
// hint stays up if it is showing.
void RemoteViewController::reload()
{
    mCancelAllOperation = false;
    mModel->setCancelled(false);
    cancelAllListings();
    newTree();
    fetchFilesFromServerAtPath(QString());
}

// Lists one folder again and leaves the rest of the tree as it is. Files, the "Loading..." row and
// null are ignored.
void RemoteViewController::RefreshRemoteView(TreeViewNode *node)
{
    if (!node || node->isAFile() || node == mController.mDummyNode())
        return;
    const QModelIndex index = indexForNode(node);
    // A folder that is not open or has no rows needs no clearing: expanding it is enough, since
    // outlineViewItemDidExpand() lists a folder without children.
    if (!node->isExpanded() || node->numberOfChildren() <= 0) {
        if (index.isValid())
            mOutlineView->expand(index);
        return;
    }
    setAsideNodesBelow(node);
    {
        std::lock_guard<std::recursive_mutex> lock(*mController.mutex());
        // The closing "/" limits the removal to what lies inside the folder: for "/docs" the entry
        // "/docs/a" goes, while "/docs" itself and "/docs2/b" stay.
        const QString below = node->fullPath() + QLatin1Char('/');
        auto &nodes = mController.mMapTable()->nodes;
        for (auto it = nodes.begin(); it != nodes.end();)
            it = it.key().startsWith(below) ? nodes.erase(it) : std::next(it);
        node->setChildren({mController.mDummyNode()});
    }
    reloadData();
    // Taking the rows away may have closed the folder, so it is opened again to show the
    // "Loading..." row. It has a child by now, so this expansion does not start a second listing.
    if (index.isValid() && !mOutlineView->isExpanded(index))
        mOutlineView->expand(index);
    fetchFilesFromServerAtPath(remotePath(node));
}

// Refuses folders whose path is in mRenameItems, and everything beneath them. With "/docs" in the
// list, "/docs/a" is compared as "/docs/a/" and refused, while "/docs2/" does not begin with
// "/docs/" and may open. Null is allowed.
bool RemoteViewController::shouldExpandItem(TreeViewNode *node) const
{
    if (!node)
        return true;
    const QString path = QLatin1Char('/') + remotePath(node);
    for (const QString &renamed : mRenameItems) {
        if (path == renamed || (path + QLatin1Char('/')).startsWith(renamed + QLatin1Char('/')))
            return false;
    }
    return true;
}

void RemoteViewController::outlineViewItemDidExpand(TreeViewNode *node)
{
    if (!node || node->isAFile() || node == mController.mDummyNode() || mCancelAllOperation)
        return;
    // Any child, the "Loading..." row included, means the folder is loaded or being loaded, so it
    // is not asked for twice. A folder that turned out empty has none and is listed again at each
    // expansion.
    if (node->numberOfChildren() != 0)
        return;
    node->children();
    node->appendChild(mController.mDummyNode());
    reloadData();
    fetchFilesFromServerAtPath(remotePath(node));
}

void RemoteViewController::expandeNode(const QModelIndex &index)
{
    TreeItemModel::toggleExpansion(mOutlineView, index);
}

void RemoteViewController::toggleCheckBoxState(TreeViewNode *node)
{
    if (!node || node == mController.mDummyNode())
        return;
    mController.toggleCheckboxStateforNode(node);
    reloadData();
}

// Counts listings of the current generation only, so cancelled ones still waiting for their answer
// are left out. A listing leaves the first map before it can enter mListingBuilds, and so is never
// counted twice.
int RemoteViewController::runningListingCount() const
{
    int n = 0;
    for (const auto &entry : mODXlistingControllerObjects)
        n += entry.second->generation == mGeneration ? 1 : 0;
    for (const auto &entry : mListingBuilds)
        n += entry.second == mGeneration ? 1 : 0;
    return n;
}

// --- Listings ---------------------------------------------------------------------------

void RemoteViewController::fetchFilesFromServerAtPath(const QString &path)
{
    // A folder that has left the tree has nowhere to put an answer, so nothing is asked for.
    TreeViewNode *folder = nodeForRemotePath(path);
    if (!folder)
        return;
    const quint64 ticket = ++mLastTicket;
    auto listing = std::make_unique<Listing>();
    listing->path = path;
    listing->generation = mGeneration;
    // Kept as a weak reference: the listing does not hold the folder alive, and a folder gone in
    // the meantime is noticed when the answer arrives.
    listing->folder = folder->shared_from_this();
    listing->timer = new QTimer(this);
    listing->timer->setSingleShot(true);
    // The timer remembers the ticket and not the listing, so it can fire after the listing has
    // been removed and simply find nothing.
    connect(listing->timer, &QTimer::timeout, this, [this, ticket] { listingTimedOut(ticket); });
    listing->timer->start(KVTiming::milliseconds("RemoteListingTimeout", 120));
    // Stored before the start, because startListing() looks the ticket up and a controller that
    // answers straight away must be found by ticketOf().
    mODXlistingControllerObjects[ticket] = std::move(listing);
    startListing(path, ticket);
}

void RemoteViewController::startListing(const QString &path, quint64 ticket)
{
    Listing &listing = *mODXlistingControllerObjects.at(ticket);
    if (isODXAccount()) {
        listing.odx = std::make_unique<ODXListingController>();
        listing.odx->setPathRoot(path);
        listing.odx->setDelegate(this);
        // The main controller supplies the proxy settings along with the account. Without one,
        // only the account copied earlier is handed over.
        if (mMainController)
            mMainController->setUserAndProxyToObject(*listing.odx);
        else
            RSyncWebScripts::copyAccount(mUserObject, listing.odx->userInfo());
        // Starting comes last. An answer given from within this call takes the listing out of the
        // map, after which the reference above must not be used.
        listing.odx->startListing();
    } else {
        listing.rsync = std::make_unique<RSyncListingController>();
        listing.rsync->setPathRoot(path);
        listing.rsync->setDelegate(this);
        listing.rsync->setUser(mUserObject);
        listing.rsync->startListing();
    }
}

// Finds a listing by its controller's address. 0 stands for none, so a ticket must never be 0.
// Cancelled catalogue queries are still found here and are dropped later by their generation.
quint64 RemoteViewController::ticketOf(const void *controller) const
{
    for (const auto &entry : mODXlistingControllerObjects) {
        if (entry.second->odx.get() == controller || entry.second->rsync.get() == controller)
            return entry.first;
    }
    return 0;
}

// Answer, failure and timeout all pass through here, and removing the entry lets only the first of
// them proceed; the others get null. The caller receives the path, folder and generation, while
// the controllers are already on their way out.
std::unique_ptr<RemoteViewController::Listing> RemoteViewController::takeListing(quint64 ticket)
{
    const auto it = mODXlistingControllerObjects.find(ticket);
    if (it == mODXlistingControllerObjects.end())
        return nullptr;
    std::unique_ptr<Listing> listing = std::move(it->second);
    mODXlistingControllerObjects.erase(it);
    if (listing->timer) {
        listing->timer->stop();
        listing->timer->deleteLater();
        listing->timer = nullptr;
    }
    // The controller is inside its own callback: it goes afterwards.
    if (listing->odx) {
        listing->odx->setDelegate(nullptr);
        // The delegate was cleared just before, so the controller cannot call back between now and
        // its deletion from the event loop.
        listing->odx.release()->deleteLater();
    }
    if (listing->rsync) {
        listing->rsync->setDelegate(nullptr);
        // The empty lambda owns the controller and frees it when the timer discards the lambda on
        // a later turn. The pointer is shared because a callable may have to be copied, which a
        // unique_ptr does not allow.
        QTimer::singleShot(0, [owned = std::shared_ptr<RSyncListingController>(std::move(listing->rsync))] {});
    }
    return listing;
}

// The loaded nodes below node, about to leave the tree, are held here and let
// go a slice at a time on later turns of the event loop: a folder of many
// thousands of entries is not freed in one turn. A node goes before its
// children, which its going does not take along.
void RemoteViewController::setAsideNodesBelow(TreeViewNode *node)
{
    if (!node)
        return;
    // Nodes from an earlier call may still be waiting in the queue. This marks where the new ones
    // begin, so the older ones are not walked again.
    const size_t first = mDroppedNodes.size();
    for (TreeViewNode *child : node->loadedChildren()) {
        if (child != mController.mDummyNode())
            mDroppedNodes.push_back(child->shared_from_this());
    }
    // The queue grows while it is walked, so it goes by index: adding to a deque invalidates its
    // iterators. Level by level, each parent lands ahead of its children, which is the order in
    // which they are released.
    for (size_t i = first; i < mDroppedNodes.size(); ++i) {
        for (TreeViewNode *child : mDroppedNodes[i]->loadedChildren()) {
            if (child != mController.mDummyNode())
                mDroppedNodes.push_back(child->shared_from_this());
        }
    }
    // Only the call that finds the queue empty starts the releasing; otherwise a turn is already
    // scheduled and will come to the new nodes too.
    if (first == 0 && !mDroppedNodes.empty())
        QTimer::singleShot(0, this, &RemoteViewController::releaseDroppedNodes);
}

void RemoteViewController::releaseDroppedNodes()
{
    // With 2500 waiting nodes, three turns free 1000, 1000 and 500, and other events are handled
    // in between.
    constexpr size_t kSlice = 1000;
    for (size_t n = 0; n < kSlice && !mDroppedNodes.empty(); ++n)
        mDroppedNodes.pop_front();
    if (!mDroppedNodes.empty())
        QTimer::singleShot(0, this, &RemoteViewController::releaseDroppedNodes);
}

// A controller whose listing has already been taken, for instance by a timeout, has no ticket, and
// its answer is ignored here. The three callbacks below work the same way.
void RemoteViewController::fileListingDidFinishSuccessfully(ODXListingController *controller)
{
    if (const quint64 ticket = ticketOf(controller))
        listingDidFinish(ticket, controller->fileList());
}

void RemoteViewController::fileListingDidFailWithError(const QString &error, ODXListingController *controller)
{
    if (const quint64 ticket = ticketOf(controller))
        listingDidFail(ticket, error);
}

void RemoteViewController::fileListingDidFinishSuccessfully(RSyncListingController *controller)
{
    if (const quint64 ticket = ticketOf(controller))
        listingDidFinish(ticket, controller->fileList());
}

void RemoteViewController::fileListingDidFailWithError(const QString &error, RSyncListingController *controller)
{
    if (const quint64 ticket = ticketOf(controller))
        listingDidFail(ticket, error);
}

// Reduces a record's name to the bare name of a child of the listed folder; an empty result means
// the record is refused. In a listing of "docs", "/docs/work/" becomes "work", "a.txt" stays as it
// is, and "/other/x" is refused because it lies elsewhere.
QString RemoteViewController::childName(const QString &listed, const QVariantMap &record)
{
    QString name = record.value(QStringLiteral("FileName")).toString();
    // Folders of the catalogue come as full paths with a closing "/".
    if (name.endsWith(QLatin1Char('/')) && name.size() > 1)
        name.chop(1);
    if (name.startsWith(QLatin1Char('/'))) {
        // The backup's root has the prefix "/" and not "//", so "/docs/" in the root's listing
        // gives "docs".
        const QString folderPrefix = listed.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + listed + QLatin1Char('/');
        if (!name.startsWith(folderPrefix))
            return QString();
        name = name.mid(folderPrefix.size());
    }
    return KVSupportFileManager::isSinglePathComponent(name) ? name : QString();
}

// A listing's children, built from its records away from the tree: the
// nodes in the tree's order with their full paths, and the names refused.
struct RemoteViewController::BuiltListing
{
    QList<std::shared_ptr<TreeViewNode>> children;
    // Runs parallel to children: the entry at an index is the table key of the child at the same
    // index.
    QStringList fullPaths;
    QStringList refused;
};

// Runs on the main thread for short listings and on a worker thread for long ones, so it must not
// touch the tree, the table or any member of the view. Everything it needs comes in as an
// argument.
RemoteViewController::BuiltListing RemoteViewController::buildListing(const QVariantList &records,
                                                                      const QString &path, const QString &folderPath,
                                                                      TreeViewNode *folder, bool showHidden)
{
    struct Entry
    {
        QString name;
        QString key;
        bool isDir;
        bool nightly;
        const QVariantMap *record;
    };
    // The entries below point into this vector, so it is filled completely first and must not
    // change afterwards.
    std::vector<QVariantMap> kept;
    kept.reserve(size_t(records.size()));
    for (const QVariant &r : records)
        kept.push_back(r.toMap());
    std::vector<Entry> entries;
    entries.reserve(kept.size());
    BuiltListing built;
    QSet<QString> seen;
    for (const QVariantMap &record : kept) {
        const QString name = childName(path, record);
        if (name.isEmpty()) {
            built.refused << record.value(QStringLiteral("FileName")).toString();
            continue;
        }
        // Hidden names are passed over in silence; they are not counted among the refused ones the
        // user is told about.
        if (!showHidden && name.startsWith(QLatin1Char('.')))
            continue;
        // The same name may arrive in two forms, such as "work" and "/docs/work/". The first one
        // is kept, since both would share a single path in the tree.
        if (seen.contains(name))
            continue;
        seen.insert(name);
        // Whatever is not marked "F" counts as a folder, a record without a type included.
        const bool isDir = record.value(QStringLiteral("FileType")).toString() != QLatin1String("F");
        // The case-folded key is made once per entry here instead of at every comparison of the
        // sort.
        entries.push_back({name, name.toCaseFolded(), isDir, name.startsWith(kNightlyPrefix), &record});
    }
    // The order of TreeViewNode::compare: snapshots first, folders before
    // files, then by name without regard to case.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        // As an example, the folders "b" and "A", the file "a.txt" and the snapshot
        // "BackUp_nightly.1" come out as "BackUp_nightly.1", "A", "b", "a.txt".
        if (a.nightly != b.nightly)
            return a.nightly;
        if (a.nightly)
            return a.name < b.name;
        if (a.isDir != b.isDir)
            return a.isDir;
        return a.key < b.key;
    });

    // The full path of a child, as TreeViewNode::fullPath() makes it.
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    built.children.reserve(qsizetype(entries.size()));
    built.fullPaths.reserve(qsizetype(entries.size()));
    for (const Entry &entry : entries) {
        const QVariantMap &record = *entry.record;
        // Sizes come as text: the figure in it is shown.
        bool isNumber = false;
        // A file whose size is not a number gets an empty size text, not a 0; a folder shows "-"
        // whatever its record says.
        const double bytes = record.value(QStringLiteral("FileSize")).toDouble(&isNumber);
        const QString size = entry.isDir ? QStringLiteral("-")
                             : isNumber  ? SVUtility::formatedFileSizeForOutlineView(bytes)
                                         : QString();
        // These nodes are not in the controller's table yet. applyListing() enters them, on the
        // main thread and under the table's lock.
        built.children.append(TreeViewNode::makeUnregistered(
            entry.name, folder, 0, entry.isDir, size, record.value(QStringLiteral("VersionInfo")).toString(),
            record.value(QStringLiteral("FileModificationDate")).toString()));
        // The root's path is empty, so its child "docs" gets "/docs"; a child "a" of "/docs" gets
        // "/docs/a".
        built.fullPaths.append(prefix + entry.name);
    }
    return built;
}

void RemoteViewController::listingDidFinish(quint64 ticket, const QVariantList &records)
{
    // Taken out before any test, so that an answer nobody wants still clears its entry and its
    // timer.
    std::unique_ptr<Listing> listing = takeListing(ticket);
    if (!listing)
        return;
    // Stale: the tree was refreshed or cleared, or the folder went, since
    // the listing was asked for.
    const std::shared_ptr<TreeViewNode> folder = listing->folder.lock();
    const QString path = listing->path;
    // Looked up again by path because a folder removed and listed anew has a different node under
    // the same path, and the answer belongs to the old one.
    TreeViewNode *now = nodeForRemotePath(path);
    if (listing->generation != mGeneration || mCancelAllOperation || !folder || now != folder.get())
        return;

    // The setting is read here on the main thread and passed along as a value, so the worker need
    // not ask for it.
    const bool showHidden = SVUtility::ShowHiddenFilesKey();
    const QString folderPath = folder->fullPath();
    if (records.size() <= kListingBuiltInPlace) {
        applyListing(path, folder.get(), buildListing(records, path, folderPath, folder.get(), showHidden));
        return;
    }
    // A large folder is built on a worker thread, so that the window goes on
    // while it is; the tree takes it in one step afterwards, unless it went
    // stale meanwhile. The worker reads only what it was given.
    const quint64 generation = listing->generation;
    // Keeps the listing in runningListingCount() while it is built, as its ticket has already left
    // the other map.
    mListingBuilds[ticket] = generation;
    const std::weak_ptr<TreeViewNode> weakFolder = folder;
    TreeViewNode *parent = folder.get();
    // The view may be destroyed while the worker builds. The worker only carries this pointer
    // along; it is tested in the posted step on the main thread.
    const QPointer<RemoteViewController> self(this);
    QThreadPool::globalInstance()->start([self, ticket, generation, records, path, folderPath, weakFolder, parent,
                                          showHidden] {
        // Shared so that the result can travel inside a callable that may be copied, without
        // copying the nodes' lists.
        auto built = std::make_shared<BuiltListing>(buildListing(records, path, folderPath, parent, showHidden));
        KVMainThread::post([self, ticket, generation, path, weakFolder, built] {
            if (!self)
                return;
            // Erased before the staleness test, so that a discarded build does not remain on the
            // books.
            self->mListingBuilds.erase(ticket);
            const std::shared_ptr<TreeViewNode> folder = weakFolder.lock();
            // The same conditions as before the build are tested again, because the tree may have
            // been refreshed, cleared or disconnected while the worker ran.
            if (generation != self->mGeneration || self->mCancelAllOperation || !folder
                || self->nodeForRemotePath(path) != folder.get())
                return;
            self->applyListing(path, folder.get(), std::move(*built));
        });
    });
}

// The step in which a listing enters the tree; it runs on the main thread for short and long
// listings alike. Its callers have just checked that the folder is still the current node for the
// path.
void RemoteViewController::applyListing(const QString &path, TreeViewNode *folder, BuiltListing built)
{
    // RefreshRemoteView() reads this mark to tell a folder that must be listed again from one that
    // only needs opening.
    folder->setIsExpanded(true);
    // The folder's tick as it is now, which may have changed while the
    // children were built.
    const int state = folder->checkState() == 1 ? 1 : 0;
    QList<TreeViewNode *> children;
    children.reserve(built.children.size());
    {
        std::lock_guard<std::recursive_mutex> lock(mController.mMapTable()->mutex);
        auto &nodes = mController.mMapTable()->nodes;
        for (qsizetype i = 0; i < built.children.size(); ++i) {
            const std::shared_ptr<TreeViewNode> &child = built.children.at(i);
            // Children of a ticked folder arrive ticked, so a folder ticked before it was opened
            // is restored whole. Any check state other than 1 gives unticked children.
            child->setCheckBoxState(state);
            nodes.insert(built.fullPaths.at(i), child);
            children.append(child.get());
        }
    }
    // Replaces the "Loading..." row. It comes after the table has been filled, so a child can be
    // found by its path as soon as it hangs in the tree.
    folder->setChildren(children);

    const QStringList &refused = built.refused;
    if (!refused.isEmpty()) {
        // Each refused name goes to the trace log, while the user sees only their number and the
        // folder's last name, for example "work" for "docs/work".
        for (const QString &name : refused)
            SVLogger::logInteractiveTrace(
                QStringLiteral("A name in the listing of /%1 cannot be restored safely and was left out: %2")
                    .arg(path, name));
        DisplayMessage(QStringLiteral("%1 item(s) in %2 have names that cannot be restored safely and are not shown.")
                           .arg(refused.size())
                           .arg(path.isEmpty() ? QStringLiteral("your backup") : path.section('/', -1)));
    }
    if (path.isEmpty())
        mListingMessage->hide();
    if (!children.isEmpty() && mMainController && mMainController->tabViewController())
        mMainController->tabViewController()->setDisplayGuide(true);
    reloadData();
    // Sent once the rows are in place, so a listener can look up the new nodes right away.
    emit folderListed(path);
    // Runs after every listing that is shown, not just the first one after a login.
    if (mMainController)
        mMainController->onSuccessfulLogin();
}

void RemoteViewController::endFolderListing(TreeViewNode *folder, const QString &message)
{
    // The folder's "Loading..." row goes; opening the folder again lists it
    // again.
    folder->setChildren({});
    folder->setIsExpanded(false);
    const QModelIndex index = indexForNode(folder);
    reloadData();
    if (index.isValid())
        mOutlineView->collapse(index);
    // The root has no row of its own to reopen, so its message stands above the tree until a new
    // tree is made or the root is listed. Other folders report in the status line.
    if (folder == mController.mRootItem()) {
        mListingMessage->setText(message);
        mListingMessage->show();
    } else {
        DisplayMessage(message);
    }
}

// Handles failures and timeouts. A stale failure is dropped without a word, like a stale answer,
// since the tree it concerns is gone.
void RemoteViewController::listingDidFail(quint64 ticket, const QString &message)
{
    std::unique_ptr<Listing> listing = takeListing(ticket);
    if (!listing)
        return;
    const std::shared_ptr<TreeViewNode> folder = listing->folder.lock();
    TreeViewNode *now = nodeForRemotePath(listing->path);
    if (listing->generation != mGeneration || mCancelAllOperation || !folder || now != folder.get())
        return;
    const QString lower = message.toLower();
    // The cause is recognised by the wording of the message, in any mix of upper and lower case.
    // The login view then turns to the encryption key, and the failure is still shown below as
    // usual.
    if (lower.contains(QLatin1String("encryption verification failed"))
        || lower.contains(QLatin1String("private encryption key should have minimum 4 characters"))) {
        if (mMainController && mMainController->loginViewController())
            mMainController->loginViewController()->setEncryptionAcceptanceView();
    }
    SVLogger::logInteractiveTrace(QStringLiteral("Listing of /%1 failed: %2").arg(listing->path, message));
    const QString where = listing->path.isEmpty() ? QStringLiteral("your backup") : listing->path.section('/', -1);
    // A failed listing of "docs/work" without a message reads "Unable to list work (no answer).
    // Click Refresh to try again." Both parts go in with one arg() call, so a "%" sequence in the
    // folder name is not filled with the message.
    endFolderListing(folder.get(), QStringLiteral("Unable to list %1 (%2). Click Refresh to try again.")
                                       .arg(where, message.trimmed().isEmpty() ? QStringLiteral("no answer")
                                                                               : message.trimmed()));
}

// Also fires for a cancelled catalogue query that has not answered. listingDidFail() then removes
// the entry and, because the generation is old, shows nothing.
void RemoteViewController::listingTimedOut(quint64 ticket)
{
    const auto it = mODXlistingControllerObjects.find(ticket);
    if (it == mODXlistingControllerObjects.end())
        return;
    // A query that never answers keeps no folder waiting: the listing ends
    // here, and its answer, should it still come, finds no ticket.
    listingDidFail(ticket, QStringLiteral("the listing did not answer in time"));
}

// --- Guides -----------------------------------------------------------------------------

void RemoteViewController::displayGuide(bool shown)
{
    displayRefreshGuide(false);
    // The guide appears once in the life of this view; later requests only hide it.
    if (!shown || mRemoteGuideCalledOnce) {
        mImgView1->hide();
        return;
    }
    auto *guide = static_cast<KVGuideImage *>(mImgView1);
    guide->setOpacity(0.8);
    // Over the rows, never over the column titles.
    const int titles = mOutlineView->header()->isHidden() ? 0 : mOutlineView->header()->height();
    // With titles 24 high, a view of 400 and a guide of 60, the guide sits at max(28, 160) = 160.
    // In a view of 200 the second figure is -40, so it stays just below the titles at 28.
    guide->showIn(mOutlineView, [titles](const QSize &view, const QSize &size) {
        return QPoint(125, qMax(titles + 4, view.height() - 4 * size.height()));
    });
    mRemoteGuideCalledOnce = true;
    mGuideTimer->start(KVTiming::milliseconds("RemoteGuideHide", 10));
}

void RemoteViewController::displayRefreshGuide(bool shown)
{
    if (!shown) {
        mImgViewRefreshGuide->hide();
        return;
    }
    auto *hint = static_cast<KVGuideImage *>(mImgViewRefreshGuide);
    hint->setOpacity(0.92);
    // Below the Refresh button, its pointer at the button.
    hint->showIn(this, [this](const QSize &, const QSize &) {
        // Worked out from the button's current geometry when a position is asked for. A button
        // with its centre at x 500 and its bottom at 30 puts the hint at (478, 32).
        const QRect button = mRefreshButton->geometry();
        return QPoint(button.center().x() - 22, button.bottom() + 2);
    });
    mRefreshGuideTimer->start(KVTiming::milliseconds("RemoteGuideHide", 10));
}

// --- Panels -------------------------------------------------------------------------------

void RemoteViewController::showProgressView()
{
    if (!mProgressViewController)
        return;
    // The two panels share the place below the tree, so showing one hides the other.
    if (mVersionViewController)
        mVersionViewController->hide();
    // Set again at each showing, since the panel may have been reporting to another object in the
    // meantime.
    mProgressViewController->setDelegate(this);
    mProgressViewController->setMinimumHeight(220);
    // The panel is added the first time only; afterwards it stays in the split view and is merely
    // hidden and shown.
    if (mSplitView->indexOf(mProgressViewController) < 0)
        mSplitView->addWidget(mProgressViewController);
    mProgressViewController->show();
    mSplitView->setShouldDrag(false);
    // Destination and Restore button make no sense while the progress is open;
    // removeProgressView() brings them back.
    mRestoreButton->hide();
    mrRestoreDestinationButton->hide();
    mRestoreDestinationLabel->hide();
    mRestoreToLabel->hide();
    if (mMainController && mMainController->tabViewController())
        mMainController->tabViewController()->setRestoreMiniProgressHidden(true);
}

void RemoteViewController::showVersionView()
{
    if (!mVersionViewController)
        return;
    if (mProgressViewController)
        mProgressViewController->hide();
    mVersionViewController->setDelegate(this);
    mVersionViewController->setMinimumHeight(220);
    if (mSplitView->indexOf(mVersionViewController) < 0)
        mSplitView->addWidget(mVersionViewController);
    mVersionViewController->show();
    // The list takes part of the tree's height: once the split view has
    // laid both out, the row it is for stays in sight with a row's room
    // above and below it, in the middle of the tree when it had less.
    QMetaObject::invokeMethod(
        this, [this] {
            // In a viewport 300 high with rows of 20, a row starting above 20 or ending at 280 or
            // lower is moved to the middle; any other row stays where it is.
            const QModelIndex current = mOutlineView->currentIndex();
            if (!current.isValid())
                return;
            const QRect row = mOutlineView->visualRect(current);
            const int height = mOutlineView->viewport()->height();
            if (row.top() < row.height() || row.bottom() >= height - row.height())
                mOutlineView->scrollTo(current, QAbstractItemView::PositionAtCenter);
        },
        Qt::QueuedConnection);
    // Unlike with the progress panel, these stay in view: Restore now applies to the selected
    // version, and the destination still counts.
    mRestoreButton->show();
    mrRestoreDestinationButton->show();
    mRestoreDestinationLabel->show();
    mRestoreToLabel->show();
    if (mMainController && mMainController->tabViewController())
        mMainController->tabViewController()->setRestoreMiniProgressHidden(true);
}

void RemoteViewController::removeProgressView()
{
    if (mProgressViewController)
        mProgressViewController->hide();
    mRestoreButton->show();
    mrRestoreDestinationButton->show();
    mRestoreDestinationLabel->show();
    mRestoreToLabel->show();
}

void RemoteViewController::removeVersionView()
{
    if (mVersionViewController)
        mVersionViewController->hide();
    mRestoreButton->show();
    mrRestoreDestinationButton->show();
    mRestoreDestinationLabel->show();
    mRestoreToLabel->show();
}

// Closing the panel does not stop a restore. The controls return, but the button stays disabled
// and the small progress is shown for as long as one is running. Requests to show the panel are
// ignored here.
void RemoteViewController::toggleProgressViewSetHidden(QObject *, bool hidden)
{
    if (!hidden)
        return;
    removeProgressView();
    if (mMainController && mMainController->tabViewController())
        mMainController->tabViewController()->setRestoreMiniProgressHidden(!isRestoreRunning());
    mRestoreButton->setEnabled(!isRestoreRunning());
}

void RemoteViewController::DisplayMessage(const QString &text)
{
    mOutputLabel->setAnimatedText(text);
    // The status takes the width its longest line needs, up to half the row;
    // a longer one wraps onto more lines.
    int needed = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        needed = std::max(needed, mOutputLabel->fontMetrics().horizontalAdvance(line) + 2);
    // In a row 900 wide, a line of 300 asks for 302, while one of 700 is held to 450 and wraps. In
    // a row of 300 the limit is 200, not 150, so that a narrow window still leaves the text some
    // room.
    mOutputLabel->setMinimumWidth(std::min(needed, std::max(mBottomRow->width() / 2, 200)));
}

void RemoteViewController::setOperationName(const QString &text)
{
    mOpLabel->setAnimatedText(text);
}

void RemoteViewController::startAnimation()
{
    mContinuousProgress->show();
}

void RemoteViewController::stopAnimation()
{
    mContinuousProgress->hide();
    mOpLabel->displayMethod();
}

// --- The restore ---------------------------------------------------------------------------

QString RemoteViewController::sessionLogFolder() const
{
    QString root = fileFor(SessionLogsFolderPath);
    if (root.isEmpty())
        return QString();
    // Makes sure of exactly one "/" between the root and "Restore", whether or not the configured
    // path ends in one.
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root + QStringLiteral("Restore");
}

// Checks everything that can prevent a restore before it changes any state: a visible version
// list, an engine, a restore already running, the ticks and the drive. Only then are the log, the
// controls and the engine set up, and the engine is started last.
void RemoteViewController::RstoreFileFromServer()
{
    setRestoreDestinationUI();
    // A version list on screen takes over the button: the chosen version is restored and the ticks
    // in the tree are left out of it.
    if (mVersionViewController && mVersionViewController->isVisible()
        && mSplitView->indexOf(mVersionViewController) >= 0) {
        mVersionViewController->performVersionRestore();
        return;
    }
    if (mProgressViewController)
        mProgressViewController->setHiddenPauseButton(true);
    // An engine is made on demand. If that fails there is nothing to restore with; past this line
    // exactly one of the two engines is set, which the plain else branches below rely on.
    if (!mODXEngine && !mRsyncEngine && !restoreInitialise())
        return;
    if (isRestoreRunning())
        return;
    if (mODXEngine) {
        mODXEngine->setDelegate(this);
        mODXEngine->setBackupSourceFolder(restoreDestination());
    } else {
        mRsyncEngine->setDelegate(this);
        mRsyncEngine->setBackupSourceFolder(restoreDestination());
    }

    const QList<TreeViewNode *> ticked = mController.getAllSelectedNode();
    if (ticked.isEmpty()) {
        alert(localized("Please select a file/folder that you wish to restore."),
              localized("No files/folders selected for restore"), localized("OK"));
        return;
    }
    // A drive account's backup is on its drive: without the drive there is
    // nothing to restore from, and the user is told which drive it is.
    if (mODXEngine && mMainController) {
        const QString drive = mMainController->currentDestinationDrive();
        const QString volumePath = KVVolumes::pathForDrive(drive);
        if (drive.isEmpty() || volumePath.isEmpty() || !QFileInfo(volumePath).isDir()) {
            alert(localized("'%@' volume does not exist").replace(QStringLiteral("%@"), drive),
                  localized("ApplicationName"), localized("OK"));
            return;
        }
    }
    QVariantList items;
    mRestoreFilesList.clear();
    for (TreeViewNode *node : ticked) {
        const QString path = remotePath(node);
        // Every tree path is made of listed names; one that is not goes
        // nowhere near the engine.
        if (!isTreePath(path))
            continue;
        // The engine is told the type in words, "File" or "Folder", and not with the "F" used by
        // the listings.
        items << QVariantMap{{QStringLiteral("FileName"), path},
                             {QStringLiteral("FileType"), node->isAFile() ? QStringLiteral("File") : QStringLiteral("Folder")}};
        // Kept beyond the start because restoreXattributes() goes through these items once the
        // restore has succeeded.
        mRestoreFilesList << path;
    }
    if (items.isEmpty())
        return;

    const QString logFolder = sessionLogFolder();
    if (!logFolder.isEmpty())
        QDir().mkpath(logFolder);
    // Named after the time of the start, so each restore writes a session log of its own; every
    // later log line of this restore goes to this path.
    mRestoreSessionFilePath = logFolder + QLatin1Char('/') + SVUtility::getLogTime();
    if (!mSyncDownLogger)
        mSyncDownLogger = std::make_unique<SVBackupProgressLogger>();

    // Set before the engine starts, because an engine may report from within startRestore(), and
    // onEnd() ignores an end while this is false.
    mRestoreActive = true;
    mRestoreButton->setEnabled(false);
    mTotalFileCount = 0;
    // Handed over at each start and not only when the engine is made, so that account and proxy
    // are those in force now.
    if (mMainController) {
        if (mODXEngine)
            mMainController->setUserAndProxyToObject(*mODXEngine);
        else
            mMainController->setUserAndProxyToObject(*mRsyncEngine);
    }
    if (KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr) {
        // This runs at every restore. The unique connection keeps one click on the small progress
        // from opening the panel several times over.
        connect(tabs, &KVTabViewController::showRestoreProgressRequested, this,
                &RemoteViewController::showProgressView, Qt::UniqueConnection);
        tabs->setRestoreMiniProgressHidden(false);
    }
    if (mProgressViewController)
        mProgressViewController->setPercentage(QStringLiteral("0"));
    if (mODXEngine) {
        mODXEngine->setFileFolderSetForOperation(items);
        mODXEngine->startRestore();
    } else {
        mRsyncEngine->setFileFolderSetForOperation(items);
        mRsyncEngine->startRestore();
    }
}

// On the view's own thread the function runs at once; from any other it is queued, and Qt discards
// it if the view is destroyed first. A queued function outlives the caller's arguments, so callers
// capture them by value.
void RemoteViewController::onMainThread(std::function<void()> fn)
{
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// The engine is tested inside the lambda, when the report is handled and not when it is sent,
// because the engine may be replaced while the report waits. The reports below that name a backup
// engine do the same.
void RemoteViewController::operationDidStart(ODXBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onStart();
    });
}

void RemoteViewController::operationDidStart(KVRBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onStart();
    });
}

void RemoteViewController::operationDidReceiveData(QVariantMap progress, ODXBackupManager *engine)
{
    onMainThread([this, engine, progress] {
        if (isCurrentEngine(engine))
            onProgress(progress);
    });
}

void RemoteViewController::operationDidReceiveData(QVariantMap progress, KVRBackupManager *engine)
{
    onMainThread([this, engine, progress] {
        if (isCurrentEngine(engine))
            onProgress(progress);
    });
}

// Comes without an engine, so it cannot be tested for the current one; it only changes the time
// shown in the panel.
void RemoteViewController::operationElapsedTimeString(const QString &elapsed)
{
    onMainThread([this, elapsed] {
        if (mProgressViewController)
            mProgressViewController->setElapsedTime(elapsed);
    });
}

void RemoteViewController::operationStartedRetrying(ODXBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onRetrying();
    });
}

void RemoteViewController::operationStartedRetrying(KVRBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onRetrying();
    });
}

// Concerns a single file: the text is logged and the restore goes on. The second argument is not
// used.
void RemoteViewController::operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *engine)
{
    onMainThread([this, engine, message] {
        if (isCurrentEngine(engine))
            onFileError(message);
    });
}

void RemoteViewController::operationDidReceiveErrors(const QString &message, const QString &, KVRBackupManager *engine)
{
    onMainThread([this, engine, message] {
        if (isCurrentEngine(engine))
            onFileError(message);
    });
}

void RemoteViewController::operationDidFailWithError(const QString &message, ODXBackupManager *engine)
{
    onMainThread([this, engine, message] {
        if (isCurrentEngine(engine))
            onEnd(Outcome::Failure, message);
    });
}

void RemoteViewController::operationDidFailWithError(const QString &message, KVRBackupManager *engine)
{
    onMainThread([this, engine, message] {
        if (isCurrentEngine(engine))
            onEnd(Outcome::Failure, message);
    });
}

void RemoteViewController::operationDidCancel(ODXBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onEnd(Outcome::Cancel, QString());
    });
}

void RemoteViewController::operationDidCancel(KVRBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onEnd(Outcome::Cancel, QString());
    });
}

void RemoteViewController::operationDidFinishSuccessfully(ODXBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onEnd(Outcome::Success, QString());
    });
}

void RemoteViewController::operationDidFinishSuccessfully(KVRBackupManager *engine)
{
    onMainThread([this, engine] {
        if (isCurrentEngine(engine))
            onEnd(Outcome::Success, QString());
    });
}

// Carries no engine to compare, so mRestoreActive decides: a quota report that arrives after the
// restore has ended is dropped.
void RemoteViewController::operationDidFailWithOverQuota(const QString &message)
{
    onMainThread([this, message] {
        if (mRestoreActive)
            onEnd(Outcome::Quota, message);
    });
}

void RemoteViewController::onStart()
{
    KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr;
    if (tabs)
        tabs->setRestoreMiniPercentage(QStringLiteral("0 %"));
    if (mProgressViewController)
        mProgressViewController->onOperationStart();
    mRestoreButton->setEnabled(false);
    // Set at the start, so that the operation messages appended later in the restore go to this
    // session's place.
    OnlineLogController::SharedOnlineLogController().SetSessionPath(fileFor(RootUserFolder) +
                                                                   QStringLiteral("/SessionUpload/Int"));
}

// Serves both engines and the version restores, which send their records in the same form.
void RemoteViewController::onProgress(const QVariantMap &progress)
{
    ProgressViewController *panel = mProgressViewController;
    if (panel) {
        // The order counts: the first call brings both buttons back and the second hides Pause
        // again, which leaves Stop alone. This is done for an empty record too.
        panel->setHiddenPauseAndStopButton(false);
        panel->setHiddenPauseButton(true);
    }
    if (progress.isEmpty())
        return;
    // The panel may be null. The record is read all the same, since the tabs and the log need its
    // figures without a panel.
    const ProgressViewController::OperationProgress read =
        ProgressViewController::showOperationProgress(panel, progress, localized("Restore Progress"));
    KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr;
    if (tabs && read.hasPercentage)
        tabs->setRestoreMiniPercentage(read.miniPercentage());
    // Remembered from the last record that names a file, because the summary in onEnd() needs the
    // total after the records have stopped.
    if (read.hasFile)
        mTotalFileCount = read.totalFileCount;
    ProgressViewController::logDoneFile(read, mSyncDownLogger.get(), mRestoreSessionFilePath);
}

void RemoteViewController::onRetrying()
{
    if (mProgressViewController)
        mProgressViewController->setFilePath(localized("Retrying..."));
}

void RemoteViewController::onFileError(const QString &message)
{
    if (mSyncDownLogger)
        mSyncDownLogger->writeSessionLog(message, mRestoreSessionFilePath, true);
    OnlineLogController::SharedOnlineLogController().AppendOperationMessage(message);
}

int RemoteViewController::engineSuccessCount()
{
    if (mODXEngine)
        return mODXEngine->succesFileCount();
    return mRsyncEngine ? mRsyncEngine->succesFileCount() : 0;
}

int RemoteViewController::engineInSyncCount() const
{
    if (mODXEngine)
        return mODXEngine->incSuccessFileCount();
    return mRsyncEngine ? mRsyncEngine->incSuccessFileCount() : 0;
}

// Returns the view to its idle state after a restore, however it ended. Clearing mRestoreActive
// here is also what makes onEnd() ignore a second end.
void RemoteViewController::restoreControls()
{
    // mRestoreActive is still true here, so this call shows the small progress and disables the
    // button. The lines below put both right once the flag is cleared, so they must stay after it.
    toggleProgressViewSetHidden(this, true);
    if (mODXEngine)
        mODXEngine->setRunningState(false);
    else if (mRsyncEngine)
        mRsyncEngine->setRunningState(false);
    mRestoreActive = false;
    if (KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr)
        tabs->setRestoreMiniProgressHidden(true);
    mRestoreButton->setEnabled(true);
    if (mInitialisePending) {
        // A drive or account change came while the restore ran: the engine
        // goes once its last callback has returned.
        QMetaObject::invokeMethod(
            this, [this] {
                // Tested again because another call of restoreInitialise() may have renewed the
                // engine before this one got its turn.
                if (mInitialisePending)
                    restoreInitialise();
            },
            Qt::QueuedConnection);
    }
}

// Writes the summary, frees the controls and announces the outcome, once per restore. Success
// leaves from within its own branch because it ends with a question to the user; the other
// outcomes share the lines after the switch.
void RemoteViewController::onEnd(Outcome outcome, const QString &message)
{
    if (!mRestoreActive)
        return; // one end per restore
    // What follows in the session log is the restore's summary, which goes
    // before its per-file lines once written.
    if (mSyncDownLogger)
        mSyncDownLogger->beginSessionSummary(mRestoreSessionFilePath);
    OnlineLogController &operationLog = OnlineLogController::SharedOnlineLogController();
    SVBackupProgressLogger &shared = SVBackupProgressLogger::progressLogger();
    QString outcomeWord;
    switch (outcome) {
    case Outcome::Failure: {
        restoreControls();
        if (!message.isEmpty())
            mSyncDownLogger->writeSessionLog(message, mRestoreSessionFilePath, false);
        const QString text =
            localized("Some of the files are not transferred. For details check the 'Error:' in the log messages.");
        mSyncDownLogger->writeSessionLog(text, mRestoreSessionFilePath, true);
        shared.logSyncInteractiveSession(text, true);
        operationLog.AppendOperationMessage(text);
        if (mMainController)
            mMainController->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Restore")}});
        // The engine's own message is preferred: " timeout " is shown as "Restore failed.
        // timeout". The general text stands in when the engine gave none.
        DisplayMessage(message.trimmed().isEmpty() ? text : QStringLiteral("Restore failed. %1").arg(message.trimmed()));
        outcomeWord = QStringLiteral("failure");
        break;
    }
    case Outcome::Quota:
        restoreControls();
        mSyncDownLogger->writeSessionLog(QStringLiteral("Restore operation failed with over quota"),
                                         mRestoreSessionFilePath, true);
        outcomeWord = QStringLiteral("quota");
        break;
    case Outcome::Cancel:
        operationLog.AppendOperationMessage(QStringLiteral("Restore operation cancelled"));
        mSyncDownLogger->writeSessionLog(QStringLiteral("Restore operation cancelled"), mRestoreSessionFilePath, true);
        restoreControls();
        DisplayMessage(localized("Restore operation cancelled"));
        outcomeWord = QStringLiteral("cancel");
        break;
    case Outcome::Success: {
        if (mProgressViewController) {
            mProgressViewController->setProgressStatus(localized("Restore completed successfully"));
            // Done is all of it, whatever the last record said.
            mProgressViewController->setPercentage(QStringLiteral("100"));
        }
        if (KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr)
            tabs->setRestoreMiniPercentage(QStringLiteral("100 %"));
        // Both counts are read before restoreControls(), which marks the engine as stopped and may
        // schedule its replacement.
        const int restored = engineSuccessCount();
        const int inSync = engineInSyncCount();
        restoreControls();
        SVLogger::logInteractiveTrace(QStringLiteral("Restored  successfully"));
        mSyncDownLogger->writeSessionLog(QStringLiteral("Restored successfully"), mRestoreSessionFilePath, true);
        mSyncDownLogger->writeSessionLog(kSeparatorLine + QLatin1Char('\n'), mRestoreSessionFilePath, true);
        shared.logSyncInteractiveSession(QStringLiteral("Restored successfully"), true);
        const QStringList counts =
            ProgressViewController::countLines(QStringLiteral("restore"), mTotalFileCount, inSync, restored);
        for (qsizetype i = 0; i < counts.size(); ++i)
            mSyncDownLogger->writeSessionLog(counts[i], mRestoreSessionFilePath, i + 1 == counts.size());
        operationLog.AppendOperationMessage(
            (QStringList{QStringLiteral("Restored successfully,"), kSeparatorLine} + counts).join(QLatin1Char('\n')));
        if (mMainController)
            mMainController->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Restore")}});
        // Needs mRestoreFilesList and the destination of this restore. A pending
        // restoreInitialise() empties the list, so this has to happen before the event loop gets
        // to run it.
        restoreXattributes();
        DisplayMessage(localized("Restore completed successfully"));
        outcomeWord = QStringLiteral("success");
        mSyncDownLogger->putSessionSummaryFirst(mRestoreSessionFilePath);
        // Sent before the question is put, so listeners do not wait for the user's answer.
        emit restoreEnded(outcomeWord);
        const int choice = alert(localized("Restore operation has been completed successfully. Click the 'View' "
                                           "button to view the restored item(s)."),
                                 localized("ApplicationName"), localized("View"), localized("OK"));
        // 1 is the View button, which opens the folder restored to; OK changes nothing.
        if (choice == 1)
            KVWorkspaceExtensions::openFile(restoreDestination());
        return;
    }
    }
    if (mSyncDownLogger)
        mSyncDownLogger->putSessionSummaryFirst(mRestoreSessionFilePath);
    emit restoreEnded(outcomeWord);
}

// Only asks for the stop. The controls come back when the engine reports its end and onEnd() runs.
// A version restore in progress is cancelled in place of an engine restore, never both in one
// call.
void RemoteViewController::stopProcess(QObject *)
{
    ODXVersionRestoreController *versions = versionRestoreController();
    if (versions && versions->isRestoring()) {
        versions->cancelRestore();
        return;
    }
    if (!isRestoreRunning())
        return;
    // Shown before the cancel is passed on, so that the user sees the request was taken even if
    // the engine needs a while to stop.
    if (mProgressViewController) {
        mProgressViewController->setProgressStatus(localized("Stopping restore operation..."));
        mProgressViewController->refreshView();
    }
    if (mODXEngine)
        mODXEngine->CancelBackupProcess();
    else if (mRsyncEngine)
        mRsyncEngine->CancelBackupProcess();
}

// --- Version restores ------------------------------------------------------------------------

ODXVersionRestoreController *RemoteViewController::versionRestoreController()
{
    return mMainController ? mMainController->VersionRestoreController() : nullptr;
}

// Version restores are run by a controller of their own: mRestoreActive and onEnd() play no part
// in them. The small progress shown here is hidden again by each of the reports for finish,
// failure and cancel.
void RemoteViewController::willStartVersionRestoreforPath(const QString &path, qint64 versionNumber,
                                                          const QString &)
{
    onMainThread([this, path, versionNumber] {
        OnlineLogController &log = OnlineLogController::SharedOnlineLogController();
        log.SetSessionPath(fileFor(RootUserFolder) + QStringLiteral("/SessionUpload/Int"));
        log.AppendOperationMessage(QStringLiteral("File selected for Restore: %1 (version: %2)").arg(path).arg(versionNumber));
        if (mMainController && mMainController->tabViewController())
            mMainController->tabViewController()->setRestoreMiniProgressHidden(false);
    });
}

void RemoteViewController::operationDidStart(ODXVersionRestoreController *)
{
    onMainThread([this] {
        if (mProgressViewController)
            mProgressViewController->onOperationStart();
    });
}

void RemoteViewController::operationDidReceiveData(QVariantMap progress, ODXVersionRestoreController *)
{
    onMainThread([this, progress] { onProgress(progress); });
}

void RemoteViewController::didFinishVersionRestoreforPath(const QString &, qint64, const QString &)
{
    onMainThread([this] {
        toggleProgressViewSetHidden(this, true);
        if (mMainController && mMainController->tabViewController())
            mMainController->tabViewController()->setRestoreMiniProgressHidden(true);
    });
}

void RemoteViewController::operationDidFailWithError(const QString &message, ODXVersionRestoreController *)
{
    onMainThread([this, message] {
        toggleProgressViewSetHidden(this, true);
        if (mMainController && mMainController->tabViewController())
            mMainController->tabViewController()->setRestoreMiniProgressHidden(true);
        DisplayMessage(QStringLiteral("Version restore failed. %1").arg(message.trimmed()));
    });
}

// Fetching the latest version ends like any other version restore, so it shares that clean-up; the
// version number is not used there.
void RemoteViewController::didDownloadLatestVersionForFile(const QString &path, qint64 versionNumber)
{
    didFinishVersionRestoreforPath(path, versionNumber, QString());
}

void RemoteViewController::versionRestoreDidCancel(ODXVersionRestoreController *)
{
    onMainThread([this] {
        toggleProgressViewSetHidden(this, true);
        if (mMainController && mMainController->tabViewController())
            mMainController->tabViewController()->setRestoreMiniProgressHidden(true);
        OnlineLogController::SharedOnlineLogController().AppendOperationMessage(
            QStringLiteral("Version restore cancelled"));
    });
}

// --- Time Machine attributes -------------------------------------------------------------------

QStringList RemoteViewController::timeMachineFoldersBelow(const QString &destination, const QString &item)
{
    // Searches level by level from where the item was restored. Only the last part of its path
    // counts: "docs/work" restored to "/home/u/Down" is searched from "/home/u/Down/work".
    QStringList found;
    const QString base = QDir::cleanPath(destination);
    // Depth is counted from the destination: "/home/u/Down" has 3 parts, so the restored item
    // itself is at depth 1 and an entry directly inside it at depth 2.
    const int baseDepth = int(base.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
    QStringList walk{base + QLatin1Char('/') + item.section(QLatin1Char('/'), -1)};
    while (!walk.isEmpty()) {
        const QString folder = walk.takeFirst();
        const QFileInfo info(folder);
        // Files enter the queue along with folders and are dropped here. Symbolic links are not
        // followed, so the walk cannot go in circles or leave the destination through one.
        if (!info.isDir() || info.isSymLink())
            continue;
        const QStringList names =
            QDir(folder).entryList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            // A match is reported but not searched further. This test comes before the depth
            // limit, so a match directly inside a folder at depth 5 is still found.
            if (name == QLatin1String("Backups.backupdb")) {
                found << path;
                continue;
            }
            // Keeps the search short in large restores: entries down to depth 5 are looked into,
            // and nothing below that is opened.
            const int depth = int(path.split(QLatin1Char('/'), Qt::SkipEmptyParts).size()) - baseDepth;
            if (depth <= 5)
                walk << path;
        }
    }
    return found;
}

// Runs after a successful restore only. An item without such folders gives an empty list and costs
// no more than the search.
void RemoteViewController::restoreXattributes()
{
    const QString destination = restoreDestination();
    // as_const keeps the loop from detaching the shared list, which would copy it.
    for (const QString &item : std::as_const(mRestoreFilesList))
        for (const QString &folder : timeMachineFoldersBelow(destination, item))
            KVXattrBackupManager::SharedKVXattrBackupManager()->resetXattributesForTimeMachine(folder);
}
