#include "engine/ODXBackupManager.h"

#include "foundation/KVFileStamps.h"
#include "foundation/KavrinDBManagerProtocol.h"
#include "foundation/KVPartialFiles.h"

#include "engine/KVSessionOutcome.h"
#include "engine/KVSessionProgress.h"
#include "engine/KavrinProcessLib.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/KVDictionaryExtensions.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/ProxyController.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLogger.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/SVUtility.h"
#include "platform/KVMacRoman.h"
#include "platform/KVMainThread.h"
#include "platform/KVOperationFiles.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"
#include "platform/KVWholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QSet>
#include <QStringBuilder>
#include <QStringTokenizer>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

const QString ODXBackupManager::kRestoreMarker = QStringLiteral("$$$$$$$$$$$$$$###############");

namespace {

const QStringList &perFilePhrases()
{
    static const QStringList p = {QStringLiteral("failed: No such file or directory"), QStringLiteral("File name too long"),
                                  QStringLiteral("SFERROR"), QStringLiteral("IOERROR"), QStringLiteral("mkstemp")};
    return p;
}

const QStringList &connectionPhrases()
{
    static const QStringList p = {QStringLiteral("kvodx error:"), QStringLiteral("Operation timed out"),
                                  QStringLiteral("nodename nor servname provided, or not known"),
                                  QStringLiteral("failed to connect"), QStringLiteral("Connection refused")};
    return p;
}

const QStringList &criticalPhrases()
{
    static const QStringList p = {QStringLiteral("@ERROR: account has been cancelled"),
                                  QStringLiteral("@ERROR: account has been expired"), QStringLiteral("password mismatch")};
    return p;
}

const QStringList &quotaPhrases()
{
    static const QStringList p = {QStringLiteral("some files could not be transferred due to quota over limit"),
                                  QStringLiteral("[skipped-over limit]")};
    return p;
}

const QString kMaintenance = QStringLiteral("account is under maintenance");
const QString kAccountCancelled = QStringLiteral("@ERROR: account has been cancelled");
const QString kAccountExpired = QStringLiteral("@ERROR: account has been expired");
const QString kProtocolMismatch = QStringLiteral("@ERROR: protocol version mismatch");
const QString kVerificationIgnored = QStringLiteral("encryption verification failed");
const QString kVerificationFailed = QStringLiteral("failed verification -- update");
const QString kVerificationLine = QStringLiteral("failed verification -- update retained (will try again).");
const QString kPartialTransfer = QStringLiteral("some files could not be transferred");
const QString kPartialTransferSplit = QStringLiteral("kvodx error: some files could not be transferred");
const QString kConnectionFailed =
    QStringLiteral("Unable to continue the operation. Reason: Connection Failed. Unable to connect to the server. Try later");
// How the storage utility marks an error that no retry mends.
const QString kPermanentError = QStringLiteral("kvodx error: permanent error: ");

// The case-sensitive phrase test of the error classification.
bool has(const QString &text, const QString &phrase) { return SVUtility::isStringContainsKeyString(text, phrase); }

bool hasAny(const QString &text, const QStringList &phrases)
{
    for (const QString &p : phrases)
        if (has(text, p))
            return true;
    return false;
}

QString trimLineBreaks(const QString &text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && (text[b] == u'\n' || text[b] == u'\r'))
        ++b;
    while (e > b && (text[e - 1] == u'\n' || text[e - 1] == u'\r'))
        --e;
    return text.mid(b, e - b);
}

// Component-wise prefix test: "/a/b" lies in "/a", "/ab" does not.
bool isAtOrBelow(QStringView path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (path == folder)
        return true;
    if (folder.endsWith(u'/'))
        return path.startsWith(folder);
    return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/';
}

bool hasLineBreak(const QString &s) { return s.contains(u'\n') || s.contains(u'\r'); }

// The session log's line for an item left out of the backup.
QString notBackedUpError(const QString &path, const QString &reason)
{
    return QStringLiteral("Error: %1 Reason: not backed up, %2").arg(path, reason);
}

// The set without the items that lie below another item of it (the folder's
// walk reaches them) and without repeats: each file is walked and counted once.
QVariantList outermostItems(const QVariantList &set)
{
    QSet<QString> all;
    for (const QVariant &item : set)
        all.insert(item.toString());
    QVariantList kept;
    QSet<QString> taken;
    for (const QVariant &item : set) {
        const QString path = item.toString();
        bool below = false;
        for (QString up = QFileInfo(path).path(); !below && up != path && up.size() < path.size();
             up = QFileInfo(up).path()) {
            below = all.contains(up);
            if (up == QLatin1String("/") || up == QLatin1String("."))
                break;
        }
        if (!below && !taken.contains(path)) {
            taken.insert(path);
            kept << item;
        }
    }
    return kept;
}

// The lists of a session's blocks live only as long as the session and are
// read by this process and its children alone: they are written whole
// (a temporary file renamed into place) but not forced to the disk.
// Writes the file whole under a temporary name and puts it in place; on a
// failure, *error (when given) says what failed and *errorCode (when given)
// holds the system's error number.
bool writeSessionFile(const QString &path, const QByteArray &bytes, QString *error = nullptr, int *errorCode = nullptr)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".part";
    const auto failed = [&](const char *step, int code) {
        if (error)
            *error = QStringLiteral("%1: %2 failed: %3")
                         .arg(path, QLatin1String(step), QString::fromLocal8Bit(::strerror(code)));
        if (errorCode)
            *errorCode = code;
        return false;
    };
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return failed("open", errno);
    int code = 0;
    for (qsizetype done = 0; code == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            code = n < 0 ? errno : EIO;
        else
            done += n;
    }
    const char *step = code != 0 ? "write" : "close";
    if (::close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && ::rename(temp.constData(), target.constData()) != 0) {
        code = errno;
        step = "rename";
    }
    if (code == 0)
        return true;
    ::unlink(temp.constData());
    return failed(step, code);
}

// The leading number of a rate text such as "512.00 kB/s".
double leadingNumber(const QString &text)
{
    // The utility's own form, digits with at most one point between digits,
    // is read from a byte copy; any other text goes the general way.
    constexpr qsizetype kShort = 40;
    char digits[kShort];
    qsizetype n = 0, point = -1;
    for (; n < text.size() && n < kShort; ++n) {
        const char16_t c = text[n].unicode();
        if (c == u'.' && point < 0)
            point = n;
        else if (c < u'0' || c > u'9')
            break;
        digits[n] = char(c);
    }
    const bool plain = n > 0 && point != 0 && point != n - 1
                       && (n == text.size() || (n < kShort && text[n] != u'.' && !text[n].isDigit()));
    if (plain) {
        double value = 0;
        const auto read = std::from_chars(digits, digits + n, value);
        if (read.ec == std::errc() && read.ptr == digits + n)
            return value;
    }
    qsizetype i = 0;
    while (i < text.size() && (text[i].isDigit() || text[i] == u'.' || (i == 0 && (text[i] == u'-' || text[i] == u'+'))))
        ++i;
    return text.left(i).toDouble();
}

} // namespace

// ---------------------------------------------------------------------------
// Life and set-up

ODXBackupManager::ODXBackupManager(QObject *parent)
    : QObject(parent)
{
    mEngineOne = new KavrinProcessLib(this, this);
    mEngineTwo = new KavrinProcessLib(this, this);
    // A session runs the utility once per block: each run's program is
    // loaded while the run before it works.
    mEngineOne->setStandby(true);
    mEngineTwo->setStandby(true);
    for (int i = 0; i < 10; ++i)
        mTransferSpeedValueArray << QString();
    mTransferSpeedBytes.fill(0);
    fileListFetcher.setDelegate(this);
    // What restores that were killed left in the user's folders.
    KVPartialFiles::sweepRecords();
}

ODXBackupManager::~ODXBackupManager()
{
    mShuttingDown = true;
    mIsBackupCancel = true;
    fileListFetcher.stopEnumeration();
    // A restore listing's thread ends before anything it uses goes.
    mSearchController.reset();
    {
        std::lock_guard<std::mutex> g(mHandOverLock);
    }
    mHandOverDone.notify_all();
    if (mSessionThread.joinable())
        mSessionThread.join();
    removeSecretFiles();
    delete mEngineOne;
    delete mEngineTwo;
    mEngineOne = mEngineTwo = nullptr;
}

void ODXBackupManager::setProxyObjectWithSettingsFile(const QString &path)
{
    auto proxy = std::make_shared<ProxyController>(path);
    std::lock_guard<std::mutex> g(mProxyLock);
    mProxyObject = std::move(proxy);
}

QString ODXBackupManager::operationKindFolder() const
{
    if (mApplicationSupportFolderPath.isEmpty())
        return QString();
    return QStringLiteral("%1/Operation/%2").arg(mApplicationSupportFolderPath, isRestore ? QStringLiteral("Restore") : QStringLiteral("Backup"));
}

QString ODXBackupManager::operationFolder() const
{
    const QString kind = operationKindFolder();
    if (kind.isEmpty())
        return QString();
    if (!mRunFolder.isClaimed() || mRunFolder.parent() != kind) {
        QDir().mkpath(mApplicationSupportFolderPath);
        if (!mRunFolder.claim(kind, mOperationLabel))
            return QString();
    }
    return mRunFolder.path();
}

void ODXBackupManager::deleteTempFilePaths()
{
    mRunFolder.remove();
}

void ODXBackupManager::removeTempFilePaths()
{
    mRunFolder.remove();
}

void ODXBackupManager::createTempFilePaths()
{
    // A fresh folder of this engine's own; the folders of other live runs
    // of the account stay as they are.
    removeTempFilePaths();
    const QString op = operationFolder();
    const KVOperationFiles files(op);
    mBackupODXTempPath = files.folder;
    mBackupTempSourceFilePath = files.blockStem;
    mSourceA = files.sourceA;
    mSourceB = files.sourceB;
    mErrorA = files.errorA;
    mErrorB = files.errorB;
    mKeyFilePath = op + QStringLiteral("/SVKeyData");
    mPasswordFilePath = op + QStringLiteral("/SVPasswordData");
    setCancel(false);
    setBandwidthThrottleValue(QStringLiteral("100"));
}

void ODXBackupManager::setCancel(bool flag)
{
    mCheckForFile = operationFolder() + QStringLiteral("/intCancel");
    KVWholeFile::writeText(mCheckForFile, flag ? QStringLiteral("3") : QStringLiteral("0"));
}

void ODXBackupManager::startRSyncOperation()
{
    if (mCheckForFile.isEmpty())
        mCheckForFile = operationFolder() + QStringLiteral("/intCancel");
    KVWholeFile::writeText(mCheckForFile, QStringLiteral("1"));
}

void ODXBackupManager::stopRSyncOperation()
{
    if (mCheckForFile.isEmpty())
        mCheckForFile = operationFolder() + QStringLiteral("/intCancel");
    KVWholeFile::writeText(mCheckForFile, QStringLiteral("3"));
    if (isRestore) {
        if (mEngineTwo->isRunning())
            mEngineTwo->stopProcess();
        if (mEngineOne->isRunning())
            mEngineOne->stopProcess();
    }
}

QString ODXBackupManager::bandWidthThrottleValue() const
{
    QFile f(mBandwidthThrottleFilePath);
    if (mBandwidthThrottleFilePath.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void ODXBackupManager::setBandwidthThrottleValue(const QString &value)
{
    mBandwidthThrottleFilePath = operationFolder() + QStringLiteral("/SVThrottle");
    KVWholeFile::writeText(mBandwidthThrottleFilePath, value);
}

void ODXBackupManager::pause(bool flag)
{
    if (flag) {
        // A second pause while paused keeps the value saved by the first, so
        // the resume can still let the transfer go on.
        if (!mIsPaused) {
            mPreviousThrottleValue = bandWidthThrottleValue();
            mIsPaused = true;
        }
        setBandwidthThrottleValue(QStringLiteral("-1"));
    } else {
        // Nothing saved (the file could not be read): full speed.
        const QString saved = mPreviousThrottleValue.isEmpty() || mPreviousThrottleValue == QLatin1String("-1")
                                  ? QStringLiteral("100")
                                  : mPreviousThrottleValue;
        setBandwidthThrottleValue(saved);
        mIsPaused = false;
    }
    mEngineOne->pause(flag);
    mEngineTwo->pause(flag);
}

void ODXBackupManager::setFileFolderSetForOperation(const QVariantList &items)
{
    filesConsideredforOp = 0;
    mFileFolderSetForOperation = items;
}

void ODXBackupManager::setFileFoldersToBackup(const QStringList &paths)
{
    std::lock_guard<std::mutex> g(mLockforSelectedFile);
    mSelectedFilePaths = paths;
}

int ODXBackupManager::succesFileCount()
{
    mSuccessCount = mSuccessCount - mVerificationFailedCount;
    return qMax(0, mSuccessCount);
}

int ODXBackupManager::totalFileConsideredFroSync() const
{
    std::lock_guard<std::mutex> g(mLockforSelectedFile);
    return int(mSelectedFilePaths.size());
}

QStringList ODXBackupManager::filesConsideredForSync() const
{
    std::lock_guard<std::mutex> g(mLockforSelectedFile);
    return mSelectedFilePaths;
}

QString ODXBackupManager::fileSuccessfullySynced() const { return QFileInfo(mFileSyncedSuccess).fileName(); }

QString ODXBackupManager::fileIncSuccessSynced() const { return QFileInfo(mFileIncSyncedSuccess).fileName(); }

bool ODXBackupManager::containsFileInSyncList(const QString &path) const { return mTotalSyncFileList.contains(path); }

QString ODXBackupManager::PathInBack(const QString &text)
{
    const qsizetype open = text.indexOf(u'[');
    const qsizetype close = text.lastIndexOf(u']');
    if (open < 0 || close < 0 || close < open)
        return QString();
    return text.mid(open + 1, close - open - 1);
}

void ODXBackupManager::trace(const QString &message, bool flush)
{
    SVBackupProgressLogger::progressLogger().logInteractiveTrace(message, flush);
}

// ---------------------------------------------------------------------------
// Exclusions

QVariantMap ODXBackupManager::getExcludeInfo() const
{
    const QString path = KVSupportFileManager::kvFileManager()->pathForApplicationFile(69);
    if (path.isEmpty())
        return {};
    return KVPlist::read(path).toMap();
}

QVariantMap ODXBackupManager::getExcludeUserInfo() const
{
    return getExcludeInfo().value(mUserObject.UserName()).toMap();
}

void ODXBackupManager::patternReformation()
{
    mUserPartialFilenameDictEscaped.clear();
    for (auto it = mUserPartialFilenameDict.constBegin(); it != mUserPartialFilenameDict.constEnd(); ++it)
        mUserPartialFilenameDictEscaped << KVStringExtensions::escapedPattern(it.key());
}

void ODXBackupManager::loadExclusions()
{
    const QVariantMap user = getExcludeUserInfo();
    mDefaultDict = user.value(QStringLiteral("Default Exclusion")).toMap();
    mUserDict = user.value(QStringLiteral("User specified Exclusion")).toMap();
    mUserPartialFilenameDict = user.value(QStringLiteral("Partial File Exclusion")).toMap();
    KVDictionaryExtensions::filterUnselectedEntries(mUserDict);
    KVDictionaryExtensions::filterUnselectedEntries(mUserPartialFilenameDict);
    patternReformation();
    // The folders whose contents the user excluded: each key that is a
    // folder, or the folder of a key that is not, when that folder is itself
    // a key.
    mUserExcludedFolders.clear();
    for (auto it = mUserDict.constBegin(); it != mUserDict.constEnd(); ++it) {
        QString folder = it.key();
        if (!QFileInfo(folder).isDir())
            folder = QFileInfo(folder).path();
        if (mUserDict.contains(folder) && !mUserExcludedFolders.contains(folder))
            mUserExcludedFolders << folder;
    }
    mShouldExcludeHiddenFile = SVUtility::EnableExcludeHiddenFiles();
}

bool ODXBackupManager::hasRootStarInExcludeList() const
{
    for (const char *k : {"/", "*", "*.*"})
        if (mUserPartialFilenameDict.contains(QLatin1String(k)))
            return true;
    return mUserDict.contains(QStringLiteral("/")) || mUserDict.contains(QStringLiteral("*"));
}

bool ODXBackupManager::shouldExcludeUserFile(const QString &path) const
{
    for (const QString &pattern : mUserPartialFilenameDictEscaped)
        if (SVUtility::isStringMatchesPattern(path, pattern))
            return true;
    if (mUserDict.isEmpty())
        return false;
    if (mUserDict.contains(path))
        return true;
    for (const QString &folder : mUserExcludedFolders)
        if (path.startsWith(folder + u'/'))
            return true;
    return false;
}

bool ODXBackupManager::shouldExcludeHiddenFile(const QString &path) const
{
    // The path's own components: the folders a drive is reached through do
    // not make its files hidden.
    return mShouldExcludeHiddenFile && KVVolumes::isHiddenPath(path);
}

bool ODXBackupManager::shouldExcludeDefaultFile(const QString &path)
{
    if (mDefaultDict.isEmpty())
        mDefaultDict = getExcludeInfo().value(QStringLiteral("Default Exclusion")).toMap();
    if (mDefaultDict.isEmpty())
        return false;
    const QString volumes = KVVolumes::volumesFolder();
    const bool inVolumes = isAtOrBelow(path, volumes) || KVVolumes::isOnOtherDrive(path);
    for (auto it = mDefaultDict.constBegin(); it != mDefaultDict.constEnd(); ++it) {
        if (!KVDictionaryExtensions::boolValue(it.value()))
            continue;
        const QString &key = it.key();
        if (key == volumes && (path == volumes || path == volumes + u'/'))
            return true;
        if (!inVolumes && isAtOrBelow(path, key))
            return true;
    }
    return false;
}

std::optional<QStringList> ODXBackupManager::shouldConsiderForBackup(const QString &path)
{
    const QString last = path.section(u'/', -1);
    if (last == QLatin1String(".") || last == QLatin1String(".."))
        return std::nullopt;
    if (path.contains(u'\r')) {
        mSkippedFiles << path;
        return std::nullopt;
    }
    if (shouldExcludeUserFile(path) || shouldExcludeHiddenFile(path) || shouldExcludeDefaultFile(path)) {
        mSkippedFiles << path;
        return std::nullopt;
    }
    return QStringList{path};
}

void ODXBackupManager::dropUnlistableNames(QStringList &paths)
{
    // A name with a line break cannot go into a one-path-per-line block:
    // it would be read as two paths. Such files are left out, reported in
    // the session log as not backed up and counted as failed.
    for (qsizetype i = paths.size() - 1; i >= 0; --i) {
        if (!hasLineBreak(paths[i]))
            continue;
        QString shown = paths[i];
        shown.replace(u'\n', QStringLiteral("\\n")).replace(u'\r', QStringLiteral("\\r"));
        SVLogger::logSolvaneSession(QStringLiteral("Not backed up (line break in the name): %1").arg(shown));
        // Named with its reason in the session log the outcome points to.
        const QString error = notBackedUpError(
            shown, QStringLiteral("its name holds a line break, which a list of one path a line cannot hold"));
        postToMain([this, error, shown] {
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(error, shown, this);
        });
        trace(QStringLiteral("Left out of the backup, line break in the name: %1").arg(shown));
        ++mFailureCount;
        paths.removeAt(i);
    }
}

QStringList ODXBackupManager::getBackupSetAfterFiltration(const QStringList &input)
{
    QStringList paths = input;
    dropUnlistableNames(paths);

    loadExclusions();
    trace(QStringLiteral("Start of writeBackupsetObjectsToFile"), false);
    mSkippedFiles.clear();
    const QString interactive = KVSupportFileManager::kvFileManager()->pathForApplicationFile(22);
    if (!interactive.isEmpty())
        QDir().mkpath(interactive);

    QSet<QString> keys;
    for (auto it = mDefaultDict.constBegin(); it != mDefaultDict.constEnd(); ++it)
        if (KVDictionaryExtensions::boolValue(it.value()))
            keys.insert(it.key());
    for (auto it = mUserDict.constBegin(); it != mUserDict.constEnd(); ++it)
        keys.insert(it.key());
    for (auto it = mUserPartialFilenameDict.constBegin(); it != mUserPartialFilenameDict.constEnd(); ++it)
        keys.insert(it.key());

    if (!mUserPartialFilenameDict.isEmpty()) {
        trace(QStringLiteral("Files/Folders exclusion based on full/partial name:"), false);
        for (const QString &k : std::as_const(keys))
            trace(k, false);
        trace(QStringLiteral(" "), true);
    }

    if (mUserPartialFilenameDict.isEmpty() && mDefaultDict.isEmpty() && mUserDict.isEmpty())
        return paths;

    const QString volumes = KVVolumes::volumesFolder();
    const bool rootStar = hasRootStarInExcludeList();
    const bool keyRoot = keys.contains(QStringLiteral("/"));
    const bool keyStar = keys.contains(QStringLiteral("*"));
    QStringList result;
    QSet<QString> taken;
    result.reserve(paths.size());
    for (const QString &listed : std::as_const(paths)) {
        // An empty folder ("<path>/") is excluded as its path is.
        const bool folder = listed.size() > 1 && listed.endsWith(u'/');
        const QString p = folder ? listed.chopped(1) : listed;
        if (!keys.isEmpty()) {
            const bool inVolumes = isAtOrBelow(p, volumes) || KVVolumes::isOnOtherDrive(p);
            if (rootStar || (keyRoot && !inVolumes) || (keyStar && !inVolumes) || keys.contains(p))
                continue;
        }
        if (taken.contains(p))
            continue;
        if (auto kept = shouldConsiderForBackup(p)) {
            if (folder)
                result << listed;
            else
                result << *kept;
            taken.insert(p);
        }
    }
    if (!mSkippedFiles.isEmpty()) {
        SVLogger::logSolvaneSession(QStringLiteral("Excluded files set form Backup:%1").arg(mSkippedFiles.join(u'\n')));
        mIsExcludedFromBackupSet = true;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Threads

void ODXBackupManager::postToMain(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void ODXBackupManager::runOnMainAndWait(const std::function<void()> &fn)
{
    if (KVMainThread::isMainThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    // A queued call and a wait that the engine's end also releases, so the
    // session thread never outwaits the engine.
    auto done = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        this,
        [this, fn, done] {
            fn();
            {
                std::lock_guard<std::mutex> g(mHandOverLock);
                *done = true;
            }
            mHandOverDone.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lk(mHandOverLock);
    mHandOverDone.wait(lk, [&] { return *done || mShuttingDown.load(); });
}

void ODXBackupManager::later(const char *timingName, double seconds, std::function<void()> fn)
{
    QTimer::singleShot(KVTiming::milliseconds(timingName, seconds), this, std::move(fn));
}

void ODXBackupManager::awaitMoreBlocks(KavrinProcessLib *runner)
{
    // The next block (or the listing's end) calls the finish step again the
    // moment it is there; the re-check delay is only the longest wait.
    mRecheckEngine = runner;
    const quint64 token = ++mRecheckToken;
    later("BackupEnumerationRecheck", 5.0, [this, token] { recheckNow(token); });
}

void ODXBackupManager::recheckNow(quint64 token)
{
    if (token != mRecheckToken || !mRecheckEngine)
        return;
    KavrinProcessLib *runner = std::exchange(mRecheckEngine, nullptr);
    ++mRecheckToken;
    processFinishedOfEngine(runner);
}

void ODXBackupManager::blocksChanged()
{
    postToMain([this] {
        recheckNow(mRecheckToken);
        // A block written after the run began is read while the run works.
        prepareNextBlock(mEngineOne);
    });
}

// ---------------------------------------------------------------------------
// Session start, walk and blocks

void ODXBackupManager::resetSession(bool restore)
{
    isFirstTime = false;
    isEngine1Started = false;
    isEngine2Started = false;
    mCriticalErrorCalledOnce = false;
    mODXQuotaExceeded = false;
    mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
    mIsBackupCancel = false;
    mCleanupCalledOnce = false;
    mFilesEnumerationDone = false;
    mFinalBatch = false;
    mAccountUnderMaintananceErrFlag = false;
    mIsExcludedFromBackupSet = false;
    mShouldExcludeHiddenFile = false;
    mTotalBytes = 0;
    mTotalBackupSize = 0;
    mTotalSize = 0;
    mVerificationFailedCount = 0;
    mRetryCountEngine1 = mRetryCountEngine2 = 0;
    mBlockCount = 0;
    mSuccessCount = 0;
    mIncSuccessCount = 0;
    mFailureCount = 0;
    mErrorCode = 0;
    mBackupsetFileCount = 0;
    mFilesInBlocks = 0;
    mFileFailuresInRun[0] = mFileFailuresInRun[1] = 0;
    mFileFailuresInBlocks = 0;
    mPermanentError.clear();
    mEndedForPermanentError = false;
    mSyncFilesCountTheFly = 0;
    mFileInSyncCount = 0;
    mSyncFilesOfEarlierBlocks = 0;
    mCumulativeSizeTillPreviousSession1 = mCumulativeSizeTillPreviousSession2 = 0;
    mBackupsetCountOnTheFly = -1;
    mRunFilesNumber = -1;
    mFileSyncedSuccess.clear();
    mFileIncSyncedSuccess.clear();
    mEngineErrorStr.clear();
    mTotalSyncFileList.clear();
    KVDictionaryExtensions::setTotalSizeValue(0);
    mEngineOneBackupFileList.clear();
    mEngineTwoBackupFileList.clear();
    mCountedInBlock[0].clear();
    mCountedInBlock[1].clear();
    mBlockAccount[0] = mBlockAccount[1] = BlockAccount();
    mPrepared[0] = mPrepared[1] = PreparedBlock();
    mRetryAskedInRun[0] = mRetryAskedInRun[1] = false;
    mShownPercentage = 0;
    mShownBytes = 0;
    mSkippedFiles.clear();
    for (KavrinProcessLib *r : {mEngineOne, mEngineTwo}) {
        r->setCumulativeSizeForSession(0);
        r->setCumulativeSizeTillPrevSession(0);
        r->setCumalativeIncrimaentalSkipSize(0);
        r->SetCumulativeIncrimaentalSkipSizeTillPrevSession(0);
    }
    mCompletionSent = false;
    mRecheckEngine = nullptr;
    ++mRecheckToken;
    // What ended runs of the account left (their key and password files
    // among it) goes; the folders of live runs stay.
    if (!mApplicationSupportFolderPath.isEmpty())
        for (const char *kind : {"Backup", "Restore"})
            for (const QString &gone : KVRunFolder::removeLeftOvers(
                     QStringLiteral("%1/Operation/%2").arg(mApplicationSupportFolderPath, QLatin1String(kind))))
                trace(QStringLiteral("Removed what an ended run left: %1").arg(gone));
    mStartTime = QDateTime::currentDateTime();
    mSessionClock.start();
    mIsBackupRunning = !restore;
    isRestore = restore;
    mLastTypeValid = false;

    // The view removes the operation folder after each session; the next
    // session brings it back with its cancel and bandwidth files, so that a
    // cancel or a pause reaches the utility in every session.
    const QString op = operationFolder();
    mBackupODXTempPath = op;
    mBackupTempSourceFilePath = op + QStringLiteral("/File");
    mSourceA = op + QStringLiteral("/SourceA");
    mSourceB = op + QStringLiteral("/SourceB");
    mKeyFilePath = op + QStringLiteral("/SVKeyData");
    mPasswordFilePath = op + QStringLiteral("/SVPasswordData");
    if (!op.isEmpty()) {
        QDir().mkpath(op);
        ::chmod(QFile::encodeName(op).constData(), 0700);
    }
    mBandwidthThrottleFilePath = op + QStringLiteral("/SVThrottle");
    mCheckForFile = op + QStringLiteral("/intCancel");
    if (!QFileInfo::exists(mBandwidthThrottleFilePath))
        setBandwidthThrottleValue(QStringLiteral("100"));
    startRSyncOperation();
    setRunningState(true);
}

bool ODXBackupManager::isValidBackupDestination(const QString &destination, const QString &userName)
{
    if (!destination.startsWith(u'/') || destination.contains(QChar(0)) || hasLineBreak(destination))
        return false;
    const QStringList parts = destination.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    for (const QString &p : parts)
        if (p == QLatin1String(".") || p == QLatin1String(".."))
            return false;
    // The computer folder sits inside the account's folder.
    if (!userName.isEmpty() && (parts.size() < 2 || parts[parts.size() - 2] != userName))
        return false;
    return true;
}

void ODXBackupManager::startBackup()
{
    if (mSessionThreadActive) {
        // Its outcome is out but its thread has not ended yet: this session
        // starts the moment it has, never dropped.
        trace(QStringLiteral("startBackup: the previous session is still ending; this one starts after it"));
        mStartWhenSessionEnds = true;
        return;
    }
    if (mSessionThread.joinable())
        mSessionThread.join();

    resetSession();
    if (mDestinationPath.isEmpty())
        mDestinationPath = QStringLiteral("/");

    if (mFileFolderSetForOperation.isEmpty()) {
        trace(QStringLiteral("Exit of ExecuteBackup: due to no files/folders in backupset"));
        postToMain([this] { finishSession(Completion::Failure, QStringLiteral("No Files to backup")); });
        return;
    }
    if (!isValidBackupDestination(mDestinationPath, mUserObject.UserName())) {
        trace(QStringLiteral("Backup not started, destination not valid: %1").arg(mDestinationPath));
        postToMain([this] {
            finishSession(Completion::Failure,
                          QStringLiteral("Unable to start the backup. Reason: The computer folder name is empty or not valid."));
        });
        return;
    }

    // What stands at the destination now; a drive that goes away during the
    // session, or a destination folder that is removed, ends it.
    mDriveIdentity = identityOf(destinationDriveFolder());
    mDestinationIdentity = identityOf(mDestinationPath);
    if (!destinationDriveFolder().isEmpty() && !mDriveIdentity.known) {
        const QString message = QStringLiteral("The destination drive \"%1\" is not attached. Nothing was backed up; %2")
                                    .arg(destinationDriveName(), driveHint());
        trace(message);
        postToMain([this, message] { finishSession(Completion::Failure, message); });
        return;
    }

    mSessionThreadActive = true;
    mSessionThread = std::thread([this] {
        ExecuteBackup();
        mSessionThreadActive = false;
        postToMain([this] {
            if (!std::exchange(mStartWhenSessionEnds, false))
                return;
            const bool cancel = std::exchange(mCancelWhenStarted, false);
            startBackup();
            if (cancel)
                CancelBackupProcess();
        });
    });
}

void ODXBackupManager::ExecuteBackup()
{
    setProxyObjectWithSettingsFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(56));
    trace(QStringLiteral("In ExecuteBackup"));

    mTotalSize = mTotalBackupSize.load();
    if (mDelegate)
        mDelegate->operationDidStart(this);

    QStringList walkList;
    const QVariantList set = outermostItems(mFileFolderSetForOperation);
    for (const QVariant &item : set) {
        const QString path = item.toString();
        if (forOB) {
            // A drive's files are walked, sent and recorded under their
            // real path, also from a set kept in the volumes folder's form.
            const QString real = KVVolumes::maskedPath(path);
            // An item of a drive that is not attached now is not walked:
            // where the drive was mounted there is nothing of it (at most an
            // empty folder of this computer), and its copies stay as they are.
            if (const QString drive = KVVolumes::detachedDriveOf(real); !drive.isEmpty()) {
                reportNotBackedUp(real, QStringLiteral("the drive \"%1\" is not connected").arg(drive));
                continue;
            }
            walkList << real;
            continue;
        }
        addPendingPath(path);
    }

    fileListFetcher.shouldEnumerateFolder(true);
    if (mIsBackupCancel || mCompletionSent)
        fileListFetcher.stopEnumeration();
    fileListFetcher.getFolderSize(walkList);
    trace(QStringLiteral("Exit of ExecuteBackup"), false);
}

void ODXBackupManager::addPendingPath(const QString &path)
{
    {
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        mSelectedFilePaths << path;
    }
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        mTotalBytes += st.st_size;
    ++filesConsideredforOp;
}

void ODXBackupManager::addPendingPath(const QString &path, quint64 size)
{
    {
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        mSelectedFilePaths << path;
    }
    mTotalBytes += qint64(size);
    ++filesConsideredforOp;
}

void ODXBackupManager::flushPending(bool atEnd)
{
    QStringList batch;
    {
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        if (!atEnd && mSelectedFilePaths.size() < kBatchSize)
            return;
        batch.swap(mSelectedFilePaths);
        mDealtStamps.swap(mPendingStamps);
        mPendingStamps.clear();
        // The next batch's stamps without growing the table step by step.
        if (!isRestore)
            mPendingStamps.reserve(kBatchSize);
    }
    if (mIsBackupCancel || mCompletionSent)
        return;
    const QStringList filtered = getBackupSetAfterFiltration(batch);
    if (!filtered.isEmpty())
        writeRestoreSetToOperationFiles(filtered);
    mDealtStamps.clear();
}

void ODXBackupManager::didFoundFileOfStamp(const QString &path, quint64 size, const FileStamp &stamp)
{
    // The path and its stamp under one hold of the lock.
    bool full = false;
    {
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        if (!isRestore)
            mPendingStamps.insert(path, stamp);
        mSelectedFilePaths << path;
        full = mSelectedFilePaths.size() >= kBatchSize;
    }
    mTotalBytes += qint64(size);
    ++filesConsideredforOp;
    if (full)
        flushPending(false);
}

void ODXBackupManager::didFoundFile(const QString &path)
{
    addPendingPath(path);
    flushPending(false);
}

void ODXBackupManager::didFoundFileOfSize(const QString &path, quint64 size)
{
    // The walker has just read the size, as lstat() would.
    addPendingPath(path, size);
    flushPending(false);
}

void ODXBackupManager::didFoundEmptyFolder(const QString &path)
{
    addPendingPath(path.endsWith(u'/') ? path : path + u'/', 0);
    flushPending(false);
}

void ODXBackupManager::didCalculateSizeofFolder(const QVariantMap &sizeOfPath)
{
    for (auto it = sizeOfPath.constBegin(); it != sizeOfPath.constEnd(); ++it)
        mTotalBackupSize += it.value().toULongLong();
}

void ODXBackupManager::didFailToReadItem(const QString &path, int error)
{
    // Left out of the backup: counted failed, so the session cannot end as a
    // success with a folder or a file missing from the drive.
    reportNotBackedUp(path, error == EILSEQ ? QStringLiteral("the name is not valid UTF-8")
                                            : QString::fromLocal8Bit(::strerror(error)));
}

void ODXBackupManager::reportNotBackedUp(const QString &path, const QString &reason)
{
    ++mFailureCount;
    trace(QStringLiteral("Unable to read %1: %2").arg(path, reason));
    SVLogger::logSolvaneSession(QStringLiteral("Not backed up: %1 (%2)").arg(path, reason));
    const QString failed = notBackedUpError(path, reason);
    postToMain([this, failed, path] {
        if (mDelegate)
            mDelegate->operationDidReceiveErrors(failed, path, this);
    });
}

void ODXBackupManager::didSkipSpecialItem(const QString &path)
{
    // Sockets, FIFOs and devices hold no data to back up; they are named
    // and counted as not backed up, so the session does not report that
    // everything was.
    ++mFailureCount;
    trace(QStringLiteral("Skipped special file %1").arg(path));
    SVLogger::logSolvaneSession(
        QStringLiteral("Not backed up: %1 (a socket, FIFO or device file holds no data to back up)").arg(path));
    const QString failed = notBackedUpError(path, QStringLiteral("a socket, FIFO or device file holds no data to back up"));
    postToMain([this, failed, path] {
        if (mDelegate)
            mDelegate->operationDidReceiveErrors(failed, path, this);
    });
}

void ODXBackupManager::didEndCalculation()
{
    QStringList rest;
    {
        std::lock_guard<std::mutex> g(mLockforSelectedFile);
        rest.swap(mSelectedFilePaths);
        mDealtStamps.swap(mPendingStamps);
        mPendingStamps.clear();
    }
    if (mIsBackupCancel) {
        mFilesEnumerationDone = true;
        // With a block started, its run reports the cancel when it ends.
        if (!isFirstTime)
            postToMain([this] { exitBackupFormally(); });
        blocksChanged();
        return;
    }
    // The walk counts as done only once its last blocks are written, so the
    // finish step never ends the session before they are there.
    mFinalBatch = true;
    const QStringList filtered = mCompletionSent ? QStringList() : getBackupSetAfterFiltration(rest);
    if (!filtered.isEmpty())
        writeRestoreSetToOperationFiles(filtered);
    mDealtStamps.clear();
    mFilesEnumerationDone = true;
    // A cancel that came while the last blocks were written, before any run
    // was started, has no run to report it.
    if ((filtered.isEmpty() && mBackupsetFileCount == 0) || (mIsBackupCancel && !isFirstTime))
        postToMain([this] { exitBackupFormally(); });
    blocksChanged();
}

void ODXBackupManager::exitBackupFormally()
{
    mIsBackupRunning = false;
    trace(QStringLiteral("Successfully operationDidFinishSuccessfully 3"));
    if (mIsBackupCancel)
        finishSession(Completion::Cancel);
    else if (mFailureCount > 0)
        finishSession(Completion::Failure, QString());
    else
        finishSession(Completion::Success);
}

QString ODXBackupManager::blockPath(int n) const { return QStringLiteral("%1_%2").arg(mBackupTempSourceFilePath).arg(n); }

void ODXBackupManager::writeRestoreSetToOperationFiles(const QStringList &paths)
{
    if (isRestore) {
        writeRestoreBlocks(paths);
        return;
    }
    dealIntoBlocks(paths, QString(), false);
    if (mBackupsetFileCount == 0 && (mFilesEnumerationDone || mFinalBatch)) {
        postToMain([this] {
            finishSession(Completion::Failure,
                          QStringLiteral("Unable to get the filelist due to following reasons:\n1. Empty folder(s) selected "
                                         "for restore.\n2. Intermittent internet connection."));
        });
    }
}

void ODXBackupManager::dealIntoBlocks(const QStringList &paths, const QString &marker, bool skipEmpty)
{
    QStringList list1, list2;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (skipEmpty && paths[i].isEmpty())
            continue;
        if (!marker.isEmpty()) {
            if (list1.isEmpty())
                list1 << marker;
            if (list2.isEmpty())
                list2 << marker;
        }
        ((i + 1) % 2 == 1 ? list2 : list1) << paths[i];
        if (list1.size() > kBlockSize - 1) {
            writeBackupSetList(list1, mBackupsetFileCount, 1);
            list1.clear();
        }
        if (list2.size() > kBlockSize - 1) {
            writeBackupSetList(list2, mBackupsetFileCount, 1);
            list2.clear();
        }
    }
    if (!list1.isEmpty())
        writeBackupSetList(list1, mBackupsetFileCount, 1);
    if (!list2.isEmpty())
        writeBackupSetList(list2, mBackupsetFileCount, 1);
}

void ODXBackupManager::writeBackupSetList(const QStringList &paths, int n, int engine)
{
    trace(QStringLiteral("In writeBackupSetList"), false);
    if (mEndedForPermanentError) {
        // The session has ended: the block's files are not backed up.
        mFailureCount += int(paths.size());
        return;
    }
    const QString file = blockPath(n);
    QString content = paths.join(u'\n');
    if (isRestore && !shouldRestoreMirrorPath && !content.startsWith(kRestoreMarker))
        content = QStringLiteral("%1/\n%2").arg(QFileInfo(mFolderForRelativeRestoreWrite).path(), content);
    QVariantMap block;
    block.insert(QStringLiteral("fileName"), file);
    block.insert(QStringLiteral("bakupsetContents"), content);
    QString error;
    if (!writeBlockFile(block, &error)) {
        // The block's files cannot be sent: they count as failed, and each
        // is named with the reason.
        mFailureCount += int(paths.size());
        trace(QStringLiteral("Unable to write the block file %1 (%2)").arg(file, error));
        SVLogger::logSolvaneSession(
            QStringLiteral("Unable to write the list of %1 files to send (%2); they are not %3")
                .arg(paths.size())
                .arg(error, isRestore ? QStringLiteral("restored") : QStringLiteral("backed up")));
        const QString reason = QStringLiteral("the list of files for the storage utility could not be written (%1)").arg(error);
        QStringList failed;
        for (const QString &path : paths) {
            if (path == kRestoreMarker)
                continue;
            SVLogger::logSolvaneSession(
                QStringLiteral("%1: %2 (%3)")
                    .arg(isRestore ? QStringLiteral("Not restored") : QStringLiteral("Not backed up"), path, reason));
            failed << path;
        }
        const QString what = isRestore ? QStringLiteral("not restored") : QStringLiteral("not backed up");
        postToMain([this, failed, reason, what] {
            if (!mDelegate)
                return;
            for (const QString &path : failed)
                mDelegate->operationDidReceiveErrors(QStringLiteral("Error: %1 Reason: %2, %3").arg(path, what, reason),
                                                     path, this);
        });
        return;
    }
    if (!isRestore)
        writeBlockStamps(file, content, paths);
    // Counted only once the file is there: the finish step takes every
    // counted block to exist.
    mFilesInBlocks += int(paths.size());
    mBackupsetFileCount = n + 1;

    if (engine == 1 && !isFirstTime && !mIsBackupCancel && !mCompletionSent) {
        runOnMainAndWait([&] {
            if (mEngineOne->isRunning() || mIsBackupCancel || mCompletionSent)
                return;
            isEngine1Started = true;
            isFirstTime = true;
            ODXfireBackupProcessForEngine({QStringLiteral("1"), file});
        });
    }
    // A finish step waiting for more blocks takes this one at once.
    blocksChanged();
    trace(QStringLiteral("Exit of writeBackupSetList"));
}

bool ODXBackupManager::writeFile(const QVariantMap &block, QString *error, int *errorCode)
{
    const QString file = block.value(QStringLiteral("fileName")).toString();
    const QString folder = QFileInfo(file).path();
    if (!QDir().mkpath(folder)) {
        const int code = errno;
        if (error)
            *error = QStringLiteral("%1: the folder cannot be made (%2)").arg(folder, QString::fromLocal8Bit(::strerror(code)));
        if (errorCode)
            *errorCode = code;
        return false;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return writeSessionFile(file, block.value(QStringLiteral("bakupsetContents")).toString().toUtf8(), error, errorCode);
}

bool ODXBackupManager::mayPassSoon(int code)
{
    // A full disk or quota, or no descriptor or memory free just now: what
    // other programs hold at a busy moment, and give back.
    switch (code) {
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EAGAIN:
    case EINTR:
        return true;
    default:
        return false;
    }
}

bool ODXBackupManager::writeBlockFile(const QVariantMap &block, QString *error)
{
    int code = 0;
    if (writeFile(block, error, &code))
        return true;
    // The walk waits and tries again for a while rather than leave a whole
    // block of files out for a moment's lack of room; a cancel or the
    // session's end stops the wait.
    const QString file = block.value(QStringLiteral("fileName")).toString();
    for (int attempt = 1; attempt <= kBlockWriteAttempts && mayPassSoon(code); ++attempt) {
        if (attempt == 1) {
            const std::chrono::milliseconds pause = KVTiming::duration("BlockListWriteRetryPause", 5.0);
            const QString notice =
                QStringLiteral("Unable to write the list of files to send (%1); the backup tries again every %2 s "
                               "for up to %3 s")
                    .arg(*error)
                    .arg(double(pause.count()) / 1000.0)
                    .arg(double(pause.count()) * kBlockWriteAttempts / 1000.0);
            trace(notice);
            SVLogger::logSolvaneSession(notice);
            postToMain([this, notice] {
                if (mDelegate)
                    mDelegate->showDesktopPushNotification(notice);
            });
        }
        if (!waitBeforeWritingAgain())
            break;
        code = 0;
        if (writeFile(block, error, &code)) {
            trace(QStringLiteral("The block file %1 was written at attempt %2").arg(file).arg(attempt + 1));
            return true;
        }
    }
    return false;
}

bool ODXBackupManager::waitBeforeWritingAgain()
{
    const auto stop = [this] {
        return mShuttingDown.load() || mIsBackupCancel.load() || mCompletionSent.load() || mEndedForPermanentError.load();
    };
    std::unique_lock<std::mutex> lk(mHandOverLock);
    mHandOverDone.wait_for(lk, KVTiming::duration("BlockListWriteRetryPause", 5.0), stop);
    return !stop();
}

void ODXBackupManager::wakeWaitingWalk()
{
    {
        std::lock_guard<std::mutex> g(mHandOverLock);
    }
    mHandOverDone.notify_all();
}

void ODXBackupManager::writeBlockStamps(const QString &block, const QString &content, const QStringList &paths)
{
    // Only a help to the utility: without it (or with one it finds is not
    // the list's) it looks at each file itself.
    const QString companion = KVFileStamps::pathFor(block);
    std::vector<std::optional<FileStamp>> stamps;
    stamps.reserve(size_t(paths.size()));
    bool any = false;
    for (const QString &path : paths) {
        const auto it = mDealtStamps.constFind(path);
        if (it == mDealtStamps.constEnd()) {
            stamps.emplace_back();
        } else {
            stamps.emplace_back(*it);
            any = true;
        }
    }
    if (!any || !writeSessionFile(companion, KVFileStamps::text(content.toUtf8(), stamps)))
        ::unlink(QFile::encodeName(companion).constData());
}

void ODXBackupManager::setSourceFileContents(const QString &path, int engine)
{
    const QString target = engine == 1 ? mSourceA : mSourceB;
    const int run = engine == 1 ? 0 : 1;
    if (isRestore) {
        QFile block(path);
        if (!block.exists() || !block.open(QIODevice::ReadOnly))
            return;
        QFile::remove(target);
        const QByteArray bytes = block.readAll();
        if (!shouldRestoreMirrorPath) {
            const QString text = QString::fromUtf8(bytes);
            const qsizetype nl = text.indexOf(u'\n');
            mFolderForRelativeRestoreRead = nl < 0 ? text : text.left(nl);
            writeSessionFile(target, nl < 0 ? QByteArray() : text.mid(nl + 1).toUtf8());
            return;
        }
        writeSessionFile(target, bytes);
        mBlockAccount[run] = BlockAccount();
        mBlockAccount[run].list = bytes;
        return;
    }
    // The block was written from text as UTF-8 and is never written again,
    // so the list is the block itself: a second name of its file (a copy
    // where the folder takes no such names). Its stamps go with it (or none,
    // where it has none).
    const QByteArray blockName = QFile::encodeName(path);
    const QByteArray targetName = QFile::encodeName(target);
    BlockAccount account;
    if (mPrepared[run].path == path) {
        account = std::exchange(mPrepared[run], PreparedBlock()).account;
    } else {
        mPrepared[run] = PreparedBlock();
        if (!readBlock(path, &account.list))
            return;
    }
    if (::link(blockName.constData(), targetName.constData()) != 0) {
        const int code = errno;
        if (code == ENOENT)
            return;
        ::unlink(targetName.constData());
        if (code != EEXIST || ::link(blockName.constData(), targetName.constData()) != 0)
            writeSessionFile(target, account.list);
    }
    const QByteArray stamps = QFile::encodeName(KVFileStamps::pathFor(path));
    const QByteArray targetStamps = QFile::encodeName(KVFileStamps::pathFor(target));
    ::unlink(targetStamps.constData());
    ::link(stamps.constData(), targetStamps.constData());
    if (!account.stamps.valid())
        account.stamps = readStampsAside(account.list, path);
    mBlockAccount[run] = std::move(account);
}

bool ODXBackupManager::readBlock(const QString &path, QByteArray *bytes)
{
    QFile block(path);
    if (!block.open(QIODevice::ReadOnly))
        return false;
    *bytes = block.readAll();
    return true;
}

std::shared_future<ODXBackupManager::BlockStamps> ODXBackupManager::readStampsAside(const QByteArray &list,
                                                                                   const QString &blockPath) const
{
    // A file is named in the utility's lines by its path below the source
    // folder.
    const QString source = mPerformRelativeOperation ? mBackupSourceFolder : QStringLiteral("/");
    return std::async(std::launch::async, &ODXBackupManager::blockStamps, list, KVFileStamps::pathFor(blockPath), source)
        .share();
}

void ODXBackupManager::prepareNextBlock(KavrinProcessLib *runner)
{
    // Made ready while the runner's run works, so that the hand-on to the
    // next block costs two names of files: the block's list, and its stamps
    // read on a thread of their own.
    if (isRestore || mCompletionSent || mIsBackupCancel || !runner->isRunning())
        return;
    const int next = mBackupsetCountOnTheFly + 1;
    PreparedBlock &prepared = mPrepared[runner == mEngineOne ? 0 : 1];
    const QString path = blockPath(next);
    if (next >= mBackupsetFileCount || prepared.path == path)
        return;
    prepared = PreparedBlock();
    if (!readBlock(path, &prepared.account.list))
        return;
    prepared.path = path;
    prepared.account.stamps = readStampsAside(prepared.account.list, path);
}

ODXBackupManager::BlockStamps ODXBackupManager::blockStamps(const QByteArray &list, const QString &companionPath,
                                                          const QString &source)
{
    // The utility takes the companion only if it is this list's; so do we.
    BlockStamps result;
    QFile companion(companionPath);
    if (!companion.open(QIODevice::ReadOnly))
        return result;
    const std::vector<std::optional<FileStamp>> stamps = KVFileStamps::parseFast(list, companion.readAll());
    if (stamps.empty())
        return result;
    // A newline is a byte of its own in UTF-8, so the text's lines are the
    // list's lines, each read as it would be alone.
    result.names = QString::fromUtf8(list);
    const QStringView names(result.names);
    const bool below = source != QLatin1String("/");
    result.byName.reserve(qsizetype(stamps.size()));
    qsizetype from = 0;
    for (const std::optional<FileStamp> &stamp : stamps) {
        if (from > names.size())
            break;
        qsizetype end = names.indexOf(u'\n', from);
        if (end < 0)
            end = names.size();
        QStringView name = names.sliced(from, end - from);
        from = end + 1;
        if (!stamp || !S_ISREG(stamp->mode) || name.isEmpty())
            continue;
        if (below && isAtOrBelow(name, source))
            name = name.sliced(source.size());
        qsizetype lead = 0;
        while (lead < name.size() && name[lead] == u'/')
            ++lead;
        result.byName.insert(name.sliced(lead), *stamp);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Storage-utility runs

QString ODXBackupManager::remoteTarget() const
{
    return QStringLiteral("%1@%2::solvane%3").arg(mUserObject.UserName().toLower(), mUserObject.ODXServerIP(), mDestinationPath);
}

QString ODXBackupManager::proxyArgumentForCommandLine(QString *credentials) const
{
    std::shared_ptr<ProxyController> proxy;
    {
        std::lock_guard<std::mutex> g(mProxyLock);
        proxy = mProxyObject;
    }
    credentials->clear();
    if (!proxy)
        return QStringLiteral("--proxy=");
    const ProxyData &data = proxy->proxyData();
    // The proxy's user name and password stay off the command line, where
    // every local user could read them; the child finds them in its own
    // environment.
    if (!data.userName().isEmpty())
        *credentials = data.userName() + u':' + data.password();
    if (data.userName().isEmpty() && data.ipaddress().isEmpty())
        return QStringLiteral("--proxy=");
    return QStringLiteral("--proxy=:@%1:%2").arg(data.ipaddress(), data.port());
}

// The key and the password (both in the utility's encoded form) reach the
// child through two files only their owner can read, named on the command
// line. Each runner's runs have their own pair ("SVKeyData_A",
// "SVPasswordData_B"), written when a run starts and removed when the
// runner's runs stop (a run that failed, a wait for more blocks, the
// session's end), so the end of one run never takes away the files the
// other runner's child is opening. A run started at once after the one
// before takes the pair that run had, once it has found them as they were
// written.
QString ODXBackupManager::keyFileFor(const QString &listFile) const
{
    return mKeyFilePath + (listFile == mSourceB ? QStringLiteral("_B") : QStringLiteral("_A"));
}

QString ODXBackupManager::passwordFileFor(const QString &listFile) const
{
    return mPasswordFilePath + (listFile == mSourceB ? QStringLiteral("_B") : QStringLiteral("_A"));
}

namespace {

// The file as written: a plain file of its owner's alone, of one name, with
// the written size.
bool stillAsWritten(const QString &path, const struct stat &written)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == written.st_dev
           && st.st_ino == written.st_ino && st.st_size == written.st_size && st.st_nlink == 1
           && (st.st_mode & 07777) == 0600 && st.st_uid == ::geteuid();
}

} // namespace

QString ODXBackupManager::writeSecretFiles(KavrinProcessLib *runner)
{
    const QString list = runner == mEngineTwo ? mSourceB : mSourceA;
    const QString keyFile = keyFileFor(list), passwordFile = passwordFileFor(list);
    SecretFiles &held = mSecretFiles[runner == mEngineTwo ? 1 : 0];
    const QString key = mUserObject.mEncodedKey(), password = mUserObject.mEncodedPassword();
    if (held.inPlace && held.key == key && held.password == password && stillAsWritten(keyFile, held.keyStat)
        && stillAsWritten(passwordFile, held.passwordStat))
        return QString();
    held = SecretFiles();
    auto writePrivate = [](const QString &path, const QString &text, struct stat *written) {
        const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".tmp"));
        ::unlink(tmp.constData());
        const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray bytes = text.toUtf8();
        bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size()
                  && ::fstat(fd, written) == 0;
        ok = ::close(fd) == 0 && ok;
        if (ok)
            ok = ::rename(tmp.constData(), QFile::encodeName(path).constData()) == 0;
        if (!ok)
            ::unlink(tmp.constData());
        return ok;
    };
    bool ok = writePrivate(keyFile, key, &held.keyStat);
    ok = writePrivate(passwordFile, password, &held.passwordStat) && ok;
    if (!ok)
        return QStringLiteral("Unable to write the account files of the run in %1").arg(operationFolder());
    held.inPlace = true;
    held.key = key;
    held.password = password;
    return QString();
}

void ODXBackupManager::removeSecretFiles(KavrinProcessLib *runner)
{
    mSecretFiles[runner == mEngineTwo ? 1 : 0] = SecretFiles();
    if (mKeyFilePath.isEmpty())
        return;
    const QString list = runner == mEngineTwo ? mSourceB : mSourceA;
    QFile::remove(keyFileFor(list));
    QFile::remove(passwordFileFor(list));
}

void ODXBackupManager::removeSecretFiles()
{
    removeSecretFiles(mEngineOne);
    removeSecretFiles(mEngineTwo);
}

QStringList ODXBackupManager::firstBackupRunArguments(const QString &outFile, const QString &errorFile,
                                                      const QString &listFile) const
{
    QString credentials;
    return {mSolvaneExecutorPath,
            QStringLiteral("--o=") + outFile,
            QStringLiteral("--e=") + errorFile,
            QStringLiteral("--bw-file=") + mBandwidthThrottleFilePath,
            proxyArgumentForCommandLine(&credentials),
            QStringLiteral("--encode"),
            QStringLiteral("--add-progress"),
            QStringLiteral("--xml-output"),
            QStringLiteral("--wanderly"),
            QStringLiteral("--temp=") + mBackupODXTempPath,
            mUserObject.Port(),
            QStringLiteral("--pvt-key=") + keyFileFor(listFile),
            QStringLiteral("--password-file=") + passwordFileFor(listFile),
            QStringLiteral("--chk-cancel=") + mCheckForFile,
            QStringLiteral("--files-from=") + listFile,
            QStringLiteral("/"),
            remoteTarget()};
}

QStringList ODXBackupManager::laterBackupRunArguments(const QString &outFile, const QString &errorFile,
                                                      const QString &listFile) const
{
    QString credentials;
    return {mSolvaneExecutorPath,
            QStringLiteral("--o=") + outFile,
            QStringLiteral("--e=") + errorFile,
            QStringLiteral("--encode"),
            QStringLiteral("--relative"),
            QStringLiteral("--wanderly"),
            QStringLiteral("--add-progress"),
            QStringLiteral("--xml-output"),
            QStringLiteral("--timeout=900"),
            mUserObject.Port(),
            QStringLiteral("--bw-file=") + mBandwidthThrottleFilePath,
            proxyArgumentForCommandLine(&credentials),
            QStringLiteral("--pvt-key=") + keyFileFor(listFile),
            QStringLiteral("--password-file=") + passwordFileFor(listFile),
            QStringLiteral("--chk-cancel=") + mCheckForFile,
            QStringLiteral("--temp=") + mBackupODXTempPath,
            QStringLiteral("--files-from=") + listFile,
            mPerformRelativeOperation ? mBackupSourceFolder : QStringLiteral("/"),
            remoteTarget()};
}

QStringList ODXBackupManager::restoreRunArguments(const QString &outFile, const QString &errorFile,
                                                  const QString &listFile) const
{
    QString relative = QStringLiteral("--relative");
    QString folder = QStringLiteral("/");
    if (mFolderForRelativeRestoreRead == kRestoreMarker)
        relative = QStringLiteral("--no-relative");
    else if (!mFolderForRelativeRestoreRead.isEmpty())
        folder = mFolderForRelativeRestoreRead;
    QString credentials;
    return {mSolvaneExecutorPath,
            QStringLiteral("--o=") + outFile,
            QStringLiteral("--e=") + errorFile,
            relative,
            QStringLiteral("--encode"),
            QStringLiteral("--wanderly"),
            QStringLiteral("--add-progress"),
            QStringLiteral("--xml-output"),
            QStringLiteral("--temp=") + mBackupODXTempPath,
            mUserObject.Port(),
            QStringLiteral("--timeout=900"),
            proxyArgumentForCommandLine(&credentials),
            QStringLiteral("--pvt-key=") + keyFileFor(listFile),
            QStringLiteral("--password-file=") + passwordFileFor(listFile),
            QStringLiteral("--chk-cancel=") + mCheckForFile,
            QStringLiteral("--files-from=") + listFile,
            remoteTarget() + folder,
            mBackupSourceFolder};
}

void ODXBackupManager::startRunner(KavrinProcessLib *runner, const QStringList &arguments)
{
    if (mCompletionSent) {
        // A retry or a next block due after the session was reported.
        trace(QStringLiteral("The session has ended; no further run"));
        return;
    }
    // A drive that went away is found before the run; the run started at
    // once after the last one (its lines not yet handed on) leaves that to
    // the utility, which finds it as well.
    if (!isRestore && !runner->holdsOutput()) {
        const QString gone = destinationDriveProblem();
        if (!gone.isEmpty()) {
            endForPermanentError(gone, driveHint());
            return;
        }
    }
    mFileFailuresInRun[runner == mEngineOne ? 0 : 1] = 0;
    const QString listFile = runner == mEngineOne ? mSourceA : mSourceB;
    if (!QFileInfo::exists(listFile)) {
        runner->failStart(QStringLiteral("Unable to start the storage utility: the list of files %1 is missing").arg(listFile));
        return;
    }
    const QString secretFailure = writeSecretFiles(runner);
    if (!secretFailure.isEmpty()) {
        runner->failStart(secretFailure);
        return;
    }
    QString credentials;
    proxyArgumentForCommandLine(&credentials);
    std::optional<QProcessEnvironment> env;
    if (runner == mEngineTwo) {
        env = QProcessEnvironment::systemEnvironment();
        env->insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    }
    if (!credentials.isEmpty()) {
        if (!env)
            env = QProcessEnvironment::systemEnvironment();
        env->insert(QStringLiteral("KVODX_PROXY_AUTH"), credentials);
    }
    runner->setEnvironment(env);
    runner->setArguments(arguments);
    runner->startProcess();
}

void ODXBackupManager::ODXfireBackupProcessForEngine(const QStringList &engineAndBlock)
{
    trace(QStringLiteral("In ODXfireBackupProcessForEngine"), false);
    const int n = engineAndBlock.value(0).toInt();
    const QString block = engineAndBlock.value(1);
    KavrinProcessLib *runner = n == 1 ? mEngineOne : mEngineTwo;
    setSourceFileContents(block, n == 1 ? 1 : 2);
    ++mBackupsetCountOnTheFly;
    const QString list = n == 1 ? mSourceA : mSourceB;
    const QString folder = QFileInfo(list).path();
    // Numbered by run, not by block: a block run again after a failure
    // must not share the files of the other runner's run.
    const int number = ++mRunFilesNumber;
    const QString out = QStringLiteral("%1/OutData_%2.txt").arg(folder).arg(number);
    const QString err = QStringLiteral("%1/ErrorData_%2.txt").arg(folder).arg(number);
    (n == 1 ? mErrorA : mErrorB) = err;
    runner->setOutDataText(out);
    runner->setErrorDataText(err);

    const QStringList args = isRestore ? restoreRunArguments(out, err, list) : firstBackupRunArguments(out, err, list);
    startRunner(runner, args);
    mCleanupCalledOnce = false;
    prepareNextBlock(runner);

    trace(SVLogger::commandLineForLog(args), false);
    trace(QStringLiteral("Exit of ODXfireBackupProcessForEngine"));
    if (!mCompletionSent)
        startElapsedTimer();
}

QStringList ODXBackupManager::laterRunFiles(KavrinProcessLib *runner)
{
    const bool one = runner == mEngineOne;
    const QString list = one ? mSourceA : mSourceB;
    const QString folder = QFileInfo(list).path();
    // Numbered by run, not by block: a block run again after a failure
    // must not share the files of the other runner's run.
    const int number = ++mRunFilesNumber;
    const QString out = QStringLiteral("%1/OutData_%2.txt").arg(folder).arg(number);
    const QString err = QStringLiteral("%1/ErrorData_%2.txt").arg(folder).arg(number);
    runner->setOutDataText(out);
    runner->setErrorDataText(err);
    (one ? mErrorA : mErrorB) = err;
    return isRestore ? restoreRunArguments(out, err, list) : laterBackupRunArguments(out, err, list);
}

void ODXBackupManager::carryRunSizes(KavrinProcessLib *runner)
{
    const bool one = runner == mEngineOne;
    if (QFileInfo::exists(one ? mSourceA : mSourceB)) {
        (one ? mCumulativeSizeTillPreviousSession1 : mCumulativeSizeTillPreviousSession2) += runner->cumulativeSizeForSession();
        runner->setCumulativeSizeForSession(0);
        runner->SetCumulativeIncrimaentalSkipSizeTillPrevSession(runner->cumulativeIncrimaentalSkipSizeTillPrevSession()
                                                                 + runner->cumalativeIncrimaentalSkipSize());
        runner->setCumalativeIncrimaentalSkipSize(0);
    } else {
        trace(QStringLiteral("ProcessLoadSharingForEngine: %1 source file not exist").arg(one ? 1 : 2));
    }
}

void ODXBackupManager::ODXProcessLoadsharing(KavrinProcessLib *runner)
{
    QFile::remove(runner == mEngineOne ? mErrorA : mErrorB);
    const QStringList args = laterRunFiles(runner);
    carryRunSizes(runner);
    startRunner(runner, args);
    prepareNextBlock(runner);
    trace(QStringLiteral("In processloadsharing"), false);
    trace(SVLogger::commandLineForLog(args));
}

void ODXBackupManager::startElapsedTimer()
{
    if (!backupRestoreElapsedTimer) {
        backupRestoreElapsedTimer = new QTimer(this);
        connect(backupRestoreElapsedTimer, &QTimer::timeout, this, &ODXBackupManager::updateBackupRestoreScreenTime);
    }
    backupRestoreElapsedTimer->stop();
    timeElapsedSeconds = 0;
    mElapsedTickSeconds = KVTiming::seconds("ElapsedTimeTick", 1.0);
    backupRestoreElapsedTimer->start(KVTiming::milliseconds("ElapsedTimeTick", 1.0));
}

// ---------------------------------------------------------------------------
// Progress

QHash<QString, double> &ODXBackupManager::blockList(KavrinProcessLib *runner)
{
    return runner == mEngineOne ? mEngineOneBackupFileList : mEngineTwoBackupFileList;
}

bool &ODXBackupManager::retryFlag(KavrinProcessLib *runner)
{
    return runner == mEngineOne ? mEngineOneRetryFlag : mEngineTwoRetryFlag;
}

double ODXBackupManager::rateSampleBytes(const QString &rate)
{
    if (rate.isEmpty())
        return 0;
    const double value = leadingNumber(rate);
    if (rate.endsWith(QLatin1String("kB/s")))
        return value * 1024;
    if (rate.endsWith(QLatin1String("MB/s")))
        return value * 1024 * 1024;
    if (rate.endsWith(QLatin1String("GB/s")))
        return value * 1024 * 1024 * 1024;
    return value; // plain bytes per second
}

double ODXBackupManager::calulateAverageTransferSpeed() const
{
    // Each slot's bytes per second were worked out when its text was stored.
    double sum = 0;
    for (double bytes : mTransferSpeedBytes)
        sum += bytes;
    if (sum == 0)
        sum = 512000;
    return sum / 10;
}

void ODXBackupManager::updateBackupRestoreScreenTime()
{
    timeElapsedSeconds += mElapsedTickSeconds;
    const long long s = static_cast<long long>(timeElapsedSeconds);
    if (mDelegate)
        mDelegate->operationElapsedTimeString(
            SVUtility::timeDisplayFormatHour(int(qMax(0LL, s / 3600)), int(qMax(0LL, (s % 3600) / 60)), int(qMax(0LL, s % 60))));
}

namespace {

// A number text of the utility: plain digits (almost every field) are read
// directly, anything else as a floating-point text.
double numberText(QStringView text)
{
    const qsizetype n = text.size();
    if (n > 0 && n <= 15) {
        double value = 0;
        qsizetype i = 0;
        for (; i < n; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                break;
            value = value * 10 + double(c - u'0');
        }
        if (i == n)
            return value;
    }
    return text.toDouble();
}

} // namespace

const QString &ODXBackupManager::sizeText(double bytes, SizeTextCache &cache)
{
    if (cache.valid && cache.bytes == bytes)
        return cache.text;
    // The session's bytes change with every file, their text seldom: a
    // number of the same step has the same text, written once.
    const quint64 step = SVUtility::fileSizeTextStep(bytes);
    cache.bytes = bytes;
    if (cache.valid && step != SVUtility::kNoSizeTextStep && step == cache.step)
        return cache.text;
    cache.step = step;
    // The same text stays the same string, so that what is built of it
    // can tell it has not changed.
    QString text = step != SVUtility::kNoSizeTextStep ? SVUtility::formatedWholeFileSize(quint64(bytes))
                                                      : SVUtility::formatedFileSizeAsString(bytes);
    if (!cache.valid || text != cache.text)
        cache.text = std::move(text);
    cache.valid = true;
    return cache.text;
}

namespace {

// The percentage as "%.0f" writes it: the nearest whole number, a half to
// the even one.
QString wholePercentText(double value)
{
    const double rounded = std::nearbyint(value);
    if (std::isfinite(rounded) && std::fabs(rounded) < 1e15 && !(rounded == 0 && std::signbit(rounded)))
        return QString::number(qint64(rounded));
    return QString::asprintf("%.0f", value);
}

// A value of the variant to write to: in place where nobody else holds it.
inline void *writableData(QVariant &v) { return v.isDetached() ? const_cast<void *>(v.constData()) : v.data(); }

} // namespace

void ODXBackupManager::sendProgress(const ShownProgress &p, const QString &totalFileCount)
{
    if (!mDelegate)
        return;
    // The text is that of the nearest whole number (and its sign).
    const double wholePercent = std::nearbyint(double(p.percent));
    if (!mPercentText.valid || mPercentText.bytes != wholePercent
        || std::signbit(mPercentText.bytes) != std::signbit(wholePercent)) {
        mPercentText.bytes = wholePercent;
        mPercentText.text = wholePercentText(double(p.percent));
        mPercentText.valid = true;
    }
    if (!mClockTextValid || !(mClockShown == p.remaining)) {
        mClockShown = p.remaining;
        mClockText = KVSessionProgress::clockText(p.remaining);
        mClockTextValid = true;
    }
    if (p.haveSpeed && (!mSpeedText.valid || mSpeedText.bytes != p.speedBytes)) {
        mSpeedText.bytes = p.speedBytes;
        mSpeedText.text = SVUtility::formatedFileSizeInBits(p.speedBytes) + QStringLiteral("/s");
        mSpeedText.valid = true;
    }

    // The values in the dictionary's own key order, after the stamp's keys,
    // which sort before all others. While nobody kept the dictionary sent
    // last, its entries take the values that changed in place.
    const int stampKeys = p.haveStamp ? 2 : 0;
    const int valueCount = p.haveSpeed ? 11 : 9;
    const bool inPlace = mSentProgressHasSpeed == p.haveSpeed && mSentProgressHasStamp == p.haveStamp
                         && mSentSlotCount == stampKeys + valueCount && mSentProgress.size() == mSentSlotCount
                         && mSentProgress.isDetached();
    // The texts in that order; what one of them refers to stays as it is
    // until it is put in.
    const QString *texts[11];
    int count = 0;
    static const QString kDone = QStringLiteral("Done"), kInProgress = QStringLiteral("In Progress");
    texts[count++] = &sizeText(p.bytes, mBytesText);       // cumulativetransfersize
    texts[count++] = &mClockText;                          // estimatedTime
    texts[count++] = p.done ? &kDone : &kInProgress;       // fileTransferedStatus
    texts[count++] = &p.display;                           // filename
    texts[count++] = &sizeText(p.fileSize, mFileSizeText); // filesize
    texts[count++] = &mPercentText.text;                   // percentage
    if (p.haveSpeed)
        texts[count++] = &mSpeedText.text;         // speed
    texts[count++] = &p.label;                     // tansferMode
    texts[count++] = &totalFileCount;              // totalFileCount
    texts[count++] = &sizeText(p.total, mTotalText); // totalsize
    QString values[11];
    const auto put = [&](int from) {
        for (int i = from; i < count; ++i) {
            if (!inPlace) {
                values[i] = *texts[i];
                continue;
            }
            QVariant &v = *mSentSlots[stampKeys + i];
            if (!static_cast<const QString *>(v.constData())->isSharedWith(*texts[i]))
                *static_cast<QString *>(writableData(v)) = *texts[i]; // a value that changed
        }
    };
    put(0);
    if (p.haveSpeed) {
        const QString at = sizeText(p.speedAtBytes, mBytesText);
        const QString total = sizeText(p.speedAtTotal, mTotalText);
        // Put together again only when one of its texts changed.
        if (!mTransferSpeedValid || !at.isSharedWith(mTransferSpeedParts[0]) || !total.isSharedWith(mTransferSpeedParts[1])
            || !mSpeedText.text.isSharedWith(mTransferSpeedParts[2])) {
            mTransferSpeedText = at % QLatin1String(" out of ") % total % QLatin1String(" (") % mSpeedText.text
                                 % QLatin1String(")");
            mTransferSpeedParts[0] = at;
            mTransferSpeedParts[1] = total;
            mTransferSpeedParts[2] = mSpeedText.text;
            mTransferSpeedValid = true;
        }
        texts[count++] = &mTransferSpeedText; // transferSpeed
        put(count - 1);
    }

    if (inPlace) {
        if (p.haveStamp) {
            *static_cast<qint64 *>(writableData(*mSentSlots[0])) = p.stampSeconds; // backedUpModified
            *static_cast<qint64 *>(writableData(*mSentSlots[1])) = p.stampSize;    // backedUpSize
        }
    } else {
        static const QString keys[] = {
            QStringLiteral("cumulativetransfersize"), QStringLiteral("estimatedTime"),
            QStringLiteral("fileTransferedStatus"),   QStringLiteral("filename"),
            QStringLiteral("filesize"),               QStringLiteral("percentage"),
            QStringLiteral("speed"),                  QStringLiteral("tansferMode"),
            QStringLiteral("totalFileCount"),         QStringLiteral("totalsize"),
            QStringLiteral("transferSpeed"),
        };
        std::map<QString, QVariant> entries;
        if (p.haveStamp) {
            entries.emplace_hint(entries.end(), KVBackedUpStat::modifiedKey(), QVariant(qint64(p.stampSeconds)));
            entries.emplace_hint(entries.end(), KVBackedUpStat::sizeKey(), QVariant(qint64(p.stampSize)));
        }
        int v = 0;
        for (const QString &key : keys) {
            if (!p.haveSpeed && (&key == &keys[6] || &key == &keys[10]))
                continue;
            entries.emplace_hint(entries.end(), key, QVariant(std::move(values[v++])));
        }
        mSentProgress = QVariantMap(std::move(entries));
        mSentProgressHasSpeed = p.haveSpeed;
        mSentProgressHasStamp = p.haveStamp;
        // The entries stay where they are while the dictionary is ours alone.
        mSentSlotCount = 0;
        for (auto it = mSentProgress.begin(); it != mSentProgress.end(); ++it)
            mSentSlots[mSentSlotCount++] = &it.value();
    }
    mDelegate->operationDidReceiveData(mSentProgress, this);
}

void ODXBackupManager::updateProgress(const QString &text, KavrinProcessLib *runner)
{
    if (text.isEmpty())
        return;
    mTotalSize = quint64(qMax<qint64>(0, mTotalBytes.load()));
    const QString totalFileCount = QString::number(filesConsideredforOp.load());

    // The speed keys stay in the dictionary of a call once a line with a
    // rate has set them.
    bool haveSpeed = false;
    double speedBytes = 0, speedAtBytes = 0, speedAtTotal = 0;

    const QStringView all(text);
    for (qsizetype from = 0; from < all.size();) {
        // The utility's own progress lines are read in one pass, up to their
        // own end; any other line is looked for and goes through the parser.
        qsizetype end = 0;
        const bool usual = mProgressRecord.takeUsualLineAt(all, from, &end);
        if (!usual) {
            end = all.indexOf(u'\n', from);
            if (end < 0)
                end = all.size();
        }
        const QStringView line = all.sliced(from, end - from);
        from = end + 1;
        if (line.isEmpty())
            continue;
        if (!usual && line.startsWith(u"Waiting: ")) {
            // The drive folder is busy with another backup: the user hears why
            // this one waits.
            SVLogger::logSolvaneSession(line.toString());
            trace(line.toString());
            continue;
        }
        if (line.size() <= 75
            || (!usual && !mProgressRecord.takeProgressLine(line)
                && SVSYNCParser::ParseLineStr(line, mProgressRecord, isRestore ? 7 : 0) != 0))
            continue;
        FileTransferData &rec = mProgressRecord;
        if (rec.FileView() == QLatin1String("(null)"))
            continue;
        const QString path = rec.File();
        // The utility gives the same few types line after line.
        const QStringView type = rec.TransferTypeView();
        if (!mLastTypeValid || type.isNull() != mLastType.isNull() || type != mLastType) {
            mLastType = type.toString();
            mLastTypeLabel = KVSessionProgress::transferMode(mLastType, isRestore);
            mLastTypeIsSync = mLastTypeLabel == QLatin1String("[Sync File]");
            mLastTypeValid = true;
        }
        const QString &label = mLastTypeLabel;
        const bool sync = mLastTypeIsSync;
        const double fileSize = numberText(rec.FileSizeView());

        // As containsFileInBackupFileLists(), which also takes the path out
        // of engine one's list: a second look below can find it only in
        // engine two's list.
        const bool inBlockList = runner == mEngineOne ? mEngineOneBackupFileList.remove(path)
                                                      : containsFileInBackupFileLists(path, runner);
        const auto inBlockListNow = [&] { return runner == mEngineTwo && mEngineTwoBackupFileList.contains(path); };
        if (!inBlockList) {
            runner->setCumulativeSizeForSession(numberText(rec.TotalTransferView()));
            runner->setCumalativeIncrimaentalSkipSize(numberText(rec.CumalativeSizeView()));
        }

        const bool done = numberText(rec.PercentageView()) == 100.0;
        // A file of this block counted before (a retried block sends again
        // or finds in sync what its failed run already sent) counts once.
        QHash<QString, quint8> &counted = mCountedInBlock[runner == mEngineOne ? 0 : 1];
        // The file's mark, looked up once: a line that counts nothing takes
        // it out again below.
        quint8 *mark = nullptr;
        bool countedBefore = false;
        if (!path.isEmpty()) {
            const qsizetype before = counted.size();
            mark = &counted[path];
            countedBefore = counted.size() == before;
        }
        if (done) {
            if (!isRestore && !path.isEmpty() && !rec.FileSizeView().isNull()) {
                if (!sync && !mTotalSyncFileList.contains(path) && !inBlockListNow())
                    blockList(runner).insert(path, fileSize);
                if (sync && !countedBefore && !inBlockListNow())
                    KVDictionaryExtensions::setSizeObject(mTotalSyncFileList, fileSize, path);
            }
            if (!sync) {
                if (label == QLatin1String("[Incremental Restore]"))
                    mFileIncSyncedSuccess = path;
                else
                    mFileSyncedSuccess = path;
                if (!countedBefore)
                    ++mSuccessCount;
                if (mark)
                    *mark = 1;
            }
        }
        if (sync && !countedBefore) {
            ++mSyncFilesCountTheFly;
            ++mIncSuccessCount;
            if (mark)
                *mark = 2;
        }
        if (mark && *mark == 0)
            counted.remove(path);
        retryFlag(runner) = false;

        // Bytes of the session so far, against the session's total.
        double C = KVDictionaryExtensions::totalSizeValue() + mEngineOne->cumulativeSizeForSession()
                   + mEngineTwo->cumulativeSizeForSession() + mCumulativeSizeTillPreviousSession1
                   + mCumulativeSizeTillPreviousSession2;
        const double total = double(mTotalSize.load());
        const double T = total == 0 ? 1053741824.0 : total;
        float P = float(C / T * 100.0);
        if (P >= 100.0f) {
            P = 100.0f;
            mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
            C = T;
        }
        // The walk may still be adding to the total: what was shown holds
        // until the session's own figures pass it.
        mShownPercentage = qMax(P, mShownPercentage);
        mShownBytes = qMax(C, mShownBytes);

        const double E = qMax(1.0, double(mSessionClock.elapsed()) / 1000.0);

        const QStringView rate = rec.TransferRateView();
        if (!rate.isEmpty()) {
            haveSpeed = true;
            speedBytes = calulateAverageTransferSpeed();
            speedAtBytes = mShownBytes;
            speedAtTotal = T;
            indexValueTrans = transferSpeedAddCounter % 10;
            // The utility repeats its rate text from line to line.
            const QStringView trimmedRate = rate.trimmed();
            if (trimmedRate != mLastRateText) {
                mLastRateText = trimmedRate.toString();
                mLastRateBytes = rateSampleBytes(mLastRateText);
            }
            mTransferSpeedValueArray[indexValueTrans] = mLastRateText;
            mTransferSpeedBytes[indexValueTrans] = mLastRateBytes;
            ++transferSpeedAddCounter;
        }

        // Remaining time.
        const double S = mEngineOne->cumalativeIncrimaentalSkipSize() + mEngineOne->cumulativeIncrimaentalSkipSizeTillPrevSession()
                         + mEngineTwo->cumalativeIncrimaentalSkipSize()
                         + mEngineTwo->cumulativeIncrimaentalSkipSizeTillPrevSession();
        const double G = KVDictionaryExtensions::totalSizeValue();
        qint64 estimate = mEstimatedTimeRequired;
        const KVSessionProgress::Clock remaining = KVSessionProgress::remainingClock(E, C - S, total - S - G, &estimate);
        mEstimatedTimeRequired = long(estimate);

        if (done || mBlockCount % 3 == 0) {
            ShownProgress shown;
            shown.done = done || sync;
            if (sync && !isRestore && !path.isEmpty()) {
                // Found in sync with what the walker read of it: the drive
                // holds the file as that stamp has it.
                const int run = runner == mEngineOne ? 0 : 1;
                const BlockAccount &block = mHandedOnBlock[run] ? *mHandedOnBlock[run] : mBlockAccount[run];
                static const QHash<QStringView, FileStamp> kNone;
                const QHash<QStringView, FileStamp> &stamps = block.stamps.valid() ? block.stamps.get().byName : kNone;
                const auto stamp = stamps.constFind(QStringView(path));
                if (stamp != stamps.constEnd() && double(stamp->size) == fileSize) {
                    shown.haveStamp = true;
                    shown.stampSize = qint64(stamp->size);
                    shown.stampSeconds = stamp->mtimeSeconds;
                }
            }
            shown.display = isRestore ? path : (path.isEmpty() ? QString() : QString(QLatin1Char('/') % path));
            shown.fileSize = fileSize;
            shown.label = label;
            shown.percent = mShownPercentage;
            shown.bytes = mShownBytes;
            shown.total = T;
            shown.haveSpeed = haveSpeed;
            shown.speedBytes = speedBytes;
            shown.speedAtBytes = speedAtBytes;
            shown.speedAtTotal = speedAtTotal;
            shown.remaining = remaining;
            sendProgress(shown, totalFileCount);
            mBlockCount = 0;
        }
        ++mBlockCount;
    }
    // The record's fields are views of the text.
    mProgressRecord.ClearData();
}

// ---------------------------------------------------------------------------
// Error classification

bool ODXBackupManager::handleCritialErrors(const QString &text)
{
    if (!hasAny(text, criticalPhrases()))
        return false;
    if (!mCriticalErrorCalledOnce) {
        mCriticalErrorCalledOnce = true;
        mErrorCode = (has(text, kAccountCancelled) || has(text, kAccountExpired)) ? 1001 : 1005;
        mIsBackupRunning = false;
        finishSession(Completion::Failure, text);
    }
    return true;
}

bool ODXBackupManager::ParseERROR(const QString &text)
{
    bool result = false;
    const QStringList lines = text.split(u'\n');
    for (const QString &line : lines) {
        if (mErrorCode == 1001 || mErrorCode == 1003 || mErrorCode == 1004)
            return true;
        if (hasAny(line, perFilePhrases()))
            ++mFailureCount;
        if (has(line, kMaintenance)) {
            mAccountUnderMaintananceErrFlag = true;
            mErrorCode = 1004;
            return true;
        }
        if (has(line, kAccountCancelled)) {
            mErrorCode = 1001;
            return true;
        }
        if (has(line, kProtocolMismatch)) {
            mErrorCode = 1003;
            return true;
        }
        const bool noSpace = has(line, QStringLiteral("No space left on device"));
        if (noSpace || (has(line, QStringLiteral("write failed on")) && has(line, QStringLiteral("kvodx")))
            || (has(line, QStringLiteral("kvodx error")) && has(line, QStringLiteral("error in file IO")))
            || (has(line, QStringLiteral("mkdir")) && has(line, QStringLiteral("failed: No such file or directory")))) {
            result = true;
            const QString path = PathInBack(line);
            if (noSpace && !path.isEmpty()) {
                const QString notice = QStringLiteral("Unable to continue sync down [%1], Reason: Insufficient disk space").arg(path);
                if (mDelegate)
                    mDelegate->showDesktopPushNotification(notice);
                trace(notice);
            }
        } else if (has(line, QStringLiteral("No such file or directory")) || has(line, QStringLiteral("Path not Found"))
                   || has(line, QStringLiteral("Permission denied"))) {
            result = true;
        } else if (has(line, QStringLiteral("ERROR:")) && has(line, QStringLiteral("out of memory"))) {
            trace(QStringLiteral("ERROR: out of memory from server"));
            result = true;
        }
    }
    return result;
}

void ODXBackupManager::stopBothRunners()
{
    mEngineOne->stopProcess();
    mEngineTwo->stopProcess();
}

bool ODXBackupManager::classifyRunError(const QString &trimmed, int status, KavrinProcessLib *runner)
{
    // Only what comes before the utility's closing summary counts.
    const int run = runner == mEngineOne ? 0 : 1;
    QString part = trimmed;
    bool summary = false;
    if (has(part, kPartialTransfer)) {
        const qsizetype at = part.indexOf(kPartialTransferSplit);
        if (at >= 0) {
            part = part.left(at);
            summary = true;
        }
    }
    // Each failed file is counted once, by its own line.
    const int before = mFailureCount;
    const bool recognised = ParseERROR(part);
    const int fileLines = mFailureCount - before;
    mFileFailuresInRun[run] += fileLines;
    mFileFailuresInBlocks += fileLines;
    noteFailedFiles(part, runner);
    if (recognised || fileLines > 0)
        return false;
    if (status == 0 && !hasAny(part, connectionPhrases())) {
        // The summary of a run whose failed files were counted adds none.
        if (!(summary && part.trimmed().isEmpty() && mFileFailuresInRun[run] > 0)) {
            ++mFailureCount;
            ++mBlockAccount[run].unnamedFailures;
        }
        return false;
    }
    if (mDelegate)
        mDelegate->makeScriptCallForObject(this);
    if (part.isEmpty() || mAccountUnderMaintananceErrFlag || has(part, kVerificationFailed))
        return false;
    retryFlag(runner) = true;
    return true;
}

void ODXBackupManager::getError(const QString &raw, KavrinProcessLib *runner)
{
    const QString trimmed = trimLineBreaks(raw);
    trace(raw, false);
    const int status = runner->terminationStatus();
    const bool one = runner == mEngineOne;

    if (has(raw, kVerificationIgnored))
        return;
    if (hasAny(raw, quotaPhrases())) {
        mODXQuotaExceeded = true;
        stopBothRunners();
        return;
    }
    if (mIsBackupCancel || trimmed.isEmpty())
        return;
    const QString permanent = permanentErrorOf(raw);
    if (!permanent.isNull()) {
        notePermanentError(permanent, runner);
        return;
    }
    if (handleCritialErrors(raw))
        return;
    if (has(trimmed, kMaintenance)) {
        mAccountUnderMaintananceErrFlag = true;
        return;
    }
    if (classifyRunError(trimmed, status, runner)) {
        mRetryAskedInRun[one ? 0 : 1] = true;
        trace(QStringLiteral("Engine %1 encountered an error  - (%2) ").arg(one ? QStringLiteral("one") : QStringLiteral("two"), raw));
    }
    mEngineErrorStr += raw;
    trace(QStringLiteral("Mac: Engine %1 encountered an error  - (%2) ").arg(one ? QStringLiteral("one") : QStringLiteral("two"), raw));
}

void ODXBackupManager::parseErrorFileforEngine(KavrinProcessLib *runner)
{
    parseErrorFileforEngine(runner, runner == mEngineOne ? mErrorA : mErrorB);
}

void ODXBackupManager::parseErrorFileforEngine(KavrinProcessLib *runner, const QString &path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    f.close();
    QString raw;
    const bool text = KVMacRoman::decodeUtf8(bytes, &raw);
    // What the run wrote there, each failed file's reason among it, goes into
    // the session log before the file goes.
    const QString written = trimLineBreaks(text ? raw : QString::fromLocal8Bit(bytes));
    if (!written.isEmpty())
        SVLogger::logSolvaneSession(
            QStringLiteral("The storage utility's run wrote in %1:\n%2").arg(QFileInfo(path).fileName(), written));
    QFile::remove(path);
    if (!text || raw.isEmpty())
        return;
    const QString trimmed = trimLineBreaks(raw);
    trace(trimmed);
    if (handleCritialErrors(raw))
        return;
    if (has(trimmed, kVerificationIgnored))
        return;
    if (hasAny(raw, quotaPhrases())) {
        mODXQuotaExceeded = true;
        stopBothRunners();
        return;
    }
    raw.replace(QStringLiteral("kvodx"), mSolvaneExecutorPath, Qt::CaseInsensitive);
    if (mIsBackupCancel || trimmed.isEmpty()) {
        trace(QStringLiteral("End of parseErrorFileforEngine  "));
        return;
    }
    const QString permanent = permanentErrorOf(trimmed);
    if (!permanent.isNull()) {
        notePermanentError(permanent, runner);
        trace(QStringLiteral("End of parseErrorFileforEngine  "));
        return;
    }
    if (has(trimmed, kMaintenance)) {
        mAccountUnderMaintananceErrFlag = true;
        mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
    }
    classifyRunError(trimmed, runner->terminationStatus(), runner);
    const qsizetype earlier = mEngineErrorStr.indexOf(raw);
    if (earlier >= 0)
        mEngineErrorStr.remove(earlier, raw.size());
    mEngineErrorStr += raw;
    trace(QStringLiteral("End of parseErrorFileforEngine  "));
}

QString ODXBackupManager::updateVerificationFailed(const QString &line)
{
    if (!line.contains(kVerificationLine))
        return QString();
    const QString chars = kVerificationLine + QStringLiteral("WARNING:");
    qsizetype b = 0, e = line.size();
    while (b < e && chars.contains(line[b]))
        ++b;
    while (e > b && chars.contains(line[e - 1]))
        --e;
    return line.mid(b, e - b);
}

void ODXBackupManager::parseError()
{
    if (mEngineErrorStr.isEmpty())
        return;
    QMap<QString, QString> perFile;
    const QStringList lines = mEngineErrorStr.split(u'\n');
    for (const QString &line : lines) {
        if (has(line, kMaintenance)) {
            mAccountUnderMaintananceErrFlag = true;
            mErrorCode = 1004;
        } else if (has(line, kAccountCancelled)) {
            mErrorCode = 1001;
        } else if (has(line, kProtocolMismatch)) {
            mErrorCode = 1003;
        } else if (has(line, kVerificationFailed)) {
            ++mFailureCount;
            if (!updateVerificationFailed(line).isNull())
                ++mVerificationFailedCount;
            mErrorCode = 1002;
        } else if (has(line, QStringLiteral("error")) || has(line, QStringLiteral("SFERROR")) || has(line, QStringLiteral("IOERROR"))
                   || has(line, QStringLiteral("mkstemp")) || has(line, QStringLiteral("failed:"))
                   || has(line, QStringLiteral("File name too long"))) {
            if (!line.startsWith(QLatin1String("IOERROR")))
                continue;
            QStringList pieces = line.split(QStringLiteral(", :"));
            if (pieces.size() == 1)
                pieces = line.split(QStringLiteral(" (in solvane), Reason:"));
            if (pieces.size() < 2)
                continue;
            const QString path = PathInBack(pieces[0]);
            if (!path.isEmpty())
                perFile.insert(path, QStringLiteral("Reason:") + pieces[1]);
        }
    }
    for (auto it = perFile.constBegin(); it != perFile.constEnd(); ++it)
        if (mDelegate)
            mDelegate->operationDidReceiveErrors(QStringLiteral("Error: %1 %2").arg(it.key(), it.value()), it.key(), this);
}

// ---------------------------------------------------------------------------
// Permanent errors and the destination drive

QString ODXBackupManager::permanentErrorOf(const QString &text)
{
    const qsizetype at = text.indexOf(kPermanentError);
    if (at < 0)
        return QString();
    QString reason = text.mid(at + kPermanentError.size());
    const qsizetype end = reason.indexOf(u'\n');
    if (end >= 0)
        reason.truncate(end);
    reason = reason.trimmed();
    if (reason.isEmpty())
        return QStringLiteral("The storage utility stopped with an error it gave no text for.");
    reason[0] = reason[0].toUpper();
    if (!reason.endsWith(u'.'))
        reason += u'.';
    return reason;
}

void ODXBackupManager::notePermanentError(const QString &text, KavrinProcessLib *runner)
{
    trace(QStringLiteral("Permanent error, not retried: %1").arg(text));
    if (mPermanentError.isEmpty())
        mPermanentError = text;
    retryFlag(runner) = false;
    mRetryAskedInRun[runner == mEngineOne ? 0 : 1] = false;
}

QString ODXBackupManager::driveHint()
{
    // The next backup goes on from there: what is on the drive is in sync.
    return QStringLiteral("attach the drive and back up again.");
}

void ODXBackupManager::endForPermanentError(const QString &reason, const QString &hint)
{
    if (mCompletionSent)
        return;
    mEndedForPermanentError = true;
    mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
    mRetryAskedInRun[0] = mRetryAskedInRun[1] = false;
    fileListFetcher.stopEnumeration();
    stopBothRunners();
    QString message = reason;
    if (!isRestore) {
        const int notBackedUp = filesNotBackedUp();
        mFailureCount += notBackedUp;
        QString count = notBackedUp == 1 ? QStringLiteral("1 file was not backed up")
                                         : QStringLiteral("%1 files were not backed up").arg(notBackedUp);
        if (!mFilesEnumerationDone)
            count += QStringLiteral(", nor the files of the set not yet listed");
        message += u' ' + count + (hint.isEmpty() ? QStringLiteral(".") : QStringLiteral("; ") + hint);
    }
    trace(QStringLiteral("The session ends: %1").arg(message));
    finishSession(Completion::Failure, message);
}

int ODXBackupManager::filesNotBackedUp() const
{
    return qMax(0, mFilesInBlocks.load() - mSuccessCount - mIncSuccessCount - mFileFailuresInBlocks);
}

QString ODXBackupManager::destinationDriveFolder() const
{
    // "<drive>/<product>/<user>/<computer folder>".
    QStringList parts = mDestinationPath.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return QString();
    parts.resize(parts.size() - 3);
    return u'/' + parts.join(u'/');
}

QString ODXBackupManager::destinationDriveName() const
{
    return QFileInfo(destinationDriveFolder()).fileName();
}

ODXBackupManager::FolderIdentity ODXBackupManager::identityOf(const QString &path)
{
    FolderIdentity id;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

QString ODXBackupManager::destinationDriveProblem()
{
    const QString folder = destinationDriveFolder();
    if (isRestore || folder.isEmpty())
        return QString();
    const QString name = destinationDriveName();
    const FolderIdentity drive = identityOf(folder);
    if (!drive.known)
        return QStringLiteral("The destination drive \"%1\" is not attached.").arg(name);
    if (!mDriveIdentity.known)
        mDriveIdentity = drive;
    else if (!(drive == mDriveIdentity))
        return QStringLiteral("The destination drive \"%1\" was removed.").arg(name);
    const FolderIdentity destination = identityOf(mDestinationPath);
    if (!mDestinationIdentity.known) {
        // The session's first run makes the folder.
        mDestinationIdentity = destination;
        return QString();
    }
    if (!(destination == mDestinationIdentity))
        return QStringLiteral("The backup folder %1 on the destination drive \"%2\" was removed.").arg(mDestinationPath, name);
    return QString();
}

// ---------------------------------------------------------------------------
// Retries, cancel and completion

void ODXBackupManager::finishSession(Completion kind, const QString &message)
{
    if (mCompletionSent) {
        trace(QStringLiteral("Session already reported; not reported again"));
        return;
    }
    mCompletionSent = true;
    wakeWaitingWalk();
    if (backupRestoreElapsedTimer)
        backupRestoreElapsedTimer->stop();
    mIsBackupRunning = false;
    setRunningState(false);
    removeSecretFiles();
    mPrepared[0] = mPrepared[1] = PreparedBlock();
    mEngineOne->dropStandby();
    mEngineTwo->dropStandby();
    // Nothing more of the walk matters once the session is reported.
    fileListFetcher.stopEnumeration();
    KVSessionOutcome::report(mDelegate, this, kind, message);
}

bool ODXBackupManager::containsFileInBackupFileLists(const QString &path, KavrinProcessLib *runner)
{
    const bool found = (runner == mEngineOne && mEngineOneBackupFileList.contains(path))
                       || (runner == mEngineTwo && mEngineTwoBackupFileList.contains(path));
    mEngineOneBackupFileList.remove(path);
    return found;
}

bool ODXBackupManager::continueBackupOrRestoreForEngine(KavrinProcessLib *runner)
{
    ++mBackupsetCountOnTheFly;
    const QString block = blockPath(mBackupsetCountOnTheFly);
    const bool counted = mBackupsetCountOnTheFly < mBackupsetFileCount;
    if (counted && QFileInfo::exists(block)) {
        setSourceFileContents(block, runner == mEngineOne ? 1 : 2);
        startBlockCounts(runner);
        return true;
    }
    if (counted) {
        // A written block that has gone: its files were not sent.
        ++mFailureCount;
        trace(QStringLiteral("Block file missing, not transferred: %1").arg(block));
    }
    return false;
}

void ODXBackupManager::startBlockCounts(KavrinProcessLib *runner)
{
    blockList(runner).clear();
    // A block's files are counted one by one: room for all of them at once.
    QHash<QString, quint8> &counted = mCountedInBlock[runner == mEngineOne ? 0 : 1];
    counted.clear();
    counted.reserve(kBlockSize);
    mSyncFilesOfEarlierBlocks += int(mTotalSyncFileList.size());
    mTotalSyncFileList.clear();
    mTotalSyncFileList.reserve(kBlockSize);
}

void ODXBackupManager::noteFailedFiles(const QString &text, KavrinProcessLib *runner)
{
    if (isRestore)
        return;
    BlockAccount &block = mBlockAccount[runner == mEngineOne ? 0 : 1];
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        const QString l = line.toString();
        if (hasAny(l, perFilePhrases())) {
            const QString path = PathInBack(l);
            if (!path.isEmpty())
                block.failed.insert(path);
        } else if (has(l, kVerificationFailed)) {
            // Counted when the session ends (parseError()).
            const QString path = updateVerificationFailed(l);
            if (!path.isEmpty())
                block.failed.insert(path);
        }
    }
}

void ODXBackupManager::settleBlock(KavrinProcessLib *runner, BlockAccount &block)
{
    if (isRestore || block.settled || block.list.isEmpty())
        return;
    block.settled = true;
    const QHash<QString, quint8> &counted = mCountedInBlock[runner == mEngineOne ? 0 : 1];
    // The common case, every file answered for, costs no more than a count
    // of the list's lines (a block holds no empty line).
    const qsizetype answered = counted.size() + block.failed.size() + block.unnamedFailures;
    if (answered >= block.list.count('\n') + 1)
        return;
    const QList<QByteArray> lines = block.list.split('\n');
    qsizetype listed = 0;
    for (const QByteArray &line : lines)
        listed += line.isEmpty() ? 0 : 1;
    if (answered >= listed)
        return;
    // A file is named in the lines by its path below the source folder.
    const QString source = mPerformRelativeOperation ? mBackupSourceFolder : QStringLiteral("/");
    QStringList missing;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QString path = QString::fromUtf8(line);
        QString name = path;
        if (source != QLatin1String("/") && isAtOrBelow(path, source))
            name = path.mid(source.size());
        while (name.startsWith(u'/'))
            name.remove(0, 1);
        if (!counted.contains(name) && !block.failed.contains(name))
            missing << path;
    }
    // Failures counted without a name stand for some of them.
    const int unreported = int(qMin<qsizetype>(missing.size(), listed - answered));
    if (unreported <= 0)
        return;
    mFailureCount += unreported;
    mFileFailuresInBlocks += unreported;
    const QString reason = QStringLiteral("the storage utility ended its run without a word on it");
    trace(QStringLiteral("%1 of the %2 files of a block came back neither done nor failed").arg(unreported).arg(listed));
    SVLogger::logSolvaneSession(
        QStringLiteral("The storage utility did not report on %1 of the %2 files it was given; they are not backed up")
            .arg(unreported)
            .arg(listed));
    for (const QString &path : std::as_const(missing))
        SVLogger::logSolvaneSession(QStringLiteral("Not backed up: %1 (%2)").arg(path, reason));
    if (mDelegate)
        for (const QString &path : std::as_const(missing))
            mDelegate->operationDidReceiveErrors(notBackedUpError(path, reason), path, this);
}

bool ODXBackupManager::nextRunCanStartAtOnce(KavrinProcessLib *runner)
{
    // The finish step of a backup run that ended cleanly goes on to the next
    // written block when nothing stops the session and no retry is due;
    // the walk only ever adds blocks, so what holds here holds there.
    return !isRestore && !mIsBackupCancel && !mAccountUnderMaintananceErrFlag && !mODXQuotaExceeded && mIsBackupRunning
           && mPermanentError.isEmpty() && !mCompletionSent && !mEngineOneRetryFlag && !mEngineTwoRetryFlag && !mRetryAskedInRun[runner == mEngineOne ? 0 : 1]
           && mBackupsetCountOnTheFly + 1 < mBackupsetFileCount && QFileInfo::exists(blockPath(mBackupsetCountOnTheFly + 1))
           && destinationDriveProblem().isEmpty();
}

void ODXBackupManager::startNextRunAtOnce(KavrinProcessLib *E)
{
    // As the finish step below for this case, with the next child started
    // first: its list was read while the ended run worked, and the account
    // files that run had stay for it. What the ended run left (its error
    // file, its lines, its trace) is taken after, and the figures that come
    // from its lines are carried over only after them.
    const int run = E == mEngineOne ? 0 : 1;
    const int endedBlock = mBackupsetCountOnTheFly;
    const QString endedErrorFile = run == 0 ? mErrorA : mErrorB;
    mRetryAskedInRun[run] = false;
    BlockAccount ended = std::exchange(mBlockAccount[run], BlockAccount());
    ++mBackupsetCountOnTheFly;
    setSourceFileContents(blockPath(mBackupsetCountOnTheFly), run + 1);
    const QStringList args = laterRunFiles(E);
    const double runBytes = E->cumulativeSizeForSession();
    E->SetIsOperationIsRunning(true);
    startRunner(E, args);
    E->setCumulativeSizeForSession(runBytes);

    parseErrorFileforEngine(E, endedErrorFile);
    traceFinishState(endedBlock);
    prepareNextBlock(E);
    mHandedOnBlock[run] = &ended;
    E->handOnHeldOutput();
    mHandedOnBlock[run] = nullptr;
    settleBlock(E, ended);
    mFileInSyncCount = mSyncFilesOfEarlierBlocks + int(mTotalSyncFileList.size());
    startBlockCounts(E);
    carryRunSizes(E);
    trace(QStringLiteral("In processloadsharing"), false);
    trace(SVLogger::commandLineForLog(args));
}

void ODXBackupManager::traceFinishState(int onTheFly)
{
    // Held in the trace's buffer and written with the step's next line that
    // is written at once.
    trace(QStringLiteral("mIsBackupCancel: %1").arg(int(mIsBackupCancel.load())), false);
    trace(QStringLiteral("mAccountUnderMaintananceErrFlag: %1").arg(int(mAccountUnderMaintananceErrFlag)), false);
    trace(QStringLiteral("mIsBackupRunning: %1").arg(int(mIsBackupRunning.load())), false);
    trace(QStringLiteral("isRestore: %1").arg(int(isRestore)), false);
    trace(QStringLiteral("mEngineOneRetryFlag: %1").arg(int(mEngineOneRetryFlag)), false);
    trace(QStringLiteral("mEngineTwoRetryFlag: %1").arg(int(mEngineTwoRetryFlag)), false);
    trace(QStringLiteral("mBackupsetFileCount: %1").arg(mBackupsetFileCount.load()), false);
    trace(QStringLiteral("mBackupsetCountOnTheFly: %1").arg(onTheFly < -1 ? mBackupsetCountOnTheFly : onTheFly), false);
    trace(QStringLiteral("mFilesEnumerationDone: %1").arg(int(mFilesEnumerationDone.load())), false);
}

void ODXBackupManager::RetryEnginOne()
{
    mEngineOneRetryFlag = false;
    if (mDelegate)
        mDelegate->operationStartedRetrying(this);
    ODXProcessLoadsharing(mEngineOne);
}

void ODXBackupManager::RetryEnginTwo()
{
    mEngineTwoRetryFlag = false;
    if (mDelegate)
        mDelegate->operationStartedRetrying(this);
    ODXProcessLoadsharing(mEngineTwo);
}

void ODXBackupManager::cleanUpSection()
{
    if (mCleanupCalledOnce) {
        trace(QStringLiteral("cleanUpSection---- already Called"));
        return;
    }
    mCleanupCalledOnce = true;
    parseError();
    if (!isRestore) {
        if (mRetryCountEngine1 > 9 || mRetryCountEngine2 > 9) {
            trace(QStringLiteral("Entered error part. Retry count of both the engines have exceeded 10"));
            trace(QStringLiteral("Unable to continue backup operation. Reason: Connection Failed. Unable to connect to the server. Try later."));
            finishSession(Completion::Failure, kConnectionFailed);
        } else if (mIsBackupCancel) {
            finishSession(Completion::Cancel);
        } else if (mODXQuotaExceeded) {
            finishSession(Completion::OverQuota, QStringLiteral("Quota Exceeded"));
        } else if (mAccountUnderMaintananceErrFlag) {
            trace(QStringLiteral("Account is under maintenance"));
            finishSession(Completion::Failure, QStringLiteral("Account is under maintenance"));
        } else if (mFailureCount > 0 || mErrorCode != 0) {
            // A session whose runs the service refused (protocol version
            // mismatch) did not succeed either.
            finishSession(Completion::Failure, QString(""));
        } else {
            finishSession(Completion::Success);
        }
    } else {
        if (mAccountUnderMaintananceErrFlag)
            finishSession(Completion::Failure, QStringLiteral("Account is under maintenance"));
        else if (!mIsBackupCancel && (mRetryCountEngine1 > 9 || mRetryCountEngine2 > 9))
            // Blocks that used up their retries were not restored.
            finishSession(Completion::Failure, kConnectionFailed);
        else if (mIsBackupCancel)
            finishSession(Completion::Cancel);
        else if (mFailureCount > 0 || mErrorCode != 0)
            finishSession(Completion::Failure, QString(""));
        else
            finishSession(Completion::Success);
    }
}

void ODXBackupManager::processFinishedOfEngine(KavrinProcessLib *E)
{
    // Lines are held only when the runner asked nextRunCanStartAtOnce()
    // just before this call, with nothing handed to this object since, so
    // the answer stands.
    if (E->holdsOutput()) {
        startNextRunAtOnce(E);
        return;
    }
    removeSecretFiles(E);
    KavrinProcessLib *other = E == mEngineOne ? mEngineTwo : mEngineOne;

    if (mEndedForPermanentError)
        return;

    // 1. Classify what the run left in its error file.
    if (!mIsBackupCancel && !mAccountUnderMaintananceErrFlag)
        parseErrorFileforEngine(E);

    // An error that no retry mends, or a drive that has gone, ends the
    // session now, with the run's lines counted.
    if (!mIsBackupCancel && !mCompletionSent) {
        const QString gone = isRestore ? QString() : destinationDriveProblem();
        if (!gone.isEmpty()) {
            endForPermanentError(gone, driveHint());
            return;
        }
        if (!mPermanentError.isEmpty()) {
            endForPermanentError(mPermanentError);
            return;
        }
    }

    // 2. Stop on cancel, maintenance or quota.
    if (mIsBackupCancel || mAccountUnderMaintananceErrFlag || mODXQuotaExceeded) {
        if (mEngineTwo->isRunning())
            isRestore ? mEngineTwo->stopProcessForRestore() : mEngineTwo->stopProcess();
        if (mEngineOne->isRunning())
            isRestore ? mEngineOne->stopProcessForRestore() : mEngineOne->stopProcess();
        cleanUpSection();
        return;
    }

    // 3. Run the block again after a connection failure.
    const bool one = E == mEngineOne;
    bool &flag = one ? mEngineOneRetryFlag : mEngineTwoRetryFlag;
    if (std::exchange(mRetryAskedInRun[one ? 0 : 1], false) && E->lastRunStatus() != 0)
        flag = true;
    int &count = one ? mRetryCountEngine1 : mRetryCountEngine2;
    const int otherCount = one ? mRetryCountEngine2 : mRetryCountEngine1;
    if (flag && count <= 10) {
        const int before = count++;
        if (before <= 8) {
            later("BackupRetryPause", 60.0, [this, one] { one ? RetryEnginOne() : RetryEnginTwo(); });
            trace(one ? QStringLiteral("Retrying block -- 1") : QStringLiteral("Retrying block -- 2"));
        } else if (otherCount >= 1 && otherCount <= 9) {
            later("BackupRetryShortPause", 10.0, [this, one] { one ? RetryEnginOne() : RetryEnginTwo(); });
        } else {
            settleBlock(E, mBlockAccount[one ? 0 : 1]);
            cleanUpSection();
        }
        return;
    }
    // The block's runs are over.
    settleBlock(E, mBlockAccount[one ? 0 : 1]);

    // 4. The state, for the trace.
    traceFinishState();

    const int blocks = mBackupsetFileCount;
    const bool listingDone = mFilesEnumerationDone;

    // 5. The next block.
    if (!mIsBackupCancel && !mAccountUnderMaintananceErrFlag && (mIsBackupRunning || isRestore) && !mEngineOneRetryFlag
        && !mEngineTwoRetryFlag && blocks > 1 && !(blocks < mBackupsetCountOnTheFly && listingDone)) {
        if (blocks <= mBackupsetCountOnTheFly + 1 && !listingDone) {
            awaitMoreBlocks(E);
            trace(QStringLiteral("processFinishedOfEngine Afer Delay 5 - Enumeration in progress"));
            return;
        }
        if (isRestore) {
            if (continueBackupOrRestoreForEngine(E))
                ODXProcessLoadsharing(E);
            else if (!mEngineOne->isRunning() && !mEngineTwo->isRunning())
                cleanUpSection();
            return;
        }
        mFileInSyncCount = mSyncFilesOfEarlierBlocks + int(mTotalSyncFileList.size());
        bool started = false;
        if (continueBackupOrRestoreForEngine(E)) {
            E->SetIsOperationIsRunning(true);
            ODXProcessLoadsharing(E);
            started = true;
        } else if (!mEngineOne->isRunning() && !mEngineTwo->isRunning()) {
            cleanUpSection();
        }
        if (!started && !mEngineOne->isRunning() && !mEngineTwo->isRunning()) {
            cleanUpSection();
            mIsBackupRunning = false;
        }
        return;
    }

    // 6. The end of the session.
    if (mEngineOne->isRunning() || other->isRunning()) {
        trace(QStringLiteral("Exit of processFinishedOfEngine:"));
        return;
    }
    if (!listingDone) {
        awaitMoreBlocks(E);
        return;
    }
    trace(QStringLiteral("Entered running condition..."));
    mFileInSyncCount = mSyncFilesOfEarlierBlocks + int(mTotalSyncFileList.size());
    mEngineOneBackupFileList.clear();
    mEngineTwoBackupFileList.clear();
    if (isRestore && !mEngineOneRetryFlag && !mEngineTwoRetryFlag) {
        later("RestoreEndPause", 0.0, [this] {
            mEngineOne->stopProcessForRestore();
            mEngineTwo->stopProcessForRestore();
            cleanUpSection();
            mRetryCountEngine1 = mRetryCountEngine2 = 0;
            mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
        });
    } else if (mIsBackupRunning && !mEngineOneRetryFlag && !mEngineTwoRetryFlag) {
        trace(QStringLiteral("Entered successful part."));
        mRetryCountEngine1 = mRetryCountEngine2 = 0;
        mIsBackupRunning = false;
        mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
        parseError();
        if (mODXQuotaExceeded)
            finishSession(Completion::OverQuota, QStringLiteral("Quota Exceeded"));
        else if (mFailureCount == 0 && mErrorCode == 0)
            finishSession(Completion::Success);
        else
            finishSession(Completion::Failure, QString(""));
        mEngineOne->stopProcess();
        mEngineTwo->stopProcess();
    }
}

void ODXBackupManager::CancelBackupProcess()
{
    trace(QStringLiteral("Start of CancelBackupProcess:  "));
    if (mStartWhenSessionEnds) {
        // The session waiting for the previous one's thread is stopped as
        // soon as it starts, and reports its cancel as any other.
        mCancelWhenStarted = true;
        return;
    }
    stopRSyncOperation();
    fileListFetcher.stopEnumeration();
    if (!mEngineOne->isRunning() && !mEngineTwo->isRunning()) {
        mEngineOneRetryFlag = mEngineTwoRetryFlag = false;
        mRetryCountEngine1 = mRetryCountEngine2 = 0;
        mIsBackupRunning = false;
    }
    if (mRetryCountEngine1 > 0 || mRetryCountEngine2 > 0)
        mRetryCountEngine1 = mRetryCountEngine2 = 0;
    mIsBackupCancel = true;
    wakeWaitingWalk();
    mFilesEnumerationDone = true;
    stopBothRunners();
    blocksChanged();
    // A walk switched on just before the cancel is stopped as well.
    fileListFetcher.stopEnumeration();
}
