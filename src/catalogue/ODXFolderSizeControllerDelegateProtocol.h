#pragma once

#include <QString>
#include <QVariantMap>

class ODXFolderSizeController;

// Callbacks of a folder-size query of an ODX account's backup; they arrive on
// the query thread.
class ODXFolderSizeControllerDelegateProtocol
{
public:
    virtual ~ODXFolderSizeControllerDelegateProtocol() = default;

    // output holds "fileSize" and "FileCount" where they are known.
    virtual void FolderSizeCalculationDidFinishSuccessfully(ODXFolderSizeController *controller,
                                                            const QVariantMap &output)
    {
        (void)controller;
        (void)output;
    }
    // error may be empty.
    virtual void FolderSizeCalculationDidFailWithError(const QString &error, ODXFolderSizeController *controller)
    {
        (void)error;
        (void)controller;
    }
};
