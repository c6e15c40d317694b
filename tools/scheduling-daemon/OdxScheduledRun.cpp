/*
 * Completes the engine that prepareEngine() sets up with the port and the encoded credentials,
 * which must be in place before startBackup(), and forwards pause() only between start() and the
 * run's end.
 */
#include "OdxScheduledRun.h"

#include "foundation/SVUtility.h"

OdxScheduledRun::OdxScheduledRun(QObject *parent) : OdxScheduledRunBase(parent)
{
}

void OdxScheduledRun::start(const Account &account)
{
    ODXBackupManager &engine = prepareEngine(account);
    engine.userInfo().setPort(SVUtility::portParam());
    engine.userInfo().setODXUser(true);
    engine.userInfo().setMEncodedPassword(account.encodedPassword);
    engine.userInfo().setMEncodedKey(account.encodedKey);
    engine.startBackup();
}

bool OdxScheduledRun::pause(bool hold)
{
    if (!mEngine || mEnded)
        return false;
    mEngine->pause(hold);
    return true;
}
