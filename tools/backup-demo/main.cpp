// kw-backup-demo: runs one backup session of the backup engine, as the
// backup view would, and prints what the engine reports.
//
//   kw-backup-demo --set FOLDER --drive-folder FOLDER [--user NAME]
//                  [--computer NAME] [--quiet] [--report]
//
// The drive folder is presented as the drive "DemoDrive" of the volumes
// folder; the backup lands in <drive>/KavrinWanderly/<user>/<computer>.
// The per-user files (operation folder, logs) go below $HOME, so run it with
// a HOME of its own. --quiet prints no progress; --report adds the seconds
// of the session and the engine's peak resident memory. The exit status is
// 0 when the session succeeded.
#include "engine/ODXBackupManager.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVVolumes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

class Printer : public ODXBackupRestoreHandlerProtocol
{
public:
    bool quiet = false;
    QString outcome;
    int status = 1;

    void operationDidStart(ODXBackupManager *) override { say("Backup started"); }
    void operationDidReceiveData(QVariantMap p, ODXBackupManager *) override
    {
        if (quiet || p.value("fileTransferedStatus").toString() != QLatin1String("Done"))
            return;
        say(QStringLiteral("[%1%] %2 %3 (%4)  %5")
                .arg(p.value("percentage").toString().rightJustified(3), p.value("tansferMode").toString(),
                     p.value("filename").toString(), p.value("filesize").toString(), p.value("speed").toString()));
    }
    void operationStartedRetrying(ODXBackupManager *) override { say("Connection failed, retrying the block"); }
    void operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *) override { say(message); }
    void operationDidFailWithOverQuota(const QString &message) override { end("Failed: " + message, 1); }
    void operationDidFailWithError(const QString &message, ODXBackupManager *) override
    {
        end(message.isEmpty() ? QStringLiteral("Failed: some files could not be backed up (see the session log)")
                              : "Failed: " + message,
            1);
    }
    void operationDidCancel(ODXBackupManager *) override { end("Cancelled", 1); }
    void operationDidFinishSuccessfully(ODXBackupManager *) override { end("Finished successfully", 0); }

    static void say(const QString &line)
    {
        std::printf("%s\n", line.toLocal8Bit().constData());
        std::fflush(stdout);
    }

private:
    void end(const QString &text, int code)
    {
        outcome = text;
        status = code;
        // Let the engine finish its own step before the loop ends.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    }
};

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

QString option(const QStringList &args, const QString &name, const QString &fallback = QString())
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString set = QFileInfo(option(args, "--set")).absoluteFilePath();
    const QString driveFolder = QFileInfo(option(args, "--drive-folder")).absoluteFilePath();
    const QString user = option(args, "--user", "demo");
    const QString computer = option(args, "--computer", "DemoComputer");
    if (option(args, "--set").isEmpty() || option(args, "--drive-folder").isEmpty() || !QFileInfo(set).exists()) {
        std::fprintf(stderr, "usage: kw-backup-demo --set FOLDER --drive-folder FOLDER [--user NAME] [--computer NAME] "
                             "[--quiet] [--report]\n");
        return 2;
    }
    QDir().mkpath(driveFolder);
    if (!KVVolumes::attachFolder("DemoDrive", driveFolder)) {
        std::fprintf(stderr, "cannot present %s as a drive\n", qPrintable(driveFolder));
        return 2;
    }
    KVSupportFileManager::kvFileManager()->setKavrinUserName(user);
    QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());

    Printer printer;
    printer.quiet = args.contains("--quiet");
    ODXBackupManager engine;
    engine.setDelegate(&printer);
    engine.setRelativeOperation(true);
    engine.setApplicationSupportFolder(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32));
    engine.setBackupSourceFolder("/");
    engine.setDestinationPath(KVVolumes::pathForDrive("DemoDrive") + "/KavrinWanderly/" + user + "/" + computer);
    engine.setForOB(true);
    engine.setRestore(false);
    engine.deleteTempFilePaths();
    engine.createTempFilePaths();
    engine.setCancel(false);
    // What the shell copies in after a login (the demo account has no
    // secrets worth the name).
    engine.userInfo().setUserName(user);
    engine.userInfo().setODXServerIP("127.0.0.1");
    engine.userInfo().setPort("--port=443");
    engine.userInfo().setMEncodedKey("demo-key");
    engine.userInfo().setMEncodedPassword("demo-password");
    engine.setExecutorPath(SVLocalizedString("ExecuterPathODX"));

    Printer::say(QStringLiteral("Backing up %1 to %2").arg(set, engine.DestinationPath()));
    QElapsedTimer clock;
    clock.start();
    engine.setFileFolderSetForOperation({set});
    engine.startBackup();
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;

    engine.removeTempFilePaths();
    SVBackupProgressLogger::progressLogger().flushAll();
    Printer::say(printer.outcome);
    if (args.contains("--report"))
        Printer::say(QStringLiteral("Seconds: %1  Peak resident memory: %2 KiB").arg(seconds, 0, 'f', 3).arg(peakResidentKiB()));
    const int backedUp = engine.succesFileCount();
    Printer::say(QStringLiteral("Backed up: %1  In sync: %2  Failed: %3")
                     .arg(backedUp)
                     .arg(engine.incSuccessFileCount())
                     .arg(engine.failureFileCount()));
    KVVolumes::detachDrive("DemoDrive");
    return printer.status;
}
