#pragma once

#include "engine/KVCommandDelegate.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

class KVCommandExcecuter;
class StateUpdater;

// Uploads one listed set of files in a single run of the storage utility (or
// of rsync for older accounts): no blocks, no progress, no retries. The
// caller makes one per upload, sets the switches that shape the command line
// and calls BackupData() on a worker thread of its own; the call returns when
// the child has ended, with 0 for success and -1 for failure.
//
// A run fails when the utility wrote error text, when it could not be
// started, when it ended with a non-zero status or by a signal, and when it
// was stopped. The password and the private key reach the utility through
// owner-only files beside the run's output and error files, removed when
// the run ends; they never appear on the command line.
class Backup : public KVCommandDelegate
{
public:
    Backup(const QString &executorPath, const QString &userName, const QString &password, const QString &port,
           const QString &serverIP, const QString &errorFiles, const QString &backupSetPath,
           const QString &serverPath, bool isSSL, bool isODXUser, bool isDefaultKey,
           const QString &privateKeyPath);
    ~Backup() override;
    Backup(const Backup &) = delete;
    Backup &operator=(const Backup &) = delete;

    // listFile: one path per line, relative to the source root (or, in
    // metadata mode, the "--f="/"--a=" record lines). The second argument is
    // not used: the destination is the server path given at creation.
    int BackupData(const QString &listFile, const QString &serverPath);
    // The argument vector of a run over the list file, with the run's output
    // and error files as they are set and the given password and key files.
    QStringList commandArguments(const QString &listFile, const QString &passwordFile,
                                 const QString &keyFile) const;
    int RunKVODXCommand(const QStringList &arguments);
    // Stops the child of a run in progress; safe from any thread.
    void stopProcess();

    // Reads the error-list file and tells the delegate 1 when it is missing
    // or empty, 0 otherwise.
    void onTaskCompletion() override;
    void getError(const QString &text) override { (void)text; }
    void getOutput(const QString &text) override { (void)text; }
    QString ParseServerListing(const QString &text) const
    {
        (void)text;
        return QString();
    }

    // Writes the lines into the first free "<source root>Backup_<n>" file;
    // "" when it cannot be written.
    QString ListInFile(const QStringList &lines) const;
    // ODX accounts: the readable key of the user in a new owner-only file
    // (to be removed with deletePvtKeySessionFile); "" otherwise.
    QString pvtKeySessionFileForUser(const QString &userName) const;
    static void deletePvtKeySessionFile(const QString &path);

    // The switches.
    void setUploadLogFlag(bool flag) { uploadFlag = flag; }
    bool shouldUplaodLog() const { return uploadFlag; }
    void setThumbnailUploadFlag(bool flag) { mIsThumbnail = flag; }
    bool isThumbnailBackup() const { return mIsThumbnail; }
    void setshouldUpdateIMD(bool flag) { mIsIMDUpload = flag; }
    bool shouldUpdateIMD() const { return mIsIMDUpload; }
    void setTimeMachineBackup(bool flag) { mShouldTimeMachineBackup = flag; }
    bool shouldTimeMachineBackup() const { return mShouldTimeMachineBackup; }

    QString outFilePath() override;
    QString errorFilePath() override;
    void setOutFilePath(const QString &path);
    void setErrorFilePath(const QString &path);
    QString proxyFilePath() const { return mProxySettingFilePath; }
    void setProxyFilePath(const QString &path) { mProxySettingFilePath = path; }

    void SetPrivateKeyPath(const QString &value) { mPrivateKeyPath = value; }
    void SetDefaultKeyFlag(bool flag) { mIsDefaultKey = flag; }
    void SetODXUser(bool flag) { mIsODXuser = flag; }
    void SetServerPath(const QString &value) { mServerPath = value; }
    QString ServerPath() const { return mServerPath; }
    void SetIsUseSSL(bool flag) { mIsUseSSL = flag; }
    bool IsUseSSL() const { return mIsUseSSL; }
    void SetSolvaneExecutorPath(const QString &value) { mSolvaneExecutorPath = value; }
    QString SolvaneExecutorPath() const { return mSolvaneExecutorPath; }
    void SetErrorFiles(const QString &value) { mErrorFiles = value; }
    QString ErrorFiles() const { return mErrorFiles; }
    void SetBackupSetPath(const QString &value) { mBackupSetPath = value; }
    QString BackupSetPath() const { return mBackupSetPath; }
    void SetPassword(const QString &value) { mPassword = value; }
    QString Password() const { return mPassword; }
    void SetUserName(const QString &value) { mUserName = value; }
    QString UserName() const { return mUserName; }
    void SetServerIP(const QString &value) { mServerIP = value; }
    QString ServerIP() const { return mServerIP; }
    void SetPort(const QString &value) { mPort = value; }
    QString Port() const { return mPort; }
    // Not owned.
    void SetDelegate(StateUpdater *delegate) { mDelegate = delegate; }
    KVCommandExcecuter *Command() const;

private:
    QString destinationArgument() const;

    std::shared_ptr<KVCommandExcecuter> mCommand;
    QString mPort;
    QString mServerIP;
    QString mUserName;
    QString mPassword;
    QString mBackupSetPath;
    QString mErrorFiles;
    QString mSolvaneExecutorPath;
    QString mProxySettingFilePath;
    QString mOutFilePath;
    QString mErrorFilePath;
    QString mServerPath;
    bool mIsUseSSL = false;
    bool mIsODXuser = false;
    bool mIsDefaultKey = false;
    QString mPrivateKeyPath;
    bool uploadFlag = true;
    bool mIsThumbnail = false;
    bool mIsIMDUpload = false;
    bool mShouldTimeMachineBackup = false;
    StateUpdater *mDelegate = nullptr;

    mutable std::mutex mLock; // mCommand, cmExec, the file paths
    std::shared_ptr<KVCommandExcecuter> cmExec;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStopped{false};
};
