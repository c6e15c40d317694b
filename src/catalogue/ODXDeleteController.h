#pragma once

#include "catalogue/ODXDeleteControllerDelegateProtocol.h"
#include "catalogue/ODXOperationController.h"

#include <QString>
#include <QStringList>

// Deletes backed-up items of an ODX account from the user's backup folder on
// the destination drive: each item with everything below it, a file's check
// companion "<item>_chk" and the thumbnail companions beside it. A pass runs
// to its end on the calling thread and sends all its callbacks there.
//
// Only items inside the user's folder are ever removed: an empty item, "/",
// an item with a "." or ".." component, or one that leads out of the user's
// folder through a link, is refused with an error callback for that item and
// the drive is left as it is. A deleteDidReceiveData() callback, from which
// the views record the deletion in the catalogue, follows only an item that
// is really gone.
class ODXDeleteController : public ODXOperationController
{
    Q_OBJECT
public:
    explicit ODXDeleteController(QObject *parent = nullptr);
    ODXDeleteController(const ODXDeleteController &) = delete;
    ODXDeleteController &operator=(const ODXDeleteController &) = delete;

    // Items as the trees show them ("/Mac1/Photos/A.JPG"), deleted in order.
    void startDelete(const QStringList &items);
    void deleteItem(const QString &item);

    // The folder under which the product folder lies, as the views give it:
    // the drive's folder with a closing "/". Used as given; a relative path
    // refuses every item.
    void setDestinationPath(const QString &path) { mDestinationPath = path; }
    QString DestinationPath() const { return mDestinationPath; }

    void cancelDelete() { mDeletionCancel = true; }
    void setCancel(bool flag) { (void)flag; }
    bool isCanceled() const { return mDeletionCancel; }
    void pause(bool flag);
    void setmDeleteFromTrash(bool flag)
    {
        (void)flag;
        mDeleteFromTrash = true;
    }
    void setRunningState(bool running) { mIsRunning = running; }
    bool isRunning() const { return mIsRunning; }
    void setDelegate(ODXDeleteControllerDelegateProtocol *delegate) { mDelegateObj = delegate; }

private:
    QStringList mDeleteItems;
    ODXDeleteControllerDelegateProtocol *mDelegateObj = nullptr;
    bool mDeletionCancel = false;
    bool mIsRunning = false;
    bool mDeleteFromTrash = false;
    QString mDestinationPath;
    bool deleteSuccess = false;
};
