#pragma once

#include <QString>
#include <QStringList>

class KVMainControllerProtocol;

// Keeps the extended attributes of Time Machine folders across a backup and
// a restore. The storage utility does not carry attributes, so before the
// backup the attributes of each entry of the folder and of the entry's direct
// children are saved into a list file ".__<entry>.idxlist" (an XML property
// list: bare name -> attribute name -> raw value) in a working folder, and the
// folder of lists is uploaded beside the backup. After a restore the lists
// found in the restored folder are applied again and removed.
//
// Only "user." attributes are applied from a list, and nothing is applied to
// or through a symbolic link: a list comes back from the drive and is
// outside input.
//
// One process-wide instance. The account fields are set by the backup view
// before each use; an upload takes a copy of them when it is prepared, so
// later changes do not reach an upload already under way.
class KVXattrBackupManager
{
public:
    static KVXattrBackupManager *SharedKVXattrBackupManager();
    KVXattrBackupManager(const KVXattrBackupManager &) = delete;
    KVXattrBackupManager &operator=(const KVXattrBackupManager &) = delete;

    // Not owned; asked for its catalogue manager.
    void setMMainController(KVMainControllerProtocol *controller) { mMainControllerObject = controller; }
    KVMainControllerProtocol *mMainController() const { return mMainControllerObject; }

    // Applies the lists found in a restored Time Machine folder and removes
    // them.
    void resetXattributesForTimeMachine(const QString &folder);
    // Writes one list file into listFolder per entry of the Time Machine
    // folder (".DS_Store" left out).
    void storeXattributesForTimeMachine(const QString &folder, const QString &listFolder);

    QString exePath() const { return mExecutorPath; }
    void SetExecutorPath(const QString &value) { mExecutorPath = value; }
    QString portString() const { return mPortStr; }
    void SetPortStr(const QString &value) { mPortStr = value; }
    QString privateKeyPath() const { return mPrivateKeyPath; }
    void SetPrivateKeyPath(const QString &value) { mPrivateKeyPath = value; }
    bool isDefaultKey() const { return mIsDefaultKey; }
    void SetDefaultKeyFlag(bool flag) { mIsDefaultKey = flag; }
    bool isODXUser() const { return mIsODXuser; }
    void SetODXUser(bool flag) { mIsODXuser = flag; }
    void SetServerIP(const QString &value) { mServerIP = value; }
    QString ServerIP() const { return mServerIP; }
    void SetPassword(const QString &value) { mPassword = value; }
    QString Password() const { return mPassword; }
    void SetUserName(const QString &value) { mUserName = value; }
    QString UserName() const { return mUserName; }

    // The name of an entry's list file, ".__<entry>.idxlist".
    static QString listFileName(const QString &entry);

private:
    KVXattrBackupManager() = default;

    QString mUserName;
    QString mPassword;
    QString mServerIP;
    bool mIsODXuser = false;
    bool mIsDefaultKey = false;
    QString mPrivateKeyPath;
    QString mPortStr;
    QString mExecutorPath;
    KVMainControllerProtocol *mMainControllerObject = nullptr;
};
