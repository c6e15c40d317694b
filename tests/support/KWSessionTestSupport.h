#pragma once

#include "KWTestSupport.h"

#include "engine/ODXBackupManager.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>
#include <functional>

// Records every callback of a session of the ODX engine, in order.
class RecordingDelegate : public ODXBackupRestoreHandlerProtocol
{
public:
    void operationDidStart(ODXBackupManager *e) override
    {
        events << "start";
        if (onStart)
            onStart(e);
    }
    void operationDidReceiveData(QVariantMap progress, ODXBackupManager *) override { progressList << progress; }
    void operationStartedRetrying(ODXBackupManager *) override { events << "retry"; }
    void operationDidReceiveErrors(const QString &message, const QString &file, ODXBackupManager *) override
    {
        fileErrors << message;
        errorFiles << file;
    }
    void operationDidFailWithOverQuota(const QString &message) override { events << "quota:" + message; }
    void operationDidFailWithError(const QString &message, ODXBackupManager *) override { events << "fail:" + message; }
    void operationDidCancel(ODXBackupManager *) override { events << "cancel"; }
    void operationDidFinishSuccessfully(ODXBackupManager *) override { events << "success"; }
    void makeScriptCallForObject(ODXBackupManager *) override { ++scriptCalls; }
    void showDesktopPushNotification(const QString &notice) override { notices << notice; }

    // The completion callbacks seen so far.
    QStringList completions() const
    {
        QStringList c;
        for (const QString &e : events)
            if (e != "start" && e != "retry")
                c << e;
        return c;
    }

    QStringList events;
    QList<QVariantMap> progressList;
    QStringList fileErrors, errorFiles, notices;
    int scriptCalls = 0;
    // Called when the session starts.
    std::function<void(ODXBackupManager *)> onStart;
};

namespace kwtest {

// "<home>/backing" presented as the drive "Drive"; false when it cannot be.
inline bool attachTestDrive(const QString &home)
{
    const QString backing = home + "/backing";
    QDir().mkpath(backing);
    return KVVolumes::attachFolder("Drive", backing);
}

inline void detachTestDrive() { KVVolumes::detachDrive("Drive"); }

// Sessions through the real storage utility onto a folder presented as the
// drive "Drive", for the account "ann": the retry pauses shortened (every
// other delay as the timing table has it), the account named,
// "<home>/backing" attached as the drive. False when the drive could not be
// attached.
inline bool beginDriveSession(const QString &home)
{
    SVConfigurationTable::reset();
    for (const char *name : {"BackupRetryPause", "BackupRetryShortPause"})
        KVTiming::set(name, 0.03);

    KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
    QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
    return attachTestDrive(home);
}

inline void endDriveSession()
{
    detachTestDrive();
    KVTiming::clear();
}

// The account's folder on the drive.
inline QString driveAccountFolder() { return KVVolumes::pathForDrive("Drive") + "/KavrinWanderly/ann"; }

// As the backup and restore views prepare their engines: source is the local
// root of a backup or the target folder of a restore.
inline void prepareSessionEngine(ODXBackupManager &e, ODXBackupRestoreHandlerProtocol *delegate, bool restore,
                                 const QString &source, const QString &destination)
{
    e.setDelegate(delegate);
    e.setRelativeOperation(true);
    e.setApplicationSupportFolder(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32));
    e.setBackupSourceFolder(source);
    e.setDestinationPath(destination);
    e.setForOB(true);
    e.setRestore(restore);
    e.deleteTempFilePaths();
    e.createTempFilePaths();
    e.setCancel(false);
    e.userInfo().setUserName("ann");
    e.userInfo().setODXServerIP("odx.local");
    e.userInfo().setPort("--port=443");
    e.userInfo().setMEncodedKey("encoded-key");
    e.userInfo().setMEncodedPassword("encoded-password");
    e.setExecutorPath(SVLocalizedString("ExecuterPathODX"));
}

} // namespace kwtest
