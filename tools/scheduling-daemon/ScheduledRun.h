#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// One backup that the scheduling daemon runs for one job, through the engine
// of the account's kind. The run ends with exactly one ended() signal, sent
// from the event loop; the daemon deletes the run afterwards.
class ScheduledRun : public QObject
{
    Q_OBJECT
public:
    // Everything a run needs of the account, gathered from the job and the
    // account's own login details.
    struct Account
    {
        QString userName;        // the storage account (drive) or rsync user
        QString clearPassword;   // rsync accounts
        QString encodedPassword; // drive accounts, as the storage utility takes it
        QString encodedKey;      // drive accounts; empty for the default key
        QString server;
        bool useTunnel = true;   // rsync accounts: through the secure tunnel
        QString supportFolder;   // the account's own folder of work files
        QString destination;     // drive accounts: the folder that receives the backup
        QString executable;
        QVariantList items;      // the backup set
        QString sessionLogPath;  // the run's session log, listed with the others
        QVariantMap loginDetails; // rsync accounts: as the account's last login stored them
    };

    using QObject::QObject;
    ~ScheduledRun() override = default;

    // Starts the backup; ended() follows, also when it cannot start.
    virtual void start(const Account &account) = 0;
    // Asks the run to stop; ended() with the canceled status follows.
    virtual void cancel() = 0;
    // Holds or lets go the transfer; false when the engine cannot hold it.
    virtual bool pause(bool hold) = 0;

signals:
    // status: KavrinScheduleItem::Completed or Canceled; message says why.
    void ended(int status, const QString &message);
};
