#pragma once

#include "app/views/ProgressViewDelegateProtocol.h"
#include "app/views/VersionViewControllerDelegate.h"
#include "catalogue/FileSystemNode.h"
#include "catalogue/ODXDeleteControllerDelegateProtocol.h"
#include "catalogue/ODXSearchControllerDelegateProtocol.h"
#include "catalogue/ODXVersionHistoryControllerDelegateProtocol.h"
#include "catalogue/VersionRestoreProtocol.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/ScriptURLConnection.h"
#include "rsync/KVRBackupRestoreHandlerProtocol.h"
#include "rsync/RSyncDeleteControllerDelegateProtocol.h"
#include "rsync/RSyncSearchControllerDelegateProtocol.h"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class KVMainController;
class KVRestoreEngineProvider;
class KVTabViewController;
class ODXSearchController;
class ODXVersionHistoryController;
class ProgressViewController;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableView;
class RSyncSearchController;
class SearchResultModel;
class SVBackupProgressLogger;
class VersionViewController;

// The search tab: files of the backup found by name below a folder, as a
// flat list with check boxes, from which the user restores (on the restore
// tab's engine, into its destination), deletes, shares or lists the versions
// of items.
//
// Each search has a search controller of its own; results are taken only
// from the controller of the latest search, so batches of a search that was
// cancelled or replaced never reach the list. Callbacks from other threads
// are handed to the main thread.
class SearchViewController : public QWidget,
                             public ODXSearchControllerDelegateProtocol,
                             public RSyncSearchControllerDelegateProtocol,
                             public ODXBackupRestoreHandlerProtocol,
                             public KVRBackupRestoreHandlerProtocol,
                             public ODXDeleteControllerDelegateProtocol,
                             public RSyncDeleteControllerDelegateProtocol,
                             public ODXVersionHistoryControllerDelegateProtocol,
                             public VersionViewControllerDelegate,
                             public VersionRestoreProtocol,
                             public ProgressViewDelegateProtocol,
                             public ScriptURLConnectionDelegate
{
    Q_OBJECT
public:
    explicit SearchViewController(QWidget *parent = nullptr);
    ~SearchViewController() override;

    // Not owned; its destination drive is shown as the tab's location.
    void setMainController(KVMainController *controller);
    KVMainController *mainController() const { return mMainController; }
    // The restore tab's engine and destination, not owned.
    void setRestoreEngineProvider(KVRestoreEngineProvider *provider) { mRestoreProvider = provider; }
    KVRestoreEngineProvider *restoreEngineProvider() const { return mRestoreProvider; }

    void initializers();
    // At every login and change of account: the list is emptied and the
    // search controllers follow the account kind.
    void initializersAfterDisconnect();

    // Starts a search for key below root ("/" for the whole backup). An
    // empty key only shows the tab; a key of blanks lists every file below
    // the root.
    void searchforPath(const QString &key, const QString &root);
    void cancelSearch();
    bool isSearchRunning() const;
    // The number of the search under way or last run; 0 before any.
    quint64 searchNumber() const { return mSearchNumber; }
    // Searches that were replaced or cancelled and have not answered yet.
    bool hasRetiredSearches() const { return !mRetiredODX.empty() || !mRetiredRsync.empty(); }

    // --- Actions -------------------------------------------------------------
    void DownloadButton();
    void DownloadFileMenu();
    void deleteButton();
    void DeleteFileMenu();
    void shareButton();
    void ShareFileMenu();
    void ShowVersionHistory();
    void openPanel();
    void DisplayRemoteView();
    // The search's help page on the web, in the browser.
    void onlineHelp();
    void setRestoreDestination(const QString &path);
    // The row the context menu was opened on (or -1); tests set it.
    void setClickedRow(int row) { mClickedRow = row; }
    // Whether a context-menu action is enabled for the clicked row.
    bool validateMenuItem(const QString &action) const;

    const std::vector<FileSystemNode> &searchResult() const { return mSearchResult; }
    void setCheckBoxState(int row, int state);

    // --- Panels --------------------------------------------------------------
    void showProgressView();
    void removeProgressView();
    void showVersionView();
    void removeVersionView() override;
    bool isVersionViewShown() const;

    // --- Search callbacks (any thread) ---------------------------------------
    void searchDidReceiveData(const QVariantList &results, ODXSearchController *controller) override;
    void searchDidFinishSuccessfully(ODXSearchController *controller) override;
    void searchDidFailWithError(const QString &error, ODXSearchController *controller) override;
    void searchDidCancel(ODXSearchController *controller) override;
    void searchDidReceiveData(const QVariantList &results, RSyncSearchController *controller) override;
    void searchDidFinishSuccessfully(RSyncSearchController *controller) override;
    void searchDidFailWithError(const QString &error, RSyncSearchController *controller) override;
    void searchDidCancel(RSyncSearchController *controller) override;

    // --- Engine callbacks ----------------------------------------------------
    void operationDidStart(ODXBackupManager *engine) override;
    void operationDidReceiveData(QVariantMap progress, ODXBackupManager *engine) override;
    void operationElapsedTimeString(const QString &elapsed) override;
    void operationStartedRetrying(ODXBackupManager *engine) override;
    void operationDidReceiveErrors(const QString &message, const QString &file, ODXBackupManager *engine) override;
    void operationDidFailWithOverQuota(const QString &message) override;
    void operationDidFailWithError(const QString &message, ODXBackupManager *engine) override;
    void operationDidCancel(ODXBackupManager *engine) override;
    void operationDidFinishSuccessfully(ODXBackupManager *engine) override;
    void operationDidStart(KVRBackupManager *engine) override;
    void operationDidReceiveData(QVariantMap progress, KVRBackupManager *engine) override;
    void operationStartedRetrying(KVRBackupManager *engine) override;
    void operationDidReceiveErrors(const QString &message, const QString &file, KVRBackupManager *engine) override;
    void operationDidFailWithError(const QString &message, KVRBackupManager *engine) override;
    void operationDidCancel(KVRBackupManager *engine) override;
    void operationDidFinishSuccessfully(KVRBackupManager *engine) override;

    // --- Delete callbacks ----------------------------------------------------
    void deleteDidStart(ODXDeleteController *controller) override;
    void deleteDidReceiveData(const QString &path) override;
    void deleteDidReceiveErrors(const QString &error, const QString &file) override;
    void deleteDidFinishSuccessfully(ODXDeleteController *controller) override;
    void deleteDidFailWithError(const QString &message, ODXDeleteController *controller) override;
    void deleteDidStart(RSyncDeleteController *controller) override;
    void deleteDidReceiveData(const QVariantList &items) override;
    void deleteDidFinishSuccessfully(RSyncDeleteController *controller) override;
    void deleteDidFailWithError(const QString &message, RSyncDeleteController *controller) override;

    // --- Versions ------------------------------------------------------------
    void ODXVersionHistoryDidFinishSuccessfully(ODXVersionHistoryController *controller,
                                                const QList<FileSystemNode> &versions) override;
    void ODXVersionHistoryDidFailWithError(const QString &error, ODXVersionHistoryController *controller) override;
    ODXVersionRestoreController *versionRestoreController() override;
    QString restoreDestination() override;
    VersionRestoreProtocol *versionRestoreDelegate() override { return this; }
    void willStartVersionRestoreforPath(const QString &path, qint64 version, const QString &destination) override;
    void operationDidStart(ODXVersionRestoreController *controller) override;
    void operationDidReceiveData(QVariantMap progress, ODXVersionRestoreController *controller) override;
    void didFinishVersionRestoreforPath(const QString &path, qint64 version, const QString &destination) override;
    void operationDidFailWithError(const QString &message, ODXVersionRestoreController *controller) override;
    void didDownloadLatestVersionForFile(const QString &path, qint64 version) override;
    void versionRestoreDidCancel(ODXVersionRestoreController *controller) override;

    // --- Progress panel ------------------------------------------------------
    void stopProcess(QObject *sender) override;
    void resumeProcess(QObject *) override {}
    void pauseProcess(QObject *) override {}
    void toggleProgressViewSetHidden(QObject *sender, bool hidden) override;

    // --- Share call ----------------------------------------------------------
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;
    ScriptURLConnection *shareConnection() const { return getAccessTokenConnection.get(); }

    // Widgets, public for tests.
    QTableView *mTableView;
    QLabel *mOutputLabel;
    QLabel *mOpLabel;
    QProgressBar *mContinuousProgress;
    QSplitter *mSplitView;
    ProgressViewController *mProgressViewController;
    VersionViewController *mVersionViewController;
    QPushButton *mrRestoreDestinationButton;
    QLabel *mRestoreDestinationLabel;
    QLabel *mRestoreToLabel = nullptr;
    // The folder of the drive the backup is read from.
    QLabel *mBackupPathLable = nullptr;
    QPushButton *mRestoreButton;
    QPushButton *mDeleteButton;
    QPushButton *mShareButton;
    QPushButton *mBackButton;
    QPushButton *mHelpButton = nullptr;
    QMenu *mODXMenu;
    QMenu *mRsyncMenu;

    // Session-log files of the last delete and restore.
    QString deleteSessionFilePath() const { return mDeleteSessionFilePath; }
    QString restoreSessionFilePath() const { return mRestoreSessionFilePath; }

signals:
    // A search's results were added to the list (their count).
    void resultsShown(quint64 search, int rows);
    // A search ended (finished, failed or cancelled).
    void searchEnded(quint64 search);
    // A restore, delete or version restore of this tab ended: "success",
    // "failure", "cancel".
    void restoreEnded(const QString &outcome);
    void deleteEnded(const QString &outcome);

private:
    bool isODX() const;
    void startAnimation();
    void stopAnimation();
    void setOperationName(const QString &name);
    void DisplayMessage(const QString &text);
    void addResults(const QVariantList &results);
    void showFoundCount();
    void endSearch();
    bool isCurrent(const RSyncSearchController *controller) const;
    bool isLatestSearch(quint64 number) const;
    void startRestoreOf(const QVariantList &items);
    void restoreEndedWith(const QString &outcome, const QString &message);
    void versionRestoreEndedWith(const QString &outcome, const QString &message);
    KVTabViewController *tabViewController() const;
    void onMainThread(std::function<void()> fn);
    void onRestoreStart();
    void onRestoreProgress(const QVariantMap &progress);
    void onRestoreFileError(const QString &message);
    void onRestoreFailure(const QString &message);
    void onRestoreSuccess(int restored, int inSync);
    void onRestoreCancel();
    void confirmAndDelete(const QStringList &paths);
    void deletedPath(const QString &path);
    void deleteFinished(bool success, const QString &message);
    void share(const QList<const FileSystemNode *> &nodes, bool fromMenu);
    int alert(const QString &message, const QString &title, const QString &defaultButton,
              const QString &alternateButton = QString());
    QString newSessionFile(const QString &kind);
    QList<int> checkedRows() const;
    void showContextMenu(const QPoint &at);
    void retire(std::unique_ptr<ODXSearchController> controller);
    void retire(std::unique_ptr<RSyncSearchController> controller);

    KVMainController *mMainController = nullptr;
    KVRestoreEngineProvider *mRestoreProvider = nullptr;
    SearchResultModel *mModel;
    std::vector<FileSystemNode> mSearchResult;
    QStringList mDeleteResult;
    std::unique_ptr<ODXSearchController> mODXSearchController;
    std::unique_ptr<RSyncSearchController> mRsyncSearchController;
    std::vector<std::unique_ptr<ODXSearchController>> mRetiredODX;
    std::vector<std::unique_ptr<RSyncSearchController>> mRetiredRsync;
    std::unique_ptr<ODXVersionHistoryController> mVersionHistoryController;
    std::unique_ptr<ScriptURLConnection> getAccessTokenConnection;
    std::unique_ptr<SVBackupProgressLogger> mLogger;
    quint64 mSearchNumber = 0;
    bool mSearchRunning = false;
    bool mShowHidden = false;
    bool mRestoreRunning = false;
    bool mVersionRestoreRunning = false;
    // The engine sent an elapsed time during this restore.
    bool mElapsedShown = false;
    int mClickedRow = -1;
    int mTotalFileCount = 0;
    QString mDeleteSessionFilePath;
    QString mRestoreSessionFilePath;
};
