/*
 * Builds and manages a row of seven day toggles. The toggles themselves hold the on or off state:
 * setters pass it on to them, and dayState() and selectedDays() read it back each time. The layout
 * is recomputed at each resize, and changes are reported through stateDidChange() to an optional
 * delegate.
 */
#include "monitor/scheduler/DayControl.h"

#include "monitor/scheduler/DayControlDelegate.h"
#include "monitor/scheduler/DayControlItem.h"

DayControl::DayControl(QWidget *parent) : QWidget(parent)
{
    for (int day = 0; day < 7; ++day) {
        auto *item = new DayControlItem(this);
        // The day number equals the position in the list, which setSelectedDays() relies on when
        // it indexes by day.
        item->setDay(day);
        mSectionsArray.append(item);
    }
    layoutSections();
}

// Only ever turns days on; to replace a selection, call setDayState(1) first.
void DayControl::setSelectedDays(const QList<int> &days)
{
    for (int day : days) {
        if (day >= 0 && day < mSectionsArray.size())
            mSectionsArray.at(day)->setDayState(true);
    }
}

void DayControl::setDayState(int state)
{
    if (state == 0 || state == 1) {
        // The numbering is inverted: 0 means on, so the comparison yields true for 0 and false for
        // 1.
        for (DayControlItem *item : std::as_const(mSectionsArray))
            item->setDayState(state == 0);
    }
    update();
}

int DayControl::dayState() const
{
    int on = 0;
    for (const DayControlItem *item : mSectionsArray)
        on += item->dayState() ? 1 : 0;
    if (on == mSectionsArray.size())
        return 0;
    if (on == 0)
        return 1;
    // A mixed row, such as three of seven days on. Passing this value back to setDayState() leaves
    // the days unchanged.
    return -1;
}

QList<int> DayControl::selectedDays() const
{
    QList<int> days;
    for (const DayControlItem *item : mSectionsArray) {
        if (item->dayState())
            days.append(item->day());
    }
    return days;
}

void DayControl::stateDidChange()
{
    if (mDelegate)
        mDelegate->stateDidChange();
}

void DayControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutSections();
}

// Seven slices of one seventh of the width each, from the left edge, with
// the rounding spread so that the slices meet and fill the row.
void DayControl::layoutSections()
{
    const int count = mSectionsArray.size();
    const int w = width();
    for (int i = 0; i < count; ++i) {
        // Multiplying before dividing spreads the remainder: a width of 100 gives edges 0, 14, 28,
        // 42, 57, 71, 85 and 100, so two slices are 15 wide and the others 14.
        const int left = w * i / count;
        const int right = w * (i + 1) / count;
        mSectionsArray.at(i)->setGeometry(left, 0, right - left, height());
    }
}
