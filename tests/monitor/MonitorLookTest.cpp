/*
 * Brings up four windows of the monitor one after another under a dark theme and has the text
 * areas found in each measured against what is drawn behind them. The single test writes the
 * account and three schedules first, then makes the controllers, then walks a table of pieces. A
 * piece brings up its own window and may add text areas that are not labels; one loop does the
 * waiting, measuring and picture taking for all. The controllers live until the end of the test,
 * as the windows shown belong to steps that refer to them.
 */
#include "KWDarkTheme.h"
#include "MonitorTestFiles.h"

#include "monitor/monitor/DisplayController.h"
#include "monitor/monitor/DisplayWindow.h"
#include "monitor/monitor/KavrinMonitorController.h"
#include "monitor/monitor/KavrinMonitorPreferences.h"
#include "monitor/scheduler/KavrinScheduleTableModel.h"
#include "monitor/scheduler/KavrinSchedulerController.h"

#include <QLabel>
#include <QTableView>
#include <gtest/gtest.h>

#include <functional>

class MonitorLookTest : public MonitorFilesTest
{
};

// Under the Fusion style with a dark palette the monitor's windows keep
// every text readable: the status window, the message window, the
// preferences with their drawn panels and the scheduler's list with its
// coloured states.
TEST_F(MonitorLookTest, UnderADarkThemeEveryTextOfItsWindowsStandsOutFromItsGround)
{
    // Made before the controllers and kept in scope to the end, so that the windows are both
    // created and drawn while the theme object exists.
    kwtest::DarkTheme dark;
    kwtest::TempHome home;
    login("ann");
    ASSERT_TRUE(writePlist(userFile("OdxUserDetails", "ann"), QVariantMap{{"KavrinUsername", "ann"}}));

    const QDateTime next = QDateTime::currentDateTime().addDays(1);
    // Three jobs with three different states, so that more than one state colour gets measured.
    archive({job("ann", KavrinScheduleItem::Daily, KavrinScheduleItem::InProgress, next),
             job("ann", KavrinScheduleItem::Hourly, KavrinScheduleItem::Canceled, next),
             job("ann", KavrinScheduleItem::Immediate, KavrinScheduleItem::Completed, next)});

    DisplayController display(home.path() + "/logs");
    KavrinMonitorController controller;
    KavrinMonitorPreferences preferences;
    preferences.install(controller);
    controller.awakeFromNib();
    KavrinSchedulerController scheduler;

    struct Piece
    {
        const char *name;
        std::function<QWidget *()> show;
        // Areas beyond the window's labels. The default adds none, so only a piece whose text sits
        // in table cells has to give a function.
        std::function<std::vector<kwtest::TextArea>(QWidget *)> extra = [](QWidget *) {
            return std::vector<kwtest::TextArea>{};
        };
    };
    const std::vector<Piece> pieces{
        {"MonitorStatusDark",
         [&]() -> QWidget * {
             display.displayDesktopNotfn(true, false,
                                         {{"Username", "ann"}, {"UsedQuota", "3 GB"}, {"TotalQuota", "10 GB"},
                                          {"PercentageQuota", 30}, {"AccountType", "Personal"},
                                          {"StatusMessage", "Your last backup ended well."}, {"SuccessCount", "120"},
                                          {"SyncFileCount", "4000"}, {"FailureCount", "2"}, {"TotalCount", "4122"}});
             return display.desktopNotificationWin;
         }},
        {"MonitorMessageDark",
         [&]() -> QWidget * {
             display.displayMessage({{"Title", "Backup finished"},
                                     {"Message", "Your scheduled backup ended."},
                                     {"Subtitle1", "Files backed up: 12"},
                                     {"Subtitle2", "Files that failed: 0"},
                                     {"UsedQuota", 30}});
             return display.displayWindow();
         }},
        {"PreferencesDark",
         [&]() -> QWidget * {
             controller.menuItemSelected(KavrinMonitorController::PreferencesItem);
             return preferences.window();
         }},
        {"SchedulerWindowDark",
         [&]() -> QWidget * {
             scheduler.showSchedulerMainWindow();
             return scheduler.schedulerSummaryWindow.data();
         },
         [](QWidget *window) {
             std::vector<kwtest::TextArea> areas;
             auto *table = window->findChild<QTableView *>("schedulerSummaryTV");
             // Without the table or its model the list stays empty and only the labels are
             // measured.
             if (!table || !table->model())
                 return areas;
             for (int row = 0; row < table->model()->rowCount(); ++row)
                 areas.push_back(kwtest::cellArea(window, table,
                                                  table->model()->index(row, KavrinScheduleTableModel::StatusColumn),
                                                  "schedule state"));
             return areas;
         }},
    };
    for (const Piece &piece : pieces) {
        QWidget *window = piece.show();
        ASSERT_NE(window, nullptr) << piece.name;
        // Showing may need the event loop, hence the wait. A failed assertion here ends the whole
        // test, so later pieces are not tried.
        ASSERT_TRUE(kwtest::waitUntil([&] { return window->isVisible(); }, 10000)) << piece.name;
        std::vector<kwtest::TextArea> areas = kwtest::labelAreas(window);
        // The vector returned by extra is a temporary, but the range loop keeps it alive until it
        // ends, so references to its elements stay valid.
        for (kwtest::TextArea &a : piece.extra(window))
            areas.push_back(a);
        kwtest::expectReadable(piece.name, window, areas);
        EXPECT_FALSE(kwtest::saveScreenshot(window, piece.name).isEmpty());
    }
}
