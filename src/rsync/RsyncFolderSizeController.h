#pragma once

#include "foundation/KVUserAndProxyTarget.h"
#include "foundation/ProxyController.h"
#include "foundation/User.h"
#include "rsync/RsyncFolderSizeControllerDelegateProtocol.h"

#include <QString>
#include <memory>

// Asks the size-script of an rsync account for the size of one remote
// folder (in kilobytes), synchronously on the calling thread; the answer
// comes back on that thread. The calling thread runs its event loop for the
// wait, so it may be any thread, the main one included.
class RsyncFolderSizeController : public KVUserAndProxyTarget
{
public:
    RsyncFolderSizeController();

    void startFolderSizeCalculation();

    void setProxyObjectWithSettingsFile(const QString &path) override;
    const QString &mFilePath() const { return mFilePathText; }
    // A null path leaves the path as it is.
    void setFilePath(const QString &path);
    void setDelegate(RsyncFolderSizeControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    User &userInfo() override { return mUserObject; }
    void setExecutorPath(const QString &path) override { mKVSExecutorPath = path; }

private:
    std::unique_ptr<ProxyController> mProxyObject;
    User mUserObject;
    QString mKVSExecutorPath;
    RsyncFolderSizeControllerDelegateProtocol *mDelegateObj = nullptr;
    QString mFilePathText;
};
