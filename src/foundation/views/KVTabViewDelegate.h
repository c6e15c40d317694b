#pragma once

// Told by a KVTabView after each time it drew itself.
class KVTabViewDelegate
{
public:
    virtual ~KVTabViewDelegate() = default;
    virtual void didRefreshTab() {}
};
