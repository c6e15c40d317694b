#pragma once

#include <QString>

// How the uninstaller gets administrator rights and runs its privileged
// helper with them. The helper performs only its own fixed actions; a
// backend passes on the action word and nothing else. Tests put a backend
// of their own in place of the system's (SVAuthentication::setBackend).
class KVPrivilegeBackend
{
public:
    virtual ~KVPrivilegeBackend() = default;

    // Whether the user holds the right to run the helper. With interaction,
    // the system may ask for an administrator's password first.
    virtual bool isAuthorized(bool allowInteraction) = 0;
    // Gives up a right that is kept for later requests.
    virtual void revoke() = 0;
    // Why rights cannot be asked for on this computer at all (the tools or
    // the system's authorization service are missing); empty when they can.
    virtual QString unavailableReason() { return {}; }

    struct Result
    {
        bool started = false; // false: the helper could not be run
        int exitCode = -1;
        QString output;
    };
    // Runs the helper with the one action word and waits for its end.
    virtual Result runHelper(const QString &action) = 0;
};
