#include "foundation/KVMainControllerProtocol.h"

#include "foundation/KVSupportFileManager.h"
#include "foundation/KVUserAndProxyTarget.h"
#include "foundation/SVLocalizedString.h"
#include "foundation/SVUtility.h"
#include "foundation/User.h"

namespace {
const int kProxySettingFile = 56;
}

void KVMainControllerProtocol::setUserAndProxyToObject(KVUserAndProxyTarget &object)
{
    const User &from = userObject();
    User &to = object.userInfo();
    to.setUserName(from.UserName());
    to.setPassword(from.Password());
    to.setPrivateKey(from.PrivateKey());
    to.setPort(SVUtility::portParam());
    to.setODXServerIP(from.ODXServerIP());
    // The folder size of rsync accounts asks the account's web server.
    to.setWebServerIP(from.WebServerIP());
    to.setMEncodedKey(from.mEncodedKey());
    to.setMEncodedPassword(from.mEncodedPassword());
    to.setODXUser(from.isODXUser());
    // The storage operations choose their key argument by the default-key
    // flag and the rsync quota pre-check skips business accounts, so both
    // flags travel with the account.
    to.setIsBusinessUser(from.isBusinessUser());
    to.setISDefaultKey(from.isDefaultKey());
    if (from.isODXUser())
        object.setProxyObjectWithSettingsFile(
            KVSupportFileManager::kvFileManager()->pathForApplicationFile(kProxySettingFile));
    object.setExecutorPath(SVLocalizedString(from.isODXUser() ? QStringLiteral("ExecuterPathODX")
                                                              : QStringLiteral("ExecuterPath")));
}
