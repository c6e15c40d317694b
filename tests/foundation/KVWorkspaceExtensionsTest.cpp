#include "foundation/KVWorkspaceExtensions.h"

#include "KWTestSupport.h"
#include "platform/KVTiming.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include "KWTempDir.h"
#include <gtest/gtest.h>

namespace {

// A copy of a system program under a name of its own, so the test can look
// for it by name without meeting anything else on the machine.
QString copyProgram(const kwtest::TempDir &dir, const QString &system, const QString &name)
{
    const QString path = dir.path() + "/" + name;
    if (!QFile::copy(system, path))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(KVWorkspaceExtensions, FindsAndStopsByProgramNotByCommandLine)
{
    kwtest::TempDir dir;
    const QString name = QStringLiteral("kw-lookup-sleeper-%1").arg(QCoreApplication::applicationPid());
    const QString sleeper = copyProgram(dir, "/bin/sleep", name);
    ASSERT_FALSE(sleeper.isEmpty());

    kwtest::ChildProcesses children;
    QProcess *target = children.start(sleeper, {"30"});
    ASSERT_TRUE(target->waitForStarted());
    // Another program that merely carries the name on its command line.
    QProcess *bystander = children.start("/bin/sh", {"-c", "sleep 30; : " + name});
    ASSERT_TRUE(bystander->waitForStarted());

    const QList<pid_t> expected{pid_t(target->processId())};
    ASSERT_TRUE(kwtest::waitUntil([&] { return KVWorkspaceExtensions::getAllProcessIDsWithName(name) == expected; }, 5000));
    EXPECT_EQ(KVWorkspaceExtensions::getAllProcessIDsWithName(sleeper), expected);
    EXPECT_TRUE(KVWorkspaceExtensions::getAllProcessIDsWithName(name + "x").isEmpty());
    EXPECT_TRUE(KVWorkspaceExtensions::getAllProcessIDsWithName("kw-lookup-sleeper-").isEmpty());
    EXPECT_TRUE(KVWorkspaceExtensions::getAllProcessIDsWithName("").isEmpty());

    EXPECT_EQ(KVWorkspaceExtensions::killAllProcessesWithName(name), expected);
    EXPECT_TRUE(target->waitForFinished(5000));
    EXPECT_EQ(target->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(bystander->state(), QProcess::Running);
    EXPECT_TRUE(KVWorkspaceExtensions::getAllProcessIDsWithName(name).isEmpty());
    EXPECT_TRUE(KVWorkspaceExtensions::killAllProcessesWithName(name).isEmpty());
}

TEST(KVWorkspaceExtensions, ProcessThatIgnoresTheRequestIsEndedAfterTheGrace)
{
    KVTiming::set("ProcessStopGrace", 0.3);
    kwtest::TempDir dir;
    const QString name = QStringLiteral("kw-lookup-stubborn-%1").arg(QCoreApplication::applicationPid());
    const QString sleeper = copyProgram(dir, "/bin/sleep", name);
    ASSERT_FALSE(sleeper.isEmpty());

    // The shell ignores the request and becomes the named program, which
    // keeps ignoring it; nothing else ever carries the name, not even for the
    // moment between a fork and an exec.
    kwtest::ChildProcesses children;
    QProcess *stubborn = children.start("/bin/sh", {"-c", "trap '' TERM; exec \"$0\" 600", sleeper});
    ASSERT_TRUE(stubborn->waitForStarted());
    const QList<pid_t> expected{pid_t(stubborn->processId())};
    ASSERT_TRUE(kwtest::waitUntil([&] { return KVWorkspaceExtensions::getAllProcessIDsWithName(name) == expected; }, 5000));

    EXPECT_EQ(KVWorkspaceExtensions::killAllProcessesWithName(name), expected);
    EXPECT_TRUE(stubborn->waitForFinished(5000));
    EXPECT_EQ(stubborn->exitStatus(), QProcess::CrashExit);
    KVTiming::clear();
}

namespace {

class RecordingOpener : public KVOpener
{
public:
    QStringList calls;
    bool answer = true;
    bool openURL(const QUrl &url) override { calls << "url " + url.toString(); return answer; }
    bool openFile(const QString &path) override { calls << "file " + path; return answer; }
    bool launchApplication(const QString &path) override { calls << "launch " + path; return answer; }
};

} // namespace

TEST(KVWorkspaceExtensions, OpenerIsReplaceableAndMissingPathsNeverReachIt)
{
    kwtest::TempDir dir;
    const QString file = dir.path() + "/log.txt";
    ASSERT_TRUE(kwtest::writeFile(file, "x"));

    auto rec = std::make_shared<RecordingOpener>();
    KVWorkspaceExtensions::setOpener(rec);
    EXPECT_TRUE(KVWorkspaceExtensions::openFile(file));
    EXPECT_FALSE(KVWorkspaceExtensions::openFile(dir.path() + "/gone.txt"));
    EXPECT_TRUE(KVWorkspaceExtensions::openURL(QUrl("https://example.invalid/help")));
    EXPECT_FALSE(KVWorkspaceExtensions::openURL(QUrl()));
    EXPECT_FALSE(KVWorkspaceExtensions::launchApplication(file)); // not executable
    rec->answer = false;
    EXPECT_FALSE(KVWorkspaceExtensions::openFile(file));
    EXPECT_EQ(rec->calls, QStringList({"file " + file, "url https://example.invalid/help", "file " + file}));
    KVWorkspaceExtensions::setOpener(nullptr);
}

TEST(KVWorkspaceExtensions, DesktopOpenerStartsAnApplication)
{
    kwtest::TempDir dir;
    const QString marker = dir.path() + "/started";
    const QString app = dir.path() + "/app.sh";
    ASSERT_TRUE(kwtest::writeFile(app, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n"));
    QFile::setPermissions(app, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    KVWorkspaceExtensions::setOpener(nullptr);
    EXPECT_TRUE(KVWorkspaceExtensions::launchApplication(app));
    EXPECT_TRUE(kwtest::waitUntil([&] { return QFileInfo::exists(marker); }, 10000));
    EXPECT_FALSE(KVWorkspaceExtensions::launchApplication(dir.path() + "/missing"));
}
