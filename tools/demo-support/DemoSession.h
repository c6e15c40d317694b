#pragma once

#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/User.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class ODXBackupManager;

// What the catalogue manager asks of the main controller: the account, the
// computer folder and the account's folder on the drive.
struct DemoController : KVMainControllerProtocol
{
    User user;
    QString computer;
    QString backupPath;
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return QLatin1Char('/') + computer; }
    QString currentBackupPath() override { return backupPath; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

// One session of a demo driver: prints what the engine reports and keeps the
// outcome; the event loop ends with the session.
class DemoSession : public ODXBackupRestoreHandlerProtocol
{
public:
    // kind: "Backup" or "Restore"; done: "backed up" or "restored".
    // withSizeAndSpeed: progress lines also show the file's size and the speed.
    DemoSession(const QString &kind, const QString &done, bool withSizeAndSpeed);

    // The value after name on the command line, or the fallback.
    static QString option(const QStringList &args, const QString &name, const QString &fallback = QString());
    static void say(const QString &line);

    // Presents folder as the drive "DemoDrive" and names the account, with
    // the folder of the session log made. False, said on the error output,
    // when the folder cannot be presented as a drive.
    static bool attachDrive(const QString &folder, const QString &user);
    static void detachDrive();
    // "<drive>/KavrinWanderly/<user>".
    static QString accountFolder(const QString &user);

    // Sets the engine up as the backup and restore views do, with this
    // session as its delegate: source is the local root of a backup or the
    // target folder of a restore, destination the folder on the drive.
    void prepare(ODXBackupManager &engine, bool restore, const QString &source, const QString &destination,
                 const QString &user);

    bool quiet = false;
    QString outcome;
    int status = 1;
    // Started by the driver with the session; read when the outcome came.
    QElapsedTimer clock;
    qint64 millisecondsToOutcome = -1;
    // Files whose transfer is done, as the views count them; each also goes
    // to onFileDone (the backup view enters them in the catalogue), with
    // what the backup read of it where the engine said so.
    int filesDone = 0;
    std::function<void(const QString &path, const std::optional<KVBackedUpStat> &backedUp)> onFileDone;
    // Folders of a restore that the catalogue held no file of.
    QStringList emptyFolders;
    // Run once the engine has finished its step after the outcome, in place
    // of ending the event loop; it ends the loop itself.
    std::function<void()> afterOutcome;

    void operationDidStart(ODXBackupManager *) override;
    void operationDidReceiveData(QVariantMap progress, ODXBackupManager *) override;
    void operationStartedRetrying(ODXBackupManager *) override;
    void operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *) override;
    void operationDidFinishFileListGeneration(qint64 totalBytes) override;
    void operationDidFailWithOverQuota(const QString &message) override;
    void operationDidFailWithError(const QString &message, ODXBackupManager *) override;
    void operationDidCancel(ODXBackupManager *) override;
    void operationDidFinishSuccessfully(ODXBackupManager *) override;

private:
    void end(const QString &text, int code);

    QString mKind;
    QString mDone;
    bool mWithSizeAndSpeed = false;
};
