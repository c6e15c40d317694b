/*
 * Tells a delegate how a switch request goes: a call at the start, then one of the two success
 * calls or the failure call. The default bodies do nothing, so a delegate overrides just what it
 * needs.
 */
#pragma once

#include <QString>

class RSyncSnapshotsController;

// Callbacks of switching an rsync account's nightly snapshots on or off.
class RSyncSnapshotsControllerDelegateProtocol
{
public:
    virtual ~RSyncSnapshotsControllerDelegateProtocol() = default;

    virtual void RSyncSnapShotsOperationDidStart(RSyncSnapshotsController *controller) { (void)controller; }
    virtual void RSyncSnapshotsEnabledSuccessfully(RSyncSnapshotsController *controller) { (void)controller; }
    virtual void RSyncSnapshotsDisabledSuccessfully(RSyncSnapshotsController *controller) { (void)controller; }
    virtual void RSyncSnapShotsOperationDidFailWithError(const QString &error, RSyncSnapshotsController *controller)
    {
        (void)error;
        (void)controller;
    }
};
