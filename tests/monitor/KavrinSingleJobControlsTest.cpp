/*
 * Drives the scheduler controller through its own widgets in both directions: a job is turned into
 * checked boxes, a title and enabled fields, and clicks are turned into an archived job. The
 * fixture names the text table first, then loads the controls into a plain window that these tests
 * do not show. The click test reads the archive back from its path after each step, so what it
 * compares is the saved state and not the widgets. The other two hand jobs straight to the
 * controller and look at the controls.
 */
#include "monitor/scheduler/KavrinScheduleArchive.h"
#include "monitor/scheduler/KavrinSchedulerController.h"

#include "KWTestSupport.h"

#include "foundation/KVStringExtensions.h"
#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

class SingleJobControlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SVConfigurationTable::setTablePath(kwtest::shareDir() + "/monitor/Localizable.plist");
        scheduler.loadLegacyControls(&window);
    }
    // The table path is static state that outlives the fixture, so it is emptied again for
    // whichever test runs next.
    void TearDown() override { SVConfigurationTable::setTablePath(QString()); }

    // A failed read is reported through EXPECT, so the caller still gets a list and goes on. An
    // empty result therefore counts as "no jobs" when the read itself was Ok.
    QList<KavrinScheduleItem> archived()
    {
        QList<KavrinScheduleItem> items;
        EXPECT_EQ(KavrinScheduleArchive::read(KavrinScheduleArchive::path(), &items),
                  KavrinScheduleArchive::ReadResult::Ok);
        return items;
    }
    QList<bool> boxes() const
    {
        QList<bool> on;
        for (QCheckBox *box : scheduler.mDayMatrix)
            on << box->isChecked();
        return on;
    }

    // Members are built from top to bottom and destroyed in reverse, so the temporary home exists
    // before the scheduler is built and outlasts it, as does the window the controls were loaded
    // into.
    kwtest::TempHome mHome;
    QWidget window;
    KavrinSchedulerController scheduler;
};

} // namespace

TEST_F(SingleJobControlsTest, DaysShownForEachFrequency)
{
    // The selected days count for ChosenWeekdays alone: Hourly with day 3 still shows all seven
    // boxes on. ChosenWeekdays without a day clears all the boxes, yet its title falls back to
    // "Daily schedule".
    const struct
    {
        int frequency;
        QList<int> days;
        QList<bool> boxes;
        const char *title;
    } cases[] = {
        {KavrinScheduleItem::Daily, {}, {true, true, true, true, true, true, true}, "Daily schedule"},
        {KavrinScheduleItem::Hourly, {3}, {true, true, true, true, true, true, true}, "Daily schedule"},
        {KavrinScheduleItem::ChosenWeekdays, {1, 3}, {false, true, false, true, false, false, false}, "Week-Day(s)"},
        {KavrinScheduleItem::ChosenWeekdays, {}, {false, false, false, false, false, false, false}, "Daily schedule"},
    };
    for (const auto &c : cases) {
        KavrinScheduleItem job;
        job.frequency = c.frequency;
        job.selectedDaysForSchedule = c.days;
        scheduler.setDaysUI(job);
        EXPECT_EQ(boxes(), c.boxes) << c.frequency;
        EXPECT_EQ(scheduler.dailyScheduleJobButton->text(), c.title) << c.frequency;
    }
}

TEST_F(SingleJobControlsTest, TheBoxesCreateChangeAndRemoveTheUsersJob)
{
    const QString scrambled = KVStringExtensions::encryptedString("pw-1");
    const QString login = KavrinSchedulerController::pathForApplicationFile(2);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(login).path()));
    ASSERT_TRUE(KVPlist::write(login,
                               QVariantMap{{"Username", "alice"}, {"KavrinUsername", "alice_k"},
                                           {"Password", scrambled}, {"serverName", "store1"}}));
    // The time, the notification box and the address are set before the click, because the click
    // is what saves the job and the archive is compared with these values right after it.
    scheduler.scheduleTimeField->setDateTime(QDateTime(QDate(2026, 3, 16), QTime(21, 30)));
    scheduler.enableEmailIDNotificationForScheduleJobPreferenceButton->setChecked(true);
    scheduler.mUserEmailField->setText("alice@example.org");

    scheduler.dailyScheduleJobButton->click(); // on: every day
    QList<KavrinScheduleItem> items = archived();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].username, "alice");
    EXPECT_EQ(items[0].kavrinUserName, "alice_k");
    EXPECT_EQ(items[0].password, scrambled);
    EXPECT_EQ(items[0].frequency, KavrinScheduleItem::Daily);
    EXPECT_EQ(items[0].selectedDaysForSchedule, QList<int>({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(items[0].scheduleTime.time(), QTime(21, 30));
    EXPECT_EQ(items[0].emailids, "alice@example.org");
    EXPECT_TRUE(items[0].isUseSSL);
    EXPECT_TRUE(items[0].displayDesktopNotification);
    EXPECT_TRUE(items[0].processReferenceFile.endsWith("/Users/alice/Backupset.plist"));

    // Box 6 is Saturday, so the numbering starts with Sunday as 0. Taking one day out of the full
    // week leaves 0 to 5 and changes the frequency from Daily to ChosenWeekdays.
    scheduler.mDayMatrix[6]->click(); // Saturday off: chosen weekdays
    items = archived();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].frequency, KavrinScheduleItem::ChosenWeekdays);
    EXPECT_EQ(items[0].selectedDaysForSchedule, QList<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(scheduler.dailyScheduleJobButton->text(), "Week-Day(s)");

    // Removing the last job must leave a readable archive with an empty list, since archived()
    // also expects the read to succeed.
    scheduler.dailyScheduleJobButton->click(); // off, and no immediate job: the user has none
    EXPECT_TRUE(archived().isEmpty());
    EXPECT_FALSE(scheduler.scheduleTimeField->isEnabled());
}

TEST_F(SingleJobControlsTest, OneJobShownAndARunningJobLocksTheControls)
{
    KavrinScheduleItem job;
    job.frequency = KavrinScheduleItem::ChosenWeekdays;
    job.selectedDaysForSchedule = {2};
    job.sendEmailNotification = true;
    job.emailids = "bob@example.org";
    job.notifyOnFailure = true;
    job.shouldStartMissedScheduleBackup = true;
    scheduler.setSchedulerUI({job});
    EXPECT_EQ(scheduler.mUserEmailField->text(), "bob@example.org");
    EXPECT_TRUE(scheduler.mUserEmailField->isEnabled());
    EXPECT_FALSE(scheduler.desktopNotificationButton->isChecked()); // shows the opposite of on-failure
    EXPECT_TRUE(scheduler.shouldStartMissedScheduleBackupButton->isChecked());
    EXPECT_EQ(boxes(), QList<bool>({false, false, true, false, false, false, false}));
    EXPECT_TRUE(scheduler.dailyScheduleJobButton->isEnabled());

    // The status is the one thing that differs from the job shown before, so the lock must come
    // from InProgress. Box 2 is the job's own chosen day and is locked all the same.
    job.status = KavrinScheduleItem::InProgress;
    scheduler.setSchedulerUI({job});
    EXPECT_FALSE(scheduler.dailyScheduleJobButton->isEnabled());
    EXPECT_FALSE(scheduler.mDayMatrix[2]->isEnabled());
}
