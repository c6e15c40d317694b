#pragma once

// Told the end state of a one-shot upload: 1 success, 0 failure.
class StateUpdater
{
public:
    virtual ~StateUpdater() = default;

    virtual void OperationState(int state) { (void)state; }
};
