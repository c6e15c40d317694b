#pragma once

#include <QString>

// What the status window asks of the monitor.
class DisplayControllerDelegate
{
public:
    virtual ~DisplayControllerDelegate() = default;
    // The upgrade page of the account with this user name.
    virtual void upgradeAccount(const QString &userName) { (void)userName; }
    // The log of the last scheduled session.
    virtual void openLogfile() {}
};
