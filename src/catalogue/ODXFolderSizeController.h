#pragma once

#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/ODXFolderSizeControllerDelegateProtocol.h"
#include "foundation/KVUserAndProxyTarget.h"
#include "foundation/ProxyController.h"
#include "foundation/User.h"

#include <QString>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The number of bytes and files of an ODX account's backup in a folder and
// every folder below it, from the master catalogue. The answer comes on the
// query's own thread; the catalogue is opened there too, so the caller's
// thread never waits. Each request works on the path as it was when it
// started.
class ODXFolderSizeController : public KVUserAndProxyTarget, private KVDatabaseWrapperDelegate
{
public:
    ODXFolderSizeController();
    // Waits for the queries still running.
    ~ODXFolderSizeController() override;
    ODXFolderSizeController(const ODXFolderSizeController &) = delete;
    ODXFolderSizeController &operator=(const ODXFolderSizeController &) = delete;

    void startFolderSizeCalculation();

    // "" for the whole backup, else a path with a leading "/" and no closing
    // one ("/Mac1/Users/jo"). A null text changes nothing.
    void setFilePath(const QString &path);
    QString mFilePath() const;
    void setDelegate(ODXFolderSizeControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

    User &userInfo() override { return mUserObject; }
    void setProxyObjectWithSettingsFile(const QString &path) override;
    void setExecutorPath(const QString &path) override { mKVSExecutorPath = path; }

private:
    void queryFinishedWithOutput(const QVariant &output) override;

    std::unique_ptr<ProxyController> mProxyObject;
    User mUserObject;
    QString mKVSExecutorPath;
    ODXFolderSizeControllerDelegateProtocol *mDelegateObj = nullptr;
    mutable std::mutex mPathLock;
    QString mFilePathText;
    std::vector<std::thread> mQueries;
};
