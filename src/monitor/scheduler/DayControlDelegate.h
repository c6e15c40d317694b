#pragma once

// Told each time a click turns a day of a DayControl on or off.
class DayControlDelegate
{
public:
    virtual ~DayControlDelegate() = default;

    virtual void stateDidChange() {}
};
