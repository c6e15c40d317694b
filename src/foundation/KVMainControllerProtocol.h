#pragma once

#include <QString>
#include <memory>

class KavrinDBManagerProtocol;
class KVUserAndProxyTarget;
class User;

// What the engines, the storage operations and the catalogue need of the main
// application's main controller.
class KVMainControllerProtocol
{
public:
    virtual ~KVMainControllerProtocol() = default;

    // Fills the object's account record from the logged-in account (user
    // name, password, private key, the port argument, storage and web
    // server, encoded key and password, and the account-kind, business and
    // default-key flags), gives an ODX account's object the proxy settings
    // file (support file 56), and gives every object the executable it runs
    // (ExecuterPathODX for ODX accounts, ExecuterPath for the others).
    virtual void setUserAndProxyToObject(KVUserAndProxyTarget &object);
    // The logged-in account.
    virtual User &userObject() = 0;
    // "/" followed by the multiple-Mac folder name, or "" when none is set.
    virtual QString mpcName() = 0;
    // The account's backup folder on the destination drive, without a
    // closing "/".
    virtual QString currentBackupPath() = 0;
    // The catalogue manager of the current login, or nullptr. Shared, so that
    // a caller on another thread keeps a replaced manager alive while it
    // records.
    virtual std::shared_ptr<KavrinDBManagerProtocol> dbManager() = 0;
    // Sent by a catalogue manager whose updater has ended.
    virtual void didDBOperationStoped(KavrinDBManagerProtocol *manager) { (void)manager; }
};
