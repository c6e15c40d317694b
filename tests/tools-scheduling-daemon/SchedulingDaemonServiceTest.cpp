// The daemon as a service of the user's session: its systemd user units and
// the launcher that the monitor uses to start it.

#include "KWSchedulerFixture.h"
#include "KWTestSupport.h"

#include "monitor/scheduler/KavrinSchedulerDaemonLauncher.h"
#include "platform/KVProcesses.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include "KWTempDir.h"
#include <gtest/gtest.h>
#include <unistd.h>

using kwtest::SchedulerHome;
using Outcome = KavrinSchedulerDaemonLauncher::Outcome;

namespace {

// Starts the launcher and runs an event loop for up to 30 s until `done` arrives. The spy is
// attached only after the start, so `done` has to come later from the event loop; one emitted
// inside startIfNotRunning would be missed.
Outcome launch(QString *detail = nullptr)
{
    KavrinSchedulerDaemonLauncher *launcher = KavrinSchedulerDaemonLauncher::startIfNotRunning();
    QSignalSpy spy(launcher, &KavrinSchedulerDaemonLauncher::done);
    EXPECT_TRUE(spy.wait(30000));
    // EXPECT_TRUE does not leave the function, so a timeout still gets here and must not reach
    // at(0) on an empty spy.
    if (spy.isEmpty())
        return Outcome::Failed;
    if (detail)
        *detail = spy.at(0).at(1).toString();
    return spy.at(0).at(0).value<Outcome>();
}

// A stand-in for the user manager's command: records its arguments, answers
// with `status`.
QString fakeSystemctl(const QString &folder, int status)
{
    const QString path = folder + "/systemctl";
    // The arguments file is overwritten by each call, so it shows the latest one only. With status
    // 1 the script also prints the bus error on stderr before `exit 1`; with 0 it stays silent.
    kwtest::writeFile(path, QString("#!/bin/sh\necho \"$@\" > '%1/systemctl.args'\n%2exit %3\n")
                                .arg(folder, status ? "echo 'Failed to connect to bus: No medium found' >&2\n" : "")
                                .arg(status)
                                .toUtf8());
    // A newly written file is not executable, and the script is run as a program.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

} // namespace

TEST(SchedulingDaemonService, TheUserUnitsPassSystemdAnalyzeVerify)
{
    const QString analyze = "/usr/bin/systemd-analyze";
    if (!QFileInfo(analyze).isExecutable())
        GTEST_SKIP() << "systemd-analyze is not installed on this machine (package systemd), so the units cannot be verified";
    kwtest::TempDir runtime; // the user manager's runtime folder that verify sets up
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    for (const char *unit : {"kavrin-wanderly-scheduler.service", "solvane-wanderly-scheduler.service"}) {
        SCOPED_TRACE(unit);
        const QString path = kwtest::shareDir() + "/systemd/user/" + unit;
        const QString text = QString::fromUtf8(kwtest::readFile(path));
        // The line breaks on both sides make this a whole-line match, so a longer path or extra
        // arguments would fail.
        EXPECT_TRUE(text.contains("\nExecStart=" + SchedulerHome::daemonProgram() + "\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nRestart=on-failure\n"));
        // 3 is the status a second daemon exits with when one already runs; without this line,
        // Restart=on-failure would start it over and over.
        EXPECT_TRUE(text.contains("\nRestartPreventExitStatus=3\n"));
        const kwtest::ProgramRun run = kwtest::runProgram(analyze, {"--user", "verify", path}, {"XDG_RUNTIME_DIR=" + runtime.path()});
        EXPECT_EQ(run.status, 0) << run.err.constData();
        // verify can print warnings and still exit with 0, so the status alone is not enough.
        EXPECT_EQ(run.err.trimmed(), QByteArray()) << "warnings: " << run.err.constData();
    }
}

TEST(SchedulingDaemonService, WithoutAUserManagerTheDaemonStartsDirectlyOnceAndAtTheNextLogins)
{
    kwtest::TempDir bin;
    const QString daemon = bin.path() + "/kw-scheduling-daemon"; // a copy of its own: no other test's daemon counts
    ASSERT_TRUE(QFile::copy(SchedulerHome::daemonProgram(), daemon));
    SchedulerHome home({{"SchedulingDaemonExecPath", daemon}, {"SystemctlPath", fakeSystemctl(bin.path(), 1)}});

    QString detail;
    EXPECT_EQ(launch(&detail), Outcome::StartedDirectly) << detail.toStdString();
    // The detail passes on what systemctl wrote on stderr, which tells why the user manager was
    // not used.
    EXPECT_TRUE(detail.contains("Failed to connect to bus")) << detail.toStdString();
    EXPECT_EQ(kwtest::readFile(bin.path() + "/systemctl.args").trimmed(), "--user enable --now kavrin-wanderly-scheduler.service");
    ASSERT_TRUE(kwtest::waitUntil([&] { return KVProcesses::isRunning(daemon, ::getuid()); }));
    // Kept to compare after the second launch: the same pids mean that nothing was restarted or
    // added.
    const QList<pid_t> running = KVProcesses::find(daemon, ::getuid());
    const QString entry = QString::fromUtf8(kwtest::readFile(home.home() + "/.config/autostart/kavrin-wanderly-scheduler.desktop"));
    EXPECT_TRUE(entry.contains("\nExec=" + daemon + "\n")) << entry.toStdString();
    // systemd's autostart generator leaves out entries with this key, so a later session with a
    // user manager does not start the daemon from here as well.
    EXPECT_TRUE(entry.contains("\nX-systemd-skip=true\n"));

    EXPECT_EQ(launch(), Outcome::AlreadyRunning);
    EXPECT_EQ(KVProcesses::find(daemon, ::getuid()), running);
    for (pid_t pid : running)
        EXPECT_EQ(KVProcesses::stop(pid), 0);
    EXPECT_TRUE(kwtest::waitUntil([&] { return !KVProcesses::isRunning(daemon, ::getuid()); }));
}

TEST(SchedulingDaemonService, WithAUserManagerItsUnitIsEnabledAndStarted)
{
    kwtest::TempDir bin;
    const QString daemon = bin.path() + "/kw-scheduling-daemon";
    ASSERT_TRUE(QFile::copy(SchedulerHome::daemonProgram(), daemon));
    SchedulerHome home({{"SchedulingDaemonExecPath", daemon}, {"SystemctlPath", fakeSystemctl(bin.path(), 0)}});

    EXPECT_EQ(launch(), Outcome::StartedByUserManager);
    EXPECT_EQ(kwtest::readFile(bin.path() + "/systemctl.args").trimmed(), "--user enable --now kavrin-wanderly-scheduler.service");
    EXPECT_FALSE(KVProcesses::isRunning(daemon, ::getuid())); // the (stand-in) user manager runs it
    // The autostart entry belongs to the direct start; beside an enabled unit it would be a second
    // way to start the daemon.
    EXPECT_FALSE(QFileInfo::exists(home.home() + "/.config/autostart/kavrin-wanderly-scheduler.desktop"));
}
