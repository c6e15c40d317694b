// The remembered password of an account under a Secret Service: after a
// login with Remember me no file below the home folder holds the password in
// a form that gives it back (clear, scrambled, or either in base64); the next
// start logs in by itself, and a scheduled backup of the account, run by the
// scheduling daemon, still reaches the server.
//
// The account is a server account: its rsync password ("Password" in the
// login details) is what the daemon needs, so the scheduled backup shows that
// the daemon finds it where the application left it.

#include "KWListedRoot.h"
#include "KWLoginThroughView.h"
#include "KWSecretServiceBus.h"
#include "KWSessionTestSupport.h"
#include "RsyncServerKit.h"
#include "app/views/BackupViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewController.h"
#include "engine/Backup.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSecretStore.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVUtility.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "platform/KVFileLock.h"
#include "platform/KVTiming.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QImage>
#include <QDirIterator>
#include <QJsonObject>
#include <QLabel>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

const QString kLoginPassword = QStringLiteral("Login-Pass-4821");
const QString kStorePassword = QStringLiteral("Store-Secret-7730");

class RememberedPassword : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KVSecretStore::resetForTests();
        const QString why = keyring.start(home.path());
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "RsyncRetryPause", "RsyncLastRetryPause"})
            KVTiming::set(name, 0.03);
        AlertPaneWindowController::setAnswerHook([](AlertPaneWindowController &) { return std::optional<int>(1); });
    }

    void TearDown() override
    {
        app.reset();
        AlertPaneWindowController::setAnswerHook(nullptr);
        KVTiming::clear();
        qunsetenv("KW_CONFIG_TABLE");
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    // The files below the home folder holding any of the texts.
    QStringList filesHolding(const QList<QByteArray> &texts) const
    {
        QStringList found;
        QDirIterator it(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).isSymLink())
                continue;
            const QByteArray bytes = kwtest::readFile(path);
            for (const QByteArray &t : texts)
                if (bytes.contains(t))
                    found << path.mid(home.path().size() + 1) + " holds \"" + QString::fromUtf8(t) + "\"";
        }
        return found;
    }

    // Each secret, its scramble, and both in base64, each also as XML
    // text writes it (a scramble may hold "<" or "&").
    static QList<QByteArray> revealingForms(const QStringList &secrets = {kLoginPassword, kStorePassword})
    {
        QList<QByteArray> forms;
        for (const QString &p : secrets)
            for (const QString &f : {p, KVStringExtensions::encryptedString(p)})
                for (const QByteArray &written : {f.toUtf8(), f.toHtmlEscaped().toUtf8(), f.toUtf8().toBase64()})
                    if (!forms.contains(written))
                        forms << written;
        return forms;
    }

    kwtest::TempHome home{kwtest::listedRoot(QStringLiteral("remembered-password")) + "/home-XXXXXX"};
    kwtest::SecretServiceBus keyring;
    std::unique_ptr<kwtest::MainApplication> app;
};

} // namespace

TEST_F(RememberedPassword, IsKeptInTheKeyringAndStillLogsInAndRunsAScheduledBackup)
{
    kwtest::RsyncServerKit kit;
    kit.addAccount("a", kStorePassword);
    ASSERT_TRUE(kit.start()) << kit.error().toStdString();
    ASSERT_TRUE(QDir().mkpath(kit.accountFolder("a") + "/RSYNC_ACC"));
    QJsonObject account = kwtest::odxAccount("ann", kLoginPassword);
    account.insert("details", QJsonObject{{"acctype", "KAVRIN"},
                                          {"accstat", "A"},
                                          {"mappeduser", "a"},
                                          {"mappedpassword", kStorePassword},
                                          {"server1", "127.0.0.1"},
                                          {"server2", "127.0.0.1"},
                                          {"server5", "@HTTPS@"},
                                          {"plan", "Personal 50 GB"},
                                          {"quota", "53687091200"}});
    kwtest::AccountService service(kwtest::loginFixtures({account}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path(),
                                        {{"STunnelLocalPort", QString::number(kwtest::freeLoopbackPort())},
                                         {"STunnelRemotePort", QString::number(kit.tlsPort())},
                                         {"STunnelAuthorityFile", kit.authorityFile()}}));
    // What the test itself put below the home folder before the login: the
    // service's table names no password, but check.
    ASSERT_EQ(filesHolding(revealingForms()), QStringList());

    // A login with Remember me ticked.
    app = std::make_unique<kwtest::MainApplication>();
    QCheckBox *remember = app->login()->mRememberMeCheckBox;
    if (!remember->isChecked())
        QTest::mouseClick(remember, Qt::LeftButton);
    ASSERT_TRUE(remember->isChecked());
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", kLoginPassword, &error)) << error.toStdString();
    ASSERT_TRUE(keyring.running());
    app.reset();
    ASSERT_TRUE(keyring.running());
    EXPECT_EQ(filesHolding(revealingForms()), QStringList());

    // The next start logs in by itself, with the remembered password.
    app = std::make_unique<kwtest::MainApplication>();
    ASSERT_TRUE(kwtest::waitUntil([&] { return app->isLoggedIn("ann"); }, 60000))
        << app->login()->mErrorLabel->text().toStdString();
    EXPECT_EQ(app->login()->mSecureTextField->text(), kLoginPassword);
    app.reset();

    // A scheduled backup of the account through the tunnel: the daemon finds
    // the server password the login left.
    const QString docs = home.path() + "/Documents";
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(kwtest::writeFile(QString("%1/file-%2.txt").arg(docs).arg(i), QByteArray("figures ") + QByteArray::number(i)));
    const QString set = home.path() + "/Backupset-ann.plist";
    ASSERT_TRUE(KVPlist::write(set, QVariantList{docs}));
    KavrinScheduleItem job;
    job.username = "a";
    job.kavrinUserName = "ann";
    job.frequency = KavrinScheduleItem::Immediate;
    job.scheduleTime = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).toLocalTime();
    job.processReferenceFile = set;
    job.serverName = "127.0.0.1";
    job.isUseSSL = true;
    {
        KVFileLock lock(KavrinScheduleArchive::path());
        ASSERT_TRUE(KavrinScheduleArchive::write(KavrinScheduleArchive::path(), {job}));
    }
    const kwtest::ProgramRun run = kwtest::runProgram(kwtest::binDir() + "/kw-scheduling-daemon", {"--once"},
                                                      {"KW_CONFIG_TABLE=" + home.path() + "/Localizable.plist"});
    ASSERT_EQ(run.status, 0) << run.err.constData();
    QList<KavrinScheduleItem> jobs;
    KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &jobs);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs.first().status, KavrinScheduleItem::Completed)
        << kwtest::readFile(SVLocalizedString("DaemonTraceFilePath")).right(3000).constData();
    for (int i = 0; i < 3; ++i) {
        const QString file = QString("%1/file-%2.txt").arg(docs).arg(i);
        EXPECT_EQ(kwtest::readFile(kit.accountFolder("a") + "/RSYNC_ACC" + file), kwtest::readFile(file)) << i;
    }
    EXPECT_EQ(filesHolding(revealingForms()), QStringList());
}

// An account whose files are enciphered with a private key: the key the user
// types once is kept in the keyring, not in the key files below the home
// folder (nor in the uploader's copy a backup of photos writes); the next
// start finds it there, logs in by itself and backs up with it, the storage
// checking the key each time.
TEST_F(RememberedPassword, APrivateKeyIsKeptInTheKeyringAndStillLogsInAndBacksUp)
{
    const QString key = QStringLiteral("Key <of> ann & 9157");
    KVTiming::set("BackupThumbnailTick", 0.05);
    ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
    struct Detach
    {
        ~Detach() { kwtest::detachTestDrive(); }
    } detach;
    kwtest::AccountService service(kwtest::loginFixtures(
        {kwtest::odxAccount("ann", kLoginPassword, QString(), {{"enctype", "PRIVATE"}})}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    kwtest::storeDestinationDrive("ann", "Drive");
    const QString computers = SVLocalizedString("MultipleMacStatePath");
    QDir().mkpath(QFileInfo(computers).path());
    ASSERT_TRUE(KVPlist::write(computers, QVariantMap{{"ann", QVariantMap{{"EnableMultipleMacBackupKey", "1"},
                                                                          {"MultipleMacFolderName", "Mac1"}}}}));
    // The storage knows the account's key: a backup with another one fails.
    const QString registry = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                             + "/kavrin-wanderly/storage-utility/accounts.plist";
    QDir().mkpath(QFileInfo(registry).path());
    const QByteArray check = QCryptographicHash::hash(LoginViewController::executeEncodeCmd(key).toUtf8(),
                                                      QCryptographicHash::Sha256)
                                 .toHex();
    ASSERT_TRUE(KVPlist::write(registry, QVariantMap{{"ann@127.0.0.1", QVariantMap{{"Key", QString::fromLatin1(check)}}}}));
    const QString docs = home.path() + "/Documents";
    ASSERT_TRUE(kwtest::writeFile(docs + "/notes.txt", "figures 1"));
    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(QDir().mkpath(docs) && photo.save(docs + "/photo.png"));
    const QStringList secrets{kLoginPassword, key};
    ASSERT_EQ(filesHolding(revealingForms(secrets)), QStringList());

    // The main window's backup of the documents, as far as its end.
    auto backUp = [&](const char *round) {
        SCOPED_TRACE(round);
        BackupViewController *tab = app->controller.backupViewController();
        ASSERT_TRUE(tab);
        QStringList outcomes;
        QObject::connect(tab, &BackupViewController::backupEnded, [&](const QString &o) { outcomes << o; });
        const QString set = app->controller.fileSystemController()->backupSetFilePath();
        ASSERT_FALSE(set.isEmpty());
        QDir().mkpath(QFileInfo(set).path());
        ASSERT_TRUE(KVPlist::write(set, QVariantList{docs}));
        tab->BackupSetSavedAtPath(set);
        QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
        QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
        ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 120000));
        EXPECT_EQ(outcomes, QStringList({"success"})) << kwtest::readFile(tab->backupSessionFilePath()).constData();
        for (const char *name : {"/notes.txt", "/photo.png"})
            EXPECT_EQ(kwtest::readFile(kwtest::driveAccountFolder() + "/Mac1" + docs + name),
                      kwtest::readFile(docs + name))
                << name;
        // The window may go while the photo's thumbnail batch is at work.
    };

    // The first login asks for the key, with Remember me ticked.
    app = std::make_unique<kwtest::MainApplication>();
    LoginViewController *login = app->login();
    if (!login->mRememberMeCheckBox->isChecked())
        QTest::mouseClick(login->mRememberMeCheckBox, Qt::LeftButton);
    kwtest::typeInto(login->mUserNameTextField, "ann");
    kwtest::typeInto(login->mSecureTextField, kLoginPassword);
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    QWidget *form = login->mEncryptionKeyView;
    ASSERT_TRUE(kwtest::waitUntil([&] { return login->currentView() == form && login->isLoginWindowVisible(); }))
        << login->mErrorLabel->text().toStdString();
    auto *keyField = form->findChild<QLineEdit *>("encryptionKeyField");
    auto *keyError = form->findChild<QLabel *>("encryptionKeyErrorText");
    auto *keyContinue = form->findChild<QAbstractButton *>("encryptionKeyContinueButton");
    ASSERT_TRUE(keyField && keyError && keyContinue);
    kwtest::typeInto(keyField, key);
    QTest::mouseClick(keyContinue, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return app->isLoggedIn("ann"); }, 60000)) << keyError->text().toStdString();
    backUp("after the key was typed");
    app.reset();
    ASSERT_TRUE(keyring.running());
    EXPECT_EQ(filesHolding(revealingForms(secrets)), QStringList());

    // The next start finds password and key, logs in by itself and backs up.
    app = std::make_unique<kwtest::MainApplication>();
    ASSERT_TRUE(kwtest::waitUntil([&] { return app->isLoggedIn("ann"); }, 60000))
        << app->login()->mErrorLabel->text().toStdString();
    EXPECT_NE(app->login()->currentView(), app->login()->mEncryptionKeyView);
    EXPECT_EQ(app->controller.userObject().PrivateKey(), key);
    ASSERT_TRUE(kwtest::writeFile(docs + "/more.txt", "figures 2"));
    backUp("after the automatic login");
    EXPECT_EQ(kwtest::readFile(kwtest::driveAccountFolder() + "/Mac1" + docs + "/more.txt"), "figures 2");
    app.reset();
    EXPECT_EQ(filesHolding(revealingForms(secrets)), QStringList());
}

// The main window goes while a photo's thumbnail batch is at work: the
// batch's end, still on its way to the main thread, must not reach the
// batch that went with the window. The next start in the same process logs
// in by itself; a Disconnect during its own batch stops that batch, and after
// the next login a photo still gets its thumbnails.
TEST_F(RememberedPassword, AWindowTornDownOrADisconnectDuringAThumbnailBatchLeavesTheNextLoginWorking)
{
    KVTiming::set("BackupThumbnailTick", 0.05);
    ASSERT_TRUE(kwtest::attachTestDrive(home.path()));
    struct Detach
    {
        ~Detach() { kwtest::detachTestDrive(); }
    } detach;
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", kLoginPassword)}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    // The first picture the image tool is given waits at a gate the test
    // opens; every other call goes straight to the real tool.
    const QString tool = home.path() + "/gated-image-tool";
    const QString gate = home.path() + "/gate", started = home.path() + "/tool-started";
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    ASSERT_TRUE(kwtest::writeFile(tool, "#!/bin/sh\nif [ ! -e '" + QFile::encodeName(home.path()) + "/tool-gated' ]; then\n"
                                        "  : > '" + QFile::encodeName(home.path()) + "/tool-gated'\n"
                                        "  : > '" + QFile::encodeName(started) + "'\n"
                                        "  read go < '" + QFile::encodeName(gate) + "'\nfi\n"
                                        "exec '" + QFile::encodeName(SVLocalizedString("ImageToolPath")) + "' \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path(), {{"ImageToolPath", tool}}));
    kwtest::storeDestinationDrive("ann", "Drive");
    const QString computers = SVLocalizedString("MultipleMacStatePath");
    QDir().mkpath(QFileInfo(computers).path());
    ASSERT_TRUE(KVPlist::write(computers, QVariantMap{{"ann", QVariantMap{{"EnableMultipleMacBackupKey", "1"},
                                                                          {"MultipleMacFolderName", "Mac1"}}}}));
    const QString pictures = home.path() + "/Pictures";
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(Qt::darkCyan);
    ASSERT_TRUE(QDir().mkpath(pictures) && photo.save(pictures + "/first.png"));
    auto onDrive = [&](const QString &path) { return kwtest::driveAccountFolder() + "/Mac1" + path; };

    auto backUp = [&] {
        BackupViewController *tab = app->controller.backupViewController();
        ASSERT_TRUE(tab);
        QStringList outcomes;
        // The tab outlives a round: the next round listens afresh.
        struct Off
        {
            QMetaObject::Connection c;
            ~Off() { QObject::disconnect(c); }
        } off{QObject::connect(tab, &BackupViewController::backupEnded, [&](const QString &o) { outcomes << o; })};
        const QString set = app->controller.fileSystemController()->backupSetFilePath();
        ASSERT_FALSE(set.isEmpty());
        QDir().mkpath(QFileInfo(set).path());
        ASSERT_TRUE(KVPlist::write(set, QVariantList{pictures}));
        tab->BackupSetSavedAtPath(set);
        QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
        QTest::mouseClick(tab->mBackupButton, Qt::LeftButton);
        ASSERT_TRUE(kwtest::waitUntil([&] { return !outcomes.isEmpty(); }, 120000));
        EXPECT_EQ(outcomes, QStringList({"success"})) << kwtest::readFile(tab->backupSessionFilePath()).constData();
    };

    app = std::make_unique<kwtest::MainApplication>();
    LoginViewController *login = app->login();
    if (!login->mRememberMeCheckBox->isChecked())
        QTest::mouseClick(login->mRememberMeCheckBox, Qt::LeftButton);
    kwtest::typeInto(login->mUserNameTextField, "ann");
    kwtest::typeInto(login->mSecureTextField, kLoginPassword);
    QTest::mouseClick(login->mLoginButton, Qt::LeftButton);
    ASSERT_TRUE(kwtest::waitUntil([&] { return app->isLoggedIn("ann"); }, 60000))
        << login->mErrorLabel->text().toStdString();
    backUp();
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(started); }, 60000));
    // The gate opens and the window goes at once: the batch ends while the
    // window is torn down, before the main loop runs again.
    {
        QFile open(gate);
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
        open.write("go\n");
    }
    app.reset();

    ASSERT_TRUE(photo.save(pictures + "/second.png"));
    app = std::make_unique<kwtest::MainApplication>();
    ASSERT_TRUE(kwtest::waitUntil([&] { return app->isLoggedIn("ann"); }, 60000))
        << app->login()->mErrorLabel->text().toStdString();
    // The gate is shut again for the next picture.
    ASSERT_TRUE(QFile::remove(home.path() + "/tool-gated") && QFile::remove(started));
    backUp();
    EXPECT_EQ(kwtest::readFile(onDrive(pictures + "/second.png")), kwtest::readFile(pictures + "/second.png"));
    ASSERT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(started); }, 60000));

    // Disconnect while that batch is at work: it stops, and nothing of it
    // reaches the backup of the account that went.
    login = app->login();
    QTest::mouseClick(app->tabs()->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(login->isDisconnectWindowVisible());
    auto *disconnect = login->disconnectWindow()->findChild<QAbstractButton *>("disconnectButton");
    ASSERT_TRUE(disconnect);
    QTest::mouseClick(disconnect, Qt::LeftButton);
    ASSERT_TRUE(login->isDisconnected());
    {
        QFile open(gate);
        ASSERT_TRUE(open.open(QIODevice::WriteOnly));
        open.write("go\n");
    }
    BackupViewController *tab = app->controller.backupViewController();
    EXPECT_TRUE(kwtest::waitUntil([&] { return tab->runningThumbnailBatches() == 0; }, 60000));
    EXPECT_FALSE(QFileInfo::exists(onDrive(pictures + "/second.png_THSML")));

    // Logged in again, the next photo gets its thumbnails.
    ASSERT_TRUE(photo.save(pictures + "/third.png"));
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", kLoginPassword, &error)) << error.toStdString();
    backUp();
    EXPECT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(onDrive(pictures + "/third.png_THSML")); }, 60000));
    EXPECT_FALSE(QFileInfo::exists(onDrive(pictures + "/second.png_THSML")));
}

// Key files an earlier build left (the user's key file, the map of users'
// keys with another user's entry, the uploader's copy) are moved into the
// keyring at the next login, which needs no key typed, and are gone after it.
TEST_F(RememberedPassword, KeyFilesOfAnEarlierBuildAreMovedIntoTheKeyringAtTheNextLogin)
{
    const QString key = QStringLiteral("ann's old key");
    const QString otherKey = QStringLiteral("bob's old key");
    kwtest::AccountService service(kwtest::loginFixtures(
        {kwtest::odxAccount("ann", kLoginPassword, QString(), {{"enctype", "PRIVATE"}})}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    KVSupportFileManager *files = KVSupportFileManager::kvFileManager();
    files->setKavrinUserName("ann");
    const QString keyFile = files->pathForApplicationFile(67);
    const QString mapFile = files->pathForApplicationFile(66);
    const QString uploaderFile = KVSupportFileManager::standardizedPath(SVLocalizedString("ApplicationRootFolderPath"))
                                 + "/ann/SVKey.txt";
    ASSERT_TRUE(kwtest::writeFile(keyFile, KVStringExtensions::encryptedString(key).toUtf8()));
    ASSERT_TRUE(KVPlist::write(mapFile, QVariantMap{{"ann", KVStringExtensions::encryptedString(key)},
                                                    {"bob", KVStringExtensions::encryptedString(otherKey)}}));
    ASSERT_TRUE(kwtest::writeFile(uploaderFile, KVStringExtensions::encryptedString(key).toUtf8()));

    app = std::make_unique<kwtest::MainApplication>();
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", kLoginPassword, &error)) << error.toStdString();
    EXPECT_EQ(app->controller.userObject().PrivateKey(), key);
    EXPECT_EQ(KVSecretStore::read(KVSecretStore::nameFor("bob", "EncKey")), std::optional<QString>(otherKey));
    for (const QString &gone : {keyFile, mapFile, uploaderFile})
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    // The uploader's copy is read from the keyring now.
    Backup reader("", "ann", "", "", "", home.path() + "/errors", "", "", false, true, false, "");
    const QString session = reader.pvtKeySessionFileForUser("ann");
    ASSERT_FALSE(session.isEmpty());
    EXPECT_EQ(kwtest::readFile(session), key.toUtf8());
    Backup::deletePvtKeySessionFile(session);
    app.reset();
    EXPECT_EQ(filesHolding(revealingForms({key, otherKey})), QStringList());
}

namespace {
volatile std::sig_atomic_t gTerminations = 0;
}

// The session bus ends under the running application (the desktop session
// went, its bus daemon died): the application goes on, says once that the
// keyring is gone, and a later login keeps the password in its owner-only
// files instead.
TEST_F(RememberedPassword, TheApplicationOutlivesItsSessionBusAndSaysOnceThatTheKeyringIsGone)
{
    // What the store says, from whichever thread asked it.
    QMutex saying;
    QStringList heard;
    KVSecretStore::setTrace([&](const QString &line) {
        QMutexLocker lock(&saying);
        heard << line;
    });
    auto said = [&] {
        QMutexLocker lock(&saying);
        return heard;
    };
    struct Restore
    {
        void (*old)(int);
        ~Restore()
        {
            std::signal(SIGTERM, old);
            KVSecretStore::setTrace(nullptr);
        }
    } restore{std::signal(SIGTERM, [](int) { gTerminations = gTerminations + 1; })};
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", kLoginPassword)}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    app = std::make_unique<kwtest::MainApplication>();
    if (!app->login()->mRememberMeCheckBox->isChecked())
        QTest::mouseClick(app->login()->mRememberMeCheckBox, Qt::LeftButton);
    QString error;
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", kLoginPassword, &error)) << error.toStdString();
    ASSERT_EQ(said(), QStringList()); // the keyring took the password
    const QString details = SVLocalizedString("LastUserLoginDetailsFilePath");
    ASSERT_FALSE(KVPlist::read(details).toMap().contains("KavrinPassword"));

    keyring.endBus();
    ASSERT_TRUE(kwtest::waitUntil([&] { return !said().isEmpty() || gTerminations != 0; }, 20000))
        << "nothing said about the keyring that went";
    EXPECT_EQ(gTerminations, 0) << "the lost bus sent SIGTERM";
    EXPECT_TRUE(said().value(0).contains("session bus")) << said().value(0).toStdString();

    // The application still works: another login, the password now in the
    // owner-only file, and nothing more said.
    app.reset();
    app = std::make_unique<kwtest::MainApplication>();
    // The details on file name no password: the user types it again.
    ASSERT_TRUE(kwtest::loginThroughView(*app, "ann", kLoginPassword, &error)) << error.toStdString();
    EXPECT_EQ(KVStringExtensions::decryptedString(KVPlist::read(details).toMap().value("KavrinPassword").toString()),
              kLoginPassword);
    EXPECT_EQ(QFileInfo(details).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(said().size(), 1) << said().join('\n').toStdString();
    EXPECT_EQ(gTerminations, 0);
}

// The same for the scheduling daemon, which runs for the whole session: it
// took a job's password from the keyring, then its session bus ends; it
// goes on polling and says once that the keyring is gone.
TEST_F(RememberedPassword, TheSchedulingDaemonOutlivesItsSessionBus)
{
    // This process wrote the job through the keyring too: it must outlive
    // the bus as well.
    struct Restore
    {
        void (*old)(int);
        ~Restore() { std::signal(SIGTERM, old); }
    } restore{std::signal(SIGTERM, [](int) { gTerminations = gTerminations + 1; })};
    kwtest::AccountService service(kwtest::loginFixtures({kwtest::odxAccount("ann", kLoginPassword)}));
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    ASSERT_TRUE(kwtest::useServiceTable(service, home.path()));
    const QString docs = home.path() + "/Documents";
    ASSERT_TRUE(kwtest::writeFile(docs + "/file.txt", "figures"));
    const QString set = home.path() + "/Backupset-ann.plist";
    ASSERT_TRUE(KVPlist::write(set, QVariantList{docs}));
    // A job of an account without login details on this computer: its
    // password goes to the keyring with the job, and the daemon reads it there.
    KavrinScheduleItem job;
    job.username = "a";
    job.kavrinUserName = "ann";
    job.password = KVStringExtensions::encryptedString(kStorePassword);
    job.frequency = KavrinScheduleItem::Immediate;
    job.scheduleTime = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch()).toLocalTime();
    job.processReferenceFile = set;
    job.serverName = "127.0.0.1";
    {
        KVFileLock lock(KavrinScheduleArchive::path());
        ASSERT_TRUE(KavrinScheduleArchive::write(KavrinScheduleArchive::path(), {job}));
    }
    ASSERT_FALSE(kwtest::readFile(KavrinScheduleArchive::path()).contains(kStorePassword.toUtf8()));
    const QString trace = SVLocalizedString("DaemonTraceFilePath");
    auto traced = [&] { return QString::fromUtf8(kwtest::readFile(trace)); };

    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KW_CONFIG_TABLE", home.path() + "/Localizable.plist");
    env.insert("KW_TIMING", "SchedulingDaemonPoll=0.1,RsyncRetryPause=0.03,RsyncLastRetryPause=0.03");
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(kwtest::binDir() + "/kw-scheduling-daemon", {});
    ASSERT_TRUE(daemon.waitForStarted(10000));
    struct Stop
    {
        QProcess &p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                p.terminate();
                if (!p.waitForFinished(20000))
                    p.kill();
                p.waitForFinished(5000);
            }
        }
    } stop{daemon};
    ASSERT_TRUE(kwtest::waitUntil([&] { return traced().contains("backup of ann ended"); }, 120000)) << traced().toStdString();
    ASSERT_FALSE(traced().contains("No Secret Service answers")) << traced().toStdString();

    keyring.endBus();
    ASSERT_TRUE(kwtest::waitUntil(
        [&] { return traced().contains("No Secret Service answers") || daemon.state() == QProcess::NotRunning; }, 20000))
        << traced().toStdString();
    EXPECT_EQ(daemon.state(), QProcess::Running) << traced().toStdString();
    EXPECT_EQ(gTerminations, 0);
    EXPECT_TRUE(traced().contains("No Secret Service answers (the session bus went away)")) << traced().toStdString();
    EXPECT_FALSE(traced().contains("was asked to end")) << traced().toStdString();
    // It still answers as a running daemon does: it ends when asked.
    daemon.terminate();
    ASSERT_TRUE(daemon.waitForFinished(20000));
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(traced().count("No Secret Service answers"), 1) << traced().toStdString();
}
