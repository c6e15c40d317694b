#pragma once

#include "foundation/ScriptURLConnection.h"
#include "foundation/User.h"
#include "rsync/RSyncListingControllerDelegateProtocol.h"

#include <QVariantList>

// Lists one folder of an rsync account's backup through the listing script.
// Each entry of fileList() holds "FileName", "FileSize",
// "FileModificationDate" and "FileType" ("D" folder, "F" file).
class RSyncListingController : public ScriptURLConnectionDelegate
{
public:
    RSyncListingController();
    ~RSyncListingController() override;
    RSyncListingController(const RSyncListingController &) = delete;
    RSyncListingController &operator=(const RSyncListingController &) = delete;

    void cancelListing() {}
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;
    void startListing();

    void setUser(const User &user);
    const User &userObj() const { return mUserObject; }
    // The remote folder, without its leading "/" ("" for the top).
    void setPathRoot(const QString &path) { mRootPath = path; }
    QString rootPath() const { return mRootPath; }
    QVariantList fileList() const { return mFileList; }
    void setRunningState(bool running) { mIsRunning = running; }
    bool isRunning() const { return mIsRunning; }
    void setDelegate(RSyncListingControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

private:
    User mUserObject;
    RSyncListingControllerDelegateProtocol *mDelegateObj = nullptr;
    QVariantList mFileList;
    bool mIsRunning = false;
    QString mRootPath;
    ScriptURLConnection *mConnection = nullptr;
};
