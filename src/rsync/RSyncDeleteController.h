#pragma once

#include "foundation/ScriptURLConnection.h"
#include "foundation/User.h"
#include "rsync/RSyncDeleteControllerDelegateProtocol.h"

#include <QStringList>
#include <QVariantList>
#include <optional>

// Deletes files and folders on an rsync account's server through the delete
// script: a pass sends the paths in requests of at most 25, each reply names
// the items removed, and every path the reply confirms is done. Paths not
// confirmed go out again with the next request; a reply that confirms none
// of the waiting paths ends the pass, which then fails naming what is left,
// as it does for paths that may not be sent at all.
class RSyncDeleteController : public ScriptURLConnectionDelegate
{
public:
    RSyncDeleteController();
    ~RSyncDeleteController() override;
    RSyncDeleteController(const RSyncDeleteController &) = delete;
    RSyncDeleteController &operator=(const RSyncDeleteController &) = delete;

    // Refuses what must never reach the script: an empty path, "/", ".",
    // "..", "./", "././", "./.", a ".." component, and a path holding ";".
    static bool canDeleteFile(const QString &path);
    // The request for the paths, in order, while fewer than 25 are taken and
    // the address stays below limit characters; refused paths are left out
    // and the numbering has no gaps. Every value is percent-escaped.
    static QString urlForUser(const QString &user, const QString &password, const QString &server,
                              const QStringList &paths, int limit);
    // The reply's entries ("FilePath", "FileType" "File" or "Folder"); the
    // confirmed paths leave the waiting set.
    QVariantList parseOutput(const QString &reply);

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;

    // Starts a pass with the paths; while a pass runs, they join its
    // waiting set instead.
    void startDelete(const QStringList &paths);
    void addItemToDeleteSet(const QString &path);
    QStringList DeleteSet() const { return mDeleteSet.value_or(QStringList()); }

    void setUser(const User &user);
    const User &userObj() const { return mUserObject; }
    void setRunningState(bool running) { mIsRunning = running; }
    bool isRunning() const { return mIsRunning; }
    void setDelegate(RSyncDeleteControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

private:
    void sendNextRequest();
    void endPass(const QString &failure);

    User mUserObject;
    RSyncDeleteControllerDelegateProtocol *mDelegateObj = nullptr;
    bool mIsRunning = false;
    std::optional<QStringList> mDeleteSet;
    QStringList mLeftOut;      // paths of this pass that cannot be sent
    int mConfirmed = 0;        // waiting paths the last reply confirmed
    ScriptURLConnection *mConnection = nullptr;
};
