/*
 * Drives the week row of the scheduler, DayControl, from outside: through its setters, through
 * mouse clicks on its seven items and through the pixels it paints. The setters and the clicks
 * change the same set of days, which is read back as a sorted list and as one summary number: 0
 * for all on, 1 for all off, -1 for a mixture. A delegate, where one is set, hears about clicks.
 */
#include "monitor/scheduler/DayControl.h"
#include "monitor/scheduler/DayControlDelegate.h"
#include "monitor/scheduler/DayControlItem.h"

#include "foundation/KVImages.h"

#include "KWTestSupport.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Counts the calls, so a test can tell one notice per click from none or two.
class CountingDelegate : public DayControlDelegate
{
public:
    void stateDidChange() override { ++calls; }
    int calls = 0;
};

} // namespace

// Every case starts from a fresh control that has never been shown, so what
// is set before the first paint must stay.
TEST(DayControlTest, SettersAndAnswers)
{
    // Each row gives the steps to run on a new control, then the days and the summary state
    // expected. The summary is worked out from the days, not remembered from the last call:
    // listing all seven days one by one reads as 0 just like setDayState(0).
    const struct
    {
        const char *name;
        std::function<void(DayControl &)> act;
        QList<int> selected;
        int dayState;
    } cases[] = {
        {"fresh control has every day off", [](DayControl &) {}, {}, 1},
        {"all off then Monday and Wednesday",
         [](DayControl &c) {
             c.setDayState(1);
             c.setSelectedDays({1, 3});
         },
         {1, 3},
         -1},
        {"listed days are added to those already on, given in any order",
         [](DayControl &c) {
             c.setSelectedDays({5});
             // The repeated 3 counts once, and the answer comes back in ascending order: 5 from
             // the first call plus 3, 0, 3 gives 0, 3, 5.
             c.setSelectedDays({3, 0, 3});
         },
         {0, 3, 5},
         -1},
        {"all on", [](DayControl &c) { c.setDayState(0); }, {0, 1, 2, 3, 4, 5, 6}, 0},
        {"all on then all off",
         [](DayControl &c) {
             c.setDayState(0);
             c.setDayState(1);
         },
         {},
         1},
        {"state 2 keeps the days as they were",
         [](DayControl &c) {
             c.setSelectedDays({2, 6});
             c.setDayState(2);
         },
         {2, 6},
         -1},
        {"state -1 keeps every day on",
         [](DayControl &c) {
             c.setDayState(0);
             // Passing -1 changes no day, so the control goes on answering 0. The argument is a
             // request and the answer a summary, and the two need not agree.
             c.setDayState(-1);
         },
         {0, 1, 2, 3, 4, 5, 6},
         0},
        {"numbers outside the week are passed over",
         [](DayControl &c) { c.setSelectedDays({-1, 7, 4, 100}); },
         {4},
         -1},
        {"every day listed reads as all on",
         [](DayControl &c) { c.setSelectedDays({6, 5, 4, 3, 2, 1, 0}); },
         {0, 1, 2, 3, 4, 5, 6},
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DayControl control;
        c.act(control);
        EXPECT_EQ(control.selectedDays(), c.selected);
        EXPECT_EQ(control.dayState(), c.dayState);
    }
}

TEST(DayControlTest, ItemsAreTheWeekInSevenEqualSlices)
{
    DayControl control;
    control.resize(420, 40);
    control.show();
    ASSERT_EQ(control.sections().size(), 7);
    for (int day = 0; day < 7; ++day) {
        SCOPED_TRACE(day);
        const DayControlItem *item = control.sections().at(day);
        EXPECT_EQ(item->day(), day);
        // 420 pixels over seven days is 60 each, so Wednesday, day 3, starts at 180.
        EXPECT_EQ(item->geometry(), QRect(day * 60, 0, 60, 40));
    }
    EXPECT_EQ(DayControlItem::dayName(0), "Sunday");
    EXPECT_EQ(DayControlItem::dayName(3), "Wednesday");
    EXPECT_EQ(DayControlItem::dayName(6), "Saturday");

    // A width that does not divide by seven still leaves no gap.
    control.resize(100, 30);
    // 100 is 7 times 14 with 2 left over, so the slices cannot all be equally wide. The checks ask
    // for no gap or overlap and for both edges to be reached. QRect's right() is the last pixel
    // inside, hence the + 1 between neighbours and 99 for the end.
    EXPECT_EQ(control.sections().first()->geometry().left(), 0);
    for (int day = 1; day < 7; ++day)
        EXPECT_EQ(control.sections().at(day)->geometry().left(),
                  control.sections().at(day - 1)->geometry().right() + 1);
    EXPECT_EQ(control.sections().last()->geometry().right(), 99);
}

TEST(DayControlTest, ClickFlipsTheDayAndTellsTheDelegateOnce)
{
    CountingDelegate delegate;
    DayControl control;
    control.setDelegate(&delegate);
    control.resize(420, 40);
    control.show();
    // Set while the delegate is already attached, yet the count below is 1 after the first click:
    // setting the state from code sends no notice.
    control.setDayState(0);

    QTest::mouseClick(control.sections().at(0), Qt::LeftButton);
    EXPECT_EQ(control.dayState(), -1);
    EXPECT_EQ(control.selectedDays(), (QList<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(delegate.calls, 1);

    QTest::mouseClick(control.sections().at(0), Qt::LeftButton);
    EXPECT_EQ(control.dayState(), 0);
    EXPECT_EQ(delegate.calls, 2);

    // Only the left button toggles.
    QTest::mouseClick(control.sections().at(4), Qt::RightButton);
    EXPECT_EQ(control.dayState(), 0);
    EXPECT_EQ(delegate.calls, 2);

    // Without a delegate a click still flips the day.
    control.setDelegate(nullptr);
    QTest::mouseClick(control.sections().at(6), Qt::LeftButton);
    EXPECT_EQ(control.selectedDays(), (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(delegate.calls, 2);
}

TEST(DayControlTest, ScreenshotShowsEachDayByItsState)
{
    const QImage on = KVImages::imageNamed("DaySelected").toImage();
    const QImage off = KVImages::imageNamed("DayDeselected").toImage();
    ASSERT_FALSE(on.isNull());
    ASSERT_FALSE(off.isNull());
    // Pictures at their own size, so a pixel of the row can be compared
    // with the picture's pixel at the same place.
    DayControl control;
    control.resize(on.width() * 7, on.height());
    control.setSelectedDays({1, 3});
    control.show();

    const QString shot = kwtest::saveScreenshot(&control, "DayControl");
    ASSERT_FALSE(shot.isEmpty());
    const QImage image(shot);
    // The pixel arithmetic below needs one image pixel for each widget pixel, so a scaled
    // screenshot has to stop the test here.
    ASSERT_EQ(image.size(), control.size());
    // Near the bottom edge, below the day's name.
    const QPoint inPicture(on.width() / 2, on.height() - 4);
    const QRgb onColour = on.pixel(inPicture);
    const QRgb offColour = off.pixel(inPicture);
    // If both pictures had the same colour at this spot, the loop would pass whatever was painted.
    ASSERT_NE(onColour, offColour);
    for (int day = 0; day < 7; ++day) {
        SCOPED_TRACE(day);
        const bool isOn = day == 1 || day == 3;
        // Day 3, for example, is sampled three picture widths to the right of the point used in
        // the single picture.
        EXPECT_EQ(image.pixel(inPicture + QPoint(day * on.width(), 0)), isOn ? onColour : offColour);
    }
}
