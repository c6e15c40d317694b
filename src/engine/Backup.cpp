/*
 * Runs one upload as a child process and turns its end into 0 or -1. BackupData() claims the
 * object, names the run's output and error files, writes the secrets to temporary files and hands
 * the vector from commandArguments() to RunKVODXCommand(), which returns when the child has ended.
 * mLock guards the command pointers and the file paths, so stopProcess() can reach the child from
 * another thread. The switches and account values are plain members outside that lock and have to
 * be set before the run.
 */
#include "engine/Backup.h"

#include "engine/KVCommandExcecuter.h"
#include "engine/StateUpdater.h"
#include "foundation/KVAccountKeys.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "platform/KVWholeFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The date text that names a run's files: unique within the process, so two
// uploads of one second never share their files.
QString runStamp()
{
    // The counter, not the clock, makes the text unique: two calls in one millisecond differ only
    // in their ending, such as "-0" and "-1".
    static std::atomic<unsigned> counter{0};
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss-zzz"))
           + QStringLiteral("-%1").arg(counter.fetch_add(1));
}

// A secret for the child, in a new owner-only file of the folder; removed
// when the object goes.
std::unique_ptr<QTemporaryFile> secretFile(const QString &folder, const QString &value)
{
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/.upload-secret-XXXXXX"));
    if (!file->open())
        return nullptr;
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = value.toUtf8();
    // The child opens the file by name, so the bytes must have left Qt's buffer before it starts.
    // A short write counts as failure, and the early return deletes the file.
    if (file->write(bytes) != bytes.size() || !file->flush())
        return nullptr;
    return file;
}

void removeAll(QStringList &list, const QString &text)
{
    list.removeAll(text);
}

// The proxy argument for the child's command line, where every local user
// could read it: the proxy's address and port only. Who logs in to the
// proxy goes into *credentials ("user:password", or nothing), for the
// child's environment.
QString proxyArgumentForCommandLine(QString *credentials)
{
    const QString path = KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("ProxySetting")));
    const ProxyController proxy(path);
    const QString full = proxy.proxyArgument();
    credentials->clear();
    // The last "@" is the one that counts, since a password may contain one:
    // "--proxy=ann:p@q@host:3128" becomes "--proxy=:@host:3128". Without any "@" the text is
    // returned whole and the credentials stay empty.
    const qsizetype at = full.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return full;
    if (!proxy.proxyData().userName().isEmpty())
        *credentials = proxy.proxyData().userName() + QLatin1Char(':') + proxy.proxyData().password();
    return QStringLiteral("--proxy=:@") + full.mid(at + 1);
}

} // namespace

Backup::Backup(const QString &executorPath, const QString &userName, const QString &password, const QString &port,
               const QString &serverIP, const QString &errorFiles, const QString &backupSetPath,
               const QString &serverPath, bool isSSL, bool isODXUser, bool isDefaultKey,
               const QString &privateKeyPath)
    : mPort(port),
      mServerIP(serverIP),
      mUserName(userName),
      mPassword(password),
      mBackupSetPath(backupSetPath),
      mErrorFiles(errorFiles),
      mSolvaneExecutorPath(executorPath),
      mServerPath(serverPath),
      mIsUseSSL(isSSL),
      mIsODXuser(isODXUser),
      mIsDefaultKey(isDefaultKey),
      mPrivateKeyPath(privateKeyPath)
{
}

Backup::~Backup()
{
    stopProcess();
}

KVCommandExcecuter *Backup::Command() const
{
    std::lock_guard<std::mutex> guard(mLock);
    // The caller does not own the result; mCommand keeps the runner alive until the next run
    // replaces it.
    return mCommand.get();
}

QString Backup::outFilePath()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mOutFilePath;
}

QString Backup::errorFilePath()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mErrorFilePath;
}

void Backup::setOutFilePath(const QString &path)
{
    std::lock_guard<std::mutex> guard(mLock);
    mOutFilePath = path;
}

void Backup::setErrorFilePath(const QString &path)
{
    std::lock_guard<std::mutex> guard(mLock);
    mErrorFilePath = path;
}

QString Backup::destinationArgument() const
{
    // Non-ODX accounts with SSL connect to the loopback address instead of the server. User "Ann",
    // host "h" and server path "/docs" give "ann@h::solvane/docs".
    const QString host = (mIsUseSSL && !mIsODXuser) ? QStringLiteral("127.0.0.1") : mServerIP;
    return QStringLiteral("%1@%2::solvane%3").arg(mUserName.toLower(), host, mServerPath);
}

QStringList Backup::commandArguments(const QString &listFile, const QString &passwordFile,
                                     const QString &keyFile) const
{
    const QString listFolder = QFileInfo(listFile).absolutePath();
    QStringList arguments;
    if (mIsODXuser) {
        QString credentials;
        const QString proxy = proxyArgumentForCommandLine(&credentials);
        // Both branches first write their full set of options; the removals further down strip
        // what the switches rule out. mPort goes in as it stands, while the other branch builds
        // its own "--port=" text.
        arguments << QStringLiteral("--encode") << QStringLiteral("--wanderly") << QStringLiteral("--attrib-ornt2")
                  << QStringLiteral("--backup-log") << QStringLiteral("--relative")
                  << QStringLiteral("--add-progress") << QStringLiteral("--timeout=120") << mPort;
        if (!mIsDefaultKey)
            arguments << QStringLiteral("--pvt-key=") + keyFile;
        // The mutex is not recursive: destinationArgument() can be called under it because it
        // takes no lock, whereas outFilePath() would deadlock here.
        std::lock_guard<std::mutex> guard(mLock);
        arguments << QStringLiteral("--password-file=") + passwordFile << QStringLiteral("--o=") + mOutFilePath
                  << QStringLiteral("--e=") + mErrorFilePath << QStringLiteral("--thumbnail") << proxy
                  << QStringLiteral("--temp=") + listFolder << QStringLiteral("--files-from=") + listFile
                  << mBackupSetPath << destinationArgument();
    } else {
        arguments << QStringLiteral("--relative") << QStringLiteral("-z") << QStringLiteral("--compress")
                  << QStringLiteral("-v") << QStringLiteral("-t") << QStringLiteral("--inplace")
                  << QStringLiteral("--bwlimit=32765") << QStringLiteral("--timeout=900")
                  << QStringLiteral("--port=") + SVLocalizedString(QStringLiteral("NonSSLPort"))
                  << QStringLiteral("--errlog-from=") + mErrorFiles << QStringLiteral("--progress")
                  << QStringLiteral("--block-size=30720") << QStringLiteral("--files-from=") + listFile
                  << mBackupSetPath << destinationArgument();
    }

    // Every removal takes each element equal to the removed text.
    if (mIsODXuser) {
        // Time machine mode drops all three of these options whatever the other switches say. With
        // the default switches only "--backup-log" of the three survives, and "--add-progress"
        // stays.
        if (!mIsIMDUpload || mShouldTimeMachineBackup)
            removeAll(arguments, QStringLiteral("--attrib-ornt2"));
        if (!uploadFlag || mShouldTimeMachineBackup)
            removeAll(arguments, QStringLiteral("--backup-log"));
        if (!mIsThumbnail || mShouldTimeMachineBackup)
            removeAll(arguments, QStringLiteral("--thumbnail"));
        if (mIsIMDUpload)
            removeAll(arguments, QStringLiteral("--add-progress"));
    }
    if (mIsIMDUpload) {
        // The record lines of metadata mode are not paths below a source root, so the root goes
        // too and the destination directly follows the list file option.
        removeAll(arguments, QStringLiteral("--relative"));
        removeAll(arguments, mBackupSetPath);
    }
    return arguments;
}

int Backup::BackupData(const QString &listFile, const QString &serverPath)
{
    (void)serverPath;
    bool idle = false;
    // A second call during a run gets -1 here, before it could replace the file paths the first
    // one is using.
    if (!mRunning.compare_exchange_strong(idle, true))
        return -1;

    const QString folder = QFileInfo(mErrorFiles).absolutePath();
    const QString stamp = runStamp();
    setOutFilePath(QStringLiteral("%1/outFile_%2").arg(folder, stamp));
    setErrorFilePath(QStringLiteral("%1/errorFile_%2").arg(folder, stamp));

    int result = -1;
    // Both files vanish when these pointers go out of scope, so they are declared out here to
    // outlive the child.
    std::unique_ptr<QTemporaryFile> passwordFile, keyFile;
    if (mIsODXuser) {
        passwordFile = secretFile(folder, mPassword);
        // The text of mPrivateKeyPath itself is written to the file; nothing here opens it as a
        // path.
        if (passwordFile && !mIsDefaultKey)
            keyFile = secretFile(folder, mPrivateKeyPath);
    }
    if (mIsODXuser && (!passwordFile || (!mIsDefaultKey && !keyFile))) {
        SVLogger::logInteractiveTrace(
            QStringLiteral("Upload of %1 not started: no private file for the account's secrets in %2")
                .arg(listFile, folder));
    } else {
        // For non-ODX accounts both names are empty, and that branch of commandArguments() does
        // not use them.
        result = RunKVODXCommand(commandArguments(listFile, passwordFile ? passwordFile->fileName() : QString(),
                                                  keyFile ? keyFile->fileName() : QString()));
    }
    // Reached after a refused start as well; otherwise each later call would return -1.
    mRunning = false;
    return result;
}

int Backup::RunKVODXCommand(const QStringList &arguments)
{
    auto runner = std::make_shared<KVCommandExcecuter>();
    {
        std::lock_guard<std::mutex> guard(mLock);
        // This method is public and can be entered without BackupData(), so it checks for a run
        // itself. Check and assignment share one lock, so two callers cannot both pass.
        if (cmExec || (mCommand && mCommand->isRunning()))
            return -1;
        mCommand = runner;
        cmExec = runner;
    }
    mStopped = false;
    runner->setCommandString(mSolvaneExecutorPath);
    runner->setCommandArguments(arguments);
    if (mIsODXuser) {
        QString credentials;
        // The vector already carries the proxy without its login; this second call is made for the
        // credentials alone.
        proxyArgumentForCommandLine(&credentials);
        if (!credentials.isEmpty()) {
            // Starts from a copy of this process's environment, so the login is an addition and
            // not the whole set.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("KVODX_PROXY_AUTH"), credentials);
            runner->setEnvironment(environment);
        }
    }
    runner->setPassword(mPassword);
    runner->shouldShowprogress(false);
    // As the delegate, this object can be asked for outFilePath() and errorFilePath(). Both take
    // mLock, so it must not be held while the command executes.
    runner->setDelegate(this);

    QString error;
    runner->executeThumbnailBackup(&error);
    {
        std::lock_guard<std::mutex> guard(mLock);
        // From here on stopProcess() finds nothing to stop and a new run is accepted; mCommand
        // still holds the runner for Command().
        cmExec.reset();
    }
    if (!error.isEmpty()) {
        SVLogger::logInteractiveTrace(QStringLiteral("Upload failed: %1").arg(error.section(QLatin1Char('\n'), 0, 0)));
        return -1;
    }
    // A stopped child may leave no error text, so the flag has to be tested separately.
    if (mStopped)
        return -1;
    return 0;
}

void Backup::stopProcess()
{
    std::shared_ptr<KVCommandExcecuter> running;
    {
        std::lock_guard<std::mutex> guard(mLock);
        // The copied pointer keeps the runner alive after the lock is released, even if the run
        // ends and resets cmExec meanwhile.
        running = cmExec;
    }
    if (running) {
        // Set before the child is stopped, because the running thread may read the flag as soon as
        // its call returns and would otherwise report 0.
        mStopped = true;
        running->stopProcess();
    }
}

void Backup::onTaskCompletion()
{
    QFile file(mErrorFiles);
    // Stays true when the file exists but cannot be opened, so that case reports 1 too.
    bool empty = true;
    if (file.open(QIODevice::ReadOnly))
        empty = file.readAll().isEmpty();
    if (mDelegate)
        mDelegate->OperationState(empty ? 1 : 0);
}

QString Backup::ListInFile(const QStringList &lines) const
{
    QString path;
    for (int n = 0;; ++n) {
        // No separator is added: root "/src/" with "Backup_0" taken gives "/src/Backup_1", while
        // root "/src" gives "/srcBackup_0".
        path = QStringLiteral("%1Backup_%2").arg(mBackupSetPath).arg(n);
        if (!QFileInfo::exists(path))
            break;
    }
    return KVWholeFile::writeText(path, lines.join(QLatin1Char('\n'))) ? path : QString();
}

QString Backup::pvtKeySessionFileForUser(const QString &userName) const
{
    // The name becomes a folder below the root, so one that is not a single path component is
    // refused.
    if (!mIsODXuser || !KVSupportFileManager::isSinglePathComponent(userName))
        return QString();
    const QString root =
        KVSupportFileManager::standardizedPath(SVLocalizedString(QStringLiteral("ApplicationRootFolderPath")));
    const QString userFolder = root + QLatin1Char('/') + userName;
    // The root comes before the user folder inside it, and folders that already exist are narrowed
    // to 0700 as well.
    for (const QString &dir : {root, userFolder}) {
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
            return QString();
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    const QString key = KVStringExtensions::decryptedString(
        KVAccountKeys::uploaderKey(userName, userFolder + QStringLiteral("/SVKey.txt")).value_or(QString()));
    const QString path = QStringLiteral("%1/%2_k.txt")
                             .arg(userFolder, QDateTime::currentDateTime().toString(
                                                  QStringLiteral("yyyy-MM-dd-HH-mm-ss")));
    const QByteArray bytes = key.toUtf8();
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_CLOEXEC keeps the descriptor out of
    // executed children. The mode here applies only to a newly created file, hence the fchmod()
    // for an existing one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return QString();
    ::fchmod(fd, 0600);
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    // close() stands first so that the descriptor is released even after a failed write; a partial
    // key file is then removed.
    if (::close(fd) != 0 || !written) {
        QFile::remove(path);
        return QString();
    }
    return path;
}

void Backup::deletePvtKeySessionFile(const QString &path)
{
    // An empty path is what pvtKeySessionFileForUser() returns on failure, so its result can be
    // passed on unchecked.
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}
