#pragma once

#include "foundation/ScriptURLConnection.h"
#include "foundation/User.h"
#include "rsync/RSyncSnapshotsControllerDelegateProtocol.h"

// Switches the nightly snapshots of an rsync account on or off through the
// account's web scripts, and remembers the state in the user defaults
// ("ShowSnapshotsKey ").
class RSyncSnapshotsController : public ScriptURLConnectionDelegate
{
public:
    RSyncSnapshotsController();
    ~RSyncSnapshotsController() override;
    RSyncSnapshotsController(const RSyncSnapshotsController &) = delete;
    RSyncSnapshotsController &operator=(const RSyncSnapshotsController &) = delete;

    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const KVWebError &error, ScriptURLConnection *connection) override;
    void loadRequestWithString(const QString &url);
    void disableSnapshots();
    void enableSnapshots();

    void setUser(const User &user);
    const User &userObj() const { return mUserObject; }
    void setRunningState(bool running) { mIsRunning = running; }
    bool isRunning() const { return mIsRunning; }
    void setDelegate(RSyncSnapshotsControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }
    bool snapshotsStatus() const { return mSnapShotsStatus; }

private:
    void request(const char *script, bool enable);

    User mUserObject;
    RSyncSnapshotsControllerDelegateProtocol *mDelegateObj = nullptr;
    bool mIsRunning = false;
    bool mSnapShotsStatus = false;
    bool mAsked = false; // the state the running request asks for
    ScriptURLConnection *mConnection = nullptr;
};
