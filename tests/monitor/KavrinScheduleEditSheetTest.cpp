// The schedule edit sheet driven through its controls, on the schedule
// window, against the schedule archive and the scheduler preference plist.

#include "KWSchedulerFixture.h"
#include "KWTestSupport.h"
#include "MonitorTestFiles.h"

#include "foundation/AlertPaneWindowController.h"
#include "monitor/scheduler/DayControl.h"
#include "monitor/scheduler/DayControlItem.h"
#include "monitor/scheduler/KavrinScheduleDates.h"
#include "monitor/scheduler/KavrinScheduleEditSheet.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using kwtest::SchedulerHome;
using Sheet = KavrinScheduleEditSheet;

namespace {

// Gives each test a home with the account "alice" and a scheduler working in it. Members are built
// from top to bottom and destroyed in reverse, so the home has to stay above the scheduler: it is
// then there before the controller starts and until it is gone. What was saved is read back from
// the archive through SchedulerHome, not from the sheet.
class ScheduleEditSheetTest : public ::testing::Test
{
protected:
    SchedulerHome home{{}, {"SchedulerRefreshPeriod=0.2"}};
    PaneAnswers answers; // every message is answered, none waits for a person
    KavrinSchedulerController scheduler;

    // A fatal failure here keeps the test body from running, so no test goes on without the
    // account's plist.
    void SetUp() override
    {
        home.addDriveAccount("alice");
        ASSERT_TRUE(SchedulerHome::writePlist(KavrinSchedulerController::pathForApplicationFile(2),
                                              QVariantMap{{"KavrinUsername", "alice"}, {"Username", "alice"},
                                                          {"Password", "scrambled"}, {"serverName", "127.0.0.1"},
                                                          {"UserAtServer", "alice@127.0.0.1"}, {"SSL", "YES"}}));
    }

    Sheet *sheet() { return scheduler.scheduleEditSheet(); }

    // A hidden or disabled button would take no click, and the test would fail later at some
    // unrelated check; the assertion names the button at once. It returns from this helper only,
    // so the calling test still goes on.
    static void click(QAbstractButton *button)
    {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The section's index is the weekday number: clicking 1, 3 and 5 chooses Monday, Wednesday and
    // Friday.
    void clickDay(int day) { QTest::mouseClick(sheet()->dayControlClassInstance->sections().at(day), Qt::LeftButton); }
    void clickRow(int row) { click(sheet()->timeSettingsMatrix.at(row)); }
    void save() { click(sheet()->saveButton); }

    // Opens the sheet on the job of the table's row, as the toolbar's Edit.
    void editRow(int row)
    {
        // The Edit command works on the table's selection, so the row is clicked first. The row
        // number counts in the table as shown, which need not be the order of the archive.
        QTableView *table = scheduler.schedulerSummaryTV;
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(row, 0)).center());
        QTest::mouseClick(scheduler.schedulerSummaryWindow->findChild<QToolButton *>("EditItemButton"), Qt::LeftButton);
        ASSERT_TRUE(sheet()->isVisible());
    }

    // Reads the file anew on each call, so a test sees what Save has written. Content that is not
    // a dictionary gives an empty map.
    static QVariantMap preferences()
    {
        return KVPlist::read(KavrinSchedulerController::pathForApplicationFile(13)).toMap();
    }
};

} // namespace

// Takes one job through Save twice, first as a new job and then as an edited one; the archive must
// hold a single job after each, so an edit replaces the job and does not add another.
TEST_F(ScheduleEditSheetTest, AWeekdayJobWithACutOffBecomesMonthlyOnTheLastDayOfTheMonth)
{
    scheduler.showSchedulerMainWindow();
    scheduler.newSchedule();
    ASSERT_TRUE(sheet()->isVisible());
    // A new job starts daily, every day on; row 0 clicked again turns them off.
    EXPECT_EQ(sheet()->dayControlClassInstance->dayState(), 0);
    clickRow(Sheet::DailyRow);
    // dayState() is 0 with every day on and 1 with every day off.
    EXPECT_EQ(sheet()->dayControlClassInstance->dayState(), 1);
    for (int day : {1, 3, 5})
        clickDay(day);
    // Row 0 stands for daily and for weekday jobs alike. It stays on in both cases, and the title
    // tells which of them is meant.
    EXPECT_TRUE(sheet()->isRowOn(Sheet::DailyRow));
    EXPECT_EQ(sheet()->rowTitle(Sheet::DailyRow), "Week-Day(s)");
    EXPECT_TRUE(sheet()->scheduleTimeField->isEnabled());
    EXPECT_FALSE(sheet()->dayPopupButton->isEnabled());
    sheet()->scheduleTimeField->setTime(QTime(21, 15, 0));

    // Has to be set before the click, because the question is asked and answered while the click
    // is being handled.
    answers.mAnswer = 0; // "Yes" to the cut-off question
    click(sheet()->enableCutoffForScheduleJobPreferenceButton);
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].startsWith("You have set '")) << answers.messages[0].toStdString();
    EXPECT_TRUE(sheet()->enableCutoffForScheduleJobPreferenceButton->isChecked());
    ASSERT_TRUE(sheet()->cutoffTime->isEnabled());
    sheet()->cutoffTime->setTime(QTime(23, 30, 0));
    EXPECT_TRUE(sheet()->desktopNotificationButton->isChecked());
    EXPECT_FALSE(kwtest::saveScreenshot(sheet(), "ScheduleSheet").isEmpty());

    // Taken before Save, so the start that Save works out is compared with a moment that is
    // certainly not later than the save itself.
    const QDateTime before = QDateTime::currentDateTime();
    save();
    EXPECT_FALSE(sheet()->isVisible());
    QList<KavrinScheduleItem> jobs = SchedulerHome::jobs();
    ASSERT_EQ(jobs.size(), 1);
    KavrinScheduleItem job = jobs[0];
    EXPECT_EQ(job.frequency, KavrinScheduleItem::ChosenWeekdays);
    EXPECT_EQ(job.selectedDaysForSchedule, (QList<int>{1, 3, 5}));
    EXPECT_EQ(job.frequencyString(), "Monday,Wednesday,Friday");
    EXPECT_EQ(job.kavrinUserName, "alice");
    EXPECT_EQ(job.destination, "MyKavrin");
    // The path is a template with "%@" in place of the user name.
    EXPECT_EQ(job.processReferenceFile, KavrinSchedulerController::pathForApplicationFile(14).replace("%@", "alice"));
    // The first chosen day at 21:15 that has not passed.
    EXPECT_EQ(job.scheduleTime.time(), QTime(21, 15, 0));
    EXPECT_TRUE(QList<int>({1, 3, 5}).contains(KavrinScheduleDates::weekday(job.scheduleTime)));
    // Leaves a minute of grace: if Save comes at 21:15:40 on a chosen day, a start at 21:15:00 on
    // that day passes.
    EXPECT_GE(job.scheduleTime, before.addSecs(-60));
    // Walks from today to the day before the start. Each chosen day passed over must have been
    // over by then, a minute past 21:15 included: a save on Monday at 20:00 with a start on
    // Wednesday would fail here, since Monday 21:16 is still to come.
    for (QDate d = before.date(); d < job.scheduleTime.date(); d = d.addDays(1)) {
        if (QList<int>({1, 3, 5}).contains(KavrinScheduleDates::weekday(QDateTime(d, QTime(0, 0))))) {
            EXPECT_LT(QDateTime(d, QTime(21, 16, 0)), before) << d.toString().toStdString();
        }
    }
    const QVariantMap prefs = preferences();
    // The cut-off is kept per account under the user's name, while the desktop notification is
    // read from the top level of the same file.
    const QVariantMap alice = prefs.value("alice").toMap();
    EXPECT_TRUE(alice.value("EnableCutoffTimeKey").toBool());
    // The stored value is a full date and time and may come back in UTC, so it is turned into
    // local time before the clock time is compared.
    EXPECT_EQ(alice.value("CutoffTimeKey").toDateTime().toLocalTime().time(), QTime(23, 30, 0));
    // The key ends in a space, and reader and writer have to spell it alike.
    EXPECT_TRUE(prefs.value("DesktopNotificationKey ").toBool());
    EXPECT_EQ(scheduler.schedulerSummaryTV->model()->rowCount(), 1);

    // The same job edited to monthly on the 31st.
    editRow(0);
    EXPECT_EQ(sheet()->rowTitle(Sheet::DailyRow), "Week-Day(s)");
    EXPECT_EQ(sheet()->dayControlClassInstance->selectedDays(), (QList<int>{1, 3, 5}));
    EXPECT_TRUE(sheet()->enableCutoffForScheduleJobPreferenceButton->isChecked());
    EXPECT_EQ(sheet()->cutoffTime->time(), QTime(23, 30, 0));
    // Choosing another row also clears the weekdays, so none of the days 1, 3 and 5 stays on
    // beside the monthly choice.
    clickRow(Sheet::MonthlyRow);
    EXPECT_FALSE(sheet()->isRowOn(Sheet::DailyRow));
    EXPECT_EQ(sheet()->dayControlClassInstance->dayState(), 1);
    ASSERT_TRUE(sheet()->dayPopupButton->isEnabled());
    sheet()->dayPopupButton->setFocus();
    // The End key jumps to the last entry, which is "31" whatever the length of the current month.
    QTest::keyClick(sheet()->dayPopupButton, Qt::Key_End);
    EXPECT_EQ(sheet()->dayPopupButton->currentText(), "31");
    sheet()->scheduleTimeField->setTime(QTime(6, 0, 0));
    const QDateTime now = QDateTime::currentDateTime();
    save();
    jobs = SchedulerHome::jobs();
    ASSERT_EQ(jobs.size(), 1);
    job = jobs[0];
    EXPECT_EQ(job.frequency, KavrinScheduleItem::Monthly);
    EXPECT_EQ(job.frequencyString(), "Monthly");
    const QDate start = job.scheduleTime.date();
    // Day 31 falls on the last day of a shorter month, so the check asks for the month's end and
    // not for the number: 30 in April, 28 or 29 in February. This way it holds on whatever date
    // the test runs.
    EXPECT_EQ(start.day(), start.daysInMonth()) << start.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(job.scheduleTime.time(), QTime(6, 0, 0));
    EXPECT_GT(job.scheduleTime, now);
    // A loose upper limit: the start lies in this month or the next, and two months together have
    // at most 62 days, as July and August do.
    EXPECT_LE(job.scheduleTime, now.addDays(62));
    // The refresh stops while a job is being edited, so Save has to start it again; otherwise the
    // table would no longer follow the archive.
    EXPECT_TRUE(scheduler.isRefreshTimerRunning());
}

TEST_F(ScheduleEditSheetTest, AnImmediateJobIsSavedBesideTheAccountsRecurringJobs)
{
    const QString set = SchedulerHome::userFile("BackupsetPath", "alice");
    const QDateTime now = QDateTime::currentDateTime();
    KavrinScheduleItem weekly = SchedulerHome::job("alice", KavrinScheduleItem::ChosenWeekdays, now.addDays(1), set);
    weekly.selectedDaysForSchedule = {2, 4};
    KavrinScheduleItem done = SchedulerHome::job("alice", KavrinScheduleItem::Immediate, now.addSecs(-600), set);
    done.status = KavrinScheduleItem::Completed;
    ASSERT_TRUE(SchedulerHome::writeJobs(
        {SchedulerHome::job("alice", KavrinScheduleItem::Daily, now.addSecs(3600), set), weekly, done}));
    // Nothing is queued at the start, so the "2" read after Save shows that the sheet queued the
    // new job.
    ASSERT_TRUE(KavrinSchedulerDaemonFiles::writeSchedulerState("0"));
    scheduler.showSchedulerMainWindow();

    // A new immediate job takes the place of the finished one and runs.
    scheduler.newSchedule();
    clickRow(Sheet::ImmediateRow);
    // An immediate job has no time to pick.
    EXPECT_FALSE(sheet()->scheduleTimeField->isEnabled());
    save();
    QList<KavrinScheduleItem> jobs = SchedulerHome::jobs();
    // Still three: the finished job is gone, and the new one stands behind the two recurring jobs,
    // which keep their order.
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_EQ(jobs[0].frequency, KavrinScheduleItem::Daily);
    EXPECT_EQ(jobs[1].frequency, KavrinScheduleItem::ChosenWeekdays);
    EXPECT_EQ(jobs[2].frequency, KavrinScheduleItem::Immediate);
    // Tells the new job from the one it replaced, whose status was Completed.
    EXPECT_EQ(jobs[2].status, KavrinScheduleItem::StatusNone);
    // The start lies 30 seconds after Save. The lower limit counts from a moment before Save and
    // the upper one from a moment after it, each with a second to spare.
    EXPECT_GE(jobs[2].scheduleTime, now.addSecs(29));
    EXPECT_LE(jobs[2].scheduleTime, QDateTime::currentDateTime().addSecs(31));
    EXPECT_EQ(KavrinSchedulerDaemonFiles::readSchedulerState(), QString("2"));

    // Editing that immediate job into an hourly one keeps the recurring
    // jobs of the account.
    int row = -1;
    // The row is looked up by its frequency text, because the table need not show the jobs in the
    // order of the archive. Just one job is immediate, so running on to the end does no harm.
    for (int r = 0; r < scheduler.schedulerSummaryTV->model()->rowCount(); ++r)
        if (scheduler.schedulerSummaryTV->model()->index(r, 1).data().toString() == "Immediate")
            row = r;
    // With no match the row is still -1, which has no place in the table to click on.
    ASSERT_GE(row, 0);
    editRow(row);
    EXPECT_TRUE(sheet()->isRowOn(Sheet::ImmediateRow));
    clickRow(Sheet::HourlyRow);
    save();
    jobs = SchedulerHome::jobs();
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_EQ(jobs[0].frequency, KavrinScheduleItem::Daily);
    EXPECT_EQ(jobs[1].frequency, KavrinScheduleItem::ChosenWeekdays);
    EXPECT_EQ(jobs[2].frequency, KavrinScheduleItem::Hourly);
}

// Save has to check everything before it writes. Each refusal gives one message, leaves the sheet
// open with the typed text in it and the archive unchanged to the byte.
TEST_F(ScheduleEditSheetTest, AWrongEmailAddressIsRefusedAndNothingIsStored)
{
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Daily, now.addSecs(3600), QString())}));
    scheduler.showSchedulerMainWindow();
    // Kept as bytes and not as jobs, so that even a rewrite of the same list would show.
    const QByteArray before = kwtest::readFile(KavrinScheduleArchive::path());
    editRow(0);
    click(sheet()->enableEmailIDNotificationForScheduleJobPreferenceButton);
    ASSERT_TRUE(sheet()->emailIDField->isEnabled());
    ASSERT_TRUE(sheet()->mNotifyOnFailureButton->isEnabled());
    const struct
    {
        const char *typed;
        const char *shown;
    } refused[] = {{"", "Enter an email address to receive the email notification"},
                   {" , ", "Enter an email address to receive the email notification"},
                   {"alice@mail.example,not-an-address", "Provide a valid email address"},
                   {"alice@nodot", "Provide a valid email address"}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.typed);
        // Messages add up in the list; without clearing it, a later round would also see those of
        // the rounds before.
        answers.messages.clear();
        sheet()->emailIDField->clear();
        // Typed key by key, as a user would. The text " , " is not empty but holds no address
        // between its separators, so it gets the same message as an empty field.
        QTest::keyClicks(sheet()->emailIDField, c.typed);
        save();
        EXPECT_EQ(answers.messages, QStringList{c.shown});
        EXPECT_TRUE(sheet()->isVisible());
        EXPECT_EQ(sheet()->emailIDField->text(), c.typed);
        EXPECT_EQ(kwtest::readFile(KavrinScheduleArchive::path()), before);
    }

    // A running job keeps every change out, and the sheet says why.
    QList<KavrinScheduleItem> running = SchedulerHome::jobs();
    // The running job is bob's while alice's is being edited, so the block covers the whole list
    // and not just one account. It is written to the archive while the sheet is open, so Save has
    // to look at the file again.
    running << SchedulerHome::job("bob", KavrinScheduleItem::Immediate, now, QString());
    running.last().status = KavrinScheduleItem::InProgress;
    ASSERT_TRUE(SchedulerHome::writeJobs(running));
    sheet()->emailIDField->clear();
    QTest::keyClicks(sheet()->emailIDField, "alice@mail.example, ops@mail.example");
    answers.messages.clear();
    save();
    EXPECT_EQ(answers.messages, QStringList{sheet()->noteText->text()});
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_TRUE(sheet()->noteText->isVisible());
    EXPECT_FALSE(SchedulerHome::jobs()[0].sendEmailNotification);
    answers.messages.clear();
    // With bob's job gone the same sheet can be saved; the addresses typed before the refusal are
    // still in it.
    running.removeLast();
    ASSERT_TRUE(SchedulerHome::writeJobs(running));
    click(sheet()->mNotifyOnFailureButton);
    save();
    EXPECT_FALSE(sheet()->isVisible());
    const KavrinScheduleItem job = SchedulerHome::jobs()[0];
    EXPECT_TRUE(job.sendEmailNotification);
    EXPECT_TRUE(job.notifyOnFailure);
    // The space typed after the comma is dropped in the stored list.
    EXPECT_EQ(job.emailids, "alice@mail.example,ops@mail.example");
    EXPECT_TRUE(answers.messages.isEmpty()) << answers.messages.join('|').toStdString();
}

// Rows and days drive each other: a click on row 0 sets all seven days, and the days in turn
// decide whether row 0 is on and how it is titled.
TEST_F(ScheduleEditSheetTest, TheFrequencyColumnFollowsTheDaysAndTheRows)
{
    ASSERT_TRUE(SchedulerHome::writeJobs(
        {SchedulerHome::job("alice", KavrinScheduleItem::Hourly, QDateTime::currentDateTime().addSecs(600), QString())}));
    scheduler.showSchedulerMainWindow();
    editRow(0);
    EXPECT_TRUE(sheet()->isRowOn(Sheet::HourlyRow));
    // Row 0 reading "Daily Schedule": one click turns every day on, the
    // next every day off.
    clickRow(Sheet::DailyRow);
    EXPECT_EQ(sheet()->dayControlClassInstance->dayState(), 0);
    EXPECT_FALSE(sheet()->isRowOn(Sheet::HourlyRow));
    clickRow(Sheet::DailyRow);
    EXPECT_EQ(sheet()->dayControlClassInstance->dayState(), 1);
    // Days picked one by one make it "Week-Day(s)"; all seven make it daily;
    // none leaves every row off and the controls disabled.
    clickDay(0);
    EXPECT_EQ(sheet()->rowTitle(Sheet::DailyRow), "Week-Day(s)");
    // Day 0 is on already, so six more clicks complete the week.
    for (int day = 1; day < 7; ++day)
        clickDay(day);
    EXPECT_EQ(sheet()->rowTitle(Sheet::DailyRow), "Daily Schedule");
    EXPECT_TRUE(sheet()->isRowOn(Sheet::DailyRow));
    // Each click toggles its day, so going over all seven again turns the whole week off.
    for (int day = 0; day < 7; ++day)
        clickDay(day);
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(sheet()->isRowOn(row)) << row;
    EXPECT_FALSE(sheet()->scheduleTimeField->isEnabled());
    EXPECT_FALSE(sheet()->desktopNotificationButton->isEnabled());
    EXPECT_FALSE(sheet()->enableCutoffForScheduleJobPreferenceButton->isEnabled());

    // Cancel keeps the job; Save with no row on removes it.
    click(sheet()->cancelButton);
    // None of the clicks above reached the archive; the job is still the hourly one.
    EXPECT_EQ(SchedulerHome::jobs().size(), 1);
    EXPECT_EQ(SchedulerHome::jobs()[0].frequency, KavrinScheduleItem::Hourly);
    editRow(0);
    clickRow(Sheet::DailyRow);
    clickRow(Sheet::DailyRow);
    // Every day is off after the two clicks on row 0. Switching one day on and off again brings
    // the sheet to the state in which no row is on.
    clickDay(3);
    clickDay(3);
    save();
    EXPECT_TRUE(SchedulerHome::jobs().isEmpty());
}

TEST_F(ScheduleEditSheetTest, AChosenDaysJobWithoutDaysGetsTheWorkingWeekAndAnUnreadablePreferenceFileIsKept)
{
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::ChosenWeekdays,
                                                              QDateTime::currentDateTime().addDays(1), QString())}));
    const QString prefs = KavrinSchedulerController::pathForApplicationFile(13);
    // The sheet cannot read any settings from this text, so the cut-off comes up unchecked. The
    // job is saved all the same.
    ASSERT_TRUE(kwtest::writeFile(prefs, "not a property list"));
    scheduler.showSchedulerMainWindow();
    editRow(0);
    EXPECT_EQ(sheet()->rowTitle(Sheet::DailyRow), "Week-Day(s)");
    // A job of this kind with an empty day list would have no day to run on; the sheet fills in
    // Monday to Friday, and Save stores them with the job.
    EXPECT_EQ(sheet()->dayControlClassInstance->selectedDays(), (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(sheet()->enableCutoffForScheduleJobPreferenceButton->isChecked());
    save();
    EXPECT_FALSE(sheet()->isVisible());
    EXPECT_EQ(SchedulerHome::jobs()[0].selectedDaysForSchedule, (QList<int>{1, 2, 3, 4, 5}));
    // Writing fresh settings here would destroy content that could not be read.
    EXPECT_EQ(kwtest::readFile(prefs), "not a property list");
}

TEST_F(ScheduleEditSheetTest, WithAnEmptyListEachCommandSaysWhyAndNewScheduleAddsTheFirstJob)
{
    scheduler.showSchedulerMainWindow();
    ASSERT_EQ(scheduler.schedulerSummaryTV->model()->rowCount(), 0);
    // Buttons are found by object name, the item's name with "Button" added. A wrong name gives
    // nullptr, hence the check before the first click on each.
    auto toolbarButton = [&](const char *item) {
        return scheduler.schedulerSummaryWindow->findChild<QToolButton *>(QString(item) + "Button");
    };
    // Nothing to act on: every refused command names the reason and the way on.
    for (const char *item : {"EditItem", "ImmediateItem", "DeleteItem", "StopTransferItem"}) {
        answers.messages.clear();
        ASSERT_NE(toolbarButton(item), nullptr) << item;
        QTest::mouseClick(toolbarButton(item), Qt::LeftButton);
        ASSERT_EQ(answers.messages.size(), 1) << item;
        EXPECT_TRUE(answers.messages[0].contains("no scheduled")) << item << ": " << answers.messages[0].toStdString();
    }
    // Stop Transfer is left out of this round, as its message is not expected to point to New
    // Schedule.
    for (const char *item : {"EditItem", "ImmediateItem", "DeleteItem"}) {
        answers.messages.clear();
        QTest::mouseClick(toolbarButton(item), Qt::LeftButton);
        // value(0) gives an empty string if there was no message, so the check fails instead of
        // reading past the end of the list.
        EXPECT_TRUE(answers.messages.value(0).contains("New Schedule")) << item;
    }
    EXPECT_FALSE(sheet()->isVisible());

    // The toolbar's New Schedule opens the sheet on a job of the account.
    QToolButton *add = toolbarButton("NewItem");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), "New Schedule");
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(sheet()->isVisible());
    EXPECT_EQ(sheet()->windowTitle(), "New Schedule");
    EXPECT_FALSE(kwtest::saveScreenshot(sheet(), "SchedulerNewSheet").isEmpty());
    sheet()->scheduleTimeField->setTime(QTime(22, 0, 0));
    save();
    EXPECT_FALSE(sheet()->isVisible());
    const QList<KavrinScheduleItem> jobs = SchedulerHome::jobs();
    ASSERT_EQ(jobs.size(), 1);
    // The list was empty, so the account cannot have come from a chosen row.
    EXPECT_EQ(jobs[0].kavrinUserName, "alice");
    EXPECT_EQ(jobs[0].frequency, KavrinScheduleItem::Daily);
    EXPECT_EQ(jobs[0].scheduleTime.time(), QTime(22, 0, 0));
    EXPECT_EQ(scheduler.schedulerSummaryTV->model()->rowCount(), 1);
    EXPECT_FALSE(kwtest::saveScreenshot(scheduler.schedulerSummaryWindow, "SchedulerNew").isEmpty());

    // The table's menu offers it too, also with no row chosen.
    scheduler.schedulerSummaryTV->clearSelection();
    QAction *fromMenu = scheduler.mScheduleTableMenu->findChild<QAction *>("newScheduleMenuItem");
    ASSERT_NE(fromMenu, nullptr);
    EXPECT_TRUE(scheduler.validateMenuItem(fromMenu));
    fromMenu->trigger();
    EXPECT_TRUE(sheet()->isVisible());
    click(sheet()->cancelButton);
    EXPECT_EQ(SchedulerHome::jobs().size(), 1);
}

// Each day's name sits inside its button with room on both sides, the
// longest one too, at the size the sheet gives the day row.
TEST_F(ScheduleEditSheetTest, EveryDayNameKeepsClearOfItsButtonsEdges)
{
    scheduler.showSchedulerMainWindow();
    scheduler.newSchedule();
    ASSERT_TRUE(sheet()->isVisible());
    for (int day = 0; day < 7; ++day) {
        DayControlItem *item = sheet()->dayControlClassInstance->sections().at(day);
        // The button is drawn once with its name and once without it. The pixels that differ
        // belong to the text, so its extent is found without knowing the font or the button's own
        // drawing.
        const QImage named = item->grab().toImage();
        item->setDay(-1); // the same button without its name
        const QImage blank = item->grab().toImage();
        // The sheet goes on using this button, so it gets its name back.
        item->setDay(day);
        ASSERT_EQ(named.size(), blank.size());
        // Start values of an empty range: the first differing pixel pulls both ends in. If nothing
        // differs, right stays at -1 and the assertion after the loop reports it.
        int left = named.width(), right = -1;
        for (int y = 0; y < named.height(); ++y)
            for (int x = 0; x < named.width(); ++x)
                if (named.pixel(x, y) != blank.pixel(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << DayControlItem::dayName(day).toStdString() << " draws nothing";
        // Four columns stay free on each side. With a width of 60 the text may cover columns 4 to
        // 55, which leaves 0 to 3 and 56 to 59 clear.
        EXPECT_GE(left, 4) << DayControlItem::dayName(day).toStdString();
        EXPECT_LE(right, named.width() - 5) << DayControlItem::dayName(day).toStdString() << " in " << named.width();
    }
}

TEST_F(ScheduleEditSheetTest, ClosingTheScheduleWindowDuringAnEditGivesTheEditUpOnlyWhenTheUserAgrees)
{
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Daily, now.addSecs(3600), QString())}));
    scheduler.showSchedulerMainWindow();
    const QByteArray before = kwtest::readFile(KavrinScheduleArchive::path());
    QWidget *window = scheduler.schedulerSummaryWindow;

    // No edit open: the window closes without a word.
    EXPECT_TRUE(sheet()->canCloseAllWindows());
    EXPECT_TRUE(answers.messages.isEmpty());

    const QString said = "You cannot edit a scheduled job which is currently in progress.";
    editRow(0);
    // Makes a change that is not yet saved, so the two answers below can be told apart by what
    // becomes of it.
    clickRow(Sheet::HourlyRow);
    // Any answer but OK keeps the window and the edit as they are.
    answers.mAnswer = AlertPaneWindowController::NoAnswer;
    // close() gives false when the window turns the request down.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(answers.messages, QStringList{said});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(sheet()->isVisible());
    EXPECT_TRUE(sheet()->isEditingSchedule());
    EXPECT_TRUE(sheet()->isRowOn(Sheet::HourlyRow));

    // OK gives the edit up: nothing stored, and the window closes.
    answers.messages.clear();
    // This is the value that counts as OK for this message.
    answers.mAnswer = 1;
    EXPECT_TRUE(window->close());
    EXPECT_EQ(answers.messages, QStringList{said});
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(sheet()->isVisible());
    EXPECT_FALSE(sheet()->isEditingSchedule());
    // The change to hourly was dropped with the edit: the archive is byte for byte the one read
    // before it.
    EXPECT_EQ(kwtest::readFile(KavrinScheduleArchive::path()), before);
}
