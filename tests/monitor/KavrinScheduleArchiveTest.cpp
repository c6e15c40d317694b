/*
 * Checks how scheduled backup jobs are stored, read back and changed, using real property list
 * files under a temporary home. A typical case builds jobs with job(), puts them on disk with
 * archive(), lets a KavrinSchedulerController act, and compares what archived() reads back.
 * Archive and controller share the file on disk, so a change made by one is seen by the other only
 * after a write and a fresh read. The branding table is shared static state that decides folders
 * and default destination, so it has to be set before a path is asked for.
 */
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinScheduleItem.h"
#include "monitor/scheduler/KavrinSchedulerController.h"

#include "KWTestSupport.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Text without an offset is taken as local time and passes toLocalTime() unchanged, so the
// expected hours hold in whatever zone the machine uses. Unparsable text gives an invalid
// QDateTime rather than an error.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toLocalTime();
}

// The one name fills both user fields, and whatever is not set here keeps the default of
// KavrinScheduleItem. In the cases below, status 0 stands for a job yet to run, 1 for a running
// one and 3 for a completed one.
KavrinScheduleItem job(const char *user, int frequency, const char *when, int status = 0)
{
    KavrinScheduleItem item;
    item.username = QString::fromLatin1(user);
    item.kavrinUserName = QString::fromLatin1(user);
    item.frequency = frequency;
    item.scheduleTime = at(when);
    item.status = status;
    return item;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own home and the
// "monitor" branding.
class ScheduleArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override { useBranding("monitor"); }
    // The table path is set through a static call and outlives the fixture object, so it is reset
    // here to keep one test's branding from reaching the next.
    void TearDown() override { SVConfigurationTable::setTablePath(QString()); }
    void useBranding(const QString &table)
    {
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/" + table + "/Localizable.plist");
    }
    // Writes the jobs as they stand, past every guard.
    static void archive(const QList<KavrinScheduleItem> &items)
    {
        // A fatal assertion needs a function returning void and leaves only this helper: after a
        // failed write the calling test still runs on.
        ASSERT_TRUE(KavrinScheduleArchive::write(KavrinScheduleArchive::path(), items));
    }
    static QList<KavrinScheduleItem> archived()
    {
        QList<KavrinScheduleItem> items;
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
        // failed read the list may be empty, which is why tests check the size with ASSERT_EQ
        // before indexing.
        EXPECT_EQ(KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items),
                  KavrinScheduleArchive::ReadResult::Ok);
        return items;
    }

    // As a member it is constructed before SetUp() and destroyed after TearDown(), so the home
    // exists for the whole test.
    kwtest::TempHome mHome;
};

} // namespace

// The jobs go in through the controller and come back through the archive, so both must agree on
// the file. Each branding has its own folder, so the second round starts without the first round's
// jobs and again expects exactly three.
TEST_F(ScheduleArchiveTest, JobsOfBothBrandingsComeBackFieldForFieldInOrder)
{
    const struct
    {
        const char *table;
        const char *folder;
        const char *destination;
    } brands[] = {{"monitor", "kavrin-wanderly", "MyKavrin"}, {"monitor-solvane", "solvane-wanderly", "MySolvane"}};
    for (const auto &brand : brands) {
        SCOPED_TRACE(brand.table);
        useBranding(brand.table);
        const QString path = KavrinSchedulerController::pathForApplicationFile(29);
        EXPECT_EQ(path, mHome.path() + "/.local/share/" + brand.folder + "/Scheduler/SchedulerSettings.plist");
        EXPECT_EQ(KavrinSchedulerController::brandDefaultDestination(), brand.destination);

        KavrinScheduleItem weekly = job("alice", KavrinScheduleItem::ChosenWeekdays, "2026-03-16T10:00:00");
        weekly.scheduleTime = weekly.scheduleTime.addMSecs(750); // dropped on the way back
        // Days count from Sunday as 0, so 1, 3 and 5 come back as "Monday,Wednesday,Friday" in
        // frequencyString().
        weekly.selectedDaysForSchedule = {1, 3, 5};
        weekly.destination = brand.destination;
        weekly.emailids = "a@example.org,b@example.org";
        // The item carries the password already scrambled; the test does this itself before
        // handing the job over.
        weekly.password = KVStringExtensions::encryptedString("s3cret-word");
        weekly.processReferenceFile = "/home/alice/Backupset.plist";
        weekly.setSSL("YES");
        weekly.sendLogExtract = weekly.notifyOnFailure = weekly.isAutoSyncEnabled = true;
        weekly.scheduleTimeSettings = 0;
        KavrinScheduleItem immediate = job("bob", KavrinScheduleItem::Immediate, "2026-03-16T12:00:45", 3);
        immediate.displayDesktopNotification = immediate.shouldStartMissedScheduleBackup = true;
        immediate.sendEmailNotification = true;
        immediate.userAtServer = "bob@store1";
        immediate.serverName = "store1";
        immediate.quotaServerName = "quota1";
        immediate.scheduleTimeSettings = 2;
        const KavrinScheduleItem monthly = job("carol", KavrinScheduleItem::Monthly, "2026-04-15T10:00:00", 2);

        KavrinSchedulerController scheduler;
        for (const KavrinScheduleItem &item : {weekly, immediate, monthly})
            ASSERT_TRUE(scheduler.kavrinaddSchedulerDetails(item)) << scheduler.lastError().toStdString();

        const QList<KavrinScheduleItem> back = archived();
        ASSERT_EQ(back.size(), 3);
        // The exact comparison needs the time without the 750 ms. isEqualToScheduleItem() is
        // looser and still accepts the original weekly, although the archived time is slightly
        // earlier.
        KavrinScheduleItem expected = weekly;
        expected.scheduleTime = at("2026-03-16T10:00:00");
        EXPECT_TRUE(back[0] == expected);
        EXPECT_TRUE(back[1] == immediate);
        EXPECT_TRUE(back[2] == monthly);
        EXPECT_TRUE(back[0].isEqualToScheduleItem(weekly));
        EXPECT_EQ(back[0].frequencyString(), "Monday,Wednesday,Friday");
        EXPECT_EQ(back[1].statusString(), "Completed");

        // The password stays in its scrambled form, in a file of its owner.
        const QByteArray bytes = kwtest::readFile(path);
        EXPECT_FALSE(bytes.contains("s3cret-word"));
        EXPECT_EQ(KVStringExtensions::decryptedString(back[0].password), "s3cret-word");
        // A successful stat shows that path number 29 is the file that was written. The mask 0777
        // strips the file type bits, leaving 0600: read and write for the owner, nothing for group
        // or others.
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Decoding does not fall back to the defaults of a new item: absent text becomes an empty string,
// an absent date an invalid one, an absent flag false and an absent list empty.
TEST_F(ScheduleArchiveTest, AFieldMissingFromTheArchiveDecodesAsNothing)
{
    const KavrinScheduleItem item = KavrinScheduleItem::fromEncodedFields({{"frequency", 4}, {"username", "dan"}});
    EXPECT_EQ(item.frequency, 4);
    EXPECT_EQ(item.username, "dan");
    EXPECT_EQ(item.destination, QString()); // not the default "My Kavrin"
    EXPECT_FALSE(item.scheduleTime.isValid());
    EXPECT_FALSE(item.isUseSSL);
    EXPECT_TRUE(item.selectedDaysForSchedule.isEmpty());
}

TEST_F(ScheduleArchiveTest, WeekdaysOutsideSundayToSaturdayAreDroppedWhenRead)
{
    KavrinScheduleItem item = job("erin", KavrinScheduleItem::ChosenWeekdays, "2026-03-16T10:00:00");
    // Valid days run from 0 to 6, so 9, -1 and 7 go, while 2 and 6 stay in their stored order. The
    // 7 is the boundary case: it is not taken as another Sunday.
    item.selectedDaysForSchedule = {9, 2, -1, 7, 6};
    archive({item}); // as a damaged or foreign archive holds them
    const QList<KavrinScheduleItem> items = archived();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].selectedDaysForSchedule, (QList<int>{2, 6}));
    EXPECT_EQ(items[0].scheduledDays(), "Tuesday,Saturday");
}

TEST_F(ScheduleArchiveTest, AnArchiveThatCannotBeDecodedIsAnErrorAndIsKept)
{
    const QString path = KavrinScheduleArchive::path();
    // The first content is no property list at all. The second is well-formed XML, but its $top
    // entry is a string, so failure has to be detected beyond the parsing step too.
    const QByteArray cases[] = {"not a property list", "<?xml version=\"1.0\"?><plist><dict><key>$top</key>"
                                                       "<string>x</string></dict></plist>"};
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.constData());
        ASSERT_TRUE(kwtest::writeFile(path, content));
        KavrinSchedulerController scheduler;
        // nullopt keeps "could not be read" apart from an empty list of jobs. Were the two
        // confused, the add below would replace the damaged file with an archive holding just the
        // new job.
        EXPECT_EQ(scheduler.kavrinSchedulerDetailsForAllUsers(), std::nullopt);
        EXPECT_FALSE(scheduler.lastError().isEmpty());
        EXPECT_FALSE(scheduler.kavrinaddSchedulerDetails(job("alice", 2, "2026-03-16T10:00:00")));
        EXPECT_FALSE(scheduler.lastError().isEmpty());
        EXPECT_FALSE(scheduler.saveSchedulerDetails());
        EXPECT_EQ(kwtest::readFile(path), content);
    }
}

// A single running job blocks changes to the whole archive: the delete is aimed at bob at index 1,
// yet it is refused because alice at index 0 has status 1.
TEST_F(ScheduleArchiveTest, NothingIsSavedWhileAJobRuns)
{
    archive({job("alice", 2, "2026-03-16T10:00:00", 1), job("bob", 2, "2026-03-16T11:00:00")});
    const QByteArray before = kwtest::readFile(KavrinScheduleArchive::path());
    KavrinSchedulerController scheduler;
    // The spy has to be connected before the settings are loaded, since loading is what emits the
    // signal. The count of one further down also shows that the refused delete emits nothing more.
    QSignalSpy note(&scheduler, &KavrinSchedulerController::noteFieldVisibilityChanged);
    scheduler.kavrinInitializeSchedulerSettings();
    EXPECT_TRUE(scheduler.isScheduleBackupInProgress());
    EXPECT_FALSE(scheduler.kavrinDeleteSchedulerDeatilsAtIndices({1}));
    EXPECT_EQ(kwtest::readFile(KavrinScheduleArchive::path()), before);
    ASSERT_EQ(note.size(), 1);
    EXPECT_TRUE(note.at(0).at(0).toBool());

    // Once the daemon is done, the same delete goes through and hides the note.
    QList<KavrinScheduleItem> done = archived();
    done[0].status = 3;
    archive(done);
    // Loading again lets the controller pick up the finished status that was written behind its
    // back.
    scheduler.kavrinInitializeSchedulerSettings();
    EXPECT_TRUE(scheduler.kavrinDeleteSchedulerDeatilsAtIndices({1}));
    EXPECT_FALSE(note.last().at(0).toBool());
    const QList<KavrinScheduleItem> left = archived();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].username, "alice");
}

// From alice 10:00, bob, alice 10:05 the result is bob, alice 10:05. The surviving job is the
// latest one, even though the earlier one is passed in, and it ends up last.
TEST_F(ScheduleArchiveTest, ImmediateJobsOfOneAccountMergeIntoTheLatestAtTheEnd)
{
    const KavrinScheduleItem first = job("alice", 0, "2026-03-16T10:00:00");
    const KavrinScheduleItem second = job("alice", 0, "2026-03-16T10:05:00");
    const KavrinScheduleItem other = job("bob", 2, "2026-03-16T09:00:00");
    // The controller is created before the archive is written and never initialized here, so the
    // check has to read the file itself when called.
    KavrinSchedulerController scheduler;

    archive({first, other, second});
    EXPECT_TRUE(scheduler.checkExistanceOfOnceForSameUser(first));
    QList<KavrinScheduleItem> merged = archived();
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].username, "bob");
    EXPECT_EQ(merged[1].username, "alice");
    EXPECT_EQ(merged[1].scheduleTime, at("2026-03-16T10:05:00"));

    // With one of them running nothing changes.
    KavrinScheduleItem running = second;
    // The refusal is tested on the file's bytes, so even rewriting the same jobs in another form
    // would count as a change.
    running.status = 1;
    archive({first, other, running});
    const QByteArray before = kwtest::readFile(KavrinScheduleArchive::path());
    EXPECT_FALSE(scheduler.checkExistanceOfOnceForSameUser(first));
    EXPECT_EQ(kwtest::readFile(KavrinScheduleArchive::path()), before);
}

// The comparison is not symmetric, so it matters which item is the receiver. At 60 seconds apart
// the later item equals the earlier one but not the other way round; at 61 neither does.
TEST_F(ScheduleArchiveTest, EqualityAllowsTheReceiverUpToAMinuteLater)
{
    const KavrinScheduleItem early = job("alice", 2, "2026-03-16T10:00:00");
    const struct
    {
        int laterBy;
        bool laterEqualsEarly;
        bool earlyEqualsLater;
    } cases[] = {{0, true, true}, {60, true, false}, {61, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.laterBy);
        KavrinScheduleItem later = early;
        later.scheduleTime = early.scheduleTime.addSecs(c.laterBy);
        later.frequency = 5; // not compared
        EXPECT_EQ(later.isEqualToScheduleItem(early), c.laterEqualsEarly);
        EXPECT_EQ(early.isEqualToScheduleItem(later), c.earlyEqualsLater);
    }
    KavrinScheduleItem otherMail = early;
    otherMail.emailids = "x@example.org";
    EXPECT_FALSE(otherMail.isEqualToScheduleItem(early));
}

// copy() is partial: frequency, status and time carry over, while the chosen days,
// scheduleTimeSettings and isBackupNow return to their initial values. Code that needs those has
// to transfer them separately.
TEST_F(ScheduleArchiveTest, CopyAndTextForms)
{
    KavrinScheduleItem item = job("alice", 5, "2026-03-16T22:05:09", 1);
    item.selectedDaysForSchedule = {0, 6};
    item.scheduleTimeSettings = 3;
    item.isBackupNow = true;
    const KavrinScheduleItem copy = item.copy();
    EXPECT_EQ(copy.frequency, 5);
    EXPECT_EQ(copy.status, 1);
    EXPECT_EQ(copy.scheduleTime, item.scheduleTime);
    EXPECT_TRUE(copy.selectedDaysForSchedule.isEmpty());
    EXPECT_EQ(copy.scheduleTimeSettings, 0);
    EXPECT_FALSE(copy.isBackupNow);

    EXPECT_EQ(item.scheduledDays(), "Sunday,Saturday");
    // The array has one flag per weekday with Sunday first, so days 0 and 6 set the first and last
    // entries.
    EXPECT_EQ(item.daysArray(), QList<bool>({true, false, false, false, false, false, true}));
    EXPECT_EQ(item.scheduleTimeString(), "Mon Mar 16 2026 10:05:09 PM");
    const struct
    {
        int frequency;
        const char *text;
    } frequencies[] = {{0, "Immediate"}, {1, "Hourly "}, {2, "Daily"}, {3, "Weekdays"}, {4, "Monthly"}, {9, "None"}};
    for (const auto &f : frequencies) {
        item.frequency = f.frequency;
        EXPECT_EQ(item.frequencyString(), f.text);
    }
    // Chosen weekdays without days of its own: the days of the user's archived jobs.
    KavrinScheduleItem mon = job("alice", 5, "2026-03-16T10:00:00");
    mon.selectedDaysForSchedule = {1};
    // Monday comes from mon, then Monday to Friday from alice's job archived without days; the
    // lists are joined without removing duplicates. Bob's job adds nothing, and carol, who has no
    // archived job, gets "None".
    archive({mon, job("alice", 5, "2026-03-17T10:00:00"), job("bob", 2, "2026-03-16T10:00:00")});
    EXPECT_EQ(job("alice", 5, "2026-03-16T10:00:00").scheduledDays(),
              "Monday,Monday,Tuesday,Wednesday,Thursday,Friday");
    EXPECT_EQ(job("carol", 5, "2026-03-16T10:00:00").scheduledDays(), "None");
}

TEST_F(ScheduleArchiveTest, NextScheduledJobIgnoresImmediateJobs)
{
    const QDateTime now = at("2026-03-16T09:00:00");
    KavrinSchedulerController scheduler;
    archive({job("alice", 0, "2026-03-16T09:01:00")});
    EXPECT_EQ(scheduler.nextScheduledItem(now), std::nullopt);
    // Alice's job at 09:01 is the soonest but immediate, so carol at 10:00:30 wins over bob at
    // 11:00. She is last in the archive, which shows that time decides and not position.
    archive({job("alice", 0, "2026-03-16T09:01:00"), job("bob", 2, "2026-03-16T11:00:00"),
             job("carol", 4, "2026-03-16T10:00:30")});
    const auto next = scheduler.nextScheduledItem(now);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->username, "carol");
}

// These numbers are fixed identifiers that callers pass as plain integers. A number without a file
// gives an empty path, and the %@ in number 14 is returned unfilled for the caller to replace with
// the user.
TEST_F(ScheduleArchiveTest, RegistryNumbersTheSchedulersFiles)
{
    const QString data = mHome.path() + "/.local/share/kavrin-wanderly";
    const struct
    {
        int index;
        QString path;
    } cases[] = {
        {4, data + "/Scheduler/SchedulerState.txt"},
        {5, data + "/Scheduler/ApplicationStatus.plist"},
        {13, mHome.path() + "/.config/kavrin-wanderly/SchedulerPreferences.plist"},
        {14, data + "/Users/%@/Backupset.plist"},
        {17, data + "/Logs/MonitorTrace.log"},
        {1, ""}, {9, ""}, {22, ""}, {30, ""}, {35, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(KavrinSchedulerController::pathForApplicationFile(c.index), c.path) << c.index;
    EXPECT_TRUE(KavrinSchedulerController::isKavrinApplication());
}

TEST_F(ScheduleArchiveTest, DestinationsFollowTheMultipleMacState)
{
    // File 15 holds the state by user name and covers three situations: alice has the option on
    // with a folder name, bob has it on without one, and carol has no entry. Only alice gets her
    // own folder; the others get the brand's default.
    ASSERT_TRUE(kwtest::writeFile(KavrinSchedulerController::pathForApplicationFile(15),
                                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                  "<key>alice</key><dict><key>EnableMultipleMacBackupKey</key><string>1</string>"
                                  "<key>MultipleMacFolderName</key><string>Studio</string></dict>"
                                  "<key>bob</key><dict><key>EnableMultipleMacBackupKey</key><string>1</string></dict>"
                                  "</dict></plist>"));
    archive({job("alice", 2, "2026-03-16T10:00:00"), job("bob", 2, "2026-03-16T10:00:00"),
             job("carol", 2, "2026-03-16T10:00:00")});
    KavrinSchedulerController scheduler;
    // The jobs are loaded first, so that the update has items to work on; its result is then read
    // from disk, which shows that it also saves.
    scheduler.kavrinInitializeSchedulerSettings();
    scheduler.updateMultipleMacStateOfScheduledItem();
    const QList<KavrinScheduleItem> items = archived();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].destination, "Studio");
    EXPECT_EQ(items[1].destination, "MyKavrin");
    EXPECT_EQ(items[2].destination, "MyKavrin");
}

// The controller's loaded copy grows stale while the daemon works. A save must therefore take
// status and time from disk: bob was loaded with status 0 for March 16, but has to be written back
// with status 3 for March 17.
TEST_F(ScheduleArchiveTest, ASaveKeepsTheStatusTheDaemonWroteSinceTheLoad)
{
    const KavrinScheduleItem now = job("alice", 0, "2026-03-16T10:00:00");
    const KavrinScheduleItem daily = job("bob", 2, "2026-03-16T11:00:00");
    const KavrinScheduleItem other = job("carol", 4, "2026-03-16T12:00:00");
    archive({now, daily, other});
    KavrinSchedulerController scheduler;
    scheduler.kavrinInitializeSchedulerSettings();

    // Meanwhile the daemon runs the immediate and the daily job.
    QList<KavrinScheduleItem> run = archived();
    run[0].status = 3;
    run[1].status = 3;
    run[1].scheduleTime = at("2026-03-17T11:00:00");
    archive(run);

    // Deleting carol, whom the daemon did not touch, forces a save while alice and bob are out of
    // date in memory.
    ASSERT_TRUE(scheduler.kavrinDeleteSchedulerDeatilsAtIndices({2}));
    const QList<KavrinScheduleItem> left = archived();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].status, 3); // not 0 again, which would run it a second time
    EXPECT_EQ(left[1].status, 3);
    EXPECT_EQ(left[1].scheduleTime, at("2026-03-17T11:00:00"));
}
