/*
 * Builds and owns the restore engine, at most one at a time, its kind chosen by isODXUser(). The
 * getters return null until restoreInitialise() has succeeded and again after release(). The
 * chosen local folder lives in a file that restoreDestination() reads afresh on each call, and a
 * change is passed on to an engine that already exists.
 */
#include "app/views/KVRestoreEngine.h"

#include "app/shell/KVMainController.h"
#include "engine/ODXBackupManager.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVUtility.h"
#include "platform/KVVolumes.h"
#include "rsync/KVRBackupManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool KVRestoreEngineProvider::isRestoreRunning()
{
    // Goes through the virtual getters, so it works for any provider; a null engine counts as not
    // running.
    ODXBackupManager *odx = odxRestoreManager();
    KVRBackupManager *rsync = rsyncRestoreManager();
    return (odx && odx->isRunning()) || (rsync && rsync->isRunning());
}

KVRestoreEngine::KVRestoreEngine(KVMainController *mainController)
    : mMainController(mainController)
{
}

// Defined here because the header only declares the engine classes, and unique_ptr needs the full
// types to delete them.
KVRestoreEngine::~KVRestoreEngine() = default;

QString KVRestoreEngine::restorePathFile()
{
    const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(32);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/RestorePath");
}

bool KVRestoreEngine::restoreInitialise()
{
    if (isRestoreRunning())
        return false;
    if (!mMainController)
        return false;
    User &user = mMainController->userObject();
    const QString product =
        SVUtility::isKavrinApplication() ? QStringLiteral("KavrinWanderly") : QStringLiteral("SolvaneWanderly");
    const QString drive = KVVolumes::pathForDrive(mMainController->currentDestinationDrive());
    // Drive path "/mnt/disk" and user "ann" give "/mnt/disk/KavrinWanderly/ann" or the same with
    // the other product folder.
    const QString destination = QStringLiteral("%1/%2/%3").arg(drive, product, user.UserName());
    auto setUp = [&](auto &engine) {
        engine.setRelativeOperation(true);
        engine.setApplicationSupportFolder(KVSupportFileManager::kvFileManager()->pathForApplicationFile(32));
        // The roles for a restore: the local target goes in as the backup source folder, the
        // folder on the drive as the destination path.
        engine.setBackupSourceFolder(restoreDestination());
        engine.setDestinationPath(destination);
        engine.setForOB(true);
        engine.setRestore(true);
        engine.deleteTempFilePaths();
        engine.createTempFilePaths();
        engine.setCancel(false);
        mMainController->setUserAndProxyToObject(engine);
    };
    if (user.isODXUser()) {
        auto engine = std::make_unique<ODXBackupManager>();
        setUp(*engine);
        // Clears both members, so after a change of account kind the getter of the other kind
        // returns null.
        release();
        mODXEngine = std::move(engine);
    } else {
        auto engine = std::make_unique<KVRBackupManager>();
        setUp(*engine);
        release();
        mRsyncEngine = std::move(engine);
    }
    return true;
}

// Destroys the engine, so pointers obtained earlier from the two getters must not be used any
// more.
void KVRestoreEngine::release()
{
    mODXEngine.reset();
    mRsyncEngine.reset();
}

ODXBackupManager *KVRestoreEngine::odxRestoreManager()
{
    return mODXEngine.get();
}

KVRBackupManager *KVRestoreEngine::rsyncRestoreManager()
{
    return mRsyncEngine.get();
}

QString KVRestoreEngine::restoreDestination()
{
    // A missing, unreadable or empty file, or an empty file path, ends at the default below.
    QFile file(restorePathFile());
    if (file.open(QIODevice::ReadOnly)) {
        const QString path = QString::fromUtf8(file.readAll());
        if (!path.isEmpty())
            return path;
    }
    return QDir::homePath() + QStringLiteral("/Documents");
}

void KVRestoreEngine::setRestoreDestination(const QString &path)
{
    const QString file = restorePathFile();
    if (!file.isEmpty() && !path.isEmpty()) {
        QDir().mkpath(QFileInfo(file).path());
        // QSaveFile replaces the old file only on commit(), so a failed write leaves the earlier
        // path in place.
        QSaveFile out(file);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(path.toUtf8());
            out.commit();
        }
    }
    if (mODXEngine)
        mODXEngine->setBackupSourceFolder(path);
    if (mRsyncEngine)
        mRsyncEngine->setBackupSourceFolder(path);
}
