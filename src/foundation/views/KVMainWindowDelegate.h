#pragma once

// Told by a KVMainWindow of every mouse press anywhere in it.
class KVMainWindowDelegate
{
public:
    virtual ~KVMainWindowDelegate() = default;
    virtual void hideDisconnectView() {}
    // Asked before the window closes; false keeps it open.
    virtual bool windowShouldClose() { return true; }
};
