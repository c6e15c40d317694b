#pragma once

#include <QString>
#include <QVariantMap>

class KVRBackupManager;

// Callbacks of the rsync session engine to the views. The names match those
// of the ODX engine, so one view serves both account kinds. The progress
// record is handed over by value.
class KVRBackupRestoreHandlerProtocol
{
public:
    virtual ~KVRBackupRestoreHandlerProtocol() = default;

    virtual void operationDidStart(KVRBackupManager *engine) { (void)engine; }
    virtual void operationDidReceiveData(QVariantMap progress, KVRBackupManager *engine)
    {
        (void)progress;
        (void)engine;
    }
    virtual void operationDidReceiveErrors(const QString &message, const QString &file, KVRBackupManager *engine)
    {
        (void)message;
        (void)file;
        (void)engine;
    }
    virtual void operationStartedRetrying(KVRBackupManager *engine) { (void)engine; }
    virtual void operationDidFinishFileListGeneration(qint64 totalBytes) { (void)totalBytes; }
    virtual void operationDidFinishSuccessfully(KVRBackupManager *engine) { (void)engine; }
    virtual void operationDidFailWithError(const QString &message, KVRBackupManager *engine)
    {
        (void)message;
        (void)engine;
    }
    virtual void operationDidFailWithOverQuota(const QString &message) { (void)message; }
    virtual void operationDidCancel(KVRBackupManager *engine) { (void)engine; }
};
