#pragma once

#include "uninstaller/KVPrivilegeBackend.h"

// The system's backend: the authorization action of the helper is checked
// with pkcheck, and the helper runs as root through pkexec (which gives it a
// clean environment). The helper's path is the configuration value
// "UninstallHelperPath", the action the value of "UninstallAuthorizationAction".
class KVPkexecBackend : public KVPrivilegeBackend
{
public:
    bool isAuthorized(bool allowInteraction) override;
    void revoke() override;
    // Missing pkexec or pkcheck, or an authorization service that does not
    // answer.
    QString unavailableReason() override;
    Result runHelper(const QString &action) override;
};
