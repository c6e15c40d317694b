/*
 * Prepares what requests to the account's web scripts are built from: a path with its signs
 * spelled as words, the host to ask, and a copy of the account. The functions keep no state of
 * their own.
 */
#include "rsync/RSyncWebScripts.h"

#include "foundation/SVLocalizedString.h"
#include "foundation/User.h"

namespace {

QString configValue(const char *key)
{
    const QString k = QString::fromLatin1(key);
    const QString v = SVLocalizedString(k);
    // A lookup that gives back the key itself counts as not set and becomes an empty string.
    return v == k ? QString() : v;
}

} // namespace

QString RSyncWebScripts::replacedSigns(const QString &path, bool star)
{
    QString out = path;
    out.replace(QLatin1String("+"), QLatin1String("plus_encode_mac"));
    out.replace(QLatin1String("&"), QLatin1String("and_encode_mac"));
    if (star)
        out.replace(QLatin1String("*"), QLatin1String("star_encode_mac"));
    return out;
}

QString RSyncWebScripts::listingHost(const QString &webServer)
{
    const QString legacy1 = configValue("RSyncLegacyWebHost1");
    const QString legacy2 = configValue("RSyncLegacyWebHost2");
    // Unset legacy hosts are empty too, so without the first test an empty server would match
    // them.
    if (!webServer.isEmpty() && (webServer == legacy1 || webServer == legacy2))
        return configValue("RSyncWebDAVHost");
    return webServer;
}

// A field added to User has to be added here as well, or the target keeps its old value.
void RSyncWebScripts::copyAccount(const User &from, User &to)
{
    to.setUserName(from.UserName());
    to.setPassword(from.Password());
    to.setPort(from.Port());
    to.setODXServerIP(from.ODXServerIP());
    to.setWebServerIP(from.WebServerIP());
    to.setPrivateKey(from.PrivateKey());
    to.setISDefaultKey(from.isDefaultKey());
    to.setODXUser(from.isODXUser());
    to.setIsBusinessUser(from.isBusinessUser());
    to.setLoggedUserName(from.LoggedUserName());
    to.setLoggedPassword(from.LoggedPassword());
    to.setMPCName(from.mMPCName());
    to.setMEncodedPassword(from.mEncodedPassword());
    to.setMEncodedKey(from.mEncodedKey());
}
