#pragma once

#include <QString>
#include <QVariantMap>

class ODXVersionRestoreController;

// Callbacks of a single-version restore, in the order of a run.
class VersionRestoreProtocol
{
public:
    virtual ~VersionRestoreProtocol() = default;

    virtual void willStartVersionRestoreforPath(const QString &path, qint64 versionNumber, const QString &destination)
    {
        (void)path;
        (void)versionNumber;
        (void)destination;
    }
    virtual void operationDidStart(ODXVersionRestoreController *controller) { (void)controller; }
    virtual void operationDidReceiveData(QVariantMap progress, ODXVersionRestoreController *controller)
    {
        (void)progress;
        (void)controller;
    }
    virtual void didFinishVersionRestoreforPath(const QString &path, qint64 versionNumber, const QString &destination)
    {
        (void)path;
        (void)versionNumber;
        (void)destination;
    }
    // The version did not come back: the storage utility reported an error
    // or could not be started. Sent in place of the finished callback.
    virtual void operationDidFailWithError(const QString &message, ODXVersionRestoreController *controller)
    {
        (void)message;
        (void)controller;
    }
    virtual void didDownloadLatestVersionForFile(const QString &path, qint64 versionNumber)
    {
        (void)path;
        (void)versionNumber;
    }
    virtual void versionRestoreDidCancel(ODXVersionRestoreController *controller) { (void)controller; }
};
