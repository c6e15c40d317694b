/*
 * Checks the small files that carry the scheduler's state: the command word, the switch for all
 * schedules, the progress request, the throttle files and the status plist. The tests work in a
 * temporary home, call the operations of KavrinSchedulerDaemonFiles and look at the result, for
 * most files as raw bytes and through the class's own readers as well.
 */
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"

#include "KWTestSupport.h"

#include "foundation/SVLocalizedString.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using Files = KavrinSchedulerDaemonFiles;

namespace {

// The path of the text table is static, so it is set for each test and cleared after it; otherwise
// it would carry over into other tests of the same program.
class SchedulerDaemonFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/monitor/Localizable.plist");
    }
    void TearDown() override { SVConfigurationTable::setTablePath(QString()); }
    kwtest::TempHome mHome;
};

// What the command file holds before and after one operation; nullptr: no file.
struct CommandCase
{
    const char *before;
    bool (*operation)();
    // The value the operation must return: false when it left the file as it was.
    bool written;
    const char *after;
};

} // namespace

TEST_F(SchedulerDaemonFilesTest, CommandWordsAreWrittenOnlyOverTheWordsTheyMayReplace)
{
    // Lambdas without captures, because only these convert to the plain function pointer in
    // CommandCase.
    const auto stop = [] { return Files::writeSchedulerState(Files::stopRunningJob()); };
    const auto cutOff = [] { return Files::writeSchedulerState(Files::cutOffReached()); };
    // Among the words tried, queueImmediateJob gives way to "2" and "3", and resetAfterDelete
    // takes back nothing but a "2", so a stop ("3") or a cut-off ("5") is not lost.
    const CommandCase cases[] = {
        {nullptr, Files::queueImmediateJob, true, "2"},
        {"0", Files::queueImmediateJob, true, "2"},
        {"2", Files::queueImmediateJob, false, "2"},
        {"3", Files::queueImmediateJob, false, "3"},
        {"0", stop, true, "3"},
        {"2", cutOff, true, "5"},
        {"2", Files::resetAfterDelete, true, "0"},
        {"0", Files::resetAfterDelete, false, "0"},
        {"3", Files::resetAfterDelete, false, "3"},
        {"5", Files::resetAfterDelete, false, "5"},
        {nullptr, Files::resetAfterDelete, false, nullptr},
        {"2", Files::removeSchedulerState, true, nullptr},
    };
    const QString path = Files::schedulerStatePath();
    // Has to hold before the loop, which removes the file at this path; outside the temporary home
    // that would be the user's own.
    ASSERT_TRUE(path.startsWith(mHome.path()));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.before ? c.before : "none") + " -> " + (c.after ? c.after : "none"));
        // Clears the word left by the row before, so a row without a starting word really begins
        // without a file.
        QFile::remove(path);
        if (c.before) {
            ASSERT_TRUE(kwtest::writeFile(path, c.before));
        }
        EXPECT_EQ(c.operation(), c.written);
        if (c.after) {
            EXPECT_EQ(kwtest::readFile(path), QByteArray(c.after)); // one word, no line end
            EXPECT_EQ(Files::readSchedulerState(), QString::fromLatin1(c.after));
        } else {
            EXPECT_FALSE(QFileInfo::exists(path));
            EXPECT_EQ(Files::readSchedulerState(), std::nullopt);
        }
    }
}

TEST_F(SchedulerDaemonFilesTest, SwitchOfAllScheduledJobsAndTheProgressRequest)
{
    EXPECT_TRUE(Files::schedulesEnabled()); // no file yet
    const struct
    {
        bool enabled;
        const char *word;
    } cases[] = {{false, "0"}, {true, "1"}, {false, "0"}};
    // Off, on and off again, so each word is also written over the other one.
    for (const auto &c : cases) {
        ASSERT_TRUE(Files::setSchedulesEnabled(c.enabled));
        EXPECT_EQ(kwtest::readFile(Files::schedulerStatusPath()), QByteArray(c.word));
        EXPECT_EQ(Files::schedulesEnabled(), c.enabled);
    }
    ASSERT_TRUE(Files::requestProgress());
    EXPECT_EQ(kwtest::readFile(Files::schedulerProgressPath()), "1");
}

TEST_F(SchedulerDaemonFilesTest, PauseStoresMinusOneAndResumeRestoresTheFormerValue)
{
    const QString throttle = Files::throttleFilePath("alice", true);
    ASSERT_EQ(throttle, mHome.path() + "/.local/share/kavrin-wanderly/Users/alice/BandwidthThrottleODX.txt");
    const QString folder = QFileInfo(throttle).absolutePath();
    ASSERT_TRUE(kwtest::writeFile(throttle, "512"));

    // Pausing overwrites the limit, so the former value is handed back to the caller, who needs it
    // to resume.
    const auto former = Files::pauseScheduledJob("alice", true);
    ASSERT_EQ(former, QString("512"));
    EXPECT_EQ(kwtest::readFile(throttle), "-1");
    EXPECT_EQ(kwtest::readFile(folder + "/KVThrottleB.txt"), "-1");
    EXPECT_EQ(kwtest::readFile(folder + "/pause.txt"), "1");

    // By now both throttle files hold "-1"; "512" can only come from the caller.
    ASSERT_TRUE(Files::resumeScheduledJob("alice", true, *former));
    EXPECT_EQ(kwtest::readFile(throttle), "512");
    EXPECT_EQ(kwtest::readFile(folder + "/KVThrottleB.txt"), "512");
    EXPECT_EQ(kwtest::readFile(folder + "/pause.txt"), "0");

    // A user name that is not one path component fills no template.
    for (const char *bad : {"", "..", "a/b"}) {
        // The name becomes a folder in the path, so "..", "a/b" or no name at all would lead
        // somewhere other than one user's folder.
        EXPECT_EQ(Files::throttleFilePath(bad, false), QString()) << bad;
        EXPECT_EQ(Files::pauseScheduledJob(bad, false), std::nullopt) << bad;
    }
}

TEST_F(SchedulerDaemonFilesTest, StatusPlistKeepsTheOtherEntryAndSurvivesAnEmptyFile)
{
    const QString path = Files::applicationStatusPath();
    ASSERT_TRUE(kwtest::writeFile(path, "")); // as the monitor may leave it
    // An empty file is not a valid plist; it reads as no running user, and the next write fills
    // it.
    EXPECT_EQ(Files::runningUser("Schedule"), QString());
    ASSERT_TRUE(Files::setRunningUser("Interactive", "bob"));
    ASSERT_TRUE(Files::setRunningUser("Schedule", "alice"));
    EXPECT_EQ(Files::runningUser("Interactive"), "bob");
    EXPECT_EQ(Files::runningUser("Schedule"), "alice");
    // An empty name clears this entry and leaves the other one alone.
    ASSERT_TRUE(Files::setRunningUser("Schedule", QString()));
    EXPECT_EQ(Files::runningUser("Schedule"), QString());
    EXPECT_EQ(Files::runningUser("Interactive"), "bob");
}
