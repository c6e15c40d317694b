// kw-backup-demo: runs one backup session of the backup engine, as the
// backup view would, and prints what the engine reports.
//
//   kw-backup-demo --set FOLDER --drive-folder FOLDER [--user NAME]
//                  [--computer NAME] [--quiet] [--report]
//
// The drive folder is presented as the drive "DemoDrive" of the volumes
// folder; the backup lands in <drive>/KavrinWanderly/<user>/<computer>, and
// every file it finishes is entered in the drive's catalogue, as the backup
// view does (the restore demo reads it from there).
// The per-user files (operation folder, logs) go below $HOME, so run it with
// a HOME of its own. --quiet prints no progress; --report adds the seconds
// of the session and the engine's peak resident memory. The exit status is
// 0 when the session succeeded.
#include "DemoSession.h"

#include "catalogue/KavrinDBManager.h"
#include "engine/ODXBackupManager.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "platform/KVMainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>
#include <optional>

namespace {

long peakResidentKiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString set = QFileInfo(DemoSession::option(args, "--set")).absoluteFilePath();
    const QString driveFolder = QFileInfo(DemoSession::option(args, "--drive-folder")).absoluteFilePath();
    const QString user = DemoSession::option(args, "--user", "demo");
    const QString computer = DemoSession::option(args, "--computer", "DemoComputer");
    if (DemoSession::option(args, "--set").isEmpty() || DemoSession::option(args, "--drive-folder").isEmpty()
        || !QFileInfo(set).exists()) {
        std::fprintf(stderr, "usage: kw-backup-demo --set FOLDER --drive-folder FOLDER [--user NAME] [--computer NAME] "
                             "[--quiet] [--report]\n");
        return 2;
    }
    QDir().mkpath(driveFolder);
    if (!DemoSession::attachDrive(driveFolder, user))
        return 2;

    bool changed = false;
    KVSupportFileManager::kvFileManager()->setDestinationDrive("DemoDrive", &changed);
    DemoController controller;
    controller.user.setUserName(user);
    controller.computer = computer;
    controller.backupPath = DemoSession::accountFolder(user);
    auto catalogue = KavrinDBManager::create();
    catalogue->setMainController(&controller);
    catalogue->beginSession();

    DemoSession session("Backup", "backed up", true);
    session.quiet = args.contains("--quiet");
    session.onFileDone = [&](const QString &path, const std::optional<KVBackedUpStat> &backedUp) {
        catalogue->addBackedUpFile(path, backedUp);
    };
    ODXBackupManager engine;
    session.prepare(engine, false, "/", DemoSession::accountFolder(user) + "/" + computer, user);

    // As the backup view does at the end: the catalogue takes what it was
    // handed, meanwhile the session's own files are cleared away.
    std::mutex recordedLock;
    std::optional<KVCatalogueOutcome> recordedAtEnd;
    session.afterOutcome = [&] {
        catalogue->finishSession([&](const KVCatalogueOutcome &outcome) {
            {
                std::lock_guard<std::mutex> hold(recordedLock);
                recordedAtEnd = outcome;
            }
            KVMainThread::post([] { QCoreApplication::exit(0); });
        });
        engine.removeTempFilePaths();
    };

    DemoSession::say(QStringLiteral("Backing up %1 to %2").arg(set, engine.DestinationPath()));
    session.clock.start();
    engine.setFileFolderSetForOperation({set});
    engine.startBackup();
    app.exec();
    // The session ends with its outcome; the catalogue's last merge, which
    // the end of the event loop waits for, is not part of it.
    const double seconds = double(session.millisecondsToOutcome >= 0 ? session.millisecondsToOutcome
                                                                       : session.clock.elapsed()) / 1000.0;

    engine.removeTempFilePaths();
    // Files that are not in the catalogue cannot be restored: the session
    // is no success without them.
    std::optional<KVCatalogueOutcome> takenAtEnd;
    {
        std::lock_guard<std::mutex> hold(recordedLock);
        takenAtEnd = recordedAtEnd;
    }
    const KVCatalogueOutcome recorded = takenAtEnd ? *takenAtEnd : catalogue->finishSessionAndWait();
    catalogue->shutDown();
    if (!recorded.damagedAside.isEmpty())
        DemoSession::say(QStringLiteral("The catalogue on the drive was damaged: kept as %1, a new one made from the "
                                        "files on the drive")
                             .arg(recorded.damagedAside));
    if (!recorded.ok()) {
        session.outcome = QStringLiteral("Failed: the catalogue on the drive could not be written (%1): %2 file(s) "
                                         "are not recorded in it; free some space on the drive and back up again")
                              .arg(recorded.error)
                              .arg(recorded.notRecorded);
        session.status = 1;
    }
    catalogue->setMainController(nullptr);
    SVBackupProgressLogger::progressLogger().flushAll();
    DemoSession::say(session.outcome);
    if (args.contains("--report"))
        DemoSession::say(
            QStringLiteral("Seconds: %1  Peak resident memory: %2 KiB").arg(seconds, 0, 'f', 3).arg(peakResidentKiB()));
    const int backedUp = engine.succesFileCount();
    DemoSession::say(QStringLiteral("Backed up: %1  In sync: %2  Failed: %3  Not recorded: %4")
                         .arg(backedUp)
                         .arg(engine.incSuccessFileCount())
                         .arg(engine.failureFileCount())
                         .arg(recorded.notRecorded));
    DemoSession::detachDrive();
    return session.status;
}
