/*
 * Carries out the item actions of the remote tab: delete, rename, folder size, version list, share
 * and search in a folder. A menu entry or button leads to a method that checks the node, brings
 * its path to one form with treeKey() and starts a controller, a web request or the search view.
 * Controllers answer through delegate callbacks, which update the tree or the tab and stop its
 * animation; delete and rename also write a session log. The kind of user, or the delete
 * controller at hand, decides between the ODX and the rsync route. A delegate has to be set before
 * its controller starts, and a controller that is finished inside its own callback is deleted
 * later, from the event loop.
 */
#include "app/views/RemoteItemOperations.h"

#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/RemoteViewController.h"
#include "app/views/TreeViewController.h"
#include "app/views/TreeViewNode.h"
#include "app/views/VersionViewController.h"
#include "catalogue/KVRenameController.h"
#include "catalogue/ODXDeleteController.h"
#include "catalogue/ODXFolderSizeController.h"
#include "catalogue/ODXVersionHistoryController.h"
#include "foundation/KVAccountWebPage.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/KVWorkspaceExtensions.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVURLRequest.h"
#include "platform/KVVolumes.h"
#include "rsync/RSyncDeleteController.h"
#include "rsync/RsyncFolderSizeController.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>

namespace {

QString localized(const char *text) { return SVLocalizedString(QString::fromUtf8(text)); }

// Puts the values into the "%@" marks from left to right: "Size of folder '%@'  is %@." with
// "Docs" and "2 MB" gives "Size of folder 'Docs'  is 2 MB." Values beyond the last mark are
// dropped, and marks beyond the last value stay in the text.
QString fill(QString text, const QStringList &values)
{
    for (const QString &value : values) {
        const int at = int(text.indexOf(QLatin1String("%@")));
        if (at < 0)
            break;
        text.replace(at, 2, value);
    }
    return text;
}

// The action carries the node as a bare pointer and does not own it. An action without data gives
// null, which validateMenuItem() refuses.
TreeViewNode *nodeOf(const QAction *action)
{
    return static_cast<TreeViewNode *>(action->data().value<void *>());
}

} // namespace

// The tab is the parent and deletes this object. Its two menus and its Restore button must exist
// already, because the body adds entries to the menus and places buttons beside Restore.
RemoteItemOperations::RemoteItemOperations(RemoteViewController *tab, KVMainController *mainController)
    : QObject(tab), mTab(tab), mMainController(mainController)
{
    mDeleteLogger = std::make_unique<SVBackupProgressLogger>();
    mRenameLogger = std::make_unique<SVBackupProgressLogger>();
    addMenuEntries();
    // The Delete and Share buttons, left of Restore.
    mDeleteButton = new QPushButton(localized("Delete"), tab);
    mDeleteButton->setObjectName(QStringLiteral("remoteDeleteButton"));
    mShareButton = new QPushButton(localized("Share"), tab);
    mShareButton->setObjectName(QStringLiteral("remoteShareButton"));
    // If the Restore button's parent has another kind of layout, the two buttons are still made
    // and connected but not placed in a row.
    if (auto *row = qobject_cast<QHBoxLayout *>(tab->mRestoreButton->parentWidget()->layout())) {
        // Both go in at the same index, so the later one ends up on the left: with Restore at 2,
        // Share takes 2, then Delete takes 2 and pushes Share to 3 and Restore to 4.
        const int at = row->indexOf(tab->mRestoreButton);
        row->insertWidget(at, mShareButton);
        row->insertWidget(at, mDeleteButton);
    }
    connect(mDeleteButton, &QPushButton::clicked, this, &RemoteItemOperations::deleteFileFromServer);
    connect(mShareButton, &QPushButton::clicked, this, &RemoteItemOperations::shareFile);
}

// The delete controllers belong to the main controller and may outlive this object, so their
// pointer back to it is cleared here.
RemoteItemOperations::~RemoteItemOperations()
{
    if (mMainController) {
        if (ODXDeleteController *odx = mMainController->odxDeleteController())
            odx->setDelegate(nullptr);
        if (RSyncDeleteController *rsync = mMainController->rsyncDeleteController())
            rsync->setDelegate(nullptr);
    }
}

// Fills both context menus from one table. The object name given to an action is also the key by
// which validateMenuItem() decides on it, so the two have to change together.
void RemoteItemOperations::addMenuEntries()
{
    struct Entry
    {
        const char *title;
        const char *name;
        void (RemoteItemOperations::*act)(TreeViewNode *);
        // Entries marked true are left out of the rsync menu, which therefore has no Rename and no
        // Show Versions.
        bool odxOnly;
    };
    static const Entry entries[] = {
        {"Delete", "delteFile", &RemoteItemOperations::delteFile, false},
        {"Rename", "RenameFile", &RemoteItemOperations::RenameFile, true},
        {"Folder Size", "getFolderSize", &RemoteItemOperations::getFolderSize, false},
        {"Show Versions", "showVersionHistory", &RemoteItemOperations::showVersionHistory, true},
        {"Share", "shareFileFromMenu", &RemoteItemOperations::shareFileFromMenu, false},
        {"Search in Folder", "searchFile", &RemoteItemOperations::searchFile, false},
    };
    for (QMenu *menu : {mTab->mODXMenu, mTab->mRsyncMenu}) {
        const bool odxMenu = menu == mTab->mODXMenu;
        for (const Entry &e : entries) {
            if (e.odxOnly && !odxMenu)
                continue;
            QAction *action = menu->addAction(localized(e.title));
            action->setObjectName(QString::fromLatin1(e.name));
            const auto act = e.act;
            // The node is read from the action when it is triggered, not when it is connected,
            // because the same action serves a different node each time the menu opens.
            connect(action, &QAction::triggered, this, [this, action, act] { (this->*act)(nodeOf(action)); });
        }
        // The tab sets the clicked node on every entry before the menu shows.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            // The refresh entry keeps whatever state it has. An entry whose name
            // validateMenuItem() does not know is greyed out.
            for (QAction *action : menu->actions())
                if (action->objectName() != QLatin1String("RefreshRemoteView"))
                    action->setEnabled(validateMenuItem(action->objectName(), nodeOf(action)));
        });
    }
}

// False as well when there is no main controller, so the ODX-only actions are then refused.
bool RemoteItemOperations::isODX() const
{
    return mMainController && mMainController->userObject().isODXUser();
}

// Used twice: to grey out menu entries, and again at the start of the actions, which can also be
// called without the menu. The tree's dummy node and its root are refused for every action.
bool RemoteItemOperations::validateMenuItem(const QString &action, const TreeViewNode *node) const
{
    if (!node || node == mTab->treeController()->mDummyNode() || node == mTab->treeController()->mRootItem())
        return false;
    const bool folder = !node->isAFile();
    if (action == QLatin1String("getFolderSize") || action == QLatin1String("searchFile")
        || action == QLatin1String("RefreshRemoteView"))
        return folder;
    // A version number below 2 means there is no earlier version to list. Text that is not a
    // number converts to 0 and is refused too.
    if (action == QLatin1String("showVersionHistory"))
        return isODX() && !folder && node->getFileVersion().toInt() >= 2;
    if (action == QLatin1String("RenameFile"))
        return isODX();
    // Delete and share of the clicked item.
    return action == QLatin1String("delteFile") || action == QLatin1String("shareFileFromMenu");
}

// Returns the number of the button pressed; startDelete() takes 1, the default button, as consent.
// With no alternate button given, the pane just informs.
int RemoteItemOperations::alert(const QString &message, const QString &title, const QString &defaultButton,
                                const QString &alternateButton)
{
    mLastAlert = message;
    AlertPaneWindowController pane(defaultButton, alternateButton, QString(), nullptr, mTab->window());
    return pane.displayMessage(message, title, true);
}

// Gives a path made of the application folder, the kind and the log time, with the kind's folder
// created but not the file. An empty result means there is no place to log, and the callers test
// for it before they write.
QString RemoteItemOperations::newSessionFile(const QString &kind)
{
    QString root = KVSupportFileManager::kvFileManager()->pathForApplicationFile(21);
    if (root.isEmpty())
        return QString();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString folder = root + kind;
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + SVUtility::getLogTime();
}

// Gives a path the form the tree uses for its keys: one slash in front and none behind. "docs/a/"
// and "//docs/a" both become "/docs/a", and "/" or an empty text becomes "/". Slashes inside the
// path are not touched. Paths have to pass through here before they are compared with tree keys or
// with renameItems().
QString RemoteItemOperations::treeKey(const QString &path)
{
    QString key = path;
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    while (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    return QLatin1Char('/') + key;
}

// --- Delete ----------------------------------------------------------------------

void RemoteItemOperations::deleteFileFromServer()
{
    // The ticked items whose folder is not ticked as a whole, as the tree
    // shows them.
    QStringList paths;
    // The root is skipped, so ticking the whole tree does not send "/" as a path to delete.
    for (TreeViewNode *node : mTab->treeController()->getAllSelectedNode())
        if (node && node != mTab->treeController()->mRootItem())
            paths << treeKey(node->fullPath());
    if (paths.isEmpty()) {
        mTab->DisplayMessage(localized("No items selected"));
        return;
    }
    startDelete(paths);
}

// Deletes the clicked item alone, whatever else is ticked.
void RemoteItemOperations::delteFile(TreeViewNode *node)
{
    if (!validateMenuItem(QStringLiteral("delteFile"), node))
        return;
    startDelete({treeKey(node->fullPath())});
}

// Both ways of deleting meet here, so neither can skip the question. Any answer but 1 leaves
// everything as it was, since the animation and the controller start after it.
void RemoteItemOperations::startDelete(const QStringList &paths)
{
    if (!mMainController)
        return;
    if (alert(RemoteItemOperations::deleteQuestion(localized("Would you like to delete the selected item(s)?"), paths), localized("ApplicationName"),
              localized("Yes"), localized("No"))
        != 1)
        return;
    mTab->startAnimation();
    mTab->setOperationName(localized("Deleting..."));
    mTab->DisplayMessage(QString());
    // The ODX controller is asked for first and the rsync one is used when there is none. With
    // neither, nothing will call back, so the animation is stopped here.
    if (ODXDeleteController *odx = mMainController->odxDeleteController()) {
        // The delegate is set before the start so that the first callback is not lost.
        odx->setDelegate(this);
        odx->setDestinationPath(KVVolumes::pathForDrive(mMainController->currentDestinationDrive())
                                + QLatin1Char('/'));
        odx->startDelete(paths);
    } else if (RSyncDeleteController *rsync = mMainController->rsyncDeleteController()) {
        rsync->setDelegate(this);
        rsync->startDelete(paths);
    } else {
        mTab->stopAnimation();
    }
}

// Gives the run a log file of its own; deletedPath(), the error callback and deleteEnd() append to
// it.
void RemoteItemOperations::deleteDidStart(ODXDeleteController *)
{
    mDeleteSessionFilePath = newSessionFile(QStringLiteral("Delete"));
}

void RemoteItemOperations::deleteDidStart(RSyncDeleteController *)
{
    mDeleteSessionFilePath = newSessionFile(QStringLiteral("Delete"));
}

// Handles one path reported as deleted: logs it, takes its node out of the tree and tells the
// catalogue. An empty path is ignored.
void RemoteItemOperations::deletedPath(const QString &path)
{
    if (path.isEmpty())
        return;
    // The log line drops one leading slash: "/docs/a.txt" is written as "docs/a.txt".
    QString shown = path;
    if (shown.startsWith(QLatin1Char('/')))
        shown.remove(0, 1);
    const QString line = QStringLiteral("Deleted file %1").arg(shown);
    if (!mDeleteSessionFilePath.isEmpty())
        mDeleteLogger->writeSessionLog(line, mDeleteSessionFilePath, false);
    SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
    // The tree keys its nodes with one leading separator and no closing one,
    // whatever form the reply used.
    mTab->treeController()->deleteNodeFromTreeWithPath(treeKey(path));
    mTab->reloadData();
    // The catalogue gets the path as it was received, not in the form of the tree key.
    if (auto catalogue = mMainController ? mMainController->dbManager() : nullptr)
        catalogue->addFileToDelete(path);
}

void RemoteItemOperations::deleteDidReceiveData(const QString &path)
{
    deletedPath(path);
}

// A batch of maps, handled one by one. An item without "FilePath" gives an empty text, which
// deletedPath() skips.
void RemoteItemOperations::deleteDidReceiveData(const QVariantList &items)
{
    for (const QVariant &item : items)
        deletedPath(item.toMap().value(QStringLiteral("FilePath")).toString());
}

// Concerns one file: it is only logged, its node stays in the tree, and the run ends separately
// through deleteEnd().
void RemoteItemOperations::deleteDidReceiveErrors(const QString &error, const QString &file)
{
    const QString line = QStringLiteral("Delete failed for :%1 Error: %2").arg(file, error);
    if (!mDeleteSessionFilePath.isEmpty())
        mDeleteLogger->writeSessionLog(line, mDeleteSessionFilePath, false);
    SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
}

// Common end of a run for both controllers. On failure the user sees a general text while the
// controller's own message goes to the session log.
void RemoteItemOperations::deleteEnd(bool success, const QString &message)
{
    mTab->stopAnimation();
    if (success) {
        if (!mDeleteSessionFilePath.isEmpty())
            mDeleteLogger->writeSessionLog(localized("Deleted successfully") + QLatin1Char('\n')
                                               + QString(50, QLatin1Char('-')),
                                           mDeleteSessionFilePath, true);
    } else {
        mTab->DisplayMessage(localized("Unable to delete. Try later."));
        if (!message.isEmpty() && !mDeleteSessionFilePath.isEmpty())
            mDeleteLogger->writeSessionLog(message, mDeleteSessionFilePath, true);
    }
    // Comes after the closing line has been written, so that the log is complete when its upload
    // is requested.
    if (mMainController)
        mMainController->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), QStringLiteral("Delete")}});
    refreshStorageUsed();
    emit deleteEnded(success ? QStringLiteral("success") : QStringLiteral("failure"));
}

// Called once a delete has ended or the last pending rename is done; without a main controller or
// tab view it does nothing.
void RemoteItemOperations::refreshStorageUsed()
{
    if (KVTabViewController *tabs = mMainController ? mMainController->tabViewController() : nullptr)
        tabs->viewWasClickedLater();
}

// This and the three callbacks below differ just in their controller type and outcome; deleteEnd()
// does the work, so a change there covers both routes.
void RemoteItemOperations::deleteDidFinishSuccessfully(ODXDeleteController *)
{
    deleteEnd(true, QString());
}

void RemoteItemOperations::deleteDidFailWithError(const QString &message, ODXDeleteController *)
{
    deleteEnd(false, message);
}

void RemoteItemOperations::deleteDidFinishSuccessfully(RSyncDeleteController *)
{
    deleteEnd(true, QString());
}

void RemoteItemOperations::deleteDidFailWithError(const QString &message, RSyncDeleteController *)
{
    deleteEnd(false, message);
}

// --- Rename ----------------------------------------------------------------------

QString RemoteItemOperations::renameRefusal(const TreeViewNode *node, const QString &newName)
{
    // The reasons are tested in turn and the first that applies is returned as text for the user;
    // an empty result means the name can be used.
    if (!node)
        return localized("Nothing to rename.");
    // Trimming is for this test alone. A name such as " a " passes and keeps its spaces.
    if (newName.trimmed().isEmpty())
        return localized("The name cannot be empty.");
    // A slash would turn the new name into a path to another folder, and a null character ends a
    // path for the system.
    if (newName.contains(QLatin1Char('/')) || newName.contains(QChar(0)))
        return localized("The name cannot contain \"/\".");
    // These two stand for the folder itself and its parent, not for an item.
    if (newName == QLatin1String(".") || newName == QLatin1String(".."))
        return localized("\".\" and \"..\" cannot be used as names.");
    if (newName == node->relativePath())
        return localized("The name is the same as before.");
    // Compares with the children loaded so far, so a name in a part of the folder not yet listed
    // is not noticed here. The comparison is case-sensitive. A node without a parent skips it.
    if (const TreeViewNode *parent = node->parent())
        for (const TreeViewNode *sibling : parent->loadedChildren())
            if (sibling != node && sibling->relativePath() == newName)
                return fill(localized("An item named '%@' already exists in this folder."), {newName});
    return QString();
}

// Opens the sheet and returns at once; the rename begins later, from the button. The sheet owns
// the field, the reason label and the buttons, and deletes itself when closed.
void RemoteItemOperations::RenameFile(TreeViewNode *node)
{
    if (!validateMenuItem(QStringLiteral("RenameFile"), node))
        return;
    mTab->DisplayMessage(QString());
    auto *sheet = new QDialog(mTab->window());
    sheet->setObjectName(QStringLiteral("renameSheet"));
    sheet->setWindowTitle(localized("Rename"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto *title = new QLabel(fill(localized("New name for '%@':"), {node->relativePath()}), sheet);
    title->setObjectName(QStringLiteral("renameTitle"));
    mRenameField = new QLineEdit(node->relativePath(), sheet);
    mRenameField->setObjectName(QStringLiteral("renameField"));
    // The old name is selected, so typing replaces it.
    mRenameField->selectAll();
    mRenameReason = new QLabel(sheet);
    mRenameReason->setObjectName(QStringLiteral("renameReason"));
    mRenameReason->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(sheet);
    mRenameButton = buttons->addButton(localized("Rename"), QDialogButtonBox::AcceptRole);
    mRenameButton->setObjectName(QStringLiteral("renameButton"));
    mRenameButton->setDefault(true);
    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("renameCancelButton"));
    auto *layout = new QVBoxLayout(sheet);
    layout->addWidget(title);
    layout->addWidget(mRenameField);
    layout->addWidget(mRenameReason);
    layout->addWidget(buttons);
    sheet->setMinimumWidth(380);
    // The tree may drop the node while the sheet is open, so a weak pointer is kept and locked at
    // the click. The node must already be held by a shared_ptr, or shared_from_this() throws.
    std::weak_ptr<TreeViewNode> weak = node->shared_from_this();
    // The button box is not connected to the dialog's accept(), so a refused name leaves the sheet
    // open with its reason. An empty refusal means the rename has started, not that it has
    // finished.
    connect(mRenameButton, &QPushButton::clicked, this, [this, sheet, weak] {
        const std::shared_ptr<TreeViewNode> target = weak.lock();
        const QString refusal = target ? renameNode(target.get(), mRenameField->text())
                                       : localized("The item is no longer in the tree.");
        if (refusal.isEmpty())
            sheet->close();
        else
            mRenameReason->setText(refusal);
    });
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::close);
    mRenameSheet = sheet;
    sheet->open();
}

// Returns the reason for a refusal, or an empty text once the controller has been started. The
// outcome arrives later in the rename callbacks.
QString RemoteItemOperations::renameNode(TreeViewNode *node, const QString &newName)
{
    const QString refusal = renameRefusal(node, newName);
    if (!refusal.isEmpty())
        return refusal;
    if (!mMainController)
        return localized("Unable to rename. Try later.");
    const QString original = treeKey(node->fullPath());
    // Cuts the last part off the key: "/docs/a.txt" renamed to "b.txt" gives "/docs" and then
    // "/docs/b.txt". At the top level "/a.txt" leaves an empty parent, which gives "/b.txt".
    const QString parent = original.left(original.lastIndexOf(QLatin1Char('/')));
    const QString renamed = parent + QLatin1Char('/') + newName;
    auto controller = std::make_unique<KVRenameController>();
    controller->setDelegate(this);
    mMainController->setUserAndProxyToObject(*controller);
    // Marks the item as being renamed. The callbacks take the mark away again, and
    // renameDiDFinish() sees from an empty set that nothing is pending.
    mTab->renameItems().insert(original);
    mRenameSessionFilePath = newSessionFile(QStringLiteral("Rename"));
    controller->setDestinationDrive(KVVolumes::pathForDrive(mMainController->currentDestinationDrive())
                                    + QLatin1Char('/'));
    // The controller moves into mRenames before it starts, because renameDiDFinish() looks for it
    // there, even if called during the start. The plain pointer is for the start call after the
    // move.
    KVRenameController *raw = controller.get();
    mRenames.push_back(std::move(controller));
    mTab->startAnimation();
    mTab->setOperationName(localized("Renaming..."));
    raw->startRenameWithPaths({QVariantMap{{QStringLiteral("OriginalPath"), original},
                                           {QStringLiteral("RenamedPath"), renamed}}});
    return QString();
}

// Moves the renamed node to its new key, along with the loaded nodes below it, then removes the
// mark and logs the rename. If the node has left the tree meanwhile, the mark and the log are
// still dealt with.
void RemoteItemOperations::renameDidReceiveData(const QString &oldPath, const QString &newPath)
{
    const QString oldKey = treeKey(oldPath);
    const QString newKey = treeKey(newPath);
    TreeViewController *tree = mTab->treeController();
    if (TreeViewNode *node = tree->nodeForPath(oldKey)) {
        // The node and everything below it are known under the new path.
        TreeViewPathMap *map = tree->mMapTable();
        // Held until the node has its new name, so no other thread that takes this lock finds half
        // of the keys moved.
        std::lock_guard<std::recursive_mutex> lock(map->mutex);
        // Entries are gathered first and inserted after the loop, since inserting during the walk
        // could upset the iterator or bring moved entries up again.
        QList<QPair<QString, std::shared_ptr<TreeViewNode>>> moved;
        for (auto it = map->nodes.begin(); it != map->nodes.end();) {
            // The added slash keeps neighbours out: with "/docs" renamed to "/papers",
            // "/docs/a.txt" becomes "/papers/a.txt" while "/docs2" stays.
            if (it.key() == oldKey || it.key().startsWith(oldKey + QLatin1Char('/'))) {
                moved.append({newKey + it.key().mid(oldKey.size()), it.value()});
                it = map->nodes.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto &entry : std::as_const(moved))
            map->nodes.insert(entry.first, entry.second);
        // The node takes the last part of the new key, "papers" for "/papers".
        node->renameTreeNodeWithName(newKey.section(QLatin1Char('/'), -1));
    }
    mTab->renameItems().remove(oldKey);
    const QString line = QStringLiteral("Renamed file %1 to %2").arg(oldPath, newPath);
    SVBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
    if (!mRenameSessionFilePath.isEmpty())
        mRenameLogger->writeSessionLog(line, mRenameSessionFilePath, true);
    SVBackupProgressLogger::progressLogger().logSyncInteractiveSession(line, false);
    mTab->reloadData();
}

// The path goes through treeKey() because renameNode() stored the mark in that form.
void RemoteItemOperations::endRename(const QString &oldPath)
{
    mTab->renameItems().remove(treeKey(oldPath));
}

// Ends one rename. Several may run at once, so the animation, the log upload and the refresh wait
// until no marked item is left.
void RemoteItemOperations::renameDiDFinish(KVRenameController *controller)
{
    // Released later: this is its own callback.
    for (auto it = mRenames.begin(); it != mRenames.end(); ++it)
        if (it->get() == controller) {
            // Released first so that erasing the entry does not delete the controller whose code
            // is still running; the queued call deletes it after the return. The loop has to stop
            // here, as the erase makes its iterator invalid.
            KVRenameController *done = it->release();
            mRenames.erase(it);
            QMetaObject::invokeMethod(this, [done] { delete done; }, Qt::QueuedConnection);
            break;
        }
    if (mTab->renameItems().isEmpty()) {
        mTab->stopAnimation();
        if (mMainController)
            mMainController->sessionLogsUploadWithOperationsDetails(
                {{QStringLiteral("opType"), QStringLiteral("Rename")}});
        refreshStorageUsed();
    }
    emit renameEnded(mLastAlert.isEmpty() && mTab->renameItems().isEmpty() ? QStringLiteral("success")
                                                                           : QStringLiteral("failure"));
}

// The failure names its item, so just that one loses its mark; marks of other renames stay.
void RemoteItemOperations::renameDidFailWithError(const QString &error, KVRenameController *, const QString &oldPath)
{
    endRename(oldPath);
    mTab->stopAnimation();
    const QString line = QStringLiteral("Rename operation failed with error: %1").arg(error);
    SVBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
    if (!mRenameSessionFilePath.isEmpty())
        mRenameLogger->writeSessionLog(line, mRenameSessionFilePath, true);
    mTab->reloadData();
    mTab->DisplayMessage(localized("Unable to rename. Try later."));
}

void RemoteItemOperations::renameDidFailWithError(const QString &error, KVRenameController *)
{
    // The move on the drive failed: nothing changed; the item opens again
    // and the user is told.
    mTab->renameItems().clear();
    mTab->stopAnimation();
    // An error text of fewer than two characters is not logged; the user is told either way.
    if (error.size() >= 2) {
        const QString line = QStringLiteral("Rename operation failed with error: %1").arg(error);
        SVBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
        if (!mRenameSessionFilePath.isEmpty())
            mRenameLogger->writeSessionLog(line, mRenameSessionFilePath, true);
    }
    mTab->DisplayMessage(localized("Unable to rename. Try later."));
}

// --- Folder size -------------------------------------------------------------------

QString RemoteItemOperations::folderSizeText(const QString &folder, const QVariantMap &answer, bool fromCatalogue)
{
    // Negative answers are codes: -2 for an account under maintenance, -1 for a size that could
    // not be found. A missing "fileSize" reads as 0 and is shown as a size.
    const double size = answer.value(QStringLiteral("fileSize")).toDouble();
    if (size == -2)
        return localized("Your account is under maintenance. Try later.");
    if (size == -1)
        return localized("Unable to retrieve the file size at this moment. Try again later. ");
    // Takes the last part that is not empty, so "/docs/photos" and "/docs/photos/" both give
    // "photos".
    const QString name = folder.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    // The two sources use different units. A catalogue size is used as it is, the other is
    // multiplied by 1024, so an answer of 3 is formatted as 3072 bytes. This branch also serves a
    // catalogue answer that has no file count.
    if (!fromCatalogue || !answer.contains(QStringLiteral("FileCount")))
        return fill(localized("Size of folder '%@'  is %@."),
                    {name, SVUtility::formatedFileSizeAsString(fromCatalogue ? size : size * 1024)});
    return fill(localized("Size of folder '%@'  is %@"), {name, SVUtility::formatedFileSizeAsString(size)})
        + QLatin1Char('\n')
        + fill(localized("Contains: %@ files"),
               {KVStringExtensions::numberFormat(answer.value(QStringLiteral("FileCount")).toString())});
}

// Keeps the path in mFolderSizePath because the answer does not bring it back. The ODX or the
// rsync controller is chosen by the kind of user.
void RemoteItemOperations::getFolderSize(TreeViewNode *node)
{
    if (!validateMenuItem(QStringLiteral("getFolderSize"), node) || !mMainController)
        return;
    mTab->startAnimation();
    mTab->setOperationName(localized("Calculating Folder Size... "));
    mFolderSizePath = treeKey(node->fullPath());
    if (isODX()) {
        // Held in a member until the next request, which replaces it and so destroys the earlier
        // one.
        mODXFolderSize = std::make_unique<ODXFolderSizeController>();
        mMainController->setUserAndProxyToObject(*mODXFolderSize);
        mODXFolderSize->setFilePath(mFolderSizePath);
        mODXFolderSize->setDelegate(this);
        mODXFolderSize->startFolderSizeCalculation();
    } else {
        // The web script answers slowly: on a thread of its own.
        auto controller = std::make_shared<RsyncFolderSizeController>();
        mMainController->setUserAndProxyToObject(*controller);
        controller->setFilePath(mFolderSizePath);
        controller->setDelegate(this);
        // The thread's copy of the shared pointer keeps the controller alive after this method has
        // returned.
        std::thread([controller] { controller->startFolderSizeCalculation(); }).detach();
    }
}

// The signal goes out before the alert, so listeners have the text before the user answers.
void RemoteItemOperations::showFolderSize(const QString &folder, const QVariantMap &answer, bool fromCatalogue)
{
    mTab->stopAnimation();
    const QString text = folderSizeText(folder, answer, fromCatalogue);
    emit folderSizeShown(text);
    alert(text, localized("ApplicationName"), localized("OK"));
}

void RemoteItemOperations::FolderSizeCalculationDidFinishSuccessfully(ODXFolderSizeController *,
                                                                      const QVariantMap &output)
{
    // The work is queued to this object's thread, since the callback may run elsewhere and widgets
    // belong to the main thread. The answer is copied into the call, and the pointer is tested
    // again when it runs.
    QPointer<RemoteItemOperations> self(this);
    QMetaObject::invokeMethod(this, [self, output] {
        if (self)
            self->showFolderSize(self->mFolderSizePath, output, true);
    }, Qt::QueuedConnection);
}

void RemoteItemOperations::FolderSizeCalculationDidFailWithError(const QString &, ODXFolderSizeController *)
{
    QPointer<RemoteItemOperations> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (!self)
            return;
        self->mTab->stopAnimation();
        self->mTab->DisplayMessage(localized("Unable to fetch folder size. Try later."));
    }, Qt::QueuedConnection);
}

void RemoteItemOperations::FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController *,
                                                                      const QVariantMap &output)
{
    QPointer<RemoteItemOperations> self(this);
    QMetaObject::invokeMethod(this, [self, output] {
        // The false marks an answer from the web script, whose size folderSizeText() multiplies by
        // 1024.
        if (self)
            self->showFolderSize(self->mFolderSizePath, output, false);
    }, Qt::QueuedConnection);
}

void RemoteItemOperations::FolderSizeCalculationDidFailWithError(const QString &, RsyncFolderSizeController *)
{
    QPointer<RemoteItemOperations> self(this);
    // Queued like the success case, because the rsync controller works on a thread of its own.
    QMetaObject::invokeMethod(this, [self] {
        if (!self)
            return;
        self->mTab->stopAnimation();
        self->mTab->DisplayMessage(localized("Unable to fetch folder size. Try later."));
    }, Qt::QueuedConnection);
}

// --- Versions ----------------------------------------------------------------------

void RemoteItemOperations::showVersionHistory(TreeViewNode *node)
{
    if (!validateMenuItem(QStringLiteral("showVersionHistory"), node) || !mMainController)
        return;
    // Without a version list there is nowhere to show the result, so no request is made.
    VersionViewController *list = mTab->versionViewController();
    if (!list)
        return;
    const QString path = treeKey(node->fullPath());
    mVersionHistory = std::make_unique<ODXVersionHistoryController>();
    mVersionHistory->setFilePath(path);
    mVersionHistory->setDelegate(this);
    mMainController->setUserAndProxyToObject(*mVersionHistory);
    mTab->removeVersionView();
    mTab->showVersionView();
    // Rows of the item shown before are removed at once, so they never stand under the new path
    // while its request runs.
    list->removeAllVersionsArray();
    list->setFileLabel(path);
    list->setVersionFilepath(path);
    list->setHiddenVersionHistoryProgress(false);
    // Started last: the list is already emptied and its progress visible, so an answer that comes
    // at once is not wiped out.
    mVersionHistory->StartVersionHistory();
}

void RemoteItemOperations::ODXVersionHistoryDidFinishSuccessfully(ODXVersionHistoryController *controller,
                                                                  const QList<FileSystemNode> &versions)
{
    // An answer from a controller that is no longer the current one is ignored, so it cannot fill
    // the list for another item.
    if (controller != mVersionHistory.get())
        return;
    if (VersionViewController *list = mTab->versionViewController()) {
        list->setVersionsArray(std::vector<FileSystemNode>(versions.begin(), versions.end()));
        list->setHiddenVersionHistoryProgress(true);
    }
    // The controller is still running this callback, so its deletion is queued. Releasing it also
    // empties the member, and a second callback from it then fails the test above.
    ODXVersionHistoryController *done = mVersionHistory.release();
    QMetaObject::invokeMethod(this, [done] { delete done; }, Qt::QueuedConnection);
}

void RemoteItemOperations::ODXVersionHistoryDidFailWithError(const QString &, ODXVersionHistoryController *controller)
{
    if (controller != mVersionHistory.get())
        return;
    if (VersionViewController *list = mTab->versionViewController()) {
        // The label that held the path now carries the error, and the list is left empty.
        list->setFileLabel(localized("Unable to fetch versions. Try again."));
        list->removeAllVersionsArray();
        list->setHiddenVersionHistoryProgress(true);
    }
    ODXVersionHistoryController *done = mVersionHistory.release();
    QMetaObject::invokeMethod(this, [done] { delete done; }, Qt::QueuedConnection);
}

// --- Share -------------------------------------------------------------------------

void RemoteItemOperations::shareFile()
{
    QList<TreeViewNode *> nodes;
    // Takes just the nodes whose check state is 1, and not the root. An empty list is passed on as
    // well, since share() has a message for it.
    for (TreeViewNode *node : mTab->treeController()->getAllSelectedNode())
        if (node && node->checkState() == 1 && node != mTab->treeController()->mRootItem())
            nodes << node;
    share(nodes);
}

void RemoteItemOperations::shareFileFromMenu(TreeViewNode *node)
{
    if (!validateMenuItem(QStringLiteral("shareFileFromMenu"), node))
        return;
    share({node});
}

// Common path of the button and the menu entry. The key is tested before the selection, so an
// account with a private key gets that explanation even when nothing is ticked.
void RemoteItemOperations::share(const QList<TreeViewNode *> &nodes)
{
    if (!mMainController)
        return;
    const User &user = mMainController->userObject();
    const QString title = localized("ApplicationName");
    if (!user.isDefaultKey()) {
        alert(localized("Your account has been configured with a private encryption key. File/folder sharing is "
                        "allowed only for a default key account."),
              title, localized("OK"));
        return;
    }
    QList<std::pair<bool, QString>> items;
    // The first value tells a file from a folder, which the path alone does not show, as treeKey()
    // removes a closing slash.
    for (TreeViewNode *node : nodes)
        items.append({node->isAFile(), treeKey(node->fullPath())});
    if (items.isEmpty()) {
        alert(localized("Select file(s)/folder(s) to share"), title, localized("OK"));
        return;
    }
    const QString body = KVAccountWebPage::shareRequestBody(user.UserName(), user.Password(), items);
    // The password travels in the body: over HTTPS only.
    getAccessTokenConnection.reset(ScriptURLConnection::startFormPost(
        KVAccountWebPage::tokenRequestURL(SVLocalizedString(QStringLiteral("KavrinWebHost"))), body, this));
}

void RemoteItemOperations::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // Reacts to the current request alone; a null or replaced connection is ignored.
    if (!connection || connection != getAccessTokenConnection.get())
        return;
    const QUrl page = KVAccountWebPage::signedInPage(data, SVLocalizedString(QStringLiteral("KavrinWebHost")));
    // An answer that yields no page opens nothing; the connection is given up in both cases.
    if (!page.isEmpty())
        KVWorkspaceExtensions::openURL(page);
    // deleteLater() is used because the connection is still delivering this call; release()
    // empties the member first, so it is not deleted twice.
    getAccessTokenConnection.release()->deleteLater();
}

void RemoteItemOperations::connectionFailedWithError(const KVWebError &, ScriptURLConnection *connection)
{
    if (connection && connection == getAccessTokenConnection.get())
        getAccessTokenConnection.release()->deleteLater();
}

// --- Search in a folder --------------------------------------------------------------

void RemoteItemOperations::searchFile(TreeViewNode *node)
{
    if (!validateMenuItem(QStringLiteral("searchFile"), node) || !mMainController)
        return;
    mTab->DisplayMessage(QString());
    // With its closing slash the text covers what lies inside the folder: "/docs/" is no prefix of
    // "/docs2".
    const QString root = treeKey(node->fullPath()) + QLatin1Char('/');
    // The field is filled before the search view is shown. Without a tab view the main controller
    // is still asked to search.
    if (KVTabViewController *tabs = mMainController->tabViewController()) {
        tabs->mSearchField->setText(root);
        tabs->displaySearchViewForMenu();
    }
    mMainController->displaySearchView(QStringLiteral(" "), root);
}

// Names at most ten paths so the question stays readable: 12 paths give ten lines and "and 2
// more", while exactly ten give no extra line.
QString RemoteItemOperations::deleteQuestion(const QString &question, const QStringList &paths)
{
    constexpr int kShown = 10;
    QStringList named = paths.mid(0, kShown);
    if (paths.size() > kShown)
        named << QStringLiteral("and %1 more").arg(paths.size() - kShown);
    return question + QStringLiteral("\n\n") + named.join(u'\n');
}
