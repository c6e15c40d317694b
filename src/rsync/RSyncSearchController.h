#pragma once

#include "engine/KVCommandDelegate.h"
#include "foundation/User.h"
#include "rsync/RSyncSearchControllerDelegateProtocol.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>

class KVCommandExcecuter;

// Lists a folder of an rsync account's backup on the server, with all it
// holds, by a dry run of rsync against the account's module, and picks the
// files whose path matches the search key. The restore road uses it with the
// empty key to expand a chosen folder, and reads the snapshot version and
// parent folder it set.
//
// Each result is a dictionary "FileName" (the path below the root, as rsync
// prints it), "FileSize" (trimmed) and "FileModificationDate". Folders are
// never results.
//
// Every run has a spill folder of its own below the search folder, removed
// when the run ends, so that controllers running at once never read each
// other's output. A cancelled controller may start again: each start clears
// the cancel. All callbacks arrive on the thread that called startSearch,
// which must run an event loop.
class RSyncSearchController : public KVCommandDelegate
{
public:
    RSyncSearchController();
    ~RSyncSearchController() override;
    RSyncSearchController(const RSyncSearchController &) = delete;
    RSyncSearchController &operator=(const RSyncSearchController &) = delete;

    // Parses listing lines; delivers the matching files to the delegate and
    // appends them to fileList(). NO when it met the cancel and stopped.
    bool searchFileInOutput(const QStringList &lines);
    // Marks the search cancelled and stops the running child; the run then
    // ends with searchDidCancel and searchDidFinishSuccessfully.
    void cancelSearch();
    void odxTaskFinished(KVCommandExcecuter *runner) override;
    // The lines of one spill file of this run's folder; the file is removed.
    QStringList readDataFromFile(const QString &name, KVCommandExcecuter *runner);
    void readOutPut(KVCommandExcecuter *runner) override;
    // The child's environment: the application's own with the account's
    // password in RSYNC_PASSWORD. The application's environment is left as
    // it is.
    QProcessEnvironment savePassword() const;
    // Starts a run; a run still going is first ended as cancelled. An
    // account whose user name or server address could end up as anything
    // but the remote argument is refused: searchDidStart, then
    // searchDidFailWithError.
    void startSearch();
    bool searchWasCancelled() const { return mSearchWasCancelled; }

    // Null (never set) matches nothing, "" every path.
    void setSearchKey(const QString &key) { mSearchkey = key; }
    QString searchKey() const { return mSearchkey; }
    QString snapshotVersion() const { return mSnapshotVersion; }
    void setSnapshotVersion(const QString &version) { mSnapshotVersion = version; }
    QString parentFolder() const { return mParentFolder; }
    void setParentFolderPath(const QString &path) { mParentFolder = path; }
    // The remote folder below the module, beginning with "/"; "/" at first.
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    // Results of the run under way (emptied when a run ends successfully).
    QVariantList fileList() const { return mFileList; }
    void setUser(const User &user);
    const User &userInfo() const { return mUserObject; }
    // The folder below which each run makes its spill folder; the
    // configured search folder when never set.
    void setSearchFolderPath(const QString &path) { mSearchFolderBase = path; }
    // The spill folder of the run under way; empty between runs.
    QString searchFolderPath() const { return mSearchFolderPath; }
    void setExecutorPath(const QString &path) { mKVSExecutorPath = path; }
    QString executorPath() const { return mKVSExecutorPath; }
    void setRunningState(bool running) { _isRunning = running; }
    bool isRunning() const { return _isRunning; }
    // Not owned.
    void setDelegate(RSyncSearchControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    // A port other than 0: the runs go through the secure tunnel listening
    // on that port of 127.0.0.1 (a restore session's own) instead of
    // straight to the server's rsync port.
    void setTunnelPort(quint16 port) { mTunnelPort = port; }
    quint16 tunnelPort() const { return mTunnelPort; }

    // The dry run's arguments for the account, root and port.
    static QStringList searchArguments(const QString &userName, const QString &server, const QString &root,
                                       const QString &port);

private:
    void endCancelledRun();
    // Drops the runner (later, it may be the caller) and the spill folder.
    void retireRun();

    User mUserObject;
    QString mKVSExecutorPath;
    RSyncSearchControllerDelegateProtocol *mDelegateObj = nullptr;
    KVCommandExcecuter *mCommandExe = nullptr;
    QVariantList mFileList;
    bool _isRunning = false;
    bool mSearchWasCancelled = false;
    bool mCancelReported = false;
    QString mRootPath = QStringLiteral("/");
    QString mSearchkey;
    QString mSearchFolderBase;
    QString mSearchFolderPath;
    QString mParentFolder;
    QString mSnapshotVersion;
    // Counts runs, so that work of an ended run stops at once.
    quint64 mRunNumber = 0;
    quint16 mTunnelPort = 0;
};
