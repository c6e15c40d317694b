#pragma once

#include <QString>

class RSyncListingController;

// Callbacks of a folder listing of an rsync account; the delegate reads
// fileList() and rootPath() when it has finished.
class RSyncListingControllerDelegateProtocol
{
public:
    virtual ~RSyncListingControllerDelegateProtocol() = default;

    virtual void fileListingDidStart(RSyncListingController *controller) { (void)controller; }
    virtual void fileListingDidFinishSuccessfully(RSyncListingController *controller) { (void)controller; }
    virtual void fileListingDidFailWithError(const QString &error, RSyncListingController *controller)
    {
        (void)error;
        (void)controller;
    }
};
