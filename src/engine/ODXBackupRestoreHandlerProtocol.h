#pragma once

#include <QString>
#include <QVariantMap>

class ODXBackupManager;

// Callbacks of the ODX session engine to the backup, restore and search views.
// Most arrive on the main thread; operationDidStart() of a backup comes from
// the session thread, and the restore listing sends its errors, the end of its
// file list and, when nothing is to be restored, the success from the
// catalogue query thread. The progress record is handed over by value: the
// engine goes on changing its own.
class ODXBackupRestoreHandlerProtocol
{
public:
    virtual ~ODXBackupRestoreHandlerProtocol() = default;

    virtual void operationDidStart(ODXBackupManager *engine) { (void)engine; }
    virtual void operationDidReceiveData(QVariantMap progress, ODXBackupManager *engine)
    {
        (void)progress;
        (void)engine;
    }
    virtual void operationElapsedTimeString(const QString &elapsed) { (void)elapsed; }
    virtual void operationStartedRetrying(ODXBackupManager *engine) { (void)engine; }
    // file is empty when the error belongs to no file.
    virtual void operationDidReceiveErrors(const QString &message, const QString &file, ODXBackupManager *engine)
    {
        (void)message;
        (void)file;
        (void)engine;
    }
    virtual void operationDidFinishFileListGeneration(qint64 totalBytes) { (void)totalBytes; }
    virtual void operationDidFailWithOverQuota(const QString &message) { (void)message; }
    virtual void operationDidFailWithError(const QString &message, ODXBackupManager *engine)
    {
        (void)message;
        (void)engine;
    }
    virtual void operationDidCancel(ODXBackupManager *engine) { (void)engine; }
    virtual void operationDidFinishSuccessfully(ODXBackupManager *engine) { (void)engine; }
    virtual void makeScriptCallForObject(ODXBackupManager *engine) { (void)engine; }
    virtual void showDesktopPushNotification(const QString &notice) { (void)notice; }
};
