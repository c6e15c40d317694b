/*
 * Brings one stored version of a file into a local folder by running the storage utility as a
 * child process. versionRestore() prepares a temporary folder, writes the stored name into a list
 * file and hands it to ODXfireBackupProcessForEngine(), which copies it to SourceA and starts the
 * engine. The engine then calls back: updateProgress() feeds parseOutput(), getError() collects
 * failure text, and processFinishedOfEngine() picks the closing delegate call. isCancelled,
 * mVersionRestoreDidFail and mFailureText carry the outcome between these calls, and
 * versionRestore() resets them for each run.
 */
#include "catalogue/ODXVersionRestoreController.h"

#include "foundation/KVPartialFiles.h"

#include "catalogue/VersionRestoreProtocol.h"
#include "engine/FileTransferData.h"
#include "engine/KVSessionProgress.h"
#include "engine/KavrinProcessLib.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/ProxyController.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVSYNCParser.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"
#include "platform/KVWholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>
#include <limits>

namespace {

// Both are numbers for pathForApplicationFile(): the first asks for the folder that holds
// Operation/version, the second for the file that setRestoreSourceFileContents() writes.
constexpr int kUserFolder = 32;
constexpr int kSourceAFile = 5;

// The leading number of a text such as "512.00 kB/s".
double leadingNumber(const QString &text)
{
    // Stops at the first character that is neither a digit nor a point, so "512.00 kB/s" gives
    // 512. A text that starts with anything else, a sign included, leaves nothing to convert and
    // gives 0.
    qsizetype i = 0;
    while (i < text.size() && (text[i].isDigit() || text[i] == u'.'))
        ++i;
    return text.left(i).toDouble();
}

QString sizeText(double bytes)
{
    // Converting a negative double to an unsigned integer is undefined in C++, so such values
    // become 0 first.
    return SVUtility::formatedFileSizeAsString(QVariant::fromValue(quint64(bytes > 0 ? bytes : 0)));
}

} // namespace

// The one engine made here serves each restore in turn, and the callbacks compare against it. Its
// counters begin at 0, so the skip size that parseOutput() subtracts is 0 until something sets it.
ODXVersionRestoreController::ODXVersionRestoreController(QObject *parent)
    : ODXOperationController(true, parent)
    , mEngineOne(new KavrinProcessLib(this, this))
{
    mEngineOne->setCumulativeSizeForSession(0);
    mEngineOne->setCumulativeSizeTillPrevSession(0);
    mEngineOne->setCumalativeIncrimaentalSkipSize(0);
    mEngineOne->SetCumulativeIncrimaentalSkipSizeTillPrevSession(0);
}

ODXVersionRestoreController::~ODXVersionRestoreController()
{
    endRun();
}

QString ODXVersionRestoreController::storedVersionName(const QString &path, int version)
{
    // Pads the number to three digits: 42 takes "_SVVER0" and ends as "_SVVER042", while 123 takes
    // no zero and ends as "_SVVER123".
    const char *pad = version <= 9 ? "_SVVER00" : version <= 99 ? "_SVVER0" : "_SVVER";
    return path + QLatin1String(pad) + QString::number(version);
}

double ODXVersionRestoreController::bytesPerSecond(const QString &rate)
{
    // Units are steps of 1024 and their case does not matter: "1.50 MB/s" gives 1.5 * 1024 * 1024
    // = 1572864. A text without one of the three units counts as plain bytes.
    const QString text = rate.trimmed();
    const double value = leadingNumber(text);
    if (text.endsWith(QLatin1String("GB/s"), Qt::CaseInsensitive))
        return value * 1024 * 1024 * 1024;
    if (text.endsWith(QLatin1String("MB/s"), Qt::CaseInsensitive))
        return value * 1024 * 1024;
    if (text.endsWith(QLatin1String("kB/s"), Qt::CaseInsensitive))
        return value * 1024;
    return value;
}

QString ODXVersionRestoreController::estimatedTimeText(double elapsedSeconds, double done, double total,
                                                       int *estimate)
{
    if (!estimate)
        return KVSessionProgress::remainingTime(elapsedSeconds, done, total);
    // The figure starts from the last estimate, so that one survives when the rule sets none. It
    // is 64 bits wide and is capped before it goes back into an int: 3000000000 is stored as
    // 2147483647.
    qint64 figure = *estimate;
    const QString text = KVSessionProgress::remainingTime(elapsedSeconds, done, total, &figure);
    *estimate = int(std::min<qint64>(figure, std::numeric_limits<int>::max()));
    return text;
}

// The path comes from the string table. versionRestore() writes "0" there, cancelRestore() writes
// "3", and the utility is given the same path with --chk-cancel, so the three must agree on it.
QString ODXVersionRestoreController::cancelCheckFile() const
{
    return SVLocalizedString(QStringLiteral("VersionRestoreCancelCheck"));
}

void ODXVersionRestoreController::removeTempFilePaths()
{
    // With an empty base the path would be "/Operation/version" at the root of the file system,
    // and the removal is recursive.
    if (!mApplicationSupportFolderPath.isEmpty())
        QDir(mApplicationSupportFolderPath + QStringLiteral("/Operation/version")).removeRecursively();
}

void ODXVersionRestoreController::createTempFilePaths()
{
    // Removes twice: first below the folder of the previous run, then below the one just asked
    // for, in case the two differ.
    removeTempFilePaths();
    mApplicationSupportFolderPath = KVSupportFileManager::kvFileManager()->pathForApplicationFile(kUserFolder);
    removeTempFilePaths();
    if (mApplicationSupportFolderPath.isEmpty()) {
        // The cleared path makes ODXfireBackupProcessForEngine() take its failStart() branch, even
        // if mSourceA still names a file from an earlier run.
        mBackupODXTempPath.clear();
        return;
    }
    QDir().mkpath(mApplicationSupportFolderPath);
    mBackupODXTempPath = mApplicationSupportFolderPath + QStringLiteral("/Operation/version");
    mBackupTempSourceFilePath = mBackupODXTempPath + QStringLiteral("/File");
    mListFile = mBackupODXTempPath + QStringLiteral("/version");
    mSourceA = mBackupODXTempPath + QStringLiteral("/SourceA");
    mSourceB = mBackupODXTempPath + QStringLiteral("/SourceB");
    mErrorA = mBackupODXTempPath + QStringLiteral("/ErrorA");
    mErrorB = mBackupODXTempPath + QStringLiteral("/ErrorB");
    QDir().mkpath(mBackupODXTempPath);
    QFile::setPermissions(mBackupODXTempPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void ODXVersionRestoreController::writeToFile(const QString &path, const QString &message)
{
    // An empty message leaves an existing file as it is rather than emptying it. Callers that must
    // not keep old content remove the file first.
    if (path.isEmpty() || message.isEmpty())
        return;
    KVWholeFile::writeText(path, message);
}

void ODXVersionRestoreController::sessionLine(const QString &line)
{
    if (!mSessionFilePath.isEmpty())
        mSessionLogger.writeSessionLog(line, mSessionFilePath, true);
}

void ODXVersionRestoreController::versionRestore()
{
    if (mIsRestoring)
        return;
    // Has to come before the list is written: it empties the temporary folder and sets mListFile.
    createTempFilePaths();
    isCancelled = false;
    mVersionRestoreDidFail = false;
    mFailureText.clear();
    mIsRestoring = true;
    mStartTime = QDateTime::currentDateTimeUtc();

    const QString cancelFile = cancelCheckFile();
    QDir().mkpath(QFileInfo(cancelFile).absolutePath());
    // Overwrites the "3" that an earlier cancelRestore() may have left, before the utility is
    // given this file.
    writeToFile(cancelFile, QStringLiteral("0"));

    setPathForRestore(versionFilepath);
    const QString stored = storedVersionName(versionFilepath, mSelectedVersionObj.version().toInt());
    mTotalRestoreFileSize = mSelectedVersionObj.SizeinBytes();
    versionFileSize = sizeText(mSelectedVersionObj.SizeinBytes());
    versionFileVersion = mSelectedVersionObj.version();
    sessionLine(QStringLiteral("Version Restore File Name: %1  | File Version: %2 | File Size: %3 ")
                    .arg(versionFilepath, versionFileVersion, versionFileSize));
    writeToFile(mListFile, stored);

    if (mDelegate)
        mDelegate->willStartVersionRestoreforPath(versionFilepath, mSelectedVersionObj.versionID().toLongLong(),
                                                  mRestoreFilePath);
    ODXfireBackupProcessForEngine(1, mListFile);
}

void ODXVersionRestoreController::setSourceFileContents(const QString &listFile, int engine)
{
    const QString source = engine == 1 ? mSourceA : mSourceB;
    if (source.isEmpty() || !QFileInfo::exists(listFile))
        return;
    QFile in(listFile);
    if (!in.open(QIODevice::ReadOnly))
        return;
    const QByteArray text = in.readAll();
    // Removed first because writeToFile() skips an empty text. An empty list then leaves no source
    // file, and the run ends through failStart() instead of using the previous list.
    QFile::remove(source);
    writeToFile(source, QString::fromUtf8(text));
}

QString ODXVersionRestoreController::setRestoreSourceFileContents(const QString &listFile, int engine)
{
    (void)engine;
    QFile in(listFile);
    if (!QFileInfo::exists(listFile) || !in.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(in.readAll());
    const QString target = KVSupportFileManager::kvFileManager()->pathForApplicationFile(kSourceAFile);
    if (!target.isEmpty()) {
        QFile::remove(target);
        writeToFile(target, text);
    }
    // The text is taken as one path: "/docs/a.txt_SVVER002" answers "/docs". A file directly below
    // the root has its slash at 0 and answers an empty text, as does a text with no slash.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : text.left(slash);
}

void ODXVersionRestoreController::ODXfireBackupProcessForEngine(int engine, const QString &listFile)
{
    // Reloaded for each run, because proxyArgument() and mProxyObject are read further down.
    reloadProxySettings();
    emit bringApplicationToFront();
    // Both output paths are set before the argument list is built, since that list asks the engine
    // for them.
    mEngineOne->setOutDataText(mBackupODXTempPath.isEmpty() ? QString()
                                                            : mBackupODXTempPath + QStringLiteral("/OutData.txt"));
    mEngineOne->setErrorDataText(mBackupODXTempPath.isEmpty() ? QString()
                                                              : mBackupODXTempPath + QStringLiteral("/ErrorData.txt"));
    setSourceFileContents(listFile, engine);

    if (!mSourceA.isEmpty() && !mBackupODXTempPath.isEmpty() && QFileInfo::exists(mSourceA)) {
        // The list begins with the executable itself and ends with the remote source and the local
        // folder. The version to fetch is not named here; it stands in the file given by
        // --files-from.
        const QStringList arguments{mKVSExecutorPath,
                                    QStringLiteral("--no-relative"),
                                    QStringLiteral("--add-progress"),
                                    QStringLiteral("--xml-output"),
                                    QStringLiteral("--errlog-from=") + mErrorA,
                                    QStringLiteral("--temp=") + mBackupODXTempPath,
                                    mUserObject->Port(),
                                    QStringLiteral("--timeout=900"),
                                    proxyArgument(),
                                    passwordArgument(),
                                    keyArgument(),
                                    QStringLiteral("--o=") + mEngineOne->outDataFilePath(),
                                    QStringLiteral("--e=") + mEngineOne->errorDataFilePath(),
                                    QStringLiteral("--chk-cancel=") + cancelCheckFile(),
                                    QStringLiteral("--files-from=") + mSourceA,
                                    remoteTarget(QStringLiteral("/"), true),
                                    mRestoreFilePath};
        // Who logs in to the proxy reaches the child in its environment.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A value inherited from this process would otherwise reach the child even when no proxy
        // user is set.
        environment.remove(QStringLiteral("KVODX_PROXY_AUTH"));
        if (mProxyObject && !mProxyObject->proxyData().userName().isEmpty())
            environment.insert(QStringLiteral("KVODX_PROXY_AUTH"), mProxyObject->proxyData().userName()
                                                                       + QLatin1Char(':')
                                                                       + mProxyObject->proxyData().password());
        mEngineOne->setEnvironment(environment);
        mEngineOne->setArguments(arguments);
        mEngineOne->startProcess();
    } else {
        // Without its list the utility cannot start; the run still ends.
        mEngineOne->failStart(QStringLiteral("kvodx error: the list of the version to restore could not be written"));
    }
    // Called on both branches, so also after failStart(); it does not prove that a child is
    // running.
    if (mDelegate)
        mDelegate->operationDidStart(this);
}

void ODXVersionRestoreController::updateProgress(const QString &text, KavrinProcessLib *engine)
{
    if (engine && !text.isEmpty())
        parseOutput(text, engine);
}

void ODXVersionRestoreController::getError(const QString &text, KavrinProcessLib *engine)
{
    if (engine != mEngineOne)
        return;
    // Any text arriving here marks the run as failed. The pieces are joined and reach the delegate
    // once, when processFinishedOfEngine() reports the failure.
    mVersionRestoreDidFail = true;
    mFailureText += text;
    sessionLine(QStringLiteral("Version Restore: %1").arg(text));
}

void ODXVersionRestoreController::processFinishedOfEngine(KavrinProcessLib *engine)
{
    if (engine != mEngineOne)
        return;
    // Cleared before the delegate is called, so that a delegate may start the next restore from
    // its callback; versionRestore() returns at once while the flag is set.
    mIsRestoring = false;
    endRun();
    // A stopped run is killed halfway through the file: what it had written
    // of it goes, so the destination holds the whole version or nothing.
    if (isCancelled)
        KVPartialFiles::sweepRecords();
    if (!mDelegate)
        return;
    if (isChangingVersion) {
        isChangingVersion = false;
        mDelegate->didDownloadLatestVersionForFile(versionFilepath, mSelectedVersionObj.versionID().toLongLong());
        return;
    }
    // After a cancel the collected error text is not reported, and the run closes with the
    // finished call below.
    if (mVersionRestoreDidFail && !isCancelled) {
        mDelegate->operationDidFailWithError(mFailureText.trimmed(), this);
        return;
    }
    mDelegate->didFinishVersionRestoreforPath(versionFilepath, mSelectedVersionObj.versionID().toLongLong(),
                                              mRestoreFilePath);
}

void ODXVersionRestoreController::cancelRestore()
{
    writeToFile(cancelCheckFile(), QStringLiteral("3"));
    sessionLine(QStringLiteral("Version Restore: Operation canceled"));
    // Set before stopProcess(), so that the end of the child, whenever it is reported, is handled
    // as a cancel: partial files are swept and no failure is told.
    isCancelled = true;
    mIsRestoring = false;
    if (mEngineOne->isRunning())
        mEngineOne->stopProcess();
    if (mDelegate)
        mDelegate->versionRestoreDidCancel(this);
}

void ODXVersionRestoreController::parseOutput(const QString &text, KavrinProcessLib *engine)
{
    // Output that still arrives after a cancel is dropped, so the delegate gets no progress once
    // it has been told of the cancel.
    if (isCancelled)
        return;
    FileTransferData record;
    // Shared by the lines of one call: a speed set by one line stays in the map for later lines
    // that carry no rate. The status is different, as it goes back to "In Progress" for each line.
    QVariantMap progress;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        SVSYNCParser::ParseLineStr(line, record, 0);
        progress.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("In Progress"));
        const QString type = record.TransferType();
        progress.insert(QStringLiteral("tansferMode"), KVSessionProgress::transferMode(type, true));
        progress.insert(QStringLiteral("filename"), versionFilepath);
        progress.insert(QStringLiteral("filesize"), mSelectedVersionObj.size());

        // Replaces the engine's figure instead of adding to it; a line without a total counts as
        // 0.
        engine->setCumulativeSizeForSession(record.TotalTransfer().toDouble());
        // "Done" follows the percentage in the utility's own line, not the one worked out below
        // from the sizes.
        if (!record.Percentage().isEmpty() && record.Percentage().toDouble() == 100)
            progress.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));

        double cumulative = engine->cumulativeSizeForSession();
        const double total = mSelectedVersionObj.SizeinBytes();
        // With 512 of 2048 bytes this is 25. With 3000 of 2048 it is cut to 100 and the amount
        // shown to 2048, so progress never passes the size of the version. A size of 0 gives 0
        // instead of a division by zero.
        double percentage = total != 0 ? cumulative / total * 100 : 0;
        if (percentage >= 100) {
            percentage = 100;
            cumulative = total;
        }
        // Rounds to whole numbers, so 99.6 already reads "100" while the transferred size is still
        // below the total.
        progress.insert(QStringLiteral("percentage"), QString::asprintf("%.0f", percentage));
        progress.insert(QStringLiteral("cumulativetransfersize"), sizeText(cumulative));
        progress.insert(QStringLiteral("totalsize"), sizeText(total));

        // A rate of "512.00 kB/s" reaches the formatter as 524288. Without a known total there is
        // nothing to put after "out of", so both speed entries are left alone.
        if (total != 0 && !record.TransferRate().isEmpty()) {
            const QString speed =
                SVUtility::formatedFileSizeInBits(QVariant::fromValue(quint64(bytesPerSecond(record.TransferRate()))))
                + QStringLiteral("/s");
            progress.insert(QStringLiteral("speed"), speed);
            progress.insert(QStringLiteral("transferSpeed"),
                            QStringLiteral("%1 out of %2 (%3)").arg(sizeText(cumulative), sizeText(total), speed));
        }
        // Counts whole seconds, so it is 0 during the first one. UTC at both ends keeps a daylight
        // saving change out of the difference.
        const double elapsed = double(mStartTime.secsTo(QDateTime::currentDateTimeUtc()));
        progress.insert(QStringLiteral("estimatedTime"),
                        estimatedTimeText(elapsed, cumulative - engine->cumalativeIncrimaentalSkipSize(), total,
                                          &mEstimatedTimeRequired));
        if (mDelegate)
            mDelegate->operationDidReceiveData(progress, this);
    }
}
