/*
 * Drives the uninstaller through its own buttons and then looks at what became of the processes,
 * files, login items and texts. The fixture builds a small installation and a home, names both in
 * a table that useTable writes out, and puts in a backend whose record decides whether rights are
 * granted, refused or not to be had. A test first changes the table or the record, then creates
 * the uninstaller, calls awakeFromNib and sets the answer for the confirmation before it clicks.
 * The first click leads from Welcome to Uninstall, the second does the work. Everything set for
 * the whole process is taken back in TearDown.
 */
#include "uninstaller/SVUninstaller.h"

#include "FakePrivilegeBackend.h"
#include "KWDarkTheme.h"
#include "KWTestSupport.h"

#include "foundation/AlertPaneWindowController.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"
#include "platform/KVTiming.h"
#include "uninstaller/KVLoginItems.h"
#include "uninstaller/SVAuthentication.h"
#include "uninstaller/SVUninstallerWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

// A stand-in installation with the product's programs running from it, the
// user's files of the product in a home of its own, login items, and a
// configuration table that names them all.
class SVUninstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setApplication(SVConfigurationTable::Application::Uninstaller);
        KVTiming::set(QStringLiteral("ProcessStopGrace"), 2.0);
        ASSERT_TRUE(install.isValid());
        r = install.path();
        h = home.path();
        // Real binaries are copied because a running program is recognised by the path of its
        // executable. A script would show up as its interpreter.
        for (const char *name : {"kavrin-wanderly", "kavrin-wanderly-monitor", "kw-storage-utility", "stunnel4"}) {
            const QString path = r + "/bin/" + name;
            QDir().mkpath(r + "/bin");
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        ASSERT_TRUE(kwtest::writeFile(r + "/share/kavrin-wanderly/images/a.png", "image"));
        // The receipt lists three programs and one whole folder. stunnel4 lies in the same bin
        // folder but is left out on purpose, so that a run can show that only listed paths go.
        ASSERT_TRUE(kwtest::writeFile(r + "/uninstall-manifest.txt",
                                      (r + "/bin/kavrin-wanderly\n" + r + "/bin/kavrin-wanderly-monitor\n" + r
                                       + "/bin/kw-storage-utility\n" + r + "/share/kavrin-wanderly\n")
                                          .toUtf8()));
        // The table below refers to these files by index, 0 to 4. A change of the order here has
        // to be made there too.
        userFiles = {h + "/.config/kavrin-wanderly/UserDefaults.plist",
                     h + "/.config/kavrin-wanderly/MonitorUserDefaults.plist",
                     h + "/.local/share/kavrin-wanderly/Kavrin Wanderly",
                     h + "/.local/share/kavrin-wanderly/LoginInfo.plist",
                     h + "/.local/share/kavrin-wanderly/Scheduler/ApplicationStatus.plist"};
        for (const QString &file : userFiles)
            ASSERT_TRUE(kwtest::writeFile(file, "x"));
        // The folder is asked of the product's own code, so the test writes the login items where
        // the uninstaller looks for them.
        autostart = KVLoginItems::autostartFolder();
        // The three entries differ in form: this one has a quoted program followed by an argument,
        // the next a bare path. Both start the product and have to go.
        ASSERT_TRUE(kwtest::writeFile(autostart + "/kavrin-wanderly-monitor.desktop",
                                      ("[Desktop Entry]\nType=Application\nExec=\"" + r
                                       + "/bin/kavrin-wanderly-monitor\" --hidden\n")
                                          .toUtf8()));
        ASSERT_TRUE(kwtest::writeFile(autostart + "/kavrin-wanderly.desktop",
                                      ("[Desktop Entry]\nExec=" + r + "/bin/kavrin-wanderly\n").toUtf8()));
        // Here the product's path is only an argument of another program. A search of the whole
        // line for the path would wrongly remove this entry.
        ASSERT_TRUE(kwtest::writeFile(autostart + "/editor.desktop",
                                      ("[Desktop Entry]\nExec=/usr/bin/editor " + r + "/bin/kavrin-wanderly\n").toUtf8()));

        // Kept as a member so that a test can change single values and call useTable again.
        // ExecuterPath names a program that was not put on disk, and a complete run still reports
        // no problem: a program that is not running needs no stopping.
        table = QVariantMap{
            {"ApplicationName", "Kavrin Wanderly"},
            {"ApplicationExecPath", r + "/bin/kavrin-wanderly"},
            {"MonitorExecPath", r + "/bin/kavrin-wanderly-monitor"},
            {"ExecuterPathODX", r + "/bin/kw-storage-utility"},
            {"ExecuterPath", r + "/bin/kw-rsync-adapter"},
            {"STunnelPath", r + "/bin/stunnel4"},
            {"STunnelPIDName", h + "/.local/state/kavrin-wanderly/tunnel/kavrin_int_ssl.pid"},
            {"UninstallHelperPath", kwtest::binDir() + "/kavrin-wanderly-uninstall-helper"},
            {"ApplicationPreferenceFile", userFiles[0]},
            {"MonitorUserDefaultsFile", userFiles[1]},
            {"ShortcutPath", userFiles[2]},
            {"LoginInfo", userFiles[3]},
            {"ApplicationStatusPath", userFiles[4]},
            {"ImagesFolderPath", kwtest::shareDir() + "/images"},
        };
        useTable();

        record.installRoot = r;
        SVAuthentication::sharedInstance().setBackend(std::make_unique<FakePrivilegeBackend>(&record));
    }

    // Hooks set by the tests refer to locals of their bodies, and the backend was given the
    // address of this fixture's record. Both are dropped here, before the next test could reach
    // them.
    void TearDown() override
    {
        AlertPaneWindowController::setAnswerHook({});
        SVAuthentication::sharedInstance().setBackend(nullptr);
        SVConfigurationTable::setTablePath(QString());
    }

    // Every call writes to the same path, so the path alone would not show that the table has
    // changed. The reset follows for that reason. Call it after each change of the table and
    // before the uninstaller is created.
    void useTable()
    {
        const QString path = h + "/table.plist";
        ASSERT_TRUE(KVPlist::write(path, table));
        SVConfigurationTable::setTablePath(path);
        SVConfigurationTable::reset();
    }

    void startProducts()
    {
        for (const char *name : {"kavrin-wanderly", "kavrin-wanderly-monitor", "kw-storage-utility"})
            running.append(children.start(r + "/bin/" + name, {"300"}));
        QProcess *tunnel = children.start(r + "/bin/stunnel4", {"300"});
        running.append(tunnel);
        // The tunnel is found through its pid file and not by its path alone, so its id goes into
        // the file that the table names.
        ASSERT_TRUE(kwtest::writeFile(table["STunnelPIDName"].toString(), QByteArray::number(tunnel->processId())));
        // start() can return before the child has become the copied program. Going on too early,
        // the uninstaller might find nothing to stop.
        ASSERT_TRUE(kwtest::waitUntil([&] {
            return SVAuthentication::sharedInstance().getPID(r + "/bin/stunnel4") != 0
                && SVAuthentication::sharedInstance().getPID(r + "/bin/kavrin-wanderly") != 0;
        }));
    }

    // The answer is the number of the button: 0 agrees and 1 is "No". The hook stays until it is
    // replaced or TearDown clears it, so one call serves several clicks.
    static void answerConfirmation(int answer)
    {
        AlertPaneWindowController::setAnswerHook([answer](AlertPaneWindowController &) { return answer; });
    }

    // The picture shown by a label does not tell which file it came from, so the name is read from
    // the property kept beside it. The blue dot marks the current screen.
    static QStringList dots(const SVUninstaller &u)
    {
        QStringList names;
        for (QLabel *cell : u.imageCells)
            names << cell->property("image").toString();
        return names;
    }

    // Members are built in this order and destroyed in reverse. The home is thus in place before
    // SetUp asks for any folder, and the child processes go before the folder that holds their
    // programs.
    kwtest::TempHome home;
    kwtest::TempDir install;
    QString r, h, autostart;
    QStringList userFiles;
    QVariantMap table;
    FakePrivilegeBackend::Record record;
    kwtest::ChildProcesses children;
    QList<QProcess *> running;
};

} // namespace

TEST_F(SVUninstallerTest, ACompleteRunStopsTheProgramsAndRemovesTheProduct)
{
    startProducts();
    SVUninstaller u;
    u.awakeFromNib();
    EXPECT_EQ(u.currentScreen(), SVUninstaller::Welcome);
    EXPECT_EQ(u.tabTitle->text(), "Welcome to  Kavrin Wanderly Uninstaller");
    EXPECT_EQ(dots(u), (QStringList{"DotBlue.tif", "DotGray.tif", "DotGray.tif"}));
    EXPECT_FALSE(u.previousButton->isEnabled());
    EXPECT_FALSE(kwtest::saveScreenshot(u.window, "uninstaller-welcome").isEmpty());

    // "No" is the default answer and keeps the welcome screen.
    answerConfirmation(1);
    // The click returns after the hook has answered. With 1 the screen stays as it was, and the
    // same button can be used again below.
    u.nextButton->click();
    EXPECT_EQ(u.currentScreen(), SVUninstaller::Welcome);

    answerConfirmation(0);
    u.nextButton->click();
    ASSERT_EQ(u.currentScreen(), SVUninstaller::Uninstall);
    EXPECT_EQ(u.nextButton->text(), "Uninstall");
    EXPECT_EQ(dots(u), (QStringList{"DotGray.tif", "DotBlue.tif", "DotGray.tif"}));
    EXPECT_EQ(u.mPaneBox1TextField->text(), "Click Uninstall to remove Kavrin Wanderly from your machine");
    EXPECT_FALSE(kwtest::saveScreenshot(u.window, "uninstaller-uninstall").isEmpty());

    // The whole uninstall happens within this click, so the final screen and its texts can be
    // checked right after it.
    u.nextButton->click();
    ASSERT_EQ(u.currentScreen(), SVUninstaller::Done) << u.problems().join('\n').toStdString();
    EXPECT_TRUE(u.problems().isEmpty()) << u.problems().join('\n').toStdString();
    // The text is compared as a string, so the six decimals, the form that printf's %f gives,
    // belong to what is expected.
    EXPECT_EQ(u.uninstallProgressText->text(), "72.000000");
    EXPECT_EQ(u.mPaneBox2TextField->text(), "Uninstalling Kavrin Wanderly");
    EXPECT_EQ(u.mPaneBox3TextField->text(), "Successfully Uninstalled Kavrin Wanderly");
    EXPECT_EQ(u.nextButton->text(), "Close");
    EXPECT_EQ(dots(u), (QStringList{"DotGray.tif", "DotGray.tif", "DotBlue.tif"}));
    EXPECT_FALSE(kwtest::saveScreenshot(u.window, "uninstaller-done").isEmpty());

    // The uninstaller stops the programs by process id and not through these objects, so each
    // QProcess notices the end only when its events are handled.
    for (QProcess *p : running)
        EXPECT_TRUE(kwtest::waitUntil([p] { return p->state() == QProcess::NotRunning; }, 10000));
    // The order matters: the receipt is the list the first action works from, so it can go only
    // after that action.
    EXPECT_EQ(record.actions, (QStringList{"remove-installed-files", "remove-receipt"}));
    for (const char *gone : {"/bin/kavrin-wanderly", "/bin/kavrin-wanderly-monitor", "/share/kavrin-wanderly",
                             "/uninstall-manifest.txt"})
        EXPECT_FALSE(QFileInfo::exists(r + gone)) << gone;
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/stunnel4")); // not the product's to remove
    for (const QString &file : userFiles)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(autostart + "/kavrin-wanderly.desktop"));
    EXPECT_FALSE(QFileInfo::exists(autostart + "/kavrin-wanderly-monitor.desktop"));
    EXPECT_TRUE(QFileInfo::exists(autostart + "/editor.desktop"));

    // The spy is connected before the click, because a signal sent earlier would not be counted.
    // The Close button only asks for the end by this signal, which leaves the test process
    // running.
    QSignalSpy terminate(&u, &SVUninstaller::terminateRequested);
    u.nextButton->click();
    EXPECT_EQ(terminate.count(), 1);
}

TEST_F(SVUninstallerTest, ARefusedPasswordLeavesEverythingInPlace)
{
    startProducts();
    // Set before any click, since the right is asked for in the second one. The programs are
    // already running, so the checks below also show whether something was stopped too early.
    record.grantedWithPassword = false;
    SVUninstaller u;
    u.awakeFromNib();
    answerConfirmation(0);
    u.nextButton->click();
    u.nextButton->click();

    // A refusal leads back to the Uninstall screen and not to Done, with the progress at 0 and
    // both buttons enabled, so the user can try again or go back.
    EXPECT_EQ(u.currentScreen(), SVUninstaller::Uninstall);
    EXPECT_EQ(u.uninstallationProgress->value(), 0);
    EXPECT_TRUE(u.previousButton->isEnabled());
    EXPECT_TRUE(u.nextButton->isEnabled());
    // Exactly one dialog: a refused password does not make the uninstaller ask again by itself.
    EXPECT_EQ(record.passwordDialogs, 1);
    EXPECT_TRUE(record.actions.isEmpty());
    // The programs still run and the user's files still exist, so the right is settled before the
    // first change of any kind.
    for (QProcess *p : running)
        EXPECT_EQ(p->state(), QProcess::Running);
    for (const QString &file : userFiles)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
    EXPECT_TRUE(QFileInfo::exists(autostart + "/kavrin-wanderly.desktop"));

    u.previousButton->click();
    EXPECT_EQ(u.currentScreen(), SVUninstaller::Welcome);
}

TEST_F(SVUninstallerTest, WhatCannotBeRemovedIsNamedAndTheReceiptStays)
{
    // A per-user value outside the home folder, a missing key, and an
    // installed path behind a link.
    kwtest::TempDir elsewhere;
    ASSERT_TRUE(kwtest::writeFile(elsewhere.path() + "/precious.plist", "keep"));
    // The same file is put in danger twice: here as a setting that points outside the home, and
    // below as an installed path that leads through a link.
    table["ApplicationPreferenceFile"] = elsewhere.path() + "/precious.plist";
    table.remove("LoginInfo");
    useTable();
    // The listed path r/linked/precious.plist looks as if it lay in the installation, but the link
    // leads to the other folder. The helper has to refuse it by where it really leads.
    ASSERT_TRUE(QFile::link(elsewhere.path(), r + "/linked"));
    ASSERT_TRUE(kwtest::writeFile(r + "/uninstall-manifest.txt",
                                  (r + "/bin/kavrin-wanderly\n" + r + "/linked/precious.plist\n").toUtf8()));

    SVUninstaller u;
    u.awakeFromNib();
    answerConfirmation(0);
    u.nextButton->click();
    u.nextButton->click();

    // Problems do not stop the run. It reaches the last screen, and what could be removed, such as
    // the first program of the list, is gone.
    ASSERT_EQ(u.currentScreen(), SVUninstaller::Done);
    EXPECT_EQ(kwtest::readFile(elsewhere.path() + "/precious.plist"), "keep");
    EXPECT_FALSE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
    // A listed path is still there, so the second action is not asked for and the receipt stays as
    // the record of what is left.
    EXPECT_TRUE(QFileInfo::exists(r + "/uninstall-manifest.txt"));
    EXPECT_EQ(record.actions, QStringList{"remove-installed-files"});
    // The closing text must name each leftover: the outside file by its path, the missing setting
    // by its key and the refused path in the helper's own words.
    const QString text = u.mPaneBox3TextField->text();
    EXPECT_FALSE(text.startsWith("Successfully")) << text.toStdString();
    EXPECT_TRUE(text.contains(elsewhere.path() + "/precious.plist")) << text.toStdString();
    EXPECT_TRUE(text.contains("LoginInfo")) << text.toStdString();
    EXPECT_TRUE(text.contains("refused " + r + "/linked/precious.plist")) << text.toStdString();
    EXPECT_FALSE(kwtest::saveScreenshot(u.window, "uninstaller-done-with-problems").isEmpty());
}

TEST_F(SVUninstallerTest, TheSecondBrandingHasItsOwnTexts)
{
    // Only the name changes, all paths stay. The texts checked below must therefore take the name
    // from the table and cannot have it built in.
    table["ApplicationName"] = "Solvane Wanderly";
    useTable();
    // The test is about texts alone. With the password refused, the second click sets them without
    // removing anything.
    record.grantedWithPassword = false;
    SVUninstaller u;
    u.awakeFromNib();
    EXPECT_EQ(u.tabTitle->text(), "Welcome to  Solvane Wanderly Uninstaller");
    EXPECT_EQ(u.mApplicationNameField->text(), "Solvane Wanderly");
    QString asked;
    // Besides answering, the hook copies what the pane shows, because the pane cannot be looked at
    // after the click has returned.
    AlertPaneWindowController::setAnswerHook([&asked](AlertPaneWindowController &pane) {
        asked = pane.mTitleString->text() + "|" + pane.mMessageString->text();
        return 0;
    });
    u.nextButton->click();
    // Title and message are joined with a bar, so one comparison covers both: the title has to end
    // exactly where the bar stands.
    EXPECT_TRUE(asked.startsWith("Solvane Wanderly|Stop any backup operation")) << asked.toStdString();
    EXPECT_EQ(u.tabTitle->text(), "Easy Uninstaller");
    EXPECT_EQ(u.mPaneBox1TextField->text(), "Click Uninstall to remove Solvane Wanderly from your machine");
    u.nextButton->click();
    // This text is there although the right was refused, so it is set before the password is asked
    // for.
    EXPECT_EQ(u.mPaneBox2TextField->text(), "Uninstalling Solvane Wanderly");
}

TEST_F(SVUninstallerTest, WithoutAWayToAskForRightsTheWindowSaysSoAndNothingChanges)
{
    startProducts();
    // This differs from a refusal: there is no means of asking at all, and the string gives the
    // reason that the user should read.
    record.unavailable = "/usr/bin/pkexec is not installed";
    SVUninstaller u;
    u.awakeFromNib();
    answerConfirmation(0);
    u.nextButton->click();
    ASSERT_EQ(u.currentScreen(), SVUninstaller::Uninstall);
    QString shown;
    // Set only after the first click, so that the pane caught here is the message about the rights
    // and not the confirmation. The first hook would have answered it without keeping the text.
    AlertPaneWindowController::setAnswerHook([&shown](AlertPaneWindowController &pane) {
        shown = pane.mMessageString->text();
        return 1;
    });
    u.nextButton->click();

    // The message has three parts to find: what is wrong, the backend's reason and the action that
    // could not be run.
    EXPECT_TRUE(shown.contains("Administrator rights cannot be asked for on this computer")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("/usr/bin/pkexec is not installed")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("remove-installed-files")) << shown.toStdString();
    EXPECT_EQ(u.currentScreen(), SVUninstaller::Uninstall);
    EXPECT_TRUE(u.nextButton->isEnabled());
    EXPECT_TRUE(u.previousButton->isEnabled());
    // No dialog is counted, which tells this case from a refused password, where there is one.
    EXPECT_EQ(record.passwordDialogs, 0);
    EXPECT_TRUE(record.actions.isEmpty());
    for (QProcess *p : running)
        EXPECT_EQ(p->state(), QProcess::Running);
    for (const QString &file : userFiles)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
}

// With the uninstaller's own table: the files the monitor writes by its own
// table (its preferences, the schedule archive with the scheduled accounts'
// passwords) are removed too.
TEST_F(SVUninstallerTest, TheMonitorsPreferencesAndTheScheduleArchiveAreRemoved)
{
    QVariantMap own = KVPlist::read(kwtest::shareDir() + "/uninstaller/Localizable.plist").toMap();
    ASSERT_FALSE(own.isEmpty());
    for (const char *key : {"ApplicationExecPath", "MonitorExecPath", "ExecuterPathODX", "ExecuterPath", "STunnelPath",
                            "STunnelPIDName", "UninstallHelperPath"})
        own.insert(key, table.value(key));
    table = own;
    useTable();
    const QVariantMap monitor = KVPlist::read(kwtest::shareDir() + "/monitor/Localizable.plist").toMap();
    QStringList monitorFiles;
    // The paths come from the monitor's table and not from the uninstaller's. If the two tables
    // ever name different files, the monitor's files stay behind and this test fails.
    for (const char *key : {"MonitorPreferencesFilePath", "SchedulerSettingsFile"}) {
        QString path = monitor.value(key).toString();
        // The next step cuts off one character and puts the home in front, so "~/a/b" becomes h +
        // "/a/b". For a path of another form that would give a wrong file, hence the check.
        ASSERT_TRUE(path.startsWith("~/")) << key;
        path = h + path.mid(1);
        ASSERT_TRUE(kwtest::writeFile(path, "x"));
        monitorFiles << path;
    }

    SVUninstaller u;
    u.awakeFromNib();
    answerConfirmation(0);
    u.nextButton->click();
    u.nextButton->click();
    ASSERT_EQ(u.currentScreen(), SVUninstaller::Done);
    for (const QString &file : monitorFiles)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
}

TEST_F(SVUninstallerTest, ACopyOfThePackageManagerKeepsItsFilesAndTheUserIsToldWhichPackage)
{
    // The package manager's list names this executable (and others): the
    // installed files are the package's.
    const QString list = h + "/dpkg-info/kavrin-wanderly.list";
    // The list has one path on each line, as dpkg writes it. The running test program takes the
    // place of the uninstaller, and its canonical path is used so that a link on the way to it
    // does not prevent the match.
    ASSERT_TRUE(kwtest::writeFile(list, ("/.\n/usr\n" + QFileInfo(QCoreApplication::applicationFilePath())
                                                          .canonicalFilePath() + "\n/usr/bin/other\n")
                                            .toUtf8()));
    table["PackageName"] = "kavrin-wanderly";
    table["PackageFileList"] = list;
    useTable();
    // Checked before the run, because everything below depends on it: with an empty result the
    // uninstaller would take the way with the helper.
    ASSERT_EQ(SVUninstaller::installingPackage(), "kavrin-wanderly");
    startProducts();
    // With this set, any request for rights would end on the Uninstall screen with a message.
    // Reaching Done therefore shows that none was made.
    record.unavailable = "no polkit here"; // not asked for
    SVUninstaller u;
    u.awakeFromNib();
    answerConfirmation(0);
    u.nextButton->click();
    u.nextButton->click();
    ASSERT_EQ(u.currentScreen(), SVUninstaller::Done) << u.problems().join('\n').toStdString();
    EXPECT_TRUE(u.problems().isEmpty()) << u.problems().join('\n').toStdString();
    EXPECT_TRUE(u.mPaneBox3TextField->text().contains("installed by the package manager"));
    EXPECT_TRUE(u.mPaneBox3TextField->text().contains("sudo apt remove kavrin-wanderly"));
    EXPECT_TRUE(record.actions.isEmpty()) << record.actions.join(' ').toStdString();
    // Only the installed files are left to the package manager. The programs are still stopped and
    // the user's own files still removed, as the loops below check.
    EXPECT_TRUE(QFileInfo::exists(r + "/bin/kavrin-wanderly"));
    EXPECT_TRUE(QFileInfo::exists(r + "/uninstall-manifest.txt"));
    for (QProcess *p : running)
        EXPECT_TRUE(kwtest::waitUntil([p] { return p->state() == QProcess::NotRunning; }, 10000));
    for (const QString &file : userFiles)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();

    // A list that does not name this program: the self-removal stays.
    ASSERT_TRUE(kwtest::writeFile(list, "/usr/bin/kavrin-wanderly-uninstaller\n"));
    EXPECT_TRUE(SVUninstaller::installingPackage().isEmpty());
}

// Under the Fusion style with a dark palette the uninstaller's texts read
// on its window.
TEST_F(SVUninstallerTest, UnderADarkThemeTheWelcomeScreenReads)
{
    // Declared before the uninstaller, so the dark palette is in force when the window is built
    // and is still there when the window goes.
    kwtest::DarkTheme dark;
    SVUninstaller u;
    u.awakeFromNib();
    u.window->show();
    // The window has to be on screen before its label areas are measured, since a layout is
    // settled only when the window is shown.
    ASSERT_TRUE(kwtest::waitUntil([&] { return u.window->isVisible(); }));
    kwtest::expectReadable("the welcome screen", u.window, kwtest::labelAreas(u.window));
    EXPECT_FALSE(kwtest::saveScreenshot(u.window, "UninstallerDark").isEmpty());
}
