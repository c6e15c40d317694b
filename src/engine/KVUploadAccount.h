/*
 * Holds login and connection details as a plain value that can be copied, without checking them.
 * KVXattrBackupManager::prepareUpload() copies one into each request, so an upload on another
 * thread keeps its own snapshot and later setter calls do not reach it.
 */
#pragma once

#include <QString>

// The account details that a background uploader hands to the one-shot
// uploader: executable, user, password, server, port, key and account kind.
class KVUploadAccount
{
public:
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

private:
    QString mUserName;
    QString mPassword;
    QString mServerIP;
    // Both flags are false until set and are passed on to Backup as they stand.
    bool mIsODXuser = false;
    bool mIsDefaultKey = false;
    QString mPrivateKeyPath;
    // Kept as text because it is handed to Backup in that form, with no conversion.
    QString mPortStr;
    QString mExecutorPath;
};
