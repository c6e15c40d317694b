#pragma once

// Told by a KVMainWindow of every mouse press anywhere in it.
class KVMainWindowDelegate
{
public:
    virtual ~KVMainWindowDelegate() = default;
    virtual void hideDisconnectView() {}
};
