#pragma once

#include <QString>

// What the catalogue manager asks of the main controller. The manager calls
// these from its updater thread, so an implementation answers from any
// thread.
class KVCatalogueMainController
{
public:
    virtual ~KVCatalogueMainController() = default;
    // The logged-in account's user name (the master is "<user>.svds").
    virtual QString catalogueUserName() const = 0;
    // "/" and the computer folder's name, or nothing when none is set.
    virtual QString mpcName() const = 0;
    // The account's backup folder on the destination drive, without a
    // closing "/".
    virtual QString currentBackupPath() const = 0;
};
