/*
 * Runs backups and restores with two rsync engines that work side by side. In a backup, a session
 * thread writes the found paths into numbered block files, and the engines take the blocks in
 * number order, one run for a block. The end of a run leads through processFinishedOfEngine() and
 * decideNext() to a retry, the next block, a wait for more blocks or the end of the session. The
 * session thread hands starts and errors over with post(), which drops calls of an earlier
 * session. finishSession() stops what still runs and reports the outcome once.
 */
#include "rsync/KVRBackupManager.h"

#include "engine/FileTransferData.h"
#include "engine/KVSessionProgress.h"
#include "foundation/KVDictionaryExtensions.h"
#include "foundation/KVDriveNames.h"
#include "foundation/KVFileManagerExtensions.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVLogger.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/SVUtility.h"
#include "platform/KVOperationFiles.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"
#include "platform/KVWholeFile.h"
#include "rsync/RSyncSearchController.h"
#include "rsync/RSyncWebScripts.h"
#include "rsync/RsyncFolderSizeController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <cmath>
#include <csignal>
#include <cstring>

namespace {

// The message for a tunnel or an rsync that could not be started, and for retries that ran out.
const char *const kConnectionFailed =
    "Unable to continue the operation. Reason: Connection Failed. Unable to connect to the server. Try later";
const char *const kMaintenance = "account is under maintenance";

// Phrases that concern single files. retryDecision() does not ask for another run when the text
// holds one of them; the files are counted and reported by parseError() instead.
const QStringList &fileLevelPhrases()
{
    static const QStringList list = {
        QStringLiteral("failed: No such file or directory"), QStringLiteral("File name too long"),
        QStringLiteral("SFERROR"), QStringLiteral("IOERROR"), QStringLiteral("some files could not be transferred"),
        QStringLiteral("mkstemp")};
    return list;
}

// Lines holding one of these count as failures in parseError(). The comparison respects case, so
// "error" does not cover "SFERROR" or "IOERROR" and both are listed.
const QStringList &failureLinePhrases()
{
    static const QStringList list = {QStringLiteral("error"),   QStringLiteral("[skipped-over limit]"),
                                     QStringLiteral("SFERROR"), QStringLiteral("IOERROR"),
                                     QStringLiteral("mkstemp"), QStringLiteral("failed:"),
                                     QStringLiteral("File name too long")};
    return list;
}

bool containsAny(const QString &text, const QStringList &phrases)
{
    for (const QString &p : phrases)
        if (text.contains(p))
            return true;
    return false;
}

// Trims the characters \n, then \r, from both ends.
QString trimLineEnds(const QString &text)
{
    auto trimChar = [](QString s, QChar c) {
        qsizetype b = 0, e = s.size();
        while (b < e && s.at(b) == c)
            ++b;
        while (e > b && s.at(e - 1) == c)
            --e;
        return s.mid(b, e - b);
    };
    // The order suits line ends of the form "\r\n": "abc\r\n" first loses the "\n" and then the
    // "\r" that has become the last character.
    return trimChar(trimChar(text, QLatin1Char('\n')), QLatin1Char('\r'));
}

// The second argument is a set of characters, not a word: characters are taken from both ends as
// long as they occur in it, in whatever order they stand.
QString trimCharacterSet(const QString &text, const QString &set)
{
    qsizetype b = 0, e = text.size();
    while (b < e && set.contains(text.at(b)))
        ++b;
    while (e > b && set.contains(text.at(e - 1)))
        --e;
    return text.mid(b, e - b);
}

// A file that cannot be opened and an empty file both give empty data; a caller that must tell
// them apart passes ok.
QByteArray readWhole(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? f.readAll() : QByteArray();
}

// The permissions are set after the creation, so a folder that existed before with wider ones is
// narrowed as well.
void makeOwnerOnlyFolder(const QString &path)
{
    KVFileManagerExtensions::createDirectoryHierarchyAtPath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Bytes per second of one rate sample ("1.23MB/s", "512kB/s", "80B/s").
double rateOfSample(const QString &sample)
{
    struct Unit {
        const char *suffix;
        double factor;
    };
    // "B/s" stands last because the other suffixes end with it too. "512kB/s" matches the first
    // entry and gives 512 * 1024 = 524288.
    static const Unit units[] = {
        {"kB/s", 1024.0}, {"MB/s", 1048576.0}, {"GB/s", 1073741824.0}, {"B/s", 1.0}};
    for (const Unit &u : units) {
        if (sample.endsWith(QLatin1String(u.suffix))) {
            const QString number = sample.left(sample.size() - qsizetype(std::strlen(u.suffix))).trimmed();
            bool ok = false;
            const double v = number.toDouble(&ok);
            // Text before the suffix that is no number counts as no speed.
            return ok ? v * u.factor : 0.0;
        }
    }
    return 0.0;
}

// A photo the thumbnails are made for (by its extension).
bool isPhoto(const QString &path)
{
    static const QStringList extensions = {
        QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("dib"),
        QStringLiteral("rle"), QStringLiteral("gif"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("jpe"), QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("jp2"),
        QStringLiteral("psd"), QStringLiteral("tga")};
    // suffix() is the part after the last dot, so "a.b.JPG" is compared as "jpg".
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

} // namespace

KVRBackupManager::KVRBackupManager(QObject *parent) : QObject(parent), mStartTime(QDateTime::currentDateTime())
{
    mEngineOne = new KVRProcessLib(this, this);
    mEngineTwo = new KVRProcessLib(this, this);
    // Index 0 belongs to engine 1 and index 1 to engine 2, here and in the other per-engine
    // arrays.
    for (int i = 0; i < 2; ++i) {
        mRetryTimer[i].setSingleShot(true);
        mRecheckTimer[i].setSingleShot(true);
        connect(&mRetryTimer[i], &QTimer::timeout, this, [this, i] { RetryEngine(i + 1); });
        connect(&mRecheckTimer[i], &QTimer::timeout, this, [this, i] {
            KVRProcessLib *e = runner(i + 1);
            // The time-out may be delivered after the session ended or after the engine got a new
            // run; decideNext() must then not hand it a block.
            if (!mSessionOver && !e->isRunning())
                decideNext(e);
        });
    }
}

// Stops the walk before joining its thread, since the join would otherwise last as long as the
// listing. Both threads use this object and must have ended before its members go. The thumbnail
// thread has no stop signal here, so the destructor waits until its maker is done.
KVRBackupManager::~KVRBackupManager()
{
    mStopSession = true;
    if (fileListFetcher)
        fileListFetcher->stopEnumeration();
    if (mSessionThread.joinable())
        mSessionThread.join();
    if (mThumbnailThread.joinable())
        mThumbnailThread.join();
    for (auto &dry : mDryRun) {
        if (dry) {
            // Disconnected before the kill, so that the end of the process does not call
            // quotaDryRunEnded() on an object being destroyed.
            dry->disconnect(this);
            dry->kill();
            dry->waitForFinished(2000);
        }
    }
    for (RSyncSearchController *search : mSearches + mRetiredSearches) {
        // Without its delegate a search cannot report to this object while it is deleted.
        search->setDelegate(nullptr);
        delete search;
    }
    if (mTunnel)
        mTunnel->stop();
}

// ---- set-up ------------------------------------------------------------------

void KVRBackupManager::setFileFolderSetForOperation(const QVariantList &items)
{
    filesConsideredforOp = 0;
    mFileFolderSetForOperation = items;
}

void KVRBackupManager::setTotalRestoreSize(const QVariantList &sizes)
{
    double sum = 0;
    for (const QVariant &v : sizes)
        sum += v.toDouble();
    mTotalRestoreFileSize = sum;
}

// Starts with a fresh folder: the claimed one is removed, a new one is claimed and the cancel file
// in it is set to "0". The order matters, because setCancel() writes into the folder claimed just
// before.
void KVRBackupManager::createTempFilePaths()
{
    removeTempFilePaths();
    ensureOperationFolder();
    setCancel(false);
}

void KVRBackupManager::removeTempFilePaths()
{
    // Only this engine's own folder: other live runs of the account keep theirs.
    mRunFolder.remove();
}

// Claims the run's work folder and derives the paths of the work files from it. isRestore must be
// set before the call, as it chooses between the "Restore" and the "Backup" parent.
void KVRBackupManager::ensureOperationFolder()
{
    if (mApplicationSupportFolderPath.isEmpty())
        return;
    const QString kind = isRestore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    const QString parent = QStringLiteral("%1/Operation/%2").arg(mApplicationSupportFolderPath, kind);
    // The claimed folder is kept only while it lies below the wanted parent and still exists. A
    // change from backup to restore, or a folder removed by removeTempFilePaths(), leads to a new
    // claim and new paths.
    if (mRunFolder.isClaimed() && mRunFolder.parent() == parent && QFileInfo::exists(mRunFolder.path()))
        return;
    makeOwnerOnlyFolder(mApplicationSupportFolderPath);
    makeOwnerOnlyFolder(mApplicationSupportFolderPath + QStringLiteral("/Operation"));
    // A folder of this engine's own: other live runs of the account keep theirs.
    mRunFolder.claim(parent, mOperationLabel);
    const KVOperationFiles files(mRunFolder.path());
    mBackupODXTempPath = files.folder;
    mBackupTempSourceFilePath = files.blockStem;
    mSourceA = files.sourceA;
    mSourceB = files.sourceB;
    mErrorA = files.errorA;
    mErrorB = files.errorB;
    mCheckForFile = mBackupODXTempPath + QStringLiteral("/intCancel");
    mBandwidthThrottleFilePath = mBackupODXTempPath + QStringLiteral("/SVThrottle");
}

void KVRBackupManager::deleteTempFilePaths()
{
    mRunFolder.remove();
}

// The file is the one the rsync command lines name with --chk-cancel, so a running process can be
// told through it.
void KVRBackupManager::setCancel(bool cancel)
{
    ensureOperationFolder();
    mCheckForFile = mBackupODXTempPath + QStringLiteral("/intCancel");
    KVWholeFile::write(mCheckForFile, cancel ? "3" : "0");
}

void KVRBackupManager::startRSyncOperation()
{
    // The work files of an earlier session may have been removed since.
    ensureOperationFolder();
    mCheckForFile = mBackupODXTempPath + QStringLiteral("/intCancel");
    // Replaces the "3" that an earlier stop may have left, before a run of the new session is
    // given the file.
    KVWholeFile::write(mCheckForFile, "1");
}

// For a backup this only writes the cancel file; a restore's engines are stopped here as well.
// CancelBackupProcess() calls this first and then stops what still runs through stopChildren().
void KVRBackupManager::stopRSyncOperation()
{
    KVWholeFile::write(mCheckForFile, "3");
    if (isRestore) {
        if (mEngineTwo->isRunning())
            mEngineTwo->stopProcess();
        if (mEngineOne->isRunning())
            mEngineOne->stopProcess();
    }
}

void KVRBackupManager::setBandwidthThrottleValue(const QString &value)
{
    ensureOperationFolder();
    mBandwidthThrottleFilePath = mBackupODXTempPath + QStringLiteral("/SVThrottle");
    KVWholeFile::write(mBandwidthThrottleFilePath, value.toUtf8());
}

// Number 0 gives the first block, the block stem followed by "_0".
QString KVRBackupManager::blockFile(int number) const
{
    return QStringLiteral("%1_%2").arg(mBackupTempSourceFilePath).arg(number);
}

QString KVRBackupManager::fullListFile(int engine) const
{
    return mBackupODXTempPath + (engine == 1 ? QStringLiteral("/ApplicationFilePathInteractiveBackupListA.txt")
                                             : QStringLiteral("/ApplicationFilePathInteractiveBackupListB.txt"));
}

QString KVRBackupManager::incrementalListFile(int engine) const
{
    return mBackupODXTempPath + (engine == 1 ? QStringLiteral("/ApplicationFilePathInteractiveBackupIncListA.txt")
                                             : QStringLiteral("/ApplicationFilePathInteractiveBackupIncListB.txt"));
}

QString KVRBackupManager::sizeFile(int engine) const
{
    return mBackupODXTempPath + (engine == 1 ? QStringLiteral("/ApplicationFilePathInteractiveBackupSizeA.txt")
                                             : QStringLiteral("/ApplicationFilePathInteractiveBackupSizeB.txt"));
}

// ---- counters ----------------------------------------------------------------

int KVRBackupManager::succesFileCount() const
{
    // A file that reached 100 percent was counted as a success even if its verification failed, so
    // those are taken off. The two counts come from different sources, progress lines and error
    // lines, hence the floor at 0.
    const int n = mSuccessCount - mVerificationFailedCount;
    return n < 0 ? 0 : n;
}

QString KVRBackupManager::fileSuccessfullySynced() const
{
    return QFileInfo(mFileSyncedSuccess).fileName();
}

QString KVRBackupManager::fileIncSuccessSynced() const
{
    return QFileInfo(mFileIncSyncedSuccess).fileName();
}

std::optional<QString> KVRBackupManager::PathInBack(const QString &text)
{
    // From the first "[" to the last "]", so inner brackets stay: "x [a [b] c] y" gives "a [b] c".
    // "[]" gives an empty text, while a text without a proper pair gives nothing.
    const qsizetype open = text.indexOf(QLatin1Char('['));
    const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
    if (open < 0 || close < 0 || close < open)
        return std::nullopt;
    return text.mid(open + 1, close - open - 1);
}

// ---- helpers -------------------------------------------------------------------

void KVRBackupManager::trace(const QString &message, bool flush) const
{
    SVBackupProgressLogger::progressLogger().logInteractiveTrace(message, flush);
}

void KVRBackupManager::post(std::function<void()> fn)
{
    // The session number is taken when the call is posted and compared when it runs: a call posted
    // in session 3 does nothing once resetSession() has made it 4. The call is queued even from
    // the object's own thread, so it runs after the current method has returned.
    const quint64 session = mSessionId.load();
    QMetaObject::invokeMethod(
        this,
        [this, session, fn = std::move(fn)] {
            if (session == mSessionId.load())
                fn();
        },
        Qt::QueuedConnection);
}

int KVRBackupManager::engineNumber(const KVRProcessLib *engine) const
{
    return engine == mEngineOne ? 1 : 2;
}

// Counts engine runs and quota dry runs. An engine that only waits for its retry or re-check timer
// is not busy, so callers that need to know about those look at the flags or the timers.
bool KVRBackupManager::busy() const
{
    if (mEngineOne->isRunning() || mEngineTwo->isRunning())
        return true;
    for (const auto &dry : mDryRun)
        if (dry && dry->state() != QProcess::NotRunning)
            return true;
    return false;
}

// With the tunnel in use rsync speaks to its near end on this computer, and portArgument() gives
// that end's port; the two must be used together.
QString KVRBackupManager::remoteHost() const
{
    return mIsSSL ? QStringLiteral("127.0.0.1") : mUserObject.ODXServerIP();
}

QString KVRBackupManager::portArgument() const
{
    const QString port = mIsSSL ? QString::number(mTunnel ? mTunnel->localPort()
                                                          : KVTunnelSettings::fromConfiguration(mUserObject).localPort)
                                : SVLocalizedString(QStringLiteral("RsyncDirectPort"));
    return QStringLiteral("--port=%1").arg(port);
}

// rsync names itself at the start of its lines ("rsync: ...", "rsync error:
// ..."); only that word is replaced, never a file name that holds it.
QString KVRBackupManager::executableSubstitute(const QString &text, const QString &name) const
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        // "rsync: x" and "rsync error: y" match; "rsyncd.conf" does not, as its sixth character is
        // neither a colon nor a space.
        if (line.startsWith(QLatin1String("rsync"), Qt::CaseInsensitive) &&
            (line.size() == 5 || line.at(5) == QLatin1Char(':') || line.at(5) == QLatin1Char(' ')))
            line.replace(0, 5, name);
    }
    return lines.join(QLatin1Char('\n'));
}

// A failed write is traced and not reported to the caller. For a block file that failure shows
// later, when the block is taken and its file is missing.
void KVRBackupManager::writeFile(const QString &name, const QString &text)
{
    makeOwnerOnlyFolder(QFileInfo(name).absolutePath());
    if (!KVWholeFile::write(name, text.toUtf8()))
        trace(QStringLiteral("writeFile: %1 could not be written").arg(name), true);
}

void KVRBackupManager::reportFileError(const QString &path, const QString &reason)
{
    // The first reason reported for a path stands for the session; resetSession() empties the set.
    if (mReportedErrorFiles.contains(path))
        return;
    mReportedErrorFiles.insert(path);
    if (mDelegate)
        mDelegate->operationDidReceiveErrors(QStringLiteral("Error: %1 %2").arg(path, reason), path, this);
}

// ---- command lines -----------------------------------------------------------

QProcessEnvironment KVRBackupManager::rsyncEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    // rsync reads the password from this variable, which keeps it out of the argument list that is
    // traced and that other processes can see.
    env.insert(QStringLiteral("RSYNC_PASSWORD"), mUserObject.Password());
    return env;
}

// Builds the command line of a block's run. The last two arguments must stay the source "/" and
// the remote place in this order, because sendThumbnails() finds the source by its position. The
// paths in the list file are read relative to that source, and --relative keeps their folders on
// the server.
QStringList KVRBackupManager::backupArguments(int engine, bool firstBlock) const
{
    const QString user = mUserObject.UserName();
    QStringList args = {mSolvaneExecutorPath, QStringLiteral("--compress"), QStringLiteral("-v"),
                        QStringLiteral("-t"), QStringLiteral("--inplace")};
    if (firstBlock)
        args << QStringLiteral("--bwlimit=32765") << QStringLiteral("--relative");
    else
        args << QStringLiteral("--relative") << QStringLiteral("--bwlimit=32765");
    args << QStringLiteral("--timeout=900") << portArgument()
         << QStringLiteral("--errlog-from=%1").arg(errorFile(engine)) << QStringLiteral("--progress")
         << QStringLiteral("--block-size=30720") << QStringLiteral("--files-from=%1").arg(sourceFile(engine))
         << QStringLiteral("--chk-cancel=%1").arg(mCheckForFile) << QStringLiteral("/");
    QString remote = QStringLiteral("%1@%2::solvane").arg(user, remoteHost());
    if (!firstBlock)
        remote += QLatin1Char('/');
    if (isMultipleMacEnabled())
        remote += QLatin1Char('/') + mDestinationPath + QLatin1Char('/');
    args << remote;
    return args;
}

// The list file holds paths below the engine's parent folder, which setRestoreSourceFileContents()
// took from the block. List and parent must therefore come from the same block, as loadBlock()
// ensures.
QStringList KVRBackupManager::restoreArguments(int engine, bool firstBlock) const
{
    QString parent = engine == 1 ? mParentFolderPathEngineOne : mParentFolderPathEngineTwo;
    // The parent is a folder below the module: it must begin with "/", or
    // it would run into the module's name.
    if (!parent.isEmpty() && !parent.startsWith(QLatin1Char('/')))
        parent.prepend(QLatin1Char('/'));
    QString remote = QStringLiteral("%1@%2::solvane%3").arg(mUserObject.UserName(), remoteHost(), parent);
    if (firstBlock || mIsSSL || parent.isEmpty())
        remote += QLatin1Char('/');
    return {mSolvaneExecutorPath,
            QStringLiteral("--compress"),
            QStringLiteral("-v"),
            QStringLiteral("-t"),
            QStringLiteral("--timeout=900"),
            portArgument(),
            QStringLiteral("--errlog-from=%1").arg(errorFile(engine)),
            QStringLiteral("--progress"),
            QStringLiteral("--block-size=30720"),
            QStringLiteral("--files-from=%1").arg(sourceFile(engine)),
            QStringLiteral("--chk-cancel=%1").arg(mCheckForFile),
            remote,
            mBackupSourceFolder};
}

// The dry run reads the same list file as the run it precedes. -j goes with the environment names
// ending in A and -J with those ending in B, which checkforBackupQuotaLimitForEngine() sets for
// engines 1 and 2.
QStringList KVRBackupManager::dryRunArguments(int engine) const
{
    return {mSolvaneExecutorPath,
            QStringLiteral("-v"),
            QStringLiteral("-t"),
            engine == 1 ? QStringLiteral("-j") : QStringLiteral("-J"),
            QStringLiteral("--compress"),
            QStringLiteral("--inplace"),
            portArgument(),
            QStringLiteral("--timeout=90"),
            QStringLiteral("--block-size=30720"),
            QStringLiteral("--progress"),
            QStringLiteral("--relative"),
            QStringLiteral("--files-from=%1").arg(sourceFile(engine)),
            QStringLiteral("/"),
            QStringLiteral("%1@%2::solvane/%3").arg(mUserObject.UserName(), remoteHost(), mDestinationPath)};
}

// ---- backup road ---------------------------------------------------------------

void KVRBackupManager::resetSession()
{
    // Raised before anything is cleared: calls that the earlier session still has in the event
    // queue no longer match and are dropped by post().
    ++mSessionId;
    mSessionActive = true;
    mSessionOver = false;
    mStopSession = false;
    for (int i = 0; i < 2; ++i) {
        mRetryTimer[i].stop();
        mRecheckTimer[i].stop();
        mExpectEnd[i] = false;
        mDryRunThen[i] = nullptr;
        mHeldStart[i] = nullptr;
    }
    mPaused = false;
    // The old thumbnail thread may still work on the maker, so it has to end before the maker is
    // destroyed.
    if (mThumbnailThread.joinable())
        mThumbnailThread.join();
    mThumbnailMaker.reset();
    mSentPhotos.clear();
    mSentPhotoSet.clear();
    mThumbnailStage = mThumbnailRun = false;
    isEngine1Started = false;
    isEngine2Started = false;
    mCriticalErrorCalledOnce = false;
    mODXQuotaExceeded = false;
    mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
    mIsBackupCancel = false;
    mCleanupCalledOnce = false;
    mFilesEnumerationDone = false;
    // A backup goes through the tunnel; ensureTunnel(), remoteHost() and portArgument() depend on
    // this.
    mIsSSL = true;
    mAccountUnderMaintananceErrFlag = false;
    mTotalBackupSize = 0;
    mVerificationFailedCount = 0;
    mRetryCountEngine1 = mRetryCountEngine2 = 0;
    mBlockCount = 0;
    mSuccessCount = mIncSuccessCount = 0;
    mErrorCode = 0;
    mBackupsetFileCount = 0;
    // The number of the last block taken. With -1 none is, and the next one, -1 + 1, is block 0.
    mBackupsetCountOnTheFly = -1;
    mFileSyncedSuccess.clear();
    mFileIncSyncedSuccess.clear();
    mStartTime = QDateTime::currentDateTime();
    mTotalSyncFileList.clear();
    mEngineOneBackupFileList.clear();
    mEngineTwoBackupFileList.clear();
    mEngineErrorStr.clear();
    mReportedErrorFiles.clear();
    mFailureCount = mLocalFailureCount = mLeftOutForQuota = 0;
    mSyncFilesCountTheFly = 0;
    mFileInSyncCount = 0;
    mEngineOnePreviousSizeTemp = 0;
    filesConsideredforOp = 0;
    // The engines live as long as this object, so their sums would otherwise carry over into the
    // new session's percentage.
    for (KVRProcessLib *e : {mEngineOne, mEngineTwo}) {
        e->setCumulativeSizeForSession(0);
        e->setCumulativeSizeTillPrevSession(0);
        e->setCumalativeIncrimaentalSkipSize(0);
        e->SetCumulativeIncrimaentalSkipSizeTillPrevSession(0);
    }
    KVDictionaryExtensions::setTotalSizeValue(0);
    {
        QMutexLocker lock(&mLockforSelectedFile);
        mSelectedFilePaths.clear();
    }
    // The tunnel is dropped so that ensureTunnel() builds the next one from the account's present
    // settings.
    if (mTunnel) {
        mTunnel->stop();
        mTunnel.reset();
    }
}

void KVRBackupManager::startBackup()
{
    // mSessionActive is cleared in finishSession() before the outcome is reported, so a new backup
    // may be started from the delegate's answer.
    if (mSessionActive) {
        trace(QStringLiteral("startBackup: a session is running"), true);
        return;
    }
    // The thread of an ended session stays joinable until it is joined, and assigning a new thread
    // to a joinable one would end the program.
    if (mSessionThread.joinable())
        mSessionThread.join();
    resetSession();
    // Set before startRSyncOperation(), which claims the folder for a backup or a restore by this
    // flag.
    isRestore = false;
    mIsBackupRunning = true;
    mTotalSize = 0;
    startRSyncOperation();
    setRunningState(true);
    if (mDestinationPath.isEmpty())
        mDestinationPath = QStringLiteral("/");

    if (mFileFolderSetForOperation.isEmpty()) {
        trace(QStringLiteral("Exit of ExecuteBackup: due to no files/folders in backupset"), true);
        // Posted, so the caller sees startBackup() return before the failure arrives.
        post([this] { finishSession(Outcome::Failure, QStringLiteral("No Files to backup")); });
        return;
    }

    QStringList walkList;
    QStringList direct;
    // forOB decides for the whole set: its items are either walked as folders or taken directly as
    // the paths to send.
    for (const QVariant &item : mFileFolderSetForOperation) {
        const QString path = item.toString();
        if (forOB) {
            if (!path.isEmpty())
                walkList << path;
        } else {
            direct << path;
        }
    }
    fileListFetcher = std::make_unique<FolderEnumerator>();
    fileListFetcher->setDelegate(this);
    fileListFetcher->shouldEnumerateFolder(true);
    // A free quota of an earlier session is not this one's.
    if (mAccountQuota > 0)
        mTotalAvailableQuota = -1;
    // The thread works on its own copy of the account, so changes to mUserObject during the
    // session do not reach into it.
    auto account = std::make_shared<User>();
    RSyncWebScripts::copyAccount(mUserObject, *account);
    const double quota = mAccountQuota;
    mSessionThread = std::thread([this, walkList, direct, account, quota] {
        ExecuteBackup(walkList, direct, *account, quota);
    });
}

// The quota comes in bytes and is kept in megabytes: "5368709120" gives 5120. A missing,
// unreadable or non-positive value gives 0, which switches the pre-check off.
void KVRBackupManager::setAccountQuotaFromLoginDetails(const QVariantMap &details)
{
    const QString server = details.value(QStringLiteral("quotaServername")).toString();
    if (!server.isEmpty())
        mUserObject.setWebServerIP(server);
    bool ok = false;
    const double bytes = details.value(QStringLiteral("KavrinQuota")).toString().trimmed().toDouble(&ok);
    setAccountQuota(ok && bytes > 0 ? bytes / 1048576.0 : 0);
}

// Asks the server for the size of "/" and takes it from the quota, in megabytes. With a quota of
// 5120 and 1048576 kilobytes used, 4096 are free. A negative result means the account is over its
// quota; no result means the used size could not be learned.
std::optional<double> KVRBackupManager::freeQuotaOf(const User &account, double quota)
{
    // Written as a negation so that a quota that is not a number is turned away too.
    if (!(quota > 0) || account.WebServerIP().isEmpty())
        return std::nullopt;
    struct Answer : RsyncFolderSizeControllerDelegateProtocol
    {
        std::optional<double> kilobytes;
        void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController *, const QVariantMap &output) override
        {
            bool ok = false;
            const double v = output.value(QStringLiteral("fileSize")).toString().trimmed().toDouble(&ok);
            if (ok && v >= 0)
                kilobytes = v;
        }
    } answer;
    RsyncFolderSizeController sizer;
    RSyncWebScripts::copyAccount(account, sizer.userInfo());
    sizer.setFilePath(QStringLiteral("/"));
    sizer.setDelegate(&answer);
    sizer.startFolderSizeCalculation();
    // The answer is looked at as soon as the call returns, so a size not reported by then counts
    // as unknown.
    if (!answer.kilobytes)
        return std::nullopt;
    return quota - *answer.kilobytes / 1024.0;
}

// The body of the session thread. It settles the free quota first, then takes the direct paths,
// then starts the walk, whose finds arrive in the did...() methods below.
void KVRBackupManager::ExecuteBackup(const QStringList &walkList, const QStringList &direct, const User &account,
                                     double quota)
{
    trace(QStringLiteral("In ExecuteBackup"), true);
    // The free quota is known before the first block can be checked: its
    // hand-over to the main thread comes ahead of every block's.
    if (const std::optional<double> free = freeQuotaOf(account, quota)) {
        trace(QStringLiteral("Free quota of the account: %1 MB").arg(*free, 0, 'f', 2), true);
        // An overdrawn account gets 0 here, because a negative value would read as unknown and
        // switch the check off.
        post([this, free = *free] { mTotalAvailableQuota = free < 0 ? 0 : free; });
    } else if (quota > 0) {
        trace(QStringLiteral("The used quota of the account is not known: no pre-check"), true);
    }
    // An item of a drive that is not attached now is left out: where the
    // drive was mounted there is nothing of it (at most an empty folder of
    // this computer), and its copies on the server stay as they are.
    const auto attached = [this](const QString &path) {
        const QString drive = KVVolumes::detachedDriveOf(path);
        if (drive.isEmpty())
            return true;
        trace(QStringLiteral("Not backed up: %1 (the drive \"%2\" is not connected)").arg(path, drive), true);
        post([this, path, drive] {
            ++mLocalFailureCount;
            reportFileError(path, QStringLiteral("was not backed up: the drive \"%1\" is not connected").arg(drive));
        });
        return false;
    };
    // Direct paths are only collected here. They leave the list together with the walk's finds, in
    // didFoundFile() or in didEndCalculation().
    for (const QString &path : direct) {
        if (!attached(path))
            continue;
        {
            QMutexLocker lock(&mLockforSelectedFile);
            mSelectedFilePaths << path;
        }
        mTotalBackupSize += quint64(QFileInfo(path).size());
        ++filesConsideredforOp;
    }
    QStringList walk;
    for (const QString &path : walkList)
        if (attached(path))
            walk << path;
    fileListFetcher->getFolderSize(walk);
    trace(QStringLiteral("Exit of ExecuteBackup"));
}

void KVRBackupManager::didFoundFile(const QString &path)
{
    if (mStopSession)
        return;
    if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r'))) {
        // One path a line: such a name cannot be listed.
        post([this, path] {
            ++mLocalFailureCount;
            reportFileError(path, QStringLiteral("was not backed up: its name holds a line break"));
        });
        return;
    }
    QStringList batch;
    {
        QMutexLocker lock(&mLockforSelectedFile);
        mSelectedFilePaths << path;
        // A full batch is moved out under the lock and written after it is released, so that the
        // lock is not held during file work.
        if (mSelectedFilePaths.size() > kBatchCut) {
            batch = mSelectedFilePaths;
            mSelectedFilePaths.clear();
        }
    }
    ++filesConsideredforOp;
    if (!batch.isEmpty())
        writeRestoreSetToOperationFiles(batch);
}

void KVRBackupManager::didCalculateSizeofFolder(const QVariantMap &sizeOfPath)
{
    for (auto it = sizeOfPath.cbegin(); it != sizeOfPath.cend(); ++it)
        mTotalBackupSize += it.value().toULongLong();
}

// The error is a system error number, turned into its text on the calling thread. The count is
// raised in the posted call, on this object's thread, where the outcome is decided.
void KVRBackupManager::didFailToReadItem(const QString &path, int error)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    post([this, path, reason] {
        ++mLocalFailureCount;
        reportFileError(path, QStringLiteral("could not be read: %1").arg(reason));
    });
}

// Writes the paths that did not fill a batch and then marks the listing as done. Set earlier, the
// mark could let an engine that finds no further block end the session while the last ones are
// still being written.
void KVRBackupManager::didEndCalculation()
{
    QStringList rest;
    {
        QMutexLocker lock(&mLockforSelectedFile);
        rest = mSelectedFilePaths;
        mSelectedFilePaths.clear();
    }
    if (!mStopSession && !rest.isEmpty())
        writeRestoreSetToOperationFiles(rest);
    mFilesEnumerationDone = true;
    // Posted after the calls of the last blocks, and the queue keeps that order: when walkEnded()
    // runs, the engines have already been told of them.
    post([this] { walkEnded(); });
}

// Reports the start and settles the case that nothing was listed. Engines may have been sending
// blocks for some time already, since the first block starts them while the walk goes on.
void KVRBackupManager::walkEnded()
{
    if (mSessionOver)
        return;
    if (mDelegate)
        mDelegate->operationDidStart(this);
    if (mIsBackupCancel) {
        // With a process still running the end is left to that process's own end, which comes
        // through here again as a cancelled session.
        if (!busy())
            cleanUpSection();
        return;
    }
    if (mBackupsetFileCount == 0) {
        finishSession(Outcome::Failure, QStringLiteral("No Files to backup"));
        return;
    }
    // An engine that waits for blocks need not wait for its next look.
    takeWaitingEngines();
}

void KVRBackupManager::takeWaitingEngines()
{
    // The re-check delay is only the longest wait of an engine for the next
    // block: a new block or the end of the listing ends it at once.
    for (int e = 1; e <= 2; ++e) {
        // Checked again for the second engine, because decideNext() for the first may have ended
        // the session.
        if (!mSessionOver && mRecheckTimer[e - 1].isActive()) {
            mRecheckTimer[e - 1].stop();
            decideNext(runner(e));
        }
    }
}

// Deals the paths out in turn, so both engines get about the same number. Of five paths, the
// first, third and fifth go to engine 2 and the second and fourth to engine 1; a single path goes
// to engine 2.
void KVRBackupManager::writeRestoreSetToOperationFiles(const QStringList &paths)
{
    QStringList listA, listB;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (i % 2 == 0)
            listB << paths.at(i);
        else
            listA << paths.at(i);
        // A block is written as soon as it holds kBlockLimit paths. Both lists draw their number
        // from the same counter, so the numbers run on without gaps across the engines.
        if (listA.size() > kBlockLimit - 1) {
            writeBackupSetList(listA, mBackupsetFileCount.load(), 1);
            listA.clear();
        }
        if (listB.size() > kBlockLimit - 1) {
            writeBackupSetList(listB, mBackupsetFileCount.load(), 2);
            listB.clear();
        }
    }
    if (!listA.isEmpty())
        writeBackupSetList(listA, mBackupsetFileCount.load(), 1);
    if (!listB.isEmpty())
        writeBackupSetList(listB, mBackupsetFileCount.load(), 2);
}

// Writes one block and makes it known. The engine named here matters only for its first block;
// later blocks go to whichever engine is free next.
void KVRBackupManager::writeBackupSetList(const QStringList &paths, int number, int engine)
{
    trace(QStringLiteral("In writeBackupSetList"), true);
    const QString name = blockFile(number);
    writeFile(name, paths.join(QLatin1Char('\n')));
    // The block counts once its file is whole.
    mBackupsetFileCount = number + 1;
    std::atomic<bool> &started = engine == 1 ? isEngine1Started : isEngine2Started;
    // exchange() answers the former value, so exactly one block in a session starts the engine.
    // Later ones only wake an engine that waits for its re-check.
    if (!started.exchange(true))
        post([this, engine, name, number] { ODXfireBackupProcessForEngine(engine, name, number); });
    else
        post([this] { takeWaitingEngines(); });
    trace(QStringLiteral("Exit of writeBackupSetList"), true);
}

void KVRBackupManager::setSourceFileContents(const QString &blockPath, int engine)
{
    const QString target = sourceFile(engine);
    if (!QFile::exists(blockPath))
        return;
    // Removed before the write: should the write fail, sourceListReady() finds no list, and the
    // engine does not run the previous block again.
    QFile::remove(target);
    KVWholeFile::write(target, readWhole(blockPath));
}

// ---- starting runs ---------------------------------------------------------------

bool KVRBackupManager::ensureTunnel()
{
    // A false answer means that the session has been finished with a connection failure; the
    // caller has to return without touching the engine.
    if (!mIsSSL)
        return true;
    if (!mTunnel)
        mTunnel = std::make_unique<KVSecureTunnel>(KVTunnelSettings::fromConfiguration(mUserObject));
    // Both engines share one tunnel, and one that is still running is used again.
    if (mTunnel->isRunning())
        return true;
    QString error;
    if (mTunnel->launchStunnel(&error))
        return true;
    trace(QStringLiteral("The tunnel could not be started: %1").arg(error), true);
    if (mDelegate)
        mDelegate->operationDidReceiveErrors(error, QString(), this);
    finishSession(Outcome::Failure, QString::fromLatin1(kConnectionFailed));
    return false;
}

// The first start of an engine, posted by writeBackupSetList(). Later blocks reach the engine
// through decideNext() and ODXProcessLoadsharing().
void KVRBackupManager::ODXfireBackupProcessForEngine(int engine, const QString &blockPath, int number)
{
    if (mSessionOver || mIsBackupCancel)
        return;
    KVRProcessLib *e = runner(engine);
    // Between the posting and this call the other engine may have ended a short block and gone on.
    // If engine 2 took block 1 after block 0, the start of engine 1 with number 1 finds the count
    // at 1 and looks for the next block instead.
    if (number <= mBackupsetCountOnTheFly) {
        // The other engine has taken this block already.
        decideNext(e);
        return;
    }
    loadBlock(engine, blockPath);
    mBackupsetCountOnTheFly = number;
    if (!ensureTunnel())
        return;
    if (sourceListReady(engine, "ODXfireBackupProcessForEngine"))
        checkAndRunBlock(engine, true);
}

// Runs the list that is already in the engine's source file. That is a new block after
// continueBackupOrRestoreForEngine() or the same block again after RetryEngine().
void KVRBackupManager::ODXProcessLoadsharing(KVRProcessLib *e)
{
    const int engine = engineNumber(e);
    if (!sourceListReady(engine, "ProcessLoadSharingForEngine"))
        return;
    // The finished run's sum moves into the earlier total before it is cleared, since the next run
    // counts from zero: 200 before and 300 in this run become 500 and 0. The overall progress
    // therefore does not fall back.
    e->setCumulativeSizeTillPrevSession(e->cumulativeSizeTillPrevSession() + e->cumulativeSizeForSession());
    e->setCumulativeSizeForSession(0);
    e->SetCumulativeIncrimaentalSkipSizeTillPrevSession(e->cumulativeIncrimaentalSkipSizeTillPrevSession() +
                                                       e->cumalativeIncrimaentalSkipSize());
    e->setCumalativeIncrimaentalSkipSize(0);
    checkAndRunBlock(engine, false);
}

void KVRBackupManager::loadBlock(int engine, const QString &blockPath)
{
    if (isRestore) {
        const QString parent = setRestoreSourceFileContents(blockPath, engine);
        (engine == 1 ? mParentFolderPathEngineOne : mParentFolderPathEngineTwo) = parent;
    } else {
        setSourceFileContents(blockPath, engine);
    }
}

// Removes the previous run's error file, so that its errors are not read again after the next run.
// Without a list the block counts as a failure and decideNext() goes on; that may already have
// started another run, so the caller must return on false.
bool KVRBackupManager::sourceListReady(int engine, const char *caller)
{
    QFile::remove(errorFile(engine));
    if (QFile::exists(sourceFile(engine)))
        return true;
    trace(QStringLiteral("%1: %2 source file not exist").arg(QLatin1String(caller)).arg(engine), true);
    ++mLocalFailureCount;
    decideNext(runner(engine));
    return false;
}

// True means that the session is held and the start is kept for pause(false); the caller returns
// at once. In an ended or cancelled session nothing is kept, so the caller reaches its own check
// for those cases.
bool KVRBackupManager::holdStart(int engine, std::function<void()> start)
{
    if (!mPaused || mSessionOver || mIsBackupCancel)
        return false;
    trace(QStringLiteral("Engine %1 waits for the resume").arg(engine), true);
    mHeldStart[engine - 1] = std::move(start);
    return true;
}

void KVRBackupManager::pause(bool hold)
{
    if (hold == mPaused)
        return;
    // A hold is refused without a live session; a resume is let through.
    if (hold && (!mSessionActive || mSessionOver || mIsBackupCancel))
        return;
    mPaused = hold;
    trace(hold ? QStringLiteral("The session is held") : QStringLiteral("The session goes on"), true);
    mEngineOne->pause(hold);
    mEngineTwo->pause(hold);
    // A dry run is a plain QProcess, which cannot pause by itself, so it gets the signals
    // directly. The number must be above 0, because kill() with 0 would signal this program's own
    // process group.
    for (auto &dry : mDryRun)
        if (dry && dry->state() != QProcess::NotRunning && dry->processId() > 0)
            ::kill(pid_t(dry->processId()), hold ? SIGTSTP : SIGCONT);
    if (hold)
        return;
    for (int e = 1; e <= 2; ++e) {
        // The slot is emptied before the call, so a start that is held again during it stays in
        // the slot.
        std::function<void()> start = std::move(mHeldStart[e - 1]);
        mHeldStart[e - 1] = nullptr;
        if (start && !mSessionOver)
            start();
    }
}

// The way of a block to its run. The hold is looked at before the quota check, which starts a
// process too, and again in runBlock(), because the pause may come while the dry run works. A
// restore needs no quota and goes straight on.
void KVRBackupManager::checkAndRunBlock(int engine, bool firstBlock)
{
    if (holdStart(engine, [this, engine, firstBlock] { checkAndRunBlock(engine, firstBlock); }))
        return;
    if (isRestore)
        runBlock(engine, firstBlock);
    else
        checkforBackupQuotaLimitForEngine(engine, [this, engine, firstBlock] { runBlock(engine, firstBlock); });
}

void KVRBackupManager::runBlock(int engine, bool firstBlock)
{
    // A cancel may arrive during the dry run. If nothing runs any more no other event would end
    // the session, so it is ended here.
    if (mSessionOver || mIsBackupCancel) {
        if (mIsBackupCancel && !busy())
            cleanUpSection();
        return;
    }
    if (holdStart(engine, [this, engine, firstBlock] { runBlock(engine, firstBlock); }))
        return;
    KVRProcessLib *e = runner(engine);
    const QStringList args = isRestore ? restoreArguments(engine, firstBlock) : backupArguments(engine, firstBlock);
    trace(SVLogger::commandLineForLog(args), true);
    e->setArguments(args);
    e->setEnvironment(rsyncEnvironment());
    // Set before the start: processFinishedOfEngine() ignores an end that is not expected, and a
    // block whose end is ignored would leave the engine idle.
    mExpectEnd[engine - 1] = true;
    // The mark tells a run that failed silently from one that gave a reason, so it starts anew
    // with each block.
    mRunSaidWhy[engine - 1] = false;
    e->startProcess();
}

// ---- quota pre-check --------------------------------------------------------------

void KVRBackupManager::checkforBackupQuotaLimitForEngine(int engine, std::function<void()> then)
{
    // Business accounts are not checked.
    if (mUserObject.isBusinessUser()) {
        then();
        return;
    }
    mDestinationPath = multipleMacFolderNameFromFile();
    // With the quota unknown or no list to measure, the block runs without a check.
    if (mTotalAvailableQuota < 0 || !QFile::exists(sourceFile(engine))) {
        then();
        return;
    }
    // The files are emptied so that a dry run that writes nothing reads as size 0 and not as the
    // size of the block before.
    for (const QString &f : {fullListFile(engine), sizeFile(engine), incrementalListFile(engine)}) {
        QFile::remove(f);
        KVWholeFile::write(f, QByteArray());
    }
    auto &dry = mDryRun[engine - 1];
    if (dry) {
        // The old process is cut off from the handlers, and its deletion is left to the event loop
        // in case it is still delivering a signal.
        dry->disconnect(this);
        dry.release()->deleteLater();
    }
    dry = std::make_unique<QProcess>();
    QProcessEnvironment env = rsyncEnvironment();
    const QString letter = engine == 1 ? QStringLiteral("A") : QStringLiteral("B");
    // The dry run answers through these three files, not through its output, which is thrown away
    // below.
    env.insert(QStringLiteral("KW_RSYNC_LIST_") + letter, fullListFile(engine));
    env.insert(QStringLiteral("KW_RSYNC_INCLIST_") + letter, incrementalListFile(engine));
    env.insert(QStringLiteral("KW_RSYNC_SIZE_") + letter, sizeFile(engine));
    dry->setProcessEnvironment(env);
    dry->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dry->setStandardOutputFile(QProcess::nullDevice());
    const QStringList args = dryRunArguments(engine);
    dry->setProgram(args.first());
    dry->setArguments(args.mid(1));
    mDryRunThen[engine - 1] = std::move(then);
    const quint64 session = mSessionId.load();
    auto ended = [this, engine, session] {
        // An end from an earlier session must not use the continuation stored by the present one.
        if (session == mSessionId.load())
            quotaDryRunEnded(engine);
    };
    connect(dry.get(), &QProcess::finished, this, ended);
    connect(dry.get(), &QProcess::errorOccurred, this, [ended](QProcess::ProcessError error) {
        // A process that could not be started emits no finished(), so this error has to carry the
        // block on; other errors are followed by finished().
        if (error == QProcess::FailedToStart)
            ended();
    });
    trace(SVLogger::commandLineForLog(args), true);
    dry->start(QIODevice::ReadOnly);
}

// Settles what the block may send and then lets it run. The continuation is taken out first, so a
// second signal for the same dry run finds none and returns. The exit status is not looked at:
// without a size file the block counts as 0 megabytes.
void KVRBackupManager::quotaDryRunEnded(int engine)
{
    std::function<void()> then = std::move(mDryRunThen[engine - 1]);
    mDryRunThen[engine - 1] = nullptr;
    if (mSessionOver || !then)
        return;
    if (mIsBackupCancel) {
        if (!busy())
            cleanUpSection();
        return;
    }
    const double size = getBackupsetSize(engine);
    // Rounded for the comparison only; the kept value stays exact. With 100.4 free a block of 40
    // fits and leaves 60.4, a block of 120 has paths taken out, and a block of exactly 100 runs
    // whole but sets the limit flag.
    const double free = std::round(mTotalAvailableQuota);
    if (free > size) {
        mTotalAvailableQuota -= size;
    } else if (size > free) {
        const QStringList leftOut = updateTransferFilesForEngine(engine, &mTotalAvailableQuota);
        bNoBackup2GBLimit = true;
        for (const QString &path : leftOut) {
            ++mLeftOutForQuota;
            // Counted as a local failure too, beside the count that turns the outcome into "Quota
            // Exceeded".
            ++mLocalFailureCount;
            reportFileError(path, QStringLiteral("was not backed up: not enough free quota"));
        }
    } else {
        mTotalAvailableQuota -= size;
        bNoBackup2GBLimit = true;
    }
    then();
}

double KVRBackupManager::getBackupsetSize(int engine) const
{
    bool ok = false;
    const QString text = QString::fromUtf8(readWhole(sizeFile(engine), &ok)).trimmed();
    if (!ok || text.isEmpty() || text == QLatin1String("0"))
        return 0;
    // Bytes to megabytes: "5242880" gives 5. Text that is no number gives 0.
    return text.toDouble() / 1048576.0;
}

// Walks the dry run's full list in order, lets each file use up free space and takes those that no
// longer fit out of the block's list. It lowers the caller's free value and answers the paths
// taken out.
QStringList KVRBackupManager::updateTransferFilesForEngine(int engine, double *freeMegabytes)
{
    const auto lines = [](const QString &path) {
        // The dry run's lists separate paths with a carriage return, while the source list read
        // below has one path a line.
        return QString::fromUtf8(readWhole(path)).split(QLatin1Char('\r'));
    };
    QSet<QString> incremental;
    for (const QString &line : lines(incrementalListFile(engine))) {
        if (line.isEmpty() || line == QLatin1String(" "))
            continue;
        // Both lists are brought to a leading slash, as the paths are compared as text.
        incremental.insert(line.startsWith(QLatin1Char('/')) ? line : QLatin1Char('/') + line);
    }
    double free = *freeMegabytes;
    QSet<QString> leftOutSet;
    QStringList leftOut;
    for (const QString &line : lines(fullListFile(engine))) {
        if (line.isEmpty() || line == QLatin1String(" "))
            continue;
        const QString path = line.startsWith(QLatin1Char('/')) ? line : QLatin1Char('/') + line;
        // A path on the incremental list stays in the block and uses up no free space.
        if (incremental.contains(path))
            continue;
        const QFileInfo info(path);
        const QString resolved = info.canonicalFilePath();
        if (resolved.isEmpty()) {
            // Gone since the dry run: rsync reports it when the block runs.
            continue;
        }
        // Part megabytes are cut off, so a file below one megabyte costs nothing. The size is
        // taken from the resolved path, which for a link is its target. With 10 free, files of
        // 6.5, 5 and 3.9 megabytes cost 6, do not fit and cost 3, leaving 1: a smaller file may
        // still fit after a larger one was left out.
        const double megabytes = std::floor(double(QFileInfo(resolved).size()) / 1048576.0);
        if (free - megabytes >= 0) {
            free -= megabytes;
        } else if (!leftOutSet.contains(path)) {
            leftOutSet.insert(path);
            leftOut << path;
        }
    }
    *freeMegabytes = free;

    // The block loses only what does not fit; every other path stays.
    QStringList kept;
    const QStringList source = QString::fromUtf8(readWhole(sourceFile(engine))).split(QLatin1Char('\n'));
    for (const QString &path : source) {
        if (path.isEmpty())
            continue;
        const QString absolute = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
        if (!leftOutSet.contains(absolute))
            kept << path;
    }
    KVWholeFile::write(sourceFile(engine), kept.join(QLatin1Char('\n')).toUtf8());
    return leftOut;
}

// ---- progress -------------------------------------------------------------------

bool KVRBackupManager::containsFileInBackupFileLists(const QString &path, KVRProcessLib *engine)
{
    const bool found = (engine == mEngineOne && mEngineOneBackupFileList.contains(path)) ||
                       (engine == mEngineTwo && mEngineTwoBackupFileList.contains(path));
    mEngineOneBackupFileList.remove(path);
    return found;
}

double KVRBackupManager::calulateAverageTransferSpeed() const
{
    double sum = 0;
    for (const QString &sample : mTransferSpeedValueArray)
        sum += rateOfSample(sample);
    // Without a usable sample the answer is 512000 / 10 = 51200 bytes per second, so the first
    // display is not zero.
    if (sum == 0)
        sum = 512000;
    return sum / 10.0;
}

// Turns rsync's progress lines into the delegate's progress record. Each line is parsed, the
// engine's sums are updated, finished files are counted, and the share of the total, the speed and
// the remaining time are worked out from both engines together. The record is kept across the
// lines of one call, so a line without a rate repeats the last speed.
void KVRBackupManager::updateProgress(const QString &text, KVRProcessLib *engine)
{
    if (text.isNull() || mSessionOver)
        return;
    // The thumbnails' run is no file of the backup set.
    if (mThumbnailRun && engine == mEngineOne)
        return;
    // During a backup the total grows as long as the walk runs, so the percentage can go down
    // between two lines.
    mTotalSize = isRestore ? quint64(mTotalBytes > 0 ? mTotalBytes : 0) : mTotalBackupSize.load();
    const QStringList lines = text.split(QLatin1Char('\n'));
    FileTransferData record;
    QVariantMap d;
    d.insert(QStringLiteral("totalFileCount"), QString::number(filesConsideredforOp.load()));
    const bool isEngine = engine == mEngineOne || engine == mEngineTwo;
    bool &retryFlag = engine == mEngineOne ? mEngineOneRetryFlag : mEngineTwoRetryFlag;
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        // Lines that do not parse and lines of 75 characters or fewer are passed over as no
        // progress of a file.
        if (SVSYNCParser::ParseLineStr(line, record, isRestore ? 7 : 0) != 0 || line.size() <= 75)
            continue;
        d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("In Progress"));
        const QString type = record.TransferType();
        const QString mode = KVSessionProgress::transferMode(type, isRestore);
        const bool sync = mode == QLatin1String("[Sync File]");

        const QString file = record.File();
        if (file == QLatin1String("(null)"))
            continue;
        const QString path = file.isNull() ? QString() : QStringLiteral("/%1").arg(file);
        const QString sizeText = record.FileSize();
        const QVariant size = sizeText.isNull() ? QVariant() : QVariant(sizeText.toFloat());

        if (!containsFileInBackupFileLists(path, engine)) {
            // The record's totals replace the engine's sums; they are not added to them.
            engine->setCumulativeSizeForSession(record.TotalTransfer().toDouble());
            engine->setCumalativeIncrimaentalSkipSize(record.CumalativeSize().toDouble());
        }
        const bool finished = record.Percentage() == QLatin1String("100");
        if (finished) {
            // Photos that were sent in this session are noted for the thumbnails. The set keeps a
            // path from being noted twice and the list keeps the order.
            if (!isRestore && !sync && mSendsThumbnails && isPhoto(path) && !mSentPhotoSet.contains(path)) {
                mSentPhotoSet.insert(path);
                mSentPhotos << path;
            }
            if (!isRestore) {
                if (!sync && !containsFileInSyncList(path) && !containsFileInBackupFileLists(path, engine))
                    (engine == mEngineOne ? mEngineOneBackupFileList : mEngineTwoBackupFileList).insert(path, size);
                else if (sync && !containsFileInBackupFileLists(path, engine))
                    KVDictionaryExtensions::setSizeObject(mTotalSyncFileList, size, path);
            }
            // Files that were already in sync are no successes of this session. An incremental
            // restore counts in both counters, so the incremental count is a part of the success
            // count.
            if (!sync) {
                if (mode == QLatin1String("[Incremental Restore]")) {
                    ++mIncSuccessCount;
                    mFileIncSyncedSuccess = path;
                }
                mFileSyncedSuccess = path;
                ++mSuccessCount;
            }
            d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
        }
        if (isEngine) {
            d.insert(QStringLiteral("filename"), path);
            d.insert(QStringLiteral("filesize"), SVUtility::formatedFileSizeAsString(size));
            d.insert(QStringLiteral("tansferMode"), mode);
            // A progress line shows that the run works again, so a retry asked for by an earlier
            // message is withdrawn.
            retryFlag = false;
            if (sync) {
                ++mSyncFilesCountTheFly;
                d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
            }
        }

        // The current run and the earlier runs of both engines together, since the display shows
        // the session and not one engine.
        double transferred = mEngineOne->cumulativeSizeForSession() + mEngineTwo->cumulativeSizeForSession() +
                             mEngineOne->cumulativeSizeTillPrevSession() +
                             mEngineTwo->cumulativeSizeTillPrevSession() + mEngineOnePreviousSizeTemp;
        // A total of zero would make the division meaningless, so a fixed size takes its place.
        const double total = mTotalSize == 0 ? 1053741824.0 : double(mTotalSize);
        float p = float(transferred / total * 100.0);
        // The sums can pass the total, for instance when a retried block is counted again. The
        // display then stops at the total, and retries are no longer asked for.
        if (p >= 100.0f) {
            p = 100.0f;
            mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
            transferred = total;
        }
        d.insert(QStringLiteral("percentage"), QString::asprintf("%.2f", double(p)));
        const QString cumulativeText = SVUtility::formatedFileSizeAsString(QVariant::fromValue<quint64>(quint64(transferred)));
        const QString totalText = SVUtility::formatedFileSizeAsString(QVariant::fromValue<quint64>(quint64(total)));
        d.insert(QStringLiteral("cumulativetransfersize"), cumulativeText);
        d.insert(QStringLiteral("totalsize"), totalText);

        double elapsed = mStartTime.msecsTo(QDateTime::currentDateTime()) / 1000.0;
        // Less than a second counts as one, which keeps the estimate from resting on a tiny time.
        if (elapsed < 1)
            elapsed = 1;

        const QString rate = record.TransferRate();
        if (!rate.isNull()) {
            const QString sample = rate.trimmed();
            // The samples form a ring of ten: the sample with counter 23 overwrites slot 3. The
            // average is taken before the new sample is stored, so the speed shown lags one sample
            // behind.
            indexValueTrans = transferSpeedAddCounter % 10;
            const QString speed = QStringLiteral("%1/s").arg(SVUtility::formatedFileSizeInBits(
                QVariant::fromValue<quint64>(quint64(calulateAverageTransferSpeed()))));
            d.insert(QStringLiteral("transferSpeed"),
                     QStringLiteral("%1 out of %2 (%3)").arg(cumulativeText, totalText, speed));
            d.insert(QStringLiteral("speed"), speed);
            if (indexValueTrans < mTransferSpeedValueArray.size())
                mTransferSpeedValueArray[indexValueTrans] = sample;
            else
                mTransferSpeedValueArray << sample;
            ++transferSpeedAddCounter;
        }

        d.insert(QStringLiteral("estimatedTime"), estimatedTime(transferred, total, elapsed));

        // The delegate gets a record for each finished file and otherwise for every third line. A
        // record that is sent sets the count back, so the next two unfinished lines are only
        // counted.
        if (finished || mBlockCount % 3 == 0) {
            if (mDelegate)
                mDelegate->operationDidReceiveData(d, this);
            mBlockCount = 0;
        }
        ++mBlockCount;
    }
}

QString KVRBackupManager::estimatedTime(double transferred, double total, double elapsed) const
{
    // Bytes that were skipped cost hardly any time and would make the estimate too short. With 600
    // of 1000 done, 100 skipped and 200 in sync, 500 count as sent out of 700 to send.
    const double skipped = mEngineOne->cumalativeIncrimaentalSkipSize() +
                           mEngineOne->cumulativeIncrimaentalSkipSizeTillPrevSession() +
                           mEngineTwo->cumalativeIncrimaentalSkipSize() +
                           mEngineTwo->cumulativeIncrimaentalSkipSizeTillPrevSession();
    const double sent = transferred - skipped - mEngineOnePreviousSizeTemp;
    const double inSync = KVDictionaryExtensions::totalSizeValue();
    return KVSessionProgress::remainingTime(elapsed, sent, total - skipped - inSync);
}

// ---- errors ---------------------------------------------------------------------

std::optional<QString> KVRBackupManager::updateVerificationFailed(const QString &line)
{
    static const QString phrase = QStringLiteral("failed verification -- update retained (will try again).");
    if (!line.contains(phrase))
        return std::nullopt;
    return trimCharacterSet(trimCharacterSet(line, phrase), QStringLiteral("WARNING:"));
}

// Takes the quoted path and the text after it from an error line, leaving out the first nine
// characters. The line rsync: link_stat "/a/b" failed: No such file or directory (2) gives /a/b
// and the text from "failed:" on. The last quote ends the path, so quotes inside a name stay;
// without a path or a reason there is no answer.
std::optional<QPair<QString, QString>> KVRBackupManager::failedFileOfLine(const QString &line)
{
    if (line.size() <= 9)
        return std::nullopt;
    const QString rest = line.mid(9);
    const qsizetype open = rest.indexOf(QLatin1Char('"'));
    const qsizetype close = rest.lastIndexOf(QLatin1Char('"'));
    if (open < 0 || close <= open + 1)
        return std::nullopt;
    const QString path = rest.mid(open + 1, close - open - 1);
    const QString reason = rest.mid(close + 1).trimmed();
    if (reason.isEmpty())
        return std::nullopt;
    return QPair<QString, QString>(path, reason);
}

// True means that the text reports a closed account or a wrong password. The session is then
// already finished, with the server's text as its message, and the caller must not ask for a
// retry, as another run would get the same answer.
bool KVRBackupManager::handleCritialErrors(const QString &text)
{
    struct Phrase {
        const char *text;
        int code;
    };
    static const Phrase phrases[] = {{"@ERROR: account has been cancelled", 1001},
                                     {"@ERROR: account has been expired", 1001},
                                     {"password mismatch", 1005}};
    for (const Phrase &p : phrases) {
        if (!text.contains(QLatin1String(p.text)))
            continue;
        // The same text can come both from the engine's output and from its error file; the
        // session is ended for the first only.
        if (!mCriticalErrorCalledOnce) {
            mCriticalErrorCalledOnce = true;
            mErrorCode = p.code;
            mIsBackupRunning = false;
            finishSession(Outcome::Failure, text);
        }
        return true;
    }
    return false;
}

// Only raises the engine's retry flag; processFinishedOfEngine() schedules the retry when the run
// has ended. A text with "rsync error:" asks for one even at status 0. Trouble with single files
// does not, since the same files would fail again.
void KVRBackupManager::retryDecision(const QString &text, int status, KVRProcessLib *engine, bool withMaintenance)
{
    if (status == 0 && !text.contains(QLatin1String("rsync error:")))
        return;
    if (containsAny(text, fileLevelPhrases()) || (withMaintenance && mAccountUnderMaintananceErrFlag))
        return;
    (engine == mEngineOne ? mEngineOneRetryFlag : mEngineTwoRetryFlag) = true;
}

void KVRBackupManager::getError(const QString &text, KVRProcessLib *engine)
{
    trace(QStringLiteral("Start of getError"));
    trace(QStringLiteral("ERROR : %1").arg(text));
    if (mThumbnailRun && engine == mEngineOne)
        return; // a thumbnail that fails costs the backup nothing
    const QString s = trimLineEnds(text);
    // The status may still be that of a run in progress; a text that names an rsync error raises
    // the flag without it.
    const int status = engine->terminationStatus();
    if (!s.isEmpty())
        mRunSaidWhy[engineNumber(engine) - 1] = true;
    if (!mSessionOver && !mIsBackupCancel && !s.isEmpty()) {
        if (!handleCritialErrors(s)) {
            if (s.contains(QLatin1String(kMaintenance)))
                mAccountUnderMaintananceErrFlag = true;
            retryDecision(s, status, engine, true);
        }
    }
    trace(QStringLiteral("End of getError  "), true);
}

// Reads the log that the run wrote through --errlog-from, after its end. The file is removed at
// once, so its errors are judged a single time. Texts of runs that are not repeated are collected
// for parseError().
void KVRBackupManager::parseErrorFileforEngine(KVRProcessLib *engine)
{
    const QString path = errorFile(engineNumber(engine));
    const QString text = QString::fromUtf8(readWhole(path));
    QFile::remove(path);
    if (text.isEmpty())
        return;
    mRunSaidWhy[engineNumber(engine) - 1] = true;
    trace(QStringLiteral("Start of parseErrorFileforEngine  "));
    const QString s = trimLineEnds(text);
    const int status = engine->terminationStatus();
    if (!mIsBackupCancel && !s.isEmpty() && !handleCritialErrors(s)) {
        if (s.contains(QLatin1String(kMaintenance))) {
            mAccountUnderMaintananceErrFlag = true;
            // A server under maintenance is not tried again: processFinishedOfEngine() ends the
            // session on the maintenance flag before it looks at the retry flags.
            mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
        }
        retryDecision(s, status, engine, false);
        // A run that is tried again does not count its errors: the retry
        // decides.
        const bool retried = engine == mEngineOne ? mEngineOneRetryFlag : mEngineTwoRetryFlag;
        // The program's path takes the place of "rsync" at the start of lines; parseError() knows
        // the closing summary by that form as well.
        if (!retried)
            mEngineErrorStr << executableSubstitute(s, mSolvaneExecutorPath);
    }
    trace(QStringLiteral("End of parseErrorFileforEngine  "), true);
}

// Counts the failures in the collected error texts and reports each named file with its reason. It
// runs when the session's outcome is being decided, because the failure count chooses between
// success and failure.
void KVRBackupManager::parseError()
{
    int failures = 0;
    int verification = 0;
    QList<QPair<QString, QString>> table;
    for (const QString &run : mEngineErrorStr) {
        int fileLines = 0;
        bool summary = false;
        for (const QString &line : run.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String(kMaintenance)))
                mAccountUnderMaintananceErrFlag = true;
            if (line.contains(QLatin1String("failed verification -- update")) && updateVerificationFailed(line))
                ++verification;
            if (!containsAny(line, failureLinePhrases()))
                continue;
            // The run's closing summary names no file: it counts only for a
            // run whose failures are named nowhere else.
            if (line.startsWith(mSolvaneExecutorPath + QLatin1String(" error:")) ||
                line.startsWith(QLatin1String("rsync error:"))) {
                summary = true;
                continue;
            }
            ++fileLines;
            if (line.contains(QLatin1String("rsync: link_stat")) && line.contains(QLatin1String("kvodx: link_stat")))
                continue;
            if (const auto entry = failedFileOfLine(line)) {
                bool replaced = false;
                for (auto &t : table) {
                    // A file that failed several times is reported once, with its latest reason.
                    if (t.first == entry->first) {
                        t.second = entry->second;
                        replaced = true;
                    }
                }
                if (!replaced)
                    table << *entry;
            }
        }
        // A run with three failure lines and a summary counts 3, one with a summary alone counts
        // 1, and one with neither counts 0.
        failures += fileLines > 0 ? fileLines : (summary ? 1 : 0);
    }
    // The counts are set, not added to, so a second call on the same texts gives the same numbers.
    mFailureCount = failures;
    mVerificationFailedCount = verification;
    for (const auto &entry : table)
        reportFileError(entry.first, entry.second);
}

// ---- end of runs -----------------------------------------------------------------

void KVRBackupManager::processFinishedOfEngine(KVRProcessLib *engine)
{
    const int number = engineNumber(engine);
    // Only an end that a start has announced is handled. finishSession() withdraws the
    // announcement, so the ends of runs it stops are ignored.
    if (!mExpectEnd[number - 1])
        return;
    mExpectEnd[number - 1] = false;
    if (mSessionOver)
        return;
    if (mThumbnailRun && engine == mEngineOne) {
        mThumbnailRun = false;
        thumbnailsSent();
        return;
    }
    if (engine->failedToStart()) {
        const QString reason = QStringLiteral("%1 could not be started: %2").arg(mSolvaneExecutorPath, engine->startError());
        trace(reason, true);
        if (mDelegate)
            mDelegate->operationDidReceiveErrors(reason, QString(), this);
        // A program that cannot be started would fail for every block, so the session ends without
        // a retry.
        finishSession(Outcome::Failure, QString::fromLatin1(kConnectionFailed));
        return;
    }
    if (!mIsBackupCancel && !mAccountUnderMaintananceErrFlag)
        parseErrorFileforEngine(engine);
    // The error file may have held an account error, in which case the session was finished inside
    // the call above.
    if (mSessionOver)
        return;
    // A run that failed without a word (killed, crashed) is tried again
    // like a dropped connection; it is never taken for a success.
    if (engine->terminationStatus() != 0 && !mRunSaidWhy[number - 1] && !mIsBackupCancel) {
        trace(QStringLiteral("Engine %1 ended with status %2 and no error text").arg(number).arg(engine->terminationStatus()), true);
        (number == 1 ? mEngineOneRetryFlag : mEngineTwoRetryFlag) = true;
    }
    // None of these can be cured by going on, so the other engine is stopped too and the outcome
    // is settled at once.
    if (mIsBackupCancel || mAccountUnderMaintananceErrFlag || mODXQuotaExceeded) {
        stopChildren();
        cleanUpSection();
        return;
    }
    // Retries.
    for (int e = 1; e <= 2; ++e) {
        if (engine != runner(e))
            continue;
        bool &flag = e == 1 ? mEngineOneRetryFlag : mEngineTwoRetryFlag;
        int &count = e == 1 ? mRetryCountEngine1 : mRetryCountEngine2;
        const int other = e == 1 ? mRetryCountEngine2 : mRetryCountEngine1;
        // Past the limit the flag stays raised, and decideNext() then ends the session instead of
        // taking a block.
        if (!flag || count > 10)
            break;
        const int before = count++;
        // The first nine failures of an engine, counts 0 to 8, wait for the long pause. From the
        // tenth on a short pause is given only if the other engine has failed between one and nine
        // times; otherwise the session ends. The counts run over the whole session and are not
        // cleared by a block that succeeds.
        if (before <= 8) {
            scheduleRetry(e, KVTiming::milliseconds("RsyncRetryPause", 60.0));
            trace(QStringLiteral("Retrying block -- %1").arg(e));
        } else if (other >= 1 && other <= 9) {
            scheduleRetry(e, KVTiming::milliseconds("RsyncLastRetryPause", 10.0));
        } else {
            cleanUpSection();
        }
        return;
    }
    decideNext(engine);
}

// Chooses the next step of an idle engine: take a block, wait for the listing, leave the end to
// the other engine, or end the session. The order of the checks matters: a cancel comes before new
// work, and the outcome is looked at only when nothing runs and the listing is done.
void KVRBackupManager::decideNext(KVRProcessLib *engine)
{
    if (mSessionOver)
        return;
    trace(QStringLiteral("mIsBackupCancel: %1").arg(mIsBackupCancel));
    trace(QStringLiteral("mAccountUnderMaintananceErrFlag: %1").arg(mAccountUnderMaintananceErrFlag));
    trace(QStringLiteral("mIsBackupRunning: %1").arg(mIsBackupRunning));
    trace(QStringLiteral("isRestore: %1").arg(isRestore));
    trace(QStringLiteral("mEngineOneRetryFlag: %1").arg(mEngineOneRetryFlag));
    trace(QStringLiteral("mEngineTwoRetryFlag: %1").arg(mEngineTwoRetryFlag));
    trace(QStringLiteral("mBackupsetFileCount: %1").arg(mBackupsetFileCount.load()));
    trace(QStringLiteral("mBackupsetCountOnTheFly: %1").arg(mBackupsetCountOnTheFly));
    trace(QStringLiteral("mFilesEnumerationDone: %1").arg(mFilesEnumerationDone.load()), true);

    if (mIsBackupCancel || mAccountUnderMaintananceErrFlag) {
        if (!busy())
            cleanUpSection();
        return;
    }
    // While either engine has a retry open no new block is handed out; the retry decides first
    // whether the server can be reached.
    const bool anyRetry = mEngineOneRetryFlag || mEngineTwoRetryFlag;
    if (!anyRetry && (mIsBackupRunning || isRestore)) {
        // The next unrun block, in number order.
        while (mBackupsetCountOnTheFly + 1 < mBackupsetFileCount.load()) {
            if (continueBackupOrRestoreForEngine(engine)) {
                ODXProcessLoadsharing(engine);
                return;
            }
        }
        if (!mFilesEnumerationDone) {
            trace(QStringLiteral("processFinishedOfEngine Afer Delay 5 - Enumeration in progress"), true);
            // The engine has caught up with the walk. The timer brings it back, or
            // takeWaitingEngines() does so sooner.
            scheduleRecheck(engineNumber(engine));
            return;
        }
    }
    // The engine that ends last comes through here again and settles the outcome for both.
    if (busy() || !mFilesEnumerationDone) {
        trace(QStringLiteral("Exit of processFinishedOfEngine:  "), true);
        return;
    }
    trace(QStringLiteral("Entered running condition..."));
    mFileInSyncCount = int(mTotalSyncFileList.size());
    mEngineOneBackupFileList.clear();
    mEngineTwoBackupFileList.clear();

    // Both engines have used up their retries, so the server counts as out of reach, whatever was
    // sent before.
    if (mRetryCountEngine1 > 9 && mRetryCountEngine2 > 9) {
        parseError();
        finishSession(Outcome::Failure, QString::fromLatin1(kConnectionFailed));
        return;
    }
    if (isRestore && !anyRetry) {
        parseError();
        if (failureFileCount() == 0) {
            trace(QStringLiteral("Sync down completed"), true);
            // A restore succeeds only without a single failure; any failed file makes it a failure
            // with its own message.
            finishSession(Outcome::Success);
        } else {
            trace(QStringLiteral("Sync down could not be completed"), true);
            finishSession(Outcome::Failure, QStringLiteral("Sync down completed**"));
        }
        return;
    }
    trace(QStringLiteral(" Empty ---1"), true);
    if (mIsBackupRunning && !anyRetry) {
        trace(QStringLiteral("Entered successful part."), true);
        parseError();
        // Paths left out for lack of quota decide the outcome ahead of the failure count, which
        // contains them too.
        if (mLeftOutForQuota > 0) {
            endBackupSession(Outcome::OverQuota, QStringLiteral("Quota Exceeded"));
        } else {
            finishByFailureCount();
        }
        return;
    }
    trace(QStringLiteral(" Empty  --- 2"), true);
    // Reached with a retry still open. While both counts are at 9 or below nothing is done here,
    // and the waiting retry timer carries the session on.
    if (mRetryCountEngine1 > 9 || mRetryCountEngine2 > 9) {
        trace(QStringLiteral("Stopping both the engines since oneengine count>10 and one engine encounterd retry."), true);
        stopChildren();
        cleanUpSection();
    }
}

bool KVRBackupManager::continueBackupOrRestoreForEngine(KVRProcessLib *engine)
{
    // With five blocks and number 3 taken, block 4 is next; after it 5 is not below the count and
    // there is nothing to take.
    const int next = mBackupsetCountOnTheFly + 1;
    if (next >= mBackupsetFileCount.load())
        return false;
    // Taken now, whether or not its file can be read: a block is never
    // handed out twice, and a missing one is not waited for.
    mBackupsetCountOnTheFly = next;
    const QString block = blockFile(next);
    const int number = engineNumber(engine);
    if (!QFile::exists(block)) {
        trace(QStringLiteral("continueBackupOrRestoreForEngine: block %1 is missing").arg(next), true);
        ++mLocalFailureCount;
        return false;
    }
    loadBlock(number, block);
    (number == 1 ? mEngineOneBackupFileList : mEngineTwoBackupFileList).clear();
    return true;
}

void KVRBackupManager::scheduleRetry(int engine, int milliseconds)
{
    mRetryTimer[engine - 1].start(milliseconds);
}

void KVRBackupManager::scheduleRecheck(int engine)
{
    mRecheckTimer[engine - 1].start(KVTiming::milliseconds("RsyncEnumerationRecheck", 5.0));
}

// Sends the engine's last block again. Its list is still in the source file, so nothing is loaded.
// The flag is lowered before the run, so that only a new failure can raise it again.
void KVRBackupManager::RetryEngine(int engine)
{
    if (mSessionOver)
        return;
    if (mIsBackupCancel) {
        if (!busy())
            cleanUpSection();
        return;
    }
    (engine == 1 ? mEngineOneRetryFlag : mEngineTwoRetryFlag) = false;
    if (mDelegate)
        mDelegate->operationStartedRetrying(this);
    ODXProcessLoadsharing(runner(engine));
}

// Stops the runs without withdrawing their expected ends: outside finishSession() these still
// reach processFinishedOfEngine(), which completes a cancel.
void KVRBackupManager::stopChildren()
{
    for (KVRProcessLib *e : {mEngineTwo, mEngineOne}) {
        if (e->isRunning()) {
            if (isRestore)
                e->stopProcessForRestore();
            else
                e->stopProcess();
        }
    }
    for (auto &dry : mDryRun)
        if (dry && dry->state() != QProcess::NotRunning)
            dry->kill();
}

// Ends a session that did not run to its normal close. Several conditions can hold at once and the
// first match wins: lost connection before cancel, cancel before quota, quota before maintenance,
// and the failure count last. Only a restore puts maintenance first.
void KVRBackupManager::cleanUpSection()
{
    if (mCleanupCalledOnce || mSessionOver) {
        trace(QStringLiteral("cleanUpSection---- already Called"), true);
        return;
    }
    parseError();
    // A restore counts as disconnected when both engines have used up their retries, a backup when
    // one has.
    const bool connectionFailed = isRestore ? (mRetryCountEngine1 > 9 && mRetryCountEngine2 > 9)
                                            : (mRetryCountEngine1 > 9 || mRetryCountEngine2 > 9);
    if (isRestore && mAccountUnderMaintananceErrFlag) {
        finishSession(Outcome::Failure, QStringLiteral("Account is under maintenance"));
    } else if (connectionFailed) {
        trace(QStringLiteral("Entered error part. Retry count of both the engines have exceeded 10"), true);
        finishSession(Outcome::Failure, QString::fromLatin1(kConnectionFailed));
    } else if (mIsBackupCancel) {
        // This ends the session directly, not through endBackupSession(), so a cancelled backup
        // makes no thumbnails.
        finishSession(Outcome::Cancel);
    } else if (!isRestore && (mODXQuotaExceeded || mLeftOutForQuota > 0)) {
        endBackupSession(Outcome::OverQuota, QStringLiteral("Quota Exceeded"));
    } else if (mAccountUnderMaintananceErrFlag) {
        trace(QStringLiteral("Account is under maintenance"), true);
        finishSession(Outcome::Failure, QStringLiteral("Account is under maintenance"));
    } else {
        finishByFailureCount();
    }
}

void KVRBackupManager::finishByFailureCount()
{
    if (failureFileCount() == 0) {
        trace(QStringLiteral("Successfully completed backup"), true);
        endBackupSession(Outcome::Success, QString());
    } else {
        endBackupSession(Outcome::Failure, QString());
    }
}

// The end of a backup, with the thumbnail stage put before the report if photos were sent. The
// outcome is kept aside meanwhile and is given to finishSession() by thumbnailsSent().
// mThumbnailStage lets the stage begin once in a session.
void KVRBackupManager::endBackupSession(Outcome outcome, const QString &message)
{
    if (isRestore || mIsBackupCancel || mThumbnailStage || mSentPhotos.isEmpty() || mSessionOver) {
        finishSession(outcome, message);
        return;
    }
    mThumbnailStage = true;
    mOutcomeAfterThumbnails = outcome;
    mMessageAfterThumbnails = message;
    QString folder = QStringLiteral("%1/Thumbs_%2").arg(mApplicationSupportFolderPath, SVUtility::getLogTime());
    // A folder name already in use gets a number: "Thumbs_" with the time, then the same with
    // "_1", then with "_2".
    for (int n = 1; QFileInfo::exists(folder); ++n)
        folder = QStringLiteral("%1/Thumbs_%2_%3").arg(mApplicationSupportFolderPath, SVUtility::getLogTime()).arg(n);
    makeOwnerOnlyFolder(folder);
    mThumbnailFolder = folder;
    trace(QStringLiteral("Thumbnails of %1 photo(s) in %2").arg(mSentPhotos.size()).arg(folder), true);
    mThumbnailMaker = std::make_unique<ThumbnailGenerator>();
    mThumbnailMaker->setInternediateSize1(QSizeF(1280, 960));
    mThumbnailMaker->setIntermediateSize2(QSizeF(135, 135));
    mThumbnailMaker->setIntermediateSize3(QSizeF(40, 40));
    mThumbnailMaker->setDestinationFolder(folder);
    // The list is complete before the thread starts, so the maker is not changed while it works.
    for (const QString &photo : std::as_const(mSentPhotos))
        mThumbnailMaker->saveSourceFilesList(photo);
    if (mThumbnailThread.joinable())
        mThumbnailThread.join();
    // The thread gets a plain pointer. The maker outlives it, because resetSession() and the
    // destructor join the thread before the maker goes.
    ThumbnailGenerator *maker = mThumbnailMaker.get();
    mThumbnailThread = std::thread([this, maker] {
        maker->start();
        // The engines belong to this object's thread, so the sending is handed back to it.
        post([this] { sendThumbnails(); });
    });
}

void KVRBackupManager::sendThumbnails()
{
    if (mSessionOver)
        return;
    if (mIsBackupCancel) {
        if (!busy())
            cleanUpSection();
        return;
    }
    // Engine 1 sends the thumbnails, so its slot keeps the start while the session is held.
    if (holdStart(1, [this] { sendThumbnails(); }))
        return;
    // Every thumbnail of the work folder, by its path below it: the same
    // path as its photo's, so that it lands beside the photo.
    QStringList listed;
    const QString root = mThumbnailFolder + QLatin1Char('/');
    QDirIterator it(mThumbnailFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!KVDriveNames::isPhotoThumbnailPath(path) || path.contains(QLatin1Char('\n'))
            || path.contains(QLatin1Char('\r')))
            continue;
        // For the root "/w/Thumbs_1/" the file "/w/Thumbs_1/home/a/t.jpg" is listed as
        // "home/a/t.jpg", which is its place below the source.
        listed << path.mid(root.size());
    }
    if (listed.isEmpty()) {
        trace(QStringLiteral("No thumbnails were made"), true);
        thumbnailsSent();
        return;
    }
    const QString list = mBackupODXTempPath + QStringLiteral("/SourceThumbnails");
    writeFile(list, listed.join(QLatin1Char('\n')));
    // The command line of an ordinary block, with its own list and error file, so that the
    // engine's source list and error log are left alone.
    QStringList args = backupArguments(1, false);
    for (QString &arg : args) {
        if (arg.startsWith(QLatin1String("--files-from=")))
            arg = QStringLiteral("--files-from=") + list;
        else if (arg.startsWith(QLatin1String("--errlog-from=")))
            arg = QStringLiteral("--errlog-from=") + mBackupODXTempPath + QStringLiteral("/ErrorThumbnails");
    }
    // The source: the work folder in place of the root.
    const qsizetype source = args.size() - 2;
    // Checked before it is replaced, so that a changed argument order cannot overwrite another
    // argument.
    if (source > 0 && args.at(source) == QLatin1String("/"))
        args[source] = root;
    trace(SVLogger::commandLineForLog(args), true);
    mEngineOne->setArguments(args);
    mEngineOne->setEnvironment(rsyncEnvironment());
    mExpectEnd[0] = true;
    // Set before the start. From now on updateProgress(), getError() and processFinishedOfEngine()
    // treat engine 1 as sending thumbnails, which keeps them out of the file counts and the
    // retries.
    mThumbnailRun = true;
    mEngineOne->startProcess();
}

// A failed thumbnail run is only traced; the backup keeps the outcome it had before the stage.
// Only a cancel during the stage changes it.
void KVRBackupManager::thumbnailsSent()
{
    if (mEngineOne->terminationStatus() != 0)
        trace(QStringLiteral("The thumbnails' run ended with status %1").arg(mEngineOne->terminationStatus()), true);
    QFile::remove(mBackupODXTempPath + QStringLiteral("/ErrorThumbnails"));
    QFile::remove(mBackupODXTempPath + QStringLiteral("/SourceThumbnails"));
    if (!mThumbnailFolder.isEmpty())
        SVUtility::removeFolder(mThumbnailFolder);
    if (mIsBackupCancel) {
        finishSession(Outcome::Cancel);
        return;
    }
    finishSession(mOutcomeAfterThumbnails, mMessageAfterThumbnails);
}

// The single end of a session, whichever way it came about. Later calls return at once, so the
// delegate gets one outcome.
void KVRBackupManager::finishSession(Outcome outcome, const QString &message)
{
    if (mSessionOver)
        return;
    // Set first, because stopping the engines and the searches below may call back into this
    // object, and those calls have to see an ended session.
    mSessionOver = true;
    mSessionActive = false;
    mCleanupCalledOnce = true;
    mThumbnailRun = false;
    mStopSession = true;
    if (fileListFetcher)
        fileListFetcher->stopEnumeration();
    for (int i = 0; i < 2; ++i) {
        mRetryTimer[i].stop();
        mRecheckTimer[i].stop();
        mExpectEnd[i] = false;
        // The stored continuations go too, so neither a dry run's end nor a resume can start a
        // block after the session.
        mDryRunThen[i] = nullptr;
        mHeldStart[i] = nullptr;
    }
    mPaused = false;
    stopChildren();
    for (RSyncSearchController *search : std::as_const(mSearches))
        search->cancelSearch();
    if (mTunnel)
        mTunnel->stop();
    mIsBackupRunning = false;
    // Cleared after the outcome was chosen, as cleanUpSection() and decideNext() judge the
    // connection by these counts.
    mRetryCountEngine1 = mRetryCountEngine2 = 0;
    mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
    setRunningState(false);
    // Last of all: the delegate finds the session closed and may start the next one from its
    // answer.
    KVSessionOutcome::report(mDelegate, this, outcome, message);
}

// Asks the session to end. The outcome is reported later, never from inside this call: by the end
// of a run that is being stopped or, when nothing runs, by the queued call at the bottom.
void KVRBackupManager::CancelBackupProcess()
{
    trace(QStringLiteral("Start of CancelBackupProcess:  "));
    if (!mSessionActive)
        return;
    stopRSyncOperation();
    mStopSession = true;
    if (fileListFetcher)
        fileListFetcher->stopEnumeration();
    for (int i = 0; i < 2; ++i) {
        // A waiting retry or re-check would otherwise wake an engine again.
        mRetryTimer[i].stop();
        mRecheckTimer[i].stop();
    }
    // Set before the children are stopped, so that their ends are taken for a cancel and not for
    // failures to be retried.
    mIsBackupCancel = true;
    mFilesEnumerationDone = true;
    // A held session ends too: its held runs are killed, its waiting ones
    // never start.
    mPaused = false;
    mHeldStart[0] = mHeldStart[1] = nullptr;
    stopChildren();
    for (RSyncSearchController *search : std::as_const(mSearches))
        search->cancelSearch();
    // With nothing running there is no process end to finish the session. The session number keeps
    // the queued call from touching a session started in the meantime.
    if (!busy()) {
        QMetaObject::invokeMethod(
            this,
            [this, session = mSessionId.load()] {
                if (session == mSessionId.load())
                    cleanUpSection();
            },
            Qt::QueuedConnection);
    }
}

// A restore block carries its parent folder in the first line and the paths below it in the
// others. "/Photos", "a.jpg" and "b.jpg" on three lines give the answer "/Photos" and a list of
// the two names. A missing block gives an empty parent and leaves the list alone.
QString KVRBackupManager::setRestoreSourceFileContents(const QString &blockPath, int engine)
{
    const QString target = sourceFile(engine);
    if (!QFile::exists(blockPath))
        return QString();
    QFile::remove(target);
    QStringList lines = QString::fromUtf8(readWhole(blockPath)).split(QLatin1Char('\n'));
    const QString parent = lines.isEmpty() ? QString() : lines.takeFirst();
    KVWholeFile::write(target, lines.join(QLatin1Char('\n')).toUtf8());
    return parent;
}
