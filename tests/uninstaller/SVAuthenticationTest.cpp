#include "uninstaller/SVAuthentication.h"

#include "FakePrivilegeBackend.h"
#include "KWTestSupport.h"

#include "platform/KVTiming.h"

#include <QFile>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

class SVAuthenticationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auth.setBackend(std::make_unique<FakePrivilegeBackend>(&record));
        KVTiming::set(QStringLiteral("ProcessStopGrace"), 2.0);
        ASSERT_TRUE(bin.isValid());
    }

    // A program of its own path (a copy of sleep), as the product's programs.
    QString program(const QString &name)
    {
        const QString path = bin.path() + "/" + name;
        // QFile::copy does not overwrite and fails when the target exists, so a second request for
        // the same name gets the copy already made.
        if (!QFile::exists(path)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return path;
    }

    // QProcess learns of the child's end only when its events are handled, so the state is polled
    // and not read once after the kill.
    static bool ends(QProcess *p)
    {
        return kwtest::waitUntil([p] { return p->state() == QProcess::NotRunning; }, 10000);
    }

    // Declared before auth and so destroyed after it: the backend that auth owns has been given
    // this record's address.
    FakePrivilegeBackend::Record record;
    SVAuthentication auth;
    kwtest::TempDir bin;
    kwtest::ChildProcesses children;
};

} // namespace

TEST_F(SVAuthenticationTest, AsksForThePasswordOnlyWhenTheRightIsNotHeld)
{
    // A right already held needs no dialog, one given by password needs one. A refusal also counts
    // one dialog, since the user was asked.
    const struct
    {
        bool silently, withPassword;
        bool granted;
        int dialogs;
    } cases[] = {
        {true, false, true, 0},
        {false, true, true, 1},
        {false, false, false, 1},
    };
    for (const auto &c : cases) {
        // A fresh record also forgets the right granted in the round before. If that were kept,
        // the second case would show 0 dialogs and not 1.
        record = {};
        record.silentlyGranted = c.silently;
        record.grantedWithPassword = c.withPassword;
        EXPECT_EQ(auth.authenticate({"/opt/x/helper"}), c.granted);
        EXPECT_EQ(record.passwordDialogs, c.dialogs);
    }

    // A kept right serves the next request without a dialog until it is given up.
    record = {};
    ASSERT_TRUE(auth.authenticate({"/opt/x/helper"}));
    // The request names another program, yet the count stays at 1: the kept right is not tied to
    // the program it was first asked for.
    EXPECT_TRUE(auth.authenticate({"/opt/x/other"}));
    EXPECT_EQ(record.passwordDialogs, 1);
    auth.deauthenticate();
    EXPECT_EQ(record.revokes, 1);
    EXPECT_FALSE(auth.isAuthenticated({"/opt/x/helper"}));

    // Nothing asked: no dialog, no right.
    record = {};
    EXPECT_FALSE(auth.authenticate({}));
    // Neither count can be negative, so a sum of 0 means that the backend was not even checked
    // silently.
    EXPECT_EQ(record.passwordDialogs + record.silentChecks, 0);
}

TEST_F(SVAuthenticationTest, ARefusedRightRunsNoHelperAndAFailureIsNotSuccess)
{
    record.grantedWithPassword = false;
    QStringList problems;
    EXPECT_FALSE(auth.executeCommand("remove-installed-files", &problems));
    EXPECT_TRUE(record.actions.isEmpty());
    EXPECT_FALSE(problems.isEmpty());

    // Granted, but the helper cannot be run.
    record.grantedWithPassword = true;
    problems.clear();
    EXPECT_FALSE(auth.executeCommand("remove-installed-files", &problems));
    // The action is in the record although the call failed, which shows that the failure came
    // after the right was granted and not from a refusal.
    EXPECT_EQ(record.actions, QStringList{"remove-installed-files"});
    EXPECT_FALSE(problems.isEmpty());
}

TEST_F(SVAuthenticationTest, StopsEveryInstanceOfTheExactProgramAndNothingElse)
{
    const QString app = program("kavrin-wanderly");
    QProcess *first = children.start(app, {"300"});
    QProcess *second = children.start(app, {"300"});
    // A program whose name begins like the product's, and a plain sleep.
    QProcess *monitor = children.start(program("kavrin-wanderly-monitor"), {"300"});
    QProcess *plain = children.start("/bin/sleep", {"300"});
    // A new child still runs the test's own image until its exec, and until then no process has
    // the copy's path. getPID gives 0 for that.
    ASSERT_TRUE(kwtest::waitUntil([&] { return auth.getPID(app) != 0; }));

    EXPECT_TRUE(auth.killProcess(app));
    EXPECT_TRUE(ends(first));
    EXPECT_TRUE(ends(second));
    EXPECT_EQ(auth.getPID(app), 0);
    EXPECT_EQ(monitor->state(), QProcess::Running);
    EXPECT_EQ(plain->state(), QProcess::Running);

    // Not running any more: nothing to do, and that is no failure.
    EXPECT_TRUE(auth.killProcess(app));
    EXPECT_EQ(monitor->state(), QProcess::Running);
}

TEST_F(SVAuthenticationTest, StopsTheTunnelOfThePidFileOnlyWhenItRunsTheTunnelProgram)
{
    const QString tunnel = program("stunnel-of-the-product");
    QProcess *ours = children.start(tunnel, {"300"});
    QProcess *other = children.start("/bin/sleep", {"300"});
    ASSERT_TRUE(kwtest::waitUntil([&] { return auth.getPID(tunnel) != 0; }));
    const QString pidFile = bin.path() + "/tunnel.pid";

    // The pid file names a process of another program: it is left alone.
    ASSERT_TRUE(kwtest::writeFile(pidFile, QByteArray::number(other->processId()) + "\n"));
    // Leaving a foreign process alone counts as success. A process id can be given to another
    // program once the tunnel has ended, so the id in the file is believed only together with the
    // program's path.
    EXPECT_TRUE(auth.killProcessInPidFile(pidFile, tunnel));
    EXPECT_EQ(other->state(), QProcess::Running);
    EXPECT_EQ(ours->state(), QProcess::Running);

    // The same file now holds the tunnel's own id. The newline after the number must not disturb
    // the reading.
    ASSERT_TRUE(kwtest::writeFile(pidFile, QByteArray::number(ours->processId()) + "\n"));
    EXPECT_TRUE(auth.killProcessInPidFile(pidFile, tunnel));
    EXPECT_TRUE(ends(ours));
    EXPECT_EQ(other->state(), QProcess::Running);
}
