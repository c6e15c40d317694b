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
#include "DemoSession.h"

#include "catalogue/KavrinDBManager.h"
#include "catalogue/ODXRestoreSearch.h"
#include "engine/ODXBackupManager.h"
#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVBackupProgressLogger.h"
#include "foundation/User.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <cstdio>

namespace {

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
    DemoSession::say(QStringLiteral("Catalogued %1 backed-up files of %2").arg(catalogued).arg(set));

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
    engine.startRestore();
    app.exec();

    engine.removeTempFilePaths();
    SVBackupProgressLogger::progressLogger().flushAll();
    DemoSession::say(session.outcome);
    DemoSession::detachDrive();
    return session.status;
}
