#pragma once

#include "catalogue/KVRenameControllerDelegateProtocol.h"
#include "catalogue/ODXDeleteControllerDelegateProtocol.h"
#include "catalogue/ODXFolderSizeControllerDelegateProtocol.h"
#include "catalogue/ODXVersionHistoryControllerDelegateProtocol.h"
#include "foundation/ScriptURLConnection.h"
#include "rsync/RSyncDeleteControllerDelegateProtocol.h"
#include "rsync/RsyncFolderSizeControllerDelegateProtocol.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class KVMainController;
class KVRenameController;
class ODXFolderSizeController;
class ODXVersionHistoryController;
class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class RemoteViewController;
class RsyncFolderSizeController;
class SVBackupProgressLogger;
class TreeViewNode;

// The operations of the restore tab on single items of the backup tree:
// delete (ticked items or the clicked one, after a question), rename (drive
// accounts, through a sheet that refuses names that cannot be used and says
// why), folder size, the versions of a file, share (default-key accounts,
// over HTTPS) and a search in a folder. Each changes the tree in place: a
// deleted item's row goes whatever path form the reply uses, a renamed
// folder's whole subtree is known under its new path.
class RemoteItemOperations : public QObject,
                             public ODXDeleteControllerDelegateProtocol,
                             public RSyncDeleteControllerDelegateProtocol,
                             public KVRenameControllerDelegateProtocol,
                             public ODXFolderSizeControllerDelegateProtocol,
                             public RsyncFolderSizeControllerDelegateProtocol,
                             public ODXVersionHistoryControllerDelegateProtocol,
                             public ScriptURLConnectionDelegate
{
    Q_OBJECT
public:
    // Joins the tab's context menus and bottom row; lives with the tab.
    RemoteItemOperations(RemoteViewController *tab, KVMainController *mainController);
    ~RemoteItemOperations() override;

    // The delete question with the items it removes (the first ten, then how
    // many more), as the restore tree and the search tab ask it.
    static QString deleteQuestion(const QString &question, const QStringList &paths);

    // --- Actions -------------------------------------------------------------
    void deleteFileFromServer();
    void delteFile(TreeViewNode *node);
    // Opens the rename sheet for the node (drive accounts).
    void RenameFile(TreeViewNode *node);
    // Renames the node; the reason when the name cannot be used (nothing
    // changes then), else "".
    QString renameNode(TreeViewNode *node, const QString &newName);
    void getFolderSize(TreeViewNode *node);
    void showVersionHistory(TreeViewNode *node);
    void shareFile();
    void shareFileFromMenu(TreeViewNode *node);
    void searchFile(TreeViewNode *node);
    bool validateMenuItem(const QString &action, const TreeViewNode *node) const;

    // Why a new name cannot be given to the node; "" when it can. The same
    // name is refused too (it would change nothing).
    static QString renameRefusal(const TreeViewNode *node, const QString &newName);
    // The text of a folder-size answer ({"fileSize", "FileCount"}).
    static QString folderSizeText(const QString &folder, const QVariantMap &answer, bool fromCatalogue);
    // A path of a delete or rename reply as the tree keys it: one leading
    // "/", no closing one.
    static QString treeKey(const QString &path);

    // The rename sheet while it is open, and its parts (tests).
    QDialog *renameSheet() const { return mRenameSheet; }
    QLineEdit *renameField() const { return mRenameField; }
    QLabel *renameReason() const { return mRenameReason; }
    QPushButton *renameButton() const { return mRenameButton; }
    QPushButton *mDeleteButton = nullptr;
    QPushButton *mShareButton = nullptr;
    QString deleteSessionFilePath() const { return mDeleteSessionFilePath; }
    QString renameSessionFilePath() const { return mRenameSessionFilePath; }
    QString lastAlertText() const { return mLastAlert; }

    // --- Callbacks -----------------------------------------------------------
    void deleteDidStart(ODXDeleteController *controller) override;
    void deleteDidReceiveData(const QString &path) override;
    void deleteDidReceiveErrors(const QString &error, const QString &file) override;
    void deleteDidFinishSuccessfully(ODXDeleteController *controller) override;
    void deleteDidFailWithError(const QString &message, ODXDeleteController *controller) override;
    void deleteDidStart(RSyncDeleteController *controller) override;
    void deleteDidReceiveData(const QVariantList &items) override;
    void deleteDidFinishSuccessfully(RSyncDeleteController *controller) override;
    void deleteDidFailWithError(const QString &message, RSyncDeleteController *controller) override;

    void renameDidReceiveData(const QString &oldPath, const QString &newPath) override;
    void renameDiDFinish(KVRenameController *controller) override;
    void renameDidFailWithError(const QString &error, KVRenameController *controller, const QString &oldPath) override;
    void renameDidFailWithError(const QString &error, KVRenameController *controller) override;

    void FolderSizeCalculationDidFinishSuccessfully(ODXFolderSizeController *controller,
                                                    const QVariantMap &output) override;
    void FolderSizeCalculationDidFailWithError(const QString &error, ODXFolderSizeController *controller) override;
    void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController *controller,
                                                    const QVariantMap &output) override;
    void FolderSizeCalculationDidFailWithError(const QString &error, RsyncFolderSizeController *controller) override;

    void ODXVersionHistoryDidFinishSuccessfully(ODXVersionHistoryController *controller,
                                                const QList<FileSystemNode> &versions) override;
    void ODXVersionHistoryDidFailWithError(const QString &error, ODXVersionHistoryController *controller) override;

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;

signals:
    void deleteEnded(const QString &outcome);
    void renameEnded(const QString &outcome);
    void folderSizeShown(const QString &text);

private:
    // The tab controller recomputes the storage used once the store settled.
    void refreshStorageUsed();
    bool isODX() const;
    int alert(const QString &message, const QString &title, const QString &defaultButton,
              const QString &alternateButton = QString());
    QString newSessionFile(const QString &kind);
    void startDelete(const QStringList &paths);
    void deletedPath(const QString &path);
    void deleteEnd(bool success, const QString &message);
    void share(const QList<TreeViewNode *> &nodes);
    void addMenuEntries();
    void showFolderSize(const QString &folder, const QVariantMap &answer, bool fromCatalogue);
    void endRename(const QString &oldPath);

    RemoteViewController *mTab;
    KVMainController *mMainController;
    std::unique_ptr<SVBackupProgressLogger> mDeleteLogger, mRenameLogger;
    std::vector<std::unique_ptr<KVRenameController>> mRenames;
    std::unique_ptr<ODXFolderSizeController> mODXFolderSize;
    std::unique_ptr<RsyncFolderSizeController> mRsyncFolderSize;
    QString mFolderSizePath;
    std::unique_ptr<ODXVersionHistoryController> mVersionHistory;
    std::unique_ptr<ScriptURLConnection> getAccessTokenConnection;
    QString mDeleteSessionFilePath, mRenameSessionFilePath;
    QPointer<QDialog> mRenameSheet;
    QLineEdit *mRenameField = nullptr;
    QLabel *mRenameReason = nullptr;
    QPushButton *mRenameButton = nullptr;
    QString mLastAlert;
};
