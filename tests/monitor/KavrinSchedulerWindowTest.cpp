// The schedule summary window driven as a user drives it, against the real
// scheduling daemon where jobs run.

#include "KWCutCells.h"
#include "KWSchedulerFixture.h"
#include "KWTestSupport.h"
#include "MonitorTestFiles.h"

#include "foundation/AlertPaneWindowController.h"
#include "monitor/scheduler/KavrinSchedulerController.h"
#include "monitor/scheduler/KavrinSchedulerDaemonFiles.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using Files = KavrinSchedulerDaemonFiles;
using kwtest::SchedulerHome;

namespace {

const QStringList kQuickWindow = {"SchedulerRefreshPeriod=0.2", "ImmediateBackupStartDelay=0"};

// Finds the button by its object name, the item's name with "Button" added. The assertion returns
// from this helper only, so the calling test still goes on after a wrong name.
void click(KavrinSchedulerController &scheduler, const char *toolbarItem)
{
    auto *button = scheduler.schedulerSummaryWindow->findChild<QToolButton *>(QString(toolbarItem) + "Button");
    ASSERT_NE(button, nullptr) << toolbarItem;
    QTest::mouseClick(button, Qt::LeftButton);
}

QAbstractItemModel *rows(KavrinSchedulerController &scheduler) { return scheduler.schedulerSummaryTV->model(); }

// The table's text of one cell, found by the account shown in its row.
QString cell(KavrinSchedulerController &scheduler, const QString &account, int column, int nth = 0)
{
    QAbstractItemModel *m = rows(scheduler);
    // nth counts down only on rows of the account, because the right side of && is not reached for
    // others. With nth = 1 the first match is passed over and the second one is returned.
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data().toString() == account && nth-- == 0)
            return m->index(r, column).data().toString();
    // An account without such a row gives an empty string, the same as a cell without text.
    return QString();
}

// Clicks in the middle of the first cell, as a user would, so the selection goes through the
// table's own mouse handling. The row counts in the order shown, after sorting.
void selectRow(KavrinSchedulerController &scheduler, int row)
{
    QTableView *table = scheduler.schedulerSummaryTV;
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

// Starts two immediate jobs from the window, with the daemon doing the work, and follows them
// through the table alone. The second round shows that a finished job does not stand in the way of
// the next.
TEST(SchedulerWindow, ImmediateJobsFromTheWindowRunOneAfterTheOtherAndTheirStatusReachesTheTable)
{
    SchedulerHome home({}, kQuickWindow);
    const QString faults = home.home() + "/faults.txt";
    ASSERT_TRUE(kwtest::writeFile(faults, "stall 0.4\n"));
    // Has to come before startDaemon(), since a process takes over its environment when it starts.
    home.setEnv("KVODX_FAULTS", faults);
    const QString set = home.addDriveAccount("alice", 4);
    // The daily job is due in an hour and so does not run during the test. It gives the table a
    // row from which the immediate jobs can be started.
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Daily,
                                                              QDateTime::currentDateTime().addSecs(3600), set)}));
    home.startDaemon();

    KavrinSchedulerController scheduler;
    scheduler.showSchedulerMainWindow();
    ASSERT_EQ(rows(scheduler)->rowCount(), 1);
    PaneAnswers answers;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        selectRow(scheduler, 0);
        click(scheduler, "ImmediateItem");
        EXPECT_TRUE(answers.messages.isEmpty()) << answers.messages.join('|').toStdString();
        ASSERT_EQ(rows(scheduler)->rowCount(), 2); // the finished job of the first round made room
        QStringList seen;
        // Notes each change of the status, not each look at it, so that a failure prints the
        // course of the job. The last argument of cell() picks the second row of alice, which is
        // the immediate job.
        ASSERT_TRUE(kwtest::waitUntil([&] {
            const QString status = cell(scheduler, "alice", 3, 1);
            if (seen.isEmpty() || seen.last() != status)
                seen << status;
            return status == "Completed";
        }, 90000)) << seen.join('|').toStdString();
        EXPECT_TRUE(seen.contains("In progress")) << seen.join('|').toStdString();
        EXPECT_EQ(cell(scheduler, "alice", 1, 1), "Immediate");
        EXPECT_EQ(cell(scheduler, "alice", 3, 0), ""); // the daily job has not run
        if (round == 0) {
            // Gives the second run one file that is not yet on the drive.
            ASSERT_TRUE(kwtest::writeFile(home.sourceFolder("alice") + "/file-new.txt", "added"));
        }
    }
    // Four files from the first run and one added later. Had the second run stored all five as new
    // files, there would be 4 + 5 = 9.
    EXPECT_EQ(home.filesOnDrive("alice"), 5);
}

TEST(SchedulerWindow, StopTransferEndsTheRunningJob)
{
    SchedulerHome home({}, kQuickWindow);
    const QString faults = home.home() + "/faults.txt";
    ASSERT_TRUE(kwtest::writeFile(faults, "stall 0.5\n"));
    home.setEnv("KVODX_FAULTS", faults);
    // With 60 files to send and a stall on the way, the job is still at work when the stop comes;
    // the count below 60 at the end shows that it was cut short.
    const QString aliceSet = home.addDriveAccount("alice", 60);
    const QString bobSet = home.addDriveAccount("bob", 1);
    const QDateTime now = QDateTime::currentDateTime();
    // Due in two days, so it only fills the table. It borrows bob's backup set, as no drive
    // account is made for carol.
    KavrinScheduleItem weekly = SchedulerHome::job("carol", KavrinScheduleItem::ChosenWeekdays, now.addDays(2), bobSet);
    weekly.selectedDaysForSchedule = {1, 3, 5};
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Immediate, now, aliceSet),
                                          SchedulerHome::job("bob", KavrinScheduleItem::Daily, now.addSecs(7200), bobSet),
                                          weekly}));
    home.startDaemon();

    KavrinSchedulerController scheduler;
    scheduler.showSchedulerMainWindow();
    ASSERT_TRUE(kwtest::waitUntil([&] { return cell(scheduler, "alice", 3) == "In progress"; }, 30000));
    // The status alone does not show that files are moving; waiting for the first one on the drive
    // makes sure that a transfer is really interrupted.
    ASSERT_TRUE(kwtest::waitUntil([&] { return home.filesOnDrive("alice") > 0; }));
    EXPECT_EQ(rows(scheduler)->rowCount(), 3);
    EXPECT_EQ(cell(scheduler, "carol", 1), "Monday,Wednesday,Friday");
    // This row's job is not running, and the menu command further down works on the chosen row.
    selectRow(scheduler, 1);
    EXPECT_FALSE(kwtest::saveScreenshot(scheduler.schedulerSummaryWindow, "SchedulerWindow").isEmpty());

    // A job that does not run cannot be stopped from the table's menu; the
    // toolbar's Stop Transfer finds the running one.
    PaneAnswers answers(1);
    scheduler.stopScheduleFromMenu();
    ASSERT_EQ(answers.messages.size(), 1);
    EXPECT_TRUE(answers.messages[0].startsWith("Please select the respective scheduled job"));
    // "3" is the word that asks for a stop; it must not be written for a job that does not run.
    EXPECT_NE(Files::readSchedulerState(), QString("3"));
    // The question that follows gets the answer 1, which agrees to the stop here, whereas the
    // delete question takes 0 as "Yes".
    click(scheduler, "StopTransferItem");
    ASSERT_EQ(answers.messages.size(), 2);
    EXPECT_EQ(answers.messages[1], "Are you sure you wish to stop the scheduled backup operation?");
    // The job ends some time after the request, and the table learns of it with a later refresh,
    // hence the wait.
    ASSERT_TRUE(kwtest::waitUntil([&] { return cell(scheduler, "alice", 3) == "Canceled"; }, 30000));
    EXPECT_LT(home.filesOnDrive("alice"), 60);
    EXPECT_EQ(cell(scheduler, "bob", 3), "");
}

// The archive order is carol, anna, bert, while the sorted table has anna on top. If the row
// number were used in the archive as it is, carol would be deleted, so the row has to be led back
// to its job.
TEST(SchedulerWindow, DeleteActsOnTheRowTheUserChoseInTheSortedTable)
{
    SchedulerHome home({}, kQuickWindow);
    const QDateTime now = QDateTime::currentDateTime();
    const KavrinScheduleItem carol = SchedulerHome::job("carol", KavrinScheduleItem::Daily, now.addSecs(600), QString());
    const KavrinScheduleItem anna = SchedulerHome::job("anna", KavrinScheduleItem::Hourly, now.addSecs(900), QString());
    const KavrinScheduleItem bert = SchedulerHome::job("bert", KavrinScheduleItem::Monthly, now.addSecs(300), QString());
    ASSERT_TRUE(SchedulerHome::writeJobs({carol, anna, bert}));
    // Puts a queued command in place, so the "0" after the deletion shows that it was taken back
    // with the job.
    ASSERT_TRUE(Files::writeSchedulerState("2"));

    KavrinSchedulerController scheduler;
    scheduler.showSchedulerMainWindow();
    QHeaderView *header = scheduler.schedulerSummaryTV->horizontalHeader();
    // A click on the header's first section sorts by account. It lands 10 pixels inside, since at
    // the border between sections it could count as the start of a resize.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    ASSERT_EQ(rows(scheduler)->index(0, 0).data().toString(), "anna");
    selectRow(scheduler, 0);

    PaneAnswers answers(0); // "Yes"
    click(scheduler, "DeleteItem");
    ASSERT_EQ(answers.messages, QStringList{"Are you sure you wish to delete the Scheduled job?"});
    const QList<KavrinScheduleItem> left = SchedulerHome::jobs();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].kavrinUserName, "carol");
    EXPECT_EQ(left[1].kavrinUserName, "bert");
    EXPECT_EQ(Files::readSchedulerState(), QString("0"));
    EXPECT_EQ(rows(scheduler)->rowCount(), 2);

    // A running job stays; "No" keeps everything.
    QList<KavrinScheduleItem> running = left;
    running[1].status = KavrinScheduleItem::InProgress;
    ASSERT_TRUE(SchedulerHome::writeJobs(running));
    // Reads the archive at once, so the table need not wait for the next refresh to show bert as
    // running.
    scheduler.ReloadSchedules();
    // For bert the answer is "Yes", so nothing but the running status keeps the job. For carol the
    // job could be deleted, and the answer 1 is what keeps it.
    for (const auto &[account, answer, message] :
         {std::tuple{"bert", 0, "You cannot delete a scheduled job which is in progress."},
          std::tuple{"carol", 1, "Are you sure you wish to delete the Scheduled job?"}}) {
        answers.messages.clear();
        answers.answerWith(answer);
        // The table is sorted, so the row is looked up by account and not taken from the order in
        // the archive.
        for (int r = 0; r < rows(scheduler)->rowCount(); ++r)
            if (rows(scheduler)->index(r, 0).data().toString() == account)
                selectRow(scheduler, r);
        click(scheduler, "DeleteItem");
        EXPECT_EQ(answers.messages, QStringList{message});
        EXPECT_EQ(SchedulerHome::jobs().size(), 2);
    }
}

// One immediate job that waits or runs blocks the next for all accounts: the other job is bob's,
// the new one alice's. A completed or canceled one does not count.
TEST(SchedulerWindow, AnImmediateJobIsRefusedOnlyWhileAnotherWaitsOrRuns)
{
    const struct
    {
        int otherStatus;
        bool stored;
    } cases[] = {{KavrinScheduleItem::StatusNone, false},
                 {KavrinScheduleItem::InProgress, false},
                 {KavrinScheduleItem::Completed, true},
                 {KavrinScheduleItem::Canceled, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.otherStatus);
        // Made anew for each case, so that no job or command word carries over into the next one.
        SchedulerHome home({}, kQuickWindow);
        const QDateTime now = QDateTime::currentDateTime();
        KavrinScheduleItem other = SchedulerHome::job("bob", KavrinScheduleItem::Immediate, now.addSecs(-60), QString());
        other.status = c.otherStatus;
        ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("alice", KavrinScheduleItem::Daily, now.addSecs(600), QString()), other}));
        // A known word at the start, so a refused job can be told from a stored one by whether it
        // became "2".
        ASSERT_TRUE(Files::writeSchedulerState("0"));

        KavrinSchedulerController scheduler;
        scheduler.showSchedulerMainWindow();
        selectRow(scheduler, 0);
        PaneAnswers answers;
        click(scheduler, "ImmediateItem");
        const QList<KavrinScheduleItem> after = SchedulerHome::jobs();
        if (c.stored) {
            EXPECT_TRUE(answers.messages.isEmpty()) << answers.messages.join('|').toStdString();
            // Bob's finished job stays in the list. A finished job makes room only for a new one
            // of its own account.
            ASSERT_EQ(after.size(), 3);
            EXPECT_EQ(after[2].kavrinUserName, "alice");
            EXPECT_EQ(after[2].frequency, KavrinScheduleItem::Immediate);
            EXPECT_EQ(after[2].status, KavrinScheduleItem::StatusNone);
            EXPECT_EQ(Files::readSchedulerState(), QString("2"));
        } else {
            EXPECT_EQ(answers.messages,
                      QStringList{"You already have a scheduled job that has been marked for immediate backup."});
            EXPECT_EQ(after.size(), 2);
            EXPECT_EQ(Files::readSchedulerState(), QString("0")); // nothing queued for a refused job
        }
    }
}

TEST(SchedulerWindow, ADamagedArchiveIsNeverOverwrittenAndTheWindowSaysSo)
{
    SchedulerHome home({}, kQuickWindow);
    // Begins like a plist but breaks off inside a string, so it cannot be parsed as a whole.
    const QByteArray damaged = "<?xml version=\"1.0\"?><plist><dict><key>$top</key><string>cut off";
    ASSERT_TRUE(kwtest::writeFile(KavrinScheduleArchive::path(), damaged));
    home.addDriveAccount("alice", 1);
    ASSERT_TRUE(SchedulerHome::writePlist(KavrinSchedulerController::pathForApplicationFile(2),
                                          QVariantMap{{"KavrinUsername", "alice"}, {"Username", "alice"}}));
    // With an account and a backup set in place, backupNow() is not turned down for want of a set,
    // as it is in the test after this one.
    ASSERT_TRUE(SchedulerHome::writePlist(KavrinSchedulerController::pathForApplicationFile(14).replace("%@", "alice"),
                                          QVariantList{home.sourceFolder("alice")}));

    KavrinSchedulerController scheduler;
    scheduler.showSchedulerMainWindow();
    auto *problem = scheduler.schedulerSummaryWindow->findChild<QLabel *>("archiveProblemLabel");
    ASSERT_NE(problem, nullptr);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().startsWith("The schedule list cannot be read")) << problem->text().toStdString();
    // No rows alone would look like an empty list; the label above is what tells the two apart.
    EXPECT_EQ(rows(scheduler)->rowCount(), 0);

    PaneAnswers answers;
    click(scheduler, "ImmediateItem");
    click(scheduler, "DeleteItem");
    // Adding a job means writing the whole list again, and a list that cannot be read must not be
    // replaced by one with just the new job.
    EXPECT_FALSE(scheduler.backupNow().has_value());
    // A few refreshes later the file is as it was.
    const int before = int(answers.messages.size());
    // The condition never holds, so this waits out its full 600 ms while the refresh timer goes
    // on.
    kwtest::waitUntil([] { return false; }, 600);
    EXPECT_EQ(kwtest::readFile(KavrinScheduleArchive::path()), damaged);
    // The commands may have brought up messages of their own, so the count is compared with the
    // one before the wait: the refreshes must not add to it.
    EXPECT_EQ(int(answers.messages.size()), before);
    EXPECT_FALSE(scheduler.mBackupInProgressAlertMessageSchedulerWindow->isVisible());
}

TEST(SchedulerWindow, BackupNowStoresTheJobAndShowsTheNotice)
{
    SchedulerHome home({}, kQuickWindow);
    home.addDriveAccount("alice", 1);
    ASSERT_TRUE(SchedulerHome::writePlist(KavrinSchedulerController::pathForApplicationFile(2),
                                          QVariantMap{{"KavrinUsername", "alice"}, {"Username", "alice"},
                                                      {"serverName", "127.0.0.1"}, {"Password", "scrambled"}}));
    KavrinSchedulerController scheduler;
    // Without a backup set there is nothing to back up: no job, no notice.
    EXPECT_FALSE(scheduler.backupNow().has_value());
    EXPECT_TRUE(SchedulerHome::jobs().isEmpty());

    // The set's file is found through the template by the account's name, and the stored job has
    // to point to that same file.
    const QString set = KavrinSchedulerController::pathForApplicationFile(14).replace("%@", "alice");
    ASSERT_TRUE(SchedulerHome::writePlist(set, QVariantList{home.sourceFolder("alice")}));
    const std::optional<KavrinScheduleItem> job = scheduler.backupNow();
    // The next line reads through the optional, so an empty one has to end the test here.
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->processReferenceFile, set);
    const QList<KavrinScheduleItem> stored = SchedulerHome::jobs();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].frequency, KavrinScheduleItem::Immediate);
    EXPECT_EQ(stored[0].kavrinUserName, "alice");

    QDialog *notice = scheduler.mBackupInProgressAlertMessageSchedulerWindow;
    // backupNow() has returned while the notice is still on screen, so the notice does not hold up
    // its caller.
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(scheduler.mAlertMessageTitleField->text(), "Kavrin");
    EXPECT_EQ(scheduler.mAlertMessageTextField->text(),
              "The immediate backup has been scheduled, it will commence in a few seconds");
    EXPECT_FALSE(kwtest::saveScreenshot(notice, "SchedulerNotice").isEmpty());
    QTest::mouseClick(notice->findChild<QPushButton *>("onInProgressAlertOkButton"), Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
}

TEST(SchedulerWindow, EditHandsTheChosenJobToTheSheetUnlessItRuns)
{
    SchedulerHome home({}, kQuickWindow);
    const QDateTime now = QDateTime::currentDateTime();
    KavrinScheduleItem running = SchedulerHome::job("bert", KavrinScheduleItem::Immediate, now, QString());
    running.status = KavrinScheduleItem::InProgress;
    ASSERT_TRUE(SchedulerHome::writeJobs({SchedulerHome::job("anna", KavrinScheduleItem::Daily, now.addSecs(600), QString()), running}));

    KavrinSchedulerController scheduler;
    scheduler.showSchedulerMainWindow();
    QList<KavrinScheduleItem> handed;
    // Collects a copy of each job handed on by the signal. The list also proves the opposite case:
    // while it is empty, no edit has been asked for.
    QObject::connect(&scheduler, &KavrinSchedulerController::editScheduleRequested,
                     [&](const KavrinScheduleItem &job) { handed << job; });
    PaneAnswers answers;
    // Opening the window may leave a row chosen, so the selection is cleared to reach the message
    // for none.
    scheduler.schedulerSummaryTV->clearSelection();
    click(scheduler, "EditItem");
    EXPECT_EQ(answers.messages, QStringList{"Select the scheduled job that you wish to edit."});
    selectRow(scheduler, 1);
    click(scheduler, "EditItem");
    // The earlier message is still in the list, so only the last one belongs to this click.
    EXPECT_EQ(answers.messages.last(), "You cannot edit a scheduled job which is currently in progress.");
    // A refused edit must leave the refresh running, since no sheet opens that could start it
    // again.
    EXPECT_TRUE(scheduler.isRefreshTimerRunning());
    EXPECT_TRUE(handed.isEmpty());

    selectRow(scheduler, 0);
    click(scheduler, "EditItem");
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].kavrinUserName, "anna");
    EXPECT_FALSE(scheduler.isRefreshTimerRunning()); // the sheet restarts it
}

// The job list with long texts of every column: an e-mail account, every
// working day, a job in progress on "Demo Drive"; none of them is cut.
TEST(SchedulerWindow, TheJobListShowsEveryTextWhole)
{
    SchedulerHome home({}, kQuickWindow);
    const QDateTime when = QDateTime::currentDateTime().addDays(2);
    KavrinScheduleItem weekdays = SchedulerHome::job("annabelle.jones@example.test", KavrinScheduleItem::ChosenWeekdays, when, QString());
    weekdays.selectedDaysForSchedule = {1, 2, 3, 4, 5};
    weekdays.destination = "Demo Drive";
    weekdays.status = KavrinScheduleItem::InProgress;
    KavrinScheduleItem daily = SchedulerHome::job("bob", KavrinScheduleItem::Daily, when, QString());
    daily.destination = "Demo Drive";
    daily.status = KavrinScheduleItem::Canceled;
    ASSERT_TRUE(SchedulerHome::writeJobs({weekdays, daily}));

    KavrinSchedulerController scheduler;
    scheduler.showSchedulerMainWindow();
    ASSERT_EQ(rows(scheduler)->rowCount(), 2);
    // The model holds the full text of the longest days column, so a cut found below can only come
    // from the way the table shows it.
    EXPECT_EQ(cell(scheduler, "annabelle.jones@example.test", 1), "Monday,Tuesday,Wednesday,Thursday,Friday");
    QStringList cut;
    // Looks again for up to 3 seconds, which gives the columns time to settle. The assignment
    // inside the condition keeps the last result, so a failure names the cells that are still cut.
    kwtest::waitUntil([&] { return (cut = kwtest::cutCells(scheduler.schedulerSummaryTV, {})).isEmpty(); }, 3000);
    EXPECT_TRUE(cut.isEmpty()) << cut.join("; ").toStdString();
    EXPECT_FALSE(kwtest::saveScreenshot(scheduler.schedulerSummaryWindow, "ColumnsSchedulerWindow").isEmpty());
}
