/*
 * Resets the values to null, which the getters answer as "".
 */
#include "foundation/ProxyData.h"

void ProxyData::clearProxyData()
{
    mUserName = QString();
    mPassword = QString();
    mIpaddress = QString();
    mPort = QString();
}
