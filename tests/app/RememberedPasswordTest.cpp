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
#include "RsyncServerKit.h"
#include "app/views/BackupViewController.h"
#include "app/views/ProgressViewController.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVSecretStore.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/SVUtility.h"
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "platform/KVFileLock.h"
#include "platform/KVTiming.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QJsonObject>

#include <gtest/gtest.h>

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

    // Each password, its scramble, and both in base64, each also as XML
    // text writes it (a scramble may hold "<" or "&").
    static QList<QByteArray> revealingForms()
    {
        QList<QByteArray> forms;
        for (const QString &p : {kLoginPassword, kStorePassword})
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
