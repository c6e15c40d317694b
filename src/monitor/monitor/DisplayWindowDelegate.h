#pragma once

// What the notification window asks of its owner.
class DisplayWindowDelegate
{
public:
    virtual ~DisplayWindowDelegate() = default;
    virtual void didClickViewLogs() {}
    // The upgrade button: the monitor opens the account's upgrade page.
    virtual void upgradeAccount() {}
};
