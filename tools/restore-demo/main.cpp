// kw-restore-demo: restores a backed-up folder (and chosen files) from the
// demo drive into a target folder through the restore road of the engine, as
// the restore view would, and prints what the engine reports.
//
//   kw-restore-demo --set FOLDER --drive-folder FOLDER --target FOLDER
//                   [--file PATH]... [--user NAME] [--computer NAME] [--quiet]
//                   [--report]
//
// The files come from the drive's catalogue, which the backup demo fills
// with the files it backed up, as the backup view does: the folder is
// restored with everything the catalogue holds below it into the target,
// and each --file (a path below FOLDER) flat into the target. The exit
// status is 0 when the restore succeeded; a restore that brings back
// nothing of a folder or of the files asked for has failed. --report adds
// the seconds of the session and the peak resident memory of the process.
#include "DemoSession.h"

#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/ODXRestoreSearch.h"
#include "engine/ODXBackupManager.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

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

// The count of the catalogue's files below a folder, without a list of them.
struct Count : KVDatabaseWrapperDelegate
{
    qlonglong files = 0;
    void queryFinishedWithOutput(const QVariant &output) override
    {
        files = output.toMap().value(QStringLiteral("FileCount")).toLongLong();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString set = QFileInfo(DemoSession::option(args, "--set")).absoluteFilePath();
    const QString driveFolder = QFileInfo(DemoSession::option(args, "--drive-folder")).absoluteFilePath();
    const QString target = QFileInfo(DemoSession::option(args, "--target")).absoluteFilePath();
    const QString user = DemoSession::option(args, "--user", "demo");
    const QString computer = DemoSession::option(args, "--computer", "DemoComputer");
    if (DemoSession::option(args, "--set").isEmpty() || DemoSession::option(args, "--drive-folder").isEmpty()
        || DemoSession::option(args, "--target").isEmpty()) {
        std::fprintf(stderr, "usage: kw-restore-demo --set FOLDER --drive-folder FOLDER --target FOLDER [--file PATH]... "
                             "[--user NAME] [--computer NAME] [--quiet]\n");
        return 2;
    }
    if (!DemoSession::attachDrive(driveFolder, user))
        return 2;
    bool changed = false;
    KVSupportFileManager::kvFileManager()->setDestinationDrive("DemoDrive", &changed);
    const QString account = DemoSession::accountFolder(user);

    // What the catalogue holds of the folder (nothing is added here).
    {
        KVDatabaseWrapper master;
        const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
        const bool there = QFileInfo::exists(folder + "/" + user + ".svds");
        Count count;
        if (there && master.initializeDatabaseAtPath(folder, user, true)) {
            master.setDelegate(&count);
            master.getProperties("/" + computer + set);
        }
        DemoSession::say(QStringLiteral("The catalogue lists %1 backed-up files of %2").arg(count.files).arg(set));
    }

    ODXRestoreSearch::install();
    QVariantList items{QVariantMap{{"FileName", computer + set}, {"FileType", "Folder"}}};
    for (int i = args.indexOf("--file"); i >= 0 && i + 1 < args.size(); i = args.indexOf("--file", i + 2))
        items << QVariantMap{{"FileName", computer + set + "/" + args[i + 1]}, {"FileType", "File"}};

    DemoSession session("Restore", "restored", false);
    session.quiet = args.contains("--quiet");
    ODXBackupManager engine;
    session.prepare(engine, true, target, account, user);

    QDir().mkpath(target);
    DemoSession::say(QStringLiteral("Restoring %1 from %2 into %3").arg(set, account, target));
    engine.setFileFolderSetForOperation(items);
    session.clock.start();
    engine.startRestore();
    app.exec();
    const double seconds = double(session.millisecondsToOutcome >= 0 ? session.millisecondsToOutcome
                                                                       : session.clock.elapsed()) / 1000.0;

    engine.removeTempFilePaths();
    SVBackupProgressLogger::progressLogger().flushAll();
    if (session.status == 0 && (session.filesDone == 0 || !session.emptyFolders.isEmpty())) {
        session.status = 1;
        session.outcome = session.filesDone == 0
                              ? QStringLiteral("Failed: nothing of what was asked for was restored")
                              : QStringLiteral("Failed: nothing was restored of %1").arg(session.emptyFolders.join(", "));
    }
    DemoSession::say(QStringLiteral("Restored: %1").arg(session.filesDone));
    if (args.contains("--report"))
        DemoSession::say(
            QStringLiteral("Seconds: %1  Peak resident memory: %2 KiB").arg(seconds, 0, 'f', 3).arg(peakResidentKiB()));
    DemoSession::say(session.outcome);
    DemoSession::detachDrive();
    return session.status;
}
