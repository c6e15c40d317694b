#pragma once

#include "catalogue/KVRenameControllerDelegateProtocol.h"
#include "foundation/KVUserAndProxyTarget.h"
#include "foundation/ProxyController.h"
#include "foundation/User.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <thread>
#include <vector>

// Renames backed-up items of an ODX account in place: on the destination
// drive (with the item's check and thumbnail companions) and in the master
// catalogue. Items come as {"OriginalPath", "RenamedPath"}, both below the
// user's backup folder with a leading "/", the new name in the same folder.
//
// The new name must be a single path component and name nothing that
// exists: a rename never replaces an item or a companion. The moves happen
// on the calling thread; the catalogue rename of each item runs on a thread
// of its own. When the catalogue cannot take a rename, the item and its
// companions are moved back, so the drive and the catalogue change together
// or not at all. Every callback arrives on the main thread.
class KVRenameController : public KVUserAndProxyTarget
{
public:
    KVRenameController();
    // Waits for the catalogue renames still running; their callbacks are
    // then dropped.
    ~KVRenameController() override;
    KVRenameController(const KVRenameController &) = delete;
    KVRenameController &operator=(const KVRenameController &) = delete;

    // A failed or refused move ends the batch: later items are not tried.
    void startRenameWithPaths(const QVariantList &items);

    // The drive's folder with a closing "/", as the views give it.
    void setDestinationDrive(const QString &path) { mDestinationDrive = path; }
    void setRenameFileListPath(const QString &path) { mRenameFileListPath = path; }
    QString renameFileListPath() const { return mRenameFileListPath; }
    void setRunningState(bool running) { _isRunning = running; }
    bool isRunning() const { return _isRunning; }
    void setDelegate(KVRenameControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

    User &userInfo() override { return mUserObject; }
    void setProxyObjectWithSettingsFile(const QString &path) override;
    void setExecutorPath(const QString &path) override { mSolvaneExecutorPath = path; }

private:
    struct Move
    {
        QString from;
        QString to;
    };
    // Moves the item and its companions; false with the reason when nothing
    // was moved.
    bool moveOnDrive(const QVariantMap &item, std::vector<Move> *moved, QString *error);
    void queryFinishedWithOutput(const QVariantMap &result, const std::vector<Move> &moved);
    void notifyDelegate(const QVariantMap &result);

    std::unique_ptr<ProxyController> mProxyObject;
    User mUserObject;
    QString mSolvaneExecutorPath;
    KVRenameControllerDelegateProtocol *mDelegateObj = nullptr;
    bool _isRunning = false;
    QString mRenameFileListPath;
    QString mDestinationDrive;
    std::unique_ptr<QObject> mMainThreadContext;
    std::vector<std::thread> mQueries;
};
