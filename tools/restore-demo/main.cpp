// kw-restore-demo: restores a backed-up folder (and chosen files) from the
// demo drive into a target folder through the restore road of the engine, as
// the restore view would, and prints what the engine reports.
//
//   kw-restore-demo --set FOLDER --drive-folder FOLDER --target FOLDER
//                   [--file PATH]... [--user NAME] [--computer NAME] [--quiet]
//
// First the files of FOLDER that the backup put on the drive are entered in
// the drive's catalogue, as the backup view does while it backs up; then the
// folder is restored with everything below it into the target, and each
// --file (a path below FOLDER) flat into the target. The exit status is 0
// when the restore succeeded.
#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXRestoreSearch.h"
#include "engine/ODXBackupManager.h"
#include "engine/ODXBackupRestoreHandlerProtocol.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVVolumes.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

class Printer : public ODXBackupRestoreHandlerProtocol
{
public:
    bool quiet = false;
    QString outcome;
    int status = 1;

    void operationDidStart(ODXBackupManager *) override { say("Restore started"); }
    void operationDidReceiveData(QVariantMap p, ODXBackupManager *) override
    {
        if (quiet || p.value("fileTransferedStatus").toString() != QLatin1String("Done"))
            return;
        say(QStringLiteral("[%1%] %2 %3").arg(p.value("percentage").toString().rightJustified(3),
                                              p.value("tansferMode").toString(), p.value("filename").toString()));
    }
    void operationStartedRetrying(ODXBackupManager *) override { say("Connection failed, retrying the block"); }
    void operationDidReceiveErrors(const QString &message, const QString &, ODXBackupManager *) override { say(message); }
    void operationDidFinishFileListGeneration(qint64 totalBytes) override
    {
        say(QStringLiteral("Listed %1 bytes to restore").arg(totalBytes));
    }
    void operationDidFailWithOverQuota(const QString &message) override { end("Failed: " + message, 1); }
    void operationDidFailWithError(const QString &message, ODXBackupManager *) override
    {
        end(message.isEmpty() ? QStringLiteral("Failed: some files could not be restored (see the session log)")
                              : "Failed: " + message,
            1);
    }
    void operationDidCancel(ODXBackupManager *) override { end("Cancelled", 1); }
    void operationDidFinishSuccessfully(ODXBackupManager *) override { end("Finished successfully", 0); }

private:
    void end(const QString &text, int code)
    {
        outcome = text;
        status = code;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    }
};

// What the catalogue manager asks of the main controller.
struct DemoController : KVMainControllerProtocol
{
    User user;
    QString computer;
    QString backupPath;
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return QLatin1Char('/') + computer; }
    QString currentBackupPath() override { return backupPath; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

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
    const QString target = QFileInfo(option(args, "--target")).absoluteFilePath();
    const QString user = option(args, "--user", "demo");
    const QString computer = option(args, "--computer", "DemoComputer");
    if (option(args, "--set").isEmpty() || option(args, "--drive-folder").isEmpty() || option(args, "--target").isEmpty()) {
        std::fprintf(stderr, "usage: kw-restore-demo --set FOLDER --drive-folder FOLDER --target FOLDER [--file PATH]... "
                             "[--user NAME] [--computer NAME] [--quiet]\n");
        return 2;
    }
    if (!KVVolumes::attachFolder("DemoDrive", driveFolder)) {
        std::fprintf(stderr, "cannot present %s as a drive\n", qPrintable(driveFolder));
        return 2;
    }
    KVSupportFileManager::kvFileManager()->setKavrinUserName(user);
    bool changed = false;
    KVSupportFileManager::kvFileManager()->setDestinationDrive("DemoDrive", &changed);
    QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
    const QString account = KVVolumes::pathForDrive("DemoDrive") + "/KavrinWanderly/" + user;

    // The catalogue: every file of the folder that is on the drive.
    DemoController controller;
    controller.user.setUserName(user);
    controller.computer = computer;
    controller.backupPath = account;
    auto catalogue = KavrinDBManager::create();
    catalogue->setMainController(&controller);
    int catalogued = 0;
    for (QDirIterator it(set, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (QFileInfo::exists(account + "/" + computer + path)) {
            catalogue->addBackedUpFile(path);
            ++catalogued;
        }
    }
    catalogue->shutDown();
    catalogue->setMainController(nullptr);
    say(QStringLiteral("Catalogued %1 backed-up files of %2").arg(catalogued).arg(set));

    ODXRestoreSearch::install();
    QVariantList items{QVariantMap{{"FileName", computer + set}, {"FileType", "Folder"}}};
    for (int i = args.indexOf("--file"); i >= 0 && i + 1 < args.size(); i = args.indexOf("--file", i + 2))
        items << QVariantMap{{"FileName", computer + set + "/" + args[i + 1]}, {"FileType", "File"}};

    Printer printer;
    printer.quiet = args.contains("--quiet");
    ODXBackupManager engine;
    engine.setDelegate(&printer);
    engine.setRelativeOperation(true);
    engine.setApplicationSupportFolder(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32));
    engine.setBackupSourceFolder(target);
    engine.setDestinationPath(account);
    engine.setForOB(true);
    engine.setRestore(true);
    engine.deleteTempFilePaths();
    engine.createTempFilePaths();
    engine.setCancel(false);
    engine.userInfo().setUserName(user);
    engine.userInfo().setODXServerIP("127.0.0.1");
    engine.userInfo().setPort("--port=443");
    engine.userInfo().setMEncodedKey("demo-key");
    engine.userInfo().setMEncodedPassword("demo-password");
    engine.setExecutorPath(SVLocalizedString("ExecuterPathODX"));

    QDir().mkpath(target);
    say(QStringLiteral("Restoring %1 from %2 into %3").arg(set, account, target));
    engine.setFileFolderSetForOperation(items);
    engine.startRestore();
    app.exec();

    engine.removeTempFilePaths();
    SVBackupProgressLogger::progressLogger().flushAll();
    say(printer.outcome);
    KVVolumes::detachDrive("DemoDrive");
    return printer.status;
}
