#pragma once

#include <QString>

class ODXListingController;

// Callbacks of a folder listing of an ODX account's backup. The delegate
// reads the rows with fileList() when the listing has finished.
class ODXListingControllerDelegateProtocol
{
public:
    virtual ~ODXListingControllerDelegateProtocol() = default;

    virtual void fileListingDidStart(ODXListingController *controller) { (void)controller; }
    virtual void fileListingDidFinishSuccessfully(ODXListingController *controller) { (void)controller; }
    virtual void fileListingDidFailWithError(const QString &error, ODXListingController *controller)
    {
        (void)error;
        (void)controller;
    }
};
