/*
 * SetUp prepares a temporary home, a patched string table, short delays and a test drive before it
 * constructs and joins the controllers, and TearDown undoes this. A test typically makes files,
 * logs in, hands the tab a backup set, starts the backup and blocks in waitForEnd. Results come
 * back through lists the fixture fills: outcomes from the tab's backupEnded signal, alertTexts and
 * alertTitles from the alert hook. The remaining helpers read what a backup leaves behind: the
 * session log, the drive folder and the catalogue.
 */
#pragma once

// The backup tab with its neighbours as the main window wires them: the
// main controller with a logged-in account, the local tree's controller,
// the tab controller with its mini progress, the progress panel; the real
// storage utility onto a folder presented as the drive "Drive"; alerts
// answered from a script.

#include "app/shell/KVLoginViewInterface.h"
#include "app/shell/KVMainController.h"
#include "app/shell/KVTabViewController.h"
#include "app/views/BackupViewController.h"
#include "app/views/FileSystemController.h"
#include "app/views/ProgressViewController.h"
#include "catalogue/KVDatabaseWrapper.h"
#include "catalogue/KavrinDBManager.h"
#include "engine/ODXBackupManager.h"
#include "foundation/AlertPaneWindowController.h"
#include "foundation/KVStringExtensions.h"
#include "foundation/KVSupportFileManager.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "platform/KVVolumes.h"

#include "KWSessionTestSupport.h"
#include "KWTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kwtest {

// Answers from two maps the test fills in before logging in. It reports itself connected and past
// the first login, and its window calls do nothing.
class BackupTabLoginView : public KVLoginViewInterface
{
public:
    QVariantMap user, account;
    QVariantMap loggedInUserDetails() const override { return user; }
    QVariantMap loggedInAccountDetails() const override { return account; }
    bool isDisconnected() const override { return false; }
    void setIsDisconnected(bool) override {}
    bool isFirstTimeLogin() const override { return false; }
    void autoLogin() override {}
    void displayFloatingWindow() override {}
    void hideFloatingWindow() override {}
};

class BackupTabTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The main table, with a monitor that is never there.
        QVariantMap table = KVPlist::read(shareDir() + "/main/Localizable.plist").toMap();
        ASSERT_FALSE(table.isEmpty());
        table.insert("MonitorExecPath", home.path() + "/no-monitor");
        // Inserted last, so a test's value replaces one with the same key, even MonitorExecPath.
        // The virtual call reaches the test's override because SetUp runs after construction.
        table.insert(extraTable());
        const QString tablePath = home.path() + "/Localizable.plist";
        ASSERT_TRUE(KVPlist::write(tablePath, table));
        SVConfigurationTable::setTablePath(tablePath);
        SVConfigurationTable::reset();

        // This delay goes through the environment, which processes started later inherit; the
        // others are set by calls in this process.
        qputenv("KW_TIMING", "StorageUtilityPoll=0.02");
        for (const char *name : {"RunnerPoll", "RunnerExitPause", "RunnerFinishDelay", "BackupRetryPause",
                                 "BackupRetryShortPause", "BackupEnumerationRecheck", "RestoreEndPause"})
            KVTiming::set(name, 0.03);
        KVTiming::set("BackupFirstBlockPause", 0);
        KVTiming::set("ProgressSyncLinePause", 0);
        KVTiming::set("CatalogueJournalTick", 0.05);
        KVTiming::set("CatalogueJournalPause", 0);
        KVTiming::set("BackupThumbnailTick", 0.2);
        KVTiming::set("BackupQuotaRefreshDelay", 0.05);
        ASSERT_TRUE(attachTestDrive(home.path()));
        QDir().mkpath(set());

        AlertPaneWindowController::setAnswerHook([this](AlertPaneWindowController &pane) {
            alertTexts << pane.mMessageString->text();
            alertTitles << pane.mTitleString->text();
            // Answers are used up in order, and 1 is given once the list is empty: with {0, 2} the
            // first alert gets 0, the second 2 and the third 1.
            return std::optional<int>(alertAnswers.isEmpty() ? 1 : alertAnswers.takeFirst());
        });

        controller = std::make_unique<KVMainController>();
        controller->setLoginView(&login);
        tabs = std::make_unique<KVTabViewController>();
        tabs->setMainController(controller.get());
        controller->setTabViewController(tabs.get());
        controller->setQuotaDelegate(tabs.get());
        fileSystem = std::make_unique<FileSystemController>();
        tab = std::make_unique<BackupViewController>();
        // Held as a plain pointer because setProgressView hands it to the tab; the fixture never
        // deletes it.
        panel = new ProgressViewController;
        tab->setMainController(controller.get());
        tab->setFileSystemObject(fileSystem.get());
        tab->setProgressView(panel);
        tab->setBackupsetView(nullptr);
        // The lambda captures the fixture and the connection has no context object, so it lasts as
        // long as the tab does. TearDown destroys the tab while outcomes still exists.
        QObject::connect(tab.get(), &BackupViewController::backupEnded,
                         [this](const QString &outcome) { outcomes << outcome; });
    }

    void TearDown() override
    {
        // The tab goes first because it was given the controller and the file system object as raw
        // pointers. The controller goes before tabs, which serves as its quota delegate; the
        // members' own destruction order would be the reverse for these two.
        tab.reset();
        fileSystem.reset();
        controller.reset();
        tabs.reset();
        KavrinDBManager::shutDownAll();
        // The hook captures this fixture, so it must be gone before the fixture is.
        AlertPaneWindowController::setAnswerHook(nullptr);
        qunsetenv("KVODX_FAULTS");
        qunsetenv("KW_TIMING");
        detachTestDrive();
        KVTiming::clear();
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }

    // Values a test adds to the table.
    virtual QVariantMap extraTable() const { return {}; }

    QString set() const { return home.path() + "/set"; }

    // n files in nested folders, each with its own content.
    QStringList makeFiles(const QString &folder, int n)
    {
        QStringList made;
        for (int i = 0; i < n; ++i) {
            // File 8 becomes d1/e2/file8.txt (8 % 7 = 1, 8 % 3 = 2). The folders repeat after 21
            // files.
            const QString path = QString("%1/d%2/e%3/file%4.txt").arg(folder).arg(i % 7).arg(i % 3).arg(i);
            writeFile(path, QString("content of %1\n").arg(i).repeated(1 + i % 5).toUtf8());
            made << path;
        }
        return made;
    }

    // Replaces the whole plist with a single entry for "ann". onDrive expects the name
    // "annlaptop", which loginODX passes.
    void writeComputerFolder(const QString &name)
    {
        const QString path = SVLocalizedString("MultipleMacStatePath");
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(KVPlist::write(
            path, QVariantMap{{"ann", QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", name}}}}));
    }

    // A drive account "ann" logs in with "Drive" as its destination.
    void loginODX()
    {
        KVSupportFileManager::kvFileManager()->setKavrinUserName("ann");
        // Application file 70 holds the path of the destination drive; a test can overwrite it and
        // call completeLogin again to see how the tab takes it.
        ASSERT_TRUE(writeFile(KVSupportFileManager::kvFileManager()->pathForApplicationFile(70),
                              KVVolumes::pathForDrive("Drive").toUtf8()));
        writeComputerFolder("annlaptop");
        login.user = {{"KavrinUsername", "ann"},
                      {"KavrinPassword", KVStringExtensions::encryptedString("secret")},
                      {"pvtkey", KVStringExtensions::encryptedString("my key")},
                      {"serverName", "127.0.0.1"},
                      {"webServerName", "127.0.0.1"},
                      {"EncodedPassword", "encoded-password"},
                      {"EncodedKey", "encoded-key"}};
        login.account = {{"IsODX", true}, {"EncType", "PRIVATE"}};
        completeLogin();
    }

    // Separate from loginODX so that a test can change the account or the files and log in again.
    // The validation flag is cleared each time, and the file system object gets its user name
    // before the tab initializes.
    void completeLogin()
    {
        controller->setPvtKeyValidatedcalledOnce(false);
        controller->loginSuccessfulWithDetails(login.user, login.account);
        fileSystem->setMUserName("ann");
        tab->initializers();
        QDir().mkpath(QFileInfo(SVLocalizedString("InteractiveSessionLog")).path());
    }

    // Call after login, which sets the user name on the file system object. The list replaces any
    // earlier set, and the tab is then told where it was saved.
    void writeBackupSet(const QStringList &paths)
    {
        const QString path = fileSystem->backupSetFilePath();
        ASSERT_FALSE(path.isEmpty());
        QDir().mkpath(QFileInfo(path).path());
        QVariantList list;
        for (const QString &p : paths)
            list << p;
        ASSERT_TRUE(KVPlist::write(path, list));
        tab->BackupSetSavedAtPath(path);
    }

    // Call before starting the process that is to read the script, since a child gets its
    // environment at launch. TearDown removes the variable so that later tests run without faults.
    void faults(const QString &script)
    {
        const QString path = home.path() + "/faults.txt";
        writeFile(path, script.toUtf8());
        qputenv("KVODX_FAULTS", path.toUtf8());
    }
    // Text that is empty or not a number counts as 0.
    int faultRuns() const { return readFile(home.path() + "/faults.txt.runs").trimmed().toInt(); }

    // Returns at once if outcomes already has an entry, so clear it before waiting for a second
    // backup in the same test. False means the time ran out.
    bool waitForEnd(int timeoutMs = 60000)
    {
        return waitUntil([&] { return !outcomes.isEmpty(); }, timeoutMs);
    }

    // Lets a test get two different getLogTime stamps. A timeout is not reported.
    void waitForNextSecond()
    {
        const QString now = SVUtility::getLogTime();
        waitUntil([&] { return SVUtility::getLogTime() != now; }, 3000);
    }

    // The path must start with a slash: "/x/a.txt" gives the account folder followed by
    // "/annlaptop/x/a.txt".
    QString onDrive(const QString &path) const { return driveAccountFolder() + "/annlaptop" + path; }

    // The messages of the current session log, in order.
    QStringList sessionLog() const
    {
        QStringList messages;
        for (const QString &line : QString::fromUtf8(readFile(tab->backupSessionFilePath())).split('\n')) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                messages << trimmed;
        }
        return messages;
    }
    // Drops whatever precedes the phrase, so counts can be compared without the start of the line.
    static QStringList countLines(const QStringList &log)
    {
        QStringList counts;
        for (const QString &line : log)
            if (line.contains("Number of files"))
                counts << line.mid(line.indexOf("Number of files"));
        return counts;
    }
    // Compares only line ends, so a prefix does not matter. Lines from sessionLog are trimmed, so
    // a message with trailing spaces would not match.
    static bool logHas(const QStringList &log, const QString &message)
    {
        for (const QString &line : log)
            if (line.endsWith(message))
                return true;
        return false;
    }

    // The full catalogue paths of every file in the account's catalogue.
    QSet<QString> catalogued(const QString &user = "ann")
    {
        struct Answer : KVDatabaseWrapperDelegate
        {
            QVariant output;
            void queryFinishedWithOutput(const QVariant &o) override { output = o; }
        } answer;
        const QString folder = KVSupportFileManager::kvFileManager()->pathForApplicationFile(44);
        // Without a database file the answer is an empty set, and nothing is opened.
        if (!QFileInfo::exists(folder + "/" + user + ".svds"))
            return {};
        KVDatabaseWrapper wrapper;
        if (!wrapper.initializeDatabaseAtPath(folder, user, true))
            return {};
        wrapper.setDelegate(&answer);
        // The result reaches the delegate, and output is read straight after this call, so the
        // answer has to arrive before it returns.
        wrapper.searchForKeyInsidePath({{"SearchKey", ""}, {"PathRootForSearch", "/"}});
        QSet<QString> out;
        for (const QVariant &entry : answer.output.toList()) {
            const QString name = entry.toMap().value("FileName").toString();
            // A trailing slash marks a folder: "/a/b/" is skipped, "/a/b/c.txt" is kept.
            if (!name.endsWith('/'))
                out.insert(name);
        }
        return out;
    }

    // Declared first, so it is destroyed last, after the members that may use files under it.
    TempHome home;
    BackupTabLoginView login;
    std::unique_ptr<KVMainController> controller;
    std::unique_ptr<KVTabViewController> tabs;
    std::unique_ptr<FileSystemController> fileSystem;
    std::unique_ptr<BackupViewController> tab;
    ProgressViewController *panel = nullptr; // the tab's
    QStringList alertTexts, alertTitles;
    QList<int> alertAnswers;
    QStringList outcomes;
};

} // namespace kwtest
