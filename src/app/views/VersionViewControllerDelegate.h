#pragma once

#include <QString>

class ODXVersionRestoreController;
class VersionRestoreProtocol;

// What a version list asks of the tab that shows it.
class VersionViewControllerDelegate
{
public:
    virtual ~VersionViewControllerDelegate() = default;
    // Takes the list out of the tab.
    virtual void removeVersionView() = 0;
    // The application's one version-restore controller (nullptr: none).
    virtual ODXVersionRestoreController *versionRestoreController() = 0;
    // The local folder restores go to, read at the moment of the restore.
    virtual QString restoreDestination() = 0;
    // Receives the version restore's callbacks.
    virtual VersionRestoreProtocol *versionRestoreDelegate() = 0;
};
