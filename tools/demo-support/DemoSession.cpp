/*
 * Stands between a demo driver and the backup engine: it readies the drive and the engine, then
 * turns the engine's reports into lines on standard output. attachDrive() has to come first,
 * because the account folder handed to prepare() is built on the drive's path. While the event
 * loop runs, reports of finished files are counted and passed to onFileDone. The four final
 * reports (over quota, error, cancel, success) meet in end(), which keeps the outcome and, in a
 * later turn of the loop, runs afterOutcome or stops the loop.
 */
#include "DemoSession.h"

#include "engine/ODXBackupManager.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVVolumes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

// Attaching, detaching and accountFolder() must agree on this name. The backup driver spells it
// out once more for setDestinationDrive, so a change has to be made there too.
const QString kDrive = QStringLiteral("DemoDrive");

} // namespace

DemoSession::DemoSession(const QString &kind, const QString &done, bool withSizeAndSpeed)
    : mKind(kind)
    , mDone(done)
    , mWithSizeAndSpeed(withSizeAndSpeed)
{
}

QString DemoSession::option(const QStringList &args, const QString &name, const QString &fallback)
{
    // The first occurrence counts. A name that stands last has no value: for a lone "--user", i +
    // 1 is 1, which equals the size, and the fallback is returned.
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

void DemoSession::say(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    // Output to a pipe or file is buffered in blocks; without the flush a reader would see the
    // progress late and out of step with standard error.
    std::fflush(stdout);
}

bool DemoSession::attachDrive(const QString &folder, const QString &user)
{
    if (!KVVolumes::attachFolder(kDrive, folder)) {
        std::fprintf(stderr, "cannot present %s as a drive\n", qPrintable(folder));
        return false;
    }
    KVSupportFileManager::kvFileManager()->setKavrinUserName(user);
    // path() drops the file name, so this makes the folder of the log and not the log itself.
    QDir().mkpath(QFileInfo(SVLocalizedString(QStringLiteral("InteractiveSessionLog"))).path());
    return true;
}

void DemoSession::detachDrive()
{
    KVVolumes::detachDrive(kDrive);
}

QString DemoSession::accountFolder(const QString &user)
{
    return KVVolumes::pathForDrive(kDrive) + QStringLiteral("/KavrinWanderly/") + user;
}

void DemoSession::prepare(ODXBackupManager &engine, bool restore, const QString &source, const QString &destination,
                          const QString &user)
{
    engine.setDelegate(this);
    engine.setRelativeOperation(true);
    engine.setApplicationSupportFolder(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32));
    engine.setBackupSourceFolder(source);
    engine.setDestinationPath(destination);
    engine.setForOB(true);
    engine.setRestore(restore);
    // Deleting goes before creating; the other way round, the paths just made would be taken away
    // again.
    engine.deleteTempFilePaths();
    engine.createTempFilePaths();
    engine.setCancel(false);
    // What the shell copies in after a login (the demo account has no
    // secrets worth the name).
    engine.userInfo().setUserName(user);
    engine.userInfo().setODXServerIP(QStringLiteral("127.0.0.1"));
    // The port is handed over as a complete command-line option, not as a bare number.
    engine.userInfo().setPort(QStringLiteral("--port=443"));
    engine.userInfo().setMEncodedKey(QStringLiteral("demo-key"));
    engine.userInfo().setMEncodedPassword(QStringLiteral("demo-password"));
    engine.setExecutorPath(SVLocalizedString(QStringLiteral("ExecuterPathODX")));
}

void DemoSession::operationDidStart(ODXBackupManager *)
{
    say(mKind + QStringLiteral(" started"));
}

void DemoSession::operationDidReceiveData(QVariantMap p, ODXBackupManager *)
{
    // Reports with another status end here: they are neither counted nor printed.
    if (p.value(QStringLiteral("fileTransferedStatus")).toString() != QLatin1String("Done"))
        return;
    // Counting and onFileDone stand before the quiet test, so a quiet session still enters its
    // files in the catalogue. A "Done" report without a file name is not counted.
    const QString fileName = p.value(QStringLiteral("filename")).toString();
    if (!fileName.isEmpty()) {
        ++filesDone;
        if (onFileDone)
            onFileDone(fileName, KVBackedUpStat::fromProgress(p));
    }
    if (quiet)
        return;
    // The three values go in with one arg() call, so a "%1" inside a file name is left as it is.
    // Padding to three places lines up "[  7%]" with "[100%]".
    QString line = QStringLiteral("[%1%] %2 %3")
                       .arg(p.value(QStringLiteral("percentage")).toString().rightJustified(3),
                            p.value(QStringLiteral("tansferMode")).toString(),
                            p.value(QStringLiteral("filename")).toString());
    if (mWithSizeAndSpeed)
        line += QStringLiteral(" (%1)  %2").arg(p.value(QStringLiteral("filesize")).toString(),
                                               p.value(QStringLiteral("speed")).toString());
    say(line);
}

void DemoSession::operationStartedRetrying(ODXBackupManager *)
{
    say(QStringLiteral("Connection failed, retrying the block"));
}

void DemoSession::operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *)
{
    const QLatin1String empty("Empty Folder encountered:");
    // What follows the prefix is kept untrimmed. The message is printed in either case, and the
    // outcome stays open: an error reported here does not end the session.
    if (message.startsWith(empty))
        emptyFolders << message.mid(empty.size());
    say(message);
}

void DemoSession::operationDidFinishFileListGeneration(qint64 totalBytes)
{
    say(QStringLiteral("Listed %1 bytes to restore").arg(totalBytes));
}

void DemoSession::operationDidFailWithOverQuota(const QString &message)
{
    end(QStringLiteral("Failed: ") + message, 1);
}

void DemoSession::operationDidFailWithError(const QString &message, ODXBackupManager *)
{
    // Without a message the text is built from mDone, as in "some files could not be backed up".
    end(message.isEmpty() ? QStringLiteral("Failed: some files could not be %1 (see the session log)").arg(mDone)
                          : QStringLiteral("Failed: ") + message,
        1);
}

void DemoSession::operationDidCancel(ODXBackupManager *)
{
    end(QStringLiteral("Cancelled"), 1);
}

void DemoSession::operationDidFinishSuccessfully(ODXBackupManager *)
{
    end(QStringLiteral("Finished successfully"), 0);
}

// The queued step uses this object, so the session must outlive the event loop.
void DemoSession::end(const QString &text, int code)
{
    outcome = text;
    status = code;
    // Measured before the queued step, so the work of afterOutcome is not counted. With a clock
    // that was never started the value stays -1.
    if (clock.isValid())
        millisecondsToOutcome = clock.elapsed();
    // Let the engine finish its own step before the loop ends.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] {
        // The 0 only ends the loop; the result of the session is in status.
        if (afterOutcome)
            afterOutcome();
        else
            QCoreApplication::exit(0);
    });
}
