#pragma once

#include "CatalogueFixture.h"
#include "KWTestSupport.h"

#include "foundation/KVMainControllerProtocol.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include "KWTempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

// The account's side of the main controller, as the catalogue manager asks
// for it.
struct StorageMainController : KVMainControllerProtocol
{
    User user;
    QString mpc = QStringLiteral("/Mac1");
    QString backupPath;

    StorageMainController()
    {
        user.setUserName("jo");
        user.setODXServerIP("127.0.0.1");
        user.setODXUser(true);
        user.setPassword("jo-password");
        user.setPrivateKey("pvtkey");
        user.setPort("--port=8443");
    }
    void setUserAndProxyToObject(KVUserAndProxyTarget &) override {}
    User &userObject() override { return user; }
    QString mpcName() override { return mpc; }
    QString currentBackupPath() override { return backupPath; }
    std::shared_ptr<KavrinDBManagerProtocol> dbManager() override { return nullptr; }
};

// A destination drive "Backup" made from a temporary folder, the registry
// pointing at it for the user "jo", and a folder of the computer's own files
// that backups copy onto the drive with the storage utility as the backup
// engine runs it.
class StorageDriveTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;
    kwtest::TempDir backing;
    kwtest::TempDir local;
    kwtest::TempDir work;
    StorageMainController controller;
    QString drive; // the drive's folder in the volumes folder

    void SetUp() override
    {
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/main/Localizable.plist");
        SVConfigurationTable::reset();
        ASSERT_TRUE(KVVolumes::attachFolder("Backup", backing.path()));
        drive = KVVolumes::pathForDrive("Backup");
        KVSupportFileManager *registry = KVSupportFileManager::kvFileManager();
        registry->setKavrinUserName("jo");
        bool changed = false;
        registry->setDestinationDrive("Backup", &changed);
        controller.backupPath = userFolder() + "/Mac1";
        QDir().mkpath(userFolder() + "/LDBNew");
        KVTiming::set("CatalogueJournalTick", 0.02);
        KVTiming::set("CatalogueJournalPause", 0);
    }
    void TearDown() override
    {
        KVTiming::clear();
        KVVolumes::detachDrive("Backup");
        SVConfigurationTable::setTablePath(QString());
    }

    QString userFolder() const { return drive + "/KavrinWanderly/jo"; }
    QString catalogueFolder() const { return userFolder() + "/LDBNew/"; }
    // Where a local file lies on the drive, and the item path the trees show.
    QString onDrive(const QString &localPath) const { return userFolder() + "/Mac1" + localPath; }
    static QString item(const QString &localPath) { return "/Mac1" + localPath; }

    QString localFile(const QString &relative, const QByteArray &data)
    {
        const QString path = local.path() + "/" + relative;
        EXPECT_TRUE(kwtest::writeFile(path, data));
        return path;
    }

    // One backup block of the given local files, as the engine runs it.
    void backUp(const QStringList &localPaths)
    {
        const QString list = work.path() + "/list";
        ASSERT_TRUE(kwtest::writeFile(list, (localPaths.join('\n') + '\n').toUtf8()));
        QProcess p;
        p.start(kwtest::binDir() + "/kw-storage-utility",
                {"--o=" + work.path() + "/out", "--e=" + work.path() + "/err", "--proxy=", "--encode",
                 "--add-progress", "--xml-output", "--wanderly", "--temp=" + work.path(), "--port=8443",
                 "--chk-cancel=" + work.path() + "/cancel", "--files-from=" + list, "/",
                 "jo@127.0.0.1::solvane" + userFolder() + "/Mac1"});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << kwtest::readFile(work.path() + "/err").toStdString();
        QFile::remove(work.path() + "/out");
        QFile::remove(work.path() + "/err");
    }

    // Backs the files up and records them in the catalogue, as the backup
    // view does.
    void backUpAndCatalogue(const QStringList &localPaths)
    {
        backUp(localPaths);
        auto manager = catalogueManager();
        for (const QString &p : localPaths)
            manager->addBackedUpFile(p);
        manager->shutDown();
    }

    std::shared_ptr<KavrinDBManager> catalogueManager()
    {
        auto m = KavrinDBManager::create(catalogueFolder());
        m->setMainController(&controller);
        return m;
    }

    // Every live file of the catalogue, as full paths.
    QSet<QString> catalogued()
    {
        QueryResult r;
        KVDatabaseWrapper wrapper;
        QString error;
        EXPECT_TRUE(wrapper.initializeDatabaseAtPath(catalogueFolder(), "jo", true, &error)) << error.toStdString();
        wrapper.setDelegate(&r);
        wrapper.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
        return field(r.output, "FileName");
    }
};

// Every entry below root (links not followed), with its type and size.
inline QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        entries.insert(path.mid(root.size()), QString("%1 %2").arg(st.st_mode, 0, 8).arg(qlonglong(st.st_size)));
    }
    return entries;
}
