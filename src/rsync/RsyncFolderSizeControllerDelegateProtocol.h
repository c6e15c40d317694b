#pragma once

#include <QString>
#include <QVariantMap>

class RsyncFolderSizeController;

// Result of a folder-size request of an rsync account.
class RsyncFolderSizeControllerDelegateProtocol
{
public:
    virtual ~RsyncFolderSizeControllerDelegateProtocol() = default;

    // output holds the one key "fileSize".
    virtual void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController *controller,
                                                            const QVariantMap &output)
    {
        (void)controller;
        (void)output;
    }
    virtual void FolderSizeCalculationDidFailWithError(const QString &error, RsyncFolderSizeController *controller)
    {
        (void)error;
        (void)controller;
    }
};
