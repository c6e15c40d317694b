#pragma once

#include <QString>

// What the foundation asks of the application delegate: the first-brand
// (actual) and second-brand (mapped) user names. An empty text means the
// delegate has no answer, and the asking code then changes nothing.
class KVApplicationDelegateProtocol
{
public:
    virtual ~KVApplicationDelegateProtocol() = default;

    virtual QString currentkavrinUserName() { return QString(); }
    virtual QString currentsolvaneUserName() { return QString(); }

    // The process's delegate, or nullptr. Not owned; the application keeps it
    // alive until exit, or clears it before it goes.
    static KVApplicationDelegateProtocol *shared();
    static void setShared(KVApplicationDelegateProtocol *delegate);
};
