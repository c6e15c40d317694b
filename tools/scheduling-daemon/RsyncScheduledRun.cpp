#include "RsyncScheduledRun.h"

RsyncScheduledRun::RsyncScheduledRun(QObject *parent) : RsyncScheduledRunBase(parent)
{
}

void RsyncScheduledRun::start(const Account &account)
{
    KVRBackupManager &engine = prepareEngine(account);
    engine.setIsSSL(account.useTunnel);
    engine.userInfo().setPassword(account.clearPassword);
    engine.userInfo().setODXUser(false);
    engine.userInfo().setISDefaultKey(true);
    // The free quota as an interactive backup finds it: what the login
    // stored, less what the account's size script says is used.
    engine.setAccountQuotaFromLoginDetails(account.loginDetails);
    engine.startBackup();
}

bool RsyncScheduledRun::pause(bool hold)
{
    if (!mEngine || mEnded)
        return false;
    mEngine->pause(hold);
    return true;
}
