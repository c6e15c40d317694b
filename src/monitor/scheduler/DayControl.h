#pragma once

#include <QList>
#include <QWidget>

class DayControlDelegate;
class DayControlItem;

// A row of seven weekday toggles, Sunday first, numbered as schedule items
// number weekdays (0 = Sunday to 6 = Saturday). The toggles exist from the
// start, so days set before the row is first shown are kept.
class DayControl : public QWidget
{
    Q_OBJECT

public:
    explicit DayControl(QWidget *parent = nullptr);

    // Turns on the day of every listed number; the other days keep their
    // state. Numbers outside 0 to 6 are passed over.
    void setSelectedDays(const QList<int> &days);

    // 0 turns every day on, 1 every day off; any other value changes nothing.
    void setDayState(int state);

    // 0 when every day is on, 1 when every day is off, -1 otherwise.
    int dayState() const;

    // The numbers of the days that are on, ascending.
    QList<int> selectedDays() const;

    // Tells the delegate, when there is one, that a day was turned on or off.
    void stateDidChange();

    // The delegate is not owned.
    void setDelegate(DayControlDelegate *delegate) { mDelegate = delegate; }
    DayControlDelegate *delegate() const { return mDelegate; }

    // The toggles, index = weekday.
    const QList<DayControlItem *> &sections() const { return mSectionsArray; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutSections();

    QList<DayControlItem *> mSectionsArray;
    DayControlDelegate *mDelegate = nullptr;
};
