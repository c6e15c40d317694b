#pragma once

#include <QString>

class User;

// What the web scripts of rsync accounts share: the account's web host, the
// plain words that stand for "+", "&" and "*" in remote paths (the scripts
// turn them back), and the account record copied into each controller.
class RSyncWebScripts
{
public:
    // "+" -> "plus_encode_mac", "&" -> "and_encode_mac" and, when asked,
    // "*" -> "star_encode_mac", in this order.
    static QString replacedSigns(const QString &path, bool star);

    // The account's web server, or the WebDAV host when the account names
    // one of the two legacy web hosts (configuration values).
    static QString listingHost(const QString &webServer);

    static void copyAccount(const User &from, User &to);
};
