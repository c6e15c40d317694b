#pragma once

#include <QString>

class ODXDeleteController;

// Callbacks of a delete in an ODX account's backup, in the order they can
// arrive.
class ODXDeleteControllerDelegateProtocol
{
public:
    virtual ~ODXDeleteControllerDelegateProtocol() = default;

    virtual void deleteDidStart(ODXDeleteController *controller) { (void)controller; }
    // The deleted item's path with its leading "/", and a closing "/" for a
    // folder.
    virtual void deleteDidReceiveData(const QString &path) { (void)path; }
    // file is the item path without its leading "/".
    virtual void deleteDidReceiveErrors(const QString &error, const QString &file)
    {
        (void)error;
        (void)file;
    }
    // An error of the storage utility that names no item.
    virtual void deleteDidReceiveErrors(const QString &error) { (void)error; }
    virtual void deleteDidFinishSuccessfully(ODXDeleteController *controller) { (void)controller; }
    virtual void deleteDidFailWithError(const QString &message, ODXDeleteController *controller)
    {
        (void)message;
        (void)controller;
    }
    virtual void deleteDidCancel() {}
    // Passed on from the controller's pause().
    virtual void pause(bool flag) { (void)flag; }
};
