#pragma once

#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/ODXFolderSizeControllerDelegateProtocol.h"
#include "catalogue/ODXOperationController.h"

#include <QString>
#include <mutex>
#include <thread>
#include <vector>

// The number of bytes and files of an ODX account's backup in a folder and
// every folder below it, from the master catalogue. The answer comes on the
// query's own thread; the catalogue is opened there too, so the caller's
// thread never waits. Each request works on the path as it was when it
// started.
class ODXFolderSizeController : public ODXOperationController, private KVDatabaseWrapperDelegate
{
    Q_OBJECT
public:
    explicit ODXFolderSizeController(QObject *parent = nullptr);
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

private:
    void queryFinishedWithOutput(const QVariant &output) override;

    ODXFolderSizeControllerDelegateProtocol *mDelegateObj = nullptr;
    mutable std::mutex mPathLock;
    QString mFilePathText;
    std::vector<std::thread> mQueries;
};
